// The settings dialog's login and logout, the login loop's relogin, the login lock shared by the
// window and the login worker, the address lists, the computer editor and the experimental
// switch, against a scripted stand-in of the internet layer.
#include "wine_gtest.h"

#include "ui_test_support.h"

#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clientui/address_list.h"
#include "clientui/computer_editor.h"
#include "clientui/experimental_features.h"
#include "clientui/internet_login.h"
#include "clientui/portable/internet_login_rules.h"
#include "clientui/portable/sln_codes.h"
#include "clientui/settings_dialog.h"
#include "compat/utf8/portable/utf8.h"
#include "core/base_mutex.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "nt_account_double.h"
#include "remote/client_app.h"
#include "res/client_dialogs_ids.h"
#include "res/ui_toolkit_ids.h"
#include "test_text.h"
#include "ui/dialog_ext.h"
#include "ui/text_static.h"

using namespace ui_test;

namespace {

// The server-list window's stand-in: records every notice, keeps the records it is handed and
// passes the login notices to the open settings dialog, as the real window does.
struct Notices {
    CRITICAL_SECTION lock;
    std::vector<UINT> codes;
    std::vector<cvr::ProbeServerRecord> records;
    DlgSetting* settings = nullptr;
    Notices() { InitializeCriticalSection(&lock); }
    std::vector<UINT> Codes() {
        EnterCriticalSection(&lock);
        auto copy = codes;
        LeaveCriticalSection(&lock);
        return copy;
    }
    bool Has(UINT code) {
        auto c = Codes();
        return std::find(c.begin(), c.end(), code) != c.end();
    }
    void Clear() {
        EnterCriticalSection(&lock);
        codes.clear();
        records.clear();
        LeaveCriticalSection(&lock);
    }
};
Notices g_notices;

LRESULT CALLBACK ServerListProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_USER) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    EnterCriticalSection(&g_notices.lock);
    g_notices.codes.push_back(UINT(wparam));
    LeaveCriticalSection(&g_notices.lock);
    if (wparam == SLN_ROSTER_PRESENCE || wparam == SLN_ROSTER_OFFLINE ||
        wparam == SLN_INTERNET_SERVER_OFFLINE) {
        auto* record = reinterpret_cast<cvr::ProbeServerRecord*>(lparam);
        EnterCriticalSection(&g_notices.lock);
        g_notices.records.push_back(*record);
        LeaveCriticalSection(&g_notices.lock);
        free(record);
    }
    if ((wparam == SLN_LOGIN_SUCCEEDED || wparam == SLN_LOGIN_STATE) && g_notices.settings) {
        g_notices.settings->OnLoginState(int(lparam));
    }
    return 0;
}

