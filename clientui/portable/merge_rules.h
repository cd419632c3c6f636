// The entries of the tile panel without their windows: saved, found and internet computers, the
// rules that merge a found computer into them, the seen list of a discovery round, removal, the
// selection and edit modes, and the edits that reach the store. The panel keeps one pair of
// windows per entry (found by the entry's key) and redraws what changed after each operation.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/portable/server_info.h"

namespace cvr {

enum EntryOrigin { kOriginSaved = 0, kOriginFound = 1, kOriginNew = 2 };
enum EntryState { kEntryNormal = 0, kEntryEditing = 1, kEntrySelected = 2 };
enum PanelMode { kPanelIdle = 0, kPanelEditing = 1, kPanelSelected = 2 };

constexpr char16_t kFoundPort[] = u"6783";
constexpr char16_t kFoundResolution[] = u"1024*768";

struct TileEntry {
    int key = 0;  // stable while the entry lives; the panel's windows are found by it
    int origin = kOriginSaved;
    int state = kEntryNormal;
    std::u16string name;
    std::u16string address;  // IPv4 text or host name; the full JID of an internet computer
    std::u16string password;
    std::u16string uuid;
    bool passwordSet = false;
    std::u16string port;
    std::u16string resolution;
    bool seen = false;  // answered during the current round
    int internet = 0;
    int serverType = 0;  // 0 found, 1 added by hand, 2 saved from a found computer
    bool online = false;
    // The address the stored password was saved or confirmed for. A computer that moved to
    // another address gets no stored password until the user confirms it there.
    std::u16string passwordAddress;
    std::u16string wanIp, wanPortA, wanPortC, wanPortB;
};

// A computer reported by LAN discovery (fromRoster 0: address is IPv4 text) or by the account's
// roster (fromRoster 1: address is the contact's full JID).
struct FoundComputer {
    std::u16string name;
    std::u16string address;
    std::u16string id;  // 32 hexadecimal digits or empty
    int fromRoster = 0;
};

struct StoreUpdate {
    int index;
    ServerInfo record;  // rememberPassword false: the stored password stays as it is
};

struct MergeResult {
    bool ignored = false;  // a roster resource that is not a streamer's
    int addedKey = -1;     // the key of a found entry appended, or -1
    std::vector<StoreUpdate> storeUpdates;
};

// What the end of a discovery round checks: saved LAN computers that did not answer are probed
// directly (address, port); found LAN computers are looked up in the seen list.
struct RoundEndTargets {
    std::vector<std::pair<std::u16string, int>> probes;
    std::vector<std::u16string> checks;
};

bool EqualsIgnoreCase(const std::u16string& a, const std::u16string& b);  // ASCII letters fold
bool IsStreamerResource(const std::u16string& text);
// False when `address` names an XMPP resource that is not a streamer's. For a JID with a
// resource `display` gets the bare JID; an account of another domain, written with "#cv#" for
// its "@" under the service domain, is shown as the account again. Without "/" `display` is
// left untouched.
bool GetDisplayAddress(const std::u16string& address, const std::u16string& serviceDomain,
                       std::u16string* display);
// The display form, or the address itself when it has none.
std::u16string DisplayAddress(const std::u16string& address, const std::u16string& serviceDomain);
// The leading decimal number of a port text (0 when there is none).
int PortNumber(const std::u16string& port);

class TileModel {
public:
    explicit TileModel(std::u16string serviceDomain = std::u16string())
        : serviceDomain_(std::move(serviceDomain)) {}

    const std::vector<TileEntry>& entries() const { return entries_; }
    int size() const { return int(entries_.size()); }
    int savedCount() const { return savedCount_; }
    const TileEntry* At(int index) const;
    TileEntry* At(int index);
    int IndexOfKey(int key) const;
    // The entry's origin, or -1 when the index is no entry's.
    int GetItemOrigin(int index) const;
    int GetItemState(int index) const;
    const std::u16string& serviceDomain() const { return serviceDomain_; }

    // Saved computers, in store order (entry i is store entry i).
    void LoadSaved(const std::vector<ServerInfo>& list);
    int CreateSavedEntry(const ServerInfo& info);
    void RemoveAll();
    void RemoveAt(int index);

    // Merging found computers.
    MergeResult AddProbeServer(const FoundComputer& record);
    void ClearSeenList() { seen_.clear(); }
    void ResetSeenFlags();
    const std::vector<std::u16string>& seenList() const { return seen_; }
    RoundEndTargets EndDiscoveryRoundTargets() const;
    bool CheckDiscovered(const std::u16string& address) const;
    void MarkServerOnline(const std::u16string& address);
    void MarkServerOffline(const std::u16string& address);
    void SetAllOffline();
    void RemoveDiscoveredTiles();
    void RemoveDuplicateTiles();
    void UpdateInternetServer(const std::u16string& jid, const std::u16string& id);
    void SetInternetServerOffline(const std::u16string& address);
    void RemoveInternetServers();
    void ResetInternetServer(const std::u16string& address, const std::u16string& name);

    // Selection and editing.
    int mode() const { return mode_; }
    int currentIndex() const { return currentIndex_; }
    bool newEntryOpen() const { return newEntry_.origin == kOriginNew && newOpen_; }
    const TileEntry& newEntry() const { return newEntry_; }
    bool SelectTile(int index);
    bool UnselectTile(int index);
    void BeginEdit(int index);
    void OpenNewEntry();
    // Leaves an edit: the new entry is discarded; a found entry that is no longer seen goes.
    void CloseEditor(int index);

    // Storing edits. Each returns the record to hand to the store.
    ServerInfo SaveNewServer(ServerInfo record);                    // then AddServer
    ServerInfo SaveChangedServer(int index, ServerInfo record);     // then UpdateServer
    ServerInfo SaveDiscoveredServer(int index, ServerInfo record);  // then AddServer
    void DeleteServer(int index);  // then DeleteServer(index) of the store
    // The password was typed and confirmed for the entry's current address.
    void ConfirmPassword(int index, const std::u16string& password);
    // A password the user typed during a session with `session` (a record from ConnectRecord,
    // carrying the password): kept for the entry the record was made from, found by its key,
    // only while that entry is still at the address the session connected to (for an internet
    // computer, the same bare JID). Returns the entry's index, or -1 when nothing was kept.
    int KeepTypedPassword(const ServerInfo& session);

    // The record a session with entry `index` starts from. `stored` is the store's record of a
    // saved entry (null for others). The stored password is left out when the computer is now
    // at an address it was not saved for: the session then asks for it.
    ServerInfo ConnectRecord(int index, const ServerInfo* stored) const;

private:
    ServerInfo RecordOf(int index) const;
    void ShowOnline(TileEntry& e) { e.online = true; }
    void ShowOffline(TileEntry& e) { e.online = false; }
    // An entry open in its editor is not removed under it: it is shown offline and unseen, and
    // closing its editor removes it (true when `e` was spared).
    bool SpareEdited(TileEntry& e);
    // Where a new saved entry goes: behind the saved entries, as the store appends it.
    void InsertSaved(TileEntry entry);
    // Each entry `matches` picks is shown offline and unseen when it is saved or open in its
    // editor, and removed otherwise.
    template <typename Match>
    void OfflineOrRemove(Match matches);

    std::u16string serviceDomain_;
    std::vector<TileEntry> entries_;
    std::vector<std::u16string> seen_;
    int savedCount_ = 0;
    int nextKey_ = 1;
    int mode_ = kPanelIdle;
    int currentIndex_ = -1;
    bool newOpen_ = false;
    TileEntry newEntry_;
};

}  // namespace cvr
