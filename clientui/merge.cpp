// The tile panel's merging of found and reported computers, and what a discovery round's end
// checks.

#include "clientui/server_list_codes.h"
#include "clientui/tile_panel.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/saved_computer_store.h"
#include "remote/lan_discovery.h"

namespace {

// A record's text up to its terminator, by the one codec: an ill-formed byte reads as U+FFFD.
std::u16string RecordText(const char* text, size_t limit) {
    // The limit bounds the scan: a field filled to its last byte without a terminator yields the
    // whole field, and nothing behind it is read.
    return utf8::ToUtf16(text, strnlen(text, limit));
}

}  // namespace

// The name, and the address and identity, are UTF-8: a roster computer's address is the JID as
// the internet layer gives it, a LAN computer's the ASCII of its IPv4 address.
cvr::FoundComputer FoundFromRecord(const cvr::ProbeServerRecord& record) {
    cvr::FoundComputer found;
    const size_t nameLength = strnlen(record.name, sizeof(record.name));
    const std::string name(record.name, nameLength);
    // An ill-formed name becomes empty as a whole, whereas the address and identity below keep
    // their readable part with U+FFFD in place of the bad bytes.
    found.name = utf8::IsValid(name) ? utf8::ToUtf16(name) : std::u16string();
    found.address = RecordText(record.address, sizeof(record.address));
    found.id = RecordText(record.id, sizeof(record.id));
    found.fromRoster = record.fromRoster;
    return found;
}

// The record is only read and copied here, not freed; the caller keeps its ownership. The
// conversion runs before the lock is taken, so the lock covers nothing but the merge.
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
    // The model refuses such a record before it changes an entry, so there is nothing to store or
    // to show.
    if (result.ignored) {
        CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::AddProbeServer",
                   "ignore the wrong server: %s", utf8::FromUtf16(found.name).c_str());
        return;
    }
    // The updates are copies made under the lock, so the store can be written after its release
    // even if the entries have moved since.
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

// Changes only the seen marks of entries and not what their tiles show, so no Sync follows.
void CCustomScrollWnd::ResetSeenFlags() {
    ItemsLock lock(this);
    model_.ResetSeenFlags();
}

// Settles the computers of the round in two passes: saved ones that stayed silent are probed,
// found ones are looked up among the addresses heard. The targets are copied under the lock and
// worked through without it, because a probe takes time and SendMessageW waits for the window: a
// handler that needs the lock would wait for this thread while this thread waits for the handler.
void CCustomScrollWnd::EndDiscoveryRound(HANDLE stop) {
    cvr::RoundEndTargets targets;
    {
        ItemsLock lock(this);
        targets = model_.EndDiscoveryRoundTargets();
    }
    HWND list = ::GetParent(m_hWnd);
    // A zero timeout only polls the event, and a null handle means the round cannot be stopped.
    // The check stands before each target, so a stop takes effect after the current one at the
    // latest.
    const auto stopped = [stop] { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
    for (const auto& probe : targets.probes) {
        if (stopped()) {
            return;
        }
        const std::string address = utf8::FromUtf16(probe.first);
        // The text must outlive the message that carries its pointer. It does because SendMessageW
        // returns only after the window has handled it; a posted message would be left with a
        // dangling pointer.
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
            // The lock is taken anew for each check, so a computer that reported while the earlier
            // probes were running still counts as seen.
            seen = model_.CheckDiscovered(check);
        }
        const std::string address = utf8::FromUtf16(check);
        ::SendMessageW(list, WM_USER, seen ? SLN_SERVER_REACHABLE : SLN_SERVER_UNREACHABLE,
                       reinterpret_cast<LPARAM>(address.c_str()));
    }
}

void CCustomScrollWnd::MarkServerOnline(const char* address) {
    {
        ItemsLock lock(this);
        model_.MarkServerOnline(RecordText(address, 256));
    }
    Sync(false);
}

void CCustomScrollWnd::MarkServerOffline(const char* address) {
    {
        ItemsLock lock(this);
        model_.MarkServerOffline(RecordText(address, 256));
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
        // The reads are bounded to 256 bytes of JID and 36 bytes of identity; a longer text is cut
        // there, not refused.
        model_.UpdateInternetServer(RecordText(jid, 256), RecordText(id, 36));
    }
    Sync(false);
}

void CCustomScrollWnd::SetInternetServerOffline(const cvr::ProbeServerRecord* record) {
    if (!record) {
        return;
    }
    {
        ItemsLock lock(this);
        // Only the record's address matters here. The model looks for it inside the entries'
        // addresses, so an account without a resource reaches all the computers of that account.
        model_.SetInternetServerOffline(RecordText(record->address, sizeof(record->address)));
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
