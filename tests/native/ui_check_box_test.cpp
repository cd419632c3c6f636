// The check box's state machine as a table of event sequences, and its caption layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/portable/check_box_state.h"

namespace {

using checkbox::Machine;
constexpr int X = checkbox::kNoChange;

// Events: D down, U up, I move inside, O move outside, H hover, L leave, S space down, s space
// up, K other key down, E enable, e disable, F focus lost.
int Apply(Machine& m, char event, int shown) {
    switch (event) {
        case 'D':
            return m.LButtonDown();
        case 'U':
            return m.LButtonUp();
        case 'I':
            return m.MouseMove(true);
        case 'O':
            return m.MouseMove(false);
        case 'H':
            return m.Hover();
        case 'L':
            return m.Leave();
        case 'S':
            return m.KeyDown(true);
        case 's':
            return m.KeyUp(true);
        case 'K':
            return m.KeyDown(false);
        case 'E':
            return m.Enable(true, shown);
        case 'e':
            return m.Enable(false, shown);
        case 'F':
            return m.FocusLost();
    }
    ADD_FAILURE() << "unknown event " << event;
    return X;
}

TEST(CheckBoxMachine, EventSequences) {
    struct Case {
        const char* name;
        bool checked;
        std::string events;
        std::vector<int> shown;  // result of each event
        bool checked_after;
    } cases[] = {
        {"click toggles", false, "DU", {3, 0}, true},
        {"click unchecks", true, "DU", {2, 1}, false},
        {"space shows hot, release toggles", false, "Ss", {3, 0}, true},
        {"space auto-repeat changes nothing", false, "SSs", {3, X, 0}, true},
        {"other key cancels the toggle", false, "SKs", {3, 1, X}, false},
        {"press, leave, release: no toggle", false, "DOU", {3, 1, X}, false},
        {"press, leave, come back: hot again", false, "DOIU", {3, 1, 3, 0}, true},
        {"move inside without a press: nothing", false, "I", {X}, false},
        {"double click is two clicks", false, "DUDU", {3, 0, 2, 1}, false},
        {"hover and leave", true, "HL", {2, 0}, true},
        {"disable checked, enable again", true, "eE", {4, 0}, true},
        {"disable unchecked, enable again", false, "eE", {5, 1}, false},
        {"focus lost with space held cancels", false, "SF", {3, 1}, false},
        {"focus lost without space: nothing", true, "F", {X}, true},
        {"space released while mouse held: no toggle", false, "DSsU", {3, X, X, 0}, true},
        {"release with space held shows hot", false, "SDU", {3, 3, 2}, true},
        {"release outside with space held shows hot", false, "SDOU", {3, 3, 1, 3}, false},
        {"release without a press", false, "U", {X}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.checked = c.checked;
        int shown = c.checked ? 0 : 1;
        ASSERT_EQ(c.events.size(), c.shown.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            int got = Apply(m, c.events[i], shown);
            EXPECT_EQ(got, c.shown[i]) << "event " << i << " '" << c.events[i] << "'";
            if (got != X) {
                shown = got;
            }
        }
        EXPECT_EQ(m.checked, c.checked_after);
    }
}

TEST(CheckBoxLayout, CaptionBandAndBox) {
    // A 17-pixel box with a 10-point caption in a 21-pixel-high control.
    int line = checkbox::LineHeight(10.0f, 17);
    EXPECT_EQ(line, 17);
    auto l = checkbox::LayoutCaption(0, 0, 120, 21, line, 17, false, false, false);
    EXPECT_EQ(l.band_top, 2);
    EXPECT_EQ(l.band_bottom, 19);
    EXPECT_EQ(l.box_x, 0);
    EXPECT_EQ(l.box_y, 2);

    auto left = checkbox::LayoutCaption(0, 0, 120, 21, line, 17, false, false, true);
    EXPECT_EQ(left.band_left, 17 + 5);  // caption starts behind the box
    EXPECT_EQ(left.band_bottom, 21);    // two pixels more for descenders
    EXPECT_EQ(left.focus_left, 23);
    EXPECT_EQ(left.focus_bottom, 20);

    auto right = checkbox::LayoutCaption(0, 0, 120, 21, line, 17, true, false, true);
    EXPECT_EQ(right.box_x, 120 - 17);
    EXPECT_EQ(right.band_left, 0);
    EXPECT_EQ(right.band_right, 120 - 17 - 6);

    EXPECT_EQ(checkbox::LineHeight(24.4f, 17), 24);
    EXPECT_EQ(checkbox::LineHeight(24.5f, 17), 25);
    // Too low for a line: the band is the client with its bottom one pixel higher.
    auto low = checkbox::LayoutCaption(0, 0, 100, 12, 17, 17, false, false, false);
    EXPECT_EQ(low.band_top, 0);
    EXPECT_EQ(low.band_bottom, 11);
    // Multi-line captions reach the client bottom.
    auto multi = checkbox::LayoutCaption(0, 0, 100, 40, 17, 17, false, true, false);
    EXPECT_EQ(multi.band_top, 12);
    EXPECT_EQ(multi.band_bottom, 40);
}

}  // namespace
