/*
 * Filters reported computers, picks tile status text, decodes folder-change buffers and detects
 * changes in the local address table, working only on values handed in. RosterList and
 * AddressWatch carry state from call to call; the free functions depend on their arguments alone.
 * Raw change bytes go through ParseChangeRecords, and its list then goes to ChangesConfigFile.
 * AddressWatch::Observe relies on the order and equality defined for LocalAddress, and the two
 * text helpers word the differences it finds.
 */
#include "clientui/portable/server_list_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace cvr {

AcceptVerdict AcceptServer(FoundComputer* record, const std::u16string& account) {
    if (!record) {
        return AcceptVerdict::kRejected;
    }
    if (record->fromRoster == 0) {
        return AcceptVerdict::kAccepted;
    }
    // Tested before the empty-account and empty-name rejections below, which would otherwise
    // swallow the notice.
    if (record->address.empty() && record->name.empty()) {
        record->address = account.substr(0, 256);
        return AcceptVerdict::kLogoutNotice;
    }
    if (account.empty() || record->name.empty() || record->name == kClientResourceName) {
        return AcceptVerdict::kRejected;
    }
    const std::u16string bare = record->address.substr(0, record->address.find(u'/'));
    if (EqualsIgnoreCase(bare, account)) {
        return AcceptVerdict::kAccepted;
    }
    const size_t at = account.find(u'@');
    if (at == std::u16string::npos) {
        return AcceptVerdict::kRejected;
    }
    // An account a@b gives the node a#cv#b, since a node cannot hold a second "@".
    const std::u16string serviceForm = account.substr(0, at) + u"#cv#" + account.substr(at + 1);
    const std::u16string node = bare.substr(0, bare.find(u'@'));
    return EqualsIgnoreCase(node, serviceForm) ? AcceptVerdict::kAccepted
                                               : AcceptVerdict::kRejected;
}

// A repeated identity leaves the kept record as it is, including its name and address.
bool RosterList::Add(const FoundComputer& record) {
    for (const FoundComputer& kept : records_) {
        if (EqualsIgnoreCase(kept.id, record.id)) {
            return false;
        }
    }
    records_.push_back(record);
    return true;
}

bool RosterList::Remove(const FoundComputer& record) {
    for (size_t i = 0; i < records_.size(); ++i) {
        if (EqualsIgnoreCase(records_[i].id, record.id)) {
            records_.erase(records_.begin() + long(i));
            return true;
        }
    }
    // Runs only after the whole list was searched by id, so an address match never wins over an
    // identity match further back.
    for (size_t i = 0; i < records_.size(); ++i) {
        if (EqualsIgnoreCase(records_[i].address, record.address)) {
            records_.erase(records_.begin() + long(i));
            return true;
        }
    }
    return false;
}

StatusLine TileStatusLine(bool followsDiscovery, bool online, int internet, bool found) {
    if (!followsDiscovery) {
        return online ? StatusLine{kStatusAddressOnly, true}
                      : StatusLine{kStatusCouldNotReach, true};
    }
    if (online) {
        if (internet == 1) {
            return {kStatusFound, false};
        }
        return found ? StatusLine{kStatusFoundAt, true} : StatusLine{kStatusAddressOnly, true};
    }
    return internet == 1 ? StatusLine{kStatusCouldNotReach, false}
                         : StatusLine{kStatusCouldNotReach, true};
}

bool InsideTileHoverArea(int left, int top, int right, int bottom, int x, int y) {
    // Left and top edges are inclusive, right and bottom exclusive: a tile from 0,0 to 100,50
    // covers x 5 to 81 and y 5 to 44.
    return x >= left + 5 && x < right - 18 && y >= top + 5 && y < bottom - 5;
}

