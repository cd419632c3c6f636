// The server list as the hub of the client windows, against a scripted stand-in of the internet
// layer (clientui_list_windows_test.sh gives it a connected network that reaches nothing): the
// first-run tips banner, the editor pane for a new and for a saved computer with config.ini
// checked, the leave prompt's three answers, the Settings dialog's login reaching the open
// dialog, the login loop started and stopped with the window, and an internet computer's tile
// keeping the one address of its list that accepts.
#include "wine_gtest.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clientui/computer_editor.h"
#include "clientui/experimental_features.h"
#include "clientui/internet_login.h"
#include "clientui/portable/internet_login_rules.h"
#include "clientui/server_list.h"
#include "clientui/server_list_codes.h"
#include "clientui/session_prompts.h"
#include "clientui/settings_dialog.h"
#include "clientui/tile.h"
#include "compat/utf8/portable/utf8.h"
#include "core/base_mutex.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"
#include "nt_account_double.h"
#include "remote/client_app.h"
#include "remote/main_dialog.h"
#include "remote/session.h"
#include "remote/session_loop.h"
#include "res/server_list_ids.h"
#include "res/ui_toolkit_ids.h"
#include "saved_computer_bytes.h"
#include "test_text.h"
#include "ui_test_support.h"

using namespace ui_test;
using nt_double::Entry;
using nt_double::Listen;
using saved_bytes::FileBytes;
using saved_bytes::Section;
using saved_bytes::Typed;
using saved_bytes::Utf16File;

// The blocks of a found computer's record (ProbeServerRecord) the program allocates while a
// test watches: kept from their allocation until they are freed, so that a test can ask whether
// the records made at one step are gone after a later one. Only allocations of a record's size
// on a watching thread are kept; every other allocation passes through untouched.
namespace record_watch {

thread_local bool watching = false;
CRITICAL_SECTION* Lock() {
    static CRITICAL_SECTION* lock = [] {
        auto* section = new (malloc(sizeof(CRITICAL_SECTION))) CRITICAL_SECTION;
        InitializeCriticalSection(section);
        return section;
    }();
    return lock;
}
// Live watched blocks; a fixed table, so that watching allocates nothing itself.
void* g_live[64] = {};
volatile LONG g_count = 0;

void Note(void* block) {
    EnterCriticalSection(Lock());
    for (void*& slot : g_live) {
        if (!slot) {
            slot = block;
            InterlockedIncrement(&g_count);
            break;
        }
    }
    LeaveCriticalSection(Lock());
}

void Forget(void* block) {
    if (!block || InterlockedCompareExchange(&g_count, 0, 0) == 0) {
        return;
    }
    EnterCriticalSection(Lock());
    for (void*& slot : g_live) {
        if (slot == block) {
            slot = nullptr;
            InterlockedDecrement(&g_count);
            break;
        }
    }
    LeaveCriticalSection(Lock());
}

bool Live(void* block) {
    EnterCriticalSection(Lock());
    bool live = false;
    for (void* slot : g_live) {
        live = live || slot == block;
    }
    LeaveCriticalSection(Lock());
    return live;
}

// The blocks noted while `step` ran on this thread.
std::vector<void*> Watch(const std::function<void()>& step) {
    std::vector<void*> before(std::begin(g_live), std::end(g_live));
    watching = true;
    step();
    watching = false;
    std::vector<void*> made;
    for (void* slot : g_live) {
        if (slot && std::find(before.begin(), before.end(), slot) == before.end()) {
            made.push_back(slot);
        }
    }
    return made;
}

void* Allocate(size_t size) {
    void* block = malloc(size ? size : 1);
    if (block && watching && size == sizeof(cvr::ProbeServerRecord)) {
        Note(block);
    }
    return block;
}

}  // namespace record_watch

