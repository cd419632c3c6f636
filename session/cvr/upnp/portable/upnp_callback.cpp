/*
 * Builds and exchanges the list of addresses and ports under which this computer can be reached. A
 * query thread waits for the STUN servers, probes the local networks one by one and adds a local
 * and a mapped entry for each; RecheckAdapters later compares that list with the networks present
 * and maps new ones on threads of their own. XMPP tasks send the list out and bring the peer's
 * list in through OnResponse. The list and the received servers are guarded by list_lock_, and
 * each started thread has a Completion that the destructor waits for.
 */
#include "session/cvr/upnp/portable/upnp_callback.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "compat/jingle/portable/thread.h"
#include "core/posix/portable/system_socket.h"
#include "session/cvr/base/portable/library_log.h"

namespace {

const char kTag[] = "UpnpCallback";
constexpr size_t kQueryNetworks = 8;
constexpr uint16_t kBuiltInStunPort = 19302;

// Local addresses being probed right now. The set is shared by all callbacks of the process, so
// that two of them don't map the same adapter at once.
std::mutex g_busyLock;
std::set<std::string> g_busyAdapters;

// The service's two TCP-STUN servers, used when Jingle info names none. The build's values can be
// replaced with compiler definitions of the same names; until a deployment names its servers
// they lie under ".invalid", which never resolves, so no probe starts for them.
#ifndef CVR_BUILTIN_TCPSTUN_HOST1
#define CVR_BUILTIN_TCPSTUN_HOST1 "tcpstun1.cvr.invalid"
#endif
#ifndef CVR_BUILTIN_TCPSTUN_HOST2
#define CVR_BUILTIN_TCPSTUN_HOST2 "tcpstun2.cvr.invalid"
#endif

std::mutex g_builtInLock;
std::vector<std::string> g_builtInStunServers = {CVR_BUILTIN_TCPSTUN_HOST1,
                                                 CVR_BUILTIN_TCPSTUN_HOST2};

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

bool IsLoopbackText(const std::string& ip) {
    // The first number of a dotted address has at most three digits, so this prefix can't be the
    // start of a longer number.
    return ip.compare(0, 3, "127") == 0;
}

// Order and equality use the router MAC and the local address alone; outside address and ports
// play no part. CompareAdapterLists needs both functions to look at the same fields.
bool TextsBefore(const UpnpAddressEntry& a, const UpnpAddressEntry& b) {
    if (a.routerMac != b.routerMac) {
        return a.routerMac < b.routerMac;
    }
    return a.localIp < b.localIp;
}

bool TextsEqual(const UpnpAddressEntry& a, const UpnpAddressEntry& b) {
    return a.routerMac == b.routerMac && a.localIp == b.localIp;
}

// routerMac stays as constructed, so the entry equals a stored one only if that one has no router
// MAC either.
UpnpAddressEntry NetworkEntry(uint32_t address) {
    UpnpAddressEntry entry;
    entry.localIp = talk_base::SocketAddress::IPToString(address);
    return entry;
}

// Reads byte by byte, so the result doesn't depend on the computer's byte order or on alignment:
// the bytes 1, 2, 3, 4 give 0x01020304.
uint32_t FromNetworkOrder(const void* address) {
    const uint8_t* b = static_cast<const uint8_t*>(address);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Looks a built-in server's name up (IPv4); 0 when it cannot be found. (Through core's
// system-socket helper: in a Winelib program getaddrinfo by name is Winsock's.)
uint32_t Resolve(const std::string& name) {
    uint32_t ip = 0;
    if (talk_base::SocketAddress::StringToIP(name, &ip)) {
        return ip;
    }
    return cvr::sys::ResolveIPv4(name, &ip) ? ip : 0;
}

}  // namespace

// Splits `count` items into half-open index ranges of at most kWaitTableSize. Were that size 4,
// ten items would give 0-4, 4-8 and 8-10. A count of 0 gives no range.
std::vector<std::pair<size_t, size_t>> WaitTables(size_t count) {
    std::vector<std::pair<size_t, size_t>> tables;
    for (size_t first = 0; first < count; first += kWaitTableSize) {
        tables.emplace_back(first, std::min(count, first + kWaitTableSize));
    }
    return tables;
}

std::vector<LocalNetwork> ListLocalNetworks() {
    std::vector<LocalNetwork> networks;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return networks;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is checked before the family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const uint32_t address =
            FromNetworkOrder(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
        if (address != 0) {
            networks.push_back({i->ifa_name ? i->ifa_name : "", address});
        }
    }
    freeifaddrs(list);
    return networks;
}

// Only a snapshot: the answer can be outdated on return. To claim an adapter, use MarkAdapterBusy.
bool IsAdapterBusy(const std::string& localIp) {
    std::lock_guard<std::mutex> lock(g_busyLock);
    return g_busyAdapters.count(localIp) != 0;
}

// Test and claim happen under one lock, so of two threads asking for the same address only one
// gets true. That one has to call UnmarkAdapterBusy afterwards.
bool MarkAdapterBusy(const std::string& localIp) {
    std::lock_guard<std::mutex> lock(g_busyLock);
    return g_busyAdapters.insert(localIp).second;
}

void UnmarkAdapterBusy(const std::string& localIp) {
    std::lock_guard<std::mutex> lock(g_busyLock);
    g_busyAdapters.erase(localIp);
}

// Merges two sorted lists and pairs equal entries one to one, so the number of copies matters.
// With X stored once and present twice in `current`, one X is left over and goes to `added`. With
// X stored twice and missing from `current`, both copies go to `removed`.
void CompareAdapterLists(std::vector<UpnpAddressEntry> stored,
                         std::vector<UpnpAddressEntry> current,
                         std::vector<UpnpAddressEntry>* removed,
                         std::vector<UpnpAddressEntry>* added) {
    std::stable_sort(stored.begin(), stored.end(), TextsBefore);
    std::stable_sort(current.begin(), current.end(), TextsBefore);
    // Comparing with the last added entry is enough to keep duplicates out, because entries arrive
    // here in sorted order. A new network listed twice is thus added once.
    auto addNew = [added](const UpnpAddressEntry& entry) {
        if (added->empty() || !TextsEqual(added->back(), entry)) {
            added->push_back(entry);
        }
    };
    size_t s = 0, c = 0;
    while (s < stored.size() && c < current.size()) {
        if (TextsEqual(stored[s], current[c])) {
            ++s;
            ++c;
        } else if (TextsBefore(stored[s], current[c])) {
            removed->push_back(stored[s++]);
        } else {
            addNew(current[c++]);
        }
    }
    for (; s < stored.size(); ++s) {
        removed->push_back(stored[s]);
    }
    for (; c < current.size(); ++c) {
        addNew(current[c]);
    }
}

namespace buzz {

// Shared by the recheck and one mapping thread. `mutex` guards `finished` and `late`, which decide
// which side adds the mapped entry. `owner` is a plain pointer; it stays valid because the owner's
// destructor waits for the thread.
struct UpnpCallback::Mapping {
    UpnpCallback* owner = nullptr;
    std::unique_ptr<UpnpAdapter> adapter;
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    std::mutex mutex;
    bool finished = false;
    bool late = false;  // the recheck stopped waiting: the thread adds the mapped entry
};

// `done` is never set back, so later waits return at once, and notify_all wakes every waiter there
// is.
void UpnpCallback::Completion::Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
}

// A negative time waits without limit, so callers that compute a remaining time must not let it
// drop below 0. The predicate also covers a Finish that came before the wait.
bool UpnpCallback::Completion::Wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    if (milliseconds < 0) {
        cv.wait(lock, [this] { return done; });
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done; });
}

