// The server list on a network of its own (clientui_server_list_test.sh): two test streamers
// found by broadcast and sweep and shown as tiles; a double click opens a session whose frames
// read back in order; a streamer that stops is shown offline at the end of the next round;
// saved computers added, changed and deleted reach config.ini; a computer that another process
// adds appears without a restart; a found computer asks for its password in the client's own
// prompt and keeps it when the user says so; a new address of this computer starts a round that
// finds what it reaches.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "clientui/computer_editor.h"
#include "clientui/server_list.h"
#include "clientui/server_list_codes.h"
#include "clientui/session_prompts.h"
#include "clientui/tile.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"
#include "remote/portable/discovery_wire.h"
#include "remote/session_window.h"
#include "res/cvrwinclt_ids.h"
#include "res/server_list_ids.h"
#include "saved_computer_bytes.h"
#include "ui_test_support.h"

using ui_test::FindOwnWindow;
using ui_test::PumpFor;
using ui_test::PumpUntil;

namespace {

constexpr DWORD kBoundMs = 120000;  // anything the test waits for; a hang fails instead

const char16_t kAlpha[] = u"198.18.0.2";
const char16_t kBeta[] = u"198.18.0.3";

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// A session window that reads the frame number of every picture it presents and closes itself
// after enough of them.
class CountingSession : public DlgVideoControll {
public:
    CountingSession(CWnd* parent, ISessionTilePanel* panel) : DlgVideoControll(parent, panel) {}
    static std::vector<PresentedFrame> frames;
    static std::u16string address;
    static constexpr size_t kFrames = 12;
    static constexpr UINT_PTR kBoundTimer = 0x7E57;

    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_INITDIALOG) {
            SetTimer(kBoundTimer, kBoundMs, nullptr);  // a session that never shows frames ends
        } else if (message == WM_TIMER && wparam == kBoundTimer) {
            KillTimer(kBoundTimer);
            PostMessage(WM_CLOSE);
            return 0;
        }
        return DlgVideoControll::WindowProc(message, wparam, lparam);
    }

protected:
    void OnFramePresented(int filled) override {
        address = server().address;
        if (frames.size() >= kFrames) {
            return;  // handed over before the window took its close
        }
        const RECT& remote = remoteRect();
        frames.push_back(
            ReadPresentedFrame(filled, remote.right - remote.left, remote.bottom - remote.top));
        if (frames.size() == kFrames) {
            PostMessage(WM_CLOSE);
        }
    }
};
std::vector<PresentedFrame> CountingSession::frames;
std::u16string CountingSession::address;

int g_sessionsMade = 0;
DlgVideoControll* MakeCountingSession(CWnd* parent, ISessionTilePanel* panel) {
    ++g_sessionsMade;
    return new CountingSession(parent, panel);
}

// The password prompt: the streamers' password, not remembered.
class TypedPassword : public ISessionPrompts {
public:
    void ShowWarning(CWnd*, UINT) override {}
    bool AskReconnect(CWnd*) override { return false; }
    bool AskPassword(CWnd*, ServerInfo* server, bool* remember) override {
        server->password = u"pw";
        *remember = false;
        return true;
    }
};

bool g_deleteAnswer = false;
int g_deleteAsked = 0;
// What happens elsewhere while the question is open (its message loop runs).
std::function<void()> g_whileAsked;
bool AnswerDelete(CWnd*) {
    ++g_deleteAsked;
    if (g_whileAsked) {
        g_whileAsked();
    }
    return g_deleteAnswer;
}

using saved_bytes::FileBytes;
using saved_bytes::Section;
using saved_bytes::Typed;
using saved_bytes::Utf16File;

bool WriteBytes(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    return WriteFileBytes(path, bytes.data(), bytes.size());
}

