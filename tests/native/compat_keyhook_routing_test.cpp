// The keyboard hook's routing: which key events it takes from the local system and as which
// message, for the sequences a user types with Alt, AltGr and the Windows key. Every press goes
// one way for its whole life: taken down and up, or left to the local system down and up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/keyhook/portable/key_routing.h"

namespace {

using namespace cvr::keyhook;

constexpr uint32_t kLCtrl = 0xA2, kLShift = 0xA0, kTab = 0x09, kD = 'D';

struct Event {
    uint32_t vk;
    bool up;
    KeyRoute expected;  // taken (with its message) or left to the local system
};

constexpr KeyRoute kLocal = {false, 0};
constexpr KeyRoute Taken(uint32_t message) {
    return {true, message};
}

struct Sequence {
    const char* name;
    std::vector<Event> events;
};

// Routes the sequence's events in order, each checked; afterwards nothing is held either way: a
// plain key goes to the local system.
void ExpectRoutes(KeyRouter* router, const Sequence& s) {
    for (size_t i = 0; i < s.events.size(); ++i) {
        const Event& e = s.events[i];
        const KeyRoute got = router->Route(e.vk, e.up);
        EXPECT_EQ(got.taken, e.expected.taken) << s.name << ", event " << i;
        EXPECT_EQ(got.message, e.expected.message) << s.name << ", event " << i;
    }
    EXPECT_FALSE(router->Route('A', false).taken) << s.name;
}

TEST(KeyHookRouting, EachPressGoesOneWayDownAndUp) {
    const Sequence sequences[] = {
        {"Alt+Tab",
         {{kVkLMenu, false, Taken(kSysKeyDown)},
          {kTab, false, Taken(kSysKeyDown)},
          {kTab, true, Taken(kSysKeyUp)},
          {kVkLMenu, true, Taken(kSysKeyUp)}}},
        {"Alt, Ctrl; Ctrl released first",
         {{kVkLMenu, false, Taken(kSysKeyDown)},
          {kLCtrl, false, Taken(kSysKeyDown)},
          {kLCtrl, true, Taken(kSysKeyUp)},
          {kVkLMenu, true, Taken(kSysKeyUp)}}},
        // The Ctrl went down as a taken key: its key-up is taken too, after Alt is gone.
        {"Alt, Ctrl; Alt released first",
         {{kVkLMenu, false, Taken(kSysKeyDown)},
          {kLCtrl, false, Taken(kSysKeyDown)},
          {kVkLMenu, true, Taken(kSysKeyUp)},
          {kLCtrl, true, Taken(kKeyUp)}}},
        // The Ctrl went down on the local system: it comes up there, Alt or not.
        {"Ctrl, Alt; Ctrl released first",
         {{kLCtrl, false, kLocal},
          {kVkLMenu, false, Taken(kSysKeyDown)},
          {kLCtrl, true, kLocal},
          {kVkLMenu, true, Taken(kSysKeyUp)}}},
        {"Ctrl, Alt; Alt released first",
         {{kLCtrl, false, kLocal},
          {kVkLMenu, false, Taken(kSysKeyDown)},
          {kVkLMenu, true, Taken(kSysKeyUp)},
          {kLCtrl, true, kLocal}}},
        {"Shift, Alt; Shift released first",
         {{kLShift, false, kLocal},
          {kVkLMenu, false, Taken(kSysKeyDown)},
          {kLShift, true, kLocal},
          {kVkLMenu, true, Taken(kSysKeyUp)}}},
        {"Alt, Shift; Alt released first",
         {{kVkLMenu, false, Taken(kSysKeyDown)},
          {kLShift, false, Taken(kSysKeyDown)},
          {kVkLMenu, true, Taken(kSysKeyUp)},
          {kLShift, true, Taken(kKeyUp)}}},
        // A key held on the local system keeps repeating there while Alt is held.
        {"Ctrl held and repeating across Alt",
         {{kLCtrl, false, kLocal},
          {kVkLMenu, false, Taken(kSysKeyDown)},
          {kLCtrl, false, kLocal},
          {kVkLMenu, true, Taken(kSysKeyUp)},
          {kLCtrl, false, kLocal},
          {kLCtrl, true, kLocal}}},
        // AltGr: the system's left Ctrl first, then the right Alt; released in either order.
        {"AltGr, Ctrl released first",
         {{kLCtrl, false, kLocal},
          {kVkRMenu, false, Taken(kSysKeyDown)},
          {kLCtrl, true, kLocal},
          {kVkRMenu, true, Taken(kSysKeyUp)}}},
        {"AltGr, Alt released first",
         {{kLCtrl, false, kLocal},
          {kVkRMenu, false, Taken(kSysKeyDown)},
          {kVkRMenu, true, Taken(kSysKeyUp)},
          {kLCtrl, true, kLocal}}},
        {"Windows key with D",
         {{kVkLWin, false, Taken(kKeyDown)},
          {kD, false, kLocal},
          {kD, true, kLocal},
          {kVkLWin, true, Taken(kKeyUp)}}},
        {"Shift, Windows key; Shift released first",
         {{kLShift, false, kLocal},
          {kVkRWin, false, Taken(kKeyDown)},
          {kLShift, true, kLocal},
          {kVkRWin, true, Taken(kKeyUp)}}},
        {"Print Screen",
         {{kVkSnapshot, false, Taken(kKeyDown)}, {kVkSnapshot, true, Taken(kKeyUp)}}},
        // A key-up the hook never saw go down (pressed before it was installed) stays local.
        {"stray key-ups", {{kLCtrl, true, kLocal}, {kTab, true, kLocal}}},
    };
    for (const Sequence& s : sequences) {
        KeyRouter router;
        ExpectRoutes(&router, s);
    }
}

// Keys the local system already held when the hook came (pressed before the window was
// activated): their repeats and key-ups stay with the local system, Alt or not, so it never keeps
// a key down; what is pressed after them is routed as usual.
TEST(KeyHookRouting, KeysHeldBeforeTheHookStayLocal) {
    const struct {
        uint32_t held;  // down on the local system when the hook came
        Sequence sequence;
    } cases[] = {
        {kD,
         {"D held, then Alt; D repeats and is released under Alt",
          {{kVkLMenu, false, Taken(kSysKeyDown)},
           {kD, false, kLocal},
           {kD, false, kLocal},
           {kD, true, kLocal},
           {kVkLMenu, true, Taken(kSysKeyUp)}}}},
        // Alt+Tab into the window: Alt still held when the hook comes; the Alt+Tab is the local
        // system's.
        {kVkLMenu,
         {"Alt held, repeating, then Tab",
          {{kVkLMenu, false, kLocal},
           {kTab, false, kLocal},
           {kTab, true, kLocal},
           {kVkLMenu, false, kLocal},
           {kVkLMenu, true, kLocal}}}},
    };
    for (const auto& c : cases) {
        KeyRouter router;
        router.HeldLocally(c.held);
        ExpectRoutes(&router, c.sequence);
    }
    // A key the hook took stays taken, whatever the local system is said to hold.
    KeyRouter router;
    EXPECT_TRUE(router.Route(kVkLMenu, false).taken);
    router.HeldLocally(kVkLMenu);
    EXPECT_TRUE(router.Route(kVkLMenu, false).taken);
    EXPECT_TRUE(router.Route(kVkLMenu, true).taken);
}

TEST(KeyHookRouting, ResetForgetsTheKeysHeld) {
    KeyRouter router;
    EXPECT_TRUE(router.Route(kVkLMenu, false).taken);
    EXPECT_TRUE(router.Route(kLCtrl, false).taken);
    router.Reset();
    // Alt is no longer held: a key goes to the local system, and so do the old keys' key-ups.
    EXPECT_FALSE(router.Route('A', false).taken);
    EXPECT_FALSE(router.Route(kLCtrl, true).taken);
    EXPECT_FALSE(router.Route(kVkLMenu, true).taken);
}

}  // namespace
