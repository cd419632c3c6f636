// The session's windows on an X display whatever their parents: stacked, covered and read by what
// stands for each of them among the stage's children. The test plays Wine and a window manager
// on the display of the test run: a stage window of its own (as Wine's virtual desktop window
// is), windows in it, and frames around some of them, as a window manager makes them.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <xcb/shape.h>
#include <xcb/xcb.h>
#pragma pop_macro("_WIN32")

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "remote/posix/portable/display_cover.h"
#include "remote/posix/portable/display_stacking.h"

namespace {

class DisplayStage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no X display (the test command runs every test with one)";
        }
        display_ = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(display_)) << "cannot reach the display";
        root_ = xcb_setup_roots_iterator(xcb_get_setup(display_)).data->root;
        // Never shown: nothing of the test's reaches the screen the other tests read.
        stage_ = Make(root_, 0, 0, 400, 300, false);
    }
    void TearDown() override {
        if (display_) {
            if (stage_) {
                xcb_destroy_window(display_, stage_);
            }
            xcb_flush(display_);
            xcb_disconnect(display_);
        }
    }

    // A window in `parent`, shown (as far as its parent is) unless `shown` says otherwise.
    uint32_t Make(uint32_t parent, int x, int y, int width, int height, bool shown = true) {
        const uint32_t window = xcb_generate_id(display_);
        xcb_create_window(display_, XCB_COPY_FROM_PARENT, window, parent, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (shown) {
            xcb_map_window(display_, window);
        }
        xcb_flush(display_);
        return window;
    }
    // A window in a frame of its own in the stage, as a window manager frames it: the window at
    // (0, 0) of the frame, the frame at (x, y).
    uint32_t Framed(int x, int y, int width, int height, uint32_t* frame) {
        *frame = Make(stage_, x, y, width, height);
        return Make(*frame, 0, 0, width, height);
    }
    // The stage's children, lowest first, by the names given (others: '?').
    std::string Order(const std::map<uint32_t, char>& names) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(display_, xcb_query_tree(display_, stage_), nullptr);
        std::string order;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                const auto name = names.find(children[i]);
                order += name == names.end() ? '?' : name->second;
            }
            free(tree);
        }
        return order;
    }
    uint32_t ParentOf(uint32_t window) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(display_, xcb_query_tree(display_, window), nullptr);
        const uint32_t parent = tree ? tree->parent : 0;
        free(tree);
        return parent;
    }
    bool Mapped(uint32_t window) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            display_, xcb_get_window_attributes(display_, window), nullptr);
        const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        free(attributes);
        return mapped;
    }
    // How many rectangles make the window's input region (0: the pointer passes through it).
    int InputRectangles(uint32_t window) {
        xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
            display_, xcb_shape_get_rectangles(display_, window, XCB_SHAPE_SK_INPUT), nullptr);
        const int count = reply ? xcb_shape_get_rectangles_rectangles_length(reply) : -1;
        free(reply);
        return count;
    }

    xcb_connection_t* display_ = nullptr;
    uint32_t root_ = 0;
    uint32_t stage_ = 0;
};

