// What reaches the server list from outside: the folder watcher's change buffer, and discovery
// replies and roster records merged into the tile entries, mixed with the user's own saves,
// deletions and edits. The input is a script of operations, one byte each followed by its
// operands.
// Properties: the change walker never reads past the valid bytes and keeps every name inside
// them; saved entries stay in front of all others and the saved count matches them; entry keys
// stay unique; and a session never receives a stored password for an address other than the
// one it was saved or confirmed for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clientui/portable/merge_rules.h"
#include "clientui/portable/server_list_rules.h"
#include "compat/utf8/portable/utf8.h"
#include "remote/portable/discovery_wire.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to `count` bytes (fewer at the end of the input).
    std::vector<uint8_t> Take(size_t count) {
        const size_t n = count < size_ - at_ ? count : size_ - at_;
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A few addresses and accounts, so that replies collide with each other and with saved entries.
std::u16string LanAddress(uint8_t pick) {
    return u"198.18.0." + std::u16string(1, char16_t(u'2' + pick % 6));
}

std::u16string Ascii(const char* text, size_t size) {
    const size_t n = strnlen(text, size);
    return std::u16string(text, text + n);
}

const std::u16string kAccount = u"owner@example.com";
const char16_t* const kJids[] = {
    u"owner@example.com/d:0001:1",    u"OWNER@example.com/d:0001:2",
    u"owner@example.com.evil/d:0001", u"owner#cv#example.com@svc.example.net/d:0001:3",
    u"other@example.com/d:0001:4",    u"owner@example.com/1.0.0.67",
    u"owner@example.com/phone",       u"",
};

// The identity a reply or record claims: one of four, or none.
std::u16string Identity(uint8_t pick) {
    static const char16_t* const ids[] = {u"", u"a1a2a3a4a5a6a7a8a9aaabacadaeafb0",
                                          u"A1A2A3A4A5A6A7A8A9AAABACADAEAFB0",
                                          u"b1b2b3b4b5b6b7b8b9babbbcbdbebfc0"};
    return ids[pick % 4];
}

void CheckChangeRecords(const uint8_t* data, size_t size) {
    const std::vector<cvr::ChangeRecord> records = cvr::ParseChangeRecords(data, size);
    size_t bytes = 0;
    for (const cvr::ChangeRecord& record : records) {
        bytes += 12 + record.name.size() * 2;
    }
    FUZZ_CHECK(bytes <= size);
    FUZZ_CHECK(records.size() <= size / 12);
    const bool config = cvr::ChangesConfigFile(records);
    bool named = false;
    for (const cvr::ChangeRecord& record : records) {
        named =
            named || (record.action == cvr::kChangeActionModified && record.name == u"config.ini");
    }
    FUZZ_CHECK(config == named);
}

struct SavedPassword {
    std::u16string password;
    std::u16string address;  // where it was saved or confirmed
};

std::u16string Bare(const std::u16string& address) {
    return address.substr(0, address.find(u'/'));
}

void CheckModel(const cvr::TileModel& model) {
    int saved = 0;
    std::set<int> keys;
    for (int i = 0; i < model.size(); ++i) {
        const cvr::TileEntry& e = *model.At(i);
        FUZZ_CHECK((e.origin == cvr::kOriginSaved) == (i < model.savedCount()));
        saved += e.origin == cvr::kOriginSaved;
        FUZZ_CHECK(keys.insert(e.key).second);
    }
    FUZZ_CHECK(saved == model.savedCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input is also a change buffer.
    CheckChangeRecords(data, size);

    Reader in(data, size);
    cvr::TileModel model(u"svc.example.net");
    std::map<int, SavedPassword> passwords;  // by entry key: what the store holds
    int steps = 0;
    while (!in.empty() && ++steps < 64) {
        const uint8_t op = in.Byte();
        switch (op % 10) {
            case 0: {  // a UDP reply from one of the LAN addresses
                const uint8_t from = in.Byte();
                const std::vector<uint8_t> datagram = in.Take(cvr::kProbeUdpReplySize);
                cvr::ProbeServerRecord record;
                memset(&record, 0, sizeof(record));
                if (!cvr::ParseUdpProbeReply(datagram.data(), datagram.size(), &record)) {
                    break;
                }
                cvr::FoundComputer found;
                const std::string name(record.name, strnlen(record.name, sizeof(record.name)));
                found.name = utf8::IsValid(name) ? utf8::ToUtf16(name) : std::u16string();
                found.address = LanAddress(from);
                // The reply's own id, or (by the selector) one that collides with others.
                found.id =
                    (from & 0x80) ? Identity(from >> 3) : Ascii(record.id, sizeof(record.id));
                if (cvr::AcceptServer(&found, kAccount) != cvr::AcceptVerdict::kRejected) {
                    model.AddProbeServer(found);
                }
                break;
            }
            case 1: {  // a roster record or a logout notice
                const uint8_t pick = in.Byte();
                cvr::FoundComputer found;
                found.fromRoster = 1;
                found.address = kJids[pick % 8];
                found.name = (pick & 0x40) ? u"" : u"desk";
                found.id = Identity(pick >> 3);
                switch (cvr::AcceptServer(&found, kAccount)) {
                    case cvr::AcceptVerdict::kLogoutNotice:
                        FUZZ_CHECK(found.address == kAccount);
                        model.SetInternetServerOffline(found.address);
                        break;
                    case cvr::AcceptVerdict::kAccepted:
                        model.AddProbeServer(found);
                        model.UpdateInternetServer(found.address, found.id);
                        break;
                    case cvr::AcceptVerdict::kRejected:
                        break;
                }
                break;
            }
            case 2: {  // the end of a round
                const cvr::RoundEndTargets targets = model.EndDiscoveryRoundTargets();
                for (const std::u16string& address : targets.checks) {
                    if (!model.CheckDiscovered(address)) {
                        model.MarkServerOffline(address);
                    }
                }
                for (const auto& probe : targets.probes) {
                    if (in.Byte() & 1) {
                        model.MarkServerOnline(probe.first);
                    } else {
                        model.MarkServerOffline(probe.first);
                    }
                }
                model.ClearSeenList();
                model.ResetSeenFlags();
                break;
            }
            case 3:
                if (in.Byte() & 1) {
                    model.RemoveDiscoveredTiles();
                } else {
                    model.RemoveDuplicateTiles();
                }
                break;
            case 4: {  // the user saves a found computer, with a password
                const int index = model.savedCount() + in.Byte() % 8;
                if (model.GetItemOrigin(index) != cvr::kOriginFound) {
                    break;
                }
                ServerInfo typed;
                typed.name = u"kept";
                typed.address = model.At(index)->address;
                typed.password = u"pw" + std::u16string(1, char16_t(u'a' + index % 26));
                typed.port = cvr::kFoundPort;
                const int key = model.At(index)->key;
                const ServerInfo stored = model.SaveDiscoveredServer(index, typed);
                passwords[key] = {typed.password, model.At(stored.index)->address};
                break;
            }
            case 5: {  // the user adds a computer by hand
                ServerInfo typed;
                typed.name = u"typed";
                typed.address = LanAddress(in.Byte());
                typed.password = u"secret";
                typed.port = u"6783";
                const ServerInfo stored = model.SaveNewServer(typed);
                passwords[model.At(stored.index)->key] = {typed.password, typed.address};
                break;
            }
            case 6: {  // the user deletes a saved computer
                const int index = in.Byte() % 8;
                if (model.GetItemOrigin(index) == cvr::kOriginSaved) {
                    passwords.erase(model.At(index)->key);
                    model.DeleteServer(index);
                }
                break;
            }
            case 7: {  // selection and editing
                const uint8_t pick = in.Byte();
                const int index = pick % 8;
                switch ((pick >> 3) % 4) {
                    case 0:
                        model.SelectTile(index);
                        break;
                    case 1:
                        model.UnselectTile(index);
                        break;
                    case 2:
                        model.BeginEdit(index);
                        break;
                    default:
                        model.CloseEditor(index);
                        break;
                }
                break;
            }
            case 8: {  // the user typed the password in the prompt for this address
                const int index = in.Byte() % 8;
                if (const cvr::TileEntry* e = model.At(index)) {
                    const int key = e->key;
                    model.ConfirmPassword(index, u"typed");
                    if (e->origin == cvr::kOriginSaved) {
                        passwords[key] = {u"typed", model.At(index)->address};
                    }
                }
                break;
            }
            default:
                model.SetAllOffline();
                break;
        }
        CheckModel(model);
        // Every entry's session record: a stored password only where it was saved or confirmed.
        for (int i = 0; i < model.size(); ++i) {
            const cvr::TileEntry& e = *model.At(i);
            ServerInfo stored;
            const bool saved = e.origin == cvr::kOriginSaved;
            const auto kept = passwords.find(e.key);
            if (saved) {
                stored.name = e.name;
                stored.address = e.address;  // the store follows moves
                stored.port = e.port;
                stored.password = kept != passwords.end() ? kept->second.password : e.password;
            }
            const ServerInfo r = model.ConnectRecord(i, saved ? &stored : nullptr);
            FUZZ_CHECK(r.index == i);
            if (saved && kept != passwords.end() && !r.password.empty()) {
                FUZZ_CHECK(Bare(r.address) == Bare(kept->second.address));
            }
        }
    }
    return 0;
}