class ServerList : public testing::Test {
protected:
    static void SetUpTestSuite() {
        SessionWindowProgramFault();
        InstallServerList();  // as the program's start: the panel's editor panes
    }
    void SetUp() override {
        if (!getenv("CVR_SERVER_LIST_NET")) {
            GTEST_SKIP() << "run through clientui_server_list_test.sh";
        }
        ASSERT_EQ(SessionWindowProgramFault(), "") << "the program's set-up failed";
        // Without a connected network the list's round would show its modal warning instead.
        ASSERT_TRUE(IsInternetConnected()) << "the test network has no default gateway";
        configPath_ = GetUIDataAdapter()->Path();
        // The store is the process's: a list that an earlier test left in it would make the
        // next write look like one that carries another program's changes (the list then
        // reloads). A file without computers empties it.
        ASSERT_TRUE(WriteBytes(configPath_, Utf16File(u"")));
        for (int i = 0; i < 32 && !GetUIDataAdapter()->Servers().empty(); ++i) {
            GetUIDataAdapter()->DeleteServer(0);
        }
        ASSERT_TRUE(GetUIDataAdapter()->Servers().empty());
        DeleteFileW(reinterpret_cast<const WCHAR*>(configPath_.c_str()));
        if (!savedAtStart_.empty()) {
            ASSERT_TRUE(WriteBytes(configPath_, Utf16File(savedAtStart_)));
        }
        ResetSessionState();
        RegisterSessionPrompts(&prompts_);
        ASSERT_TRUE(loop_.Start()) << "the session loop did not start";
        SetSessionWindowFactory(MakeCountingSession);
        SetDeleteQuestion(AnswerDelete);
        ASSERT_TRUE(host_.CreateEx(0, L"Static", L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 700, 434),
                                   nullptr, 0));
        list_ = new CServerListDlg();
        ASSERT_TRUE(list_->Create(IDD_SERVER_LIST, &host_));
        list_->ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        delete list_;  // stops and joins the workers
        list_ = nullptr;
        if (host_.m_hWnd) {
            host_.DestroyWindow();
        }
        EXPECT_TRUE(loop_.End()) << "the session loop did not end";
        RegisterSessionPrompts(nullptr);
    }

    bool WaitForRounds(LONG rounds) {
        return PumpUntil(kBoundMs, [&] { return list_->roundsCompleted() >= rounds; });
    }
    const cvr::TileEntry* Entry(const cvr::TileModel& model, const std::u16string& address) {
        for (const cvr::TileEntry& e : model.entries()) {
            if (e.address == address) {
                return &e;
            }
        }
        return nullptr;
    }
    int IndexOf(const std::u16string& address) {
        const cvr::TileModel model = list_->panel().Snapshot();
        for (int i = 0; i < model.size(); ++i) {
            if (model.At(i)->address == address) {
                return i;
            }
        }
        return -1;
    }

    CWnd host_;
    CServerListDlg* list_ = nullptr;
    SessionLoopThread loop_;
    TypedPassword prompts_;
    std::u16string configPath_;
    std::u16string savedAtStart_;  // config.ini's text when the list starts (none when empty)
};

