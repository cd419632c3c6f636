/*
 * Checks the text helpers: paths, splitting, numbers, addresses, quoting, URL and UTF conversion
 * and MD5, then the password rules, the scrambler and the setting flags. Most tests are plain
 * calls with expected results, often from a table. The tests of wrong arguments use the
 * CallerErrors fixture, which routes assertions into two globals for as long as the test runs. The
 * setting flags are process-wide too, so what their test stores last stays in place for tests that
 * run after it.
 */
#include "core/portable/setting_flags.h"
#include "core/portable/string_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using StrExt::Split;
using V = std::vector<std::u16string>;

std::string Narrow(const std::u16string& text) {
    return StrExt::Utf16ToUtf8(text);
}

// Globals, because the hook is installed as a plain function and has no object to keep its count
// in.
int g_assertions = 0;
std::string g_lastCondition;
// Returns normally, so the helper that asserted carries on and its fallback result can be checked
// as well.
void CountAssertion(const char* condition, const char*, int) {
    ++g_assertions;
    g_lastCondition = condition;
}

// Installs the counting hook per test and takes it out afterwards, so assertions of other tests
// are not counted. The count is cleared each time, but g_lastCondition is not, so check the count
// before trusting the text.
class CallerErrors : public testing::Test {
protected:
    void SetUp() override {
        g_assertions = 0;
        SetAssertionHook(CountAssertion);
    }
    void TearDown() override { SetAssertionHook(nullptr); }
};