void* operator new(size_t size) {
    if (void* block = record_watch::Allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return record_watch::Allocate(size);
}
void operator delete(void* block) noexcept {
    record_watch::Forget(block);
    free(block);
}
void operator delete(void* block, size_t) noexcept {
    record_watch::Forget(block);
    free(block);
}

namespace {

constexpr DWORD kBoundMs = 60000;  // anything the test waits for; a hang fails instead

// The save-changes question, answered by the test.
int g_answer = 0;
int g_asked = 0;
int Answer(CWnd*, bool) {
    ++g_asked;
    return g_answer;
}

CRect RectIn(CWnd& window, CWnd& parent) {
    CRect rect;
    window.GetWindowRect(&rect);
    parent.ScreenToClient(&rect);
    return rect;
}

std::u16string FieldText(CWnd& field) {
    CString text;
    field.GetWindowText(text);
    return std::u16string(reinterpret_cast<const char16_t*>(text.GetString()),
                          size_t(text.GetLength()));
}

class ListWindows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        RegisterWindowClasses(GetModuleHandleW(nullptr));
        InitSessionGlobals(false);
        InstallServerList();  // the panel's editor panes
    }
    void SetUp() override {
        if (!getenv("CVR_LIST_WINDOWS_NET")) {
            GTEST_SKIP() << "run through clientui_list_windows_test.sh";
        }
        // Without a connected network the list's round would show its modal warning instead.
        ASSERT_TRUE(IsInternetConnected()) << "the test network has no default gateway";
        WCHAR company[64];
        wsprintfW(company, L"Cvr List Windows Test %u", GetCurrentProcessId());
        company_ = U(company);
        SetProfileApp({company_, u"Corvane Remote Client"});
        if (!g_loginMutex.IsInitialised()) {
            g_loginMutex.Init();
        }
        configPath_ = GetUIDataAdapter()->Path();
        DeleteFileW(W(configPath_));
        double_.reset(new NtAccountDouble);
        g_loginState = internet_login::kNeverLoggedIn;
        g_settingLoginUiState = internet_login::kUiLoggedOut;
        g_bUserLoggedOut = false;
        // Internet discovery on, as the program has it: the profile value, read at start-up.
        WriteProfileInt(L"QDEnable", 1);
        ReadStartupSettings();
        SetLoginAccount("");
        DlgSetting::LogoutPauseMs() = 50;
        CLoginLoop::PauseScalePercent() = 1;  // the loop's pauses of 2 and 10 s become 20, 100 ms
        savedQuestion_ = EditServerDlg::Question();
        EditServerDlg::Question() = Answer;
        g_asked = 0;
        ASSERT_TRUE(host_.CreateEx(0, L"Static", L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 700, 434),
                                   nullptr, 0));
    }
    void TearDown() override {
        CloseList();
        if (host_.m_hWnd) {
            host_.DestroyWindow();
        }
        double_.reset();
        EditServerDlg::Question() = savedQuestion_;
        CLoginLoop::PauseScalePercent() = 100;
        DeleteFileW(W(configPath_));
        const std::u16string path = u"Software\\" + company_;
        RegDeleteTreeW(HKEY_CURRENT_USER, W(path));
        RegDeleteKeyW(HKEY_CURRENT_USER, W(path));
    }

    void OpenList() {
        list_ = new CServerListDlg();
        ASSERT_TRUE(list_->Create(IDD_SERVER_LIST, &host_));
        list_->ShowWindow(SW_SHOW);
    }
    void CloseList() {
        delete list_;  // stops and joins every worker
        list_ = nullptr;
    }
    bool WaitForRounds(LONG rounds) {
        return PumpUntil(kBoundMs, [&] { return list_->roundsCompleted() >= rounds; });
    }
    void Click(int id) {
        CPictureButton& b = list_->button(id);
        list_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(b.m_hWnd));
    }
    bool Enabled(int id) { return list_->button(id).IsWindowEnabled() != FALSE; }
    // What a tile or editor sends to the list.
    void Notify(UINT code, int index) { list_->SendMessage(WM_USER, code, LPARAM(index)); }
    EditServerDlg* Editor(int index) {
        ITileEditor* editor = list_->panel().EditorAt(index);
        return editor ? dynamic_cast<EditServerDlg*>(editor->Window()) : nullptr;
    }
    void Picture(const char16_t* name) {
        EXPECT_TRUE(SaveWindowPictureIfAsked(host_.m_hWnd, name)) << "picture";
    }
    static void Store(const std::u16string& name, const std::u16string& address) {
        ServerInfo s = Typed(name, address, u"800*600");
        s.serverType = 1;
        CUIDataAdapter store;
        store.LoadServers();
        store.AddServer(s);
    }
    std::vector<uint8_t> Config() { return FileBytes(configPath_); }
    // The file as text, for readable failures.
    std::string ConfigText() {
        const std::vector<uint8_t> bytes = Config();
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += char(bytes[i]);
        }
        return text;
    }

    CWnd host_;
    CServerListDlg* list_ = nullptr;
    std::unique_ptr<NtAccountDouble> double_;
    std::u16string company_;
    std::u16string configPath_;
    EditServerDlg::QuestionFn savedQuestion_ = nullptr;
};

