/*
 * Finds a reachable internet address for each tracked computer in the background and keeps the
 * results in a table guarded by one lock. A refresh starts a worker thread with its own copy of
 * the address and UUID; the worker fetches the list, races test connections, then looks the entry
 * up again by UUID to store the outcome. Workers, callers and the stop routine meet only in the
 * shared block, which is reference-counted so that a late worker can outlive the table. Stopping
 * is final: the flag set there is not cleared again, and later refreshes start nothing.
 */
#include "clientui/address_list.h"

#include <memory>

#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/socket_stream.h"
#include "session/cvr/nt_bridge.h"

namespace {

const char kTag[] = "CCustomScrollWnd::RequestWanIpListFromJingle";

// Folds only A-Z, so "AB-1" equals "ab-1" while other letters must match exactly. Two empty
// strings count as equal.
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
                          const char* jid, HANDLE stop) {
    // Slot k belongs to candidate k throughout, so an index found here is valid in the caller's
    // list. A slot stays null when its socket could not be created.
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
        // Must come before connect: a blocking socket would hold up the loop until its own attempt
        // ended, and the candidates would be tried one after another instead of together. The
        // outcome of each attempt is read later through select.
        sockets[k]->set_blocking(false);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = c.entry.address;
        to.sin_port = htons(c.entry.ports[0]);
        ::connect(sockets[k]->handle(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        pending[k] = true;
    }
    // One budget for the whole set: sockets that fail drop out at once (except set), and the
    // wait goes on for the others until one connects or the budget is spent. The wait is cut
    // into short slices so that a stop request ends it at once.
    const DWORD kSliceMs = 50;
    // Elapsed time is taken as an unsigned difference, which stays right when the tick counter
    // wraps: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
    DWORD start = GetTickCount();
    for (;;) {
        if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
            CVR_LOG_AT(cvr::kLogNormal, kTag, "[%s] connection tests stopped", jid);
            break;
        }
        // select overwrites the sets with its results, so they are rebuilt from the pending flags
        // in every round.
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
        // Every candidate has failed or none could be started, so the function returns -1 without
        // using up the budget. Winsock's select would also reject empty sets.
        if (waiting == 0) {
            break;
        }
        DWORD passed = GetTickCount() - start;
        if (passed >= budgetMs) {
            CVR_LOG_AT(cvr::kLogNormal, kTag, "[%s] UPNP NIC connection timeout", jid);
            break;
        }
        DWORD left = budgetMs - passed;
        if (left > kSliceMs) {
            left = kSliceMs;
        }
        // With 9980 ms of a 10000 ms budget gone, 20 ms are left, giving 0 s and 20000
        // microseconds. A longer remainder is cut to 50 ms before this line.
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
        // Holds only this round's successes, indexed like the candidates. All sockets that select
        // reported are examined before choosing, so the choice does not depend on which one the
        // loop meets first.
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
            // Reads the socket's own pending error, the result of the asynchronous connect.
            // Success needs all three signs: no error, writable, and not in the except set, where
            // Winsock reports a failed connect.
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
    // The winner is closed too: the connection was only a test, and the caller receives an index,
    // not a socket.
    for (size_t k = 0; k < count; ++k) {
        if (sockets[k]) {
            sockets[k]->close();
        }
    }
    return best;
}

// Blocks for the query and then up to 10 s of connection tests, so it is run on a worker. `best`
// is written only on success.
bool RequestWanIpListFromJingle(const std::string& jid, address_list::WanAddress* best,
                                HANDLE stop) {
    nt_iplist_entry list[address_list::kMaxEntries] = {};
    char name[512] = {};
    // Copies at most 511 characters; the zeroed last byte keeps the name terminated even when the
    // JID is longer.
    strncpy(name, jid.c_str(), sizeof name - 1);
    unsigned bytes = address_list::kListBytes;
    int result = request_iplist_multi(nt_context_pointer(), name, list, &bytes);
    if (result != 0) {
        CVR_LOG_AT(cvr::kLogNormal, kTag, "request_iplist_multi fail: [0x%X]", unsigned(result));
        return false;
    }
    auto candidates = address_list::CandidatesOf(list, address_list::kMaxEntries);
    // The index refers to the filtered candidates, not to the raw list, so the address must be
    // taken from the same vector.
    int k = ConnectFirstCandidate(candidates, 10000, name, stop);
    if (k < 0) {
        return false;
    }
    *best = address_list::WanAddressOf(candidates[k].entry);
    return true;
}

// What the table shares with its workers. A worker keeps it alive, so that one that outlives
// the table's stop (inside the internet layer's query) still has a lock and a flag to look at.
struct CWanIpLists::Shared {
    // Guards the entries, thread handles, stop flag, callback count and callback. The event handle
    // is read without it, as it is set once in the constructor and stays the same until
    // destruction.
    CRITICAL_SECTION lock;
    std::vector<Entry> entries;
    std::vector<HANDLE> threads;  // started and not yet joined
    HANDLE stopEvent = nullptr;
    bool stopping = false;
    int callbacks = 0;  // stored-callbacks running now
    StoredFn stored;

    Shared() {
        InitializeCriticalSection(&lock);
        // Manual reset: one SetEvent stays visible to every worker and to every later check, where
        // an auto-reset event would release just one wait.
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // Runs when the last owner lets go, which may be a worker's thread after the table is gone.
    // Closing a thread handle does not end the thread.
    ~Shared() {
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        if (stopEvent) {
            CloseHandle(stopEvent);
        }
        DeleteCriticalSection(&lock);
    }
};

// Holds copies rather than a pointer to the entry, because adding entries can move the vector's
// contents and Track can change an address while the worker runs.
struct CWanIpLists::Job {
    std::shared_ptr<Shared> shared;
    std::u16string address;
    std::u16string uuid;
};

namespace {

class SharedLock {
public:
    explicit SharedLock(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~SharedLock() { LeaveCriticalSection(lock_); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

}  // namespace

CWanIpLists::CWanIpLists() : m_shared(std::make_shared<Shared>()) {}

CWanIpLists::~CWanIpLists() {
    StopWanIpListThreads();
}

// Appends without looking for a duplicate. Entries are not removed or reordered, so the returned
// index stays valid for the table's life.
int CWanIpLists::Add(const std::u16string& address, const std::u16string& uuid, int internet) {
    SharedLock lock(&m_shared->lock);
    Entry e;
    e.address = address;
    e.uuid = uuid;
    e.internet = internet;
    m_shared->entries.push_back(e);
    return int(m_shared->entries.size()) - 1;
}

// Only the address of a found entry changes; its last result and working flag stay. A worker
// already running goes on with the address it was given.
int CWanIpLists::Track(const std::u16string& address, const std::u16string& uuid) {
    {
        SharedLock lock(&m_shared->lock);
        std::vector<Entry>& entries = m_shared->entries;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].internet == 1 && SameUuid(entries[i].uuid, uuid)) {
                entries[i].address = address;
                return int(i);
            }
        }
    }
    return Add(address, uuid, 1);
}

void CWanIpLists::SetStoredCallback(StoredFn stored) {
    SharedLock lock(&m_shared->lock);
    m_shared->stored = std::move(stored);
}

// An index out of range gives a default entry, with internet 0 and empty strings.
CWanIpLists::Entry CWanIpLists::Get(int index) const {
    SharedLock lock(&m_shared->lock);
    const std::vector<Entry>& entries = m_shared->entries;
    return index >= 0 && index < int(entries.size()) ? entries[index] : Entry();
}

int CWanIpLists::Count() const {
    SharedLock lock(&m_shared->lock);
    return int(m_shared->entries.size());
}

// A finished thread's handle is signalled, so a zero wait tells it from a running one. After a
// stop the list is empty and the answer is 0, even if a worker was left behind.
int CWanIpLists::RunningWorkers() const {
    SharedLock lock(&m_shared->lock);
    int running = 0;
    for (HANDLE thread : m_shared->threads) {
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
            ++running;
        }
    }
    return running;
}

// The caller must hold the lock. False covers a stopped table, a computer that is not an internet
// one, a worker already under way, an unsupported address and a failed thread start.
bool CWanIpLists::StartLocked(Entry& entry) {
    if (m_shared->stopping || entry.internet != 1 || entry.working ||
        !address_list::SupportsNicList(utf8::FromUtf16(entry.address))) {
        return false;
    }
    // Joined workers give their handles back before a new one is kept.
    std::vector<HANDLE>& threads = m_shared->threads;
    // The index moves on only when nothing was erased, because erasing shifts the next handle into
    // place. With done, running, done: the first goes, the index steps over the running one, and
    // the last goes.
    for (size_t i = 0; i < threads.size();) {
        if (WaitForSingleObject(threads[i], 0) == WAIT_OBJECT_0) {
            CloseHandle(threads[i]);
            threads.erase(threads.begin() + long(i));
        } else {
            ++i;
        }
    }
    // Ownership passes to the thread, which frees the job; it is deleted here only if the thread
    // could not be created. Its reference to the shared block is taken before the thread exists,
    // so the block cannot vanish first.
    auto* job = new Job{m_shared, entry.address, entry.uuid};
    HANDLE thread = CreateThread(nullptr, 0, WorkerProc, job, 0, nullptr);
    if (!thread) {
        delete job;
        return false;
    }
    // Setting this after the thread has started is sound because the lock is still held: the
    // worker needs it to store its result, so it cannot clear the flag before it is set.
    entry.working = true;
    threads.push_back(thread);
    return true;
}

bool CWanIpLists::RefreshWanIpList(int index) {
    SharedLock lock(&m_shared->lock);
    std::vector<Entry>& entries = m_shared->entries;
    return index >= 0 && index < int(entries.size()) && StartLocked(entries[index]);
}

void CWanIpLists::RefreshWanIpLists() {
    SharedLock lock(&m_shared->lock);
    for (Entry& e : m_shared->entries) {
        StartLocked(e);
    }
}

DWORD WINAPI CWanIpLists::WorkerProc(void* argument) {
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    address_list::WanAddress wan;
    if (!RequestWanIpListFromJingle(utf8::FromUtf16(job->address), &wan, job->shared->stopEvent)) {
        wan = address_list::WanAddress();  // a failed fetch empties the fields
    }
    StoreWanIpList(*job->shared, job->uuid, wan);
    return 0;
}

// Failed fetches come through here as well, with an empty address, so that the working flag is
// cleared and the entry counts as ready. Every internet entry with the UUID is updated, and none
// if there is no match.
void CWanIpLists::StoreWanIpList(Shared& shared, const std::u16string& uuid,
                                 const address_list::WanAddress& wan) {
    StoredFn stored;
    {
        SharedLock lock(&shared.lock);
        if (shared.stopping) {
            return;  // stopped: the result of a cut-short test is not a result
        }
        for (Entry& e : shared.entries) {
            if (e.internet == 1 && SameUuid(e.uuid, uuid)) {
                e.wan = wan;
                e.working = false;
            }
        }
        stored = shared.stored;
        if (stored) {
            // Counted under the same lock as the stop check above. A stop therefore either comes
            // first and this worker returns early, or sees the count and waits for the callback.
            ++shared.callbacks;
        }
    }
    if (stored) {
        // Outside the table's lock: the callback takes the panel's lock, which the panel holds
        // while it starts workers.
        stored(uuid, wan);
        SharedLock lock(&shared.lock);
        --shared.callbacks;
    }
}

// Must not be called from the stored-callback, whose own count would keep the last loop waiting,
// nor while holding a lock the callback needs. A second call finds no threads and returns soon, so
// the destructor may follow an explicit stop.
void CWanIpLists::StopWanIpListThreads(DWORD waitMs) {
    std::vector<HANDLE> threads;
    {
        SharedLock lock(&m_shared->lock);
        m_shared->stopping = true;
        SetEvent(m_shared->stopEvent);
        // Taking the handles out lets the waits below run without the lock, which workers need in
        // order to finish.
        threads.swap(m_shared->threads);
    }
    const DWORD start = GetTickCount();
    for (HANDLE thread : threads) {
        const DWORD passed = GetTickCount() - start;
        // The budget is shared by all threads: with 2000 ms, if the first takes 1500, the second
        // gets 500. Once it is spent, the remaining threads are only polled with a zero wait.
        const DWORD left = passed < waitMs ? waitMs - passed : 0;
        if (WaitForSingleObject(thread, left) != WAIT_OBJECT_0) {
            CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::StopWanIpListThreads",
                       "an address-list worker is still in the internet layer's query; it ends "
                       "there and stores nothing");
        }
        CloseHandle(thread);
    }
    // A stored-callback that began before the stop finishes before the caller goes on.
    for (;;) {
        {
            SharedLock lock(&m_shared->lock);
            if (m_shared->callbacks == 0) {
                // Workers that saw the stop returned without clearing their flags; left set, these
                // entries would never be reported as ready.
                for (Entry& e : m_shared->entries) {
                    e.working = false;
                }
                m_shared->stored = nullptr;
                return;
            }
        }
        Sleep(1);
    }
}

