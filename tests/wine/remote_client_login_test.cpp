// Steps of remote_client_login_test.sh, which starts cvrwinclt itself against the test XMPP
// server: the account stored as the Settings dialog stores it, with internet discovery on; the
// main window closed; the profile values taken away again. Each test is one step, run on its own
// by the script.
#include "wine_gtest.h"

#include "client_steps.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "clientui/internet_login.h"
#include "compat/utf8/portable/utf8.h"
#include "core/profile.h"

namespace {

class ClientLogin : public ClientStepTest {
protected:
    void SetUp() override {
        ClientStepTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The program's own profile.
        SetProfileApp({u"Corvane Inc.", u"Corvane Remote Client"});
    }
};

TEST_F(ClientLogin, StoreAccount) {
    const char* account = getenv("CVR_LOGIN_ACCOUNT");
    const char* password = getenv("CVR_LOGIN_PASSWORD");
    ASSERT_NE(account, nullptr);
    ASSERT_NE(password, nullptr);
    ASSERT_TRUE(WriteProfileInt(L"QDEnable", 1));
    ASSERT_TRUE(SaveAccount(utf8::ToUtf16(account), utf8::ToUtf16(password)));
    std::u16string email, stored;
    LoadAccount(&email, &stored);
    EXPECT_EQ(utf8::FromUtf16(email), account);
    EXPECT_EQ(utf8::FromUtf16(stored), password);
}

TEST_F(ClientLogin, CloseMainWindow) {
    CloseClientMainWindow();
}

// What StoreAccount wrote and what the login stored go again: other tests start the program
// in the same prefix.
TEST_F(ClientLogin, ForgetAccount) {
    ClearAccount();
    HKEY key = OpenProfileSectionKey(GetProfileApp());
    ASSERT_NE(key, nullptr);
    for (const WCHAR* name : {L"QDEnable", L"CName", L"CPW", L"ServerList"}) {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
    EXPECT_EQ(ReadProfileInt(0, GetProfileApp(), L"QDEnable"), 0u);
}

}  // namespace