TEST_F(ListWindows, TipsBannerOnTheFirstStartUntilItsOk) {
    ASSERT_NO_FATAL_FAILURE(OpenList());
    ASSERT_NE(list_->tips(), nullptr) << "no tips banner on the first start";
    EXPECT_TRUE(list_->tips()->IsWindowVisible());
    EXPECT_EQ(RectIn(*list_->tips(), *list_), CRect(0, 30, 700, 112));
    EXPECT_EQ(RectIn(list_->panel(), *list_), CRect(0, 112, 700, 434));
    Picture(u"ListWithTips.png");
    list_->tips()->m_btnOK.SendMessage(BM_CLICK);
    EXPECT_EQ(ReadProfileInt(7, GetProfileApp(), L"FirstTimeStart"), 0u);
    EXPECT_FALSE(list_->tips()->IsWindowVisible());
    EXPECT_EQ(RectIn(list_->panel(), *list_), CRect(0, 30, 700, 434));
    // Confirmed once: the next start shows no banner and the panel has the full height.
    CloseList();
    ASSERT_NO_FATAL_FAILURE(OpenList());
    EXPECT_EQ(list_->tips(), nullptr);
    EXPECT_EQ(RectIn(list_->panel(), *list_), CRect(0, 30, 700, 434));
}

