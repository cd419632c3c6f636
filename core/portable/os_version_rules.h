// What the running Windows version supports, decided from a plain record of the version facts.
// The Win32 readers (core/os_helpers.h) fill the record once at start-up; everything here is a
// pure function of it, so each rule can be checked for any version.
#pragma once

#include <cstdint>
#include <string>

// Processor architectures, product types and suite bits as the system reports them.
constexpr uint16_t kOsArchX86 = 0;
constexpr uint16_t kOsArchItanium = 6;
constexpr uint16_t kOsArchX64 = 9;
constexpr uint8_t kOsProductWorkstation = 1;
constexpr uint32_t kOsPlatformNt = 2;
constexpr uint16_t kOsSuiteEnterprise = 0x0002;
constexpr uint16_t kOsSuiteDatacenter = 0x0080;
constexpr uint16_t kOsSuitePersonal = 0x0200;
constexpr uint16_t kOsSuiteBlade = 0x0400;
constexpr uint16_t kOsSuiteStorageServer = 0x2000;
constexpr uint16_t kOsSuiteComputeServer = 0x4000;
constexpr uint16_t kOsSuiteHomeServer = 0x8000;

struct OsVersionFacts {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platformId = 0;
    std::string servicePack;  // UTF-8, empty when none is installed
    uint16_t suiteMask = 0;
    uint8_t productType = 0;
    uint16_t architecture = kOsArchX86;
    bool serverR2 = false;  // the system metric that marks Windows Server 2003 R2
};

// A test's answer and the one log line it writes for it (null: the test writes nothing).
struct OsRuleAnswer {
    bool value;
    const char* line;  // printf format with one "%s" for the operation's name
};

OsRuleAnswer RuleSupport64bitFsRedirection(const OsVersionFacts& v);
OsRuleAnswer RuleVistaOrServer2008(const OsVersionFacts& v);
OsRuleAnswer RuleSupportSetSampleRate(const OsVersionFacts& v);
OsRuleAnswer RuleSupportAudioClient(const OsVersionFacts& v);
OsRuleAnswer RuleXPSystem(const OsVersionFacts& v);

// The edition that the product-information call reports for `productType` on version 6, or
// null for a type without a name.
const char* OsEditionName(uint32_t productType);

// Builds the display name ("Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601),
// 64-bit") into `name`. `productType` is what the product-information call reported, or -1 when
// that call is not available. `workstation` is the process-wide workstation flag: it is updated
// for the versions that decide it and kept for the others. Returns 0, leaving both untouched, for
// a system older than the NT 5 family, else 1.
int BuildOsDisplayName(const OsVersionFacts& v, long productType, std::string* name,
                       uint8_t* workstation);
