// The best internet address of every internet computer that publishes its address list: a
// worker per computer fetches the list through the internet layer, tries one TCP connection to
// every usable address at once and keeps the first that answers (in candidate order among those
// that answered together). The tile panel owns one table; the session window asks it for the
// result.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "clientui/portable/address_list_rules.h"
#include "core/portable/server_info.h"

// The candidates' connection tests: up to 16 non-blocking connects and one 10 s budget for the
// whole set. The index of the best candidate, or -1.
int ConnectFirstCandidate(const std::vector<address_list::Candidate>& candidates, DWORD budgetMs,
                          const char* jid);

// Fetches the address list of `jid` and tests it: true with the best address in `best`.
bool RequestWanIpListFromJingle(const std::string& jid, address_list::WanAddress* best);

class CWanIpLists {
public:
    struct Entry {
        std::u16string address;  // the JID
        std::u16string uuid;
        int internet = 0;
        address_list::WanAddress wan;
        HANDLE worker = nullptr;  // the running worker, or null
    };

    CWanIpLists();
    ~CWanIpLists();  // stops the workers
    CWanIpLists(const CWanIpLists&) = delete;
    CWanIpLists& operator=(const CWanIpLists&) = delete;

    int Add(const std::u16string& address, const std::u16string& uuid, int internet);
    Entry Get(int index) const;  // a copy, taken under the lock
    int Count() const;

    // Starts the worker of one entry when it is an internet entry without a worker whose
    // address supports address lists; true when one started.
    bool RefreshWanIpList(int index);
    void RefreshWanIpLists();
    // Ends every worker: asks, waits up to `waitMs` in all, then ends the rest forcibly.
    void StopWanIpListThreads(DWORD waitMs = 2000);

    bool TryGetWanIpListInfo(ServerInfo* record) const;
    bool IsWanIpListReady(const ServerInfo& record) const;
    void GetWanIpListInfo(ServerInfo* record) const;

private:
    struct Job;
    static DWORD WINAPI WorkerProc(void* argument);
    void StoreWanIpList(const std::u16string& uuid, const address_list::WanAddress& wan);
    bool StartLocked(Entry& entry);

    mutable CRITICAL_SECTION m_lock;
    std::vector<Entry> m_entries;
    std::atomic<int> m_running{0};
};
