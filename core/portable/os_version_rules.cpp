/*
 * Answers yes-or-no questions about a Windows version and builds its display name, working only
 * from the facts passed in. Each rule computes a condition and pairs it with a message whose "%s"
 * is left for the caller to fill. The name is assembled from left to right: product, edition,
 * service pack, build and, from major version 6, the bitness. No state is kept between calls.
 */
#include "core/portable/os_version_rules.h"

namespace {

bool IsX64Workstation(const OsVersionFacts& v) {
    return v.productType == kOsProductWorkstation && v.architecture == kOsArchX64;
}

// The text follows the value; a rule may pass null for one side, so a caller must be ready for an
// answer without text.
OsRuleAnswer Answer(bool value, const char* yes, const char* no) {
    return {value, value ? yes : no};
}

// The suite bits can be set together, so the order of the tests decides: Datacenter wins over
// Enterprise. An Itanium system with neither bit gets no edition text, while the other
// architectures fall back to a Standard name.
void AppendServer2003Edition(const OsVersionFacts& v, std::string* name) {
    const uint16_t suite = v.suiteMask;
    if (v.architecture == kOsArchItanium) {
        if (suite & kOsSuiteDatacenter) {
            *name += "Datacenter Edition for Itanium-based Systems";
        } else if (suite & kOsSuiteEnterprise) {
            *name += "Enterprise Edition for Itanium-based Systems";
        }
    } else if (v.architecture == kOsArchX64) {
        if (suite & kOsSuiteDatacenter) {
            *name += "Datacenter x64 Edition";
        } else if (suite & kOsSuiteEnterprise) {
            *name += "Enterprise x64 Edition";
        } else {
            *name += "Standard x64 Edition";
        }
    } else if (suite & kOsSuiteComputeServer) {
        *name += "Compute Cluster Edition";
    } else if (suite & kOsSuiteDatacenter) {
        *name += "Datacenter Edition";
    } else if (suite & kOsSuiteEnterprise) {
        *name += "Enterprise Edition";
    } else if (suite & kOsSuiteBlade) {
        *name += "Web Edition";
    } else {
        *name += "Standard Edition";
    }
}

}  // namespace

OsRuleAnswer RuleSupport64bitFsRedirection(const OsVersionFacts& v) {
    // Every version from 6 up qualifies. Version 5.2 qualifies only as an x64 workstation or with
    // the R2 flag, and 5.1 never does.
    const bool value =
        v.major >= 6 || (v.major == 5 && v.minor == 2 && (IsX64Workstation(v) || v.serverR2));
    return Answer(value, "(%s) OS support 64bit FsDirection",
                  "(%s) OS does not support 64bit FsDirection");
}

// The "no" side has no text: when the value is false, the answer carries a null message.
OsRuleAnswer RuleVistaOrServer2008(const OsVersionFacts& v) {
    const bool value = v.major == 6 && v.minor == 0;
    return Answer(value, "(%s) OS is vista or windows server 2008", nullptr);
}

OsRuleAnswer RuleSupportSetSampleRate(const OsVersionFacts& v) {
    const bool value = v.major >= 6 && v.minor >= 1;
    return Answer(value, "(%s) OS support set sample rate method",
                  "(%s) OS does not support set sample rate method");
}

OsRuleAnswer RuleSupportAudioClient(const OsVersionFacts& v) {
    return Answer(v.major >= 6, "(%s) OS support audio client interface",
                  "(%s) OS does not support audio client interface");
}

OsRuleAnswer RuleXPSystem(const OsVersionFacts& v) {
    // Windows XP is 5.1; its x64 edition shares 5.2 with Windows Server 2003. Later versions
    // with minor number 2 (Windows 8 is 6.2) are not XP.
    const bool value = v.major == 5 && (v.minor == 1 || (v.minor == 2 && IsX64Workstation(v)));
    return Answer(value, "(%s) OS is XP system", "(%s) OS is not XP system");
}