// The list's "Network is not available" warning opens over the list's window, not in the middle
// of the screen, wherever that window stands.
TEST_F(ListWindows, NetworkWarningOpensOverTheListWindow) {
    WriteProfileInt(L"FirstTimeStart", 0);
    host_.SetWindowPos(nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_NO_FATAL_FAILURE(OpenList());
    PumpFor(200, true);
    CRect owner, shown;
    host_.GetWindowRect(&owner);
    CString text;
    WhenModal([&] {
        HWND warning = FindOwnWindow(L"Warning");
        ASSERT_NE(warning, nullptr) << "no warning";
        GetWindowRect(warning, &shown);
        CWnd* message = CWnd::FromHandle(GetDlgItem(warning, IDC_ONE_BUTTON_TEXT));
        if (auto* label = dynamic_cast<CCustomStatic*>(message)) {
            text = label->m_strText;
        }
        EXPECT_TRUE(SaveWindowPictureIfAsked(warning, u"NetworkWarning.png"));
        PostMessageW(warning, WM_COMMAND, IDOK, 0);
    });
    list_->SendMessage(SL_NETWORK_WARNING_MSG);
    EXPECT_EQ(U(text), u"Network is not available");
    EXPECT_LE(std::abs(shown.CenterPoint().x - owner.CenterPoint().x), 1)
        << "warning at " << shown.left << "," << shown.top << ", list at " << owner.left << ","
        << owner.top;
    EXPECT_LE(std::abs(shown.CenterPoint().y - owner.CenterPoint().y), 1);
}

// The password prompt as the session window opens it, over its owner; a picture when asked.
TEST_F(ListWindows, PasswordPromptShowsItsLabelFieldBoxAndButtons) {
    DlgPassword prompt(&host_);
    WhenModal([&] {
        EXPECT_TRUE(SaveWindowPictureIfAsked(prompt.m_hWnd, u"PasswordPrompt.png"));
        prompt.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(prompt.DoModal(), IDCANCEL);
}

// The prompt's caption carries a close box, and closing the prompt with it cancels it as its
// Cancel button does.
TEST_F(ListWindows, PasswordPromptsCloseBoxCancelsIt) {
    DlgPassword prompt(&host_);
    DWORD style = 0;
    UINT close = 0;
    LRESULT hit = HTNOWHERE;
    WhenModal([&] {
        style = prompt.GetStyle();
        close = GetMenuState(GetSystemMenu(prompt.m_hWnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
        CRect window;
        prompt.GetWindowRect(&window);  // the caption's right end
        hit = prompt.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(window.right - 12, window.top + 10));
        prompt.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    });
    EXPECT_EQ(prompt.DoModal(), IDCANCEL);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), DWORD(WS_CAPTION | WS_SYSMENU));
    EXPECT_NE(close, UINT(-1)) << "no close item";
    EXPECT_EQ(close & (MF_DISABLED | MF_GRAYED), 0u) << "the close box is disabled";
    EXPECT_EQ(hit, HTCLOSE);
}

TEST_F(ListWindows, AddOpensTheEditorAndSaveStoresTheNewComputer) {
    WriteProfileInt(L"FirstTimeStart", 0);
    ASSERT_NO_FATAL_FAILURE(OpenList());
    ASSERT_TRUE(WaitForRounds(1));
    Click(IDC_SL_ADD);
    ASSERT_TRUE(list_->panel().Snapshot().newEntryOpen()) << "Add opened no editor";
    EditServerDlg* editor = Editor(-1);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->IsWindowVisible());
    EXPECT_EQ(RectIn(*editor, list_->panel()), CRect(0, 0, 700, 162));
    EXPECT_TRUE(editor->m_btnSave.IsWindowVisible());
    EXPECT_FALSE(editor->m_btnSave.IsWindowEnabled());
    EXPECT_FALSE(editor->m_btnConnect.IsWindowVisible());
    EXPECT_FALSE(Enabled(IDC_SL_ADD));
    EXPECT_FALSE(Enabled(IDC_SL_DELETE));
    EXPECT_FALSE(Enabled(IDC_SL_REFRESH));
    editor->m_edtName.SetWindowText(L"Lab");
    editor->m_edtAddress.SetWindowText(L"198.18.1.70");
    EXPECT_TRUE(editor->m_btnSave.IsWindowEnabled());
    Picture(u"ListEditorOpen.png");
    editor->m_btnSave.SendMessage(BM_CLICK);
    EXPECT_EQ(Config(), Utf16File(Section(0, u"Lab", u"198.18.1.70", u"1024*768", 1)));
    const cvr::TileModel model = list_->panel().Snapshot();
    EXPECT_FALSE(model.newEntryOpen());
    ASSERT_EQ(model.savedCount(), 1);
    EXPECT_EQ(model.At(0)->name, u"Lab");
    OneServerDlg* tile = list_->panel().TileAt(0);
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(PumpUntil(kBoundMs, [&] { return tile->IsWindowVisible() != FALSE; }));
    EXPECT_TRUE(Enabled(IDC_SL_ADD));
    EXPECT_TRUE(Enabled(IDC_SL_REFRESH));
}

TEST_F(ListWindows, EditingASavedComputerAndSavingUpdatesTheStore) {
    WriteProfileInt(L"FirstTimeStart", 0);
    Store(u"Office", u"198.18.1.50");
    ASSERT_NO_FATAL_FAILURE(OpenList());
    ASSERT_TRUE(WaitForRounds(1));
    Notify(SLN_TILE_EDIT, 0);  // the tile's detail button
    EXPECT_EQ(list_->panel().GetItemState(0), cvr::kEntryEditing);
    EditServerDlg* editor = Editor(0);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->IsWindowVisible());
    EXPECT_TRUE(editor->m_btnConnect.IsWindowVisible());
    EXPECT_EQ(FieldText(editor->m_edtName), u"Office");
    EXPECT_EQ(FieldText(editor->m_edtAddress), u"198.18.1.50");
    EXPECT_TRUE(Enabled(IDC_SL_DELETE)) << "a saved computer's edit enables Delete";
    editor->m_edtName.SetWindowText(L"Office 2");
    EXPECT_FALSE(Enabled(IDC_SL_DELETE)) << "the first change disables Delete";
    ASSERT_TRUE(editor->m_btnSave.IsWindowEnabled());
    editor->m_btnSave.SendMessage(BM_CLICK);
    EXPECT_EQ(Config(), Utf16File(Section(0, u"Office 2", u"198.18.1.50", u"800*600", 1)));
    EXPECT_EQ(list_->panel().Snapshot().At(0)->name, u"Office 2");
    EXPECT_TRUE(list_->panel().TileAt(0)->name() == CString(L"Office 2"));
}

