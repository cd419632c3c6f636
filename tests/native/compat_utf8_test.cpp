// The one UTF-8 / UTF-16 codec, and the readers of the tree that go through it.
#include <gtest/gtest.h>

#include <string>

#include "compat/afx/portable/afx_text.h"
#include "compat/utf8/portable/utf8.h"
#include "core/portable/config_ini.h"
#include "core/portable/log_line.h"
#include "core/portable/string_helpers.h"

namespace {

// Bytes are held in a std::string and not as a pointer, so a case can contain a NUL.
struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;  // what every reader makes of the bytes
    bool valid;
};

// In broken input, a start that could still have become a character is replaced as one piece, and
// a byte that fits nowhere is replaced alone. So E2 82 41 gives one U+FFFD and then A, while ED A0
// 80 gives three, because A0 may not follow ED and neither A0 nor 80 can begin a character.
const Case kCases[] = {
    {"ascii", "abc", u"abc", true},
    {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u00E9\u4E2D\U0001F600",
     true},
    {"edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
     u"\u0080\u07FF\u0800\uD7FF\uE000\U0010FFFF", true},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
    {"overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD", false},
    {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
    {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"cut short then letter", "\xE2\x41", u"\uFFFDA", false},
    {"cut after two of three", "\xE2\x82\x41", u"\uFFFDA", false},
    {"cut at the end", "a\xF0\x9F\x98", u"a\uFFFD", false},
    {"lone continuation", "\x80z", u"\uFFFDz", false},
    {"bytes never in UTF-8", "\xFE\xFF\xF5", u"\uFFFD\uFFFD\uFFFD", false},
    {"embedded NUL is text", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
};

// Runs the same table through the codec, the string helpers, the afx text functions, the ini
// reader and the log filter, so a reader with rules of its own shows up as a mismatch.
TEST(Utf8Codec, EveryReaderAgrees) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::IsValid(c.bytes), c.valid);
        EXPECT_EQ(utf8::ToUtf16(c.bytes), c.text);
        EXPECT_EQ(StrExt::Utf8ToUtf16(c.bytes), c.text);
        EXPECT_EQ(afx_text::FromUtf8(c.bytes), c.text);
        // config.ini: a value after "k=", without BOM, is read as UTF-8 (NUL ends a line).
        if (c.bytes.find('\0') == std::string::npos) {
            const std::string file = "[s]\nk=" + c.bytes + "\n";
            const IniDocument document =
                ParseIni(reinterpret_cast<const uint8_t*>(file.data()), file.size());
            ASSERT_EQ(document.sections.size(), 1u);
            ASSERT_EQ(document.sections[0].lines.size(), 1u);
            EXPECT_EQ(document.sections[0].lines[0].value, c.text);
        }
        // The log keeps valid text and marks each byte of an invalid piece.
        std::string line = c.bytes;
        // Works in place on the raw buffer, so the length cannot change and a bad byte can be
        // overwritten but not widened into a three-byte U+FFFD.
        cvr::ReplaceInvalidUtf8(&line[0], int(line.size()));
        EXPECT_TRUE(utf8::IsValid(line));
        EXPECT_EQ(line == c.bytes, c.valid);
        // Only valid input survives the way back: C0 AF decodes to two U+FFFD, which would encode
        // to six bytes.
        if (c.valid) {
            EXPECT_EQ(utf8::FromUtf16(c.text), c.bytes);
        }
    }
}

// The length tells a caller how far to advance. For F0 9F 41 it is 2, so the 41 is left for the
// next step and still reads as A; taking 3 would swallow it.
TEST(Utf8Codec, DecodeOneReportsTheMaximalSubpart) {
    const struct {
        std::string bytes;
        uint32_t code_point;
        size_t length;
        bool valid;
    } cases[] = {
        {"A", 'A', 1, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF0\x9F\x98", utf8::kReplacement, 3, false},
        {"\xF0\x9F\x41", utf8::kReplacement, 2, false},
        {"\xE0\x9F\x80", utf8::kReplacement, 1, false},  // second byte out of its range
        {"\xC1\xBF", utf8::kReplacement, 1, false},
    };
    for (const auto& c : cases) {
        const utf8::Step step =
            utf8::DecodeOne(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(step.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(step.length, c.length) << c.bytes;
        EXPECT_EQ(step.valid, c.valid) << c.bytes;
    }
}

// A surrogate without its partner becomes U+FFFD, written as EF BF BD. A pair in the wrong order,
// low before high, counts as two lone ones and gives two replacements.
TEST(Utf8Codec, EncodersWriteValidUtf8) {
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"a\u00E9\U0001F600", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},          // lone high
        {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},  // lone low
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::FromUtf16(c.text), c.bytes);
        EXPECT_EQ(StrExt::Utf16ToUtf8(c.text), c.bytes);
        EXPECT_EQ(afx_text::ToUtf8(c.text), c.bytes);
        // Ties the check to the round trip: well-formed text comes back unchanged, while a
        // replaced surrogate comes back as U+FFFD and differs.
        EXPECT_EQ(utf8::IsWellFormedUtf16(c.text.data(), c.text.size()),
                  utf8::ToUtf16(c.bytes) == c.text);
    }
    std::string out;
    // Code points passed in directly follow the same rule: a surrogate value and one just above
    // 0x10FFFF are each written as U+FFFD.
    utf8::AppendUtf8(&out, 0xDFFF);
    utf8::AppendUtf8(&out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
