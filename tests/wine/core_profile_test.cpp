/*
 * Stores integers, strings and the saved password through the profile functions and reads them
 * back, first against the registry and then against an INI file. Each fixture chooses the storage
 * in SetUp through SetProfileApp. The write calls, the string reads and the password calls take no
 * profile argument, so that choice must be made before them. Some tests also look at the raw
 * registry values or the raw file text, so that a matching mistake in writer and reader can't
 * hide.
 */
#include "wine_gtest.h"

#include <windows.h>

#include <string>

#include "core/profile.h"
#include "test_text.h"

namespace {

// A registry profile of its own per test process, removed afterwards.
class RegistryProfile : public testing::Test {
protected:
    void SetUp() override {
        WCHAR company[64];
        // The process id keeps test programs that run at the same time apart: process 1234 works
        // under "Cvr Profile Test 1234". Tests within one process share the name and rely on
        // TearDown for an empty start.
        wsprintfW(company, L"Cvr Profile Test %u", GetCurrentProcessId());
        company_ = U(company);
        SetProfileApp({company_, u"Corvane Remote Client"});
    }
    void TearDown() override {
        const std::u16string path = u"Software\\" + company_;
        // The tree goes first because RegDeleteKeyW can't remove a key that still has subkeys, and
        // the product key lies below this one.
        RegDeleteTreeW(HKEY_CURRENT_USER, W(path));
        RegDeleteKeyW(HKEY_CURRENT_USER, W(path));
    }
    // The profile key as the process's own user sees it.
    HKEY OwnUserKey() {
        const std::u16string path = u"Software\\" + company_ + u"\\Corvane Remote Client";
        HKEY key = nullptr;
        // The result isn't checked here. The key starts as null, so the caller asserts on the
        // handle, and it must also close it.
        RegOpenKeyExW(HKEY_CURRENT_USER, W(path), 0, KEY_ALL_ACCESS, &key);
        return key;
    }
    std::u16string company_;
};

TEST_F(RegistryProfile, ValuesLandUnderTheOwnUsersKeyAndReadBack) {
    HKEY opened = OpenAppKeyAsConsoleUser(GetProfileApp());
    ASSERT_NE(opened, nullptr);
    RegCloseKey(opened);

    // Nothing is stored yet, so the passed default 1 comes back. After the write below, the stored
    // 0 has to win over that same default, which shows that zero isn't taken for a missing value.
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"AllowScreenSaver"), 1u);
    EXPECT_TRUE(WriteProfileInt(L"AllowScreenSaver", 0));
    EXPECT_TRUE(WriteProfileInt(L"QDEnable", -2));
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"AllowScreenSaver"), 0u);
    // The number comes back unsigned: -2 is kept in 32 bits and reads as 0xFFFFFFFE.
    EXPECT_EQ(ReadProfileInt(0, GetProfileApp(), L"QDEnable"), 0xFFFFFFFEu);

    EXPECT_EQ(ReadProfileString(L"CName"), u"");
    EXPECT_EQ(ReadProfileString(L"CName", L"nobody"), u"nobody");
    EXPECT_TRUE(WriteProfileString(L"user@example.org", L"CName"));
    EXPECT_EQ(ReadProfileString(L"CName", L"nobody"), u"user@example.org");

    // The zero byte inside shows that the length comes from the size argument and not from a
    // terminator.
    const uint8_t secret[] = {0x1F, 0xA0, 0x00, 0x7E};
    // Starts with one byte so that the failed read below can be seen to clear the vector.
    std::vector<uint8_t> back = {1};
    EXPECT_FALSE(ReadSavedPassword(&back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(WriteSavedPassword(secret, sizeof(secret)));
    EXPECT_TRUE(ReadSavedPassword(&back));
    EXPECT_EQ(back, std::vector<uint8_t>(secret, secret + sizeof(secret)));

    HKEY key = OwnUserKey();
    ASSERT_NE(key, nullptr);
    DWORD type = 0, number = 0, size = sizeof(number);
    EXPECT_EQ(
        RegQueryValueExW(key, L"QDEnable", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    // With a null data pointer the query gives only the type and the size, so size then holds the
    // 4 bytes of the password.
    EXPECT_EQ(RegQueryValueExW(key, L"CPW", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, sizeof(secret));
    EXPECT_EQ(RegQueryValueExW(key, L"CName", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    RegCloseKey(key);
}

TEST_F(RegistryProfile, OtherTypesReadAsLittleEndianNumbersUpToFourBytes) {
    HKEY key = OpenProfileSectionKey(GetProfileApp());
    ASSERT_NE(key, nullptr);
    // The low byte comes first, so 34 12 reads as 0x1234.
    const BYTE two[] = {0x34, 0x12};
    const BYTE eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const WCHAR text[] = L"7";
    RegSetValueExW(key, L"Two", 0, REG_BINARY, two, sizeof(two));
    RegSetValueExW(key, L"Eight", 0, REG_BINARY, eight, sizeof(eight));
    RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
    // A string value without its terminator is still read in full.
    RegSetValueExW(key, L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"), 6);
    RegCloseKey(key);
    EXPECT_EQ(ReadProfileInt(9, GetProfileApp(), L"Two"), 0x1234u);
    // Eight bytes don't fit the number, so the default 9 is returned and not a value cut down to
    // the first four.
    EXPECT_EQ(ReadProfileInt(9, GetProfileApp(), L"Eight"), 9u);
    // The text isn't parsed as a decimal: its four bytes 37 00 00 00 are read as a number, giving
    // 0x37 and not 7.
    EXPECT_EQ(ReadProfileInt(9, GetProfileApp(), L"Text"), 0x37u);  // "7" and its terminator
    EXPECT_EQ(ReadProfileString(L"Bare"), u"abc");
}

TEST_F(RegistryProfile, NullTextRemovesTheValueAndANullNameIsRefused) {
    ASSERT_TRUE(WriteProfileString(L"xmpp.example.org", L"ServerList"));
    ASSERT_TRUE(WriteProfileInt(L"FirstTimeStart", 0));
    EXPECT_TRUE(WriteProfileString(nullptr, L"ServerList"));
    EXPECT_EQ(ReadProfileString(L"ServerList", L"none"), u"none");
    EXPECT_TRUE(WriteProfileString(nullptr, L"ServerList"));  // already gone

    EXPECT_FALSE(WriteProfileString(nullptr, nullptr));
    EXPECT_FALSE(WriteProfileString(L"x", nullptr));
    // The refused calls must leave other values alone. The stored 0 is still found here, where a
    // lost value would give the default 1.
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"FirstTimeStart"), 0u);
}

// The INI form: the profile name is the file.
class IniProfile : public testing::Test {
protected:
    void SetUp() override {
        WCHAR path[MAX_PATH];
        wsprintfW(path, L"%scvr_profile_test_%u.ini", W(TempFolder()), GetCurrentProcessId());
        path_ = U(path);
        // Clears a file that an earlier process with the same id may have left behind.
        DeleteFileW(path);
        SetProfileApp({u"", path_});
    }
    void TearDown() override { DeleteFileW(W(path_)); }
    // Returns the file's text with the zero bytes dropped, so "CPW" is found whether it is stored
    // in one or two bytes a character. A file that can't be opened gives an empty string, and text
    // past 4096 bytes is cut off.
    std::string FileText() {
        HANDLE file = CreateFileW(W(path_), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return std::string();
        }
        char buffer[4096];
        DWORD read = 0;
        ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
        CloseHandle(file);
        std::string text;
        for (DWORD i = 0; i < read; ++i) {
            if (buffer[i] != 0) {  // ASCII in either encoding
                text += buffer[i];
            }
        }
        return text;
    }
    std::u16string path_;
};

TEST_F(IniProfile, RoundTripsAndWritesBinaryAsLetters) {
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"AllowUsageTracking"), 1u);
    EXPECT_TRUE(WriteProfileInt(L"AllowUsageTracking", 0));
    EXPECT_TRUE(WriteProfileInt(L"AdvancedDiscovery", -5));
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"AllowUsageTracking"), 0u);
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"AdvancedDiscovery"), UINT(-5));
    EXPECT_TRUE(WriteProfileString(L"user@example.org", L"CName"));
    EXPECT_EQ(ReadProfileString(L"CName"), u"user@example.org");
    EXPECT_EQ(ReadProfileString(L"Missing", L"dflt"), u"dflt");

    const uint8_t secret[] = {0x1F, 0xA0};
    ASSERT_TRUE(WriteSavedPassword(secret, sizeof(secret)));
    std::vector<uint8_t> back;
    EXPECT_TRUE(ReadSavedPassword(&back));
    EXPECT_EQ(back, std::vector<uint8_t>({0x1F, 0xA0}));
    // Each byte becomes two letters counted from A, low half first: 0x1F gives P (15) and B (1),
    // 0xA0 gives A (0) and K (10).
    EXPECT_NE(FileText().find("CPW=PBAK"), std::string::npos) << FileText();

    // A long password still round-trips through the letters.
    std::vector<uint8_t> blob(3000);
    for (size_t i = 0; i < blob.size(); ++i) {
        // The cast keeps the low eight bits. As 7 is odd, each run of 256 steps goes through all
        // byte values, and the 3000 bytes make 6000 letters.
        blob[i] = uint8_t(i * 7);
    }
    ASSERT_TRUE(WriteSavedPassword(blob.data(), blob.size()));
    EXPECT_TRUE(ReadSavedPassword(&back));
    EXPECT_EQ(back, blob);
}

