// The skinned edit's arithmetic: default font size, the trademark split and layout, the parent
// area repainted under it, and the acknowledgements file turned into one "\r\n" text.
#include <gtest/gtest.h>

#include <string>

#include "ui/portable/edit_text.h"

namespace {

using namespace uiedit;

TEST(EditText, DefaultFontSizeTruncatesAfterScaling) {
    // The size is 9 * 96 / dpi with the fraction dropped: 120 dpi gives 7.2, so 7, and 192 dpi
    // gives 4.5, so 4. A dpi of zero or less falls back to 9 and never reaches the division.
    struct {
        int dpi, points;
    } cases[] = {{96, 9}, {120, 7}, {144, 6}, {192, 4}, {72, 12}, {0, 9}, {-5, 9}};
    for (auto& c : cases) {
        EXPECT_EQ(DefaultFontSize(c.dpi), c.points) << c.dpi << " dpi";
    }
}

TEST(EditText, TrademarkSplitsAtTheFirstMarker) {
    // The four marker characters belong to neither part, and later markers stay in the second.
    // Without a marker the whole text is in the first part, so a caller can draw that part either
    // way.
    struct {
        std::u16string text;
        bool found;
        std::u16string before, after;
    } cases[] = {
        {u"Corvane(tm) Remote", true, u"Corvane", u" Remote"},
        {u"(tm) first", true, u"", u" first"},
        {u"last(tm)", true, u"last", u""},
        {u"a(tm)b(tm)c", true, u"a", u"b(tm)c"},
        {u"no marker", false, u"no marker", u""},
        {u"(TM) upper case is no marker", false, u"(TM) upper case is no marker", u""},
        {u"", false, u"", u""},
    };
    for (auto& c : cases) {
        TrademarkSplit split = SplitTrademark(c.text);
        EXPECT_EQ(split.found, c.found);
        EXPECT_TRUE(split.before == c.before);
        EXPECT_TRUE(split.after == c.after);
    }
}

TEST(EditText, TrademarkLayoutOverlapsByFivePixels) {
    // The rectangle is left, top, right, bottom; the two floats are the widths of the leading text
    // and of the mark. The mark starts at 65.5 and the rest at 77.5, and both boxes run on to the
    // right edge at 210.
    TrademarkBoxes b = TrademarkLayout({10, 20, 210, 51}, 60.5f, 12.0f);
    EXPECT_FLOAT_EQ(b.before.x, 10);
    EXPECT_FLOAT_EQ(b.before.y, 20);
    EXPECT_FLOAT_EQ(b.before.width, 200);
    EXPECT_FLOAT_EQ(b.before.height, 31);
    EXPECT_FLOAT_EQ(b.mark.x, 10 + 60.5f - 5);
    EXPECT_FLOAT_EQ(b.mark.height, 15);  // integer half of 31
    EXPECT_FLOAT_EQ(b.mark.x + b.mark.width, 210);
    EXPECT_FLOAT_EQ(b.after.x, 10 + 60.5f + 12 - 5);
    EXPECT_FLOAT_EQ(b.after.height, 31);
    EXPECT_FLOAT_EQ(b.after.x + b.after.width, 210);
}

TEST(EditText, AreaUnderEditIsShrunkByTwo) {
    // Each side moves in by 2, so the 400 by 280 area becomes 396 by 276.
    IntRect r = AreaUnderEdit({15, 20, 415, 300});
    EXPECT_EQ(r.left, 17);
    EXPECT_EQ(r.top, 22);
    EXPECT_EQ(r.right, 413);
    EXPECT_EQ(r.bottom, 298);
}

TEST(EditText, FileLinesEachEndWithCrLf) {
    // A carriage return is dropped only directly before a line feed. A final line feed opens no
    // further line, and an unfinished last line still gets its ending. The row with a zero byte
    // passes explicit lengths, since a plain literal would stop at that byte.
    struct {
        std::string content, text;
    } cases[] = {
        {"", ""},
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"no end", "no end\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\n\nb", "a\r\n\r\nb\r\n"},
        {"lone\rcarriage\n", "lone\rcarriage\r\n"},
        {"last\r", "last\r\r\n"},  // a lone carriage return at the very end is kept too
        {"\r", "\r\r\n"},
        {std::string("nul\0inside\n", 11), std::string("nul\0inside\r\n", 12)},
    };
    for (auto& c : cases) {
        EXPECT_EQ(JoinLinesCrLf(c.content), c.text);
    }
}

TEST(EditText, LongFileIsKeptWhole) {
    // Far beyond any fixed line or text buffer: nothing may be cut.
    std::string line(5000, 'x');
    std::string content;
    for (int i = 0; i < 200; ++i) {
        content += line + "\n";
    }
    std::string text = JoinLinesCrLf(content);
    // Each line is 5000 characters plus the two of its ending.
    EXPECT_EQ(text.size(), 200u * 5002u);
    EXPECT_EQ(text.substr(text.size() - 3), "x\r\n");
}

TEST(EditText, DrawnTextHasLineFeedsAndNoEmptyLines) {
    // Both "\r\n" and a lone "\r" become "\n", and a line left empty gets one space. A final line
    // feed does not count as another empty line, so "a\nb\n" gains nothing.
    struct {
        std::u16string text, drawn;
    } cases[] = {
        {u"", u""},
        {u"a\r\nb\r\n", u"a\nb\n"},
        {u"a\r\n\r\nb", u"a\n \nb"},
        {u"\r\n\r\n", u" \n \n"},
        {u"lone\rcr", u"lone\ncr"},
        {u"a\n\n\nb", u"a\n \n \nb"},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(TextForDrawing(c.text) == c.drawn);
    }
}

TEST(EditText, ByteOrderMarkIsDropped) {
    // The hex escape ends at the z, which is no hex digit; a text starting with a to f would be
    // swallowed by it.
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB\xBFzlib"), "zlib");
    EXPECT_EQ(StripUtf8Bom("zlib"), "zlib");
    // Only the complete three-byte mark is removed; a partial one stays as text.
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace
