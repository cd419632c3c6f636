// Arithmetic of the scroll bar, list box, combo box, pop-up dialog title and hyperlink.
#include <gtest/gtest.h>

#include "ui/portable/control_rules.h"
#include "ui/portable/scroll_bar_math.h"

namespace {

using scrollbar::Data;

TEST(ScrollBarMath, ThumbPlacement) {
    struct Case {
        int height;
        Data data;
        int top, length;
    } cases[] = {
        {132, {0, 100, 10, 0}, 16, 10},  // L 100, T 10, F 100
        {132, {0, 100, 10, 50}, 66, 10},
        {132, {0, 100, 10, 90}, 106, 10},   // bottom meets the bottom arrow
        {132, {0, 100, 100, 70}, 16, 100},  // page = range: no travel
        {132, {0, 100, 200, 70}, 16, 200},  // page > range: L * page / range, no travel
        {132, {5, 5, 1, 5}, 16, 100},       // max = min: range 1
        {232, {10, 60, 10, 35}, 116, 40},   // L 200, T 40, F 400, pos - min 25
        {32, {0, 100, 10, 50}, 0, 0},       // no track
        {20, {0, 100, 10, 50}, 0, 0},
    };
    for (const Case& c : cases) {
        scrollbar::Thumb t = scrollbar::ThumbFor(c.height, c.data);
        EXPECT_EQ(t.top, c.top) << c.height << " pos " << c.data.pos;
        EXPECT_EQ(t.length, c.length) << c.height << " pos " << c.data.pos;
    }
}

TEST(ScrollBarMath, PositionFromThumbTop) {
    Data d{0, 100, 10, 0};
    EXPECT_EQ(scrollbar::PositionFromThumbTop(132, d, 16), 0);
    EXPECT_EQ(scrollbar::PositionFromThumbTop(132, d, 61), 50);  // (45 * 100 / 90) * 100 / 100
    EXPECT_EQ(scrollbar::PositionFromThumbTop(132, d, 106), 100);
    // Round trip through the thumb of each position.
    for (int pos = 0; pos <= 90; pos += 10) {
        Data p{0, 100, 10, pos};
        int top = scrollbar::ThumbFor(132, p).top;
        EXPECT_NEAR(scrollbar::PositionFromThumbTop(132, p, top), pos * 100 / 90, 1) << pos;
    }
    EXPECT_EQ(scrollbar::PositionFromThumbTop(132, Data{0, 100, 100, 0}, 40), 0);  // no travel
    EXPECT_EQ(scrollbar::PositionFromThumbTop(30, d, 20), 0);                      // no thumb
}

TEST(ScrollBarMath, HitPartsAndRepeat) {
    Data d{0, 100, 10, 50};  // thumb 66..76 on a 132-pixel bar
    struct Case {
        int x, y;
        scrollbar::Part part;
    } cases[] = {
        {5, 0, scrollbar::kLineUp},     {5, 15, scrollbar::kLineUp},
        {5, 116, scrollbar::kLineDown}, {5, 131, scrollbar::kLineDown},
        {5, 16, scrollbar::kPageUp},    {5, 65, scrollbar::kPageUp},
        {5, 66, scrollbar::kThumb},     {15, 75, scrollbar::kThumb},
        {17, 70, scrollbar::kNone},     {5, 76, scrollbar::kPageDown},
        {5, 115, scrollbar::kPageDown}, {5, 132, scrollbar::kNone},
        {-1, 50, scrollbar::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scrollbar::HitPart(c.x, c.y, 20, 132, d), c.part) << c.x << "," << c.y;
    }
    EXPECT_TRUE(scrollbar::RepeatApplies(scrollbar::kLineDown, 5, 120, 20, 132, d));
    EXPECT_FALSE(scrollbar::RepeatApplies(scrollbar::kLineDown, 5, 100, 20, 132, d));
    EXPECT_TRUE(scrollbar::RepeatApplies(scrollbar::kPageUp, 5, 30, 20, 132, d));
    EXPECT_FALSE(scrollbar::RepeatApplies(scrollbar::kPageUp, 5, 70, 20, 132, d));
    EXPECT_TRUE(scrollbar::RepeatApplies(scrollbar::kPageDown, 5, 76, 20, 132, d));
    EXPECT_FALSE(scrollbar::RepeatApplies(scrollbar::kThumb, 5, 70, 20, 132, d));
    // A bar without a track: only the arrows are hit.
    EXPECT_EQ(scrollbar::HitPart(5, 16, 20, 32, d), scrollbar::kLineDown);
    EXPECT_EQ(scrollbar::HitPart(5, 10, 20, 20, d), scrollbar::kLineUp);
}

TEST(ScrollBarMath, DragClampsToTheTrack) {
    Data d{0, 100, 10, 0};
    int top = -1;
    EXPECT_FALSE(scrollbar::DragTop(10, 0, 16, 132, d, &top));   // on the up arrow
    EXPECT_FALSE(scrollbar::DragTop(117, 0, 16, 132, d, &top));  // on the down arrow
    EXPECT_FALSE(scrollbar::DragTop(21, 5, 16, 132, d, &top));   // unchanged
    ASSERT_TRUE(scrollbar::DragTop(40, 5, 16, 132, d, &top));
    EXPECT_EQ(top, 35);
    ASSERT_TRUE(scrollbar::DragTop(18, 5, 35, 132, d, &top));
    EXPECT_EQ(top, 16);
    ASSERT_TRUE(scrollbar::DragTop(116, 0, 35, 132, d, &top));
    EXPECT_EQ(top, 106);
    EXPECT_FALSE(scrollbar::DragTop(20, 0, 16, 32, d, &top));  // no thumb: drags do nothing
}

TEST(ListBoxRules, RowsCheckSquareAndScrollBar) {
    struct Case {
        int y, top, count, row;
    } cases[] = {
        {0, 0, 3, 0},    {34, 0, 3, 0}, {35, 0, 3, 1},  {104, 0, 3, 2},
        {105, 0, 3, -1},  // below the last row
        {10, 3, 3, -1},  {10, 2, 3, 2}, {-1, 0, 3, -1}, {0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uirules::ListRowAt(c.y, c.top, c.count), c.row) << c.y << " top " << c.top;
    }
    EXPECT_TRUE(uirules::InCheckSquare(4, 8, 0));
    EXPECT_TRUE(uirules::InCheckSquare(21, 25, 0));
    EXPECT_TRUE(uirules::InCheckSquare(10, 50, 35));
    EXPECT_FALSE(uirules::InCheckSquare(3, 10, 0));
    EXPECT_FALSE(uirules::InCheckSquare(22, 10, 0));
    EXPECT_FALSE(uirules::InCheckSquare(10, 7, 0));
    EXPECT_FALSE(uirules::InCheckSquare(10, 26, 0));
    EXPECT_TRUE(uirules::ListNeedsScrollBar(4, 140));  // exactly fits: the bar shows
    EXPECT_FALSE(uirules::ListNeedsScrollBar(3, 140));
    EXPECT_EQ(uirules::FlipCheck(1), 0u);
    EXPECT_EQ(uirules::FlipCheck(0), 1u);
    EXPECT_EQ(uirules::FlipCheck(7), 1u);
    EXPECT_EQ(uirules::CompareCheckStates(0, 1), -1);
    EXPECT_EQ(uirules::CompareCheckStates(1, 1), 0);
    EXPECT_EQ(uirules::CompareCheckStates(1, 0), 1);
}

TEST(ComboBoxRules, FacePriorityAndTextBox) {
    using uirules::ComboFace;
    struct Case {
        bool disabled, hover, dropped;
        ComboFace face;
    } cases[] = {
        {true, true, true, ComboFace::Disabled},  {true, false, false, ComboFace::Disabled},
        {false, true, true, ComboFace::Hover},    {false, false, true, ComboFace::Dropped},
        {false, false, false, ComboFace::Normal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uirules::ChooseComboFace(c.disabled, c.hover, c.dropped), c.face);
    }
    uirules::Box zero = uirules::ComboTextBox(0, 150, 24);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.width, 100);
    uirules::Box one = uirules::ComboTextBox(1, 150, 24);
    EXPECT_EQ(one.x, 50);
    EXPECT_EQ(one.width, 150);
    EXPECT_EQ(one.height, 24);
}