// Ready means that no fetch is in progress, not that an address was found. A UUID that is not in
// the table, or was never refreshed, is ready too.
bool CWanIpLists::IsWanIpListReady(const ServerInfo& record) const {
    SharedLock lock(&m_shared->lock);
    for (const Entry& e : m_shared->entries) {
        if (e.internet == 1 && e.working && SameUuid(e.uuid, record.uuid)) {
            return false;
        }
    }
    return true;
}

// Leaves the record untouched when there is no match or the stored address is empty, so earlier
// mapped values survive a failed fetch.
void CWanIpLists::GetWanIpListInfo(ServerInfo* record) const {
    SharedLock lock(&m_shared->lock);
    for (const Entry& e : m_shared->entries) {
        if (e.internet == 1 && SameUuid(e.uuid, record->uuid) && !e.wan.ip.empty()) {
            CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::GetWanIpListInfo",
                       "Update UPNP IPList info to ServerInfo");
            record->mappedAddress = utf8::ToUtf16(e.wan.ip);
            record->mappedHelloPort = utf8::ToUtf16(e.wan.portA);
            // The port letters do not follow the order of the fields: A is hello, C is audio and B
            // is channel.
            record->mappedAudioPort = utf8::ToUtf16(e.wan.portC);
            record->mappedChannelPort = utf8::ToUtf16(e.wan.portB);
            break;
        }
    }
}

// True means only that no fetch was pending; the record may be unchanged. Holding the lock across
// both calls keeps a worker from storing, or a refresh from starting, between the check and the
// copy.
bool CWanIpLists::TryGetWanIpListInfo(ServerInfo* record) const {
    if (!record) {
        return false;
    }
    // The critical section is re-entrant: both checks see the same state.
    SharedLock lock(&m_shared->lock);
    bool ready = IsWanIpListReady(*record);
    if (ready) {
        GetWanIpListInfo(record);
    }
    return ready;
}
