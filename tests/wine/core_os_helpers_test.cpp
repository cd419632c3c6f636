#include "wine_gtest.h"

#include <windows.h>

#include "core/os_helpers.h"

namespace {

TEST(OsHelpers, VersionRecordsFeedTheRules) {
    GetOSVersion();
    EXPECT_EQ(g_osVersionInfo.dwOSVersionInfoSize, sizeof(g_osVersionInfo));
    EXPECT_GE(g_osVersionInfo.dwMajorVersion, 5u);
    const OsVersionFacts facts = CurrentOsFacts();
    EXPECT_EQ(facts.major, g_osVersionInfo.dwMajorVersion);
    EXPECT_EQ(facts.architecture, kOsArchX64);  // a 64-bit build on a 64-bit system
    EXPECT_EQ(IsSupportAudioClient(), RuleSupportAudioClient(facts).value);
    EXPECT_EQ(IsXPSystem(), false);
    EXPECT_EQ(IsSupport64bitOSFsRedirection(), true);

    WCHAR name[256];
    lstrcpyW(name, L"untouched");
    ASSERT_EQ(GetOSDisplayString(name), 1);
    EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, 0, name, 10, L"Microsoft ", 10), CSTR_EQUAL);
    EXPECT_LT(lstrlenW(name), 256);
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
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
    const bool withoutKey = IsScreenSaverSet();
    HKEY desktop = nullptr;
    RegCreateKeyExW(root, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &desktop, nullptr);
    const bool withoutValue = IsScreenSaverSet();
    const WCHAR saver[] = L"saver.scr";
    RegSetValueExW(desktop, L"SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>(saver),
                   sizeof(saver));
    const bool withValue = IsScreenSaverSet();
    RegCloseKey(desktop);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CvrOsHelpersTest");

    EXPECT_TRUE(withoutKey);
    EXPECT_FALSE(withoutValue);
    EXPECT_TRUE(withValue);
}

TEST(OsHelpers, PowerAndRedirectionSwitchesDoNotFail) {
    EXPECT_TRUE(PreventSystemSleep());
    EXPECT_TRUE(AllowSystemSleep());
    // A 64-bit process has no redirection to switch; the calls must still pair up cleanly.
    ConditionExecute64bitOSFsRedirection();
    ConditionExecute64bitOSRevertFsRedirection();
    if (!IsSupportDxva2Interface()) {
        UINT token = 0;
        IDirect3DDeviceManager9* manager = nullptr;
        EXPECT_EQ(ExecuteDXVA2CreateDirect3DDeviceManager9(&token, &manager), E_FAIL);
    }
}

}  // namespace