TEST_F(ServerList, FindsBothStreamersOpensASessionAndMarksAStoppedOneOffline) {
    // Both streamers, the broadcast one and the sweep-only one, become found tiles.
    ASSERT_TRUE(PumpUntil(kBoundMs,
                          [&] {
                              const cvr::TileModel model = list_->panel().Snapshot();
                              return list_->roundsCompleted() >= 1 && Entry(model, kAlpha) &&
                                     Entry(model, kBeta);
                          }))
        << "rounds completed: " << list_->roundsCompleted();
    cvr::TileModel model = list_->panel().Snapshot();
    EXPECT_EQ(Entry(model, kAlpha)->name, u"alpha");
    EXPECT_EQ(Entry(model, kBeta)->name, u"beta");
    for (const char16_t* address : {kAlpha, kBeta}) {
        const int i = IndexOf(address);
        ASSERT_GE(i, 0);
        const cvr::TileEntry& e = *model.At(i);
        EXPECT_EQ(e.origin, cvr::kOriginFound);
        EXPECT_TRUE(e.online);
        OneServerDlg* tile = list_->panel().TileAt(i);
        ASSERT_NE(tile, nullptr);
        EXPECT_TRUE(tile->IsWindowVisible());
        EXPECT_EQ(tile->iconId(), 270);
        EXPECT_STREQ(tile->statusText(),
                     CString(L"Found automatically at ") + CString(Narrow(address).c_str()));
    }
    EXPECT_TRUE(list_->button(IDC_SL_REFRESH).IsWindowEnabled());
    EXPECT_FALSE(list_->scanningShown());

    // A double click opens a session with the computer of that tile; its frames read back in
    // order.
    CountingSession::frames.clear();
    OneServerDlg* alpha = list_->panel().TileAt(IndexOf(kAlpha));
    ASSERT_NE(alpha, nullptr);
    alpha->PostMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(300, 40));
    ASSERT_TRUE(PumpUntil(kBoundMs,
                          [&] {
                              return CountingSession::frames.size() >= CountingSession::kFrames &&
                                     !list_->panel().sessionRunning();
                          }))
        << CountingSession::frames.size() << " frames";
    EXPECT_EQ(CountingSession::address, kAlpha);
    for (size_t i = 0; i < CountingSession::frames.size(); ++i) {
        EXPECT_TRUE(CountingSession::frames[i].read) << "frame " << i;
        if (i > 0) {
            EXPECT_GT(CountingSession::frames[i].number, CountingSession::frames[i - 1].number);
        }
    }
    EXPECT_TRUE(host_.IsWindowVisible());  // shown again after the session

    // The sweep-only streamer stops: the next round's end no longer finds it and its tile goes.
    const LONG rounds = list_->roundsCompleted();
    const std::string marker = "Z:" + std::string(getenv("CVR_STREAMER_DIR")) + "/stop-beta";
    HANDLE stop = CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(stop, INVALID_HANDLE_VALUE);
    CloseHandle(stop);
    Sleep(500);
    list_->PostMessage(START_DISCOVERY_MSG, 0, 0);
    ASSERT_TRUE(WaitForRounds(rounds + 1));
    model = list_->panel().Snapshot();
    EXPECT_EQ(Entry(model, kBeta), nullptr) << "a found computer that stopped answering goes";
    EXPECT_NE(Entry(model, kAlpha), nullptr);
}

// A host that keeps sending datagrams to the broadcast listener's port (any datagram woke the
// listener's wait again) does not hold discovery up: the round ends within its bound and later
// rounds start and end too. The sender is on loopback.
struct ChattyHost {
    HANDLE stop;
    LONG sent;
};

DWORD WINAPI ChattySender(void* parameter) {
    auto* host = static_cast<ChattyHost*>(parameter);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const char datagram[] = "chatter";
    do {
        // The listener takes the first free port from the first one up.
        for (int port = cvr::kBroadcastBindFirstPort; port < cvr::kBroadcastBindFirstPort + 4;
             ++port) {
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<u_short>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (sendto(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) == sizeof datagram) {
                InterlockedIncrement(&host->sent);
            }
        }
    } while (WaitForSingleObject(host->stop, 250) == WAIT_TIMEOUT);
    closesocket(s);
    return 0;
}

TEST_F(ServerList, AChattyHostDoesNotStopLaterRounds) {
    ChattyHost host = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    HANDLE sender = CreateThread(nullptr, 0, ChattySender, &host, 0, nullptr);
    ASSERT_NE(sender, nullptr);
    // A round lasts at most its listening bound (15 s) plus the sweep; a minute is generous.
    constexpr DWORD kRoundBoundMs = 60000;
    const bool first = PumpUntil(kRoundBoundMs, [&] { return list_->roundsCompleted() >= 1; });
    bool second = false;
    if (first) {
        const LONG rounds = list_->roundsCompleted();
        CPictureButton& refresh = list_->button(IDC_SL_REFRESH);
        list_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SL_REFRESH, BN_CLICKED),
                           LPARAM(refresh.m_hWnd));
        second = PumpUntil(kRoundBoundMs, [&] { return list_->roundsCompleted() >= rounds + 1; });
    }
    SetEvent(host.stop);
    WaitForSingleObject(sender, 10000);
    CloseHandle(sender);
    CloseHandle(host.stop);
    EXPECT_GT(host.sent, 0) << "the chatty host sent nothing";
    EXPECT_TRUE(first) << "the first round never ended while a host kept sending";
    EXPECT_TRUE(second) << "no later round ended while a host kept sending";
    // The streamer that answers the broadcast was still found.
    EXPECT_GE(IndexOf(kAlpha), 0);
}

