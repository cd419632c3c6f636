/*
 * Pins down how the saved computer list is written to an INI file and read back. IniFromComputers
 * and SerializeIni turn the list into UTF-16 bytes, ParseIni and ComputersFromIni lead back, and
 * the tests go round this path or enter it with handmade text. Loading goes by the position of a
 * section's lines and not by their keys, so the order of the eight lines is part of the format.
 */
#include "core/portable/config_ini.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes the mark FF FE and then the low byte of each unit first. A character beyond U+FFFF is
// already two units and needs no extra step.
std::vector<uint8_t> Utf16File(const std::u16string& text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char16_t c : text) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

IniDocument Parse(const std::u16string& text) {
    const std::vector<uint8_t> bytes = Utf16File(text);
    return ParseIni(bytes.data(), bytes.size());
}

// Fills the stored fields with sample values. The index is not set here; loading supplies it from
// the place in the list.
ServerInfo Computer(const char16_t* name, const char16_t* address, int internet = 0) {
    ServerInfo c;
    c.name = name;
    c.address = address;
    c.password = u"c2VjcmV0";
    c.port = u"6783";
    c.resolution = u"1024*768";
    c.internet = internet;
    c.uuid = u"0123456789abcdef0123456789abcdef";
    c.serverType = 2;
    return c;
}

TEST(ConfigIni, GoldenBytesForASavedList) {
    const std::vector<ServerInfo> list = {Computer(u"Den", u"198.18.0.7"),
                                          Computer(u"Büro", u"b@example.org", 1)};
    const std::u16string expected =
        u"[Server-0]\r\n"
        u"Computer Name=Den\r\nAddress=198.18.0.7\r\nPassword=c2VjcmV0\r\nPort=6783\r\n"
        u"Resolution=1024*768\r\nIS_WAN=0\r\nUUID=0123456789abcdef0123456789abcdef\r\n"
        u"ServerType=2\r\n"
        u"\r\n"
        u"[Server-1]\r\n"
        u"Computer Name=B\u00FCro\r\nAddress=b@example.org\r\nPassword=c2VjcmV0\r\nPort=6783\r\n"
        u"Resolution=1024*768\r\nIS_WAN=1\r\nUUID=0123456789abcdef0123456789abcdef\r\n"
        u"ServerType=2\r\n";
    // A blank line separates sections but does not follow the last one, and an empty document
    // still gets its two-byte mark.
    const std::vector<uint8_t> bytes = SerializeIni(IniFromComputers(list));
    EXPECT_EQ(bytes, Utf16File(expected));
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    EXPECT_EQ(SerializeIni(IniDocument()), std::vector<uint8_t>({0xFF, 0xFE}));

    const std::vector<ServerInfo> back = ComputersFromIni(ParseIni(bytes.data(), bytes.size()));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(SameStoredFields(back[0], list[0]));
    EXPECT_TRUE(SameStoredFields(back[1], list[1]));
    EXPECT_EQ(back[1].index, 1);
}

TEST(ConfigIni, ValuesAreTakenByPositionAndOnlyEightLineSectionsLoad) {
    const IniDocument document = Parse(
        u"; written by hand\r\n"
        u"[Server-0]\r\n"
        u"UUID=1\r\nServerType=x\r\nIS_WAN=2\r\nResolution=r\r\nPort=p\r\nPassword=w\r\n"
        u"Address=  a b  \r\nComputer Name=n\r\n"
        u"[seven]\nA=1\nB=2\nC=3\nD=4\nE=5\nF=6\nG=7\n"
        u"[nine]\nA=1\nB=2\nC=3\nD=4\nE=5\nF=6\nG=7\nH=8\nI=9\n"
        u"[other names]\n\n  a = 1\nb=2\nc\nd=4\ne=5\nf=  -12abc\ng=7\nh=\t+8\n"
        // A comment inside a section is no line of it: the computer still loads.
        u"[Server-3]\nComputer Name=c\n; note\n  ;indented\nAddress=a\nPassword=\nPort=6783\n"
        u"Resolution=r\nIS_WAN=0\nUUID=\nServerType=1\n");
    EXPECT_EQ(document.preamble.size(), 0u);
    ASSERT_EQ(document.sections.size(), 5u);
    // The sections with seven and nine lines are passed over. The one called "other names" loads
    // despite its name: blank lines do not count, and the bare c does, which makes eight.
    const std::vector<ServerInfo> list = ComputersFromIni(document);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].name, u"c");
    EXPECT_EQ(list[2].address, u"a");
    EXPECT_EQ(list[2].serverType, 1);
    // UUID=1 is the first line, so 1 becomes the name whatever its key says. Computer Name=n comes
    // last and is read as the server type.
    EXPECT_EQ(list[0].name, u"1");
    EXPECT_EQ(list[0].address, u"x");
    EXPECT_EQ(list[0].password, u"2");
    EXPECT_EQ(list[0].port, u"r");
    EXPECT_EQ(list[0].resolution, u"p");
    EXPECT_EQ(list[0].internet, 0);  // "w" is no number
    EXPECT_EQ(list[0].uuid, u"a b");
    EXPECT_EQ(list[0].serverType, 0);  // "n"
    EXPECT_EQ(list[1].name, u"1");
    EXPECT_EQ(list[1].password, u"c");  // a line without "=" is its own value
    EXPECT_EQ(list[1].internet, -12);
    EXPECT_EQ(list[1].serverType, 8);
}

