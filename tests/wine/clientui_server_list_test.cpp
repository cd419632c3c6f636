// The server list on a network of its own (clientui_server_list_test.sh): two test streamers
// found by broadcast and sweep and shown as tiles; a double click opens a session whose frames
// read back in order; a streamer that stops is shown offline at the end of the next round;
// saved computers added, changed and deleted reach config.ini; a computer that another process
// adds appears without a restart.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clientui/server_list.h"
#include "clientui/server_list_codes.h"
#include "clientui/tile.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"
#include "remote/session_window.h"
#include "res/server_list_ids.h"
#include "saved_computer_bytes.h"
#include "ui_test_support.h"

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
        const RECT& remote = remoteRect();
        frames.push_back(ReadPresentedFrame(filled, remote.right - remote.left,
                                            remote.bottom - remote.top));
        if (frames.size() == kFrames) {
            PostMessage(WM_CLOSE);
        }
    }
};
std::vector<PresentedFrame> CountingSession::frames;
std::u16string CountingSession::address;

DlgVideoControll* MakeCountingSession(CWnd* parent, ISessionTilePanel* panel) {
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
bool AnswerDelete(CWnd*) {
    ++g_deleteAsked;
    return g_deleteAnswer;
}

using saved_bytes::FileBytes;
using saved_bytes::Section;
using saved_bytes::Typed;
using saved_bytes::Utf16File;

class ServerList : public testing::Test {
protected:
    static void SetUpTestSuite() { SetUpSessionWindowProgram(); }
    void SetUp() override {
        if (!getenv("CVR_SERVER_LIST_NET")) {
            GTEST_SKIP() << "run through clientui_server_list_test.sh";
        }
        // Without a connected network the list's round would show its modal warning instead.
        ASSERT_TRUE(IsInternetConnected()) << "the test network has no default gateway";
        configPath_ = GetUIDataAdapter()->Path();
        DeleteFileW(reinterpret_cast<const WCHAR*>(configPath_.c_str()));
        ResetSessionState();
        RegisterSessionPrompts(&prompts_);
        ASSERT_TRUE(loop_.Start()) << "the session loop did not start";
        SetSessionWindowFactory(MakeCountingSession);
        SetDeleteQuestion(AnswerDelete);
        ASSERT_TRUE(host_.CreateEx(0, L"Static", L"", WS_POPUP | WS_VISIBLE,
                                   CRect(0, 0, 700, 434), nullptr, 0));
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
};

TEST_F(ServerList, FindsBothStreamersOpensASessionAndMarksAStoppedOneOffline) {
    // Both streamers, the broadcast one and the sweep-only one, become found tiles.
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        const cvr::TileModel model = list_->panel().Snapshot();
        return list_->roundsCompleted() >= 1 && Entry(model, kAlpha) && Entry(model, kBeta);
    })) << "rounds completed: " << list_->roundsCompleted();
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
    ASSERT_TRUE(PumpUntil(kBoundMs, [&] {
        return CountingSession::frames.size() >= CountingSession::kFrames &&
               !list_->panel().sessionRunning();
    })) << CountingSession::frames.size() << " frames";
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

TEST_F(ServerList, SavedComputerAddedChangedAndDeletedReachConfigIni) {
    ASSERT_TRUE(WaitForRounds(1));
    CCustomScrollWnd& panel = list_->panel();
    const int found = panel.Snapshot().size();

    panel.SaveNewServer(Typed(u"Office", u"198.18.0.50", u"800*600"));
    EXPECT_EQ(FileBytes(configPath_), Utf16File(Section(0, u"Office", u"198.18.0.50", u"800*600", 1)));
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

}  // namespace
