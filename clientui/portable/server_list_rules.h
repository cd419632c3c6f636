// Rules of the server-list window that need no window: which found or reported computers reach
// the panel, the roster list of internet computers, a tile's status line and hover area, the
// change records of the folder watcher and the address watcher's comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clientui/portable/merge_rules.h"

namespace cvr {

// The name the account's own client announces; never a computer to show.
constexpr char16_t kClientResourceName[] = u"1.0.0.67";

enum class AcceptVerdict { kRejected, kAccepted, kLogoutNotice };

// The filter of every record that reaches the server-list window. A LAN record is accepted. An
// internet record with empty address and name is a logout notice: accepted, and its address
// becomes the account. Any other internet record is accepted when the bare account of its JID
// (the text before "/") is the account itself, or its node (before "@") is the account's
// service form (the account with "#cv#" for its "@"), both compared exactly but without regard
// to case; and its name is neither empty nor the client's own.
AcceptVerdict AcceptServer(FoundComputer* record, const std::u16string& account);

// The internet computers reported online by the account's roster, at most one per identity.
class RosterList {
public:
    // False (the record is not kept) when one with the same identity is kept already.
    bool Add(const FoundComputer& record);
    // Removes the first kept record with the same identity, or failing that with the same
    // address (both without regard to case). False when none matched.
    bool Remove(const FoundComputer& record);
    const std::vector<FoundComputer>& records() const { return records_; }

private:
    std::vector<FoundComputer> records_;
};

// A tile's status line: a string id, optionally followed by the shown address.
enum StatusText {
    kStatusAddressOnly = 0,
    kStatusFound = 250,
    kStatusFoundAt = 171,
    kStatusCouldNotReach = 251
};
struct StatusLine {
    int textId;  // kStatusAddressOnly: the address alone
    bool withAddress;
};
StatusLine TileStatusLine(bool followsDiscovery, bool online, int internet, bool found);

// Whether a point stays inside a tile for its hover look: the tile's rectangle shrunk by 5
// pixels on the left, top and bottom and by 18 on the right (over its own buttons).
bool InsideTileHoverArea(int left, int top, int right, int bottom, int x, int y);

// The records of a directory-change buffer (next-entry offset, action, name length in bytes,
// UTF-16 name), every one of them, up to the end of the valid bytes. A record that does not fit
// ends the walk.
struct ChangeRecord {
    uint32_t action;
    std::u16string name;
};
std::vector<ChangeRecord> ParseChangeRecords(const uint8_t* buffer, size_t valid);
constexpr uint32_t kChangeActionModified = 3;
// True when any record reports config.ini (exact name) as modified. The store writes
// config.ini.new first, so that file's record usually comes first in the same buffer.
bool ChangesConfigFile(const std::vector<ChangeRecord>& records);

// One row of this computer's IPv4 address table; address and mask in host byte order.
struct LocalAddress {
    uint32_t adapter = 0;  // the interface index
    uint32_t address = 0;
    uint32_t mask = 0;
};
bool operator==(const LocalAddress& a, const LocalAddress& b);
bool operator<(const LocalAddress& a, const LocalAddress& b);

// The address watcher's memory: the address table it last acted on. The system's change
// notification and the watcher's own poll both hand it the table they read, so a change counts
// once, whichever of them reads it first, and a notification that leaves the table as it was
// (one already acted on, or a change undone) counts not at all.
class AddressWatch {
public:
    // The first table is the starting point: no change. Later, true when `table` holds other
    // rows than the table before it (order and repeated rows do not count); `change`, when
    // given, then says which rows came and went ("added 198.18.4.1/24 on 3; removed ...").
    bool Observe(std::vector<LocalAddress> table, std::string* change = nullptr);
    bool started() const { return started_; }

private:
    bool started_ = false;
    std::vector<LocalAddress> known_;  // sorted, without repeats
};

}  // namespace cvr