// A found computer's editor shows its address read-only: the address is what discovery found.
TEST_F(ServerList, FoundComputersEditorKeepsTheAddressReadOnly) {
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] { return IndexOf(kAlpha) >= 0; }))
        << "the streamer alpha was never found";
    ITileEditor* pane = list_->panel().EditorAt(IndexOf(kAlpha));
    ASSERT_NE(pane, nullptr);
    auto* editor = dynamic_cast<EditServerDlg*>(pane->Window());
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(editor->m_edtAddress.GetStyle() & ES_READONLY, 0u)
        << "a found computer's address can be edited";
    EXPECT_EQ(editor->m_edtName.GetStyle() & ES_READONLY, 0u);
}

TEST_F(ServerList, SavedComputerAddedChangedAndDeletedReachConfigIni) {
    ASSERT_TRUE(WaitForRounds(1));
    CCustomScrollWnd& panel = list_->panel();
    const int found = panel.Snapshot().size();

    panel.SaveNewServer(Typed(u"Office", u"198.18.0.50", u"800*600"));
    EXPECT_EQ(FileBytes(configPath_),
              Utf16File(Section(0, u"Office", u"198.18.0.50", u"800*600", 1)));
    cvr::TileModel model = panel.Snapshot();
    EXPECT_EQ(model.savedCount(), 1);
    EXPECT_EQ(model.size(), found + 1);
    EXPECT_EQ(model.At(0)->name, u"Office");
    ASSERT_NE(panel.TileAt(0), nullptr);
    EXPECT_EQ(panel.TileAt(0)->separatorId(), 286);  // the last saved computer
    EXPECT_EQ(panel.TileAt(0)->iconId(), 271);

    panel.SaveChangedServer(0, Typed(u"Office 2", u"198.18.0.51", u"1024*768"));
    EXPECT_EQ(FileBytes(configPath_),
              Utf16File(Section(0, u"Office 2", u"198.18.0.51", u"1024*768", 1)));
    EXPECT_EQ(panel.Snapshot().At(0)->name, u"Office 2");

    // No is no; only an explicit Yes deletes.
    g_deleteAnswer = false;
    panel.DeleteServerWithConfirm(0);
    EXPECT_EQ(panel.Snapshot().savedCount(), 1);
    g_deleteAnswer = true;
    panel.DeleteServerWithConfirm(0);
    EXPECT_EQ(g_deleteAsked, 2);
    EXPECT_EQ(panel.Snapshot().savedCount(), 0);
    EXPECT_EQ(FileBytes(configPath_), Utf16File(u""));
    // The store's own writes never reloaded the list (that would have dropped the found tiles).
    EXPECT_EQ(panel.Snapshot().size(), found);
}

// The delete question runs a message loop, and what changes the panel meanwhile does not change
// which computer goes: asked about "Lab", while the question is open "Office" before it is
// deleted, and Yes deletes "Lab", not "Home", which moved into Lab's place.
TEST_F(ServerList, DeleteTakesTheComputerTheQuestionWasAbout) {
    ASSERT_TRUE(WaitForRounds(1));
    CCustomScrollWnd& panel = list_->panel();
    panel.SaveNewServer(Typed(u"Office", u"198.18.0.50", u"800*600"));
    panel.SaveNewServer(Typed(u"Lab", u"198.18.0.51", u"800*600"));
    panel.SaveNewServer(Typed(u"Home", u"198.18.0.52", u"800*600"));
    ASSERT_EQ(panel.Snapshot().At(1)->name, u"Lab");
    g_deleteAnswer = true;
    g_whileAsked = [&] { panel.DeleteServer(0); };
    panel.DeleteServerWithConfirm(1);
    g_whileAsked = nullptr;
    const cvr::TileModel model = panel.Snapshot();
    ASSERT_EQ(model.savedCount(), 1);
    EXPECT_EQ(model.At(0)->name, u"Home");
    EXPECT_EQ(FileBytes(configPath_),
              Utf16File(Section(0, u"Home", u"198.18.0.52", u"800*600", 1)));
}

// The second process of the next test: adds one computer to the store and ends.
TEST(ServerListHelper, AddsAComputer) {
    // The Windows environment: the first process sets the name there before starting this one.
    WCHAR name[64] = {};
    if (GetEnvironmentVariableW(L"CVR_ADD_COMPUTER", name, 64) == 0) {
        GTEST_SKIP() << "the second process of ServerList.ComputerAddedByAnotherProcessAppears";
    }
    CUIDataAdapter store;
    store.LoadServers();
    ServerInfo added = Typed(reinterpret_cast<const char16_t*>(name), u"198.18.0.60", u"800*600");
    added.serverType = 1;
    store.AddServer(added);
}

