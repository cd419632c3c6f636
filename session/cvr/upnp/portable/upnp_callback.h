// The per-peer controller of the address exchange and of this computer's reachability.
//
// Asking side: requests go to one peer JID through an out-task; the in-task hands the answer to
// OnResponse, which stores it and wakes the caller's event.
//
// Answering side (host mode): the query thread waits for the TCP-STUN servers from Jingle info,
// then probes and maps the local IPv4 adapters one after the other into this computer's address
// list; before each answer a recheck brings the list up to date (gone adapters removed, new ones
// probed at once, their mapped entries added when the probe ends). The client never starts the
// query thread; tests run it.
//
// Threads: requests, answers and rechecks run on the signalling thread; the query thread and
// one mapping thread per new adapter are started through the process-wide talk_base thread
// starter (CreateThread in the programs). Stop ends them cooperatively (probes and tool runs see
// the stop flag); the destructor waits until every thread it started has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "session/cvr/base/portable/closable_event.h"
#include "session/cvr/query/portable/upnp_tasks.h"
#include "session/cvr/upnp/portable/upnp_adapter.h"

// One local network: its name and IPv4 address (host byte order).
struct LocalNetwork {
    std::string name;
    uint32_t address = 0;
};

// The system's IPv4 adapters without loopback adapters and without 0.0.0.0, in system order.
std::vector<LocalNetwork> ListLocalNetworks();

// The busy-adapter set: a local address whose port probe runs. MarkAdapterBusy tests and inserts
// in one step (false when the address was already in).
bool IsAdapterBusy(const std::string& localIp);
bool MarkAdapterBusy(const std::string& localIp);
void UnmarkAdapterBusy(const std::string& localIp);

// The recheck's comparison of the stored list with the current networks (both sorted by router
// MAC text, then local address text): the stored entries to remove, in order, and the new
// networks (each text once, in the same order).
void CompareAdapterLists(std::vector<UpnpAddressEntry> stored,
                         std::vector<UpnpAddressEntry> current,
                         std::vector<UpnpAddressEntry>* removed,
                         std::vector<UpnpAddressEntry>* added);

// A recheck waits for the mapping threads it started through a table of kWaitTableSize handles:
// more new addresses than that are waited for a table after the other, all within the one
// wait. The tables for `count` pending mappings, as [first, end) index ranges in order.
constexpr size_t kWaitTableSize = 16;
std::vector<std::pair<size_t, size_t>> WaitTables(size_t count);

namespace buzz {

class UpnpCallback : public UpnpTaskCallback, public sigslot::has_slots<> {
public:
    explicit UpnpCallback(void* owner);
    UpnpCallback(void* owner, const Jid& peer);
    // Detaches from the in-task, stops and waits for the threads this callback started.
    ~UpnpCallback() override;
    UpnpCallback(const UpnpCallback&) = delete;
    UpnpCallback& operator=(const UpnpCallback&) = delete;

    // ---- asking side ----
    void SetPeer(const Jid& peer) { peer_ = peer; }
    void SetResultEvent(ClosableEvent* event) { result_event_ = event; }
    bool CreateInTask(XmppTaskParentInterface* parent, int deliveryKind);
    bool CreateBoundInTask(XmppTaskParentInterface* parent, const std::string& peerJid,
                           int deliveryKind);
    bool SendRequest(XmppTaskParentInterface* parent, int kind, uint32_t flag);
    void OnResponse(const std::vector<UpnpAddressEntry>& entries, uint32_t flag) override;
    // Whether an answer came since the last request (read after the result event).
    bool answered() const { return answered_; }
    // Ends the latest in-task and lets go of it (signalling thread: tasks run there).
    void DetachInTask();

    // ---- answering side ----
    void SendResponse(XmppTaskParentInterface* parent, const Jid& requester, int kind,
                      const std::string& requestId) override;
    void SetMask(uint32_t flag) override { flag_ = flag; }
    void ClearInTask() override { in_task_ = nullptr; }
    void RecheckAdapters(int milliseconds) override;
    // Nothing for an ip or first port of 0; an equal entry is not added twice.
    void AddEntry(uint32_t ip, uint16_t port1, uint16_t port2, uint16_t port3, uint16_t ptype,
                  int32_t pversion, const std::string& routerMac, const std::string& localIp);
    // Starts the query thread (host mode only); false when it cannot start.
    bool StartQuery(const std::string& address);
    // Slot: the TCP-STUN servers Jingle info gave (the public address is not used).
    void OnTcpStunHosts(const std::string& publicAddress,
                        const std::vector<talk_base::SocketAddress>& servers);
    // Sets the stop flag and wakes the query thread; waits up to 5 s for it to end.
    int Stop();
    // Lets go of the peer before deletion (any thread): under g_queryJidLocksLock and the JID's
    // lock no answer is taken any more, then the JID's lock is deleted and its entry erased, so a
    // bound in-task drops a late answer; then Stop. The in-task itself is ended by DetachInTask
    // on the signalling thread (or by the destructor, which runs there).
    int Release(const std::string& peerJid);

    // The address list and the flag word (the asking side reads them after its event).
    std::vector<UpnpAddressEntry> AddressList();
    uint32_t flag() const { return flag_; }
    const Jid& peer() const { return peer_; }

    // Deployment settings: the TCP-STUN servers used when Jingle info names none (host names or
    // dotted addresses, port 19302; the build's CVR_BUILTIN_TCPSTUN_HOST1 and 2 at start, names
    // that cannot be looked up are left out of the list), and how long the query thread waits
    // for Jingle info.
    static void SetBuiltInStunServers(const std::vector<std::string>& names);
    static std::vector<std::string> BuiltInStunServers();
    void SetHostsWait(int milliseconds) { hosts_wait_ms_ = milliseconds; }

    // True once the query thread has ended (or was never started).
    bool WaitQueryDone(int milliseconds);

protected:
    // A new adapter for `localIp`; tests give scripted ones.
    virtual UpnpAdapter* MakeAdapter(const std::string& localIp);
    // The local networks (ListLocalNetworks); tests give their own.
    virtual std::vector<LocalNetwork> Networks();

private:
    // Something that ends: the query thread or one mapping.
    struct Completion {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        void Finish();
        bool Wait(int milliseconds);  // negative: without limit
    };
    struct Mapping;

    static void QueryThreadProc(void* self);
    static void MappingThreadProc(void* record);
    void RunQuery();
    void StartMapping(const UpnpAddressEntry& entry);
    void WaitNewMappings(int milliseconds);
    void RemoveEntry(const UpnpAddressEntry& entry);
    bool StartThread(void (*entry)(void*), void* arg, std::shared_ptr<Completion> done);
    // One probe under the busy-adapter set.
    static void ProbeAdapter(UpnpAdapter* adapter);

    std::vector<UpnpAddressEntry> address_list_;
    std::vector<std::shared_ptr<Mapping>> pending_;
    UpnpInTask* in_task_ = nullptr;
    ClosableEvent hosts_known_;
    std::vector<talk_base::SocketAddress> stun_hosts_;
    std::atomic<uint32_t> flag_{0};
    std::atomic<bool> answered_{false};
    std::atomic<bool> released_{false};
    Jid peer_;
    std::atomic<bool> stop_{false};
    ClosableEvent* result_event_ = nullptr;
    std::mutex list_lock_;
    std::shared_ptr<Completion> query_done_;
    int hosts_wait_ms_ = 30000;

    std::mutex threads_lock_;  // every thread this callback started, for the destructor
    std::vector<std::shared_ptr<Completion>> threads_;
};

}  // namespace buzz