TEST_F(IniProfile, RemovalAndRefusals) {
    ASSERT_TRUE(WriteProfileString(L"a.example.org", L"ServerList"));
    ASSERT_TRUE(WriteProfileInt(L"QDAdvanced", 1));
    EXPECT_TRUE(WriteProfileString(nullptr, L"ServerList"));
    EXPECT_EQ(ReadProfileString(L"ServerList", L"none"), u"none");
    // In the Windows INI call a null key name deletes the whole section, so it must be refused
    // before it gets there. QDAdvanced is read afterwards to show that the section survived.
    EXPECT_FALSE(WriteProfileString(nullptr, nullptr));
    EXPECT_EQ(ReadProfileInt(0, GetProfileApp(), L"QDAdvanced"), 1u);

    std::vector<uint8_t> back;
    // Written past the profile functions to plant a bad value. The letters run from A to P for 0
    // to 15, so Z stands for nothing.
    EXPECT_TRUE(WritePrivateProfileStringW(L"", L"CPW", L"PZ", W(path_)));
    EXPECT_FALSE(ReadSavedPassword(&back));  // not letters of this form
    EXPECT_TRUE(WritePrivateProfileStringW(L"", L"CPW", L"", W(path_)));
    EXPECT_FALSE(ReadSavedPassword(&back));
}

}  // namespace