UpnpCallback::UpnpCallback(void* /*owner*/) {}

UpnpCallback::UpnpCallback(void* /*owner*/, const Jid& peer) : peer_(peer) {}

// The order matters: the in-task is detached first so that it can't call back, then the stop flag
// is set before the event, so that a woken query thread sees it and leaves. The members stay alive
// until each thread has finished.
UpnpCallback::~UpnpCallback() {
    if (in_task_) {
        in_task_->SetCallback(nullptr);
        in_task_ = nullptr;
    }
    stop_ = true;
    hosts_known_.Set();
    std::vector<std::shared_ptr<Completion>> threads;
    {
        std::lock_guard<std::mutex> lock(threads_lock_);
        // The list is taken out under the lock and waited on without it, since these waits have no
        // limit.
        threads.swap(threads_);
    }
    for (const auto& thread : threads) {
        thread->Wait(-1);
    }
    // Closed last, because the query thread may have been waiting on it until now.
    hosts_known_.Close();
}

void UpnpCallback::SetBuiltInStunServers(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(g_builtInLock);
    g_builtInStunServers = names;
}

std::vector<std::string> UpnpCallback::BuiltInStunServers() {
    std::lock_guard<std::mutex> lock(g_builtInLock);
    return g_builtInStunServers;
}

