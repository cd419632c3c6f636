/*
 * Checks how local key and mouse messages become the ControlMsg records for the streamer, mostly
 * by tables of one message and the expected result. Keys reach the mapping by two routes, the
 * surface and the hook, with different rules for system keys and for the data word. Positions are
 * scaled and packed separately, and the mouse mapping takes them already packed. The shortcut mask
 * and the held keys carry state from one message to the next, so those tests run ordered
 * sequences.
 */
#include "remote/portable/input_mapping.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace cvr;
namespace in = cvr::input;

// Lives in the unnamed namespace, where the tests find it but gtest's own templates do not; hence
// the comparisons are written as EXPECT_TRUE(a == b) and failures print the fields by hand.
bool operator==(const ControlMsg& a, const ControlMsg& b) {
    return a.type == b.type && a.value1 == b.value1 && a.value2 == b.value2;
}

// Packs y into the high 16 bits and x into the low 16: Pos(10, 20) is 20 * 65536 + 10 = 1310730.
// Both must stay below 65536, or x would spill into y.
uint32_t Pos(uint32_t x, uint32_t y) {
    return y * 65536u + x;
}

TEST(InputMapping, PositionsScaleAndClampToTheRemoteScreen) {
    struct Case {
        int x, y;
        // The remote size comes first, then the local one. A point is clamped to the local picture
        // before scaling: 900 in a width of 800 becomes 799, and 799 * 1920 / 800 = 1917.6 is cut
        // to 1917, so the last remote columns are not reached. In the largest case 65534 * 65535
        // is past a signed 32-bit int.
        InputScale scale;
        uint32_t packed;
    } cases[] = {
        // the same size: unchanged
        {10, 20, {800, 600, 800, 600}, Pos(10, 20)},
        {799, 599, {800, 600, 800, 600}, Pos(799, 599)},
        // a stretched picture: scaled and truncated
        {400, 300, {1920, 1080, 800, 450}, Pos(960, 720)},
        {1, 1, {1920, 1080, 800, 450}, Pos(2, 2)},
        {799, 449, {1920, 1080, 800, 450}, Pos(1917, 1077)},
        // outside the picture (a captured pointer): the nearest edge, never a negative word
        {-5, -7, {1920, 1080, 800, 450}, Pos(0, 0)},
        {900, 500, {1920, 1080, 800, 450}, Pos(1917, 1077)},
        {-1, 200, {1024, 768, 512, 384}, Pos(0, 400)},
        // no size: 0 for that axis, no division by zero
        {10, 10, {800, 600, 0, 300}, Pos(0, 20)},
        {10, 10, {800, 600, 400, 0}, Pos(20, 0)},
        {10, 10, {0, 0, 400, 300}, Pos(0, 0)},
        // large pictures do not overflow the scaling
        {INT_MAX, INT_MAX, {65535, 65535, 65535, 65535}, Pos(65534, 65534)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " in " << c.scale.localWidth << "x"
                                        << c.scale.localHeight);
        EXPECT_EQ(PackPosition(c.x, c.y, c.scale), c.packed);
    }
}

TEST(InputMapping, SurfaceKeys) {
    struct Case {
        uint32_t message, vk, data;
        int platform;
        bool made;
        // The record's type is 1 for a key-down and 2 for a key-up, then come the key code and the
        // message's data word unchanged. Platform 0 is treated like the Mac one: Shift 0x10
        // becomes 0xA0 and Control 0x11 becomes 0xA2, while Menu keeps 0x12.
        ControlMsg msg;
    } cases[] = {
        {in::kKeyDown, 'A', 0x1E0001, kPlatformWindows, true, {1, 'A', 0x1E0001}},
        {in::kKeyUp, 'A', 0xC01E0001, kPlatformWindows, true, {2, 'A', 0xC01E0001}},
        {in::kKeyDown, in::kVkShift, 0x2A0001, kPlatformWindows, true, {1, 0x10, 0x2A0001}},
        // a streamer that is not Windows gets the left-hand Shift and Control
        {in::kKeyDown, in::kVkShift, 1, kPlatformMac, true, {1, 0xA0, 1}},
        {in::kKeyUp, in::kVkControl, 2, 0, true, {2, 0xA2, 2}},
        {in::kKeyDown, in::kVkMenu, 3, kPlatformMac, true, {1, 0x12, 3}},
        // system keys and characters make nothing
        {in::kSysKeyDown, 'F', 0, kPlatformWindows, false, {}},
        {in::kSysKeyUp, 'F', 0, kPlatformWindows, false, {}},
        {0x102 /* WM_CHAR */, 'a', 0, kPlatformWindows, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << c.vk);
        ControlMsg out;
        ASSERT_EQ(MapSurfaceKey(c.message, c.vk, c.data, c.platform, &out), c.made);
        // When no record is made only the return value counts; the contents of out are not
        // checked.
        if (c.made) {
            EXPECT_TRUE(out == c.msg);
        }
    }
}

