// Where a centred window goes: centred on the window it belongs to, kept inside the work area of
// that window's monitor.
#include <gtest/gtest.h>

#include "compat/afx/portable/window_place.h"

namespace {

using afx_place::CentredInside;
using afx_place::Point;
using afx_place::Rect;

// Runs a table of owner rectangles through CentredInside and compares the returned top left
// corner. Each axis is centred by itself and then clamped to the area, whose origin may be
// negative, as on a monitor left of the first.
TEST(WindowPlace, CentredOnItsOwnerAndKeptOnTheOwnersMonitor) {
    const Rect screen = {0, 0, 1280, 1024};
    const Rect work = {0, 0, 1280, 994};  // a task bar 30 pixels high at the bottom
    // First row: the owner's centre is x 640, less half of 360 gives 460. Right edge row: 1350 -
    // 180 = 1170, cut to 1280 - 360 = 920. For the 1400 wide window, centring gives -60 and the
    // right limit is -120, so the left edge must win, giving 0.
    const struct Case {
        const char* what;
        Rect around;
        int width, height;
        Rect area;
        Point expected;
    } cases[] = {
        {"an owner on the screen", {290, 295, 990, 729}, 360, 160, screen, {460, 432}},
        {"an owner half off the left edge", {-400, 100, 300, 534}, 360, 160, screen, {0, 237}},
        {"an owner half off the right edge", {1000, 100, 1700, 534}, 360, 160, screen, {920, 237}},
        {"an owner above the top edge", {200, -400, 900, 34}, 360, 160, screen, {370, 0}},
        {"an owner below the task bar", {200, 900, 900, 1334}, 360, 160, work, {370, 834}},
        {"an owner off the screen entirely",
         {-2000, -2000, -1300, -1566},
         360,
         160,
         screen,
         {0, 0}},
        {"a window wider than the area", {0, 0, 1280, 1024}, 1400, 160, screen, {0, 432}},
        {"a second monitor left of the first",
         {-1500, 100, -800, 534},
         360,
         160,
         {-1920, 0, 0, 1080},
         {-1330, 237}},
        {"an owner reaching past the right edge of its monitor",
         {-300, 100, 400, 534},
         360,
         160,
         {-1920, 0, 0, 1080},
         {-360, 237}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Point at = CentredInside(c.around, c.width, c.height, c.area);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
    }
}

}  // namespace