TEST_F(ServerList, ComputerAddedByAnotherProcessAppears) {
    ASSERT_TRUE(list_->watcherRunning());
    ASSERT_TRUE(WaitForRounds(1));
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::u16string path(reinterpret_cast<const char16_t*>(program));
    if (path.size() < 3 || path.substr(path.size() - 3) != u".so") {
        path += u".so";
    }
    std::u16string command = u"\"" + path + u"\" --gtest_filter=ServerListHelper.AddsAComputer";
    SetEnvironmentVariableW(L"CVR_ADD_COMPUTER", L"Added elsewhere");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, reinterpret_cast<WCHAR*>(&command[0]), nullptr, nullptr,
                               FALSE, 0, nullptr, nullptr, &startup, &process));
    SetEnvironmentVariableW(L"CVR_ADD_COMPUTER", nullptr);
    CloseHandle(process.hThread);
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    })) << "the second process did not end";
    CloseHandle(process.hProcess);
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        const cvr::TileModel model = list_->panel().Snapshot();
        return model.savedCount() == 1 && model.At(0)->name == u"Added elsewhere";
    })) << "the computer added by the other process never appeared";
    EXPECT_EQ(list_->panel().Snapshot().At(0)->address, u"198.18.0.60");
}

// A user at the client's own password prompt: types the password into its edit, ticks
// "Remember Password" when asked to, and presses Enter; or presses Escape. Found by its caption
// from a thread timer, which the session window's modal loops dispatch too.
struct PromptUser {
    static std::u16string password;  // empty: Escape
    static bool tickRemember;
    static int answered;
    static bool ticked;
    static bool editFocused;
    static HWND last;

    static VOID CALLBACK Look(HWND, UINT, UINT_PTR, DWORD) {
        WCHAR caption[64] = {};
        LoadStringW(GetModuleHandleW(nullptr), IDS_INPUT_PASSWORD, caption, 64);
        HWND prompt = FindOwnWindow(caption);
        if (!prompt || prompt == last || !IsWindowVisible(prompt)) {
            return;
        }
        HWND edit = GetDlgItem(prompt, IDC_PASSWORD_EDIT);
        if (!edit) {
            return;
        }
        last = prompt;
        ++answered;
        editFocused = editFocused && GetFocus() == edit;  // what the user types goes there
        if (password.empty()) {
            PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
            return;
        }
        for (char16_t c : password) {
            SendMessageW(edit, WM_CHAR, WPARAM(c), 1);
        }
        if (tickRemember) {
            HWND box = GetDlgItem(prompt, IDC_PASSWORD_REMEMBER);
            SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
            SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
            ticked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        }
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    }
};
std::u16string PromptUser::password;
bool PromptUser::tickRemember = false;
int PromptUser::answered = 0;
bool PromptUser::ticked = false;
bool PromptUser::editFocused = true;
HWND PromptUser::last = nullptr;

