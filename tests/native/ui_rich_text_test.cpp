// Rich text layout (with a fake measurer), box hand-out and link hit-testing; layout arithmetic
// of the general dialogs.
#include <gtest/gtest.h>

#include "ui/portable/layout.h"
#include "ui/portable/rich_text.h"

namespace {

// A monospaced measurer: characters of `advance` pixels, lines of `line` pixels, wrapping when a
// character does not fit the layout box. Records the calls.
struct FakeMeasure {
    float advance = 7, line = 14;
    size_t length = 0;
    std::vector<BoxF> layouts;
    std::vector<BoxF> operator()(size_t first, BoxF layout, bool) {
        layouts.push_back(layout);
        std::vector<BoxF> out;
        float x = layout.x, y = layout.y;
        for (size_t i = first; i < length && out.size() < size_t(richtext::kBatch); ++i) {
            if (x + advance > layout.x + layout.width) {
                x = 0;  // wraps to the left edge of the control's client area
                y += line;
            }
            out.push_back(BoxF{x, y, advance, line});
            x += advance;
        }
        return out;
    }
};

TEST(RichTextLayout, OneRunOfThreeCharacters) {
    FakeMeasure fake;
    fake.length = 3;
    auto boxes =
        richtext::Layout(3, 100, 30, [&](size_t f, BoxF b, bool n) { return fake(f, b, n); });
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FLOAT_EQ(boxes[0].x, 0);
    EXPECT_FLOAT_EQ(boxes[0].width, 7 + 1.3f);
    // The second starts at the first's right edge (the extra 1.3 pixels are passed on).
    EXPECT_FLOAT_EQ(boxes[1].x, boxes[0].x + boxes[0].width);
    EXPECT_FLOAT_EQ(boxes[2].x, boxes[1].x + boxes[1].width);

    RichText rich;
    rich.enabled = true;
    rich.full_text = u"abc";
    rich.runs.push_back(TextRun{u"abc", u"https://x.example/", 0xFF0F69C4, {}});
    rich.boxes = boxes;
    ASSERT_TRUE(rich.IsConsistent());
    richtext::DistributeBoxes(rich);
    EXPECT_EQ(rich.runs[0].boxes.size(), 3u);
}

TEST(RichTextLayout, WrapsAndMeasuresLongTextInBatches) {
    FakeMeasure fake;
    fake.length = 80;
    auto boxes =
        richtext::Layout(80, 140, 200, [&](size_t f, BoxF b, bool n) { return fake(f, b, n); });
    ASSERT_EQ(boxes.size(), 80u);
    // 20 characters fit a 140-pixel line; later lines start at the left edge one line lower.
    EXPECT_FLOAT_EQ(boxes[20].y, 14);
    EXPECT_FLOAT_EQ(boxes[20].x, 0);
    EXPECT_FLOAT_EQ(boxes[79].y, 42);
    for (size_t i = 1; i < boxes.size(); ++i) {
        EXPECT_GE(boxes[i].y, boxes[i - 1].y) << i;
    }
}

TEST(RichTextLayout, MeasurerThatFailsOrStallsEndsTheLayout) {
    auto none =
        richtext::Layout(5, 100, 20, [](size_t, BoxF, bool) { return std::vector<BoxF>(); });
    EXPECT_TRUE(none.empty());
    // Always claims a new line: must not loop forever.
    float y = 0;
    auto stalled = richtext::Layout(5, 100, 20, [&](size_t, BoxF, bool) {
        y += 10;
        return std::vector<BoxF>{BoxF{0, y, 5, 10}};
    });
    EXPECT_LT(stalled.size(), 5u);
}

TEST(RichTextLinks, HitTest) {
    RichText rich;
    rich.enabled = true;
    rich.full_text = u"ab";
    rich.runs = {TextRun{u"a", u"", 0xFFFFFFFF, {BoxF{0, 0, 10, 10}}},
                 TextRun{u"b", u"https://run.example/", 0xFFFFFFFF, {BoxF{20, 0, 10, 10}}}};
    struct {
        float x, y;
        bool whole;
        bool hit;
        std::u16string url;
    } cases[] = {
        {25, 5, false, true, u"https://run.example/"},   // linked run
        {20, 0, false, true, u"https://run.example/"},   // edges: left/top inside
        {30, 5, false, false, u""},                      // right edge outside
        {5, 5, false, false, u""},                       // run without a link
        {15, 5, false, false, u""},                      // between boxes
        {15, 5, true, true, u"https://whole.example/"},  // whole-control link
        {25, 5, true, true, u"https://run.example/"},    // run link first
    };
    for (auto& c : cases) {
        std::u16string url;
        bool hit = richtext::HitTestLink(rich, c.whole, u"https://whole.example/", c.x, c.y, &url);
        EXPECT_EQ(hit, c.hit) << c.x << "," << c.y << " whole " << c.whole;
        EXPECT_EQ(url, c.url);
    }
    rich.enabled = false;
    std::u16string url;
    EXPECT_FALSE(richtext::HitTestLink(rich, false, u"", 25, 5, &url));
}

TEST(RichText, ConsistencyOfRuns) {
    RichText rich;
    EXPECT_FALSE(rich.IsConsistent());  // empty
    rich.full_text = u"ab";
    rich.runs = {TextRun{u"a", u"", 0, {}}, TextRun{u"c", u"", 0, {}}};
    EXPECT_FALSE(rich.IsConsistent());
    rich.runs[1].text = u"b";
    EXPECT_TRUE(rich.IsConsistent());
}

TEST(GeneralDialogLayout, ConnectingOverlayAt400x300) {
    uilayout::Rect text, picture;
    uilayout::ConnectingOverlay({0, 0, 400, 300}, &text, &picture);
    EXPECT_EQ(text.left, 100);
    EXPECT_EQ(text.top, 150);
    EXPECT_EQ(text.right, 300);
    EXPECT_EQ(text.bottom, 200);
    EXPECT_EQ(picture.left, 175);
    EXPECT_EQ(picture.top, 105);
    EXPECT_EQ(picture.right - picture.left, 50);
    EXPECT_EQ(picture.bottom - picture.top, 30);
    uilayout::ConnectingOverlay({0, 0, 401, 300}, &text, &picture);
    EXPECT_EQ(picture.right - picture.left, 51);  // odd widths keep the picture centred
}

TEST(GeneralDialogLayout, TwoButtonsVersionAndFonts) {
    uilayout::Rect yes, no;
    uilayout::TwoButtonPositions(300, 120, &yes, &no);
    EXPECT_EQ(yes.left, 150 - 77 - 4);
    EXPECT_EQ(no.left, 154);
    EXPECT_EQ(yes.top, 120 - 24 - 20);
    EXPECT_EQ(no.bottom - no.top, 24);
    unsigned parts[4];
    uilayout::VersionParts(0x00010002, 0x00030004, parts);
    EXPECT_EQ(parts[0], 1u);
    EXPECT_EQ(parts[1], 2u);
    EXPECT_EQ(parts[2], 3u);
    EXPECT_EQ(parts[3], 4u);
    EXPECT_FLOAT_EQ(uilayout::ScaleFontPoints(9, 120), 7.2f);
    EXPECT_FLOAT_EQ(uilayout::ScaleFontPoints(9, 96), 9.0f);
    EXPECT_FLOAT_EQ(uilayout::ScaleFontPoints(10, 144), 10.0f * 96 / 144);
    EXPECT_EQ(uilayout::OpaqueArgb(0x0F, 0x69, 0xC4), 0xFF0F69C4u);
}

}  // namespace