TEST_F(DisplayStage, EachWindowGoesRightAboveTheOneBeforeWhoeverFramesThem) {
    // b: the base (the session window); r: the room; p: the picture; t, h: the bars; o: another
    // program's window; f: a frame of the picture's, g: one of the base's; u: a window Windows'
    // order has under the base.
    struct Case {
        const char* what;
        std::string before;  // the stage's children, lowest first (f, g: the frames of p and b)
        std::vector<char> windows;
        std::vector<char> under;
        std::string after;
    } cases[] = {
        {"unframed, out of order", "tbpoh", {'p', 't', 'h'}, {}, "bptho"},
        {"unframed, in place", "obpth", {'p', 't', 'h'}, {}, "obpth"},
        // The picture's frame stays where the window manager keeps it; the room goes right
        // above the base, the bars right above the picture's frame.
        {"the picture framed", "bfrtoh", {'r', 'p', 't', 'h'}, {}, "brftho"},
        {"the picture framed, the room high", "hbtfr", {'r', 'p', 't', 'h'}, {}, "brfth"},
        // A framed base: its frame stands for it; the manager stacks it.
        {"the base framed", "ropgth", {'r', 'p', 't', 'h'}, {}, "ogrpth"},
        {"both framed", "htgofr", {'r', 'p', 't', 'h'}, {}, "grofth"},
        // An unframed base goes above what Windows' order has under it; a framed one does not.
        {"under the base", "buop", {'p'}, {'u'}, "ubpo"},
        {"under a framed base", "guop", {'p'}, {'u'}, "gpuo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<char, uint32_t> made;
        std::map<uint32_t, char> names;
        for (char name : c.before) {
            uint32_t window = 0;
            if (name == 'f') {
                made['p'] = Framed(10, 10, 40, 30, &window);
            } else if (name == 'g') {
                made['b'] = Framed(0, 0, 200, 100, &window);
            } else {
                window = Make(stage_, 0, 0, 20, 20);
                made[name] = window;
            }
            names[window] = name;
        }
        ASSERT_EQ(Order(names), c.before);
        cvr::DisplayStacking stacking(stage_);
        std::vector<uint32_t> windows, under;
        for (char name : c.windows) {
            windows.push_back(made[name]);
        }
        for (char name : c.under) {
            under.push_back(made[name]);
        }
        EXPECT_TRUE(stacking.Restack(made['b'], windows, under));
        stacking.Sync();
        EXPECT_EQ(Order(names), c.after);
        for (const auto& window : names) {
            xcb_destroy_window(display_, window.first);
        }
        xcb_flush(display_);
    }
}

TEST_F(DisplayStage, NothingIsStackedForABaseOutsideTheStage) {
    const uint32_t elsewhere = Make(root_, 0, 0, 20, 20, false);
    const uint32_t picture = Make(stage_, 0, 0, 20, 20);
    cvr::DisplayStacking stacking(stage_);
    EXPECT_FALSE(stacking.Restack(elsewhere, {picture}, {}));
    EXPECT_FALSE(stacking.Restack(0, {picture}, {}));
    xcb_destroy_window(display_, elsewhere);
    xcb_flush(display_);
}

TEST_F(DisplayStage, TheCoversAreTheStagesWindowsAndTheRoomLetsThePointerThrough) {
    uint32_t frame = 0;
    const uint32_t picture = Framed(50, 40, 300, 200, &frame);
    cvr::DisplayCover cover(stage_);
    // A switch's cover: on top of the stage's windows, its pointer its own.
    ASSERT_TRUE(cover.ShowBlack(cvr::CoverRect{0, 0, 400, 300}, true));
    cover.Sync();
    const uint32_t black = cover.black();
    ASSERT_NE(black, 0u);
    EXPECT_EQ(ParentOf(black), stage_);
    EXPECT_EQ(Order({{frame, 'f'}, {black, 'c'}}), "fc");
    EXPECT_EQ(InputRectangles(black), 1);
    // The room: where it lies, sized, the pointer through it; a switch's cover again after.
    ASSERT_TRUE(cover.ShowBlack(cvr::CoverRect{0, 20, 400, 260}, false));
    cover.Sync();
    EXPECT_EQ(InputRectangles(black), 0);
    ASSERT_TRUE(cover.ShowBlack(cvr::CoverRect{0, 0, 400, 300}, true));
    cover.Sync();
    EXPECT_EQ(InputRectangles(black), 1);
    // Where a window lies is read in the stage, through its frame.
    EXPECT_TRUE(cover.Lies(picture, cvr::CoverRect{50, 40, 300, 200}, false));
    EXPECT_FALSE(cover.Lies(picture, cvr::CoverRect{0, 0, 300, 200}, false));
    EXPECT_FALSE(cover.Lies(picture, cvr::CoverRect{50, 40, 301, 200}, false));
    cover.HideBlack();
    cover.Sync();
    EXPECT_FALSE(Mapped(black));
}

TEST_F(DisplayStage, OnlyAWindowNoWindowManagerManagesIsHiddenAtOnce) {
    const uint32_t unmanaged = Make(stage_, 0, 0, 20, 20);
    const uint32_t managed = Make(stage_, 30, 0, 20, 20);
    // A window manager's mark on a window it manages: WM_STATE, NormalState.
    static const char kWmState[] = "WM_STATE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        display_, xcb_intern_atom(display_, 0, sizeof(kWmState) - 1, kWmState), nullptr);
    ASSERT_TRUE(atom);
    const uint32_t state[] = {1, 0};
    xcb_change_property(display_, XCB_PROP_MODE_REPLACE, managed, atom->atom, atom->atom, 32, 2,
                        state);
    free(atom);
    xcb_flush(display_);
    cvr::DisplayStacking stacking(stage_);
    stacking.HideUnmanaged(unmanaged);
    stacking.HideUnmanaged(managed);
    stacking.Sync();
    EXPECT_FALSE(Mapped(unmanaged));
    EXPECT_TRUE(Mapped(managed));
}

}  // namespace