TEST_F(ServerList, FoundComputerAsksItsPasswordConnectsAndKeepsItWhenRemembered) {
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] { return IndexOf(kAlpha) >= 0; }))
        << "the streamer alpha was never found";
    SessionPrompts realPrompts;
    RegisterSessionPrompts(&realPrompts);
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, PromptUser::Look);
    ASSERT_NE(timer, 0u);
    const auto connect = [&] {
        CountingSession::frames.clear();
        OneServerDlg* tile = list_->panel().TileAt(IndexOf(kAlpha));
        ASSERT_NE(tile, nullptr);
        const int made = g_sessionsMade;
        tile->PostMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(300, 40));
        // The session runs modally inside the double click's handling: this pump sees it only
        // once it has ended.
        ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
            return g_sessionsMade == made + 1 && !list_->panel().sessionRunning();
        })) << "no session window opened and closed";
    };

    // Escape: no session, nothing kept.
    PromptUser::password.clear();
    connect();
    EXPECT_EQ(PromptUser::answered, 1);
    EXPECT_TRUE(CountingSession::frames.empty());
    EXPECT_EQ(list_->panel().Snapshot().savedCount(), 0);
    EXPECT_TRUE(FileBytes(configPath_).empty() || FileBytes(configPath_) == Utf16File(u""));

    // The password typed, "Remember Password" ticked: the frames arrive, and the computer is
    // saved (server type 2, its identity, the password in its protected form) as the first
    // tile, selected.
    PromptUser::password = u"pw";
    PromptUser::tickRemember = true;
    connect();
    KillTimer(nullptr, timer);
    EXPECT_EQ(PromptUser::answered, 2);
    EXPECT_TRUE(PromptUser::ticked) << "the check box did not take the click";
    EXPECT_TRUE(PromptUser::editFocused) << "the prompt opened without the focus in its edit";
    ASSERT_EQ(CountingSession::frames.size(), CountingSession::kFrames);
    for (size_t i = 0; i < CountingSession::frames.size(); ++i) {
        EXPECT_TRUE(CountingSession::frames[i].read) << "frame " << i;
    }
    const cvr::TileModel model = list_->panel().Snapshot();
    ASSERT_EQ(model.savedCount(), 1);
    const cvr::TileEntry& saved = *model.At(0);
    EXPECT_EQ(saved.address, kAlpha);
    EXPECT_EQ(saved.serverType, 2);
    EXPECT_EQ(saved.origin, cvr::kOriginSaved);
    EXPECT_EQ(model.currentIndex(), 0) << "mode " << model.mode();
    EXPECT_EQ(saved.state, cvr::kEntrySelected)
        << "mode " << model.mode() << ", entries " << model.size();
    CUIDataAdapter store;
    store.LoadServers();
    const ServerInfo stored = store.GetServer(0);
    EXPECT_EQ(stored.name, u"alpha");
    EXPECT_EQ(stored.address, kAlpha);
    EXPECT_EQ(stored.serverType, 2);
    EXPECT_EQ(stored.uuid, u"a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
    EXPECT_NE(stored.password, u"pw") << "the password was stored in clear";
    std::u16string plain;
    EXPECT_TRUE(RevealStoredPassword(stored.password, &plain));
    EXPECT_EQ(plain, u"pw");
}

