#include "remote/portable/view_geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace cvr;

ViewRect R(int l, int t, int r, int b) {
    ViewRect v;
    v.left = l;
    v.top = t;
    v.right = r;
    v.bottom = b;
    return v;
}

TEST(ViewGeometry, VideoRectangles) {
    struct Case {
        int w, h, rw, rh;
        ViewRect scaled, original;
    } cases[] = {
        // exactly the remote size: no offset either way
        {1024, 768, 1024, 768, R(0, 0, 1024, 768), R(0, 0, 1024, 768)},
        // wider than the picture: full height, centred horizontally
        {1200, 600, 800, 600, R(200, 0, 1000, 600), R(200, 0, 1000, 600)},
        // taller than the picture: full width, centred vertically
        {800, 900, 800, 600, R(0, 150, 800, 750), R(0, 150, 800, 750)},
        // smaller in both: original size at 0, 0 (scrolled)
        {640, 480, 1920, 1080, R(0, 60, 640, 420), R(0, 0, 1920, 1080)},
        // narrower but taller: original size centred vertically, no horizontal offset
        {700, 1000, 1024, 768, R(0, 237, 700, 762), R(0, 116, 1024, 884)},
        // odd remainders truncate toward zero
        {801, 601, 1024, 768, R(0, 0, 801, 600), R(0, 0, 1024, 768)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaledVideoRect(c.w, c.h, c.rw, c.rh), c.scaled) << c.w << "x" << c.h;
        EXPECT_EQ(OriginalVideoRect(c.w, c.h, c.rw, c.rh), c.original) << c.w << "x" << c.h;
    }
}

TEST(ViewGeometry, FitToWorkArea) {
    struct Case {
        int rw, rh, frameW, frameH, workW, workH;
        FitResult expected;
    } cases[] = {
        // fits: remote size plus frame, centred
        {800, 600, 16, 39, 1280, 1024, {816, 639, 232, 192}},
        // too wide: the width is the limit, the height keeps the aspect ratio
        {1920, 1080, 16, 39, 1280, 1024, {1264 + 16, 711 + 39, 0, 137}},
        // too tall for a square work area: the height is the limit
        {1024, 1280, 10, 30, 1000, 830, {640 + 10, 800 + 30, 175, 0}},
    };
    for (const Case& c : cases) {
        FitResult r = FitWindowToWorkArea(c.rw, c.rh, c.frameW, c.frameH, c.workW, c.workH);
        EXPECT_EQ(r.width, c.expected.width) << c.rw << "x" << c.rh;
        EXPECT_EQ(r.height, c.expected.height) << c.rw << "x" << c.rh;
        EXPECT_EQ(r.left, c.expected.left) << c.rw << "x" << c.rh;
        EXPECT_EQ(r.top, c.expected.top) << c.rw << "x" << c.rh;
        EXPECT_LE(r.width, c.workW);
        EXPECT_LE(r.height, c.workH);
    }
}

TEST(ViewGeometry, StatusPanel) {
    PanelLayout even = StatusPanelLayout(800, 600);
    EXPECT_EQ(even.text, R(200, 270, 600, 400));
    EXPECT_EQ(even.picture, R(377, 214, 423, 260));
    PanelLayout odd = StatusPanelLayout(801, 333);
    EXPECT_EQ(odd.text, R(200, 149, 601, 222));
    EXPECT_EQ(odd.picture.width(), 47);
    EXPECT_EQ(odd.picture.height(), 46);
    EXPECT_EQ(odd.picture.bottom, 139);
}

TEST(ViewGeometry, DragKeepsAspect) {
    // Frames of a 4:3 remote screen with 20 x 40 of frame: 420 x 340 and 420 x 340.
    struct Case {
        int edge;
        ViewRect before, after;
    } cases[] = {
        {2, R(0, 0, 840, 10), R(0, 0, 840, 680)},              // right: bottom follows
        {8, R(0, 0, 210, 999), R(0, 0, 210, 170)},             // bottom-right
        {6, R(0, 0, 999, 680), R(999 - 840, 0, 999, 680)},     // bottom: left follows
        {1, R(0, 0, 840, 1000), R(0, 1000 - 680, 840, 1000)},  // left: top follows
        {5, R(10, 0, 20, 340), R(10, 0, 430, 340)},            // top-right: right follows
    };
    for (const Case& c : cases) {
        ViewRect d = c.before;
        KeepAspectWhileSizing(c.edge, 420, 340, 420, 340, &d);
        EXPECT_EQ(d, c.after) << "edge " << c.edge;
    }
}

TEST(ViewGeometry, ScrollDisplaySizes) {
    struct Case {
        int availW, availH, displayW, displayH;
    } cases[] = {
        {1024, 768, 1024, 768},      // exactly the remote size: no scroll bars
        {900, 900, 1024, 768 + 17},  // narrower, tall enough for the horizontal bar
        {900, 700, 1024 + 16, 768 + 17},
        {1100, 700, 1024 + 16, 768},       // lower only: the vertical bar, width still fits
        {1030, 700, 1024 + 16, 768 + 17},  // the vertical bar makes the width too narrow
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        ScrollDisplaySize(1024, 768, c.availW, c.availH, 16, 17, &w, &h);
        EXPECT_EQ(w, c.displayW) << c.availW << "x" << c.availH;
        EXPECT_EQ(h, c.displayH) << c.availW << "x" << c.availH;
    }
}