// Clicking another tile while an edit has changes asks the save-changes question; each answer
// has its own outcome for the edit, the other tile and the store.
TEST_F(ListWindows, LeavingAChangedEditAsksAndFollowsTheAnswer) {
    WriteProfileInt(L"FirstTimeStart", 0);
    Store(u"Alpha", u"198.18.1.51");
    Store(u"Beta", u"198.18.1.52");
    ASSERT_NO_FATAL_FAILURE(OpenList());
    ASSERT_TRUE(WaitForRounds(1));
    const std::vector<uint8_t> before = Config();
    struct Case {
        int answer;  // 1 Yes (save), 2 No (discard), 3 Cancel (stay)
        int alphaState, betaState;
        const char16_t* storedName;
        const char16_t* editorName;  // what the editor shows afterwards
    } cases[] = {
        {3, cvr::kEntryEditing, cvr::kEntryNormal, u"Alpha", u"Alpha edited"},
        {2, cvr::kEntryNormal, cvr::kEntrySelected, u"Alpha", u"Alpha"},
        {1, cvr::kEntryNormal, cvr::kEntrySelected, u"Alpha edited", u"Alpha edited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Leave whatever the last case left: an open edit is cancelled, a selection undone.
        if (list_->panel().GetItemState(0) == cvr::kEntryEditing) {
            Editor(0)->m_btnCancel.SendMessage(BM_CLICK);
        }
        list_->panel().EndEditing();
        Notify(SLN_TILE_EDIT, 0);
        EditServerDlg* editor = Editor(0);
        ASSERT_NE(editor, nullptr);
        editor->m_edtName.SetWindowText(L"Alpha edited");
        g_answer = c.answer;
        g_asked = 0;
        Notify(SLN_TILE_CLICKED, 1);
        EXPECT_EQ(g_asked, 1);
        EXPECT_EQ(list_->panel().GetItemState(0), c.alphaState);
        EXPECT_EQ(list_->panel().GetItemState(1), c.betaState);
        EXPECT_EQ(list_->panel().Snapshot().At(0)->name, c.storedName);
        EXPECT_EQ(FieldText(editor->m_edtName), c.editorName);
        if (c.answer != 1) {
            EXPECT_EQ(Config(), before) << "the store changed without a Yes";
        }
    }
    // The store keeps a blank line between sections.
    std::u16string both = Section(0, u"Alpha edited", u"198.18.1.51", u"800*600", 1) + u"\r\n" +
                          Section(1, u"Beta", u"198.18.1.52", u"800*600", 1);
    EXPECT_EQ(Config(), Utf16File(both)) << ConfigText();
}

// Closing the main window while a computer's edit is not saved asks the save-changes question
// (the real one): Cancel keeps the window open with the edit as it was; a second close answered
// No discards the edit and closes the window, the store untouched.
TEST_F(ListWindows, ClosingTheMainWindowWithAnUnsavedEditAsksAndCancelKeepsIt) {
    WriteProfileInt(L"FirstTimeStart", 0);
    Store(u"Alpha", u"198.18.1.51");
    const std::vector<uint8_t> before = Config();
    EditServerDlg::Question() = savedQuestion_;  // the program's own question
    struct Seen {
        bool asked = false;
        std::u16string title;
        bool mainShownAfterCancel = false;
        int stateAfterCancel = -1;
        std::u16string nameAfterCancel;
        int secondAsked = 0;
    } seen;
    CCorvaneRemoteClientDlg main;
    // The question, when it is open: a picture, then the answer `button`.
    auto answerQuestion = [&seen](int button, const char16_t* picture) {
        WhenModal([&seen, button, picture] {
            HWND question = FindOwnWindow(L"Warning");
            if (!question) {
                return;
            }
            WCHAR title[64] = {};
            GetWindowTextW(question, title, 64);
            seen.title = U(title);
            if (picture) {
                EXPECT_TRUE(SaveWindowPictureIfAsked(question, picture));
            }
            PostMessageW(GetDlgItem(question, button), BM_CLICK, 0, 0);
        });
    };
    WhenModal([&] {
        auto* list = dynamic_cast<CServerListDlg*>(CWnd::FromHandle(g_hServerListWnd));
        if (!list) {
            ADD_FAILURE() << "the main window has no list";
            main.PostMessage(WM_CLOSE);
            return;
        }
        list->SendMessage(WM_USER, SLN_TILE_EDIT, 0);
        ITileEditor* pane = list->panel().EditorAt(0);
        auto* editor = pane ? dynamic_cast<EditServerDlg*>(pane->Window()) : nullptr;
        if (!editor) {
            ADD_FAILURE() << "no editor";
            main.PostMessage(WM_CLOSE);
            return;
        }
        editor->m_edtName.SetWindowText(L"Alpha edited");
        answerQuestion(IDCANCEL, u"SaveChangesQuestion.png");
        main.SendMessage(WM_CLOSE);  // the question runs inside, and is answered Cancel
        seen.asked = !seen.title.empty();
        seen.mainShownAfterCancel = main.IsWindowVisible() != FALSE;
        seen.stateAfterCancel = list->panel().GetItemState(0);
        seen.nameAfterCancel = FieldText(editor->m_edtName);
        seen.title.clear();
        answerQuestion(IDC_CLOSE_WARNING_NO, nullptr);
        main.PostMessage(WM_CLOSE);  // asked again, answered No: the window closes
    });
    main.DoModal();
    seen.secondAsked = !seen.title.empty();
    EXPECT_TRUE(seen.asked) << "closing asked nothing";
    EXPECT_TRUE(seen.mainShownAfterCancel) << "Cancel closed the main window";
    EXPECT_EQ(seen.stateAfterCancel, cvr::kEntryEditing);
    EXPECT_EQ(seen.nameAfterCancel, u"Alpha edited");
    EXPECT_TRUE(seen.secondAsked) << "the second close asked nothing";
    EXPECT_EQ(Config(), before) << "the store changed without a Yes";
}

TEST_F(ListWindows, SettingsOpenFromTheToolBarAndTheLoginReachesThem) {
    WriteProfileInt(L"FirstTimeStart", 0);
    ASSERT_NO_FATAL_FAILURE(OpenList());
    bool ran = false;
    WhenModal([&] {
        ran = true;
        DlgSetting* dialog = list_->settingsDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->m_edtEmail.SetWindowText(L"anna@example.org");
        dialog->m_edtPassword.SetWindowText(L"right horse");
        dialog->m_btnLogin.SendMessage(BM_CLICK);
        // The login's notices travel through the list window to the open dialog.
        EXPECT_TRUE(PumpUntil(kBoundMs, [] {
            return g_settingLoginUiState == internet_login::kUiLoggedIn;
        })) << "the dialog never showed the login";
        EXPECT_EQ(dialog->m_btnLogin.m_strCaption.str(), u"Logout");
        dialog->EndDialog(IDCANCEL);
    });
    Click(IDC_SL_SETTINGS);
    EXPECT_TRUE(ran) << "the Settings button opened no dialog";
    EXPECT_EQ(list_->settingsDialog(), nullptr);
    EXPECT_EQ(g_loginState.load(), internet_login::kLoggedIn);
    EXPECT_TRUE(PumpUntil(kBoundMs, [&] { return list_->account() == u"anna@example.org"; }))
        << "the list did not take the new account";
}

// The window starts the login loop: a stored account logs in, a lost connection logs in again,
// and closing the window ends the loop in the middle of a pause.
TEST_F(ListWindows, LoginLoopRunsWithTheWindow) {
    WriteProfileInt(L"FirstTimeStart", 0);
    ASSERT_TRUE(SaveAccount(u"anna@example.org", u"right horse"));
    WriteProfileString(L"xmpp9.test", L"ServerList");  // kept from the last login
    ASSERT_NO_FATAL_FAILURE(OpenList());
    EXPECT_TRUE(list_->loginLoopRunning());
    EXPECT_TRUE(list_->wanRefreshRunning());
    EXPECT_EQ(list_->account(), u"anna@example.org");
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        return g_loginState == internet_login::kLoggedIn && double_->logins.load() == 1;
    })) << "the stored account never logged in";
    EXPECT_EQ(double_->lastAccount, "anna@example.org");
    EXPECT_EQ(double_->serverList, "xmpp9.test") << "the stored server list was not handed over";
    double_->RaiseFromLayer(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED);  // connection lost
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        return double_->logins.load() == 2 && g_loginState == internet_login::kLoggedIn;
    })) << "no relogin after the lost connection";
    EXPECT_EQ(ReadProfileString(L"ServerList"), u"xmpp1.test;xmpp2.test");
    // From the next pause on the loop sleeps for hours (10 s at 100000 %); its current pause
    // (at most 120 ms at 1 %) ends meanwhile. Closing must not wait for the long one.
    CLoginLoop::PauseScalePercent() = 100000;
    PumpFor(500);
    const DWORD start = GetTickCount();
    CloseList();
    EXPECT_LT(GetTickCount() - start, kBoundMs) << "closing waited for the login loop's pause";
}

