// The tile panel's merging of found and reported computers, and what a discovery round's end
// checks.
#include <algorithm>

#include "clientui/server_list_codes.h"
#include "clientui/tile_panel.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/saved_computer_store.h"
#include "remote/lan_discovery.h"

namespace {

std::u16string FromAnsi(const char* text, size_t limit) {
    const size_t length = strnlen(text, limit);
    if (length == 0) {
        return std::u16string();
    }
    const int size = MultiByteToWideChar(CP_THREAD_ACP, 0, text, int(length), nullptr, 0);
    std::u16string out(size_t(std::max(size, 0)), u'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_THREAD_ACP, 0, text, int(length), reinterpret_cast<WCHAR*>(&out[0]),
                            size);
    }
    return out;
}

std::string ToAnsi(const std::u16string& text) {
    if (text.empty()) {
        return std::string();
    }
    const WCHAR* wide = reinterpret_cast<const WCHAR*>(text.c_str());
    const int size =
        WideCharToMultiByte(CP_THREAD_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(std::max(size, 0)), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_THREAD_ACP, 0, wide, int(text.size()), &out[0], size, nullptr,
                            nullptr);
    }
    return out;
}

}  // namespace

cvr::FoundComputer FoundFromRecord(const cvr::ProbeServerRecord& record) {
    cvr::FoundComputer found;
    const size_t nameLength = strnlen(record.name, sizeof(record.name));
    const std::string name(record.name, nameLength);
    found.name = utf8::IsValid(name) ? utf8::ToUtf16(name) : std::u16string();
    found.address = FromAnsi(record.address, sizeof(record.address));
    found.id = FromAnsi(record.id, sizeof(record.id));
    found.fromRoster = record.fromRoster;
    return found;
}

std::string AnsiFromWide(const std::u16string& text) {
    return ToAnsi(text);
}

void CCustomScrollWnd::AddProbeServer(const cvr::ProbeServerRecord* record) {
    if (!record) {
        return;
    }
    const cvr::FoundComputer found = FoundFromRecord(*record);
    cvr::MergeResult result;
    {
        ItemsLock lock(this);
        result = model_.AddProbeServer(found);
    }
    if (result.ignored) {
        CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::AddProbeServer",
                   "ignore the wrong server: %s", ToAnsi(found.name).c_str());
        return;
    }
    ApplyStoreUpdates(result.storeUpdates);
    Sync();
}

void CCustomScrollWnd::ApplyStoreUpdates(const std::vector<cvr::StoreUpdate>& updates) {
    for (const cvr::StoreUpdate& update : updates) {
        ServerInfo record = update.record;
        // The store keeps what it does not get: the password (not remembered here) and type.
        GetUIDataAdapter()->UpdateServer(record);
    }
}

void CCustomScrollWnd::ClearSeenList() {
    ItemsLock lock(this);
    model_.ClearSeenList();
}

void CCustomScrollWnd::ResetSeenFlags() {
    ItemsLock lock(this);
    model_.ResetSeenFlags();
}

void CCustomScrollWnd::EndDiscoveryRound(HANDLE stop) {
    cvr::RoundEndTargets targets;
    {
        ItemsLock lock(this);
        targets = model_.EndDiscoveryRoundTargets();
    }
    HWND list = ::GetParent(m_hWnd);
    const auto stopped = [stop] { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
    for (const auto& probe : targets.probes) {
        if (stopped()) {
            return;
        }
        const std::string address = ToAnsi(probe.first);
        const bool reachable = ProbeServer(address.c_str(), probe.second);
        ::SendMessageW(list, WM_USER, reachable ? SLN_SERVER_REACHABLE : SLN_SERVER_UNREACHABLE,
                       reinterpret_cast<LPARAM>(address.c_str()));
    }
    for (const std::u16string& check : targets.checks) {
        if (stopped()) {
            return;
        }
        bool seen;
        {
            ItemsLock lock(this);
            seen = model_.CheckDiscovered(check);
        }
        const std::string address = ToAnsi(check);
        ::SendMessageW(list, WM_USER, seen ? SLN_SERVER_REACHABLE : SLN_SERVER_UNREACHABLE,
                       reinterpret_cast<LPARAM>(address.c_str()));
    }
}

void CCustomScrollWnd::MarkServerOnline(const char* address) {
    {
        ItemsLock lock(this);
        model_.MarkServerOnline(FromAnsi(address, 256));
    }
    Sync(false);
}

void CCustomScrollWnd::MarkServerOffline(const char* address) {
    {
        ItemsLock lock(this);
        model_.MarkServerOffline(FromAnsi(address, 256));
    }
    Sync(false);
}

void CCustomScrollWnd::SetAllOffline() {
    {
        ItemsLock lock(this);
        model_.SetAllOffline();
    }
    Sync(false);
}

void CCustomScrollWnd::RemoveDiscoveredTiles() {
    {
        ItemsLock lock(this);
        model_.RemoveDiscoveredTiles();
    }
    Sync();
}

void CCustomScrollWnd::RemoveDuplicateTiles() {
    {
        ItemsLock lock(this);
        model_.RemoveDuplicateTiles();
    }
    Sync();
}

void CCustomScrollWnd::UpdateInternetServer(const char* jid, const char* id) {
    {
        ItemsLock lock(this);
        model_.UpdateInternetServer(FromAnsi(jid, 256), FromAnsi(id, 36));
    }
    Sync(false);
}

void CCustomScrollWnd::SetInternetServerOffline(const cvr::ProbeServerRecord* record) {
    if (!record) {
        return;
    }
    {
        ItemsLock lock(this);
        model_.SetInternetServerOffline(FromAnsi(record->address, sizeof(record->address)));
    }
    Sync();
}

void CCustomScrollWnd::RemoveInternetServers() {
    {
        ItemsLock lock(this);
        model_.RemoveInternetServers();
    }
    Sync();
}