TEST(InputMapping, SurfaceMouse) {
    const uint32_t p = Pos(3, 4);
    struct Case {
        uint32_t message, wparam;
        int platform;
        // The expected records in sending order; an empty list means the message is dropped. The
        // wheel negates all 32 bits at once, so a key state in the low word borrows from the
        // delta: 0x00780008 gives 0xFF87FFF8, whose high word is -121 and not -120.
        std::vector<ControlMsg> records;
    } cases[] = {
        {in::kLButtonDown, 1, kPlatformWindows, {{5, 1, p}}},
        {in::kLButtonDblClk, 1, kPlatformWindows, {{5, 1, p}}},
        // a double-click to a Mac streamer: its left-down twice
        {in::kLButtonDblClk, 1, kPlatformMac, {{5, 1, p}, {5, 1, p}}},
        {in::kLButtonUp, 0, kPlatformWindows, {{6, 0, p}}},
        {in::kRButtonDown, 2, kPlatformWindows, {{8, 2, p}}},
        {in::kRButtonDblClk, 2, kPlatformMac, {{8, 2, p}}},
        {in::kRButtonUp, 0, kPlatformWindows, {{9, 0, p}}},
        {in::kMouseMove, 9, kPlatformWindows, {{10, 9, p}}},
        // wheel: the whole wParam negated (delta 120 up, -120 down, with a key state)
        {in::kMouseWheel, 0x00780000, kPlatformWindows, {{11, 0xFF880000, p}}},
        {in::kMouseWheel, 0xFF880000, kPlatformWindows, {{11, 0x00780000, p}}},
        {in::kMouseWheel, 0x00780008, kPlatformWindows, {{11, 0xFF87FFF8, p}}},
        // middle buttons make nothing
        {0x207, 0x10, kPlatformWindows, {}},
        {0x208, 0, kPlatformWindows, {}},
        {0x209, 0x10, kPlatformWindows, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << c.wparam);
        const std::vector<ControlMsg> made = MapSurfaceMouse(c.message, c.wparam, p, c.platform);
        // Fatal on a mismatch, since the loop below indexes both lists by the size of one.
        ASSERT_EQ(made.size(), c.records.size());
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_TRUE(made[i] == c.records[i])
                << i << ": " << made[i].type << " " << made[i].value1 << " " << made[i].value2;
        }
    }
}

TEST(InputMapping, HookKeys) {
    struct Case {
        uint32_t message, vk;
        bool made;
        // Unlike surface keys, system keys do make records here, with the same types 1 and 2 as
        // ordinary keys, and the second value is 0.
        ControlMsg msg;
        // What the call reports about Print Screen: 1 for its key-down, 2 for its key-up, 0 for
        // anything else.
        int printScreen;
    } cases[] = {
        {in::kKeyDown, 0x5B /* left Windows key */, true, {1, 0x5B, 0}, 0},
        {in::kKeyUp, 0x5B, true, {2, 0x5B, 0}, 0},
        {in::kSysKeyDown, in::kVkMenu, true, {1, 0x12, 0}, 0},
        {in::kSysKeyDown, 0x09 /* Tab with Alt */, true, {1, 0x09, 0}, 0},
        {in::kSysKeyUp, 0x09, true, {2, 0x09, 0}, 0},
        // Print Screen makes no record: its key-down and key-up are told apart
        {in::kKeyDown, in::kVkSnapshot, false, {}, 1},
        {in::kKeyUp, in::kVkSnapshot, false, {}, 2},
        // with Alt it is an ordinary system key
        {in::kSysKeyDown, in::kVkSnapshot, true, {1, 0x2C, 0}, 0},
        // any other message: nothing
        {0x102, 'a', false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << c.vk);
        ControlMsg out;
        // Starts at a value no case expects, so the call has to write it even when it has nothing
        // to report.
        int printScreen = -1;
        ASSERT_EQ(MapHookKey(c.message, c.vk, &out, &printScreen), c.made);
        EXPECT_EQ(printScreen, c.printScreen);
        if (c.made) {
            EXPECT_TRUE(out == c.msg);
        }
    }
}