bool UpnpCallback::CreateInTask(XmppTaskParentInterface* parent, int deliveryKind) {
    UpnpInTask* task = new UpnpInTask(parent, deliveryKind);
    in_task_ = task;
    // The callback is set before the start, so that the task has a receiver from its first stanza
    // on.
    task->SetCallback(this);
    task->Start();
    return true;
}

bool UpnpCallback::CreateBoundInTask(XmppTaskParentInterface* parent, const std::string& peerJid,
                                     int deliveryKind) {
    UpnpInTask* task = new UpnpInTask(parent, peerJid, deliveryKind);
    in_task_ = task;
    task->SetCallback(this);
    task->Start();
    return true;
}

bool UpnpCallback::SendRequest(XmppTaskParentInterface* parent, int kind, uint32_t flag) {
    UpnpOutTask* task = nullptr;
    {
        // The task is built under the lock, since the query thread may be adding entries to the
        // list.
        std::lock_guard<std::mutex> lock(list_lock_);
        task = new UpnpOutTask(parent, address_list_, kind, flag);
    }
    answered_ = false;
    // An unbound in-task takes only the answer that carries this request's id.
    if (in_task_) {
        // Told before the request is sent, so that even a quick answer finds its id expected.
        in_task_->ExpectAnswerTo(task->task_id());
    }
    if (task->Send(peer_, false) != XMPP_RETURN_OK) {
        delete task;
        return false;
    }
    task->Start();
    Log(talk_base::LS_INFO, "send the UPNP request to Server");
    return true;
}

void UpnpCallback::SendResponse(XmppTaskParentInterface* parent, const Jid& requester, int kind,
                                const std::string& requestId) {
    // Works on a copy, so the lock isn't held while the text is built and the stanza is sent. An
    // empty list is sent as well.
    std::vector<UpnpAddressEntry> list = AddressList();
    std::string details;
    for (const UpnpAddressEntry& entry : list) {
        details += talk_base::SocketAddress::IPToString(entry.entry.address) + " ptype " +
                   std::to_string(entry.entry.ptype) + "; ";
    }
    UpnpOutTask* task = new UpnpOutTask(parent, list, kind, flag_);
    if (task->Send(requester, true, requestId) != XMPP_RETURN_OK) {
        delete task;
        return;
    }
    task->Start();
    Log(talk_base::LS_INFO, "send the UPNP response to client. details: " + details);
}

void UpnpCallback::OnResponse(const std::vector<UpnpAddressEntry>& entries, uint32_t flag) {
    if (released_) {
        return;  // let go of by Release: nobody waits for this answer
    }
    {
        // The list lock is taken here as well: a recheck may copy the list at the same time.
        std::lock_guard<std::mutex> lock(list_lock_);
        address_list_ = entries;
    }
    flag_ = flag;
    answered_ = true;
    // Signalled after the list, the flag and answered_ are in place, so a thread woken by the
    // event finds them set.
    if (result_event_) {
        result_event_->Set();
    }
}