// The computer's addresses change while a round runs: another round follows it (that round
// found the old network). A refresh during a round is dropped, as before. (Wine's
// NotifyAddrChange never reports a change, so the watcher's report is made here as the watcher
// makes it.)
TEST_F(ListWindows, AddressChangeDuringARoundStartsAnotherAfterIt) {
    WriteProfileInt(L"FirstTimeStart", 0);
    ASSERT_NO_FATAL_FAILURE(OpenList());
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] { return list_->roundRunning(); })) << "no first round";
    list_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SL_REFRESH, BN_CLICKED),
                       LPARAM(list_->button(IDC_SL_REFRESH).m_hWnd));
    list_->OnAddressesChanged();
    PumpFor(100, true);
    ASSERT_TRUE(list_->roundRunning());
    EXPECT_EQ(list_->roundsCompleted(), 0);
    ASSERT_TRUE(WaitForRounds(2)) << "no round after the address change";
    // One round for the change, none for the refresh.
    PumpFor(500, true);
    EXPECT_FALSE(list_->roundRunning());
    EXPECT_EQ(list_->roundsCompleted(), 2);
}

// Records the internet layer posts to the list (roster presences, a logout notice) belong to
// the window: those still queued when it closes are freed with it, and none posted after it
// went is kept anywhere.
TEST_F(ListWindows, RecordsStillQueuedAtTheCloseAreFreed) {
    WriteProfileInt(L"FirstTimeStart", 0);
    ASSERT_NO_FATAL_FAILURE(OpenList());
    nt_context* context = nt_context_pointer();
    ASSERT_NE(context, nullptr);
    const std::string id(32, 'b');
    // As the layer's login thread calls them (here without pumping in between, so that every
    // record is still queued when the window closes).
    const std::vector<void*> queued = record_watch::Watch([&] {
        RosterCallback(context, 5, "anna@example.org/cvr:0001:lab", ("Lab PC" + id).c_str(), "");
        RosterCallback(context, 0, "anna@example.org/cvr:0001:old", "", "");
        nt_event closed = {};
        closed.words[1] = NT_EVENT_CLOSED;
        closed.words[2] = NT_CODE_SOCKET_CLOSED;  // lost: a logout notice
        LoginStateCallback(nullptr, closed);
    });
    ASSERT_EQ(queued.size(), 3u) << "the layer's callbacks did not post their records";
    CloseList();
    for (void* record : queued) {
        EXPECT_FALSE(record_watch::Live(record)) << "a queued record outlived the window";
    }
    // After the window went: a record is never kept.
    const std::vector<void*> late = record_watch::Watch([&] {
        RosterCallback(context, 5, "anna@example.org/cvr:0001:lab", ("Lab PC" + id).c_str(), "");
        nt_event closed = {};
        closed.words[1] = NT_EVENT_CLOSED;
        closed.words[2] = NT_CODE_SOCKET_CLOSED;
        LoginStateCallback(nullptr, closed);
    });
    for (void* record : late) {
        EXPECT_FALSE(record_watch::Live(record)) << "a record posted after the close was kept";
    }
}

