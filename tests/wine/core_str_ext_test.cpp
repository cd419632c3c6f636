// The system conversions of StrExt and the GUID text.
#include "wine_gtest.h"

#include <windows.h>

#include <regex>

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