// The test script changes this side's addresses on request: the test writes "cmd.<action>" into
// CVR_STREAMER_DIR, the script performs it and answers with "done.<action>".
bool AskNetwork(const char* action) {
    const std::string folder = "Z:" + std::string(getenv("CVR_STREAMER_DIR")) + "/";
    const std::string done = folder + "done." + action;
    DeleteFileA(done.c_str());
    HANDLE ask = CreateFileA((folder + "cmd." + action).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    if (ask == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(ask);
    return PumpUntil(60000,
                     [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// What the save-changes question saw when the address watcher asked it.
struct AskedOnChange {
    static int asked;
    static bool roundRunning;
    static LONG rounds;
    static CServerListDlg* list;
    static int Answer(CWnd*, bool) {
        ++asked;
        roundRunning = list->roundRunning();
        rounds = list->roundsCompleted();
        return 3;  // Cancel: the edit stays open
    }
};
int AskedOnChange::asked = 0;
bool AskedOnChange::roundRunning = false;
LONG AskedOnChange::rounds = 0;
CServerListDlg* AskedOnChange::list = nullptr;

const char16_t kGamma[] = u"198.18.4.2";  // reached only from an address in 198.18.4.0/24

// This computer gets an address in another network while the list is open, with an unsaved new
// computer in its editor. The system's change notification never comes under Wine: the address
// watcher's own reading of the address table (every 2 s) sees the change, the save-changes
// question is asked before anything else, and a round follows within kWatcherBoundMs that finds
// the streamer only the new address reaches, without a restart. When the address goes again,
// so does that streamer's tile.
TEST_F(ServerList, AnAddressChangeStartsARoundThatFindsWhatTheNewAddressReaches) {
    // The watcher reads every 2 s; a round starts at once when none runs. The rest is room for a
    // machine busy on every core.
    constexpr DWORD kWatcherBoundMs = 15000;
    ASSERT_TRUE(WaitForRounds(1));
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] { return !list_->roundRunning(); }));
    EXPECT_LT(IndexOf(kGamma), 0) << "found before this computer had an address in its network";

    // An unsaved new computer.
    list_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SL_ADD, BN_CLICKED),
                       LPARAM(list_->button(IDC_SL_ADD).m_hWnd));
    ITileEditor* pane = list_->panel().EditorAt(-1);
    ASSERT_NE(pane, nullptr) << "no editor for a new computer";
    auto* editor = dynamic_cast<EditServerDlg*>(pane->Window());
    ASSERT_NE(editor, nullptr);
    editor->m_edtName.SetWindowText(L"Lab");
    ASSERT_TRUE(editor->IsChanged());
    const EditServerDlg::QuestionFn question = EditServerDlg::Question();
    AskedOnChange::asked = 0;
    AskedOnChange::list = list_;
    EditServerDlg::Question() = AskedOnChange::Answer;
    PumpFor(3000);  // two readings of the watcher: nothing changed, nothing asked
    EXPECT_EQ(AskedOnChange::asked, 0);
    EXPECT_FALSE(list_->roundRunning());

    struct AddressBack {
        ~AddressBack() {
            if (added) {
                AskNetwork("remove-address");
            }
        }
        bool added = false;
    } address;
    const LONG before = list_->roundsCompleted();
    ASSERT_TRUE(AskNetwork("add-address")) << "the script did not add the address";
    address.added = true;
    const DWORD added = GetTickCount();
    DWORD roundStarted = 0;
    const bool started = PumpUntil(kBoundMs, [&] {
        if (list_->roundRunning() || list_->roundsCompleted() > before) {
            roundStarted = GetTickCount();
            return true;
        }
        return false;
    });
    EditServerDlg::Question() = question;
    ASSERT_TRUE(started) << "no round after the address change";
    EXPECT_LE(roundStarted - added, kWatcherBoundMs) << "the round came late";
    EXPECT_EQ(AskedOnChange::asked, 1) << "the save-changes question, once";
    EXPECT_FALSE(AskedOnChange::roundRunning) << "the question came after the round started";
    EXPECT_EQ(AskedOnChange::rounds, before);
    EXPECT_TRUE(editor->IsChanged()) << "Cancel kept the edit";
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        return IndexOf(kGamma) >= 0 && list_->roundsCompleted() > before && !list_->roundRunning();
    })) << "the round did not find the streamer the new address reaches";
    EXPECT_EQ(list_->panel().Snapshot().At(IndexOf(kGamma))->name, u"gamma");
    // One change, one round: nothing else asked for another.
    PumpFor(5000);
    EXPECT_EQ(list_->roundsCompleted(), before + 1);
    EXPECT_FALSE(list_->roundRunning());

    // The edit ends without saving; the address goes, and so does the streamer it reached.
    EditServerDlg::Question() = [](CWnd*, bool) { return 2; };
    EXPECT_TRUE(list_->panel().EndEditing());
    EditServerDlg::Question() = question;
    const LONG withGamma = list_->roundsCompleted();
    ASSERT_TRUE(AskNetwork("remove-address"));
    address.added = false;
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        return list_->roundsCompleted() > withGamma && !list_->roundRunning();
    })) << "no round after the address went";
    EXPECT_LT(IndexOf(kGamma), 0) << "the streamer the old address reached is still shown";
    EXPECT_GE(IndexOf(kAlpha), 0);

    // The window closes promptly: the address watcher wakes for the stop, not at its next read.
    const DWORD closing = GetTickCount();
    delete list_;
    list_ = nullptr;
    EXPECT_LT(GetTickCount() - closing, 10000u) << "the window's workers held its close up";
}