// An internet computer whose address list holds three local addresses of which only the second
// accepts: its tile keeps that address, and a session with it gets the address and its ports.
// The streamer of this very computer, announced through the same account, gets no tile.
TEST_F(ListWindows, InternetTileKeepsTheOneAddressThatAccepts) {
    WriteProfileInt(L"FirstTimeStart", 0);
    unsigned short port = 0;
    SOCKET listener = Listen("127.0.0.3", &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    double_->addressList = {Entry("127.0.0.2", 0, port), Entry("127.0.0.3", 0, port),
                            Entry("127.0.0.4", 0, port)};
    const std::string labId(32, 'a'), ownId(32, 'c');
    const std::u16string labJid = u"anna@example.org/cvr:0001:lab";
    double_->localUuid = ownId;
    double_->presences = {{5, utf8::FromUtf16(labJid), "Lab PC" + labId},
                          {5, "anna@example.org/cvr:0001:own", "This PC" + ownId}};
    ASSERT_TRUE(SaveAccount(u"anna@example.org", u"right horse"));
    ASSERT_NO_FATAL_FAILURE(OpenList());
    ASSERT_TRUE(WaitForRounds(1));
    auto lab = [&](const cvr::TileModel& model) -> const cvr::TileEntry* {
        for (const cvr::TileEntry& e : model.entries()) {
            if (e.internet == 1 && e.address == labJid) {
                return &e;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        const cvr::TileModel model = list_->panel().Snapshot();
        const cvr::TileEntry* e = lab(model);
        return e && !e->wanIp.empty();
    })) << "the internet tile never got an address";
    const cvr::TileModel model = list_->panel().Snapshot();
    const cvr::TileEntry* e = lab(model);
    EXPECT_EQ(e->name, u"Lab PC");
    EXPECT_EQ(e->wanIp, u"127.0.0.3");
    EXPECT_EQ(e->wanPortA, utf8::ToUtf16(std::to_string(port)));
    for (const cvr::TileEntry& other : model.entries()) {
        EXPECT_NE(other.name, u"This PC") << "this computer's own streamer got a tile";
    }
    ServerInfo record;
    record.internet = 1;
    record.address = labJid;
    record.uuid = utf8::ToUtf16(labId);
    ASSERT_TRUE(list_->panel().TryGetWanIpListInfo(&record));
    EXPECT_EQ(record.mappedAddress, u"127.0.0.3");
    EXPECT_EQ(record.mappedHelloPort, utf8::ToUtf16(std::to_string(port)));
    EXPECT_EQ(record.mappedChannelPort, utf8::ToUtf16(std::to_string(port + 1)));
    EXPECT_EQ(record.mappedAudioPort, utf8::ToUtf16(std::to_string(port + 2)));
    closesocket(listener);
}

}  // namespace
