// The best internet address of every internet computer that publishes its address list: a
// worker per computer fetches the list through the internet layer, tries one TCP connection to
// every usable address at once and keeps the first that answers (in candidate order among those
// that answered together). The tile panel owns one table; the session window asks it for the
// result.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clientui/portable/address_list_rules.h"
#include "core/portable/server_info.h"

// The candidates' connection tests: up to 16 non-blocking connects and one 10 s budget for the
// whole set. The index of the best candidate, or -1; also -1 at once when `stop` is signalled.
int ConnectFirstCandidate(const std::vector<address_list::Candidate>& candidates, DWORD budgetMs,
                          const char* jid, HANDLE stop = nullptr);

// Fetches the address list of `jid` and tests it: true with the best address in `best`.
bool RequestWanIpListFromJingle(const std::string& jid, address_list::WanAddress* best,
                                HANDLE stop = nullptr);

class CWanIpLists {
public:
    struct Entry {
        std::u16string address;  // the JID
        std::u16string uuid;
        int internet = 0;
        address_list::WanAddress wan;
        bool working = false;  // a worker fetches this entry's list
    };
    // Called on a worker's thread after a result was stored (not after the stop).
    using StoredFn =
        std::function<void(const std::u16string& uuid, const address_list::WanAddress& wan)>;

    CWanIpLists();
    ~CWanIpLists();  // stops the workers
    CWanIpLists(const CWanIpLists&) = delete;
    CWanIpLists& operator=(const CWanIpLists&) = delete;

    int Add(const std::u16string& address, const std::u16string& uuid, int internet);
    // The internet entry with this UUID (its address brought up to date), added when missing.
    int Track(const std::u16string& address, const std::u16string& uuid);
    void SetStoredCallback(StoredFn stored);
    Entry Get(int index) const;  // a copy, taken under the lock
    int Count() const;

    // Starts the worker of one entry when it is an internet entry without a worker whose
    // address supports address lists; true when one started.
    bool RefreshWanIpList(int index);
    void RefreshWanIpLists();
    // Ends every worker: the stop event ends their connection tests at once; they are joined
    // for up to `waitMs` in all. A worker still inside the internet layer's query after that
    // (the layer bounds it) is left to end there: it only touches the table's shared state,
    // which it keeps alive, and stores nothing. No worker starts after the stop.
    void StopWanIpListThreads(DWORD waitMs = 2000);
    // Workers started and not yet joined.
    int RunningWorkers() const;

    bool TryGetWanIpListInfo(ServerInfo* record) const;
    bool IsWanIpListReady(const ServerInfo& record) const;
    void GetWanIpListInfo(ServerInfo* record) const;

private:
    struct Shared;
    struct Job;
    static DWORD WINAPI WorkerProc(void* argument);
    static void StoreWanIpList(Shared& shared, const std::u16string& uuid,
                               const address_list::WanAddress& wan);
    bool StartLocked(Entry& entry);

    std::shared_ptr<Shared> m_shared;
};
