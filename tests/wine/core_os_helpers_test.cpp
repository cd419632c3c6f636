/*
 * Asks the helpers about the running system and checks both their answers and the lines they log.
 * GetOSVersion fills the global version record first; the answers are then compared with that
 * record and with the rule functions fed from it. The log lines are caught by a capturing logger
 * on the global log manager. The screen saver test redirects the current user's registry key for
 * this process, so the user's own settings do not matter.
 */
#include "wine_gtest.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_helpers.h"
#include "log_capture.h"

namespace {

// Takes a plain function pointer, so a lambda passed here cannot capture anything. The logger
// writes into the local vector, so RemoveAll has to run before the return. It empties the global
// manager, including sinks added elsewhere.
std::vector<std::string> Capture(void (*action)()) {
    std::vector<std::string> lines;
    g_logManager.AddLogger(new CaptureLogger(&lines));
    action();
    g_logManager.RemoveAll();
    return lines;
}

TEST(OsHelpers, EachTestWritesOneLineNamedAfterItself) {
    // Called outside Capture, so its own line is not among the four counted below.
    GetOSVersion();
    const std::vector<std::string> lines = Capture([] {
        IsSupportAudioClient();
        IsXPSystem();
        IsSupport64bitOSFsRedirection();
        IsSupportSetSampleRate();
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "(IsSupportAudioClient) OS support audio client interface");
    EXPECT_EQ(lines[1], "(IsXPSystem) OS is not XP system");
    EXPECT_EQ(lines[2], "(IsSupport64bitOSFsRedirection) OS support 64bit FsDirection");
    // rfind with position 0 tests for a prefix; the rest of the line depends on the system.
    EXPECT_EQ(lines[3].rfind("(IsSupportSetSampleRate) OS ", 0), 0u);

    const std::vector<std::string> start = Capture(GetOSVersion);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].rfind("(GetOSVersion) OS Version is: Microsoft ", 0), 0u) << start[0];

    const std::vector<std::string> lookups = Capture([] {
        ConditionExecute64bitOSFsRedirection();
        ConditionExecute64bitOSRevertFsRedirection();
    });
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_NE(lookups[0].find("Wow64DisableWow64FsRedirection"), std::string::npos);
    EXPECT_NE(lookups[1].find("Wow64RevertWow64FsRedirection"), std::string::npos);
}

TEST(OsHelpers, VersionRecordsFeedTheRules) {
    GetOSVersion();
    EXPECT_EQ(g_osVersionInfo.dwOSVersionInfoSize, sizeof(g_osVersionInfo));
    EXPECT_GE(g_osVersionInfo.dwMajorVersion, 5u);
    const OsVersionFacts facts = CurrentOsFacts();
    EXPECT_EQ(facts.major, g_osVersionInfo.dwMajorVersion);
    EXPECT_EQ(facts.architecture, kOsArchX64);  // a 64-bit build on a 64-bit system
    // The helper must give the same answer as the rule applied to the same facts.
    EXPECT_EQ(IsSupportAudioClient(), RuleSupportAudioClient(facts).value);
    EXPECT_EQ(IsXPSystem(), false);
    EXPECT_EQ(IsSupport64bitOSFsRedirection(), true);

    WCHAR name[256];
    // Preset text shows up below if the call returns 1 without writing a name.
    lstrcpyW(name, L"untouched");
    ASSERT_EQ(GetOSDisplayString(name), 1);
    // Compares the first ten characters only, since the rest names the running system.
    EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, 0, name, 10, L"Microsoft ", 10), CSTR_EQUAL);
    EXPECT_LT(lstrlenW(name), 256);
    // The product type is compared only for versions 6.0 and 6.1; for others the test expects
    // nothing.
    if (g_osVersionInfo.dwMajorVersion == 6 && g_osVersionInfo.dwMinorVersion <= 1) {
        EXPECT_EQ(g_isWorkstationOS, g_osVersionInfo.wProductType == VER_NT_WORKSTATION);
    }
}

TEST(OsHelpers, ScreenSaverQuestionFollowsTheDesktopKey) {
    // Point HKEY_CURRENT_USER at an empty key of our own: first without "Control Panel\Desktop",
    // then with the key but without the value, then with both.
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\CvrOsHelpersTest", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &root, nullptr),
              ERROR_SUCCESS);
    // From here on this process finds the empty test key wherever it opens HKEY_CURRENT_USER. The
    // answers are stored and checked only after the real key is back.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
    const bool withoutKey = IsScreenSaverSet();
    HKEY desktop = nullptr;
    RegCreateKeyExW(root, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &desktop, nullptr);
    const bool withoutValue = IsScreenSaverSet();
    const WCHAR saver[] = L"saver.scr";
    // The size is in bytes and includes the terminator: 10 characters of 2 bytes, 20 in all.
    RegSetValueExW(desktop, L"SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>(saver),
                   sizeof(saver));
    const bool withValue = IsScreenSaverSet();
    RegCloseKey(desktop);
    // Passing null restores the real key. This has to come before RegDeleteTreeW, whose path
    // starts from the real HKEY_CURRENT_USER.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CvrOsHelpersTest");

    // A missing key counts as a set screen saver, while a key without the value counts as none.
    EXPECT_TRUE(withoutKey);
    EXPECT_FALSE(withoutValue);
    EXPECT_TRUE(withValue);
}

TEST(OsHelpers, PowerAndRedirectionSwitchesDoNotFail) {
    // The second call takes back the first, so the test does not go on keeping the system awake.
    EXPECT_TRUE(PreventSystemSleep());
    EXPECT_TRUE(AllowSystemSleep());
    // A 64-bit process has no redirection to switch; the calls must still pair up cleanly.
    ConditionExecute64bitOSFsRedirection();
    ConditionExecute64bitOSRevertFsRedirection();
    // Where the interface is missing, the wrapper must report E_FAIL; where it exists, nothing is
    // checked.
    if (!IsSupportDxva2Interface()) {
        UINT token = 0;
        IDirect3DDeviceManager9* manager = nullptr;
        EXPECT_EQ(ExecuteDXVA2CreateDirect3DDeviceManager9(&token, &manager), E_FAIL);
    }
}

}  // namespace