HWND MakeServerListWindow() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ServerListProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CvrTestServerList";
        RegisterClassW(&wc);
        registered = true;
    }
    return CreateWindowW(L"CvrTestServerList", L"list", WS_OVERLAPPEDWINDOW, 0, 0, 700, 440,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

class Account : public testing::Test {
protected:
    void SetUp() override {
        WCHAR company[64];
        wsprintfW(company, L"Cvr Account Test %u", GetCurrentProcessId());
        company_ = U(company);
        SetProfileApp({company_, u"Corvane Remote Client"});
        if (!g_loginMutex.IsInitialised()) {
            g_loginMutex.Init();
        }
        double_.reset(new NtAccountDouble);
        InstallLoginCallbacks(&double_->Context());
        window_ = MakeServerListWindow();
        g_hServerListWnd = window_;
        InterlockedExchange(&g_bServerListAlive, 1);
        g_loginState = internet_login::kNeverLoggedIn;
        g_settingLoginUiState = internet_login::kUiLoggedOut;
        g_bUserLoggedOut = false;
        // Internet discovery on, as the program has it: the profile value, read at start-up.
        WriteProfileInt(L"QDEnable", 1);
        ReadStartupSettings();
        SetLoginAccount("");
        DlgSetting::LogoutPauseMs() = 50;
        g_notices.Clear();
    }
    void TearDown() override {
        InterlockedExchange(&g_bServerListAlive, 0);
        double_.reset();
        g_hServerListWnd = nullptr;
        PumpFor(50);
        DestroyWindow(window_);
        const std::u16string path = u"Software\\" + company_;
        RegDeleteTreeW(HKEY_CURRENT_USER, W(path));
        RegDeleteKeyW(HKEY_CURRENT_USER, W(path));
    }

    // Opens the settings dialog and runs `script` inside its modal loop; the script ends it.
    void WithSettings(const std::function<void(DlgSetting&)>& script) {
        CWnd parent;
        parent.Attach(window_);
        DlgSetting dialog(&parent);
        g_notices.settings = &dialog;
        WhenModal([&] {
            script(dialog);
            if (::IsWindow(dialog.m_hWnd)) {
                dialog.EndDialog(IDCANCEL);
            }
        });
        dialog.DoModal();
        g_notices.settings = nullptr;
        parent.Detach();
    }

    static void Type(CPictureEdit2& field, const char16_t* text) {
        field.SetWindowText(reinterpret_cast<LPCWSTR>(text));
    }
    static std::u16string Caption(DefaultButton& button) { return button.m_strCaption.str(); }
    static bool Visible(CWnd& control) { return ::IsWindowVisible(control.m_hWnd) != FALSE; }

    std::unique_ptr<NtAccountDouble> double_;
    HWND window_ = nullptr;
    std::u16string company_;
};

TEST_F(Account, RightPasswordLogsInAndStoresTheAccountProtected) {
    // A password with characters outside ASCII travels and is stored whole.
    const std::u16string password = u"r\u00e4ght h\u00f6rse \u20ac";
    double_->goodPassword = utf8::FromUtf16(password);
    WithSettings([&](DlgSetting& dialog) {
        EXPECT_TRUE(SaveWindowPictureIfAsked(dialog.m_hWnd, u"SettingsLoggedOut.png"));
        EXPECT_TRUE(Visible(dialog.m_btnLogin));
        EXPECT_EQ(Caption(dialog.m_btnLogin), u"Login");
        Type(dialog.m_edtEmail, u"anna@example.org");
        Type(dialog.m_edtPassword, password.c_str());
        double_->logoutDelayMs = 600;  // long enough to see the animation
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        EXPECT_TRUE(Visible(dialog.m_picAnimation));
        EXPECT_FALSE(Visible(dialog.m_btnLogin));
        PumpFor(250, true);
        EXPECT_TRUE(SaveWindowPictureIfAsked(dialog.m_hWnd, u"SettingsLoggingIn.png"));
        ASSERT_TRUE(PumpUntil(10000, [] { return g_loginState == internet_login::kLoggedIn; }))
            << "no login within 10 s";
        ASSERT_TRUE(
            PumpUntil(5000, [] { return g_settingLoginUiState == internet_login::kUiLoggedIn; }));
        EXPECT_EQ(Caption(dialog.m_btnLogin), u"Logout");
        EXPECT_TRUE(Visible(dialog.m_picEmailMark));
        EXPECT_FALSE(Visible(dialog.m_picAnimation));
        EXPECT_FALSE(Visible(dialog.m_stcError));
        EXPECT_TRUE(SaveWindowPictureIfAsked(dialog.m_hWnd, u"SettingsLoggedIn.png"));
    });
    EXPECT_EQ(double_->lastAccount, "anna@example.org");
    EXPECT_EQ(double_->lastPassword, utf8::FromUtf16(password));
    EXPECT_EQ(GetLoginAccount(), "anna@example.org");
    EXPECT_TRUE(g_notices.Has(SLN_LOGGED_OUT));
    EXPECT_TRUE(g_notices.Has(SLN_ACCOUNT_CHANGED));
    EXPECT_TRUE(g_notices.Has(SLN_LOGIN_SUCCEEDED));
    EXPECT_EQ(ReadProfileString(L"ServerList"), u"xmpp1.test;xmpp2.test");
    // The stored account: the e-mail as it is, the password protected, and read back whole.
    EXPECT_EQ(ReadProfileString(L"CName"), u"anna@example.org");
    std::vector<uint8_t> stored;
    ASSERT_TRUE(ReadSavedPassword(&stored));
    std::string bytes(stored.begin(), stored.end());
    EXPECT_EQ(bytes.find(utf8::FromUtf16(password)), std::string::npos)
        << "CPW holds the password in clear";
    std::u16string email, back;
    LoadAccount(&email, &back);
    EXPECT_EQ(back, password);
}

// The fields write Tahoma at 10 points, regular, not the edit's own 12-point font that stood a
// size above the 9-point labels; the skin's header band carries the dialog's title.
TEST_F(Account, FieldsWriteTenPointTahomaAndTheHeaderBandHasTheTitle) {
    WithSettings([&](DlgSetting& dialog) {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        for (CPictureEdit2* field : {&dialog.m_edtEmail, &dialog.m_edtPassword}) {
            ASSERT_NE(field->m_pEdit, nullptr);
            HFONT font = reinterpret_cast<HFONT>(field->m_pEdit->SendMessage(WM_GETFONT));
            LOGFONTW face = {};
            ASSERT_TRUE(GetObjectW(font, sizeof face, &face));
            EXPECT_EQ(face.lfHeight, -MulDiv(10, dpi, 72));
            EXPECT_EQ(face.lfWeight, FW_NORMAL);
            EXPECT_EQ(U(face.lfFaceName), u"Tahoma");
        }
        // The band (the skin's accent colour) shows the title's white letters, and nothing else
        // is written there.
        dialog.RedrawWindow(nullptr, nullptr,
                            RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        PumpFor(100, true);
        CRect client;
        dialog.GetClientRect(&client);
        HDC dc = GetDC(dialog.m_hWnd);
        int letters = 0, left = client.right, right = 0;
        for (int y = 2; y < 38; ++y) {
            for (int x = 2; x < client.right - 2; ++x) {
                COLORREF c = GetPixel(dc, x, y);
                if (GetRValue(c) > 0xC0 && GetGValue(c) > 0xC0 && GetBValue(c) > 0xC0) {
                    ++letters;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ReleaseDC(dialog.m_hWnd, dc);
        EXPECT_GT(letters, 60) << "no title in the header band";
        EXPECT_LT(right - left, 120) << "one short word, near the left edge";
        EXPECT_LT(left, 40);
        CString caption;
        dialog.GetWindowText(caption);
        EXPECT_EQ(U(dialog.m_stcTitle.m_strText), u"Settings");
        EXPECT_EQ(U(caption), u"Settings");
    });
}

TEST_F(Account, WrongPasswordShowsTheErrorAndWaits) {
    WithSettings([&](DlgSetting& dialog) {
        Type(dialog.m_edtEmail, u"anna@example.org");
        Type(dialog.m_edtPassword, u"wrong");
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        ASSERT_TRUE(PumpUntil(10000, [] { return g_loginState == internet_login::kRefused; }));
        ASSERT_TRUE(PumpUntil(5000, [&] { return Visible(dialog.m_stcError); }))
            << "the error line never showed";
        EXPECT_EQ(g_settingLoginUiState.load(), internet_login::kUiLoggedOut);
        CString text;
        dialog.m_edtPassword.GetWindowText(text);
        EXPECT_TRUE(text.IsEmpty()) << "the refused password stays in the field";
        EXPECT_EQ(Caption(dialog.m_btnLogin), u"Login");
        EXPECT_TRUE(SaveWindowPictureIfAsked(dialog.m_hWnd, u"SettingsError.png"));
    });
    // The release after the refusal keeps the refusal: the loop waits for the user.
    EXPECT_EQ(g_loginState.load(), internet_login::kRefused);
    EXPECT_FALSE(internet_login::NextLoopStep(g_loginState, true, false).relogin);
    // Either field empty: the error at once, without the service.
    int logins = double_->logins;
    WithSettings([&](DlgSetting& dialog) {
        Type(dialog.m_edtEmail, u"anna@example.org");
        Type(dialog.m_edtPassword, u"");
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        EXPECT_TRUE(Visible(dialog.m_stcError));
    });
    EXPECT_EQ(double_->logins.load(), logins);
}

TEST_F(Account, OkWithoutLoginWarnsOnceAndCloses) {
    int warnings = 0;
    bool closed = false;
    WithSettings([&](DlgSetting& dialog) {
        WhenModal([&] {  // inside the warning's own loop
            HWND warning = FindOwnWindow(L"Warning");
            if (warning) {
                ++warnings;
                ::SendMessageW(warning, WM_COMMAND, IDOK, 0);
            }
        });
        dialog.m_btnOK.SendMessage(BM_CLICK);
        closed = true;
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(warnings, 1);
    // Logged in during the dialog: no warning.
    warnings = 0;
    WithSettings([&](DlgSetting& dialog) {
        Type(dialog.m_edtEmail, u"anna@example.org");
        Type(dialog.m_edtPassword, u"right horse");
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        ASSERT_TRUE(
            PumpUntil(10000, [] { return g_settingLoginUiState == internet_login::kUiLoggedIn; }));
        WhenModal([&] {
            if (HWND warning = FindOwnWindow(L"Warning")) {
                ++warnings;
                ::SendMessageW(warning, WM_COMMAND, IDOK, 0);
            }
        });
        dialog.m_btnOK.SendMessage(BM_CLICK);
        PumpFor(200);
    });
    EXPECT_EQ(warnings, 0);
}

TEST_F(Account, LogoutClearsTheAccountAndStaysLoggedOut) {
    WithSettings([&](DlgSetting& dialog) {
        Type(dialog.m_edtEmail, u"bob");  // without "@": completed with the service domain
        Type(dialog.m_edtPassword, u"right horse");
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        ASSERT_TRUE(
            PumpUntil(10000, [] { return g_settingLoginUiState == internet_login::kUiLoggedIn; }));
        EXPECT_EQ(ReadProfileString(L"CName"),
                  utf8::ToUtf16(internet_login::CompleteAccount("bob")));
        int logouts = double_->logouts;
        g_notices.Clear();
        dialog.m_btnLogin.SendMessage(BM_CLICK);  // Logout
        EXPECT_EQ(double_->logouts.load(), logouts + 1);
        EXPECT_TRUE(PumpUntil(2000, [] { return g_notices.Has(SLN_LOGGED_OUT); }));
        EXPECT_EQ(Caption(dialog.m_btnLogin), u"Login");
        CString text;
        dialog.m_edtEmail.GetWindowText(text);
        EXPECT_TRUE(text.IsEmpty());
    });
    EXPECT_TRUE(g_bUserLoggedOut.load());
    EXPECT_EQ(GetLoginAccount(), "");
    EXPECT_EQ(ReadProfileString(L"CName"), u"");
    std::u16string email, password;
    LoadAccount(&email, &password);
    EXPECT_TRUE(email.empty());
    // Logged out by the user: a lost connection does not bring the login back.
    g_loginState = internet_login::kOffline;
    EXPECT_FALSE(internet_login::NextLoopStep(g_loginState, true, g_bUserLoggedOut).relogin);
}

// The two-buffer form hands out the stored account as the login takes it: both texts or neither,
// each only when it fits its buffer with its terminator, a password outside ASCII whole.
TEST_F(Account, TheAccountInTwoBuffersIsBothTextsOrNeither) {
    const std::string password8 = utf8::FromUtf16(u"r\u00e9ght \u9a6c");  // 10 bytes
    struct Case {
        const char* what;
        const char16_t* email;     // null: nothing stored
        const char16_t* password;  // null: none stored
        size_t emailRoom, passwordRoom;
        bool copied;
    } cases[] = {
        {"nothing stored", nullptr, nullptr, 64, 64, false},
        {"both stored", u"anna@example.org", u"r\u00e9ght \u9a6c", 64, 64, true},
        {"rooms just large enough", u"anna@example.org", u"r\u00e9ght \u9a6c", 17, 11, true},
        {"no room for the e-mail's terminator", u"anna@example.org", u"r\u00e9ght \u9a6c", 16, 64,
         false},
        {"no room for the password's terminator", u"anna@example.org", u"r\u00e9ght \u9a6c", 64, 10,
         false},
        {"an e-mail without a password", u"anna@example.org", nullptr, 64, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearAccount();
        if (c.email && c.password) {
            ASSERT_TRUE(SaveAccount(c.email, c.password));
        } else if (c.email) {
            ASSERT_TRUE(WriteProfileString(W(c.email), L"CName"));
        }
        char email[64], password[64];
        memset(email, 'x', sizeof(email));
        memset(password, 'y', sizeof(password));
        EXPECT_EQ(LoadAccount(email, c.emailRoom, password, c.passwordRoom), c.copied);
        if (c.copied) {
            EXPECT_STREQ(email, "anna@example.org");
            EXPECT_EQ(std::string(password), password8);
        } else {
            EXPECT_EQ(std::string(email, sizeof(email)), std::string(sizeof(email), 'x'));
            EXPECT_EQ(std::string(password, sizeof(password)), std::string(sizeof(password), 'y'));
        }
    }
}

TEST_F(Account, LostConnectionLogsInAgain) {
    ASSERT_TRUE(SaveAccount(u"anna@example.org", u"right horse"));
    double_->presences = {{5, "anna@example.org/cvs:0001:x", "Office PC" + std::string(32, 'b')},
                          {1, "anna@example.org/cvs:0001:y", ""}};
    CLoginLoop::PauseScalePercent() = 1;  // 1 % of the pauses: 40 ms for a relogin step
    std::atomic<int> relogins{0};
    g_loginState = internet_login::kOffline;  // a stored account at start
    {
        CLoginLoop loop([&] {
            std::u16string account;
            if (ReloginWithStoredAccount(true, &account)) {
                ++relogins;
            }
        });
        ASSERT_TRUE(loop.start());
        // The layer may report the login before the relogin call has returned.
        ASSERT_TRUE(PumpUntil(10000, [&] {
            return g_loginState == internet_login::kLoggedIn && relogins.load() >= 1;
        }));
        EXPECT_EQ(relogins.load(), 1);
        PumpFor(300);  // the first login's notices
        g_notices.Clear();
        double_->RaiseFromLayer(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED);  // connection lost
        ASSERT_TRUE(PumpUntil(10000, [&] {
            return relogins.load() == 2 && g_loginState == internet_login::kLoggedIn;
        })) << "no relogin after the lost connection";
        EXPECT_TRUE(loop.request_stop()) << "the loop did not honour its stop request";
    }
    CLoginLoop::PauseScalePercent() = 100;
    PumpFor(100);
    auto codes = g_notices.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], UINT(SLN_INTERNET_SERVER_OFFLINE));  // the logout notice first
    bool sawLogoutNotice = false, sawPresence = false, sawOffline = false;
    for (const cvr::ProbeServerRecord& r : g_notices.records) {
        if (r.name[0] == 0 && r.address[0] == 0) {
            sawLogoutNotice = r.fromRoster == 1;
        } else if (strcmp(r.name, "Office PC") == 0) {
            sawPresence = strcmp(r.id, std::string(32, 'b').c_str()) == 0;
        } else if (strcmp(r.name, "roster_offline") == 0) {
            sawOffline = true;
        }
    }
    EXPECT_TRUE(sawLogoutNotice);
    EXPECT_TRUE(sawPresence);
    EXPECT_TRUE(sawOffline);
}

// Under the order of sending SLN_LOGGED_OUT to the window while holding the login lock, a
// logout on the window's thread that waits for the lock while the worker sends would never
// end. Here the worker posts and the window waits a bounded time.
TEST_F(Account, WindowAndWorkerLoginAtOnceDoNotHang) {
    WithSettings([&](DlgSetting& dialog) {
        Type(dialog.m_edtEmail, u"anna@example.org");
        Type(dialog.m_edtPassword, u"right horse");
        double_->logoutDelayMs = 3000;  // the worker holds the lock in its logout
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        ASSERT_TRUE(PumpUntil(2000, [] {
            int held = g_loginMutex.TryLock();
            if (held == 0) {
                g_loginMutex.Unlock();
            }
            return held == 5;
        })) << "the worker never took the login lock";
        DWORD start = GetTickCount();
        dialog.m_chkInternet.SendMessage(BM_CLICK);  // off: logs out on the window's thread
        DWORD spent = GetTickCount() - start;
        EXPECT_FALSE(dialog.m_chkInternet.GetCheck());
        EXPECT_LT(spent, 2800u) << "the window's thread waited " << spent << " ms for the lock";
        // Both sequences end: the worker's login and the handed-over logout.
        ASSERT_TRUE(PumpUntil(20000, [&] { return double_->logouts.load() >= 2; }))
            << "a logout never finished";
        ASSERT_TRUE(PumpUntil(5000, [] {
            if (g_loginMutex.TryLock() != 0) {
                return false;
            }
            g_loginMutex.Unlock();
            return true;
        })) << "the login lock stays held";
        EXPECT_EQ(g_settingLoginUiState.load(), internet_login::kUiDiscoveryOff);
    });
    EXPECT_EQ(ReadProfileInt(1, GetProfileApp(), L"QDEnable"), 0u);
    EXPECT_EQ(GetInternetDiscoveryFlag(), 0);
}

TEST_F(Account, AdvancedLoginOnlyWithTheExperimentalSwitch) {
    double_->logoutDelayMs = 0;
    SetAdvancedDiscoveryFlag(0);
    int logins = double_->logins;
    AdvancedLoginWith(u"anna@example.org");
    EXPECT_EQ(double_->logins.load(), logins) << "advanced login with the switch off";
    SetAdvancedDiscoveryFlag(1);
    AdvancedLoginWith(u"anna@example.org");
    ASSERT_EQ(double_->logins.load(), logins + 1);
    std::string expected = "anna@example.org";
    internet_login::MakeAdvancedAccount(&expected);
    EXPECT_EQ(double_->lastAccount, expected);
    EXPECT_EQ(double_->lastPassword, expected);
    EXPECT_TRUE(PumpUntil(5000, [] { return g_loginState == internet_login::kLoggedIn; }));
}

// The profile key made readable but not writable for as long as the object lives (a profile a
// policy keeps the user from changing), then writable again.
class ReadOnlyProfileKey {
public:
    explicit ReadOnlyProfileKey(const std::u16string& company)
        : path_(u"Software\\" + company + u"\\Corvane Remote Client") {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, W(path_), 0, nullptr, 0, KEY_ALL_ACCESS | WRITE_DAC,
                            nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        // Reading, and what the clean-up needs; no values set, no keys made.
        locked_ = Grant(key, KEY_READ | READ_CONTROL | WRITE_DAC | DELETE);
        RegCloseKey(key);
    }
    ~ReadOnlyProfileKey() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, W(path_), 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
            Grant(key, KEY_ALL_ACCESS);
            RegCloseKey(key);
        }
    }
    bool locked() const { return locked_; }

private:
    // Everyone gets `access` on `key`, nothing else.
    static bool Grant(HKEY key, DWORD access) {
        SID_IDENTIFIER_AUTHORITY world = {SECURITY_WORLD_SID_AUTHORITY};
        PSID everyone = nullptr;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                      &everyone)) {
            return false;
        }
        alignas(DWORD) uint8_t aclBytes[256];
        auto* acl = reinterpret_cast<PACL>(aclBytes);
        SECURITY_DESCRIPTOR descriptor;
        const bool made = InitializeAcl(acl, sizeof(aclBytes), ACL_REVISION) &&
                          AddAccessAllowedAce(acl, ACL_REVISION, access, everyone) &&
                          InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                          SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
        const bool set =
            made && RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
        FreeSid(everyone);
        return set;
    }
    std::u16string path_;
    bool locked_ = false;
};

// The next modal loop's one-button warning: its text into `warned`, then closed with OK.
void ReadWarningWhenModal(std::u16string* warned) {
    WhenModal([warned] {
        HWND warning = FindOwnWindow(L"Warning");
        if (!warning) {
            return;
        }
        CWnd* label = CWnd::FromHandle(GetDlgItem(warning, IDC_ONE_BUTTON_TEXT));
        if (auto* text = dynamic_cast<CCustomStatic*>(label)) {
            *warned = U(text->m_strText);
        }
        PostMessageW(warning, WM_COMMAND, IDOK, 0);
    });
}

// Login with an account that cannot be stored: the login would read another account than the
// one typed (the one stored before, or none), so none starts. The user is told in a warning and
// the account area stays logged out with what was typed.
TEST_F(Account, AccountThatCannotBeStoredStartsNoLogin) {
    ReadOnlyProfileKey profile(company_);
    ASSERT_TRUE(profile.locked());
    ASSERT_FALSE(SaveAccount(u"probe@example.org", u"x")) << "the profile can still be written";
    std::u16string warned;
    WithSettings([&](DlgSetting& dialog) {
        Type(dialog.m_edtEmail, u"anna@example.org");
        Type(dialog.m_edtPassword, u"right horse");
        ReadWarningWhenModal(&warned);
        dialog.m_btnLogin.SendMessage(BM_CLICK);
        PumpFor(300, true);
        EXPECT_EQ(g_settingLoginUiState.load(), internet_login::kUiLoggedOut);
        EXPECT_TRUE(Visible(dialog.m_btnLogin));
        EXPECT_EQ(Caption(dialog.m_btnLogin), u"Login");
        EXPECT_FALSE(Visible(dialog.m_picAnimation));
        CString typed;
        dialog.m_edtEmail.GetWindowText(typed);
        EXPECT_EQ(U(typed), u"anna@example.org");
    });
    EXPECT_EQ(warned, U(LoadText(IDS_ACCOUNT_NOT_SAVED)));
    EXPECT_EQ(double_->logins.load(), 0);
    EXPECT_EQ(double_->logouts.load(), 0);
}

// A profile that refuses writes part-way: the writes of the account's two values are counted
// from 1, and those from `refuseFirst` to `refuseLast` (inclusive) are refused, as a profile that
// cannot be written refuses them. Other values (the login may store the server list meanwhile)
// are written as usual.
struct RefusedWrites {
    static int& count() {
        static int n = 0;
        return n;
    }
    static int& first() {
        static int n = 0;
        return n;
    }
    static int& last() {
        static int n = 0;
        return n;
    }
    static bool Filter(const WCHAR* name) {
        if (lstrcmpW(name, L"CName") != 0 && lstrcmpW(name, L"CPW") != 0) {
            return true;
        }
        const int n = ++count();
        return n < first() || n > last();
    }
    RefusedWrites(int refuseFirst, int refuseLast) {
        count() = 0;
        first() = refuseFirst;
        last() = refuseLast;
        SetProfileWriteFilter(Filter);
    }
    ~RefusedWrites() { SetProfileWriteFilter(nullptr); }
};

// Storing an account on a profile that refuses a write part-way leaves the account stored before
// whole, or none; never the new e-mail with the old password (whose login the service refuses).
TEST_F(Account, AccountWrittenPartWayIsTheOldOneOrNone) {
    const struct {
        const char* what;
        int refuseFirst, refuseLast;
        bool oldKept;  // else none is left
    } cases[] = {
        {"the first write refused", 1, 1, true},
        {"the second write refused", 2, 2, true},
        {"every write from the second on refused", 2, 1000, false},
        {"the third write refused", 3, 3, true},
        {"every write from the third on refused", 3, 1000, false},
        {"every write refused", 1, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ClearAccount());
        ASSERT_TRUE(SaveAccount(u"anna@example.org", u"right horse"));
        {
            RefusedWrites refused(c.refuseFirst, c.refuseLast);
            EXPECT_FALSE(SaveAccount(u"bob@example.org", u"bob's own"));
            EXPECT_GE(RefusedWrites::count(), c.refuseFirst) << "no write was refused";
        }
        std::u16string email = u"<none>", password = u"<none>";
        LoadAccount(&email, &password);
        if (c.oldKept) {
            EXPECT_EQ(email, u"anna@example.org");
            EXPECT_EQ(password, u"right horse");
        } else {
            EXPECT_EQ(email, u"<none>") << "an account is left: " << utf8::FromUtf16(email);
        }
    }
    // Nothing refused: the new account is stored whole.
    ASSERT_TRUE(SaveAccount(u"bob@example.org", u"bob's own"));
    std::u16string email, password;
    LoadAccount(&email, &password);
    EXPECT_EQ(email, u"bob@example.org");
    EXPECT_EQ(password, u"bob's own");
}

// A logout whose account cannot be removed from the profile says so: the session is logged out,
// and the warning tells the user that the next start may log the account in again. Once with a
// profile that refuses the second write, once with one that refuses every write.
TEST_F(Account, LogoutThatCannotRemoveTheAccountSaysSo) {
    for (bool everyWrite : {false, true}) {
        SCOPED_TRACE(everyWrite ? "every write refused" : "the second write refused");
        g_settingLoginUiState = internet_login::kUiLoggedOut;
        g_loginState = internet_login::kNeverLoggedIn;
        std::u16string warned;
        WithSettings([&](DlgSetting& dialog) {
            Type(dialog.m_edtEmail, u"anna@example.org");
            Type(dialog.m_edtPassword, u"right horse");
            dialog.m_btnLogin.SendMessage(BM_CLICK);
            ASSERT_TRUE(PumpUntil(
                10000, [] { return g_settingLoginUiState == internet_login::kUiLoggedIn; }));
            std::unique_ptr<RefusedWrites> refused;
            std::unique_ptr<ReadOnlyProfileKey> locked;
            if (everyWrite) {
                locked.reset(new ReadOnlyProfileKey(company_));
                ASSERT_TRUE(locked->locked());
            } else {
                refused.reset(new RefusedWrites(2, 2));
            }
            const int logouts = double_->logouts;
            ReadWarningWhenModal(&warned);
            dialog.m_btnLogin.SendMessage(BM_CLICK);  // Logout
            PumpFor(300, true);
            EXPECT_EQ(double_->logouts.load(), logouts + 1) << "not logged out";
            EXPECT_EQ(g_settingLoginUiState.load(), internet_login::kUiLoggedOut);
            EXPECT_EQ(Caption(dialog.m_btnLogin), u"Login");
        });
        EXPECT_EQ(warned, U(LoadText(IDS_ACCOUNT_NOT_CLEARED)));
        EXPECT_TRUE(g_bUserLoggedOut.load());
        if (everyWrite) {
            // What the warning says: the account is still there for the next start.
            std::u16string email, password;
            LoadAccount(&email, &password);
            EXPECT_EQ(email, u"anna@example.org");
            EXPECT_EQ(password, u"right horse");
        }
    }
    // A profile that can be written: the logout removes the account without a word.
    ASSERT_TRUE(SaveAccount(u"anna@example.org", u"right horse"));
    ASSERT_TRUE(ClearAccount());
    std::u16string email, password;
    LoadAccount(&email, &password);
    EXPECT_TRUE(email.empty());
}

// ---- Experimental features -------------------------------------------------------------------

TEST_F(Account, ExperimentalSwitchIsWrittenOnOkOnly) {
    int sends = 0;
    auto saved = CDlgExperFeat::SendLogAction();
    CDlgExperFeat::SendLogAction() = [&] { return ++sends, 0; };
    auto run = [&](bool ok) {
        CDlgExperFeat dialog(nullptr);
        WhenModal([&] {
            if (ok) {
                EXPECT_TRUE(SaveWindowPictureIfAsked(dialog.m_hWnd, u"ExperimentalFeatures.png"));
            }
            dialog.m_chkAdvanced.SendMessage(BM_CLICK);
            dialog.m_btnSendLog.SendMessage(BM_CLICK);
            dialog.m_btnSendLog.SendMessage(BM_CLICK);
            EXPECT_TRUE(::IsWindow(dialog.m_hWnd)) << "sending the log closed the dialog";
            if (ok) {
                dialog.m_btnOK.SendMessage(BM_CLICK);
            } else {
                dialog.EndDialog(IDCANCEL);
            }
        });
        dialog.DoModal();
    };
    SetAdvancedDiscoveryFlag(0);
    run(false);
    EXPECT_EQ(ReadProfileInt(7, GetProfileApp(), L"AdvancedDiscovery"), 7u);
    EXPECT_EQ(GetAdvancedDiscoveryFlag(), 0);
    run(true);
    EXPECT_EQ(ReadProfileInt(7, GetProfileApp(), L"AdvancedDiscovery"), 1u);
    EXPECT_EQ(GetAdvancedDiscoveryFlag(), 1);
    EXPECT_EQ(sends, 4);
    CDlgExperFeat::SendLogAction() = saved;
}

TEST_F(Account, TipsBannerOkTellsTheListWindow) {
    CWnd parent;
    parent.Attach(window_);
    ShowWindow(window_, SW_SHOW);
    CFirstTimeWizard tips;
    ASSERT_TRUE(tips.Create(IDD_FIRST_TIME_TIPS, &parent));
    tips.ShowWindow(SW_SHOW);
    PumpFor(50);
    tips.m_btnOK.SendMessage(BM_CLICK);
    EXPECT_TRUE(g_notices.Has(SLN_TIPS_CLOSED));
    EXPECT_FALSE(::IsWindowVisible(tips.m_hWnd));
    tips.DestroyWindow();
    parent.Detach();
}

// ---- Address lists ---------------------------------------------------------------------------

using nt_double::Entry;
using nt_double::Listen;

class AddressLists : public Account {
protected:
    void SetUp() override {
        Account::SetUp();
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

TEST_F(AddressLists, OnlyTheSecondAddressAcceptsAndTheEntryKeepsIt) {
    unsigned short port = 0;
    SOCKET listener = Listen("127.0.0.3", &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    // Three local addresses; nothing listens on the first and the third.
    double_->addressList = {Entry("127.0.0.2", 0, port), Entry("127.0.0.3", 0, port),
                            Entry("127.0.0.4", 0, port)};
    CWanIpLists table;
    int internet = table.Add(u"anna@example.org/cvs:0001:abc", u"ABCDEF", 1);
    int noList = table.Add(u"anna@example.org/cvs:0002:abc", u"111111", 1);
    int lan = table.Add(u"198.18.0.1", u"222222", 0);
    EXPECT_FALSE(table.RefreshWanIpList(noList));
    EXPECT_FALSE(table.RefreshWanIpList(lan));
    ASSERT_TRUE(table.RefreshWanIpList(internet));
    EXPECT_FALSE(table.RefreshWanIpList(internet)) << "a second worker for one entry";
    ServerInfo record;
    record.uuid = u"abcdef";
    record.mappedAddress = u"untouched";
    DWORD start = GetTickCount();
    bool ready = false;
    while (!(ready = table.TryGetWanIpListInfo(&record)) && GetTickCount() - start < 15000) {
        EXPECT_EQ(record.mappedAddress, u"untouched");  // unchanged while the worker runs
        Sleep(20);
    }
    ASSERT_TRUE(ready) << "the worker did not end within 15 s";
    CWanIpLists::Entry entry = table.Get(internet);
    EXPECT_EQ(entry.wan.ip, "127.0.0.3");
    EXPECT_EQ(entry.wan.portA, std::to_string(port));
    EXPECT_EQ(entry.wan.portB, std::to_string(port + 1));
    EXPECT_EQ(entry.wan.portC, std::to_string(port + 2));
    EXPECT_EQ(record.mappedAddress, u"127.0.0.3");
    EXPECT_EQ(record.mappedHelloPort, utf8::ToUtf16(std::to_string(port)));
    EXPECT_LT(GetTickCount() - start, 5000u) << "refused addresses held the test up";
    closesocket(listener);
}

TEST_F(AddressLists, CandidateOrderDecidesAmongAnswers) {
    unsigned short port2 = 0, port0 = 0;
    SOCKET mapped = Listen("127.0.0.5", &port2);
    SOCKET local = Listen("127.0.0.6", &port0);
    ASSERT_NE(mapped, INVALID_SOCKET);
    ASSERT_NE(local, INVALID_SOCKET);
    double_->addressList = {Entry("127.0.0.5", 2, port2), Entry("127.0.0.6", 0, port0),
                            Entry("127.0.0.7", 4, port0)};
    address_list::WanAddress best;
    ASSERT_TRUE(RequestWanIpListFromJingle("anna@example.org/cvs:0001:z", &best));
    EXPECT_EQ(best.ip, "127.0.0.6");  // type 0 before type 2
    closesocket(mapped);
    closesocket(local);
    // Only type-4 addresses, or a failed request: no address, and the fields are emptied.
    double_->addressList = {Entry("127.0.0.6", 4, port0)};
    EXPECT_FALSE(RequestWanIpListFromJingle("anna@example.org/cvs:0001:z", &best));
    double_->addressListResult = NT_ERR_NOT_LOGGED_IN;
    CWanIpLists table;
    int i = table.Add(u"anna@example.org/cvs:0001:z", u"ABC", 1);
    ASSERT_TRUE(table.RefreshWanIpList(i));
    ServerInfo record;
    record.uuid = u"abc";
    ASSERT_TRUE(PumpUntil(5000, [&] { return table.IsWanIpListReady(record); }));
    EXPECT_TRUE(table.Get(i).wan.ip.empty());
}

// A worker whose connection test waits for an address that does not answer yet is stopped at
// once: the stop does not wait out the 10 s budget, nothing is stored, and no worker starts after
// it.
TEST_F(AddressLists, StopReturnsWhileAConnectIsPending) {
    // A listener whose accept queue is full: the system drops further connection requests, so
    // a connect to it stays pending.
    unsigned short port = 0;
    SOCKET listener = Listen("127.0.0.8", &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    listen(listener, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.8");
    to.sin_port = htons(port);
    std::vector<SOCKET> fillers;
    bool pending = false;
    for (int i = 0; i < 16 && !pending; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(s);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        timeval wait = {0, 300000};
        pending = select(0, nullptr, &writable, nullptr, &wait) == 0;
    }
    ASSERT_TRUE(pending) << "the listener's queue never filled";

    double_->addressList = {Entry("127.0.0.8", 0, port)};
    ResetEvent(double_->addressListAnswered);
    CWanIpLists table;
    int i = table.Add(u"anna@example.org/cvs:0001:slow", u"5105", 1);
    ASSERT_TRUE(table.RefreshWanIpList(i));
    ASSERT_EQ(WaitForSingleObject(double_->addressListAnswered, 10000), WAIT_OBJECT_0)
        << "the worker never asked for the address list";
    EXPECT_EQ(table.RunningWorkers(), 1);
    const DWORD start = GetTickCount();
    table.StopWanIpListThreads();
    const DWORD spent = GetTickCount() - start;
    EXPECT_LT(spent, 1500u) << "the stop waited " << spent << " ms for the connection test";
    EXPECT_EQ(table.RunningWorkers(), 0);
    EXPECT_TRUE(table.Get(i).wan.ip.empty());
    ServerInfo record;
    record.uuid = u"5105";
    EXPECT_TRUE(table.IsWanIpListReady(record));
    EXPECT_FALSE(table.RefreshWanIpList(i)) << "a worker started after the stop";
    for (SOCKET s : fillers) {
        closesocket(s);
    }
    closesocket(listener);
}

TEST_F(Account, SendLogNamesThisComputer) {
    double_->localUuid = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(CDlgExperFeat::SendLogIdentity(), u"00112233445566778899aabbccddeeff");
    double_->localUuid.clear();
    EXPECT_EQ(CDlgExperFeat::SendLogIdentity(), u"");
}

// ---- Computer editor -------------------------------------------------------------------------

class Editor : public Account {
protected:
    void SetUp() override {
        Account::SetUp();
        ShowWindow(window_, SW_SHOW);
        panel_ = CreateWindowW(L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 700, 404, window_,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        panelWnd_.Attach(panel_);
        ASSERT_TRUE(editor_.Create(IDD_COMPUTER_EDITOR, 4, &panelWnd_));
        editor_.MoveWindow(0, 0, 700, 162);
        editor_.ShowWindow(SW_SHOW);
        editor_.ShowSaveButton();
        PumpFor(50);
        g_notices.Clear();
    }
    void TearDown() override {
        editor_.DestroyWindow();
        panelWnd_.Detach();
        DestroyWindow(panel_);
        EditServerDlg::Question() = saved_;
        Account::TearDown();
    }
    int Count(UINT code) {
        auto c = g_notices.Codes();
        return int(std::count(c.begin(), c.end(), code));
    }
    static void Set(CPromptEdit& field, const WCHAR* text) { field.SetWindowText(text); }

    HWND panel_ = nullptr;
    CWnd panelWnd_;
    EditServerDlg editor_;
    EditServerDlg::QuestionFn saved_ = EditServerDlg::Question();
};

TEST_F(Editor, FillingIsNoChangeAndTheFirstEditIsReportedOnce) {
    editor_.SetName(u"Office");
    editor_.SetAddress(u"198.18.0.1");
    editor_.SetPassword(u"secret");
    editor_.SetPort(u"6783");
    editor_.SetResolution(1);
    EXPECT_EQ(Count(SLN_EDITOR_CHANGED), 0);
    EXPECT_FALSE(editor_.IsChanged());
    Set(editor_.m_edtName, L"Office 2");
    Set(editor_.m_edtName, L"Office 3");
    EXPECT_EQ(Count(SLN_EDITOR_CHANGED), 1);
    EXPECT_TRUE(editor_.IsChanged());
    EXPECT_TRUE(editor_.m_btnSave.IsWindowEnabled());
    EXPECT_TRUE(SaveWindowPictureIfAsked(editor_.m_hWnd, u"Editor.png"));
    editor_.m_btnSave.SendMessage(BM_CLICK);
    EXPECT_EQ(Count(SLN_EDITOR_SAVE), 1);
    EXPECT_FALSE(editor_.IsChanged());
    ServerInfo info = editor_.GetServerInfo();
    EXPECT_EQ(info.index, 4);
    EXPECT_EQ(info.name, u"Office 3");
    EXPECT_EQ(info.address, u"198.18.0.1");
    EXPECT_EQ(info.port, u"6783");
    EXPECT_EQ(info.resolution, u"1024*768");
    Set(editor_.m_edtPort, L"6790");
    editor_.m_btnCancel.SendMessage(BM_CLICK);
    EXPECT_EQ(Count(SLN_EDITOR_CANCEL), 1);
    EXPECT_FALSE(editor_.IsChanged());
}

TEST_F(Editor, BlankNameAndBadPortsAreNeverSaved) {
    editor_.SetName(u"Office");
    editor_.SetAddress(u"198.18.0.1");
    struct Case {
        const WCHAR* name;
        const WCHAR* port;
        bool allowed;
    } cases[] = {{L"   ", L"6783", false},
                 {L"Office", L"0", false},
                 {L"Office", L"65536", false},
                 {L"Office", L"12a", false},
                 // The session needs the hello port and the two after it.
                 {L"Office", L"65535", false},
                 {L"Office", L"65534", false},
                 {L"Office", L"65533", true},
                 {L"Office", L"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8::FromUtf16(U(c.port)));
        Set(editor_.m_edtName, c.name);
        Set(editor_.m_edtPort, c.port);
        EXPECT_EQ(editor_.m_btnSave.IsWindowEnabled() != FALSE, c.allowed);
        int saves = Count(SLN_EDITOR_SAVE);
        editor_.m_btnSave.EnableWindow(TRUE);  // even a forced click stores nothing bad
        editor_.m_btnSave.SendMessage(BM_CLICK);
        EXPECT_EQ(Count(SLN_EDITOR_SAVE), saves + (c.allowed ? 1 : 0));
    }
}

TEST_F(Editor, LeavePromptAnswers) {
    static bool s_yesEnabled = true;
    static int s_answer = 0;
    static int s_asked = 0;
    EditServerDlg::Question() = [](CWnd*, bool yesEnabled) {
        s_yesEnabled = yesEnabled;
        ++s_asked;
        return s_answer;
    };
    s_asked = 0;
    EXPECT_EQ(editor_.ConfirmLeave(), 0);  // nothing changed: nothing asked
    EXPECT_EQ(s_asked, 0);
    editor_.SetIndex(-1);  // a new entry with a name of blanks
    editor_.SetAddress(u"198.18.0.1");
    Set(editor_.m_edtName, L"  ");
    s_answer = 3;
    EXPECT_EQ(editor_.ConfirmLeave(), 3);
    EXPECT_FALSE(s_yesEnabled) << "Yes offered for a name of blanks";
    EXPECT_TRUE(editor_.IsChanged());
    Set(editor_.m_edtName, L"Lab");
    s_answer = 1;
    EXPECT_EQ(editor_.ConfirmLeave(), 1);
    EXPECT_TRUE(s_yesEnabled);
    EXPECT_FALSE(editor_.IsChanged());
    Set(editor_.m_edtName, L"Lab 2");
    editor_.SetPasswordSet(true);
    s_answer = 2;
    EXPECT_EQ(editor_.ConfirmLeave(), 2);
    EXPECT_FALSE(editor_.IsChanged());
    EXPECT_FALSE(editor_.Model().passwordSet);
}

TEST_F(Editor, FirstPasswordKeystrokeReplacesAndAPasteIsKeptWhole) {
    editor_.SetPassword(u"stored");
    editor_.m_edtPassword.SetSel(6, 6);
    editor_.m_edtPassword.SendMessage(EM_REPLACESEL, TRUE, LPARAM(L"x"));
    EXPECT_EQ(editor_.GetServerInfo().password, u"x");
    EXPECT_TRUE(editor_.GetServerInfo().rememberPassword);
    editor_.m_btnCancel.SendMessage(BM_CLICK);  // clears the password-set mark
    editor_.SetPassword(u"stored");
    editor_.m_edtPassword.SetSel(6, 6);
    editor_.m_edtPassword.SendMessage(EM_REPLACESEL, TRUE, LPARAM(L"P\u00e4sted pw"));
    EXPECT_EQ(editor_.GetServerInfo().password, u"P\u00e4sted pw");
}

TEST_F(Editor, EnterAndEscapeDoNothing) {
    MSG msg = {};
    msg.hwnd = editor_.m_edtName.m_hWnd;
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_RETURN;
    EXPECT_TRUE(editor_.PreTranslateMessage(&msg));
    msg.wParam = VK_ESCAPE;
    EXPECT_TRUE(editor_.PreTranslateMessage(&msg));
    EXPECT_TRUE(::IsWindow(editor_.m_hWnd));
}

}  // namespace
