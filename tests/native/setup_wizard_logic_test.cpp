#include <gtest/gtest.h>

#include "setup/portable/wizard_logic.h"

using namespace setup_logic;

TEST(SetupStart, DecisionFollowsRunningWizardThenFirstRunValue) {
    struct Case {
        bool running;
        uint32_t value;
        StartAction expected;
    } cases[] = {
        {true, 0, StartAction::kBringWizardToFront}, {true, 1, StartAction::kBringWizardToFront},
        {false, 0, StartAction::kStartClient},       {false, 1, StartAction::kShowWizard},
        {false, 5, StartAction::kShowWizard},        {false, 0xFFFFFFFFu, StartAction::kShowWizard},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideStart(c.running, c.value), c.expected) << c.running << " " << c.value;
    }
}

TEST(SetupStart, ClientLiesBesideTheSetupProgram) {
    struct Case {
        std::u16string setup, client;
    } cases[] = {
        {u"C:\\Program Files\\Corvane\\cvrsetup.exe", u"C:\\Program Files\\Corvane\\cvrwinclt.exe"},
        {u"Z:\\work/bin/cvrsetup.exe", u"Z:\\work/bin/cvrwinclt.exe"},
        {u"C:\\cvrsetup.exe", u"C:\\cvrwinclt.exe"},
        {u"cvrsetup.exe", u"cvrwinclt.exe"},
        {u"", u"cvrwinclt.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientPathBeside(c.setup), c.client);
    }
}

TEST(SetupPages, ClampKeepsTheIndexInsideTheList) {
    struct Case {
        int index, count, shown;
    } cases[] = {
        {-1, 3, 0}, {0, 3, 0},   {2, 3, 2},
        {3, 3, 2},  {100, 3, 2}, {2, 2, 1},  // without the licence page the how-to page stays
        {0, 0, 0},                           // no pages: index 0, nothing to show
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampPage(c.index, c.count), c.shown) << c.index << " of " << c.count;
    }
}

TEST(SetupPages, FrameOkMovesOnUntilTheLicencePage) {
    EXPECT_EQ(FrameOk(0), OkAction::kNextPage);
    EXPECT_EQ(FrameOk(1), OkAction::kNextPage);
    EXPECT_EQ(FrameOk(2), OkAction::kEndWizard);
}

TEST(SetupPictureButton, SlotForEachLook) {
    struct Case {
        bool hovered, selected, focused, disabled;
        int slot;
    } cases[] = {
        {true, false, false, false, kSlotHover},    {true, true, false, false, kSlotPressed},
        {true, false, true, false, kSlotHover},  // the pointer wins over the focus
        {true, true, true, false, kSlotPressed},    {false, false, true, false, kSlotFocused},
        {false, true, true, false, kSlotFocused},  // pressed by key, pointer elsewhere
        {false, false, false, true, kSlotDisabled}, {false, false, true, true, kSlotFocused},
        {false, false, false, false, kSlotNormal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PickButtonSlot(c.hovered, c.selected, c.focused, c.disabled), c.slot)
            << c.hovered << c.selected << c.focused << c.disabled;
    }
}

TEST(SetupCheckBox, BoxAndCaptionPlacement) {
    struct Case {
        int width, height;
        float font;
        bool right, multi;
        CheckBoxLayout expected;
    } cases[] = {
        // The licence page's box: 580 x 25, 8 pt caption: the minimum box, centred, rounded up.
        {580, 25, 8.0f, false, false, {17, 0, 4, 22, 4, 580, 27}},
        {580, 25, 8.0f, true, false, {17, 563, 4, 0, 4, 557, 27}},
        {580, 25, 8.0f, false, true, {17, 0, 4, 22, 4, 580, 27}},
        {200, 60, 8.0f, false, true, {17, 0, 22, 22, 22, 200, 62}},
        // A caption font larger than the minimum sets the box size (rounded half up).
        {300, 30, 20.5f, false, false, {21, 0, 5, 26, 5, 300, 33}},
        // A client lower than the box: the box sits at the top.
        {100, 10, 8.0f, false, false, {17, 0, 0, 22, 0, 100, 16}},
    };
    for (const Case& c : cases) {
        CheckBoxLayout l = LayoutCheckBox(c.width, c.height, c.font, c.right, c.multi);
        const CheckBoxLayout& e = c.expected;
        EXPECT_EQ(l.box_size, e.box_size);
        EXPECT_EQ(l.box_x, e.box_x);
        EXPECT_EQ(l.box_y, e.box_y);
        EXPECT_EQ(l.caption_left, e.caption_left);
        EXPECT_EQ(l.caption_top, e.caption_top);
        EXPECT_EQ(l.caption_right, e.caption_right);
        EXPECT_EQ(l.caption_bottom, e.caption_bottom) << c.width << "x" << c.height;
    }
}

TEST(SetupLicence, SliderRangeEndsWithTheLastLineAtTheBottom) {
    EXPECT_EQ(SliderMaximum(120, 9), 111);
    EXPECT_EQ(SliderMaximum(9, 9), 0);
    EXPECT_EQ(SliderMaximum(0, 0), 0);  // empty text
    EXPECT_EQ(SliderMaximum(3, 9), 0);  // a short text never scrolls backwards
    // At the last position the last measured line is the last visible one.
    int last = SliderMaximum(120, 9);
    EXPECT_EQ(last + 9 - 1, 119);
}

