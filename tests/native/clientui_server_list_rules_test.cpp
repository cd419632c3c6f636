// The server list's filter, roster list, tile status line and hover area, the folder watcher's
// change records, the address watcher's comparison, and the tile panel's row, placement, scroll and
// wheel arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "clientui/portable/server_list_rules.h"
#include "clientui/portable/tile_panel_geometry.h"

using namespace cvr;

TEST(ClientUiAcceptServer, Table) {
    const std::u16string account = u"Bob@X.com";
    struct Case {
        FoundComputer record;
        AcceptVerdict verdict;
    } cases[] = {
        {{u"pc", u"198.18.0.2", u"", 0}, AcceptVerdict::kAccepted},
        {{u"pc", u"bob@x.com/cvrA", u"id", 1}, AcceptVerdict::kAccepted},
        {{u"pc", u"BOB@X.COM/cvrA", u"id", 1}, AcceptVerdict::kAccepted},
        {{u"pc", u"bob#cv#x.com@service.example/cvrA", u"id", 1}, AcceptVerdict::kAccepted},
        {{u"pc", u"bob@x.com", u"id", 1}, AcceptVerdict::kAccepted},
        // Look-alikes that contain the account are not the account.
        {{u"pc", u"evilbob@x.com/cvrA", u"id", 1}, AcceptVerdict::kRejected},
        {{u"pc", u"bob@x.com.evil/cvrA", u"id", 1}, AcceptVerdict::kRejected},
        {{u"pc", u"bob#cv#x.comx@service.example/cvrA", u"id", 1}, AcceptVerdict::kRejected},
        {{u"pc", u"alice@x.com/bob@x.com", u"id", 1}, AcceptVerdict::kRejected},
        {{u"", u"bob@x.com/cvrA", u"id", 1}, AcceptVerdict::kRejected},
        {{u"1.0.0.67", u"bob@x.com/cvrA", u"id", 1}, AcceptVerdict::kRejected},
        {{u"", u"", u"", 1}, AcceptVerdict::kLogoutNotice},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.record.address.begin(), c.record.address.end()));
        EXPECT_EQ(AcceptServer(&c.record, account), c.verdict);
    }
    FoundComputer logout{u"", u"", u"", 1};
    AcceptServer(&logout, account);
    EXPECT_EQ(logout.address, account);
    EXPECT_EQ(AcceptServer(nullptr, account), AcceptVerdict::kRejected);
    FoundComputer any{u"pc", u"bob@x.com/cvrA", u"id", 1};
    EXPECT_EQ(AcceptServer(&any, u""), AcceptVerdict::kRejected);  // no account, no contacts
}

TEST(ClientUiRosterList, KeepsOnePerIdentityAndRemovesByIdOrAddress) {
    RosterList list;
    EXPECT_TRUE(list.Add({u"a", u"bob@x.com/cvrA", u"abc", 1}));
    EXPECT_FALSE(list.Add({u"a2", u"bob@x.com/cvrB", u"ABC", 1}));  // first one stays
    EXPECT_TRUE(list.Add({u"b", u"bob@x.com/cvrC", u"def", 1}));
    ASSERT_EQ(list.records().size(), 2u);
    EXPECT_EQ(list.records()[0].name, u"a");
    EXPECT_TRUE(list.Remove({u"", u"BOB@x.com/cvrC", u"zzz", 1}));  // by address
    EXPECT_TRUE(list.Remove({u"", u"other", u"Abc", 1}));           // by identity
    EXPECT_FALSE(list.Remove({u"", u"other", u"abc", 1}));
    EXPECT_TRUE(list.records().empty());
}

TEST(ClientUiTile, StatusLineTable) {
    struct Case {
        bool follows, online;
        int internet;
        bool found;
        StatusLine line;
    } cases[] = {
        {false, true, 0, false, {kStatusAddressOnly, true}},
        {false, true, 1, true, {kStatusAddressOnly, true}},
        {false, false, 0, false, {kStatusCouldNotReach, true}},
        {false, false, 1, false, {kStatusCouldNotReach, true}},
        {true, true, 1, false, {kStatusFound, false}},
        {true, true, 0, true, {kStatusFoundAt, true}},
        {true, true, 0, false, {kStatusAddressOnly, true}},
        {true, false, 1, true, {kStatusCouldNotReach, false}},
        {true, false, 0, true, {kStatusCouldNotReach, true}},
    };
    for (const Case& c : cases) {
        const StatusLine line = TileStatusLine(c.follows, c.online, c.internet, c.found);
        EXPECT_EQ(line.textId, c.line.textId) << c.follows << c.online << c.internet << c.found;
        EXPECT_EQ(line.withAddress, c.line.withAddress);
    }
}

