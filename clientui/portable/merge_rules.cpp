/*
 * Keeps the list of computers behind the tile panel and decides how a found, reported or edited
 * computer changes it. Saved entries stand first, savedCount_ of them, and found ones follow; a
 * new entry being typed lives outside the list until it is saved. Discovery and roster records
 * enter through AddProbeServer, and the end of a round, presences and logouts then mark entries or
 * remove them. Indexes shift with each insertion or removal, so whatever must find an entry later
 * uses its key. Nothing here locks or writes to the store: callers hold the lock and store the
 * records returned.
 */
#include "clientui/portable/merge_rules.h"

#include <algorithm>

namespace cvr {
namespace {

// Folds ASCII letters only; other characters must be identical.
char16_t Fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

bool Contains(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one is found at every
// position.
void ReplaceAll(std::u16string* text, const std::u16string& from, const std::u16string& to) {
    size_t at = 0;
    while ((at = text->find(from, at)) != std::u16string::npos) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

// An address without its XMPP resource (a LAN address stays as it is).
std::u16string BareAddress(const std::u16string& address) {
    // Without a slash find gives npos, and substr then returns the whole address.
    return address.substr(0, address.find(u'/'));
}

// What the user types for a computer, from a record into its entry.
void TakeTyped(TileEntry* e, const ServerInfo& record) {
    e->name = record.name;
    e->address = record.address;
    e->password = record.password;
    e->passwordSet = record.rememberPassword;
    e->port = record.port;
    e->resolution = record.resolution;
}

// The fields an entry shows of its computer, into a record.
void GiveShown(const TileEntry& e, ServerInfo* record) {
    record->name = e.name;
    record->address = e.address;
    record->uuid = e.uuid;
    record->port = e.port;
    record->resolution = e.resolution;
}

}  // namespace

bool EqualsIgnoreCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsStreamerResource(const std::u16string& text) {
    return Contains(text, u"cvr");
}

// False only for an address whose resource lacks "cvr". An address without a resource returns true
// with the output untouched, so callers fill the output with the address beforehand.
bool GetDisplayAddress(const std::u16string& address, const std::u16string& serviceDomain,
                       std::u16string* display) {
    const size_t slash = address.find(u'/');
    if (slash == std::u16string::npos) {
        return true;
    }
    if (!IsStreamerResource(address.substr(slash))) {
        return false;
    }
    std::u16string bare = address.substr(0, slash);
    const std::u16string atDomain = u"@" + serviceDomain;
    if (!serviceDomain.empty() && Contains(bare, u"#cv#") && Contains(bare, atDomain)) {
        ReplaceAll(&bare, atDomain, u"");
        ReplaceAll(&bare, u"#cv#", u"@");
    }
    *display = bare;
    return true;
}

std::u16string DisplayAddress(const std::u16string& address, const std::u16string& serviceDomain) {
    std::u16string display = address;
    GetDisplayAddress(address, serviceDomain, &display);
    return display;
}

// Reads the leading digits and stops at the first other character: "80a" gives 80 and an empty
// text 0. The result is not limited to valid ports.
int PortNumber(const std::u16string& port) {
    int value = 0;
    for (char16_t c : port) {
        // Tested before the multiplication, so the largest result is 65535009, which fits an int.
        if (c < u'0' || c > u'9' || value > 6553500) {
            break;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

const TileEntry* TileModel::At(int index) const {
    return index >= 0 && index < size() ? &entries_[size_t(index)] : nullptr;
}

TileEntry* TileModel::At(int index) {
    return index >= 0 && index < size() ? &entries_[size_t(index)] : nullptr;
}

// A linear search, because a key stays with its entry while the index changes; -1 when the entry
// is gone.
int TileModel::IndexOfKey(int key) const {
    for (int i = 0; i < size(); ++i) {
        if (entries_[size_t(i)].key == key) {
            return i;
        }
    }
    return -1;
}

int TileModel::GetItemOrigin(int index) const {
    const TileEntry* e = At(index);
    return e ? e->origin : -1;
}

int TileModel::GetItemState(int index) const {
    const TileEntry* e = At(index);
    return e ? e->state : -1;
}

void TileModel::LoadSaved(const std::vector<ServerInfo>& list) {
    for (const ServerInfo& info : list) {
        CreateSavedEntry(info);
        if (info.internet == 1) {
            // The entry just created matches as well: being a saved one it is not removed but
            // shown offline, until a presence reports it. A found entry of the same address and
            // name is dropped.
            ResetInternetServer(info.address, info.name);
        }
    }
}

int TileModel::CreateSavedEntry(const ServerInfo& info) {
    TileEntry e;
    e.key = nextKey_++;
    e.origin = kOriginSaved;
    e.state = kEntryNormal;
    // Counts as seen at first, so the end of a round does not probe it until ResetSeenFlags has
    // cleared the mark.
    e.seen = true;
    TakeTyped(&e, info);
    e.uuid = info.uuid;
    e.serverType = info.serverType;
    e.internet = info.internet == 1 ? 1 : 0;
    // Remembers which address the password belongs to; ConnectRecord compares it before handing
    // the password out.
    e.passwordAddress = info.address;
    // Saved entries take the saved entries' places, ahead of found ones.
    const int key = e.key;
    // The key was copied beforehand because the entry is moved from here.
    InsertSaved(std::move(e));
    return key;
}

// The key counter is not reset, so a key still held from before does not match an entry created
// later.
void TileModel::RemoveAll() {
    entries_.clear();
    savedCount_ = 0;
    mode_ = kPanelIdle;
    currentIndex_ = -1;
}

void TileModel::RemoveAt(int index) {
    if (!At(index)) {
        return;
    }
    if (entries_[size_t(index)].origin == kOriginSaved) {
        // The count is the border between saved and found entries and must fall together with the
        // erase; it is taken first, while the entry can still be read.
        --savedCount_;
    }
    entries_.erase(entries_.begin() + index);
    // The current entry keeps being the same computer; when it goes, nothing is current.
    if (index < currentIndex_) {
        // With entry 4 current, removing entry 2 makes the same computer entry 3.
        --currentIndex_;
    } else if (index == currentIndex_) {
        currentIndex_ = -1;
        mode_ = kPanelIdle;
    }
}

// True means that the caller must not remove the entry.
bool TileModel::SpareEdited(TileEntry& e) {
    if (e.state != kEntryEditing) {
        return false;
    }
    // Its editor holds the user's changes: it goes when the editor closes (CloseEditor).
    ShowOffline(e);
    // This mark is what CloseEditor checks to finish the removal.
    e.seen = false;
    return true;
}

// The index must be valid; it is not checked here.
ServerInfo TileModel::RecordOf(int index) const {
    const TileEntry& e = entries_[size_t(index)];
    ServerInfo r;
    r.index = index;
    GiveShown(e, &r);
    r.internet = e.internet;
    r.serverType = e.serverType;
    r.rememberPassword = false;
    return r;
}

// Goes through all entries even after a match, since one record can concern several of them. A LAN
// record (fromRoster 0) is matched by address and by identity, a roster record by identity when it
// has one. A match keeps a second tile from being created, even where the entry itself is left
// unchanged.
MergeResult TileModel::AddProbeServer(const FoundComputer& record) {
    MergeResult result;
    std::u16string display = record.address;
    if (!GetDisplayAddress(record.address, serviceDomain_, &display)) {
        result.ignored = true;
        return result;
    }
    const int n = size();
    // Noted before the matching, whatever its outcome, so that CheckDiscovered finds the address
    // at the end of the round.
    seen_.push_back(record.address);
    bool matched = false;
    for (int i = 0; i < n; ++i) {
        TileEntry& e = entries_[size_t(i)];
        if (record.fromRoster == 0) {
            if (record.address == e.address) {
                e.seen = true;
                ShowOnline(e);
                // A saved entry without an identity learns it from the first record that comes
                // from its address, and the store is told. Later rounds can then recognize the
                // computer by identity.
                if (e.uuid.empty() && !record.id.empty() && e.internet == 0 &&
                    e.origin == kOriginSaved) {
                    e.uuid = record.id;
                    result.storeUpdates.push_back({i, RecordOf(i)});
                }
                matched = true;
            }
            // Without the test for empty, a record with no identity would match each entry that
            // has none either.
            if (record.id.empty() || !EqualsIgnoreCase(record.id, e.uuid)) {
                continue;
            }
            if (e.internet == 0) {
                if (record.address == e.address) {
                    e.seen = true;
                    ShowOnline(e);
                    matched = true;
                } else if (e.seen) {
                    // The computer already answered under this entry's address, for example on
                    // another network adapter. The entry keeps that address, and the second one
                    // gets no tile.
                    matched = true;
                } else if (e.serverType == 2) {
                    // A computer saved from discovery follows its identity to a new address.
                    e.address = record.address;
                    ShowOnline(e);
                    matched = true;
                }
            } else if (e.origin == kOriginFound ||
                       (e.origin == kOriginSaved && e.serverType == 2)) {
                // The computer is reachable on the LAN after all, so the entry changes from its
                // JID to the LAN address. An entry the user typed in (serverType 1) is not
                // redirected this way.
                e.address = record.address;
                e.internet = 0;
                ShowOnline(e);
                matched = true;
                if (e.origin == kOriginSaved) {
                    result.storeUpdates.push_back({i, RecordOf(i)});
                }
            }
        } else {
            if (record.id.empty()) {
                // With no identity the address has to decide. A match here only prevents a
                // duplicate; the entry is not shown online by it.
                if (EqualsIgnoreCase(record.address, e.address)) {
                    matched = true;
                }
                continue;
            }
            if (!EqualsIgnoreCase(record.id, e.uuid)) {
                continue;
            }
            if (e.internet == 1 || e.seen) {
                // Presence of an internet entry is UpdateInternetServer's; a LAN entry that
                // answered this round is preferred.
                matched = true;
            } else if (e.serverType == 2) {
                // A computer saved from discovery that has not been seen on the LAN is now reached
                // through the internet.
                e.address = record.address;
                e.internet = 1;
                ShowOnline(e);
                matched = true;
                ServerInfo r = RecordOf(i);
                // The comparison ignored case, so the record's spelling of the identity may differ
                // from the entry's; the store gets the record's.
                r.uuid = record.id;
                result.storeUpdates.push_back({i, r});
            }
        }
    }
    if (!matched) {
        TileEntry e;
        e.key = nextKey_++;
        e.origin = kOriginFound;
        e.state = kEntryNormal;
        e.seen = true;
        e.online = true;
        e.name = record.name;
        e.address = record.address;
        e.port = kFoundPort;
        e.resolution = kFoundResolution;
        e.internet = record.fromRoster == 1 ? 1 : 0;
        e.uuid = record.id;
        e.serverType = 0;
        // Appending keeps the found entries behind the saved ones.
        entries_.push_back(e);
        // The result carries the key and not the index, because the entry may have moved by the
        // time the caller looks for it.
        result.addedKey = e.key;
    }
    return result;
}

void TileModel::ResetSeenFlags() {
    for (TileEntry& e : entries_) {
        // Found entries are judged by the list of heard addresses instead, and internet entries by
        // their presence, so neither is reset here.
        if (e.origin == kOriginSaved && e.internet == 0) {
            e.seen = false;
        }
    }
}

RoundEndTargets TileModel::EndDiscoveryRoundTargets() const {
    RoundEndTargets targets;
    for (const TileEntry& e : entries_) {
        if (e.internet != 0) {
            continue;
        }
        // A silent saved computer may still be reachable, so it gets a real probe with its own
        // port. A found one is known only through discovery, and not having been heard is enough.
        if (e.origin == kOriginSaved && !e.seen) {
            targets.probes.emplace_back(e.address, PortNumber(e.port));
        } else if (e.origin == kOriginFound) {
            targets.checks.push_back(e.address);
        }
    }
    return targets;
}

bool TileModel::CheckDiscovered(const std::u16string& address) const {
    // The comparison is exact, case included, which suits targets taken from the entries' own
    // addresses.
    return std::find(seen_.begin(), seen_.end(), address) != seen_.end();
}

void TileModel::MarkServerOnline(const std::u16string& address) {
    for (TileEntry& e : entries_) {
        if (e.address == address) {
            ShowOnline(e);
            e.seen = true;
        }
    }
}

// Saved entries and those being edited are only marked offline; other matches are removed.
template <typename Match>
void TileModel::OfflineOrRemove(Match matches) {
    for (int i = 0; i < size();) {
        TileEntry& e = entries_[size_t(i)];
        if (!matches(e)) {
            ++i;
            continue;
        }
        if (e.origin == kOriginSaved || e.state == kEntryEditing) {
            ShowOffline(e);
            e.seen = false;
            ++i;
        } else {
            RemoveAt(i);
            // The erase invalidates the reference and shifts the entries behind it, so the scan
            // starts over. It still ends, because each restart follows a removal.
            i = 0;
        }
    }
}

void TileModel::MarkServerOffline(const std::u16string& address) {
    // The address is held by reference during removals, so it must not be a string inside
    // entries_, where an erase would move another entry's text into its place. Callers in the
    // model therefore pass a copy.
    OfflineOrRemove([&address](const TileEntry& e) { return e.address == address; });
}

void TileModel::SetAllOffline() {
    for (TileEntry& e : entries_) {
        ShowOffline(e);
    }
}

void TileModel::RemoveDiscoveredTiles() {
    // Found entries are at the end, so the walk backwards can stop at the first saved one, and an
    // erase does not disturb the indexes still to come.
    for (int i = size() - 1; i >= 0 && entries_[size_t(i)].origin == kOriginFound; --i) {
        if (!SpareEdited(entries_[size_t(i)])) {
            RemoveAt(i);
        }
    }
}

void TileModel::RemoveDuplicateTiles() {
    for (int i = savedCount_; i < size();) {
        bool duplicate = false;
        for (int s = 0; s < savedCount_ && !duplicate; ++s) {
            duplicate = entries_[size_t(s)].address == entries_[size_t(i)].address;
        }
        if (duplicate && !SpareEdited(entries_[size_t(i)])) {
            // The next entry moves into this place, so the index stays. The saved count does not
            // change, since only found entries are removed here.
            RemoveAt(i);
        } else {
            ++i;
        }
    }
}

// The entry is recognized by its identity, compared exactly, and takes the JID as reported, so a
// changed resource replaces the old one.
void TileModel::UpdateInternetServer(const std::u16string& jid, const std::u16string& id) {
    for (TileEntry& e : entries_) {
        if (!e.uuid.empty() && e.uuid == id && e.internet == 1) {
            e.address = jid;
            ShowOnline(e);
            e.seen = true;
        }
    }
}

void TileModel::SetInternetServerOffline(const std::u16string& address) {
    for (int i = 0; i < size();) {
        TileEntry& e = entries_[size_t(i)];
        // The address may be just a part: the account "ann@svc" matches the entry "ann@svc/cvr1".
        // An empty address is excluded because it is contained in every text.
        if (e.internet != 1 || address.empty() || e.address.find(address) == std::u16string::npos) {
            ++i;
            continue;
        }
        // SpareEdited also marks the entry offline, so the order matters: it runs for found
        // entries only, and the next branch receives those it spared.
        if (e.origin == kOriginFound && !SpareEdited(e)) {
            RemoveAt(i);
            i = 0;
        } else if (e.origin == kOriginFound) {
            ++i;
        } else {
            // By the entry's own address: a logout notice carries only the account.
            MarkServerOffline(std::u16string(e.address));
            // The call may have removed found entries with the same address, but they stand behind
            // the saved ones, so the index still points at this entry.
            ++i;
        }
    }
}

// Removes the found internet computers and keeps the saved ones as offline; LAN entries have no
// match of their own here.
void TileModel::RemoveInternetServers() {
    for (int i = 0; i < size();) {
        TileEntry& e = entries_[size_t(i)];
        if (e.internet == 1 && e.origin == kOriginFound && !SpareEdited(e)) {
            RemoveAt(i);
            i = 0;
        } else {
            if (e.internet == 1) {
                MarkServerOffline(std::u16string(e.address));
            }
            ++i;
        }
    }
}

void TileModel::ResetInternetServer(const std::u16string& address, const std::u16string& name) {
    OfflineOrRemove([&address, &name](const TileEntry& e) {
        // All three must agree, so another computer with the same address but a different name is
        // left alone.
        return e.internet == 1 && e.address == address && e.name == name;
    });
}

bool TileModel::SelectTile(int index) {
    TileEntry* e = At(index);
    // A tile can be selected only while the panel is idle, which keeps a second one from being
    // selected or an open editor from being interrupted.
    if (mode_ != kPanelIdle || !e || e->state != kEntryNormal) {
        return false;
    }
    e->state = kEntrySelected;
    mode_ = kPanelSelected;
    currentIndex_ = index;
    return true;
}

bool TileModel::UnselectTile(int index) {
    if (mode_ != kPanelSelected) {
        return false;
    }
    TileEntry* e = At(index);
    if (!e) {
        // The entry has gone in the meantime; the panel must still leave the selected mode, or no
        // other tile could be selected.
        mode_ = kPanelIdle;
        return true;
    }
    if (e->state != kEntrySelected) {
        return false;
    }
    e->state = kEntryNormal;
    mode_ = kPanelIdle;
    return true;
}

void TileModel::BeginEdit(int index) {
    TileEntry* e = At(index);
    if (!e) {
        return;
    }
    e->state = kEntryEditing;
    mode_ = kPanelEditing;
    currentIndex_ = index;
}

// The entry gets its key now and keeps it when saved. It is not in the list, so merging and
// removals do not touch it, and no index is current.
void TileModel::OpenNewEntry() {
    newEntry_ = TileEntry();
    newEntry_.key = nextKey_++;
    newEntry_.origin = kOriginNew;
    newEntry_.state = kEntryEditing;
    newEntry_.serverType = 1;
    newEntry_.port = kFoundPort;
    newEntry_.resolution = kFoundResolution;
    newOpen_ = true;
    mode_ = kPanelEditing;
    currentIndex_ = -1;
}

void TileModel::CloseEditor(int index) {
    mode_ = kPanelIdle;
    // Index -1 stands for the new entry, whose typed contents are discarded.
    if (index == -1) {
        newOpen_ = false;
        newEntry_ = TileEntry();
        return;
    }
    TileEntry* e = At(index);
    if (!e) {
        return;
    }
    e->state = kEntryNormal;
    // Completes what SpareEdited put off: a found computer that disappeared while its editor was
    // open is removed now.
    if (e->origin == kOriginFound && !e->seen) {
        RemoveAt(index);
    }
}

void TileModel::InsertSaved(TileEntry entry) {
    // Position savedCount_ is just behind the last saved entry and before the first found one.
    entries_.insert(entries_.begin() + savedCount_, std::move(entry));
    ++savedCount_;
}

ServerInfo TileModel::SaveNewServer(ServerInfo record) {
    TileEntry e = newEntry_.origin == kOriginNew ? newEntry_ : TileEntry();
    // Without an open new entry the copy starts out empty and has no key yet.
    if (e.key == 0) {
        e.key = nextKey_++;
    }
    TakeTyped(&e, record);
    e.origin = kOriginSaved;
    e.state = kEntryNormal;
    // The computer has not been heard from, so it starts offline, and being unseen it is probed at
    // the end of the next round.
    e.seen = false;
    e.online = false;
    e.internet = 0;
    e.serverType = 1;
    e.passwordAddress = record.address;
    record.serverType = 1;
    // Taken before the insertion raises the count: with three saved entries at 0 to 2 the new one
    // gets index 3.
    record.index = savedCount_;
    InsertSaved(std::move(e));
    newOpen_ = false;
    newEntry_ = TileEntry();
    mode_ = kPanelIdle;
    return record;
}

ServerInfo TileModel::SaveChangedServer(int index, ServerInfo record) {
    TileEntry* e = At(index);
    if (!e) {
        return record;
    }
    record.index = index;
    record.internet = e->internet;
    if (e->serverType == 2) {
        // The identity comes from the entry and not from the editor's record, so that a computer
        // saved from discovery can still be recognized in the store.
        record.uuid = e->uuid;
    }
    TakeTyped(e, record);
    // A password saved together with a new address belongs to that address from now on.
    e->passwordAddress = record.address;
    e->state = kEntryNormal;
    mode_ = kPanelIdle;
    return record;
}

// Turns a found entry into a saved one and moves it across the border. The entry must be a found
// one, since its removal does not lower the saved count.
ServerInfo TileModel::SaveDiscoveredServer(int index, ServerInfo record) {
    TileEntry* found = At(index);
    if (!found) {
        return record;
    }
    // A copy, because the pointer does not survive the erase below.
    TileEntry e = *found;
    record.internet = e.internet;
    record.uuid = e.uuid;
    record.serverType = 2;
    e.serverType = 2;
    if (e.internet != 0) {
        record.address = e.address;  // an internet computer keeps its JID
    }
    // Comes after the address has been settled, so an internet entry gets its own JID back rather
    // than the text of the editor.
    TakeTyped(&e, record);
    e.passwordAddress = e.address;
    e.origin = kOriginSaved;
    e.state = kEntryNormal;
    e.online = true;
    entries_.erase(entries_.begin() + index);
    record.index = savedCount_;
    InsertSaved(std::move(e));
    mode_ = kPanelIdle;
    return record;
}

void TileModel::DeleteServer(int index) {
    if (GetItemOrigin(index) != kOriginSaved) {
        return;
    }
    RemoveAt(index);
}

void TileModel::ConfirmPassword(int index, const std::u16string& password) {
    TileEntry* e = At(index);
    if (!e) {
        return;
    }
    e->password = password;
    e->passwordSet = true;
    // Ties the password to the address the entry has now.
    e->passwordAddress = e->address;
}

int TileModel::KeepTypedPassword(const ServerInfo& session) {
    const int index = IndexOfKey(session.entryKey);
    const TileEntry* e = At(index);
    // The entry may have moved or changed during the session, so it is looked up by key and must
    // still have the session's address. Resources are ignored: a new resource of the same account
    // is accepted.
    if (!e || session.entryKey == 0 || BareAddress(e->address) != BareAddress(session.address)) {
        return -1;
    }
    ConfirmPassword(index, session.password);
    return index;
}

// For a saved entry the stored record is the base, for others the entry itself. An index that
// matches no entry gives an empty record.
ServerInfo TileModel::ConnectRecord(int index, const ServerInfo* stored) const {
    ServerInfo r;
    const TileEntry* e = At(index);
    if (!e) {
        return r;
    }
    if (e->origin == kOriginSaved && stored) {
        r = *stored;
    } else {
        GiveShown(*e, &r);
        r.password = e->password;
        r.rememberPassword = e->passwordSet;
    }
    r.index = index;
    r.entryKey = e->key;
    // Mapped values in the base record are dropped; only those the entry currently holds are
    // filled in below.
    r.mappedAddress.clear();
    r.mappedHelloPort.clear();
    r.mappedAudioPort.clear();
    r.mappedChannelPort.clear();
    if (e->internet == 1) {
        r.internet = 1;
        // The JID may have changed since the record was stored, so the entry's own is used.
        r.address = e->address;
        if (!e->wanIp.empty()) {
            r.mappedAddress = e->wanIp;
            r.mappedHelloPort = e->wanPortA;
            r.mappedAudioPort = e->wanPortC;    // the third port of the address entry
            r.mappedChannelPort = e->wanPortB;  // the second
        }
    } else {
        r.internet = 0;
    }
    // The password is handed out only for the address it was given for. "ann@svc/cvr1" and
    // "ann@svc/cvr2" share the bare address, so it stays; a LAN computer that followed its
    // identity to another address loses it for this connection, while the entry keeps its copy.
    if (!r.password.empty() && BareAddress(r.address) != BareAddress(e->passwordAddress)) {
        r.password.clear();
        r.rememberPassword = false;
    }
    return r;
}

}  // namespace cvr