TEST(SetupLicence, ThumbLengthFromItsRectangle) {
    struct Case {
        int width, height, length;
    } cases[] = {
        {15, 7, 60}, {15, 15, 30}, {10, 20, 0}, {15, 0, -1}, {15, -3, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThumbLength(c.width, c.height, 30), c.length) << c.width << "x" << c.height;
    }
    EXPECT_EQ(ThumbLeft(15, 4), 5);
    EXPECT_EQ(ThumbLeft(16, 4), 6);
}

TEST(SetupLicence, LineShiftsTheTextUpByWholeLines) {
    TextLayout top = LayoutFromLine(0, 14.5f, 135);
    EXPECT_FLOAT_EQ(top.top, 0.0f);
    EXPECT_FLOAT_EQ(top.height, 135.0f);
    TextLayout n = LayoutFromLine(4, 14.5f, 135);
    EXPECT_FLOAT_EQ(n.top, -58.0f);
    EXPECT_FLOAT_EQ(n.height, 135.0f + 58.0f);  // the bottom edge stays where the view ends
}

TEST(SetupHowTo, StepLabelsAreCentredUnderTheirCircles) {
    // The picture is shown at 630 of its 640 pixels, from x 15 of the page.
    struct Case {
        int step, label_width, expected_left;
    } cases[] = {
        {0, 94, 72 - 47},    // circle 58 -> 15 + 57
        {0, 105, 72 - 52},   // odd width: the extra pixel goes right
        {5, 136, 606 - 68},  // circle 600 -> 15 + 591 (590.6 rounded)
        {2, 0, 291},         // circle 280 -> 15 + 276 (275.6 rounded)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StepLabelLeft(c.step, 15, 630, c.label_width), c.expected_left) << c.step;
    }
    // Shown at its own size, a label is centred on the circle's own pixel.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(StepLabelLeft(k, 0, kHowToPictureWidth, 40) + 20, kStepCircleCentres[k]);
    }
}

TEST(SetupLicence, TextStopsAtTheLastWholeLine) {
    struct Case {
        float line_height;
        int window_height;
        float expected;
    } cases[] = {
        {14.5f, 135, 130.5f},                           // nine whole lines; the tenth would be cut
        {15.0f, 135, 135.0f},                           // exactly nine lines
        {12.25f, 135, 134.75f}, {150.0f, 135, 135.0f},  // lower than one line: what fits of it
        {0.0f, 135, 135.0f},                            // not measured yet
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(WholeLinesHeight(c.line_height, c.window_height), c.expected)
            << c.line_height;
    }
}

TEST(SetupLicence, KeysAndWheelMoveWithinTheRange) {
    struct Case {
        int position;
        ScrollKey key;
        int expected;
    } keys[] = {
        {0, ScrollKey::kLineUp, 0},     {0, ScrollKey::kLineDown, 1},
        {50, ScrollKey::kLineDown, 50}, {10, ScrollKey::kPageDown, 18},
        {47, ScrollKey::kPageDown, 50}, {5, ScrollKey::kPageUp, 0},
        {30, ScrollKey::kHome, 0},      {3, ScrollKey::kEnd, 50},
    };
    for (const Case& c : keys) {
        EXPECT_EQ(ScrollByKey(c.position, c.key, 50, 9), c.expected) << c.position;
    }
    EXPECT_EQ(ScrollByKey(0, ScrollKey::kEnd, 0, 9), 0);  // nothing to scroll

    EXPECT_EQ(ScrollByWheel(10, -120, 50), 13);  // towards the user: down
    EXPECT_EQ(ScrollByWheel(10, 240, 50), 4);
    EXPECT_EQ(ScrollByWheel(1, 120, 50), 0);
    EXPECT_EQ(ScrollByWheel(49, -360, 50), 50);
    EXPECT_EQ(ScrollByWheel(10, -10, 50), 11);  // a fine wheel's small step still moves
    EXPECT_EQ(ScrollByWheel(10, 0, 50), 10);
}

TEST(SetupLicence, ResourceTextDropsTheByteOrderMark) {
    const uint8_t with_mark[] = {0xFF, 0xFE, 'A', 0, 0xE4, 0, '\r', 0, '\n', 0};
    EXPECT_EQ(DecodeLicenceText(with_mark, sizeof with_mark), u"A\u00E4\r\n");
    const uint8_t swapped_mark[] = {0xFE, 0xFF, 'B', 0};  // kept as stored (little-endian)
    EXPECT_EQ(DecodeLicenceText(swapped_mark, sizeof swapped_mark), u"B");
    const uint8_t no_mark[] = {'C', 0, 'D', 0, 'E'};  // the odd byte is ignored
    EXPECT_EQ(DecodeLicenceText(no_mark, sizeof no_mark), u"CD");
    EXPECT_EQ(DecodeLicenceText(nullptr, 0), u"");
    const uint8_t only_mark[] = {0xFF, 0xFE};
    EXPECT_EQ(DecodeLicenceText(only_mark, sizeof only_mark), u"");
}