std::vector<UpnpAddressEntry> UpnpCallback::AddressList() {
    std::lock_guard<std::mutex> lock(list_lock_);
    return address_list_;
}

void UpnpCallback::AddEntry(uint32_t ip, uint16_t port1, uint16_t port2, uint16_t port3,
                            uint16_t ptype, int32_t pversion, const std::string& routerMac,
                            const std::string& localIp) {
    // A failed probe or mapping can leave the address or the first port at 0; such an entry
    // reaches nobody and is dropped. Callers rely on this and don't check first.
    if (ip == 0 || port1 == 0) {
        return;
    }
    UpnpAddressEntry entry;
    entry.entry.address = ip;
    entry.entry.ports[0] = port1;
    entry.entry.ports[1] = port2;
    entry.entry.ports[2] = port3;
    entry.entry.ptype = ptype;
    entry.entry.pversion = pversion;
    entry.routerMac = routerMac;
    entry.localIp = localIp;
    // Search and insertion share one lock, otherwise two threads could both miss the entry and add
    // it twice.
    std::lock_guard<std::mutex> lock(list_lock_);
    if (std::find(address_list_.begin(), address_list_.end(), entry) == address_list_.end()) {
        address_list_.push_back(entry);
    }
}

void UpnpCallback::RemoveEntry(const UpnpAddressEntry& entry) {
    Log(talk_base::LS_WARNING, "detect old net work unavaliable since last check local IP:" +
                                   entry.localIp + " with router MAC:" + entry.routerMac);
    std::lock_guard<std::mutex> lock(list_lock_);
    address_list_.erase(std::remove(address_list_.begin(), address_list_.end(), entry),
                        address_list_.end());
}

bool UpnpCallback::StartThread(void (*entry)(void*), void* arg, std::shared_ptr<Completion> done) {
    talk_base::ThreadStarter starter = talk_base::GetThreadStarter();
    {
        // Registered before the start, so the destructor can't overlook a running thread.
        std::lock_guard<std::mutex> lock(threads_lock_);
        threads_.push_back(done);
    }
    if (starter && starter(entry, arg)) {
        return true;
    }
    // Without a starter, or when it fails, no thread will ever finish this; doing it here keeps
    // later waits from hanging.
    done->Finish();
    return false;
}

bool UpnpCallback::StartQuery(const std::string& /*address*/) {
    srand(static_cast<unsigned>(time(nullptr)));
    // Has to exist before the thread starts, because QueryThreadProc reads it first.
    query_done_ = std::make_shared<Completion>();
    if (!StartThread(&UpnpCallback::QueryThreadProc, this, query_done_)) {
        Log(talk_base::LS_ERROR, "the UPnP query thread could not start");
        return false;
    }
    return true;
}

bool UpnpCallback::WaitQueryDone(int milliseconds) {
    // Without a query there is nothing to wait for and the answer is true. A negative time waits
    // until the query ends.
    return !query_done_ || query_done_->Wait(milliseconds);
}

void UpnpCallback::OnTcpStunHosts(const std::string& /*publicAddress*/,
                                  const std::vector<talk_base::SocketAddress>& servers) {
    {
        std::lock_guard<std::mutex> lock(list_lock_);
        stun_hosts_ = servers;
    }
    // Set after the servers are stored, as RunQuery takes them as soon as it wakes.
    hosts_known_.Set();
}

void UpnpCallback::QueryThreadProc(void* self) {
    UpnpCallback* callback = static_cast<UpnpCallback*>(self);
    // An own reference is held because the callback may be destroyed as soon as Finish is called;
    // nothing after that may touch it.
    std::shared_ptr<Completion> done = callback->query_done_;
    callback->RunQuery();
    done->Finish();
}

