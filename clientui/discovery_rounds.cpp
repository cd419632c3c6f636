// The server list's discovery round and its watchers: the folder watcher that reloads saved
// computers another process changed, and the address watcher that asks for a new round when the
// computer's addresses change (told by the system where it tells, and by its own reading of the
// address table every few seconds everywhere). Workers post to the window (or send where they must
// wait for the answer) and end through the window's stop event; the window joins them.
#include <winsock2.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "clientui/internet_login.h"
#include "clientui/server_list.h"
#include "clientui/server_list_codes.h"
#include "core/log.h"
#include "core/os_helpers.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"
#include "remote/lan_discovery.h"

namespace {

constexpr DWORD kRoundWaitMs = 15000;

void OnLanServerFound(void* /*owner*/, cvr::ProbeServerRecord* record) {
    cvr::ProbeServerRecord* posted = new (std::nothrow) cvr::ProbeServerRecord();
    if (!posted) {
        return;
    }
    *posted = *record;
    PostRecordToServerList(SLN_LAN_SERVER_FOUND, posted);
}

bool Signalled(HANDLE event) {
    return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

DWORD WINAPI CServerListDlg::DiscoveryThreadProc(void* self) {
    CServerListDlg* list = static_cast<CServerListDlg*>(self);
    list->RunDiscoveryRound();
    ::PostMessageW(list->m_hWnd, SL_ROUND_ENDED_MSG, 0, 0);
    return 0;
}

void CServerListDlg::RunDiscoveryRound() {
    const HWND window = m_hWnd;
    const HANDLE cancel = roundCancelEvent_.get();
    if (!IsInternetConnected()) {
        ::PostMessageW(window, SL_NETWORK_WARNING_MSG, 0, 0);
        return;
    }
    ::PostMessageW(window, SL_ROUND_STARTED_MSG, 0, 0);
    panel_.ClearSeenList();
    panel_.ResetSeenFlags();

    BroadcastListenerArgs* args = new BroadcastListenerArgs();
    args->owner = this;
    args->callback = OnLanServerFound;
    args->listAlive = &g_bServerListAlive;
    args->doneEvent = g_hDiscoveryDoneEvent;
    args->socket = INVALID_SOCKET;
    ScopedHandle listener(get_broadcaster_server_list(args));  // frees args

    if (!IsXPSystem() && !Signalled(cancel)) {
        DoLANProbe();
    }
    HANDLE waits[2] = {g_hDiscoveryDoneEvent, cancel};
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, kRoundWaitMs);
    if (waited == WAIT_OBJECT_0) {
        ResetEvent(g_hDiscoveryDoneEvent);
    }
    if (!Signalled(cancel)) {
        panel_.EndDiscoveryRound(cancel);
        ::PostMessageW(window, WM_USER, SLN_ARRANGE_TILES, 0);
        InterlockedExchange(&firstRoundDone_, 1);
        ::PostMessageW(window, WM_USER, SLN_REPOST_ROSTER, 0);
    }
    ::PostMessageW(window, WM_USER, SLN_SCAN_FINISHED, 0);
    // Later replies of a slow listener still arrive; the round's thread ends with it.
    if (listener.valid()) {
        WaitForSingleObject(listener.get(), INFINITE);
        ResetEvent(g_hDiscoveryDoneEvent);
    }
}

void CServerListDlg::DoLANProbe() {
    const std::vector<std::string> addresses = GetLoaclIPList();
    for (size_t i = 0; i < addresses.size() && i < 10 && !addresses[i].empty(); ++i) {
        if (Signalled(roundCancelEvent_.get())) {
            return;
        }
        CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::DoLANProbe", "probe ip: %s",
                   addresses[i].c_str());
        get_probe_server_list3(addresses[i].c_str(), m_hWnd);
    }
}

bool CServerListDlg::ReloadServerList() {
    if (discoveryThread_.valid()) {
        // The running round stops at its next step; a new one follows when it has.
        SetEvent(roundCancelEvent_.get());
        InterlockedExchange(&restartRound_, 1);
    }
    if (!panel_.EndEditing()) {
        return false;
    }
    panel_.RemoveAllTiles();
    LoadSavedServers();
    SendMessage(START_DISCOVERY_MSG, 0, 0);
    return true;
}

DWORD WINAPI CServerListDlg::ConfigWatchThreadProc(void* self) {
    static_cast<CServerListDlg*>(self)->WatchConfigFile();
    return 0;
}