TEST(StrExt, JoinPath) {
    // Backslashes at the end of the folder and the start of the name are dropped and exactly one
    // is put between, so an empty folder still gives a leading backslash and an empty name a
    // trailing one.
    const struct {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* joined;
    } cases[] = {
        {u"C:\\data\\\\", u"\\log.txt", u"C:\\data\\log.txt"},
        {u"C:\\data", u"log.txt", u"C:\\data\\log.txt"},
        {u"", u"log.txt", u"\\log.txt"},
        {u"C:\\data", u"", u"C:\\data\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrExt::JoinPath(c.folder, c.name), c.joined);
    }
}

TEST(StrExt, Replace) {
    EXPECT_EQ(StrExt::Replace(u"abc", u"x", u"y"), u"abc");
    // The search runs from the left and goes on after the replaced part: the first two letters
    // become b and the single a left over no longer matches.
    EXPECT_EQ(StrExt::Replace(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(StrExt::Replace(u"a.b.c", u".", u"::"), u"a::b::c");
    EXPECT_EQ(StrExt::Replace(u"abab", u"ab", u"ab"), u"abab");
    EXPECT_EQ(StrExt::Replace(u"", u"a", u"b"), u"");
}

TEST_F(CallerErrors, ReplaceAndSplitReportAnEmptyPattern) {
    // An empty pattern would match everywhere, so the text comes back unchanged after one
    // assertion. Split answers the same mistake with an empty list, which no valid separator
    // yields: even an empty text gives one empty piece.
    EXPECT_EQ(StrExt::Replace(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(g_assertions, 1);
    EXPECT_EQ(g_lastCondition, "!strFind.IsEmpty()");
    EXPECT_TRUE(Split(u"abc", u"").empty());
    EXPECT_EQ(g_assertions, 2);
    EXPECT_EQ(g_lastCondition, "false");
}

TEST(StrExt, Split) {
    // The number of pieces is the number of separators plus one, so a trailing separator adds an
    // empty piece: two dots give three.
    EXPECT_EQ(Split(u"a.b.", u"."), (V{u"a", u"b", u""}));
    EXPECT_EQ(Split(u"abc", u"."), (V{u"abc"}));
    EXPECT_EQ(Split(u"", u"."), (V{u""}));
    EXPECT_EQ(Split(u"a::b", u"::"), (V{u"a", u"b"}));
    EXPECT_EQ(Split(u"..", u"."), (V{u"", u"", u""}));
}

TEST(StrExt, Numbers) {
    // Reading stops at the first character that is not a digit, and a text that starts with one
    // gives 0, the same as a real zero.
    EXPECT_EQ(StrExt::StringToInt(u"-12x3"), -12);
    EXPECT_EQ(StrExt::StringToInt(u"x12"), 0);
    EXPECT_EQ(StrExt::StringToInt(u""), 0);
    EXPECT_EQ(StrExt::StringToInt(u"2147483647"), 2147483647);
    EXPECT_EQ(StrExt::StringToInt(u"-2147483648"), -2147483647 - 1);
    // Too many digits wrap modulo 2^32 (never undefined): 10^20 - 1 leaves 1661992959, and
    // one more than the largest int reads as the smallest.
    EXPECT_EQ(StrExt::StringToInt(u"99999999999999999999"), 1661992959);
    EXPECT_EQ(StrExt::StringToInt(u"2147483648"), -2147483647 - 1);
    EXPECT_EQ(StrExt::StringToInt(u"-99999999999999999999"), -1661992959);
    // Nine digits exceed 32 bits; the low 32 are kept, FFFFFFFF, which is -1 as an int.
    EXPECT_EQ(StrExt::HexToInt(u"1FFFFFFFF"), -1);
    EXPECT_EQ(StrExt::HexToInt(u"1fz"), 31);
    EXPECT_EQ(StrExt::HexToInt(u"FF"), 255);
    EXPECT_EQ(StrExt::HexToInt(u""), 0);
    EXPECT_EQ(StrExt::IntToString(0), u"0");
    EXPECT_EQ(StrExt::IntToString(-45), u"-45");
    // The smallest int has no positive counterpart, so negating it as an int before printing would
    // overflow.
    EXPECT_EQ(StrExt::IntToString(-2147483647 - 1), u"-2147483648");
    // Uses the low byte alone: 0x1A5 leaves A5. The result keeps two digits, so 7 gives 07.
    EXPECT_EQ(StrExt::ByteToHex(0x1A5), u"A5");
    EXPECT_EQ(StrExt::ByteToHex(7), u"07");
    EXPECT_TRUE(StrExt::IsAllDigits(u"0123"));
    EXPECT_FALSE(StrExt::IsAllDigits(u""));
    EXPECT_FALSE(StrExt::IsAllDigits(u"12a"));
}

TEST(StrExt, IsIPv4Address) {
    // Four decimal parts of 0 to 255 are required. 4294967296 is 2^32 and would pass as 0 if the
    // part were summed in 32 bits without a range check; leading zeros are accepted at any length
    // tried here.
    const struct {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"0.0.0.0", true},
        {u"255.255.255.255", true},
        {u"198.18.0.1", true},
        {u"1.2.3", false},
        {u"1.2.3.4.5", false},
        {u"1.2.3.256", false},
        {u"1..3.4", false},
        {u"1.2.3.a", false},
        {u"4294967296.0.0.1", false},
        {u"00000000001.0.0.1", true},
        {u"", false},
        {u"-1.2.3.4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrExt::IsIPv4Address(c.text), c.valid) << Narrow(c.text);
    }
}

TEST(StrExt, CsvQuote) {
    // Quotes are added when the field holds a comma, a quote or a line break, and quotes inside
    // are doubled.
    EXPECT_EQ(StrExt::CsvQuote(u"a,b"), u"\"a,b\"");
    EXPECT_EQ(StrExt::CsvQuote(u"plain"), u"plain");
    EXPECT_EQ(StrExt::CsvQuote(u"say \"hi\""), u"\"say \"\"hi\"\"\"");
    EXPECT_EQ(StrExt::CsvQuote(u"line\nbreak"), u"\"line\nbreak\"");
}

TEST(StrExt, UrlEncodeAndDecode) {
    EXPECT_EQ(StrExt::UrlEncode(u" "), u"+");
    // Letters, digits, '-', '_' and '.' stay as they are, but '~' is escaped. Other characters are
    // escaped per UTF-8 byte, so the euro sign below takes three escapes.
    EXPECT_EQ(StrExt::UrlEncode(u"a-b_c.d~"), u"a-b_c.d%7E");
    EXPECT_EQ(StrExt::UrlEncode(u"\u00e9\u20ac"), u"%C3%A9%E2%82%AC");
    EXPECT_EQ(StrExt::UrlDecode(u"a+b%41%e2%82%ac"), u"a bA\u20ac");
    EXPECT_EQ(StrExt::UrlDecode(StrExt::UrlEncode(u"x y/\u00e9")), u"x y/\u00e9");
    // Characters below '-' other than '+' and '%' are dropped.
    EXPECT_EQ(StrExt::UrlDecode(u"a!b,c"), u"abc");
    // An escape cut short by the end of the text stays in bounds.
    EXPECT_EQ(StrExt::UrlDecode(u"ab%"), u"ab");
    EXPECT_EQ(StrExt::UrlDecode(u"ab%4"), u"ab\u0004");
    EXPECT_EQ(StrExt::UrlDecode(u"%zz"), u"");  // HexToInt of "zz" is 0: the text ends there
}

TEST(StrExt, Md5HexOverUtf16LittleEndianBytes) {
    EXPECT_EQ(StrExt::Md5HexOfString(u""), u"d41d8cd98f00b204e9800998ecf8427e");
    // "a" as the two bytes 61 00.
    const unsigned char a_le[] = {0x61, 0x00};
    EXPECT_EQ(StrExt::Md5HexOfString(u"a"), StrExt::Md5Hex(a_le, 2));
    EXPECT_NE(StrExt::Md5HexOfString(u"a"), StrExt::Md5HexOfAnsi("a"));
    // A character above 0xFF puts its high byte second.
    const unsigned char euro_le[] = {0xAC, 0x20};
    EXPECT_EQ(StrExt::Md5HexOfString(u"\u20ac"), StrExt::Md5Hex(euro_le, 2));
    EXPECT_EQ(StrExt::Md5HexOfAnsi("abc"), u"900150983cd24fb0d6963f7d28e17f72");
}

TEST(StrExt, Utf8AndUtf16) {
    EXPECT_EQ(StrExt::Utf16ToUtf8(u"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(StrExt::Utf8ToUtf16("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
    EXPECT_EQ(StrExt::Utf8ToUtf16("\xff"
                                  "a\xc3"),
              u"\ufffda\ufffd");
    EXPECT_EQ(StrExt::Utf8ToUtf16("\xc0\xaf"), u"\ufffd\ufffd");  // overlong: two bad bytes
    // A surrogate without its partner is written as U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(StrExt::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(PasswordFormat, Rules) {
    // The results are -2 for a length outside 8 to 20 and -3 for a forbidden character or a
    // missing letter or digit. A null text gives -1.
    const struct {
        const char16_t* text;
        int result;
    } cases[] = {
        {u"abc1234", -2},
        {u"abcdefghij1234567890x", -2},
        {u"abcdefgh", -3},
        {u"abcd 1234", -3},
        {u"abcd1234", 0},
        {u"12345678", -3},
        {u"ab/()$&@\".,!'[]{}#%^*_\\|~<>1", -2},
        {u"a1/()$&@\".,!'", 0},
        {u"abcd1234\u00e9", -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckPasswordFormat(c.text, 64), c.result) << Narrow(c.text);
    }
    EXPECT_EQ(CheckPasswordFormat(nullptr, 64), -1);
    // The length is counted up to the maximum count only.
    EXPECT_EQ(CheckPasswordFormat(u"abcd1234efgh", 7), -2);
    // A text that runs past the count is too long, whatever follows; nothing past the count is
    // read (a buffer of exactly the count, without terminator, is safe to pass).
    EXPECT_EQ(CheckPasswordFormat(u"ab920fac7d9bc33d54b9c1a25", 20), -2);
    // The terminator has to lie within the count, so a password of the full 20 characters needs a
    // count of at least 21; with 20 it is taken as too long.
    EXPECT_EQ(CheckPasswordFormat(u"ab3313b56b0b87f8e080", 21), 0);
    EXPECT_EQ(CheckPasswordFormat(u"ab3313b56b0b87f8e080", 20), -2);
    const std::u16string unterminated(u"abcd1234");
    std::vector<char16_t> exact(unterminated.begin(), unterminated.end());
    EXPECT_EQ(CheckPasswordFormat(exact.data(), int(exact.size())), -2);
    EXPECT_EQ(ClassifyPasswordChar(u'Z'), 1);
    EXPECT_EQ(ClassifyPasswordChar(u'5'), 2);
    EXPECT_EQ(ClassifyPasswordChar(u'~'), 3);
    EXPECT_EQ(ClassifyPasswordChar(u'-'), 0);
    EXPECT_EQ(ClassifyPasswordChar(u'+'), 0);
}

TEST(Scrambler, RoundTripsBelow256AndUsesCapitalLetters) {
    // Includes 0xFF, the highest character the two letters per character are tested to carry.
    const std::u16string text = u"Hello, World! \u00e9\u00ff\u0001";
    for (unsigned key : {0u, 1u, 0x1234u, 0xFFFFu, 0x12345678u}) {
        std::u16string scrambled = ScrambleText(text, key);
        ASSERT_EQ(scrambled.size(), text.size() * 2);
        for (char16_t c : scrambled) {
            EXPECT_TRUE(c >= u'A' && c <= u'Z');
        }
        EXPECT_EQ(UnscrambleText(scrambled, key), text);
        EXPECT_EQ(UnscrambleText(scrambled + u"Q", key), text);  // odd last letter ignored
    }
    EXPECT_NE(ScrambleText(text, 1), ScrambleText(text, 2));
    EXPECT_EQ(ScrambleText(u"a", 0x10000), ScrambleText(u"a", 0));  // 16-bit key
}

TEST(SettingFlags, SettersStoreZeroOrOne) {
    EXPECT_EQ(SetInternetDiscoveryFlag(7), 1);
    EXPECT_EQ(GetInternetDiscoveryFlag(), 1);
    EXPECT_EQ(g_bInternetDiscovery, 1);
    EXPECT_EQ(SetInternetDiscoveryFlag(0), 0);
    EXPECT_EQ(SetAllowScreenSaverFlag(-1), 1);
    EXPECT_EQ(SetAllowUsageTrackingFlag(0), 0);
    EXPECT_EQ(GetAllowUsageTrackingFlag(), 0);
    EXPECT_EQ(SetAdvancedLoginDoneFlag(300), 1);
    EXPECT_EQ(g_bAdvancedLoginDone, 1);
    SetAdvancedDiscoveryFlag(1);
    g_bAdvancedInternet = 0;
    // Both the advanced discovery flag and g_bAdvancedInternet have to be set; the steps here
    // clear one at a time.
    EXPECT_FALSE(IsAdvancedInternetOn());
    g_bAdvancedInternet = 1;
    EXPECT_TRUE(IsAdvancedInternetOn());
    SetAdvancedDiscoveryFlag(0);
    EXPECT_FALSE(IsAdvancedInternetOn());
    g_bAdvancedInternet = 0;
    SetAllowUsageTrackingFlag(1);
    SetAdvancedLoginDoneFlag(0);
}

}  // namespace