void UpnpCallback::RunQuery() {
    const bool known = hosts_known_.Wait(static_cast<unsigned>(hosts_wait_ms_));
    // Stop and the destructor set the same event, so being woken doesn't prove that servers
    // arrived. The flag is therefore looked at first.
    if (stop_) {
        return;
    }
    if (!known) {
        talk_base::TaggedLogCode(
            kTag, UPNP_ERR_JINGLE_INFO_TIMEOUT,
            ":Wait for Jingle Info get tcp stun host:port time out, wait time 30 seconds");
        return;
    }
    std::vector<talk_base::SocketAddress> hosts;
    {
        std::lock_guard<std::mutex> lock(list_lock_);
        // Swapping empties stun_hosts_, so the received servers are used up here. An empty list
        // leads to the built-in names.
        hosts.swap(stun_hosts_);
    }
    if (hosts.empty()) {
        std::lock_guard<std::mutex> lock(g_builtInLock);
        for (const std::string& name : g_builtInStunServers) {
            // A name that cannot be looked up is left out: as address 0 its probe would go to
            // this computer.
            const uint32_t ip = Resolve(name);
            if (ip == 0) {
                Log(talk_base::LS_WARNING, "built-in tcpstun server not found: " + name);
                continue;
            }
            talk_base::SocketAddress server(name, kBuiltInStunPort);
            server.SetIP(ip);
            hosts.push_back(server);
        }
    }
    // Shuffles the servers, so that clients don't all start with the same one. With three servers,
    // the last place is swapped with one of places 0 to 2, then place 1 with 0 or 1. StartQuery
    // seeds rand.
    for (size_t i = hosts.size(); i > 1; --i) {
        std::swap(hosts[i - 1], hosts[static_cast<size_t>(rand()) % i]);
    }
    // Must come before the first ProbeAdapter, because CheckPorts reads the list from there.
    SetTcpStunHosts(hosts);

    const std::vector<LocalNetwork> networks = Networks();
    // The limit counts loopback networks too, although they are skipped. The stop flag is checked
    // again before each network, since a probe can take long.
    for (size_t i = 0; i < networks.size() && i < kQueryNetworks && !stop_; ++i) {
        const std::string text = talk_base::SocketAddress::IPToString(networks[i].address);
        if (IsLoopbackText(text)) {
            continue;
        }
        std::unique_ptr<UpnpAdapter> adapter(MakeAdapter(text));
        const uint16_t base = UpnpAdapter::GetBasePort();
        // Adapters are probed one after the other, on this thread.
        ProbeAdapter(adapter.get());
        UpnpAddressEntry& mapped = adapter->entry();
        mapped.routerMac = adapter->GetRouterMac();
        mapped.localIp = text;
        // The local entry is added whether or not the probe succeeded: the adapter's own address
        // with the base port and the two after it, as type 0.
        AddEntry(networks[i].address, base, base + 1, base + 2, 0, 1, mapped.routerMac, text);
        // Type 4 marks an outside address equal to the network's own, type 2 one behind a NAT.
        AddEntry(mapped.entry.address, mapped.entry.ports[0], mapped.entry.ports[1],
                 mapped.entry.ports[2], mapped.entry.address == networks[i].address ? 4 : 2, 1,
                 mapped.routerMac, text);
    }
}

// The caller owns the adapter. It keeps a pointer to this callback's stop flag, so it must not
// probe after the callback is gone.
UpnpAdapter* UpnpCallback::MakeAdapter(const std::string& localIp) {
    UpnpAdapter* adapter = new UpnpAdapter;
    adapter->SetLocalIp(localIp);
    adapter->SetStopFlag(&stop_);
    return adapter;
}

std::vector<LocalNetwork> UpnpCallback::Networks() {
    return ListLocalNetworks();
}