// Maps a product type code to its edition text. Codes 4 and 10 share one name; a code not listed
// gives null, which the name builder takes as "add no edition".
const char* OsEditionName(uint32_t productType) {
    switch (productType) {
        case 1:
            return "Ultimate Edition";
        case 2:
            return "Home Basic Edition";
        case 3:
            return "Home Premium Edition";
        case 4:
        case 10:
            return "Enterprise Edition";
        case 6:
            return "Business Edition";
        case 7:
            return "Standard Edition";
        case 8:
            return "Datacenter Edition";
        case 9:
            return "Small Business Server";
        case 11:
            return "Starter Edition";
        case 12:
            return "Datacenter Edition (core installation)";
        case 13:
            return "Standard Edition (core installation)";
        case 14:
            return "Enterprise Edition (core installation)";
        case 15:
            return "Enterprise Edition for Itanium-based Systems";
        case 17:
            return "Web Server Edition";
        case 18:
            return "Cluster Server Edition";
        case 25:
            return "Small Business Server Premium Edition";
        case 48:
            return "Professional";
        default:
            return nullptr;
    }
}

// Returns 1 with both outputs written, or 0 with both untouched when the platform is not NT or the
// major version is 4 or lower. The workstation flag is read as well as written, so the caller must
// initialise it.
int BuildOsDisplayName(const OsVersionFacts& v, long productType, std::string* name,
                       uint8_t* workstation) {
    if (v.platformId != kOsPlatformNt || v.major <= 4) {
        return 0;
    }
    const bool isWorkstation = v.productType == kOsProductWorkstation;
    std::string text = "Microsoft ";
    // Starts from the caller's value, which survives when no version branch below matches.
    uint8_t flag = *workstation;
    if (v.major == 6) {
        flag = 1;
        if (v.minor == 0) {
            text += isWorkstation ? "Windows Vista " : "Windows Server 2008 ";
            flag = isWorkstation;
        } else if (v.minor == 1) {
            text += isWorkstation ? "Windows 7 " : "Windows Server 2008 R2 ";
            flag = isWorkstation;
        }
        // A negative product type means no edition is looked up; the test must precede the cast,
        // which would turn it into a large unsigned code.
        if (productType >= 0) {
            if (const char* edition = OsEditionName(uint32_t(productType))) {
                text += edition;
            }
        }
    } else if (v.major == 5 && v.minor == 2) {
        flag = 0;
        // The first match names the product, so R2 hides the Storage Server and Home Server bits,
        // and those in turn hide the x64 workstation test.
        if (v.serverR2) {
            text += "Windows Server 2003 R2, ";
        } else if (v.suiteMask & kOsSuiteStorageServer) {
            text += "Windows Storage Server 2003";
        } else if (v.suiteMask & kOsSuiteHomeServer) {
            text += "Windows Home Server";
        } else if (IsX64Workstation(v)) {
            text += "Windows XP Professional x64 Edition";
            // The only 5.2 case that sets the flag; all the others keep the 0 set above.
            flag = 1;
        } else {
            text += "Windows Server 2003, ";
        }
        // A workstation is left out because the names appended here are server editions.
        if (!isWorkstation) {
            AppendServer2003Edition(v, &text);
        }
    } else if (v.major == 5 && v.minor == 1) {
        flag = 1;
        text += "Windows XP ";
        // Professional is the default; only the personal suite bit selects Home Edition.
        text += (v.suiteMask & kOsSuitePersonal) ? "Home Edition" : "Professional";
    } else if (v.major == 5 && v.minor == 0) {
        flag = 1;
        text += "Windows 2000 ";
        if (isWorkstation) {
            text += "Professional";
        } else {
            // Overrides the 1 set for 5.0 above, since this branch is a server.
            flag = 0;
            if (v.suiteMask & kOsSuiteDatacenter) {
                text += "Datacenter Server";
            } else if (v.suiteMask & kOsSuiteEnterprise) {
                text += "Advanced Server";
            } else {
                text += "Server";
            }
        }
    }
    if (!v.servicePack.empty()) {
        text += " ";
        text += v.servicePack;
    }
    // For 6.1, a workstation, product type 1, "Service Pack 1", build 7601 and x64, the result is
    // "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit".
    text += " (build " + std::to_string(int(v.build)) + ")";
    // An architecture other than x64 or x86 gets no bitness suffix, and neither does any 5.x
    // system.
    if (v.major >= 6) {
        if (v.architecture == kOsArchX64) {
            text += ", 64-bit";
        } else if (v.architecture == kOsArchX86) {
            text += ", 32-bit";
        }
    }
    *name = text;
    *workstation = flag;
    return 1;
}