TEST(InputMapping, LocalShortcutNeedsExactlyCtrlMenuShiftAndF) {
    struct Step {
        uint32_t message, vk;
        bool toggles;
    };
    const Step fullScreen[] = {
        {in::kKeyDown, in::kVkControl, false},
        {in::kKeyDown, in::kVkApps, false},
        {in::kKeyDown, in::kVkShift, false},
        {in::kKeyDown, 'F', true},
        // the mask was cleared: releasing and pressing F alone does nothing
        {in::kKeyUp, 'F', false},
        {in::kKeyDown, 'F', false},
    };
    // Z is still down when F arrives, so the held keys are not exactly the shortcut's and F does
    // not toggle.
    const Step withZ[] = {
        {in::kKeyDown, 'Z', false},         {in::kKeyDown, in::kVkControl, false},
        {in::kKeyDown, in::kVkApps, false}, {in::kKeyDown, in::kVkShift, false},
        {in::kKeyDown, 'F', false},         {in::kKeyDown, 'A', false},
    };
    // Control is let go before F, which takes it out of the mask; having been pressed earlier is
    // not enough.
    const Step released[] = {
        {in::kKeyDown, in::kVkControl, false},
        {in::kKeyDown, in::kVkApps, false},
        {in::kKeyUp, in::kVkControl, false},
        {in::kKeyDown, in::kVkShift, false},
        {in::kKeyDown, 'F', false},
    };
    struct Sequence {
        const char* name;
        const Step* steps;
        // Kept by hand next to each array: a step added above is not run until its count is
        // raised, and a count too large reads past the array.
        size_t count;
    } sequences[] = {
        {"full screen", fullScreen, 6}, {"with Z", withZ, 6}, {"released", released, 5}};
    for (const Sequence& s : sequences) {
        // One mask lasts through a sequence, because the shortcut depends on earlier messages;
        // each sequence starts with no key held.
        uint32_t mask = 0;
        for (size_t i = 0; i < s.count; ++i) {
            EXPECT_EQ(TrackLocalShortcut(s.steps[i].message, s.steps[i].vk, &mask),
                      s.steps[i].toggles)
                << s.name << " step " << i;
        }
    }
}

TEST(InputMapping, HeldKeysAreReleasedOnceInTheirOrder) {
    HeldKeys held;
    held.Sent({kCtlKeyDown, 0x11, 5});
    held.Sent({kCtlKeyDown, 0x5B, 0});
    held.Sent({kCtlKeyDown, 0x11, 5});  // auto-repeat: still one key
    held.Sent({kCtlKeyDown, 'A', 1});
    held.Sent({kCtlKeyUp, 'A', 1});
    held.Sent({kCtlMouseMove, 'B', 0});  // not a key
    // Control and 0x5B are left, as A already had its key-up. The repeat of Control neither adds a
    // second release nor moves it behind 0x5B.
    const std::vector<ControlMsg> ups = held.ReleaseAll();
    ASSERT_EQ(ups.size(), 2u);
    // The release carries 0 as its second value, not the 5 sent with the key-down.
    EXPECT_TRUE(ups[0] == (ControlMsg{kCtlKeyUp, 0x11, 0}));
    EXPECT_TRUE(ups[1] == (ControlMsg{kCtlKeyUp, 0x5B, 0}));
    EXPECT_TRUE(held.empty());
    // Releasing also forgets the keys, so a second call cannot send the same key-ups again.
    EXPECT_TRUE(held.ReleaseAll().empty());
}

}  // namespace
