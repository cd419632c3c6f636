/*
 * Checks the rules that turn Windows version facts into yes/no answers, log lines and a display
 * name. Facts builds the input, so no test depends on the machine it runs on. The yes/no rules
 * return a value together with a line to log, and separate tests cover the two. BuildOsDisplayName
 * reports success by its return value and writes a name and a flag through pointers, so its tests
 * preload both to tell a write from no write.
 */
#include "core/portable/os_version_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fills in an NT system with a placeholder build of 1234; tests that look at the build or at
// another platform overwrite those fields afterwards.
OsVersionFacts Facts(uint32_t major, uint32_t minor, uint8_t productType, uint16_t arch,
                     bool serverR2 = false, uint16_t suite = 0) {
    OsVersionFacts v;
    v.major = major;
    v.minor = minor;
    v.build = 1234;
    v.platformId = kOsPlatformNt;
    v.productType = productType;
    v.architecture = arch;
    v.serverR2 = serverR2;
    v.suiteMask = suite;
    return v;
}

constexpr uint8_t kWks = kOsProductWorkstation;
constexpr uint8_t kServer = 3;

TEST(OsVersionRules, AnswersPerVersion) {
    // The rows mark where the answers change. For 5.2, redirection needs an x64 workstation or the
    // R2 flag, so a plain x64 server gets false, while from 6.0 even x86 gets true. The sample
    // rate answer holds for 6.1 and 6.2 but not for 10.0, and the Vista answer for 6.0 alone,
    // workstation or server. The XP answer needs a workstation: 5.1, or 5.2 on x64.
    const struct {
        const char* what;
        OsVersionFacts v;
        bool fsRedirection, vista, sampleRate, audioClient, xp;
    } cases[] = {
        {"unknown 0.0", Facts(0, 0, 0, kOsArchX86), false, false, false, false, false},
        {"XP 5.1", Facts(5, 1, kWks, kOsArchX86), false, false, false, false, true},
        {"XP x64 5.2", Facts(5, 2, kWks, kOsArchX64), true, false, false, false, true},
        {"Server 2003 5.2", Facts(5, 2, kServer, kOsArchX86), false, false, false, false, false},
        {"Server 2003 R2", Facts(5, 2, kServer, kOsArchX86, true), true, false, false, false,
         false},
        {"Server 2003 x64", Facts(5, 2, kServer, kOsArchX64), false, false, false, false, false},
        {"Vista 6.0", Facts(6, 0, kWks, kOsArchX86), true, true, false, true, false},
        {"Server 2008 6.0", Facts(6, 0, kServer, kOsArchX64), true, true, false, true, false},
        {"7 6.1", Facts(6, 1, kWks, kOsArchX64), true, false, true, true, false},
        {"Server 2008 R2 6.1", Facts(6, 1, kServer, kOsArchX64), true, false, true, true, false},
        {"8 x64 6.2", Facts(6, 2, kWks, kOsArchX64), true, false, true, true, false},
        {"10.0", Facts(10, 0, kWks, kOsArchX64), true, false, false, true, false},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since the five checks below would otherwise
        // look alike for all rows.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RuleSupport64bitFsRedirection(c.v).value, c.fsRedirection);
        EXPECT_EQ(RuleVistaOrServer2008(c.v).value, c.vista);
        EXPECT_EQ(RuleSupportSetSampleRate(c.v).value, c.sampleRate);
        EXPECT_EQ(RuleSupportAudioClient(c.v).value, c.audioClient);
        EXPECT_EQ(RuleXPSystem(c.v).value, c.xp);
    }
}

TEST(OsVersionRules, EachAnswerHasItsLineAndVistaIsSilentWhenFalse) {
    const OsVersionFacts seven = Facts(6, 1, kWks, kOsArchX64);
    const OsVersionFacts xp = Facts(5, 1, kWks, kOsArchX86);
    // A false Vista answer carries a null line, so a caller has to test the pointer before using
    // it as a format. EXPECT_STREQ accepts null and treats it as different from an empty string.
    EXPECT_STREQ(RuleVistaOrServer2008(seven).line, nullptr);
    EXPECT_STREQ(RuleVistaOrServer2008(Facts(6, 0, kWks, 0)).line,
                 "(%s) OS is vista or windows server 2008");
    EXPECT_STREQ(RuleSupportSetSampleRate(seven).line, "(%s) OS support set sample rate method");
    EXPECT_STREQ(RuleSupportSetSampleRate(xp).line,
                 "(%s) OS does not support set sample rate method");
    EXPECT_STREQ(RuleSupportAudioClient(xp).line,
                 "(%s) OS does not support audio client interface");
    EXPECT_STREQ(RuleSupportAudioClient(seven).line, "(%s) OS support audio client interface");
    EXPECT_STREQ(RuleXPSystem(xp).line, "(%s) OS is XP system");
    EXPECT_STREQ(RuleXPSystem(seven).line, "(%s) OS is not XP system");
    EXPECT_STREQ(RuleSupport64bitFsRedirection(seven).line, "(%s) OS support 64bit FsDirection");
    EXPECT_STREQ(RuleSupport64bitFsRedirection(xp).line,
                 "(%s) OS does not support 64bit FsDirection");
}

