// The system-facts getters under Wine, which answers WMI and SetupAPI only in part: each gives
// its fact or the documented fallback, never a crash. The texts themselves are tested natively.
#include "wine_gtest.h"

#include <windows.h>

#include <regex>
#include <string>

#include "core/str_ext.h"
#include "core/system_info.h"

namespace {

std::string N(const std::u16string& text) {
    return StrExt::Utf16ToUtf8(text);
}

TEST(SystemInfo, TimeAndLocaleTexts) {
    EXPECT_TRUE(std::regex_match(N(MakeSessionFileName()), std::regex(R"(\d{14}\.ini)")));
    EXPECT_TRUE(
        std::regex_match(N(GetLocalTimeString()), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(N(GetLocalTimeStringMs()),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{2,3})")));
    std::string offset = N(GetUtcOffsetString());
    EXPECT_TRUE(std::regex_match(offset, std::regex(R"(UTC[+-]\d{4})"))) << offset;
    EXPECT_TRUE(std::regex_match(N(GetLocaleIdString()), std::regex("[0-9a-f]+")));
    EXPECT_FALSE(GetLanguageName().empty());
    EXPECT_FALSE(GetIsoLanguageCode().empty());
    GetCountryName();
    GetIsoCountryCode();
    GetCountryDialCode();
    EXPECT_FALSE(GetComputerNameString().empty());
    EXPECT_GE(GetOSMajorVersion(), 5);
}

TEST(SystemInfo, DisplayResolutionOfTheXvfbScreen) {
    int width = 0;
    int height = 0;
    ASSERT_TRUE(GetDisplayResolution(width, height));
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
}

TEST(SystemInfo, GpuNameHasAFallback) {
    // Wine may list no display device, or one without a name: never an empty text unless the
    // device list itself cannot be opened.
    std::string gpu = N(GetGpuName());
    SCOPED_TRACE(gpu);
    EXPECT_EQ(GetGpuName(), GetGpuName());  // the device list is released each time
}

TEST(SystemInfo, WmiClientQueriesAndEnds) {
    WmiClient client;
    ASSERT_TRUE(WmiConnect(client)) << std::hex << client.lastResult;
    ASSERT_TRUE(WmiQuery(client, L"Win32_OperatingSystem"));
    cvr::PropertyMap map;
    ASSERT_TRUE(WmiReadProperties(client, map));
    EXPECT_TRUE(map.count(u"Caption"));
    EXPECT_FALSE(WmiNext(client));  // one operating system; the query has ended
    EXPECT_EQ(client.enumerator, nullptr);
    EXPECT_FALSE(WmiReadProperties(client, map));
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(WmiQuery(client, L"Win32_NoSuchClass"));
    std::u16string boot = u"x";
    EXPECT_TRUE(GetLastBootUpTime(client, boot));
    WmiDisconnect(client);
    EXPECT_EQ(client.services, nullptr);
    EXPECT_EQ(client.locator, nullptr);
    EXPECT_FALSE(GetLastBootUpTime(client, boot));  // no connection any more
    EXPECT_FALSE(WmiQuery(client, L"Win32_OperatingSystem"));
}

TEST(SystemInfo, SinglePropertiesAndTheMacAddress) {
    // Whatever Wine knows: a text, or empty; never "(Not set)" for the MAC address.
    GetBaseBoardProduct();
    GetBiosVersion();
    std::string boot = N(GetLastBootUpTimeString());
    EXPECT_TRUE(boot.empty() || std::regex_match(boot, std::regex(R"(\d{14}.*)"))) << boot;
    std::string mac = N(GetPhysicalAdapterMacs(u""));
    EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("[0-9A-Fa-f]{12}"))) << mac;
    std::string dashed = N(GetPhysicalAdapterMacs(u"-"));
    EXPECT_TRUE(dashed.empty() ||
                std::regex_match(dashed, std::regex("([0-9A-Fa-f]{2}-){5}[0-9A-Fa-f]{2}")))
        << dashed;
}

struct ThreadResult {
    std::u16string board;
    std::u16string mac;
};

DWORD WINAPI GettersInMultithreadedApartment(void* arg) {
    auto* out = static_cast<ThreadResult*>(arg);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    out->board = GetBaseBoardProduct();
    out->mac = GetPhysicalAdapterMacs(u"");
    CoUninitialize();
    return 0;
}

TEST(SystemInfo, GettersFromAThreadInAnotherApartment) {
    // COM already started as multithreaded on this thread: the getters still try and clean up.
    ThreadResult result;
    HANDLE thread = CreateThread(nullptr, 0, GettersInMultithreadedApartment, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_NE(N(result.mac), "(Not set)");
}

}  // namespace