// The position is clamped the same way whether a window resize or a scroll code sets it: the
// furthest position after shrinking the window is one a scroll code can reach and keep.
TEST(ViewGeometry, OneClampForEveryScrollPath) {
    ScrollAxis axis;
    axis.display = 1000;
    EXPECT_TRUE(UpdateScrollAxis(&axis, 400).shown);
    EXPECT_EQ(axis.page, 400);
    EXPECT_EQ(ApplyScrollStep(&axis, 10000), 600);  // to the end: display - page
    EXPECT_EQ(axis.position, 600);
    EXPECT_EQ(ApplyScrollStep(&axis, ScrollCodeStep(kLineDown, axis, 0)), 0);

    // Growing the page scales the position and keeps it reachable.
    AxisUpdate grown = UpdateScrollAxis(&axis, 500);
    EXPECT_EQ(axis.position, 500);  // 600 * 500 / 400 = 750, clamped to 1000 - 500
    EXPECT_EQ(grown.delta, 100);
    EXPECT_EQ(ApplyScrollStep(&axis, ScrollCodeStep(kLineDown, axis, 0)), 0);
    EXPECT_EQ(ApplyScrollStep(&axis, ScrollCodeStep(kThumbTrack, axis, 499)), -1);

    // A window as large as the display hides the bar and scrolls the content back.
    AxisUpdate hidden = UpdateScrollAxis(&axis, 1000);
    EXPECT_FALSE(hidden.shown);
    EXPECT_EQ(hidden.delta, 499);
    EXPECT_EQ(axis.position, 0);
    EXPECT_EQ(ApplyScrollStep(&axis, 60), 0);  // nothing to scroll
}

TEST(ViewGeometry, ScrollCodesAndWheel) {
    ScrollAxis axis;
    axis.display = 2000;
    axis.page = 300;
    axis.position = 100;
    struct Case {
        int code, track, step;
    } cases[] = {
        {kLineUp, 0, -60},          {kLineDown, 0, 60},      {kPageUp, 0, -300},
        {kPageDown, 0, 300},        {kThumbTrack, 700, 600}, {kThumbPosition, 0, -100},
        {8 /* end scroll */, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrollCodeStep(c.code, axis, c.track), c.step) << c.code;
    }
    EXPECT_EQ(WheelScrollStep(120, 3, axis), -60);    // one notch up, three lines: one step
    EXPECT_EQ(WheelScrollStep(-360, 3, axis), 180);   // three notches down
    EXPECT_EQ(WheelScrollStep(-120, 1, axis), 60);    // at least one step
    EXPECT_EQ(WheelScrollStep(240, -1, axis), -300);  // page per notch
}

TEST(ViewGeometry, VisiblePartOfThePicture) {
    struct Case {
        const char* name;
        ViewRect surface;
        int clientW, clientH, pictureW, pictureH;
        ViewRect shown, source;
        bool whole;
    } cases[] = {
        {"fitted and centred", R(200, 0, 1000, 600), 1200, 600, 800, 600, R(200, 0, 1000, 600),
         R(0, 0, 800, 600), true},
        {"scaled down", R(0, 60, 640, 420), 640, 480, 1920, 1080, R(0, 60, 640, 420),
         R(0, 0, 1920, 1080), true},
        {"original size at the start of the scroll", R(0, 0, 1920, 1080), 640, 480, 1920, 1080,
         R(0, 0, 640, 480), R(0, 0, 640, 480), false},
        {"original size scrolled to the far corner", R(-1280, -600, 640, 480), 640, 480, 1920, 1080,
         R(0, 0, 640, 480), R(1280, 600, 1920, 1080), false},
        {"original size wider than the client only", R(-100, 116, 924, 884), 700, 1000, 1024, 768,
         R(0, 116, 700, 884), R(100, 0, 800, 768), false},
        {"scaled 2:1 and scrolled", R(-200, -100, 1400, 1100), 800, 600, 800, 600,
         R(0, 0, 800, 600), R(100, 50, 500, 350), false},
        {"outside the client", R(900, 0, 1700, 600), 800, 600, 800, 600, R(0, 0, 0, 0),
         R(0, 0, 0, 0), false},
        {"empty surface", R(0, 0, 0, 0), 800, 600, 800, 600, R(0, 0, 0, 0), R(0, 0, 0, 0), false},
        {"no picture yet", R(0, 0, 800, 600), 800, 600, 0, 0, R(0, 0, 0, 0), R(0, 0, 0, 0), false},
    };
    for (const Case& c : cases) {
        const VisiblePicture v =
            VisiblePictureIn(c.surface, c.clientW, c.clientH, c.pictureW, c.pictureH);
        EXPECT_EQ(v.shown, c.shown) << c.name;
        EXPECT_EQ(v.source, c.source) << c.name;
        EXPECT_EQ(v.whole, c.whole) << c.name;
    }
}

}  // namespace
