// Template walking and re-layout arithmetic over hand-built template bytes.
#include <gtest/gtest.h>

#include <vector>

#include "ui/portable/dialog_template.h"

namespace {

// Builds DLGTEMPLATEEX bytes field by field.
struct TemplateBuilder {
    // Fields have no offsets of their own: each writer appends here, so the order of calls is the
    // layout, and Align measures from the start of this vector.
    std::vector<uint8_t> b;
    // Low byte first, as templates are stored: 0x8002 becomes 02 80.
    void W16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    // Low half first, so 0x00012345 becomes 45 23 01 00.
    void W32(uint32_t v) {
        W16(uint16_t(v));
        W16(uint16_t(v >> 16));
    }
    // Writes the code units and a zero word. An empty string is therefore the zero word alone, the
    // same bytes as Field(kNone).
    void Str(const std::u16string& s) {
        for (char16_t c : s)
            W16(c);
        W16(0);
    }
    enum Kind { kNone, kOrdinal, kString };
    // Writes one of the three forms that menu, class and title share: a zero word for none, 0xFFFF
    // plus an ordinal, or a terminated string. Their sizes differ (2, 4 or 2 * (length + 1)
    // bytes), so whatever follows has no fixed offset.
    void Field(Kind kind, uint16_t ordinal = 0, const std::u16string& s = u"") {
        if (kind == kNone)
            W16(0);
        if (kind == kOrdinal) {
            W16(0xFFFF);
            W16(ordinal);
        }
        if (kind == kString)
            Str(s);
    }
    void Align() {
        while (b.size() % 4)
            b.push_back(0);
    }
    // Passes the buffer's present address. A later append may move the buffer, so call this after
    // the last write.
    dlgtpl::Bytes bytes() const { return {b.data(), b.size()}; }
};

struct ItemSpec {
    int16_t x, y, cx, cy;
    uint32_t id;
    bool class_is_string;
    std::u16string title;
    // Number of creation data bytes behind the item. An odd count leaves the next item off its
    // 4-byte boundary until Align pads it.
    uint16_t extra;
};

// Lays out a whole extended template in file order: fixed header, the three variable fields, the
// font block if the style asks for one, then the items.
std::vector<uint8_t> BuildExtended(uint32_t style, TemplateBuilder::Kind menu,
                                   TemplateBuilder::Kind cls, TemplateBuilder::Kind title,
                                   uint16_t points, const std::u16string& face,
                                   const std::vector<ItemSpec>& items) {
    TemplateBuilder t;
    // Version 1 followed by 0xFFFF marks the extended form. A plain template has its style in
    // these four bytes.
    t.W16(1);
    t.W16(0xFFFF);
    t.W32(0);           // help id
    t.W32(0x00000100);  // ex style
    t.W32(style);
    // Taken from the list, so the stored count agrees with the items written below.
    t.W16(uint16_t(items.size()));
    t.W16(0);
    t.W16(0);  // x, y
    t.W16(200);
    t.W16(120);  // cx, cy
    t.Field(menu, 7, u"MENU");
    t.Field(cls, 0x8002, u"__my_class__");
    t.Field(title, 3, u"A title");
    // The font block exists only with this style bit. Written without it, its bytes would be taken
    // for the first item.
    if (style & dlgtpl::kStyleSetFont) {
        t.W16(points);
        t.W16(700);
        t.b.push_back(1);  // italic
        t.b.push_back(0);  // charset
        t.Str(face);
    }
    for (const auto& it : items) {
        // Padding goes in front of an item, not behind it, so the template ends with the last
        // item's own bytes.
        t.Align();
        t.W32(0);  // help id
        t.W32(0);  // ex style
        t.W32(0x50000000);
        // The cast keeps the bit pattern: -5 is stored as 0xFFFB and must read back as -5.
        t.W16(uint16_t(it.x));
        t.W16(uint16_t(it.y));
        t.W16(uint16_t(it.cx));
        t.W16(uint16_t(it.cy));
        t.W32(it.id);
        if (it.class_is_string) {
            t.Str(u"Button");
        } else {
            // An ordinal class takes 4 bytes where the string "Button" takes 14, so a walker has
            // to measure this field in each item.
            t.W16(0xFFFF);
            t.W16(0x0082);
        }
        t.Str(it.title);
        t.W16(it.extra);
        // The count word covers only these bytes, not itself. The "Odd" item comes to 24 + 14 + 8
        // + 2 + 3 = 51 bytes, so one byte of padding follows it.
        for (int i = 0; i < it.extra; ++i)
            t.b.push_back(0xAB);
    }
    return t.b;
}

TEST(DialogTemplate, WalksItemsWhateverTheHeaderFieldsHold) {
    using K = TemplateBuilder::Kind;
    const std::vector<ItemSpec> items = {
        {10, 12, 50, 14, 1001, false, u"", 0},
        {70, 40, 60, 8, 1002, true, u"Odd", 3},  // creation data, then re-alignment
        {-5, 0, 1, 1, 0x00012345, false, u"Longer title text", 0},
    };
    struct Case {
        K menu, cls, title;
    } cases[] = {{K::kNone, K::kNone, K::kNone},
                 {K::kOrdinal, K::kOrdinal, K::kOrdinal},
                 {K::kString, K::kString, K::kString},
                 {K::kOrdinal, K::kString, K::kNone}};
    for (const auto& c : cases) {
        // 0x80C800C0 already contains 0x40, the DS_SETFONT bit; clearing it gives 0x80C80080, a
        // template without a font block.
        for (uint32_t style : {0x80C800C0u | dlgtpl::kStyleSetFont, 0x80C800C0u & ~0x40u}) {
            SCOPED_TRACE(testing::Message() << int(c.menu) << int(c.cls) << int(c.title)
                                            << " style " << std::hex << style);
            auto bytes = BuildExtended(style, c.menu, c.cls, c.title, 9, u"Tahoma", items);
            dlgtpl::Bytes t{bytes.data(), bytes.size()};
            ASSERT_TRUE(dlgtpl::IsExtended(t));
            EXPECT_EQ(dlgtpl::ItemCount(t), 3);
            dlgtpl::Header h;
            ASSERT_TRUE(dlgtpl::ReadHeader(t, &h));
            EXPECT_EQ(h.cx, 200);
            EXPECT_EQ(h.cy, 120);
            EXPECT_EQ(h.ex_style, 0x100u);
            size_t item = dlgtpl::FirstItem(t);
            for (size_t i = 0; i < items.size(); ++i) {
                // Offset 0 means no item. It cannot be a real position, since the header stands
                // there.
                ASSERT_NE(item, 0u) << i;
                EXPECT_EQ(item % 4, 0u);
                dlgtpl::Item read;
                ASSERT_TRUE(dlgtpl::ReadItem(t, item, &read));
                EXPECT_EQ(read.x, items[i].x);
                EXPECT_EQ(read.y, items[i].y);
                EXPECT_EQ(read.cx, items[i].cx);
                EXPECT_EQ(read.cy, items[i].cy);
                EXPECT_EQ(read.id, items[i].id);
                item = dlgtpl::NextItem(t, item);
            }
            EXPECT_EQ(item, 0u);  // nothing behind the last item

            dlgtpl::Font font;
            ASSERT_TRUE(dlgtpl::ParseFont(t, &font));
            // An ordinal menu counts as a menu just as a named one does.
            EXPECT_EQ(font.has_menu, c.menu != K::kNone);
            if (style & dlgtpl::kStyleSetFont) {
                EXPECT_EQ(font.points, 9);
                EXPECT_EQ(font.weight, 700);
                EXPECT_TRUE(font.italic);
                EXPECT_EQ(font.face, u"Tahoma");
            } else {
                // Without a font block ParseFont still succeeds and reports defaults: 8 points,
                // weight 400, not italic.
                EXPECT_EQ(font.points, 8);
                EXPECT_EQ(font.weight, 400);
                EXPECT_FALSE(font.italic);
                EXPECT_EQ(font.face, u"Tahoma");
            }
        }
    }
}

TEST(DialogTemplate, PlainTemplateGivesCountAndFirstItem) {
    TemplateBuilder t;
    t.W32(0x80C80040);  // style with DS_SETFONT
    t.W32(0);           // ex style
    t.W16(1);           // item count at byte 8
    t.W16(0);
    t.W16(0);
    t.W16(100);
    t.W16(50);
    t.W16(0);  // menu (byte 18)
    t.W16(0);  // class
    t.Str(u"T");
    // The plain form stores only point size and face here, with no weight or italic, which is why
    // the weight is expected to be 0.
    t.W16(8);
    t.Str(u"MS Shell Dlg");
    // The fixed part is 18 bytes; menu, class, title, points and face bring it to 54, which rounds
    // up to 56.
    size_t expected = (t.b.size() + 3) & ~size_t(3);
    t.Align();
    // 24 zero bytes are exactly one plain item: 18 fixed, then empty class, title and creation
    // data words.
    t.b.resize(t.b.size() + 24, 0);
    dlgtpl::Bytes bytes = t.bytes();
    EXPECT_FALSE(dlgtpl::IsExtended(bytes));
    EXPECT_EQ(dlgtpl::ItemCount(bytes), 1);
    EXPECT_EQ(dlgtpl::FirstItem(bytes), expected);
    dlgtpl::Font font;
    ASSERT_TRUE(dlgtpl::ParseFont(bytes, &font));
    EXPECT_EQ(font.points, 8);
    EXPECT_EQ(font.weight, 0);
    EXPECT_EQ(font.face, u"MS Shell Dlg");
}

TEST(DialogTemplate, TruncatedTemplatesFailInsteadOfReadingPastTheEnd) {
    using K = TemplateBuilder::Kind;
    // Named menu, class and title, a font and creation data give the cuts every kind of
    // variable-length field to fall into, apart from ordinals.
    auto full = BuildExtended(0x80C800C0u, K::kString, K::kString, K::kString, 8, u"Tahoma",
                              {{1, 2, 3, 4, 5, true, u"Title", 2}});
    for (size_t cut = 0; cut < full.size(); ++cut) {
        // Each prefix is copied into a vector of its own, so a read past its end leaves the
        // allocation instead of landing in the rest of full.
        std::vector<uint8_t> part(full.begin(), full.begin() + long(cut));
        dlgtpl::Bytes t{part.data(), part.size()};
        dlgtpl::Font font;
        size_t item = dlgtpl::FirstItem(t);
        // Results are ignored because a cut may leave enough to succeed. Only a nonzero offset may
        // be passed on to the item readers.
        if (item) {
            dlgtpl::Item read;
            dlgtpl::ReadItem(t, item, &read);
            dlgtpl::NextItem(t, item);
        }
        dlgtpl::ParseFont(t, &font);
    }
    SUCCEED();  // the sanitizers watch every read
}

TEST(DialogTemplate, PointSizeAndFontHeight) {
    // 0xFFF8 is -8 as a signed word and becomes 8. 0x8000 stays as it is, being its own negative
    // in 16 bits.
    EXPECT_EQ(dlgtpl::NormalisePoints(0xFFF8), 8);
    EXPECT_EQ(dlgtpl::NormalisePoints(8), 8);
    EXPECT_EQ(dlgtpl::NormalisePoints(0x7FFF), 0x7FFF);
    EXPECT_EQ(dlgtpl::NormalisePoints(0x8000), 0x8000);
    // The height is points * dpi / 72, rounded and negated: 8 * 96 / 72 = 10.67 gives -11, while 8
    // * 120 / 72 = 13.33 gives -13.
    struct {
        double points, dpi;
        int height;
    } cases[] = {{8, 96, -11}, {8, 120, -13}, {9, 96, -12}, {10, 96, -13}, {14, 96, -19}};
    for (auto& c : cases) {
        EXPECT_EQ(dlgtpl::FontHeight(c.points, c.dpi), c.height) << c.points << "@" << c.dpi;
    }
}

TEST(DialogTemplate, DialogUnitsToPixels) {
    // Tahoma 8 at 96 dpi: 52 letters measure about 286 pixels -> bx 6, by 13.
    EXPECT_EQ(dlgtpl::BaseUnitX(286), 6);
    EXPECT_EQ(dlgtpl::BaseUnitX(259), 5);  // 259/26 = 9, (9+1)/2 = 5
    EXPECT_EQ(dlgtpl::BaseUnitX(0), 0);
    // Horizontal units are quarters of the base, vertical ones eighths: 200 * 6 / 4 = 300 and 200
    // * 13 / 8 = 325. The values fit adding half the divisor and then truncating towards zero, so
    // -2 gives (-12 + 2) / 4 = -2, not -3.
    struct {
        int units, base, x, y;
    } cases[] = {{200, 6, 300, 325}, {1, 6, 2, 2}, {3, 5, 4, 2}, {0, 6, 0, 0}, {-2, 6, -2, -2}};
    for (auto& c : cases) {
        EXPECT_EQ(dlgtpl::ScaleX(c.units, c.base), c.x) << c.units;
        // Base 6 goes with height 13, as in the Tahoma example; the other row uses its one base
        // for both axes, giving 3 * 5 / 8 = 1.875, rounded to 2.
        EXPECT_EQ(dlgtpl::ScaleY(c.units, c.base == 6 ? 13 : c.base), c.y) << c.units;
    }
}

}  // namespace
