// Merging found and roster computers into the tile entries: address and identity matches, moves,
// switches between LAN and internet, the seen list, removal and the display form.
#include <gtest/gtest.h>

#include "clientui/portable/merge_rules.h"

using namespace cvr;

namespace {

const std::u16string kIdA = u"a1a2a3a4a5a6a7a8a9aaabacadaeafb0";
const std::u16string kIdB = u"b1b2b3b4b5b6b7b8b9babbbcbdbebfc0";
const std::u16string kDomain = u"service.example";

ServerInfo Saved(std::u16string name, std::u16string address, std::u16string uuid = u"",
                 int serverType = 1, int internet = 0) {
    ServerInfo s;
    s.name = name;
    s.address = address;
    s.uuid = uuid;
    s.serverType = serverType;
    s.internet = internet;
    s.port = u"6783";
    s.resolution = u"1024*768";
    s.password = u"stored";
    return s;
}

FoundComputer Lan(std::u16string address, std::u16string id = u"", std::u16string name = u"pc") {
    return {name, address, id, 0};
}

FoundComputer Roster(std::u16string jid, std::u16string id, std::u16string name = u"pc") {
    return {name, jid, id, 1};
}

TileModel Loaded(const std::vector<ServerInfo>& saved) {
    TileModel model(kDomain);
    model.LoadSaved(saved);
    return model;
}

}  // namespace

TEST(ClientUiDisplayAddress, Forms) {
    struct Case {
        std::u16string address;
        bool ok;
        std::u16string display;
    } cases[] = {
        {u"198.18.0.2", true, u"198.18.0.2"},
        {u"bob@x.com/cvr1234", true, u"bob@x.com"},
        {u"bob#cv#x.com@service.example/cvrA", true, u"bob@x.com"},
        {u"bob#cv#x.com/cvrA", true, u"bob#cv#x.com"},  // no service domain: unchanged
        {u"bob@x.com/phone", false, u"unchanged"},
    };
    for (const Case& c : cases) {
        std::u16string display = u"unchanged";
        if (c.address.find(u'/') == std::u16string::npos) {
            display = c.address;
        }
        EXPECT_EQ(GetDisplayAddress(c.address, kDomain, &display), c.ok);
        EXPECT_EQ(display, c.display);
    }
}

TEST(ClientUiMerge, LanRecordsAgainstSavedEntries) {
    // Each case: the saved entry, the LAN record, then what the entry and the list look like.
    struct Case {
        const char* what;
        ServerInfo saved;
        FoundComputer record;
        std::u16string address;  // of entry 0 afterwards
        bool online;
        int entries;  // entries afterwards
        size_t storeWrites;
    } cases[] = {
        {"same address, learns the id", Saved(u"a", u"198.18.0.2"), Lan(u"198.18.0.2", kIdA),
         u"198.18.0.2", true, 1, 1},
        {"same address, id known", Saved(u"a", u"198.18.0.2", kIdA), Lan(u"198.18.0.2", kIdA),
         u"198.18.0.2", true, 1, 0},
        {"same id, new address, type 2 moves", Saved(u"a", u"198.18.0.2", kIdA, 2),
         Lan(u"198.18.0.9", kIdA), u"198.18.0.9", true, 1, 0},
        {"same id, new address, type 1 stays", Saved(u"a", u"198.18.0.2", kIdA, 1),
         Lan(u"198.18.0.9", kIdA), u"198.18.0.2", false, 2, 0},
        {"other computer", Saved(u"a", u"198.18.0.2", kIdA), Lan(u"198.18.0.3", kIdB),
         u"198.18.0.2", false, 2, 0},
        {"id differs only in case", Saved(u"a", u"198.18.0.2", kIdA, 2),
         Lan(u"198.18.0.9", u"A1A2A3A4A5A6A7A8A9AAABACADAEAFB0"), u"198.18.0.9", true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileModel model = Loaded({c.saved});
        model.ResetSeenFlags();
        const MergeResult r = model.AddProbeServer(c.record);
        EXPECT_FALSE(r.ignored);
        ASSERT_EQ(model.size(), c.entries);
        EXPECT_EQ(model.At(0)->address, c.address);
        EXPECT_EQ(model.At(0)->online, c.online);
        ASSERT_EQ(r.storeUpdates.size(), c.storeWrites);
        if (c.storeWrites) {
            EXPECT_EQ(r.storeUpdates[0].index, 0);
            EXPECT_EQ(r.storeUpdates[0].record.uuid, kIdA);
            EXPECT_FALSE(r.storeUpdates[0].record.rememberPassword);
        }
        if (c.entries == 2) {
            const TileEntry& found = *model.At(1);
            EXPECT_EQ(found.origin, kOriginFound);
            EXPECT_EQ(found.address, c.record.address);
            EXPECT_EQ(found.port, u"6783");
            EXPECT_EQ(found.resolution, u"1024*768");
            EXPECT_TRUE(found.online);
            EXPECT_TRUE(found.seen);
            EXPECT_EQ(found.serverType, 0);
        }
    }
}

TEST(ClientUiMerge, AlreadySeenEntryKeepsItsAddressAndSecondReplyMatchesFoundEntry) {
    TileModel model = Loaded({Saved(u"a", u"198.18.0.2", kIdA, 2)});
    model.ResetSeenFlags();
    model.AddProbeServer(Lan(u"198.18.0.2", kIdA));
    model.AddProbeServer(Lan(u"198.18.0.9", kIdA));  // same round, another address
    ASSERT_EQ(model.size(), 1);
    EXPECT_EQ(model.At(0)->address, u"198.18.0.2");

    model.AddProbeServer(Lan(u"198.18.0.3", kIdB));
    model.AddProbeServer(Lan(u"198.18.0.3", kIdB));
    EXPECT_EQ(model.size(), 2);
    EXPECT_EQ(model.seenList(), (std::vector<std::u16string>{u"198.18.0.2", u"198.18.0.9",
                                                             u"198.18.0.3", u"198.18.0.3"}));
}

TEST(ClientUiMerge, RosterRecords) {
    const std::u16string jid = u"bob@x.com/cvrA";
    struct Case {
        const char* what;
        std::vector<ServerInfo> saved;
        bool lanSeen;  // the saved entry answered on the LAN this round
        FoundComputer record;
        int entries;
        int internet0;  // entry 0's internet mark afterwards
        size_t storeWrites;
    } cases[] = {
        {"new computer", {}, false, Roster(jid, kIdA), 1, 1, 0},
        {"not a streamer", {}, false, Roster(u"bob@x.com/phone", kIdA), 0, 0, 0},
        {"LAN entry seen this round is preferred",
         {Saved(u"a", u"198.18.0.2", kIdA, 2)},
         true,
         Roster(jid, kIdA),
         1,
         0,
         0},
        {"unseen type-2 LAN entry becomes internet",
         {Saved(u"a", u"198.18.0.2", kIdA, 2)},
         false,
         Roster(jid, kIdA),
         1,
         1,
         1},
        {"unseen type-1 LAN entry stays, found entry added",
         {Saved(u"a", u"198.18.0.2", kIdA, 1)},
         false,
         Roster(jid, kIdA),
         2,
         0,
         0},
        {"saved internet entry matches",
         {Saved(u"a", jid, kIdA, 2, 1)},
         false,
         Roster(jid, kIdA),
         1,
         1,
         0},
        {"no id, address matches ignoring case",
         {Saved(u"a", u"BOB@x.com/cvrA", u"", 1, 1)},
         false,
         Roster(jid, u""),
         1,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileModel model = Loaded(c.saved);
        model.ResetSeenFlags();
        if (c.lanSeen) {
            model.AddProbeServer(Lan(c.saved[0].address, kIdA));
        }
        const MergeResult r = model.AddProbeServer(c.record);
        ASSERT_EQ(model.size(), c.entries);
        if (c.entries) {
            EXPECT_EQ(model.At(0)->internet, c.internet0);
        }
        ASSERT_EQ(r.storeUpdates.size(), c.storeWrites);
        if (c.storeWrites) {
            EXPECT_EQ(r.storeUpdates[0].record.internet, 1);
            EXPECT_EQ(r.storeUpdates[0].record.uuid, kIdA);
            EXPECT_EQ(model.At(0)->address, jid);
        }
    }
}

TEST(ClientUiMerge, LanReplyTurnsInternetEntryIntoLanEntry) {
    TileModel model = Loaded({Saved(u"a", u"bob@x.com/cvrA", kIdA, 2, 1)});
    model.AddProbeServer(Roster(u"bob@x.com/cvrA", kIdB));  // a found internet computer
    ASSERT_EQ(model.size(), 2);
    MergeResult r = model.AddProbeServer(Lan(u"198.18.0.2", kIdA));
    EXPECT_EQ(model.At(0)->internet, 0);
    EXPECT_EQ(model.At(0)->address, u"198.18.0.2");
    ASSERT_EQ(r.storeUpdates.size(), 1u);
    EXPECT_EQ(r.storeUpdates[0].record.internet, 0);
    r = model.AddProbeServer(Lan(u"198.18.0.3", kIdB));
    EXPECT_EQ(model.At(1)->internet, 0);
    EXPECT_EQ(model.At(1)->address, u"198.18.0.3");
    EXPECT_TRUE(r.storeUpdates.empty());  // found entries are not in the store
    EXPECT_EQ(model.size(), 2);
}

TEST(ClientUiMerge, RoundEndTargetsAndOfflineHandling) {
    TileModel model = Loaded({Saved(u"a", u"198.18.0.2", kIdA), Saved(u"b", u"198.18.0.5")});
    model.At(1)->port = u"7000x";
    model.ClearSeenList();
    model.ResetSeenFlags();
    model.AddProbeServer(Lan(u"198.18.0.2", kIdA));
    model.AddProbeServer(Lan(u"198.18.0.3", kIdB));
    const RoundEndTargets targets = model.EndDiscoveryRoundTargets();
    ASSERT_EQ(targets.probes.size(), 1u);
    EXPECT_EQ(targets.probes[0].first, u"198.18.0.5");
    EXPECT_EQ(targets.probes[0].second, 7000);
    EXPECT_EQ(targets.checks, std::vector<std::u16string>{u"198.18.0.3"});
    EXPECT_TRUE(model.CheckDiscovered(u"198.18.0.3"));

    // Next round: the found computer does not answer and goes; the saved one only goes offline.
    model.ClearSeenList();
    model.ResetSeenFlags();
    EXPECT_FALSE(model.CheckDiscovered(u"198.18.0.3"));
    model.MarkServerOffline(u"198.18.0.3");
    model.MarkServerOffline(u"198.18.0.2");
    ASSERT_EQ(model.size(), 2);
    EXPECT_FALSE(model.At(0)->online);
    EXPECT_EQ(model.At(0)->origin, kOriginSaved);

    // A found entry being edited stays, offline.
    model.AddProbeServer(Lan(u"198.18.0.3", kIdB));
    model.BeginEdit(2);
    model.MarkServerOffline(u"198.18.0.3");
    ASSERT_EQ(model.size(), 3);
    EXPECT_FALSE(model.At(2)->online);
    model.CloseEditor(2);  // no longer seen: it goes when its editor closes
    EXPECT_EQ(model.size(), 2);
}

TEST(ClientUiMerge, RemovalOperations) {
    TileModel model =
        Loaded({Saved(u"a", u"198.18.0.2"), Saved(u"i", u"bob@x.com/cvrA", kIdA, 2, 1)});
    model.AddProbeServer(Lan(u"198.18.0.7", kIdB));
    model.AddProbeServer(Roster(u"bob@x.com/cvrB", u"c1c2c3c4c5c6c7c8c9cacbcccdcecfd0"));
    model.AddProbeServer(Lan(u"198.18.0.8", u""));
    ASSERT_EQ(model.size(), 5);

    TileModel logout = model;
    logout.SetInternetServerOffline(u"bob@x.com");  // a logout notice carries the account
    ASSERT_EQ(logout.size(), 4);
    EXPECT_FALSE(logout.At(1)->online);  // the saved internet entry, by its own address
    EXPECT_EQ(logout.At(1)->origin, kOriginSaved);

    TileModel loggedOut = model;
    loggedOut.RemoveInternetServers();
    EXPECT_EQ(loggedOut.size(), 4);
    EXPECT_FALSE(loggedOut.At(1)->online);

    TileModel lost = model;
    lost.RemoveDiscoveredTiles();
    lost.SetAllOffline();
    EXPECT_EQ(lost.size(), 2);
    for (const TileEntry& e : lost.entries()) {
        EXPECT_FALSE(e.online);
    }

    TileModel duplicates = model;
    duplicates.At(2)->address = u"198.18.0.2";  // a found entry that a saved one now covers
    duplicates.RemoveDuplicateTiles();
    EXPECT_EQ(duplicates.size(), 4);
    EXPECT_EQ(duplicates.savedCount(), 2);

    TileModel presence = model;
    presence.UpdateInternetServer(u"bob@x.com/cvrZ", kIdA);
    EXPECT_EQ(presence.At(1)->address, u"bob@x.com/cvrZ");
    EXPECT_TRUE(presence.At(1)->online);
}

TEST(ClientUiMerge, ReloadLeavesSavedCountAndResetsInternetEntries) {
    const std::vector<ServerInfo> saved = {Saved(u"a", u"198.18.0.2"),
                                           Saved(u"i", u"bob@x.com/cvrA", kIdA, 2, 1)};
    TileModel model = Loaded(saved);
    model.AddProbeServer(Lan(u"198.18.0.7", kIdB));
    model.RemoveAll();
    model.LoadSaved(saved);
    EXPECT_EQ(model.savedCount(), 2);
    EXPECT_EQ(model.size(), 2);
    EXPECT_FALSE(model.At(1)->seen);  // reset: offline until the roster reports it
    EXPECT_TRUE(model.At(0)->seen);
    EXPECT_EQ(model.GetItemOrigin(-1), -1);
    EXPECT_EQ(model.GetItemOrigin(2), -1);
    EXPECT_EQ(model.GetItemOrigin(1), kOriginSaved);
}

TEST(ClientUiMerge, SelectionAndEditModes) {
    TileModel model = Loaded({Saved(u"a", u"198.18.0.2"), Saved(u"b", u"198.18.0.3")});
    EXPECT_TRUE(model.SelectTile(0));
    EXPECT_FALSE(model.SelectTile(1));  // one selected at a time
    EXPECT_FALSE(model.UnselectTile(1));
    EXPECT_TRUE(model.UnselectTile(0));
    EXPECT_EQ(model.mode(), kPanelIdle);
    EXPECT_TRUE(model.SelectTile(1));
    model.DeleteServer(1);
    EXPECT_EQ(model.mode(), kPanelIdle);
    model.OpenNewEntry();
    EXPECT_EQ(model.mode(), kPanelEditing);
    EXPECT_EQ(model.currentIndex(), -1);
    EXPECT_FALSE(model.SelectTile(0));
    model.CloseEditor(-1);
    EXPECT_FALSE(model.newEntryOpen());
    EXPECT_TRUE(model.SelectTile(0));
}

TEST(ClientUiConnection, StoringEditsKeepsPanelInStoreOrder) {
    TileModel model = Loaded({Saved(u"a", u"198.18.0.2")});
    model.AddProbeServer(Lan(u"198.18.0.3", kIdB, u"found"));
    model.OpenNewEntry();
    ServerInfo typed = Saved(u"new", u"198.18.0.4");
    typed.serverType = 0;
    ServerInfo r = model.SaveNewServer(typed);
    EXPECT_EQ(r.serverType, 1);
    EXPECT_EQ(r.index, 1);  // the store appends
    EXPECT_EQ(model.savedCount(), 2);
    EXPECT_EQ(model.At(1)->name, u"new");
    EXPECT_EQ(model.At(2)->name, u"found");
    EXPECT_EQ(model.mode(), kPanelIdle);

    ServerInfo edit = Saved(u"found, saved", u"ignored");
    r = model.SaveDiscoveredServer(2, edit);
    EXPECT_EQ(r.serverType, 2);
    EXPECT_EQ(r.uuid, kIdB);
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(model.savedCount(), 3);
    EXPECT_EQ(model.At(2)->origin, kOriginSaved);
    EXPECT_EQ(model.At(2)->serverType, 2);

    ServerInfo changed = Saved(u"renamed", u"198.18.0.2", u"ffff", 0);
    r = model.SaveChangedServer(0, changed);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.uuid, u"ffff");  // type 1 takes the typed fields
    EXPECT_EQ(model.At(0)->name, u"renamed");

    model.DeleteServer(1);
    EXPECT_EQ(model.savedCount(), 2);
    EXPECT_EQ(model.At(1)->name, u"found, saved");
    model.DeleteServer(5);
    EXPECT_EQ(model.size(), 2);
}

TEST(ClientUiConnection, ConnectRecordWithholdsPasswordFromMovedComputer) {
    ServerInfo stored = Saved(u"a", u"198.18.0.2", kIdA, 2);
    TileModel model = Loaded({stored});
    EXPECT_EQ(model.ConnectRecord(0, &stored).password, u"stored");

    // The computer now answers from elsewhere and the store follows it (internet -> LAN move).
    model.ResetSeenFlags();
    model.AddProbeServer(Lan(u"198.18.0.9", kIdA));
    ServerInfo moved = stored;
    moved.address = u"198.18.0.9";
    ServerInfo r = model.ConnectRecord(0, &moved);
    EXPECT_EQ(r.address, u"198.18.0.9");
    EXPECT_TRUE(r.password.empty());
    model.ConfirmPassword(0, u"typed");
    EXPECT_EQ(model.ConnectRecord(0, &moved).password, u"stored");  // the store's record

    // A found computer: fields from the entry; an internet one keeps its JID and WAN fields.
    model.AddProbeServer(Roster(u"bob@x.com/cvrA", kIdB));
    model.At(1)->wanIp = u"203.0.113.5";
    model.At(1)->wanPortA = u"1";
    model.At(1)->wanPortB = u"2";
    model.At(1)->wanPortC = u"3";
    r = model.ConnectRecord(1, nullptr);
    EXPECT_EQ(r.internet, 1);
    EXPECT_EQ(r.address, u"bob@x.com/cvrA");
    EXPECT_EQ(r.mappedAddress, u"203.0.113.5");
    EXPECT_EQ(r.mappedHelloPort, u"1");
    // The address entry's second port is the channel port and its third the audio port, as a
    // LAN computer's port + 1 and port + 2.
    EXPECT_EQ(r.mappedChannelPort, u"2");
    EXPECT_EQ(r.mappedAudioPort, u"3");
    EXPECT_EQ(r.port, u"6783");
}

// The panel after removals: the current entry (selected, or open in its editor) stays the same
// computer at its new position, a removed selection leaves the panel free for the next one, and
// an entry open in its editor is not taken away under it (it goes when its editor closes, after
// the save question).
TEST(ClientUiMerge, CurrentEntryFollowsRemovals) {
    // 0 saved LAN, 1 saved internet, 2 found LAN, 3 found internet, 4 found LAN.
    const auto make = [] {
        TileModel model =
            Loaded({Saved(u"a", u"198.18.0.2"), Saved(u"i", u"bob@x.com/cvrA", kIdA, 2, 1)});
        model.AddProbeServer(Lan(u"198.18.0.7", kIdB));
        model.AddProbeServer(Roster(u"bob@x.com/cvrB", u"c1c2c3c4c5c6c7c8c9cacbcccdcecfd0"));
        model.AddProbeServer(Lan(u"198.18.0.8", u""));
        return model;
    };
    enum Start { kSelect, kEdit };
    struct Case {
        const char* what;
        Start start;
        int index;                   // the entry selected or edited first
        void (*remove)(TileModel&);  // the removal
        int mode;                    // the panel's mode afterwards
        const char16_t* current;     // the address at the current index, or null
        int size;                    // entries afterwards
    } cases[] = {
        {"logout removes the found internet entry before the selection", kSelect, 4,
         [](TileModel& m) { m.RemoveInternetServers(); }, kPanelSelected, u"198.18.0.8", 4},
        {"roster offline removes it", kSelect, 4,
         [](TileModel& m) { m.SetInternetServerOffline(u"bob@x.com"); }, kPanelSelected,
         u"198.18.0.8", 4},
        {"a saved entry before the selection is deleted", kSelect, 4,
         [](TileModel& m) { m.DeleteServer(0); }, kPanelSelected, u"198.18.0.8", 4},
        {"a duplicate before the selection goes", kSelect, 4,
         [](TileModel& m) {
             m.At(2)->address = u"198.18.0.2";
             m.RemoveDuplicateTiles();
         },
         kPanelSelected, u"198.18.0.8", 4},
        {"removals after the selection", kSelect, 1,
         [](TileModel& m) { m.RemoveDiscoveredTiles(); }, kPanelSelected, u"bob@x.com/cvrA", 2},
        {"the selected entry itself goes", kSelect, 3,
         [](TileModel& m) { m.RemoveInternetServers(); }, kPanelIdle, nullptr, 4},
        {"the network is lost: every found entry goes", kSelect, 2,
         [](TileModel& m) { m.RemoveDiscoveredTiles(); }, kPanelIdle, nullptr, 2},
        {"edit: logout removes the entry before it", kEdit, 4,
         [](TileModel& m) { m.RemoveInternetServers(); }, kPanelEditing, u"198.18.0.8", 4},
        {"edit: the edited internet entry stays through a logout", kEdit, 3,
         [](TileModel& m) { m.RemoveInternetServers(); }, kPanelEditing, u"bob@x.com/cvrB", 5},
        {"edit: ... and through its roster offline", kEdit, 3,
         [](TileModel& m) { m.SetInternetServerOffline(u"bob@x.com"); }, kPanelEditing,
         u"bob@x.com/cvrB", 5},
        {"edit: the network is lost: the edited found entry stays", kEdit, 2,
         [](TileModel& m) { m.RemoveDiscoveredTiles(); }, kPanelEditing, u"198.18.0.7", 3},
        {"edit: a duplicate under the editor stays", kEdit, 2,
         [](TileModel& m) {
             m.At(2)->address = u"198.18.0.2";
             m.RemoveDuplicateTiles();
         },
         kPanelEditing, u"198.18.0.2", 5},
        {"edit: a saved entry before it is deleted", kEdit, 1,
         [](TileModel& m) { m.DeleteServer(0); }, kPanelEditing, u"bob@x.com/cvrA", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileModel model = make();
        if (c.start == kSelect) {
            ASSERT_TRUE(model.SelectTile(c.index));
        } else {
            model.BeginEdit(c.index);
        }
        const int key = model.At(c.index)->key;
        c.remove(model);
        EXPECT_EQ(model.size(), c.size);
        EXPECT_EQ(model.mode(), c.mode);
        const TileEntry* current = model.At(model.currentIndex());
        if (!c.current) {
            EXPECT_EQ(model.IndexOfKey(key), -1);
            EXPECT_EQ(model.currentIndex(), -1);
            for (const TileEntry& e : model.entries()) {
                EXPECT_EQ(e.state, kEntryNormal);
            }
            // Nothing holds the panel: the next computer can be selected.
            EXPECT_TRUE(model.SelectTile(0));
            continue;
        }
        if (!current) {
            ADD_FAILURE() << "no current entry (index " << model.currentIndex() << ")";
            continue;
        }
        EXPECT_EQ(current->key, key);
        EXPECT_EQ(current->address, c.current);
        EXPECT_EQ(current->state, c.start == kSelect ? kEntrySelected : kEntryEditing);
        if (c.start == kSelect) {
            // What ending the selection does, then another selection.
            EXPECT_TRUE(model.UnselectTile(model.currentIndex()));
            EXPECT_EQ(model.At(model.IndexOfKey(key))->state, kEntryNormal);
            EXPECT_TRUE(model.SelectTile(0));
        } else {
            // Closing the editor (after its save question): a found entry that a removal
            // spared goes now, any other stays.
            const bool spared = current->origin == kOriginFound && !current->seen;
            model.CloseEditor(model.currentIndex());
            EXPECT_EQ(model.mode(), kPanelIdle);
            EXPECT_EQ(model.IndexOfKey(key) == -1, spared);
            EXPECT_EQ(model.size(), spared ? c.size - 1 : c.size);
        }
    }
}

// A password typed during a session is kept for the computer the session was made for, found
// again by its entry key, never for another entry that happens to share its position or its
// identity (two empty identities are not the same computer, nor are two saved copies of one),
// and not when that computer now answers at another address.
TEST(ClientUiConnection, TypedPasswordIsKeptOnlyForTheSessionsComputer) {
    // 0 saved "a" (no identity), 1 saved "b" (no identity), 2 saved "c" and 3 saved "d" (saved
    // from discovery: it follows its identity) with one identity, 4 found "e" (no identity),
    // 5 found "f" with an identity, 6 found internet "g".
    const auto make = [] {
        TileModel model =
            Loaded({Saved(u"a", u"198.18.0.2"), Saved(u"b", u"198.18.0.3"),
                    Saved(u"c", u"198.18.0.4", kIdA), Saved(u"d", u"198.18.0.5", kIdA, 2)});
        model.AddProbeServer(Lan(u"198.18.0.7", u"", u"e"));
        model.AddProbeServer(Lan(u"198.18.0.8", kIdB, u"f"));
        model.AddProbeServer(Roster(u"bob@x.com/cvrB", u"c1c2c3c4c5c6c7c8c9cacbcccdcecfd0", u"g"));
        return model;
    };
    struct Case {
        const char* what;
        int session;                    // the entry the session was started with
        void (*meanwhile)(TileModel&);  // what happened while it ran
        const char16_t* keptFor;        // the name of the entry that keeps it, or null
    } cases[] = {
        {"nothing changed", 1, [](TileModel&) {}, u"b"},
        {"a found computer without identity", 4, [](TileModel&) {}, u"e"},
        {"an entry before it was deleted (both identities empty)", 1,
         [](TileModel& m) { m.DeleteServer(0); }, u"b"},
        {"the session's entry was deleted; an entry without identity took its place", 0,
         [](TileModel& m) { m.DeleteServer(0); }, nullptr},
        {"the session's entry was deleted; its identity twin took its place", 2,
         [](TileModel& m) { m.DeleteServer(2); }, nullptr},
        {"its identity twin was deleted", 3, [](TileModel& m) { m.DeleteServer(2); }, u"d"},
        {"the found entry went with the network; another came in its place", 4,
         [](TileModel& m) {
             m.RemoveDiscoveredTiles();
             m.AddProbeServer(Lan(u"198.18.0.9", u"", u"h"));
         },
         nullptr},
        {"the computer now answers at another address", 3,
         [](TileModel& m) {
             m.ResetSeenFlags();
             m.AddProbeServer(Lan(u"198.18.0.11", kIdA, u"d"));
         },
         nullptr},
        {"a found computer with an identity", 5, [](TileModel&) {}, u"f"},
        {"an internet computer with a new resource", 6,
         [](TileModel& m) {
             m.UpdateInternetServer(u"bob@x.com/cvrZ", u"c1c2c3c4c5c6c7c8c9cacbcccdcecfd0");
         },
         u"g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileModel model = make();
        std::vector<ServerInfo> stored;
        for (int i = 0; i < model.savedCount(); ++i) {
            stored.push_back(Saved(model.At(i)->name, model.At(i)->address, model.At(i)->uuid));
        }
        ServerInfo session = model.ConnectRecord(
            c.session, c.session < model.savedCount() ? &stored[size_t(c.session)] : nullptr);
        const std::u16string address = session.address;
        session.password = u"typed";
        c.meanwhile(model);
        const int kept = model.KeepTypedPassword(session);
        int typed = -1;
        for (int i = 0; i < model.size(); ++i) {
            if (model.At(i)->password == u"typed") {
                EXPECT_EQ(typed, -1) << "kept twice";
                typed = i;
            }
        }
        EXPECT_EQ(kept, typed);
        if (!c.keptFor) {
            EXPECT_EQ(kept, -1) << "kept for "
                                << std::string(model.At(kept)->name.begin(),
                                               model.At(kept)->name.end());
            continue;
        }
        ASSERT_GE(kept, 0);
        const TileEntry& e = *model.At(kept);
        EXPECT_EQ(e.name, c.keptFor);
        EXPECT_TRUE(e.passwordSet);
        // The next session with it gets the password, at the address it was typed for.
        ServerInfo next = model.ConnectRecord(kept, nullptr);
        EXPECT_EQ(next.password, u"typed");
        EXPECT_EQ(next.address.substr(0, next.address.find(u'/')),
                  address.substr(0, address.find(u'/')));
    }
}

// Every typed field lands in the entry on each way of storing it; a discovered internet computer
// keeps its JID.
TEST(ClientUiConnection, StoredEntriesTakeEveryTypedField) {
    struct Case {
        const char* what;
        std::u16string address;  // of the entry before the edit
        int internet;
        std::u16string expectedAddress;
    } cases[] = {
        {"new", u"", 0, u"198.18.0.9"},
        {"changed", u"198.18.0.2", 0, u"198.18.0.9"},
        {"discovered LAN", u"198.18.0.3", 0, u"198.18.0.9"},
        {"discovered internet", u"bob@x.com/cvrA", 1, u"bob@x.com/cvrA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileModel model = Loaded({Saved(u"a", u"198.18.0.2")});
        ServerInfo typed;
        typed.name = u"typed";
        typed.address = u"198.18.0.9";
        typed.password = u"secret";
        typed.rememberPassword = true;
        typed.port = u"6790";
        typed.resolution = u"800*600";
        ServerInfo r;
        int index = 0;
        if (c.address.empty()) {
            model.OpenNewEntry();
            r = model.SaveNewServer(typed);
            index = r.index;
        } else if (c.address == u"198.18.0.2") {
            r = model.SaveChangedServer(0, typed);
        } else {
            model.AddProbeServer(c.internet ? Roster(c.address, kIdB) : Lan(c.address, kIdB));
            r = model.SaveDiscoveredServer(1, typed);
            index = r.index;
        }
        const TileEntry* e = model.At(index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(r.address, c.expectedAddress);
        EXPECT_EQ(e->address, c.expectedAddress);
        EXPECT_EQ(e->passwordAddress, c.expectedAddress);
        EXPECT_EQ(e->name, u"typed");
        EXPECT_EQ(e->password, u"secret");
        EXPECT_TRUE(e->passwordSet);
        EXPECT_EQ(e->port, u"6790");
        EXPECT_EQ(e->resolution, u"800*600");
        EXPECT_EQ(e->internet, c.internet);

        // A session starts from what the entry shows.
        ServerInfo start = model.ConnectRecord(index, nullptr);
        EXPECT_EQ(start.name, u"typed");
        EXPECT_EQ(start.address, c.expectedAddress);
        EXPECT_EQ(start.port, u"6790");
        EXPECT_EQ(start.resolution, u"800*600");
        EXPECT_EQ(start.uuid, e->uuid);
        EXPECT_EQ(start.password, u"secret");
    }
}