TEST(PopupTitle, CutsAtTheWidthLimit) {
    std::u16string latin(40, u'a'), cjk(20, u'\u4E2D');
    EXPECT_EQ(uirules::CutTitle(latin, 300), std::u16string(32, u'a') + u"...");
    EXPECT_EQ(uirules::CutTitle(cjk, 300), std::u16string(14, u'\u4E2D') + u"...");
    EXPECT_EQ(uirules::CutTitle(std::u16string(35, u'a'), 300), std::u16string(35, u'a'));
    EXPECT_EQ(uirules::CutTitle(u"", 300), u"");
    // Fewer than three characters before the cut: never before the start of the text.
    EXPECT_EQ(uirules::CutTitle(u"abcdef", 10), u"...");
    EXPECT_EQ(uirules::CutTitle(u"\u4E2D\u4E2D", 0), u"...");
    EXPECT_EQ(uirules::CutTitle(u"abcdefgh", 40), u"a...");  // limit 4.7: cut at index 4
}

TEST(PopupTitle, CountsAndCutsWholeCharacters) {
    const std::u16string smile = u"\U0001F600";  // one character, two code units
    auto times = [](const std::u16string& part, int n) {
        std::u16string whole;
        for (int i = 0; i < n; ++i) {
            whole += part;
        }
        return whole;
    };
    struct Case {
        std::u16string title;
        int width;
        std::u16string shown;
    } cases[] = {
        // 17 characters of 2 units fit in 35.3 units: 34 code units shown whole.
        {times(smile, 17), 300, times(smile, 17)},
        // 20 of them: cut at character 17, the first 14 kept.
        {times(smile, 20), 300, times(smile, 14) + u"..."},
        // Two Latin letters ahead: a cut by code units would fall inside a pair.
        {u"ab" + times(smile, 20), 300, u"ab" + times(smile, 13) + u"..."},
        // A lone surrogate is a character of its own.
        {u"ab" + std::u16string(1, char16_t(0xD800)) + u"cdefgh", 60,
         u"ab" + std::u16string(1, char16_t(0xD800)) + u"..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uirules::CutTitle(c.title, c.width), c.shown) << c.title.size();
    }
}

TEST(ComboBoxRules, ItemBandsBelowTheControl) {
    const uirules::Box control{100, 50, 150, 24};
    struct Case {
        int index, item_height, hot_item;
        bool hot_from_selection;
        int band_top;
    } cases[] = {
        {0, 20, -1, false, 70},  // one item height down
        {2, 20, -1, false, 110},
        {1, 20, 3, false, 110},  // above a hot item found by the pointer: one more height
        {1, 20, 3, true, 90},    // above a hot item taken from the selection: as usual
        {3, 20, 3, false, 130},  // the hot item itself and those below: as usual
        {4, 20, 3, false, 150},
    };
    for (const Case& c : cases) {
        uirules::Box band = uirules::ComboItemBand(control, c.index, c.item_height, c.hot_item,
                                                   c.hot_from_selection);
        EXPECT_EQ(band.y, c.band_top) << "item " << c.index;
        EXPECT_EQ(band.x, 100);
        EXPECT_EQ(band.width, 150);
        EXPECT_EQ(band.height, 24);
        EXPECT_TRUE(uirules::InBox(band, 100, c.band_top));
        EXPECT_FALSE(uirules::InBox(band, 250, c.band_top));
        EXPECT_FALSE(uirules::InBox(band, 100, c.band_top + 24));
    }
}

TEST(Hyperlink, LookAddressesAndErrors) {
    using uirules::LinkBrush;
    struct Case {
        bool visited, hovered;
        int mode;
        LinkBrush brush;
        bool underlined;
    } cases[] = {
        {true, true, -1, LinkBrush::Visited, false}, {true, false, 1, LinkBrush::Visited, true},
        {false, true, -1, LinkBrush::Hover, true},   {false, true, 0, LinkBrush::Hover, true},
        {false, false, 0, LinkBrush::Link, false},   {false, false, 1, LinkBrush::Link, true},
    };
    for (const Case& c : cases) {
        uirules::LinkLook look = uirules::ChooseLinkLook(c.visited, c.hovered, c.mode);
        EXPECT_EQ(look.brush, c.brush);
        EXPECT_EQ(look.underlined, c.underlined);
    }
    EXPECT_TRUE(uirules::IsWebAddress(u"http://a.example"));
    EXPECT_TRUE(uirules::IsWebAddress(u"HTTPS://a.example/x"));
    EXPECT_FALSE(uirules::IsWebAddress(u"https://"));
    EXPECT_FALSE(uirules::IsWebAddress(u"file:///c:/x.exe"));
    EXPECT_FALSE(uirules::IsWebAddress(u"calc.exe"));
    EXPECT_FALSE(uirules::IsWebAddress(u" http://a"));
    EXPECT_EQ(uirules::HyperlinkErrorText(31),
              u"Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
              u"filename extension.");
    EXPECT_EQ(uirules::HyperlinkErrorText(26),
              u"Unable to open hyperlink:\n\nA sharing violation occurred. ");
    EXPECT_EQ(uirules::HyperlinkErrorText(42),
              u"Unable to open hyperlink:\n\nUnknown Error (42) occurred.");
}

}  // namespace