TEST(ClientUiTile, HoverAreaLeavesTheEdgesAndButtons) {
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {{5, 5, true},    {4, 40, false},   {681, 40, true}, {682, 40, false},
                 {300, 75, true}, {300, 76, false}, {300, 4, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(InsideTileHoverArea(0, 0, 700, 81, c.x, c.y), c.inside) << c.x << "," << c.y;
    }
}

namespace {

void AppendRecord(std::vector<uint8_t>* buffer, uint32_t action, const std::u16string& name,
                  bool last) {
    const size_t start = buffer->size();
    const uint32_t length = uint32_t(name.size() * 2);
    uint32_t next = last ? 0 : uint32_t((12 + length + 3) & ~3u);
    buffer->resize(start + (last ? 12 + length : next), 0);
    std::memcpy(buffer->data() + start, &next, 4);
    std::memcpy(buffer->data() + start + 4, &action, 4);
    std::memcpy(buffer->data() + start + 8, &length, 4);
    std::memcpy(buffer->data() + start + 12, name.data(), length);
}

}  // namespace

TEST(ClientUiConfigWatch, ReadsEveryChangeRecord) {
    std::vector<uint8_t> buffer;
    AppendRecord(&buffer, 3, u"config.ini.new", false);
    AppendRecord(&buffer, 3, u"config.ini", true);
    std::vector<ChangeRecord> records = ParseChangeRecords(buffer.data(), buffer.size());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, u"config.ini.new");
    EXPECT_TRUE(ChangesConfigFile(records));

    struct Case {
        uint32_t action;
        std::u16string name;
        bool changes;
    } cases[] = {{3, u"config.ini", true},
                 {5, u"config.ini", false},
                 {1, u"config.ini", false},
                 {3, u"Config.ini", false},
                 {3, u"config.ini.new", false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> one;
        AppendRecord(&one, c.action, c.name, true);
        EXPECT_EQ(ChangesConfigFile(ParseChangeRecords(one.data(), one.size())), c.changes);
    }
    // A record whose name runs past the valid bytes ends the walk; the ones before it count.
    std::vector<uint8_t> cut = buffer;
    cut.resize(cut.size() - 2);
    records = ParseChangeRecords(cut.data(), cut.size());
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(ParseChangeRecords(buffer.data(), 11).empty());
    EXPECT_TRUE(ParseChangeRecords(nullptr, 100).empty());
    // A next offset that points into the record's own name ends the walk (found by fuzzing:
    // the second record would be read out of the first one's bytes).
    std::vector<uint8_t> overlapping = buffer;
    const uint32_t inside = 16;
    std::memcpy(overlapping.data(), &inside, 4);
    records = ParseChangeRecords(overlapping.data(), overlapping.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, u"config.ini.new");
}

TEST(ClientUiPanelGeometry, RowsAndPlacement) {
    EXPECT_EQ(TotalRows({}, false), 0);
    EXPECT_EQ(TotalRows({0, 2, 1}, false), 4);
    EXPECT_EQ(TotalRows({0}, true), 3);

    // Seven entries, the third edited, two saved; scrolled two rows down (content > 4 rows).
    std::vector<Placement> places = PlaceEntries({0, 0, 1, 0, 0, 0, 0}, false, 2, 2, 4);
    ASSERT_EQ(places.size(), 7u);
    EXPECT_EQ(places[0].top, -162);
    EXPECT_EQ(places[2].top, 0);
    EXPECT_EQ(places[2].height, 162);
    EXPECT_TRUE(places[2].editor);
    EXPECT_EQ(places[3].top, 162);
    EXPECT_TRUE(places[1].darkSeparator);
    EXPECT_FALSE(places[0].darkSeparator);

    // Content that fits ignores a stale position; the new entry comes first.
    places = PlaceEntries({0}, true, 0, 3, 4);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].top, 0);
    EXPECT_TRUE(places[0].editor);
    EXPECT_TRUE(places[0].darkSeparator);  // no saved computer: the new editor carries it
    EXPECT_EQ(places[1].top, 162);
}