void CServerListDlg::WatchConfigFile() {
    std::u16string folder = GetUIDataAdapter()->Path();
    const size_t slash = folder.find_last_of(u"\\/");
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
    ScopedHandle directory(
        CreateFileW(reinterpret_cast<const WCHAR*>(folder.c_str()), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!directory.valid()) {
        // The list still works; only changes made by other programs go unnoticed.
        CVR_LOG(
            "cannot watch the folder of config.ini (error %u); other programs' changes "
            "are not followed",
            unsigned(GetLastError()));
        return;
    }
    ScopedHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A mark left by a write no watcher saw would make the next foreign change look like ours.
    InterlockedExchange(&GetUIDataAdapter()->m_bOwnWrite, 0);
    const HWND window = m_hWnd;
    const HANDLE stop = stopEvent_.get();
    alignas(DWORD) uint8_t buffer[1024];
    for (;;) {
        memset(buffer, 0, sizeof(buffer));
        OVERLAPPED overlapped = {};
        overlapped.hEvent = changed.get();
        ResetEvent(changed.get());
        if (!ReadDirectoryChangesW(directory.get(), buffer, sizeof(buffer), FALSE,
                                   FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &overlapped, nullptr)) {
            CVR_LOG("watching the folder of config.ini failed (error %u)",
                    unsigned(GetLastError()));
            return;
        }
        HANDLE waits[2] = {changed.get(), stop};
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (waited != WAIT_OBJECT_0) {
            CancelIo(directory.get());
            DWORD ignored = 0;
            GetOverlappedResult(directory.get(), &overlapped, &ignored, TRUE);
            return;
        }
        DWORD bytes = 0;
        if (!GetOverlappedResult(directory.get(), &overlapped, &bytes, FALSE)) {
            if (GetLastError() == ERROR_INVALID_HANDLE) {
                return;
            }
            continue;
        }
        // Every record of the buffer: the store writes config.ini.new before config.ini.
        const bool relevant =
            bytes == 0 || cvr::ChangesConfigFile(cvr::ParseChangeRecords(buffer, bytes));
        if (!relevant) {
            continue;
        }
        CUIDataAdapter* store = GetUIDataAdapter();
        if (InterlockedCompareExchange(&store->m_bOwnWrite, 0, 0) != 0) {
            SetEvent(g_hConfigAckEvent);
        } else {
            ::SendMessageW(window, WM_USER, SLN_CONFIG_CHANGED, 0);
            ResetEvent(g_hConfigAckEvent);
        }
        if (WaitForSingleObject(stop, 100) == WAIT_OBJECT_0) {
            return;
        }
        InterlockedExchange(&store->m_bOwnWrite, 0);
    }
}

void CServerListDlg::OnAddressesChanged() {
    if (!InterlockedCompareExchange(&g_bServerListAlive, 0, 0)) {
        return;  // closing: the workers are being stopped
    }
    // An unsaved edit is settled first (the save-changes question), as before every reload of
    // the tiles; its answer does not hold the round back. While a modal window of the program is
    // open (a question, the settings, a session), no second question is put on top of it.
    const HWND top = ::GetAncestor(m_hWnd, GA_ROOT);
    if (!top || ::IsWindowEnabled(top)) {
        panel_.EndEditing();
    }
    // A round recorded like every other: never a second one beside it, and after the running
    // one when there is one (that one may have read the old addresses).
    OnStartDiscovery(kRoundAfterAddressChange);
}

DWORD WINAPI CServerListDlg::AddrChangeThreadProc(void* self) {
    if (self) {
        static_cast<CServerListDlg*>(self)->WatchAddresses();
    }
    return 0;
}

namespace {

// How often the address watcher reads the address table itself: the system's change
// notification is not delivered everywhere (Wine never completes it).
constexpr DWORD kAddressPollMs = 2000;

// This computer's IPv4 address table; false when it cannot be read (then nothing is compared).
bool ReadAddressTable(std::vector<cvr::LocalAddress>* table) {
    std::vector<uint8_t> buffer(sizeof(MIB_IPADDRTABLE) + 16 * sizeof(MIB_IPADDRROW));
    for (int tries = 0; tries < 4; ++tries) {
        ULONG size = ULONG(buffer.size());
        auto* rows = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
        const DWORD result = GetIpAddrTable(rows, &size, FALSE);
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size + 4 * sizeof(MIB_IPADDRROW));  // it may grow meanwhile
            continue;
        }
        if (result != NO_ERROR) {
            return false;
        }
        table->clear();
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_IPADDRROW& row = rows->table[i];
            table->push_back({row.dwIndex, ntohl(row.dwAddr), ntohl(row.dwMask)});
        }
        return true;
    }
    return false;
}

}  // namespace

void CServerListDlg::WatchAddresses() {
    const HANDLE stop = stopEvent_.get();
    const HWND window = m_hWnd;
    // The table both roads compare with: the notification where the system delivers it, and the
    // poll every kAddressPollMs. A change counts once, whichever reads it first.
    cvr::AddressWatch watch;
    std::vector<cvr::LocalAddress> table;
    if (ReadAddressTable(&table)) {
        watch.Observe(table);
    }
    bool notifications = true;
    for (;;) {
        ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.get();
        bool armed = false;
        if (notifications && event.valid()) {
            HANDLE ignored = nullptr;
            const DWORD started = NotifyAddrChange(&ignored, &overlapped);
            armed = started == ERROR_IO_PENDING || started == NO_ERROR;
            if (!armed) {
                CVR_LOG(
                    "no address-change notification (error %u): the addresses are read "
                    "every %u ms",
                    unsigned(started), unsigned(kAddressPollMs));
                notifications = false;
            }
        }
        for (;;) {
            HANDLE waits[2] = {stop, event.get()};
            const DWORD waited =
                WaitForMultipleObjects(armed ? 2 : 1, waits, FALSE, kAddressPollMs);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) {
                // The system may still write the record: it stays until the cancel is done.
                if (armed && CancelIPChangeNotify(&overlapped)) {
                    WaitForSingleObject(event.get(), 1000);
                }
                return;
            }
            std::string change;
            if (ReadAddressTable(&table) && watch.Observe(table, &change)) {
                CVR_LOG("the addresses changed (%s): a new round", change.c_str());
                ::PostMessageW(window, SL_ADDRESSES_CHANGED_MSG, 0, 0);
            }
            if (waited == WAIT_OBJECT_0 + 1) {
                break;  // delivered: ask for the next one
            }
        }
        // Not more often than this, however often the system reports.
        if (WaitForSingleObject(stop, 250) == WAIT_OBJECT_0) {
            return;
        }
    }
}
