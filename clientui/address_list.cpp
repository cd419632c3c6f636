#include "clientui/address_list.h"

#include <memory>

#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/socket_stream.h"
#include "session/cvr/nt_bridge.h"

namespace {

const char kTag[] = "CCustomScrollWnd::RequestWanIpListFromJingle";

bool SameUuid(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y - u'A' + u'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

int ConnectFirstCandidate(const std::vector<address_list::Candidate>& candidates, DWORD budgetMs,
                          const char* jid) {
    std::unique_ptr<socket_stream> sockets[address_list::kMaxEntries];
    std::vector<bool> pending(candidates.size(), false);
    int best = -1;
    size_t count = candidates.size() < address_list::kMaxEntries ? candidates.size()
                                                                 : address_list::kMaxEntries;
    for (size_t k = 0; k < count; ++k) {
        const address_list::Candidate& c = candidates[k];
        auto wan = address_list::WanAddressOf(c.entry);
        sockets[k].reset(new socket_stream);
        if (!sockets[k]->create()) {
            CVR_LOG_AT(cvr::kLogNormal, kTag, "create socket error: [0x%X]", WSAGetLastError());
            sockets[k].reset();
            continue;
        }
        sockets[k]->follow_command_channel(false);
        CVR_LOG_AT(cvr::kLogNormal, kTag, "NIC[%d]: %s:%d:%d:%d, TYPE %d --> socket = %d", int(k),
                   wan.ip.c_str(), c.entry.ports[0], c.entry.ports[1], c.entry.ports[2],
                   c.entry.ptype, int(sockets[k]->handle()));
        sockets[k]->set_blocking(false);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = c.entry.address;
        to.sin_port = htons(c.entry.ports[0]);
        ::connect(sockets[k]->handle(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        pending[k] = true;
    }
    // One budget for the whole set: sockets that fail drop out at once (except set), and the
    // wait goes on for the others until one connects or the budget is spent.
    DWORD start = GetTickCount();
    for (;;) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        int waiting = 0;
        for (size_t k = 0; k < count; ++k) {
            if (pending[k]) {
                FD_SET(sockets[k]->handle(), &writable);
                FD_SET(sockets[k]->handle(), &failed);
                ++waiting;
            }
        }
        if (waiting == 0) {
            break;
        }
        DWORD passed = GetTickCount() - start;
        if (passed >= budgetMs) {
            CVR_LOG_AT(cvr::kLogNormal, kTag, "[%s] UPNP NIC connection timeout", jid);
            break;
        }
        DWORD left = budgetMs - passed;
        timeval wait = {LONG(left / 1000), LONG((left % 1000) * 1000)};
        int result = select(0, nullptr, &writable, &failed, &wait);
        if (result == 0) {
            continue;  // the loop's budget check logs the time-out
        }
        if (result < 0) {
            CVR_LOG_AT(cvr::kLogNormal, kTag, "[%s] UPNP NIC connection error: [0x%X]", jid,
                       WSAGetLastError());
            break;
        }
        std::vector<bool> connected(count, false);
        for (size_t k = 0; k < count; ++k) {
            if (!pending[k]) {
                continue;
            }
            SOCKET s = sockets[k]->handle();
            bool isWritable = FD_ISSET(s, &writable) != 0;
            bool isFailed = FD_ISSET(s, &failed) != 0;
            if (!isWritable && !isFailed) {
                continue;
            }
            int error = 0;
            int length = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
                0) {
                CVR_LOG_AT(cvr::kLogNormal, kTag, "get socket option error: [0x%X]",
                           WSAGetLastError());
                pending[k] = false;
                continue;
            }
            if (error == 0 && isWritable && !isFailed) {
                connected[k] = true;
            } else {
                CVR_LOG_AT(cvr::kLogNormal, kTag, "socket error: [0x%X, 0x%X]", error,
                           WSAGetLastError());
                pending[k] = false;
            }
        }
        best = address_list::BestCandidate(connected);
        if (best >= 0) {
            const address_list::Candidate& c = candidates[best];
            CVR_LOG_AT(cvr::kLogNormal, kTag, "NIC[%d]: %s:%d:%d:%d, TYPE %d --> BEST", best,
                       address_list::WanAddressOf(c.entry).ip.c_str(), c.entry.ports[0],
                       c.entry.ports[1], c.entry.ports[2], c.entry.ptype);
            break;
        }
    }
    for (size_t k = 0; k < count; ++k) {
        if (sockets[k]) {
            sockets[k]->close();
        }
    }
    return best;
}

bool RequestWanIpListFromJingle(const std::string& jid, address_list::WanAddress* best) {
    nt_iplist_entry list[address_list::kMaxEntries] = {};
    char name[512] = {};
    strncpy(name, jid.c_str(), sizeof name - 1);
    unsigned bytes = address_list::kListBytes;
    int result = request_iplist_multi(nt_context_pointer(), name, list, &bytes);
    if (result != 0) {
        CVR_LOG_AT(cvr::kLogNormal, kTag, "request_iplist_multi fail: [0x%X]", unsigned(result));
        return false;
    }
    auto candidates = address_list::CandidatesOf(list, address_list::kMaxEntries);
    int k = ConnectFirstCandidate(candidates, 10000, name);
    if (k < 0) {
        return false;
    }
    *best = address_list::WanAddressOf(candidates[k].entry);
    return true;
}

struct CWanIpLists::Job {
    CWanIpLists* table;
    std::u16string address;
    std::u16string uuid;
};

CWanIpLists::CWanIpLists() {
    InitializeCriticalSection(&m_lock);
}

CWanIpLists::~CWanIpLists() {
    StopWanIpListThreads();
    DeleteCriticalSection(&m_lock);
}

int CWanIpLists::Add(const std::u16string& address, const std::u16string& uuid, int internet) {
    EnterCriticalSection(&m_lock);
    Entry e;
    e.address = address;
    e.uuid = uuid;
    e.internet = internet;
    m_entries.push_back(e);
    int index = int(m_entries.size()) - 1;
    LeaveCriticalSection(&m_lock);
    return index;
}

CWanIpLists::Entry CWanIpLists::Get(int index) const {
    EnterCriticalSection(&m_lock);
    Entry e = index >= 0 && index < int(m_entries.size()) ? m_entries[index] : Entry();
    LeaveCriticalSection(&m_lock);
    return e;
}

int CWanIpLists::Count() const {
    EnterCriticalSection(&m_lock);
    int n = int(m_entries.size());
    LeaveCriticalSection(&m_lock);
    return n;
}

bool CWanIpLists::StartLocked(Entry& entry) {
    if (entry.internet != 1 || entry.worker ||
        !address_list::SupportsNicList(utf8::FromUtf16(entry.address))) {
        return false;
    }
    auto* job = new Job{this, entry.address, entry.uuid};
    HANDLE thread = CreateThread(nullptr, 0, WorkerProc, job, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        delete job;
        return false;
    }
    entry.worker = thread;
    ++m_running;
    ResumeThread(thread);
    return true;
}

bool CWanIpLists::RefreshWanIpList(int index) {
    EnterCriticalSection(&m_lock);
    bool started = index >= 0 && index < int(m_entries.size()) && StartLocked(m_entries[index]);
    LeaveCriticalSection(&m_lock);
    return started;
}

void CWanIpLists::RefreshWanIpLists() {
    EnterCriticalSection(&m_lock);
    for (Entry& e : m_entries) {
        StartLocked(e);
    }
    LeaveCriticalSection(&m_lock);
}

DWORD WINAPI CWanIpLists::WorkerProc(void* argument) {
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    address_list::WanAddress wan;
    if (!RequestWanIpListFromJingle(utf8::FromUtf16(job->address), &wan)) {
        wan = address_list::WanAddress();  // a failed fetch empties the fields
    }
    job->table->StoreWanIpList(job->uuid, wan);
    return 0;
}

void CWanIpLists::StoreWanIpList(const std::u16string& uuid, const address_list::WanAddress& wan) {
    EnterCriticalSection(&m_lock);
    for (Entry& e : m_entries) {
        if (e.internet == 1 && SameUuid(e.uuid, uuid)) {
            e.wan = wan;
            if (e.worker) {
                CloseHandle(e.worker);
                e.worker = nullptr;
                --m_running;
            }
        }
    }
    LeaveCriticalSection(&m_lock);
}

void CWanIpLists::StopWanIpListThreads(DWORD waitMs) {
    DWORD start = GetTickCount();
    while (m_running.load() > 0 && GetTickCount() - start < waitMs) {
        Sleep(10);
    }
    EnterCriticalSection(&m_lock);
    for (Entry& e : m_entries) {
        if (e.worker) {
            TerminateThread(e.worker, DWORD(-13));
            CloseHandle(e.worker);
            e.worker = nullptr;
            --m_running;
        }
    }
    LeaveCriticalSection(&m_lock);
}

bool CWanIpLists::IsWanIpListReady(const ServerInfo& record) const {
    EnterCriticalSection(&m_lock);
    bool ready = true;
    for (const Entry& e : m_entries) {
        if (e.internet == 1 && e.worker && SameUuid(e.uuid, record.uuid)) {
            ready = false;
        }
    }
    LeaveCriticalSection(&m_lock);
    return ready;
}

void CWanIpLists::GetWanIpListInfo(ServerInfo* record) const {
    EnterCriticalSection(&m_lock);
    for (const Entry& e : m_entries) {
        if (e.internet == 1 && SameUuid(e.uuid, record->uuid) && !e.wan.ip.empty()) {
            CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::GetWanIpListInfo",
                       "Update UPNP IPList info to ServerInfo");
            record->mappedAddress = utf8::ToUtf16(e.wan.ip);
            record->mappedHelloPort = utf8::ToUtf16(e.wan.portA);
            record->mappedAudioPort = utf8::ToUtf16(e.wan.portC);
            record->mappedChannelPort = utf8::ToUtf16(e.wan.portB);
            break;
        }
    }
    LeaveCriticalSection(&m_lock);
}

bool CWanIpLists::TryGetWanIpListInfo(ServerInfo* record) const {
    if (!record) {
        return false;
    }
    EnterCriticalSection(&m_lock);
    bool ready = IsWanIpListReady(*record);
    if (ready) {
        GetWanIpListInfo(record);
    }
    LeaveCriticalSection(&m_lock);
    return ready;
}