TEST(OsVersionRules, DisplayNames) {
    // Takes the facts by value and returns the changed copy, so it can wrap a Facts call inside
    // the table.
    auto withSp = [](OsVersionFacts v, const char* sp, uint32_t build) {
        v.servicePack = sp;
        v.build = build;
        return v;
    };
    // From 6.0 on the edition comes from the product number, and x86 and x64 add a bitness suffix
    // while Itanium adds none. For 5.x the edition comes from the suite mask, workstation or
    // server, and the R2 flag, and no bitness is added. Versions 6.2 and 10.0 get no product name,
    // which leaves two spaces after "Microsoft".
    const struct {
        OsVersionFacts v;
        // Not the productType inside the facts, which tells workstation from server: this number
        // selects the edition, as 1 does for Ultimate and 8 for Datacenter. The rows for 5.x pass
        // -1.
        long productType;
        // Where a row expects the flag to be written, it starts at the opposite value. The two
        // 10.0 rows differ only in this start value and show that the flag is left as it was.
        uint8_t flagBefore;
        const char* name;
        uint8_t flagAfter;
    } cases[] = {
        {withSp(Facts(6, 1, kWks, kOsArchX64), "Service Pack 1", 7601), 1, 0,
         "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit", 1},
        {withSp(Facts(6, 1, kServer, kOsArchX64), "", 7600), 8, 1,
         "Microsoft Windows Server 2008 R2 Datacenter Edition (build 7600), 64-bit", 0},
        {withSp(Facts(6, 0, kWks, kOsArchX86), "", 6000), -1, 0,
         "Microsoft Windows Vista  (build 6000), 32-bit", 1},
        {withSp(Facts(6, 0, kServer, kOsArchItanium), "", 6001), 15, 1,
         "Microsoft Windows Server 2008 Enterprise Edition for Itanium-based Systems (build "
         "6001)",
         0},
        {withSp(Facts(6, 2, kServer, kOsArchX64), "", 9200), 5, 0,
         "Microsoft  (build 9200), 64-bit", 1},
        {withSp(Facts(10, 0, kWks, kOsArchX64), "", 19045), 48, 0,
         "Microsoft  (build 19045), 64-bit", 0},
        {withSp(Facts(10, 0, kWks, kOsArchX64), "", 19045), 48, 1,
         "Microsoft  (build 19045), 64-bit", 1},
        {withSp(Facts(5, 2, kWks, kOsArchX64), "Service Pack 2", 3790), -1, 0,
         "Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)", 1},
        {withSp(Facts(5, 2, kServer, kOsArchX86, true), "", 3790), -1, 1,
         "Microsoft Windows Server 2003 R2, Standard Edition (build 3790)", 0},
        {withSp(Facts(5, 2, kServer, kOsArchX64, false, kOsSuiteEnterprise), "", 3790), -1, 1,
         "Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)", 0},
        {withSp(Facts(5, 2, kServer, kOsArchX86, false, kOsSuiteStorageServer), "", 3790), -1, 1,
         "Microsoft Windows Storage Server 2003Standard Edition (build 3790)", 0},
        {withSp(Facts(5, 2, kServer, kOsArchX86, false, kOsSuiteBlade), "", 3790), -1, 1,
         "Microsoft Windows Server 2003, Web Edition (build 3790)", 0},
        {withSp(Facts(5, 1, kWks, kOsArchX86, false, kOsSuitePersonal), "Service Pack 3", 2600), -1,
         0, "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)", 1},
        {withSp(Facts(5, 1, kWks, kOsArchX86), "", 2600), -1, 0,
         "Microsoft Windows XP Professional (build 2600)", 1},
        {withSp(Facts(5, 0, kServer, kOsArchX86, false, kOsSuiteDatacenter), "", 2195), -1, 1,
         "Microsoft Windows 2000 Datacenter Server (build 2195)", 0},
        {withSp(Facts(5, 0, kWks, kOsArchX86), "", 2195), -1, 0,
         "Microsoft Windows 2000 Professional (build 2195)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty, so an append instead of a replacement would show up in the comparison.
        std::string name = "untouched";
        uint8_t flag = c.flagBefore;
        EXPECT_EQ(BuildOsDisplayName(c.v, c.productType, &name, &flag), 1);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(flag, c.flagAfter);
    }
}

TEST(OsVersionRules, OlderSystemsGetNoName) {
    // Below version 5 the result is 0 and both outputs keep what the caller put in them, so a
    // caller has to look at the result before using the name.
    for (const OsVersionFacts& v : {Facts(4, 0, kWks, kOsArchX86), Facts(0, 0, 0, 0)}) {
        std::string name = "untouched";
        uint8_t flag = 1;
        EXPECT_EQ(BuildOsDisplayName(v, -1, &name, &flag), 0);
        EXPECT_EQ(name, "untouched");
        EXPECT_EQ(flag, 1);
    }
    // Version 5.1 gets a name on NT, so the platform id alone causes the refusal here.
    OsVersionFacts nine = Facts(5, 1, kWks, kOsArchX86);
    nine.platformId = 1;  // the Windows 9x family
    std::string name;
    uint8_t flag = 0;
    EXPECT_EQ(BuildOsDisplayName(nine, -1, &name, &flag), 0);
}

TEST(OsVersionRules, EditionNames) {
    // Two numbers may share one name, as 4 and 10 do. A number without a name gives null rather
    // than an empty string.
    EXPECT_STREQ(OsEditionName(4), "Enterprise Edition");
    EXPECT_STREQ(OsEditionName(10), "Enterprise Edition");
    EXPECT_STREQ(OsEditionName(25), "Small Business Server Premium Edition");
    EXPECT_EQ(OsEditionName(5), nullptr);
    EXPECT_EQ(OsEditionName(0), nullptr);
}

}  // namespace