void UpnpCallback::ProbeAdapter(UpnpAdapter* adapter) {
    // When another thread holds the address, the adapter is left unprobed and its entry unchanged.
    // The caller isn't told.
    if (!MarkAdapterBusy(adapter->GetLocalIp())) {
        Log(talk_base::LS_INFO,
            "detect ip:" + adapter->GetLocalIp() + " is doing upnp port mapping, skip this task");
        return;
    }
    // The result is left unused here; callers read the outcome from the adapter's entry.
    adapter->CheckPorts();
    UnmarkAdapterBusy(adapter->GetLocalIp());
}

void UpnpCallback::MappingThreadProc(void* record) {
    // The record is a heap copy of the shared pointer made by StartMapping. The thread takes its
    // own reference and then frees the copy.
    std::shared_ptr<Mapping> mapping = *static_cast<std::shared_ptr<Mapping>*>(record);
    delete static_cast<std::shared_ptr<Mapping>*>(record);
    ProbeAdapter(mapping->adapter.get());
    {
        // Setting `finished` and reading `late` under one lock means that either the recheck sees
        // the end or this thread sees `late`, so the entry isn't lost between them. AddEntry takes
        // list_lock_ inside; WaitNewMappings nests the two locks in the same order.
        std::lock_guard<std::mutex> lock(mapping->mutex);
        mapping->finished = true;
        if (mapping->late) {
            const UpnpAddressEntry& e = mapping->adapter->entry();
            mapping->owner->AddEntry(e.entry.address, e.entry.ports[0], e.entry.ports[1],
                                     e.entry.ports[2], 2, 1, e.routerMac, e.localIp);
        }
    }
    // Kept apart from the mapping, which is let go before Finish. Finish has to be the last step,
    // as the owner's destructor may go on right after it.
    std::shared_ptr<Completion> done = mapping->done;
    mapping.reset();  // the adapter goes with the last holder
    done->Finish();
}

void UpnpCallback::StartMapping(const UpnpAddressEntry& entry) {
    auto mapping = std::make_shared<Mapping>();
    mapping->owner = this;
    mapping->adapter.reset(MakeAdapter(entry.localIp));
    // pending_ keeps the mapping alive until WaitNewMappings has looked at it, even if the thread
    // ends sooner.
    pending_.push_back(mapping);
    StartThread(&UpnpCallback::MappingThreadProc, new std::shared_ptr<Mapping>(mapping),
                mapping->done);
}

void UpnpCallback::WaitNewMappings(int milliseconds) {
    // One deadline covers all mappings together: with 1000 ms and a first mapping that takes 700,
    // about 300 remain for the others. A negative time counts as 0.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (const auto& table : WaitTables(pending_.size())) {
        // One table: every mapping in it ended, or the wait is used up.
        std::shared_ptr<Completion> handles[kWaitTableSize];
        size_t count = 0;
        for (size_t i = table.first; i < table.second; ++i) {
            handles[count++] = pending_[i]->done;
        }
        for (size_t i = 0; i < count; ++i) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Held at 0 or above, because a negative value would make Wait block without limit.
            handles[i]->Wait(static_cast<int>(std::max<long long>(left.count(), 0)));
        }
    }
    const uint16_t base = UpnpAdapter::GetBasePort();
    for (const auto& mapping : pending_) {
        UpnpAdapter* adapter = mapping->adapter.get();
        uint32_t local = 0;
        talk_base::SocketAddress::StringToIP(adapter->GetLocalIp(), &local);
        {
            UpnpAddressEntry& e = adapter->entry();
            // The thread may still be running and reads these two texts for a late entry, so they
            // are written under the lock and before `late` is set.
            std::lock_guard<std::mutex> lock(mapping->mutex);
            e.routerMac = adapter->GetRouterMac();
            e.localIp = adapter->GetLocalIp();
        }
        AddEntry(local, base, base + 1, base + 2, 0, 1, adapter->GetRouterMac(),
                 adapter->GetLocalIp());
        // A mapping that has ended passes at once; any other gets 10 ms more, so the whole call
        // can outlast `milliseconds` by that much for each one.
        mapping->done->Wait(10);
        std::lock_guard<std::mutex> lock(mapping->mutex);
        if (!mapping->finished) {
            // The mapping thread adds the mapped entry when it ends.
            mapping->late = true;
            Log(talk_base::LS_WARNING,
                "Wait new UPNP time out! adapter info: MAC " + adapter->GetRouterMac());
            continue;
        }
        const UpnpAddressEntry& e = adapter->entry();
        // An equal address means the adapter is public, and the local entry added above already
        // names it.
        if (e.entry.address != local) {
            AddEntry(e.entry.address, e.entry.ports[0], e.entry.ports[1], e.entry.ports[2], 2, 1,
                     e.routerMac, e.localIp);
        }
    }
    pending_.clear();
}

