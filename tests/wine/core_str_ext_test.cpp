// The conversions of StrExt (UTF-8 against the codec, the ANSI code page) and the GUID text.
#include "wine_gtest.h"

#include <windows.h>

#include <regex>

#include "compat/utf8/portable/utf8.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"

namespace {

TEST(StrExtWin32, Utf8ConversionsRoundTrip) {
    const std::u16string text = u"Caf\u00e9 \u20ac \U0001F600";
    std::string utf8 = StrExt::WideToUtf8(text);
    EXPECT_EQ(utf8, "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
    EXPECT_EQ(StrExt::Utf8ToWide(utf8), text);
    EXPECT_EQ(StrExt::FromUtf8(utf8), text);
    EXPECT_EQ(StrExt::ToUtf8(text), utf8);
    EXPECT_EQ(StrExt::Utf8ToWide(""), u"");
    // Up to the first terminator.
    EXPECT_EQ(StrExt::Utf8ToWide(std::string("ab\0cd", 5)), u"ab");
}

// Every UTF-8 conversion of the Win32 code gives what the one codec gives, also for ill-formed
// input: each bad piece is one U+FFFD by the codec's rule, a lone surrogate U+FFFD.
TEST(StrExtWin32, Utf8ConversionsAreTheCodecs) {
    const struct {
        const char* name;
        std::string bytes;
    } utf8Rows[] = {
        {"ASCII", "plain"},
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a stray continuation byte", "a\x80z"},
        {"an overlong form", "a\xc0\x80z"},
        {"an encoded surrogate", "a\xed\xa0\x80z"},
        {"above U+10FFFF", "a\xf4\x90\x80\x80z"},
        {"a cut sequence before a character", "a\xe2\x82z"},
        {"a cut sequence at the end", "a\xf0\x9f\x98"},
        {"bytes that never start a sequence", "a\xf8\x88\x80\x80\x80\xfe\xffz"},
    };
    for (const auto& row : utf8Rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StrExt::Utf8ToWide(row.bytes), utf8::ToUtf16(row.bytes));
        EXPECT_EQ(StrExt::FromUtf8(row.bytes), utf8::ToUtf16(row.bytes));
    }
    const struct {
        const char* name;
        std::u16string text;
    } utf16Rows[] = {
        {"a pair", u"a\U0001F600z"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"z"},
        {"a lone low surrogate", std::u16string(u"a") + char16_t(0xDE00) + u"z"},
        {"a high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D)},
        {"two high surrogates", std::u16string(u"a") + char16_t(0xD83D) + char16_t(0xD83D)},
        {"reversed pair", std::u16string(u"a") + char16_t(0xDE00) + char16_t(0xD83D) + u"z"},
    };
    for (const auto& row : utf16Rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = utf8::FromUtf16(row.text);
        EXPECT_EQ(StrExt::WideToUtf8(row.text), bytes);
        EXPECT_EQ(StrExt::ToUtf8(row.text), bytes);
        // A stored password is its text's UTF-8 under the user's protection.
        std::u16string plain;
        ASSERT_TRUE(RevealStoredPassword(MakeStoredPassword(row.text), &plain));
        EXPECT_EQ(plain, utf8::ToUtf16(bytes));
    }
}

TEST(StrExtWin32, AnsiConversionsFollowTheCodePage) {
    EXPECT_EQ(StrExt::AnsiToWide("plain ASCII"), u"plain ASCII");
    EXPECT_EQ(StrExt::WideToAnsi(u"plain ASCII"), "plain ASCII");
    EXPECT_EQ(StrExt::ToAnsi(StrExt::ToWide("x-1")), "x-1");
    // Whatever the ANSI code page, its own bytes come back unchanged.
    std::u16string wide = StrExt::AnsiToWide("\xe9");
    ASSERT_EQ(wide.size(), 1u);
    if (GetACP() == 1252) {
        EXPECT_EQ(wide, u"\u00e9");
    }
    EXPECT_EQ(StrExt::WideToAnsi(wide), "\xe9");
}

TEST(StrExtWin32, GuidTextHasTheFixedShape) {
    std::u16string a = StrExt::GuidString();
    std::u16string b = StrExt::GuidString();
    EXPECT_NE(a, b);
    std::string text = StrExt::WideToUtf8(a);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
        << text;
}

TEST(StrExtWin32, WideTextForTheWindowsApi) {
    std::u16string text = u"abc";
    EXPECT_EQ(lstrlenW(StrExt::AsWide(text)), 3);
    EXPECT_EQ(StrExt::FromWide(L"xyz"), u"xyz");
    EXPECT_EQ(StrExt::FromWide(nullptr), u"");
}

}  // namespace