TEST(ClientUiPanelGeometry, ScrollBarArithmetic) {
    EXPECT_EQ(ScrollPage(404, 81), 5);  // 4.99 rounds up
    EXPECT_EQ(ScrollPage(322, 81), 4);  // 3.98
    EXPECT_EQ(ScrollPage(700, 1), 700);
    EXPECT_EQ(ScrollPage(121, 81), 1);  // 1.49
    EXPECT_EQ(ScrollPage(122, 81), 2);  // 1.506
    struct Past {
        int page, maximum, position;
        bool past;
    } past[] = {{5, 7, 3, false},  {5, 6, 3, true}, {5, 4, 0, false},
                {5, -1, 0, false}, {5, 5, 2, true}, {5, 5, 1, false}};
    for (const Past& c : past) {
        EXPECT_EQ(ViewPastLastRow(c.page, c.maximum, c.position), c.past)
            << c.page << " " << c.maximum << " " << c.position;
    }
    struct Code {
        int code, delta;
        bool handled;
    } codes[] = {{0, -1, true}, {1, 1, true}, {2, -5, true}, {3, 5, true},
                 {4, 4, true},  {5, 4, true}, {8, 0, false}};
    for (const Code& c : codes) {
        bool handled = false;
        EXPECT_EQ(ScrollDelta(c.code, 5, 2, 6, &handled), c.delta);
        EXPECT_EQ(handled, c.handled);
    }
    EXPECT_EQ(ClampScrollPosition(9, 7, 5), 3);
    EXPECT_EQ(ClampScrollPosition(-2, 7, 5), 0);
    EXPECT_EQ(ClampScrollPosition(2, -1, 5), 0);
}

TEST(ClientUiPanelGeometry, WheelTable) {
    struct Case {
        int delta, lines, minimum, maximum;
        WheelSteps steps;
    } cases[] = {
        {-120, 3, 0, 9, {true, 1, 1}},  // one notch down, 3 lines: one row
        {120, 3, 0, 9, {true, 0, 1}},
        {-240, 3, 0, 9, {true, 1, 2}},
        {-120, 9, 0, 9, {true, 1, 3}},
        {-40, 3, 0, 9, {true, 1, 1}},    // less than a unit: still one line
        {-120, -1, 0, 9, {true, 3, 1}},  // page scrolling
        {120, -1, 0, 9, {true, 2, 1}},
        {-120, 3, 0, 0, {false, 0, 0}},  // empty range: not handled
    };
    for (const Case& c : cases) {
        const WheelSteps s = WheelScroll(c.delta, 81, c.lines, c.minimum, c.maximum);
        EXPECT_EQ(s.handled, c.steps.handled) << c.delta << " " << c.lines;
        EXPECT_EQ(s.code, c.steps.code) << c.delta << " " << c.lines;
        EXPECT_EQ(s.count, c.steps.count) << c.delta << " " << c.lines;
    }
}

// The address watcher: one change counts once, whether the poll or the system's notification
// reads it first; a reading that finds the table as it was counts not at all.
TEST(ClientUiAddressWatch, AChangeCountsOnceWhoeverReadsItFirst) {
    const LocalAddress loopback = {1, 0x7F000001u, 0xFF000000u};
    const LocalAddress lan = {3, 0xC6120001u, 0xFFFFFF00u};    // 198.18.0.1/24
    const LocalAddress added = {3, 0xC6120401u, 0xFFFFFF00u};  // 198.18.4.1/24
    const LocalAddress moved = {4, 0xC6120401u, 0xFFFFFF00u};  // the same address, another adapter
    const LocalAddress wider = {3, 0xC6120401u, 0xFFFF0000u};  // the same address, another mask
    struct Step {
        const char* what;
        std::vector<LocalAddress> table;
        bool changed;
        const char* change;  // what the change says, when there is one
    } steps[] = {
        {"the starting point", {lan, loopback}, false, ""},
        {"read again", {loopback, lan}, false, ""},
        {"a repeated row", {lan, loopback, lan}, false, ""},
        {"an address added (the poll reads it)",
         {lan, added, loopback},
         true,
         "added 198.18.4.1/24 on 3"},
        {"the notification for the same change", {loopback, lan, added}, false, ""},
        {"the address on another adapter",
         {loopback, lan, moved},
         true,
         "added 198.18.4.1/24 on 4; removed 198.18.4.1/24 on 3"},
        {"another mask",
         {loopback, lan, wider},
         true,
         "added 198.18.4.1/16 on 3; removed 198.18.4.1/24 on 4"},
        {"back to the start", {loopback, lan}, true, "removed 198.18.4.1/16 on 3"},
        {"no address at all", {}, true, "removed 127.0.0.1/8 on 1, 198.18.0.1/24 on 3"},
        {"a mask that is no prefix",
         {{2, 0x0A000001u, 0xFF00FF00u}},
         true,
         "added 10.0.0.1/255.0.255.0 on 2"},
    };
    AddressWatch watch;
    EXPECT_FALSE(watch.started());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::string change = "untouched";
        EXPECT_EQ(watch.Observe(step.table, &change), step.changed);
        EXPECT_EQ(change, step.changed ? step.change : "untouched");
        EXPECT_TRUE(watch.started());
    }
    // The starting point may be no address at all: the first address is then a change.
    AddressWatch empty;
    EXPECT_FALSE(empty.Observe({}));
    EXPECT_TRUE(empty.Observe({lan}));
}