std::vector<ChangeRecord> ParseChangeRecords(const uint8_t* buffer, size_t valid) {
    std::vector<ChangeRecord> records;
    size_t at = 0;
    const auto word = [&](size_t offset) {
        uint32_t value;
        // Copied bytewise because the buffer pointer carries no alignment guarantee for 32-bit
        // reads.
        std::memcpy(&value, buffer + offset, 4);
        return value;
    };
    // Checking valid >= 12 first keeps the unsigned valid - 12 from wrapping on a short buffer.
    while (buffer && valid >= 12 && at <= valid - 12) {
        const uint32_t next = word(at);
        const uint32_t action = word(at + 4);
        const uint32_t length = word(at + 8);
        // The length counts bytes and a UTF-16 unit takes two, so an odd one ends the walk. The
        // loop condition already ensures that valid - at - 12 cannot wrap.
        if (length % 2 != 0 || length > valid - at - 12) {
            break;
        }
        ChangeRecord record;
        record.action = action;
        record.name.resize(length / 2);
        std::memcpy(&record.name[0], buffer + at + 12, length);
        records.push_back(std::move(record));
        // The next record starts behind this one's name; one that points into it ends the walk.
        if (next == 0 || next % 4 != 0 || next < 12 + length || next > valid - at) {
            break;
        }
        // Here next is at least 12 and at most the bytes left, so the walk advances and stays
        // within valid. A record named config.ini has 20 name bytes, so its next must be 32 or
        // more.
        at += next;
    }
    return records;
}

bool ChangesConfigFile(const std::vector<ChangeRecord>& records) {
    for (const ChangeRecord& record : records) {
        if (record.action == kChangeActionModified && record.name == u"config.ini") {
            return true;
        }
    }
    return false;
}

bool operator==(const LocalAddress& a, const LocalAddress& b) {
    return a.adapter == b.adapter && a.address == b.address && a.mask == b.mask;
}

// Compares the same three fields as ==, as sorting, removing repeats and the set differences in
// Observe require.
bool operator<(const LocalAddress& a, const LocalAddress& b) {
    if (a.adapter != b.adapter) {
        return a.adapter < b.adapter;
    }
    return a.address != b.address ? a.address < b.address : a.mask < b.mask;
}

namespace {

// "198.18.4.1/24 on 3"; a mask that is not a prefix is written out ("10.0.0.1/255.0.255.0").
std::string RowText(const LocalAddress& row) {
    auto dotted = [](uint32_t v) {
        return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
               std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
    };
    int bits = 0;
    while (bits < 32 && (row.mask & (0x80000000u >> bits)) != 0) {
        ++bits;
    }
    const bool prefix = bits == 32 || (row.mask << bits) == 0;
    return dotted(row.address) + "/" + (prefix ? std::to_string(bits) : dotted(row.mask)) + " on " +
           std::to_string(row.adapter);
}

void AppendRows(const char* what, const std::vector<LocalAddress>& rows, std::string* text) {
    if (rows.empty()) {
        return;
    }
    if (!text->empty()) {
        *text += "; ";
    }
    *text += what;
    for (size_t i = 0; i < rows.size(); ++i) {
        *text += (i == 0 ? " " : ", ") + RowText(rows[i]);
    }
}

}  // namespace

bool AddressWatch::Observe(std::vector<LocalAddress> table, std::string* change) {
    std::sort(table.begin(), table.end());
    table.erase(std::unique(table.begin(), table.end()), table.end());
    // A separate flag lets an empty first table count as the starting point too.
    const bool first = !started_;
    started_ = true;
    if (first || table == known_) {
        known_ = std::move(table);
        return false;
    }
    if (change) {
        std::vector<LocalAddress> added, removed;
        // Both differences need sorted input and the old known_, so it is replaced only
        // afterwards. A row whose mask alone changed appears as both added and removed.
        std::set_difference(table.begin(), table.end(), known_.begin(), known_.end(),
                            std::back_inserter(added));
        std::set_difference(known_.begin(), known_.end(), table.begin(), table.end(),
                            std::back_inserter(removed));
        change->clear();
        AppendRows("added", added, change);
        AppendRows("removed", removed, change);
    }
    known_ = std::move(table);
    return true;
}

}  // namespace cvr