// Brings the list in line with the networks present now: entries of vanished networks go, and new
// networks are mapped. It blocks until the mappings end or the time is used up.
void UpnpCallback::RecheckAdapters(int milliseconds) {
    Log(talk_base::LS_INFO, "Began recheck ports and adapters");
    const std::vector<LocalNetwork> networks = Networks();
    std::vector<UpnpAddressEntry> stored = AddressList();
    std::vector<UpnpAddressEntry> current;
    for (const LocalNetwork& network : networks) {
        UpnpAddressEntry entry = NetworkEntry(network.address);
        if (IsLoopbackText(entry.localIp)) {
            continue;
        }
        // Once for the local and once for the mapped entry of a fully mapped adapter.
        current.push_back(entry);
        // An adapter whose mapping failed has only its local entry stored, so the second copy is
        // left over in the comparison and its mapping is tried again.
        current.push_back(entry);
    }
    std::vector<UpnpAddressEntry> removed, added;
    CompareAdapterLists(stored, current, &removed, &added);
    for (const UpnpAddressEntry& entry : removed) {
        RemoveEntry(entry);
    }
    for (const UpnpAddressEntry& entry : added) {
        StartMapping(entry);
        Log(talk_base::LS_WARNING, "detect new net work avaliable since last check local IP:" +
                                       entry.localIp + " with router MAC:" + entry.routerMac);
    }
    WaitNewMappings(milliseconds);
}

// Asks the query to end and waits for it for up to five seconds. The result is 0 even if the
// thread is still running then.
int UpnpCallback::Stop() {
    stop_ = true;
    hosts_known_.Set();
    if (query_done_ && !query_done_->Wait(5000)) {
        // No thread is ended by force: the probes and the tool's wait see the stop flag, and
        // the destructor waits for the thread.
        Log(talk_base::LS_WARNING, "the UPnP query thread is still ending");
    }
    return 0;
}

void UpnpCallback::DetachInTask() {
    if (in_task_) {
        // The member is cleared first, so neither the destructor nor SendRequest can reach the
        // task once it is aborted.
        UpnpInTask* task = in_task_;
        in_task_ = nullptr;
        task->SetCallback(nullptr);
        task->Abort();
    }
}

// Marks the callback as let go, so that OnResponse ignores later answers, and removes the peer's
// lock. When the peer has a lock, the flag is set while holding it, so this waits for whoever has
// it. Stop comes after both locks are released, since it can wait for seconds.
int UpnpCallback::Release(const std::string& peerJid) {
    {
        talk_base::CritScope locks(&g_queryJidLocksLock);
        auto lock = g_queryJidLocks.find(peerJid);
        if (lock != g_queryJidLocks.end()) {
            {
                talk_base::CritScope jid(lock->second);
                released_ = true;
            }
            // The inner scope has to end before this, because its CritScope still uses the lock
            // when it leaves.
            delete lock->second;
            g_queryJidLocks.erase(lock);
        } else {
            released_ = true;
        }
    }
    return Stop();
}

}  // namespace buzz