// Nine saved computers, more than the 404 px panel shows (five rows of 81 px make its page):
// two are the streamers, so discovery adds no tiles; nothing answers for the others.
class ScrollingServerList : public ServerList {
protected:
    ScrollingServerList() {
        // Loopback addresses refuse the end-of-round probes at once.
        const char16_t* const addresses[] = {kAlpha,       kBeta,        u"127.0.0.2",
                                             u"127.0.0.3", u"127.0.0.4", u"127.0.0.5",
                                             u"127.0.0.6", u"127.0.0.7", u"127.0.0.8"};
        for (int i = 0; i < 9; ++i) {
            savedAtStart_ += Section(i, u"PC " + std::u16string(1, char16_t(u'1' + i)),
                                     addresses[i], u"1024*768", 1);
        }
    }
    static SCROLLINFO Bar(CCustomScrollWnd& panel) {
        SCROLLINFO bar = {};
        bar.cbSize = sizeof(bar);
        bar.fMask = SIF_ALL;
        EXPECT_TRUE(::GetScrollInfo(panel.m_hWnd, SB_VERT, &bar));
        return bar;
    }
    // Every tile where the panel's geometry puts it: row i at (i - position) * 81.
    void ExpectTilesAt(int position) {
        CCustomScrollWnd& panel = list_->panel();
        for (int i = 0; i < 9; ++i) {
            OneServerDlg* tile = panel.TileAt(i);
            ASSERT_NE(tile, nullptr) << "tile " << i;
            CRect r;
            tile->GetWindowRect(&r);
            panel.ScreenToClient(&r);
            EXPECT_EQ(r.top, (i - position) * cvr::kTileHeight)
                << "tile " << i << " at position " << position;
            EXPECT_EQ(r.Height(), cvr::kTileHeight) << "tile " << i;
        }
    }
};

TEST_F(ScrollingServerList, WheelAndBarMoveThePageByRows) {
    ASSERT_TRUE(WaitForRounds(1));
    CCustomScrollWnd& panel = list_->panel();
    ASSERT_EQ(panel.Snapshot().size(), 9) << "discovery added or removed tiles";
    ASSERT_EQ(panel.Snapshot().savedCount(), 9);

    // The bar is shown, with one position per row. Its page depends on the panel's height (the
    // first-run tips banner takes rows from it); the page rule itself has native tests.
    EXPECT_TRUE(::GetWindowLongW(panel.m_hWnd, GWL_STYLE) & WS_VSCROLL) << "no scroll bar";
    SCROLLINFO bar = Bar(panel);
    const int page = int(bar.nPage);
    ASSERT_GE(page, 3) << "the steps below need a page of at least three rows";
    ASSERT_LE(page, 5) << "the steps below need four rows below the page";
    const int last = 9 - page;  // the position that puts the last row at the bottom
    EXPECT_EQ(bar.nMin, 0);
    EXPECT_EQ(bar.nMax, 8);
    EXPECT_EQ(bar.nPos, 0);
    ExpectTilesAt(0);

    // One notch (120) is one row with the system's three lines per notch; the view stops where
    // the last row is at the bottom (position `last`). A wheel turned over a tile reaches the
    // panel through the tile.
    UINT lines = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    ASSERT_EQ(lines, 3u) << "the rows below assume the default wheel setting";
    struct Step {
        const char* what;
        bool wheel;
        int value;  // wheel delta or scroll code
        bool overTile;
        int position;  // rows from the top, or with fromEnd rows before `last`
        bool fromEnd;
        int times = 1;
    };
    const Step steps[] = {
        {"one notch down over a tile", true, -120, true, 1, false},
        {"two notches down", true, -240, false, 3, false},
        {"four notches stop at the end", true, -480, false, 0, true},
        {"one notch up", true, 120, false, 1, true},
        {"bar: line up", false, SB_LINEUP, false, 2, true},
        {"bar: page down stops at the end", false, SB_PAGEDOWN, false, 0, true},
        {"bar: two pages up stop at the top", false, SB_PAGEUP, false, 0, false, 2},
        {"bar: line down", false, SB_LINEDOWN, false, 1, false},
        {"one notch up to the top", true, 120, true, 0, false},
        {"one notch up at the top stays", true, 120, false, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        CWnd* target = &panel;
        if (step.overTile) {
            target = panel.TileAt(bar.nPos);
            ASSERT_NE(target, nullptr);
        }
        if (step.wheel) {
            target->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(step.value))),
                                MAKELPARAM(300, 200));
        } else {
            for (int i = 0; i < step.times; ++i) {
                panel.SendMessage(WM_VSCROLL, MAKEWPARAM(step.value, 0), 0);
            }
        }
        bar = Bar(panel);
        EXPECT_EQ(bar.nPos, step.fromEnd ? last - step.position : step.position);
        ExpectTilesAt(bar.nPos);
    }
}

}  // namespace