TEST(ConfigIni, EncodingsAndLineEnds) {
    // A lone carriage return ends a line here. C3 A9 and F0 9F 98 80 are valid sequences, while
    // the stray FF becomes U+FFFD instead of failing the parse.
    const std::string utf8 = "\xEF\xBB\xBF[S]\rk=\xC3\xA9\xF0\x9F\x98\x80\xFF\n";
    IniDocument d = ParseIni(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0].lines[0].value, u"\u00E9\U0001F600\uFFFD");

    const uint8_t bigEndian[] = {0xFE, 0xFF, 0, '[', 0, 'x', 0, ']', 0, '\n', 0, 'k', 0, '=', 0};
    d = ParseIni(bigEndian, sizeof(bigEndian));  // the odd last byte is dropped
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0].name, u"x");
    EXPECT_EQ(d.sections[0].lines[0].key, u"k");

    // A zero unit ends a line just as a line break does. The length 15 is given because the string
    // would otherwise stop at its first zero. The section name runs up to the last bracket, so
    // [b]] yields b].
    d = Parse(std::u16string(u"[a]\0k=v\0\0[b]]\0", 15));
    ASSERT_EQ(d.sections.size(), 2u);
    EXPECT_EQ(d.sections[1].name, u"b]");
    EXPECT_TRUE(ParseIni(nullptr, 0).sections.empty());
}

TEST(ConfigIni, LineBreaksInValuesCannotInjectKeysOrSections) {
    // Each carriage return, line feed and zero in a value becomes one space, so a \r\n pair leaves
    // two. Unreplaced, the breaks in the name would start a second section when the file is read
    // again.
    ServerInfo evil = Computer(u"pc\r\n[Server-9]\r\nPassword=stolen", u"a\nUUID=x");
    evil.port = std::u16string(
        u"67\0"
        u"83",
        5);
    const std::vector<uint8_t> bytes = SerializeIni(IniFromComputers({evil}));
    const IniDocument back = ParseIni(bytes.data(), bytes.size());
    ASSERT_EQ(back.sections.size(), 1u);
    ASSERT_EQ(back.sections[0].lines.size(), 8u);
    EXPECT_EQ(back.sections[0].lines[0].value, u"pc  [Server-9]  Password=stolen");
    EXPECT_EQ(back.sections[0].lines[1].value, u"a UUID=x");
    EXPECT_EQ(back.sections[0].lines[3].value, u"67 83");
}

TEST(ConfigIni, Numbers) {
    // Leading blanks and one sign are accepted, reading stops at the first character that is no
    // digit, and values beyond int are held at its limits. A blank after the sign leaves no
    // digits, hence 0 for "- 1".
    const struct {
        const char16_t* text;
        int value;
    } cases[] = {{u"", 0},
                 {u"1", 1},
                 {u"  -7", -7},
                 {u"+3x", 3},
                 {u"x3", 0},
                 {u"99999999999", 2147483647},
                 {u"-99999999999", -2147483647 - 1},
                 {u"- 1", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIniInt(c.text), c.value);
    }
    EXPECT_EQ(FormatIniInt(-12), u"-12");
}

TEST(ConfigIni, UpdateRemoveAndRenumber) {
    std::vector<ServerInfo> list;
    for (const char16_t* name : {u"a", u"b", u"c"}) {
        list.push_back(Computer(name, u"h"));
    }
    IniDocument d = IniFromComputers(list);
    d.sections.insert(d.sections.begin() + 2, IniSection{u"Notes", {{u"k", u"v", true}}});

    // Names and keys match regardless of case: address replaces the second line in place, while
    // the new key Extra is appended as a ninth.
    IniSection* s = FindIniSection(&d, u"server-1");
    ASSERT_NE(s, nullptr);
    SetIniValue(s, u"address", u"new\r\nhost");
    SetIniValue(s, u"Extra", u"1");
    EXPECT_EQ(s->lines[1].value, u"new  host");
    EXPECT_EQ(s->lines.size(), 9u);
    // Takes Extra off again, as a section must have eight lines to load as a computer.
    s->lines.pop_back();

    EXPECT_TRUE(RemoveIniSection(&d, u"Server-0"));
    EXPECT_FALSE(RemoveIniSection(&d, u"Server-0"));
    // Numbers follow the place among all sections. Notes keeps its name but uses up 1, so b moves
    // from Server-1 to Server-0 and c stays Server-2.
    RenumberConfigSections(&d, 0);
    ASSERT_EQ(d.sections.size(), 3u);
    EXPECT_EQ(d.sections[0].name, u"Server-0");
    EXPECT_EQ(d.sections[0].lines[0].value, u"b");
    EXPECT_EQ(d.sections[1].name, u"Notes");  // not a computer: keeps its name
    EXPECT_EQ(d.sections[2].name, u"Server-2");
    EXPECT_EQ(d.sections[2].lines[0].value, u"c");
}

}  // namespace
