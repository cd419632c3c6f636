// Texts of the machine and the moment: property values, the MAC rule, time stamps, UTC offset,
// locale id, the crash dump's and the log copy's names, quoted arguments.
#include "core/portable/system_facts_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/portable/string_helpers.h"

namespace {

using namespace cvr;

// Converts to UTF-8 so that expected values can be plain literals and a failure prints readable
// text.
std::string N(const std::u16string& text) {
    return StrExt::Utf16ToUtf8(text);
}

TEST(SystemFactsText, PropertyTextByVariantType) {
    // The type number decides which field is read: 2, 3 and 11 use the number, 8 the text. The
    // type is compared whole, so 0x2008 is not taken for a string although its low bits are 8. For
    // type 2 only the low 16 bits count, as signed: 0xFFFF is 65535 - 65536 = -1.
    const struct {
        uint16_t vartype;
        long number;
        const char16_t* text;
        const char* expected;
    } cases[] = {
        {1, 0, u"", "(Not set)"},
        {2, 0xFFFF, u"", "-1"},  // VT_I2 is signed 16-bit
        {2, 300, u"", "300"},
        {3, -70000, u"", "-70000"},  // VT_I4
        {8, 0, u"Base Board", "Base Board"},
        {8, 0, u"", ""},
        {11, -1, u"", "True"},  // VARIANT_TRUE
        {11, 0, u"", "False"},
        {27, 0, u"", "(Safe Array, Values not converted)"},
        {0, 0, u"", "(Not converted)"},        // VT_EMPTY
        {19, 7, u"", "(Not converted)"},       // VT_UI4
        {0x2008, 0, u"x", "(Not converted)"},  // VT_ARRAY | VT_BSTR
    };
    for (const auto& c : cases) {
        PropertyValue value;
        value.vartype = c.vartype;
        value.number = c.number;
        value.text = c.text;
        EXPECT_EQ(N(PropertyText(value)), c.expected) << c.vartype;
    }
}

// A null argument leaves the property out of the map, which is a different case from a property
// with an empty value.
PropertyMap Adapter(const char16_t* pnp, const char16_t* physical, const char16_t* mac) {
    PropertyMap map;
    if (pnp)
        map[u"PNPDeviceID"] = pnp;
    if (physical)
        map[u"PhysicalAdapter"] = physical;
    if (mac)
        map[u"MACAddress"] = mac;
    return map;
}

TEST(SystemFactsText, PhysicalAdapterMac) {
    const PropertyMap virtual_one = Adapter(u"ROOT\\NET\\0000", u"False", u"00:50:56:C0:00:01");
    const PropertyMap no_address = Adapter(u"PCI\\VEN_8086", u"True", kNotSet);
    const PropertyMap first = Adapter(u"PCI\\VEN_10EC", u"True", u"00:1A:2B:3C:4D:5E");
    const PropertyMap second = Adapter(u"PCI\\VEN_14E4", u"True", u"AA:BB:CC:DD:EE:FF");
    const PropertyMap usb = Adapter(u"USB\\VID_0B95", u"True", u"11:22:33:44:55:66");
    // The first adapter that qualifies and has an address wins. From major version 6 on it must
    // report itself physical; before that its device id must start with PCI in capitals, so
    // "pci\x" does not count. The replacement takes the place of each colon, and an empty one
    // removes them.
    const struct {
        std::vector<PropertyMap> adapters;
        int major;
        const char16_t* replacement;
        const char* expected;
    } cases[] = {
        {{virtual_one}, 6, u"", ""},
        {{}, 6, u"", ""},
        {{virtual_one, no_address, first, second}, 6, u"", "001A2B3C4D5E"},
        {{no_address, first}, 6, u"-", "00-1A-2B-3C-4D-5E"},
        {{no_address}, 6, u"", ""},  // no address at all: empty, never "(Not set)"
        {{usb, first}, 6, u":", "11:22:33:44:55:66"},
        {{usb, first}, 5, u"", "001A2B3C4D5E"},  // before 6 only PCI devices count
        {{Adapter(u"pci\\x", nullptr, u"01:02:03:04:05:06")}, 5, u"", ""},
        {{Adapter(nullptr, u"True", u"")}, 6, u"", ""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(N(PhysicalAdapterMac(c.adapters, c.major, c.replacement)), c.expected) << i;
    }
}

TEST(SystemFactsText, TimeTexts) {
    LocalTime t;
    t.year = 2010;
    t.month = 9;
    t.day = 5;
    t.hour = 4;
    t.minute = 3;
    t.second = 2;
    // One digit on purpose, as the texts pad it differently: LocalTimeTextMs to two digits (05),
    // the dump name to three (005). With 123 below both print it in full.
    t.milliseconds = 5;
    EXPECT_EQ(N(SessionFileName(t)), "20100905040302.ini");
    EXPECT_EQ(N(LocalTimeText(t)), "2010-09-05 04:03:02");
    EXPECT_EQ(N(LocalTimeTextMs(t)), "2010-09-05 04:03:02:05");
    EXPECT_EQ(N(CrashDumpName(t)), "cvu_crash_20100905_040302_005.mdmp");
    // The second argument adds a suffix, which keeps two dumps of the same millisecond apart.
    EXPECT_EQ(N(CrashDumpName(t, 2)), "cvu_crash_20100905_040302_005_2.mdmp");
    EXPECT_EQ(N(LogTimeStamp(t)), "2010-09-05_04-03-02");
    EXPECT_EQ(N(LogCopyName(LogTimeStamp(t))), "[cvrc-winlog] 2010-09-05_04-03-02.log");
    t.milliseconds = 123;
    EXPECT_EQ(N(LocalTimeTextMs(t)), "2010-09-05 04:03:02:123");
    EXPECT_EQ(N(CrashDumpName(t)), "cvu_crash_20100905_040302_123.mdmp");
}

TEST(SystemFactsText, UtcOffset) {
    // The bias is the minutes to add to local time to reach UTC, so the sign is turned round: -330
    // is 5 hours 30 minutes ahead and gives +0530. Hours and minutes come from the absolute value,
    // so 210 gives -0330.
    const struct {
        long bias;
        const char* text;
    } cases[] = {
        {-330, "UTC+0530"}, {-345, "UTC+0545"}, {300, "UTC-0500"}, {0, "UTC+0000"},
        {-840, "UTC+1400"}, {720, "UTC-1200"},  {-60, "UTC+0100"}, {210, "UTC-0330"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(N(UtcOffsetText(c.bias)), c.text) << c.bias;
    }
}

TEST(SystemFactsText, LocaleId) {
    EXPECT_EQ(N(LocaleIdText(0x0804)), "804");
    EXPECT_EQ(N(LocaleIdText(0x0409)), "409");
    // Zero stands for no locale and gives the same text as 0x0409. The text is lower-case hex
    // without leading zeros.
    EXPECT_EQ(N(LocaleIdText(0)), "409");
    EXPECT_EQ(N(LocaleIdText(0x20C0A)), "20c0a");
}

TEST(SystemFactsText, QuoteArgument) {
    // The result is quoted even when empty, or the argument would vanish from the command line.
    // Backslashes are doubled only in front of a quote, including the closing one: in the fifth
    // row one backslash becomes two, and a third escapes the quote.
    const struct {
        const char16_t* argument;
        const char* quoted;
    } cases[] = {
        {u"", "\"\""},
        {u"2010-09-15_14-30-00", "\"2010-09-15_14-30-00\""},
        {u"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {u"a\"b", "\"a\\\"b\""},
        {u"a\\\"b", "\"a\\\\\\\"b\""},
        {u"a\\b", "\"a\\b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(N(QuoteArgument(c.argument)), c.quoted);
    }
}

}  // namespace
