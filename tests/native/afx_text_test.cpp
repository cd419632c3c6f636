// The 16-bit text routines behind CString.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "compat/afx/portable/afx_text.h"

namespace {

using afx_text::Format;

TEST(AfxText, Formats) {
    EXPECT_EQ(Format(u"%s %u.%u.%u.%u", u"Version", 1u, 2u, 3u, 4u), u"Version 1.2.3.4");
    EXPECT_EQ(Format(u"%04d-%02d-%02d_%02d", 2024, 3, 7, 9), u"2024-03-07_09");
    EXPECT_EQ(Format(u"[%5s|%-5s]", u"ab", u"cd"), u"[   ab|cd   ]");
    EXPECT_EQ(Format(u"%.2s", u"abcdef"), u"ab");
    EXPECT_EQ(Format(u"%hs and %S", "narrow", "also"), u"narrow and also");
    EXPECT_EQ(Format(u"%ls", u"wide"), u"wide");
    EXPECT_EQ(Format(u"%c%c", int(u'\u00e9'), int(u'x')), u"\u00e9x");
    EXPECT_EQ(Format(u"%x %X %#x", 255u, 255u, 255u), u"ff FF 0xff");
    EXPECT_EQ(Format(u"%d %ld %lld %I64d", -1, long(-2), -3LL, -4LL), u"-1 -2 -3 -4");
    EXPECT_EQ(Format(u"%lu", (unsigned long)0xFFFFFFFFu), u"4294967295");
    EXPECT_EQ(Format(u"%zu", size_t(12)), u"12");
    EXPECT_EQ(Format(u"%.1f%%", 99.44), u"99.4%");
    EXPECT_EQ(Format(u"%*d|%-*d|", 4, 7, 3, 8), u"   7|8  |");
    EXPECT_EQ(Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
    EXPECT_EQ(Format(u"100%"), u"100%");  // a lone % at the end is kept
    EXPECT_EQ(Format(u"%q"), u"%q");      // unknown conversions are copied
    EXPECT_EQ(Format(u"%s", u"\u4e2d\u6587"), u"\u4e2d\u6587");
}

TEST(AfxText, ReplaceTrimCompare) {
    std::u16string s = u"a.b.c";
    EXPECT_EQ(afx_text::Replace(s, u".", u"::"), 2);
    EXPECT_EQ(s, u"a::b::c");
    EXPECT_EQ(afx_text::Replace(s, u"", u"x"), 0);
    std::u16string aa = u"aaaa";
    EXPECT_EQ(afx_text::Replace(aa, u"aa", u"a"), 2);  // no re-scan of replaced text
    EXPECT_EQ(aa, u"aa");
    std::u16string t = u" \t x y \r\n";
    afx_text::TrimLeft(t, afx_text::Blanks());
    afx_text::TrimRight(t, afx_text::Blanks());
    EXPECT_EQ(t, u"x y");
    std::u16string blank = u"   ";
    afx_text::TrimRight(blank, afx_text::Blanks());
    EXPECT_EQ(blank, u"");
    EXPECT_EQ(afx_text::CompareNoCase(u"Tahoma", u"TAHOMA"), 0);
    EXPECT_LT(afx_text::CompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(afx_text::Compare(u"b", u"a"), 0);
    EXPECT_LT(afx_text::CompareNoCase(u"ab", u"abc"), 0);
    EXPECT_EQ(afx_text::Length(u"abc"), 3u);
    EXPECT_EQ(afx_text::Length(nullptr), 0u);
}

TEST(AfxText, Utf8RoundTripAndInvalidInput) {
    std::u16string text = u"A\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(afx_text::FromUtf8(afx_text::ToUtf8(text)), text);
    EXPECT_EQ(afx_text::FromUtf8("\xE4\xB8"), u"\uFFFD");  // truncated at the end
    EXPECT_EQ(afx_text::FromUtf8("a\xFF"
                                 "b"),
              u"a\uFFFDb");  // invalid lead byte
    EXPECT_EQ(afx_text::FromUtf8("\xC3"
                                 "a"),
              u"\uFFFDa");  // bad continuation
    EXPECT_EQ(afx_text::ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(AfxText, Utf8IsStrict) {
    // Overlong forms and encoded surrogates are not text; a cut sequence keeps what follows.
    const struct {
        const char* bytes;
        const char16_t* text;
    } cases[] = {
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"a\xC0\x80z", u"a\uFFFD\uFFFDz"},                  // overlong NUL
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded lone surrogate
        {"\xE2\x41", u"\uFFFDA"},                           // cut short: the "A" stays
        {"\xF0\x9F\x98\x41", u"\uFFFDA"},                   // one U+FFFD for the cut piece
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(afx_text::FromUtf8(c.bytes), c.text) << c.bytes;
        // %hs goes through the same reader.
        EXPECT_EQ(Format(u"%hs", c.bytes), c.text) << c.bytes;
    }
}

TEST(AfxText, FieldWidthsAgreeWithTheCLibrary) {
    // '*' with INT_MIN: left-justified, width capped (no overflow on negation).
    const std::u16string widest = Format(u"%*d|", INT_MIN, 7);
    ASSERT_EQ(widest.size(), 4097u);
    EXPECT_EQ(widest.substr(0, 2), u"7 ");
    EXPECT_EQ(widest.back(), u'|');
    EXPECT_EQ(Format(u"%*d|", INT_MAX, 1).size(), 4097u);
    EXPECT_EQ(Format(u"%.*d", -5, 42), u"42");  // a negative precision counts as none
    // Fields wider than any fixed buffer come back whole.
    char expected[1024];
    snprintf(expected, sizeof expected, "%300d|%-.300f", -12345, 1.5);
    const std::u16string wide = Format(u"%300d|%-.300f", -12345, 1.5);
    EXPECT_EQ(wide, std::u16string(expected, expected + strlen(expected)));
    snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(Format(u"%f", 1e300), std::u16string(expected, expected + strlen(expected)));
}

}  // namespace
