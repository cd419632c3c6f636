// The session window and the session loop together, against the test streamers that
// remote_session_window_test.sh starts: the window starts the session as it does for a user, the
// loop runs on a thread of its own as on the program's main thread, frames are read back from the
// surface the window presented, and every streamer fault ends with its notice and exit code.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "call_double.h"
#include "clientui/session_bars.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/portable/sha1.h"
#include "core/profile.h"
#include "core/scoped_win.h"
#include "remote/integrate_audio_player.h"
#include "remote/frame_timing.h"
#include "remote/main_dialog.h"
#include "remote/session_tracker.h"
#include "remote/session_window.h"
#include "test_text.h"
#include "ui/png_resources.h"
#include "ui_test_support.h"

namespace {

// Streamers started by the wrapper, by their offset from the base port.
enum Peer {
    kMain = 0,
    kBusy = 3,
    kCloseMidFrame = 6,
    kOversize = 9,
    kGarbage = 12,
    kStallFrame = 15,
    kStallHello = 18,
    kUndecodable = 21,
    kRefusedAudio = 24,
    kCommands = 27,
    kStallAudioFormat = 30,
    kNative = 33,  // names 1920 x 1080, larger than the screen, as its own size
};
constexpr int kWidth = 800, kHeight = 600;
// A bound for anything the test waits for; a hang fails instead of blocking ctest.
constexpr DWORD kRunBoundMs = 90000;

class Lock {
public:
    Lock() { InitializeCriticalSection(&cs_); }
    ~Lock() { DeleteCriticalSection(&cs_); }
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class RecordingTracker : public session_tracker {
public:
    void set_start_time() override { Add("start"); }
    void set_server_resolution(int, int) override {}
    void set_conn_code(int code) override { Add("conn " + std::to_string(code)); }
    void set_exit_code(int code) override { Add("exit " + std::to_string(code)); }
    void set_stop_time() override {}
    void write_session() override { Add("write"); }
    void Clear() {
        lock_.Enter();
        calls_.clear();
        times_.clear();
        lock_.Leave();
    }
    // When the call at `index` was recorded (GetTickCount); 0 when there is no such call.
    DWORD TimeOf(size_t index) {
        lock_.Enter();
        const DWORD at = index < times_.size() ? times_[index] : 0;
        lock_.Leave();
        return at;
    }
    std::vector<std::string> Calls() {
        lock_.Enter();
        std::vector<std::string> copy = calls_;
        lock_.Leave();
        return copy;
    }

private:
    void Add(const std::string& call) {
        lock_.Enter();
        calls_.push_back(call);
        times_.push_back(GetTickCount());
        lock_.Leave();
    }
    Lock lock_;
    std::vector<std::string> calls_;
    std::vector<DWORD> times_;
};

class RecordingPrompts : public ISessionPrompts {
public:
    void ShowWarning(CWnd*, UINT id) override { warnings.push_back(id); }
    bool AskReconnect(CWnd*) override {
        ++reconnectQuestions;
        return false;  // "Go back"
    }
    bool AskPassword(CWnd*, ServerInfo*, bool*) override {
        ++passwordQuestions;
        return false;
    }
    std::vector<UINT> warnings;
    int reconnectQuestions = 0;
    int passwordQuestions = 0;
};

class FakeTilePanel : public ISessionTilePanel {
public:
    bool TryGetWanIpListInfo(ServerInfo*) override { return true; }
    void SaveServerPassword(const ServerInfo& server) override { saved.push_back(server); }
    std::vector<ServerInfo> saved;
};

// The session window's calls of its tool bars (RecordingBars below), with the test's marks.
std::vector<std::string> g_barCalls;

// What the session window test does at each step of a session.
struct Script {
    int closeAfterFrames = -1;      // post WM_CLOSE once this many frames were presented
    bool closeInFrame = false;      // ... from inside the hand-off of that frame, before presenting
    bool closeOnLost = false;       // post WM_CLOSE right after the lost-connection notice
    bool closeAtStart = false;      // post WM_CLOSE as soon as the window has started the session
    bool closeOnCursorCap = false;  // post WM_CLOSE once the streamer's cursor answer is handled
    // Once the window has started the session: looked at every 20 ms, WM_CLOSE when it is true.
    std::function<bool()> closeWhen;
    // ... and the close is the tool bar's "Disconnect" instead (the real bars must be made).
    bool closeByDisconnect = false;
    // Right after the window handled its start message (it has handed its session over).
    std::function<void()> atStart;
    bool checkTokens = false;  // each frame's next token reached the streamer before it shows
    bool showBars = false;     // the tool bars made: the handle shows once connected
    bool showToolBar = false;  // ... and the tool bar brought in at the first picture
    bool readScreen = false;   // read the picture back from the screen; close once it is seen
    // Open the tool bar as a user does (a click on the handle), read the picture back under it,
    // close it with its tab and read the picture again; then close.
    bool clickToolBar = false;
    // At the first picture: 1 full screen; 2 original size in a smaller window, scrolled.
    int view = 0;
    std::string streamerLog;
    void (*atLastFrame)(class TestSessionWindow*) = nullptr;
    void (*atFirstFrame)(class TestSessionWindow*) = nullptr;
    // Inside each presentation (the picture's number, from 1), before the presented surface is
    // read back.
    std::function<void(size_t)> inPresentation;
};

// The status panel at one moment: shown, its text, and whether its animation plays (its thread
// was started).
struct PanelSeen {
    bool shown = false;
    UINT text = 0;
    bool playing = false;
};

PanelSeen SeePanel(DlgVideoInfo& panel) {
    return PanelSeen{panel.IsWindowVisible() != FALSE, panel.textId(),
                     panel.picture().m_hThread != nullptr};
}

class TestSessionWindow : public DlgVideoControll {
public:
    static constexpr UINT_PTR kCloseWhenTimer = 901;
    TestSessionWindow(const Script& script, ISessionTilePanel* panel, CWnd* parent = nullptr)
        : DlgVideoControll(parent, panel), script_(script) {}

    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == MAIN_THREAD_ERROR_HANDLE_MSG) {
            notices.push_back(wparam);
        }
        if (message == WM_CLOSE && closePosted == 0) {
            closePosted = GetTickCount();
        }
        if (message == MAIN_THREAD_ERROR_HANDLE_MSG && wparam == cvr::kExitConnectionLost) {
            g_barCalls.push_back("-- lost");
        }
        const LRESULT result = DlgVideoControll::WindowProc(message, wparam, lparam);
        if (message == MAIN_THREAD_ERROR_HANDLE_MSG && script_.closeOnLost &&
            wparam == cvr::kExitConnectionLost) {
            PostMessage(WM_CLOSE);
        }
        if (message == START_ORVA_CLIENT_MSG) {
            panelAtStart.push_back(SeePanel(statusPanel()));
        }
        if (message == START_ORVA_CLIENT_MSG && script_.closeAtStart) {
            PostMessage(WM_CLOSE);
        }
        if (message == START_ORVA_CLIENT_MSG && script_.atStart) {
            script_.atStart();
        }
        if (message == START_ORVA_CLIENT_MSG && script_.closeWhen) {
            SetTimer(kCloseWhenTimer, 20, nullptr);
        }
        if (message == WM_TIMER && wparam == kCloseWhenTimer &&
            (disconnectBarAsked_ || script_.closeWhen())) {
            auto* made = static_cast<SessionBars*>(bars());
            if (!script_.closeByDisconnect || !made || !made->menuBar()) {
                KillTimer(kCloseWhenTimer);
                PostMessage(WM_CLOSE);
            } else if (!disconnectBarAsked_) {
                SessionCommand(1);  // the tool bar slides in, as the handle brings it
                disconnectBarAsked_ = true;
            } else if (made->menuBar()->IsWindowVisible()) {
                KillTimer(kCloseWhenTimer);
                // The button's click, as a user's reaches it.
                ::SendDlgItemMessageW(made->menuBar()->m_hWnd, IDC_MENU_DISCONNECT, BM_CLICK, 0, 0);
            }
        }
        if (message == BLEND_CURSOR_CAP_MSG) {
            cursorCapHandled = true;
            if (script_.closeOnCursorCap) {
                PostMessage(WM_CLOSE);
            }
        }
        return result;
    }

    BOOL OnInitDialog() override {
        created = true;
        return DlgVideoControll::OnInitDialog();
    }

    bool created = false;  // the dialog was made (its initialisation ran)
    std::vector<WPARAM> notices;
    std::vector<PresentedFrame> presented;
    std::vector<std::string> tokenFailures;
    // Frame numbers read back from the screen, and what the last unreadable capture showed.
    std::vector<uint32_t> screenNumbers;
    std::string screenNote;
    bool panelShownWhileSeen = false;
    // The tool bar's round: numbers of the frames read back under the open bar, and the last
    // step reached (see StepToolBar; 6 is the end).
    std::vector<uint32_t> underBarNumbers;
    int barStep = -1;
    bool cursorCapHandled = false;
    DWORD closePosted = 0;
    // The status panel after each start message was handled, and when the first frame showed.
    std::vector<PanelSeen> panelAtStart;
    PanelSeen panelAtFirstFrame;

protected:
    void OnFrameReady() override {
        const int n = static_cast<int>(presented.size());
        if (script_.checkTokens) {
            // The first token and one per frame read so far, including this one, were sent before
            // this picture was decoded: wait (bounded) until the streamer has logged them.
            const int expected = n + 2;
            int seen = 0;
            for (int i = 0; i < 500; ++i) {
                seen = CountLines(ReadUnixFile(script_.streamerLog), "token ");
                if (seen >= expected) {
                    break;
                }
                Sleep(10);
            }
            if (seen < expected) {
                tokenFailures.push_back("frame " + std::to_string(n) + ": " + std::to_string(seen) +
                                        " tokens");
            }
        }
        if (script_.closeInFrame && n + 1 == script_.closeAfterFrames) {
            PostMessage(WM_CLOSE);
        }
    }
    void OnFramePresented(int filled) override {
        // The loop may hand over one more picture before the window takes the close the test
        // asked for; the test looks at the pictures up to its close.
        if (script_.closeAfterFrames >= 0 &&
            static_cast<int>(presented.size()) >= script_.closeAfterFrames) {
            return;
        }
        if (script_.inPresentation) {
            script_.inPresentation(presented.size() + 1);
        }
        presented.push_back(ReadPresentedFrame(filled, kWidth, kHeight));
        if (presented.size() == 1) {
            panelAtFirstFrame = SeePanel(statusPanel());
        }
        if (script_.readScreen && presented.size() >= 3 && screenNumbers.size() < 3) {
            ReadScreen();
            if (screenNumbers.size() == 3) {
                PostMessage(WM_CLOSE);
            }
        }
        if (script_.clickToolBar) {
            StepToolBar();
        }
        if (script_.showToolBar && presented.size() == 1) {
            SessionCommand(1);
        }
        if (script_.view != 0 && presented.size() == 1) {
            ShowView(script_.view);
        }
        if (script_.atFirstFrame && presented.size() == 1) {
            script_.atFirstFrame(this);
        }
        if (!script_.closeInFrame &&
            static_cast<int>(presented.size()) == script_.closeAfterFrames) {
            if (script_.atLastFrame) {
                script_.atLastFrame(this);
            }
            PostMessage(WM_CLOSE);
        }
    }

private:
    void ShowView(int view) {
        if (view == 1) {
            SwitchWindowMode(false, 0, false);
            return;
        }
        SwitchWindowMode(true, 1, false);
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 520, 420, SWP_NOMOVE | SWP_NOZORDER);
        SendMessage(WM_HSCROLL, SB_PAGERIGHT, 0);
        SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    }

    // The pointer moved to `at` and clicked there, as a user clicks.
    static void ClickAt(POINT at) {
        const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        INPUT in[3] = {};
        for (INPUT& i : in) {
            i.type = INPUT_MOUSE;
        }
        in[0].mi.dx = static_cast<LONG>((int64_t(at.x) * 65536 + w - 1) / w);
        in[0].mi.dy = static_cast<LONG>((int64_t(at.y) * 65536 + h - 1) / h);
        in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(3, in, sizeof(INPUT));
    }

    // One step of the tool bar's round, at each presented frame: the handle clicked; the bar on
    // the screen and the picture read back under it three times; the bar's tab clicked; the
    // picture read in full three times; the handle clicked again, the bar on the screen again
    // and the picture read under it once more; then the window closes. Bounded by the frames the
    // script allows.
    void StepToolBar() {
        auto* bars = static_cast<SessionBars*>(this->bars());
        if (!bars || !bars->menuBar() || !bars->down()) {
            return;
        }
        HWND bar = bars->menuBar()->m_hWnd;
        HWND handle = bars->down()->m_hWnd;
        RECT r = {};
        const bool barSeen = ::IsWindowVisible(bar) && BarOnScreen(bar);
        switch (barStep) {
            case -1:
            case 3:
                if (barStep == 3) {
                    if (screenNumbers.size() < 3) {
                        ReadScreen();
                        return;
                    }
                } else if (presented.size() < 3) {
                    return;
                }
                if (::IsWindowVisible(handle)) {
                    ::GetWindowRect(handle, &r);
                    ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
                    ++barStep;
                }
                return;
            case 0:
            case 4:
                if (barSeen) {
                    ++barStep;
                }
                return;
            case 1:
                ReadScreenUnder(bar);
                if (underBarNumbers.size() == 3) {
                    ::GetWindowRect(bar, &r);
                    // The tab: the middle of the bar's lower edge.
                    ClickAt(POINT{(r.left + r.right) / 2, r.bottom - 8});
                    barStep = 2;
                }
                return;
            case 2:
                if (!::IsWindowVisible(bar) && ::IsWindowVisible(handle)) {
                    barStep = 3;
                }
                return;
            case 5:
                ReadScreenUnder(bar);
                if (underBarNumbers.size() == 4) {
                    barStep = 6;
                    PostMessage(WM_CLOSE);
                }
                return;
            default:
                return;
        }
    }

    // The bar `bar` shows on the screen, not covered: its skin's dark blue-grey is there left of
    // its first button and right of its last.
    static bool BarOnScreen(HWND bar) {
        RECT r = {};
        ::GetWindowRect(bar, &r);
        HDC screen = ::GetDC(nullptr);
        bool seen = true;
        for (POINT spot : {POINT{4, 19}, POINT{278, 30}}) {
            const COLORREF c = ::GetPixel(screen, r.left + spot.x, r.top + spot.y);
            seen = seen && std::abs(GetRValue(c) - 43) <= 8 && std::abs(GetGValue(c) - 58) <= 8 &&
                   std::abs(GetBValue(c) - 74) <= 8;
        }
        ::ReleaseDC(nullptr, screen);
        return seen;
    }

    // The picture window's pixels as the screen shows them (32-bit, top-down rows), into
    // `pixels`; false with `screenNote` saying why when there are none to read.
    bool CaptureScreen(std::vector<uint8_t>* pixels, RECT* at) {
        if (!pictureWindow() || !::IsWindowVisible(pictureWindow())) {
            screenNote = "the picture window is not shown";
            return false;
        }
        ::GetWindowRect(pictureWindow(), at);
        if (at->right - at->left != kWidth || at->bottom - at->top != kHeight) {
            screenNote = "the picture window is " + std::to_string(at->right - at->left) + "x" +
                         std::to_string(at->bottom - at->top);
            return false;
        }
        const std::vector<uint32_t> shown = ui_test::ScreenPixels(*at);
        if (shown.empty()) {
            screenNote = "BitBlt failed";
            return false;
        }
        const auto* px = reinterpret_cast<const uint8_t*>(shown.data());
        pixels->assign(px, px + shown.size() * 4);
        return true;
    }

    // The picture under the open tool bar `bar`: the known colour patch shows, and every bit
    // block outside the bar shows one of the frames presented lately (the screen lags a little
    // behind the presentation).
    void ReadScreenUnder(HWND bar) {
        std::vector<uint8_t> pixels;
        RECT at = {};
        if (!CaptureScreen(&pixels, &at)) {
            return;
        }
        RECT covered = {};
        ::GetWindowRect(bar, &covered);
        const cvr::peers::PatchRect hidden = {covered.left - at.left, covered.top - at.top,
                                              covered.right - covered.left,
                                              covered.bottom - covered.top};
        const cvr::peers::TestPattern pattern(kWidth, kHeight);
        const cvr::peers::PatchRect patch = pattern.Patch();
        const uint8_t* p = &pixels[(static_cast<size_t>(patch.y + patch.height / 2) * kWidth +
                                    patch.x + patch.width / 2) *
                                   4];
        char note[128];
        snprintf(note, sizeof note, "under the tool bar: patch %02x%02x%02x, top-left %02x%02x%02x",
                 p[2], p[1], p[0], pixels[2], pixels[1], pixels[0]);
        screenNote = note;
        if (std::abs(p[0] - cvr::peers::TestPattern::kPatchB) > 12 ||
            std::abs(p[1] - cvr::peers::TestPattern::kPatchG) > 12 ||
            std::abs(p[2] - cvr::peers::TestPattern::kPatchR) > 12) {
            return;
        }
        const size_t from = presented.size() > 10 ? presented.size() - 10 : 0;
        for (size_t i = presented.size(); i-- > from;) {
            const uint32_t number = presented[i].number;
            if (presented[i].read && (underBarNumbers.empty() || number > underBarNumbers.back()) &&
                pattern.ShowsNumberOutside(pixels.data(), kWidth * 4, number, hidden, 4)) {
                underBarNumbers.push_back(number);
                return;
            }
        }
    }

    // The picture as the X screen shows it: the desktop's pixels under the picture window, read
    // with a screen DC. Presentation is asynchronous, so a frame shows a little after it is
    // presented; a capture that does not decode (another test's window over ours, or a frame not
    // on the screen yet) is tried again at the next frame.
    void ReadScreen() {
        std::vector<uint8_t> pixels;
        RECT at = {};
        if (!CaptureScreen(&pixels, &at)) {
            return;
        }
        uint32_t number = 0;
        const cvr::peers::TestPattern pattern(kWidth, kHeight);
        if (pattern.ReadFromBgra(pixels.data(), kWidth * 4, &number) && number < presented.size() &&
            (screenNumbers.empty() || number > screenNumbers.back())) {
            screenNumbers.push_back(number);
            panelShownWhileSeen = panelShownWhileSeen || statusPanel().IsWindowVisible();
        } else {
            char note[96];
            snprintf(note, sizeof note, "the capture does not decode; top-left pixel %02x%02x%02x",
                     pixels[2], pixels[1], pixels[0]);
            screenNote = note;
        }
    }

    Script script_;
    bool disconnectBarAsked_ = false;
};

HWND g_modalWindow = nullptr;
bool g_timedOut = false;
void CALLBACK CloseOnTimeout(HWND, UINT, UINT_PTR, DWORD) {
    g_timedOut = true;
    if (g_modalWindow) {
        PostMessageW(g_modalWindow, WM_CLOSE, 0, 0);
    }
}

class SessionWindowTest : public StreamerWindowTest {
protected:
    void SetUp() override {
        StreamerWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RegisterSessionTracker(&tracker_);
        RegisterSessionPrompts(&prompts_);
    }
    void TearDown() override {
        StreamerWindowTest::TearDown();
        RegisterSessionTracker(nullptr);
        RegisterSessionPrompts(nullptr);
    }
    // Runs the window modally (as the connection start does) with a bound on the whole run.
    // `boundMs` other than the default: the bound is how the run is meant to end. False, with a
    // failure, when the dialog was not made at all: the caller returns at once.
    bool Run(TestSessionWindow* window, const ServerInfo& server, DWORD boundMs = kRunBoundMs) {
        window->SetServer(server);
        g_timedOut = false;
        UINT_PTR timer = SetTimer(nullptr, 0, boundMs, CloseOnTimeout);
        HWND* modal = &g_modalWindow;
        *modal = nullptr;
        // The window's handle is known once it is created (the first top-level window the run
        // makes, owned or not): the bound's timer closes it.
        struct Hook {
            static LRESULT CALLBACK Proc(int code, WPARAM wparam, LPARAM lparam) {
                if (code == HCBT_CREATEWND && !g_modalWindow) {
                    auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam);
                    if (!(create->lpcs->style & WS_CHILD)) {
                        g_modalWindow = reinterpret_cast<HWND>(wparam);
                    }
                }
                return CallNextHookEx(nullptr, code, wparam, lparam);
            }
        };
        HHOOK hook = SetWindowsHookExW(WH_CBT, Hook::Proc, nullptr, GetCurrentThreadId());
        const INT_PTR result = window->DoModal();
        const DWORD error = GetLastError();
        UnhookWindowsHookEx(hook);
        KillTimer(nullptr, timer);
        g_modalWindow = nullptr;
        if (!window->created) {
            ADD_FAILURE() << "the session dialog was not created (DoModal " << result << ", error "
                          << error << ")";
            return false;
        }
        if (boundMs == kRunBoundMs) {
            EXPECT_FALSE(g_timedOut) << "the session window was closed by the test's time bound";
        }
        return true;
    }

    RecordingTracker tracker_;
    RecordingPrompts prompts_;
    FakeTilePanel panel_;
};

// An internet computer: its account address, and, when `mappedPort` is not 0, a mapped address
// on 127.0.0.1 with that hello port and the two ports above it.
ServerInfo InternetComputer(const char16_t* password, int mappedPort) {
    ServerInfo server;
    server.name = u"Internet streamer";
    server.address = u"cvr:0001:streamer@example.test/desk";
    server.password = password;
    server.port = u"6783";
    server.resolution = u"800*600";
    server.internet = 1;
    if (mappedPort != 0) {
        auto text = [](int port) {
            const std::string digits = std::to_string(port);
            return std::u16string(digits.begin(), digits.end());
        };
        server.mappedAddress = u"127.0.0.1";
        server.mappedHelloPort = text(mappedPort);
        server.mappedChannelPort = text(mappedPort + kChannelPortOffset);
        server.mappedAudioPort = text(mappedPort + kAudioPortOffset);
    }
    return server;
}

TEST_F(SessionWindowTest, StreamerFramesAreShownOnePerToken) {
    Script script;
    script.closeAfterFrames = 30;
    script.checkTokens = true;
    script.streamerLog = StreamerLog(kMain);
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();

    EXPECT_EQ(window.notices, (std::vector<WPARAM>{kNoticeConnected}));
    EXPECT_TRUE(window.tokenFailures.empty()) << window.tokenFailures[0];
    ASSERT_EQ(window.presented.size(), 30u);
    for (size_t i = 0; i < window.presented.size(); ++i) {
        const PresentedFrame& p = window.presented[i];
        ASSERT_TRUE(p.read) << i;
        EXPECT_EQ(p.number, i);
        EXPECT_NEAR(p.patch[0], cvr::peers::TestPattern::kPatchB, 4);
        EXPECT_NEAR(p.patch[1], cvr::peers::TestPattern::kPatchG, 4);
        EXPECT_NEAR(p.patch[2], cvr::peers::TestPattern::kPatchR, 4);
    }
    EXPECT_TRUE(prompts_.warnings.empty());
    // Closed by the user: code 22, the session closed and its players gone.
    EXPECT_EQ(tracker_.Calls(), (std::vector<std::string>{"start", "write"}));
    EXPECT_EQ(g_players.video, nullptr);
    EXPECT_EQ(g_players.audio, nullptr);
    EXPECT_EQ(g_pVideoSurfaces[0], nullptr);
}

// The streamer draws its cursor into the picture only when the profile says so: once it has
// reported that it can, the blend-cursor command it receives carries "AllowShowServerCursor"
// (missing: 0), and the window's pointer follows.
TEST_F(SessionWindowTest, ServerCursorFollowsTheProfileSetting) {
    // A profile of this test's own, removed again however the test ends.
    struct OwnProfile {
        ProfileApp before = GetProfileApp();
        std::u16string company;
        OwnProfile() {
            WCHAR name[64];
            wsprintfW(name, L"Cvr Session Window Test %u", GetCurrentProcessId());
            company = U(name);
            SetProfileApp({company, u"Corvane Remote Client"});
        }
        ~OwnProfile() {
            SetProfileApp(before);
            const std::u16string path = u"Software\\" + company;
            RegDeleteTreeW(HKEY_CURRENT_USER, W(path));
            RegDeleteKeyW(HKEY_CURRENT_USER, W(path));
        }
    } profile;
    struct Case {
        int setting;  // -1: no value in the profile
        unsigned sent;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}};
    const std::string log = StreamerLog(kCommands);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        if (c.setting >= 0) {
            ASSERT_TRUE(WriteProfileInt(L"AllowShowServerCursor", c.setting));
        }
        const int commands = CountLines(ReadUnixFile(log), "command 3 ");
        Script script;
        script.closeOnCursorCap = true;
        TestSessionWindow window(script, &panel_);
        ASSERT_TRUE(Run(&window, Computer(kCommands)));
        ASSERT_TRUE(window.cursorCapHandled) << "the streamer's cursor answer never came";
        EXPECT_TRUE(window.blendCapable());
        EXPECT_EQ(window.serverCursorShown(), c.sent == 1);
        // The streamer logs what it received; wait (bounded) for the command's line.
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = ReadUnixFile(log);
            if (CountLines(text, "command 3 ") > commands) {
                break;
            }
            Sleep(10);
        }
        ASSERT_EQ(CountLines(text, "command 3 "), commands + 1) << "no blend-cursor command";
        const size_t at = text.rfind("command 3 ");
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at), "command 3 " + std::to_string(c.sent));
        // A fresh loop for the next case.
        EndLoop();
        ASSERT_TRUE(loop_.Start());
    }
}

// The frames reach the screen, not only the surface: three frames, each newer than the last, are
// read back from the screen's pixels with their numbers, with the status panel hidden.
TEST_F(SessionWindowTest, FramesReachTheScreen) {
    Script script;
    script.readScreen = true;
    script.closeAfterFrames = 300;  // the bound, when the picture never shows
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();
    EXPECT_EQ(window.screenNumbers.size(), 3u)
        << window.presented.size() << " frames presented; last capture: " << window.screenNote;
    EXPECT_FALSE(window.panelShownWhileSeen);
    EXPECT_EQ(window.notices, (std::vector<WPARAM>{kNoticeConnected}));
}

// The tool bar opened with the pointer, as a user opens it, slides in over the picture, and the
// picture stays on the screen around it: read back under the open bar, in full again after the
// bar's tab closed it, and under the bar again when the handle opened it a second time.
ISessionBars* g_madeBars = nullptr;
ISessionBars* MakeRecordedBars() {
    g_madeBars = SessionBars::Make();
    return g_madeBars;
}

TEST_F(SessionWindowTest, PictureStaysWhileTheToolBarOpensAndCloses) {
    Script script;
    script.clickToolBar = true;
    script.closeAfterFrames = 900;  // the bound, when a step is never reached
    RegisterSessionBarsFactory(&MakeRecordedBars);
    TestSessionWindow window(script, &panel_);
    const bool ran = Run(&window, Computer(kMain));
    RegisterSessionBarsFactory(nullptr);
    g_madeBars = nullptr;
    ASSERT_TRUE(ran);
    EndLoop();
    EXPECT_EQ(window.barStep, 6) << "the tool bar's round stopped at step " << window.barStep;
    EXPECT_EQ(window.underBarNumbers.size(), 4u)
        << window.presented.size() << " frames presented; last capture: " << window.screenNote;
    EXPECT_EQ(window.screenNumbers.size(), 3u)
        << window.presented.size() << " frames presented; last capture: " << window.screenNote;
    EXPECT_TRUE(prompts_.warnings.empty());
}

// A window of another program as a user opens it: on a thread of its own, shown and made the
// foreground window there.
class OtherProgramWindow {
public:
    OtherProgramWindow() {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &OtherProgramWindow::Run, this, 0, &threadId_);
        WaitForSingleObject(ready_, 10000);
    }
    ~OtherProgramWindow() {
        if (thread_) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            WaitForSingleObject(thread_, 10000);
            CloseHandle(thread_);
        }
        CloseHandle(ready_);
    }
    HWND window() const { return window_; }

private:
    static DWORD WINAPI Run(void* self) {
        auto* me = static_cast<OtherProgramWindow*>(self);
        static ATOM registered = 0;
        if (!registered) {
            WNDCLASSW c = {};
            c.lpfnWndProc = DefWindowProcW;
            c.hInstance = GetModuleHandleW(nullptr);
            c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            c.lpszClassName = L"CvrTestOtherProgram";
            registered = RegisterClassW(&c);
        }
        me->window_ =
            CreateWindowExW(0, L"CvrTestOtherProgram", L"Other program", WS_OVERLAPPEDWINDOW, 100,
                            100, 320, 240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (me->window_) {
            ShowWindow(me->window_, SW_SHOW);
            SetForegroundWindow(me->window_);
        }
        SetEvent(me->ready_);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        if (me->window_) {
            DestroyWindow(me->window_);
        }
        return 0;
    }
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
};

// The windows of a session window (the window itself and every window it owns, shown or not)
// that carry the topmost style, by class name; empty when none does.
std::string TopmostWindowsOf(HWND session) {
    std::string found;
    for (HWND z = GetTopWindow(nullptr); z; z = GetWindow(z, GW_HWNDNEXT)) {
        if ((z == session || GetWindow(z, GW_OWNER) == session) &&
            (GetWindowLongW(z, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
            char name[64] = "";
            GetClassNameA(z, name, sizeof(name));
            found += (found.empty() ? "" : ", ") +
                     std::string(z == session ? "the session window" : name);
        }
    }
    return found;
}

// Whether `window` lies above `session` and every shown window `session` owns, in Windows'
// order; else the shown windows from the top, for the message.
std::string AboveTheSession(HWND window, HWND session) {
    std::string order;
    bool seen = false;
    bool under = false;
    for (HWND z = GetTopWindow(nullptr); z; z = GetWindow(z, GW_HWNDNEXT)) {
        if (!IsWindowVisible(z)) {
            continue;
        }
        char name[64] = "";
        GetClassNameA(z, name, sizeof(name));
        order += std::string(order.empty() ? "" : " ") + (z == session ? "*" : "") +
                 (GetWindow(z, GW_OWNER) == session ? "<" : "") + name;
        if (z == window) {
            seen = true;
        } else if (!seen && (z == session || GetWindow(z, GW_OWNER) == session)) {
            under = true;
        }
    }
    return seen && !under ? "" : order;
}

// Full screen and back with the tool bars, as the bars' buttons switch them, the session window
// owned by the program's main window (hidden during a session), as the tile panel opens it:
// in full screen the session window is topmost; back in a window, no window of the session
// stays in the topmost band, and another program's window opened and activated afterwards lies
// above the session window and everything it shows.
TEST_F(SessionWindowTest, BackFromFullScreenNoWindowOfTheSessionStaysTopmost) {
    TestSessionWindow* w = nullptr;
    int step = 0;
    DWORD since = 0;
    std::string topmostInFullScreen, topmostAfter, orderAfter;
    std::unique_ptr<OtherProgramWindow> other;
    Script script;
    script.closeWhen = [&] {
        auto* bars = w ? static_cast<SessionBars*>(w->bars()) : nullptr;
        if (!bars || !bars->down() || !w->connected() || w->presented.size() < 2) {
            return false;
        }
        const auto shown = [](CWnd* bar) { return bar && ::IsWindowVisible(bar->m_hWnd); };
        switch (step) {
            case 0:  // the handle came with the picture: the tool bar, then full screen
                if (shown(bars->down())) {
                    w->SessionCommand(4);
                    step = 1;
                }
                return false;
            case 1:  // the full-screen bar slid in: back to the window
                if (shown(bars->fullMenuBar())) {
                    topmostInFullScreen = TopmostWindowsOf(w->m_hWnd);
                    w->SessionCommand(8);
                    step = 2;
                }
                return false;
            case 2:  // the windowed bar slid in; a look at the pictures, then another program
                if (shown(bars->menuBar())) {
                    since = GetTickCount();
                    step = 3;
                }
                return false;
            case 3:
                if (GetTickCount() - since < 1500) {
                    return false;
                }
                topmostAfter = TopmostWindowsOf(w->m_hWnd);
                other = std::make_unique<OtherProgramWindow>();
                since = GetTickCount();
                step = 4;
                return false;
            default:  // the session's statistics tick and its pictures have looked meanwhile
                if (GetTickCount() - since < 2500) {
                    return false;
                }
                orderAfter = other->window() ? AboveTheSession(other->window(), w->m_hWnd)
                                             : "no other program's window";
                return true;
        }
    };
    RegisterSessionBarsFactory(&MakeRecordedBars);
    HWND main = CreateWindowExW(0, L"STATIC", L"Main window", WS_OVERLAPPEDWINDOW, 0, 0, 700, 434,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(main, nullptr);
    TestSessionWindow window(script, &panel_, CWnd::FromHandle(main));
    w = &window;
    const bool ran = Run(&window, Computer(kMain));
    RegisterSessionBarsFactory(nullptr);
    g_madeBars = nullptr;
    other.reset();
    DestroyWindow(main);
    ASSERT_TRUE(ran);
    EndLoop();
    ASSERT_EQ(step, 4) << "the switches stopped at step " << step;
    EXPECT_NE(topmostInFullScreen.find("the session window"), std::string::npos)
        << topmostInFullScreen;
    EXPECT_EQ(topmostAfter, "") << "topmost after full screen and back";
    EXPECT_EQ(orderAfter, "") << "the other program's window is not above the session's windows "
                                 "(shown windows from the top; * the session window, < its own)";
}

// The monitor the window is on.
RECT MonitorRect(HWND window) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcMonitor;
}

// Windowed and full screen, the scaled and the original-size view with scrolling, checked while
// frames arrive.
void CheckViews(TestSessionWindow* w) {
    HWND hwnd = w->m_hWnd;
    RECT before;
    GetWindowRect(hwnd, &before);

    w->SwitchWindowMode(false, 0, false);
    const RECT monitor = MonitorRect(hwnd);
    RECT full;
    GetWindowRect(hwnd, &full);
    EXPECT_TRUE(EqualRect(&full, &monitor));
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_FALSE(w->windowed());
    // Scaled into the full screen: one dimension filled, the aspect ratio kept.
    RECT client;
    GetClientRect(hwnd, &client);
    const RECT& v = w->videoRect();
    EXPECT_TRUE((v.right - v.left) == client.right || (v.bottom - v.top) == client.bottom);
    EXPECT_NEAR(double(v.right - v.left) / (v.bottom - v.top), 800.0 / 600.0, 0.01);

    w->SwitchWindowMode(true, 0, false);
    RECT back;
    GetWindowRect(hwnd, &back);
    EXPECT_TRUE(EqualRect(&back, &before));
    EXPECT_NE(GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    // Original size in a window smaller than the picture: scroll bars, the picture at 0, 0.
    w->SwitchWindowMode(true, 1, false);
    SetWindowPos(hwnd, nullptr, 0, 0, 520, 420, SWP_NOMOVE | SWP_NOZORDER);
    const RECT whole = {0, 0, 800, 600};
    EXPECT_TRUE(EqualRect(&w->videoRect(), &whole));
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(hwnd, SB_HORZ, &info));
    EXPECT_GT(info.nMax, 0);
    EXPECT_GT(info.nPage, 0u);
    SendMessageW(hwnd, WM_HSCROLL, SB_LINERIGHT, 0);
    SendMessageW(hwnd, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(w->scroller().scrollX(), 60);
    EXPECT_GT(w->scroller().scrollY(), 0);
    RECT surface;
    GetWindowRect(w->videoSurface().m_hWnd, &surface);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&surface), 2);
    EXPECT_EQ(surface.left, -60);
    EXPECT_EQ(surface.top, -w->scroller().scrollY());
    // Past the end: held at the last position, the same one a resize would keep.
    for (int i = 0; i < 50; ++i) {
        SendMessageW(hwnd, WM_HSCROLL, SB_PAGERIGHT, 0);
    }
    GetScrollInfo(hwnd, SB_HORZ, &info);
    EXPECT_EQ(w->scroller().scrollX(), info.nMax + 1 - int(info.nPage));
    EXPECT_EQ(info.nPos, w->scroller().scrollX());

    // Back to the scaled view: no scroll bars.
    w->SwitchWindowMode(true, 0, true);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), 0);
    EXPECT_EQ(w->viewMode(), 0);
}

TEST_F(SessionWindowTest, FullScreenFitAndScrolling) {
    Script script;
    script.closeAfterFrames = 20;
    script.atLastFrame = CheckViews;
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();
    // The checks take a while: a frame more may come before the window closes.
    EXPECT_GE(window.presented.size(), 20u);
    EXPECT_TRUE(prompts_.warnings.empty());
}

// A window manager answers the way into full screen late: it gives the window its old size back
// while the switch still runs (the session window reads the display meanwhile). Played here from
// inside the switch's own move into full screen, once. After the switch the window covers the
// monitor again.
struct LateMove {
    HWND window = nullptr;
    RECT old = {};
    bool moved = false;
    RECT afterSwitch = {};
    RECT settled = {};
    RECT monitor = {};
    HHOOK hook = nullptr;
};
LateMove g_lateMove;

LRESULT CALLBACK MoveBackLate(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && !g_lateMove.moved && call->hwnd == g_lateMove.window &&
        call->message == WM_WINDOWPOSCHANGED) {
        RECT now;
        GetWindowRect(call->hwnd, &now);
        if (EqualRect(&now, &g_lateMove.monitor)) {
            g_lateMove.moved = true;
            const RECT& r = g_lateMove.old;
            SetWindowPos(call->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    return CallNextHookEx(g_lateMove.hook, code, wparam, lparam);
}

void SwitchWithALateMove(TestSessionWindow* w) {
    g_lateMove.window = w->m_hWnd;
    GetWindowRect(w->m_hWnd, &g_lateMove.old);
    g_lateMove.monitor = MonitorRect(w->m_hWnd);
    g_lateMove.hook =
        SetWindowsHookExW(WH_CALLWNDPROCRET, &MoveBackLate, nullptr, GetCurrentThreadId());
    w->SwitchWindowMode(false, 0, false);
    UnhookWindowsHookEx(g_lateMove.hook);
    GetWindowRect(w->m_hWnd, &g_lateMove.afterSwitch);
    // What the window posted itself meanwhile is handled (for 10 s at most).
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        GetWindowRect(w->m_hWnd, &g_lateMove.settled);
        if (EqualRect(&g_lateMove.settled, &g_lateMove.monitor) ||
            GetTickCount() - start >= 10000) {
            break;
        }
        Sleep(10);
    }
}

TEST_F(SessionWindowTest, AMoveThatComesDuringTheWayIntoFullScreenIsAnsweredAfterIt) {
    g_lateMove = LateMove();
    Script script;
    script.closeAfterFrames = 5;
    script.atLastFrame = SwitchWithALateMove;
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();
    ASSERT_TRUE(g_lateMove.moved) << "the switch never put the window over the monitor";
    EXPECT_FALSE(window.windowed());
    EXPECT_FALSE(EqualRect(&g_lateMove.afterSwitch, &g_lateMove.monitor))
        << "the late move did not hold until the switch ended";
    EXPECT_TRUE(EqualRect(&g_lateMove.settled, &g_lateMove.monitor))
        << "the window stayed at " << g_lateMove.settled.left << "," << g_lateMove.settled.top
        << " " << g_lateMove.settled.right - g_lateMove.settled.left << "x"
        << g_lateMove.settled.bottom - g_lateMove.settled.top;
}

// The views of a session at the streamer's own size, larger than the screen: the scaled and the
// original-size view, in a window and in full screen, one after the other in every order (each
// change of the window mode and of the view, both ways). The scaled picture fills the width or
// the height of the client area, centred, with the remote aspect ratio, and has one size for one
// window size whatever came before: no room is kept for the scroll bars of the original-size
// view once they are gone. The original-size picture lies at 0, 0 with both scroll bars. The
// picture window covers the part of the surface the client area shows.
struct NativeView {
    bool windowed;
    int viewMode;
};
constexpr int kNativeWidth = 1920, kNativeHeight = 1080;

std::string RectText(const RECT& r) {
    return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + " at " +
           std::to_string(r.left) + "," + std::to_string(r.top);
}

// Every place and size the picture window takes while it is watched: a user sees each one, for
// as long as the window's thread is busy (a mode switch on a busy machine: most of a second).
struct PicturePlaces {
    static HWND picture;
    static std::vector<RECT>* places;
    static LRESULT CALLBACK Hook(int code, WPARAM wparam, LPARAM lparam) {
        const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
        if (code == HC_ACTION && places && call->hwnd == picture &&
            call->message == WM_WINDOWPOSCHANGED && IsWindowVisible(picture)) {
            RECT r;
            GetWindowRect(picture, &r);
            if (places->empty() || !EqualRect(&places->back(), &r)) {
                places->push_back(r);
            }
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    std::vector<RECT> seen;
    HHOOK hook;
    explicit PicturePlaces(HWND window) {
        picture = window;
        places = &seen;
        hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &Hook, nullptr, GetCurrentThreadId());
    }
    ~PicturePlaces() {
        UnhookWindowsHookEx(hook);
        places = nullptr;
    }
    // The places that are neither `before` nor `after`.
    std::string Others(const RECT& before, const RECT& after) const {
        std::string others;
        for (const RECT& r : seen) {
            if (!EqualRect(&r, &before) && !EqualRect(&r, &after)) {
                others += (others.empty() ? "" : ", ") + RectText(r);
            }
        }
        return others;
    }
};
HWND PicturePlaces::picture = nullptr;
std::vector<RECT>* PicturePlaces::places = nullptr;

void CheckNativeViews(TestSessionWindow* w) {
    HWND hwnd = w->m_hWnd;
    ASSERT_EQ(w->remoteRect().right, kNativeWidth);
    ASSERT_EQ(w->remoteRect().bottom, kNativeHeight);
    ASSERT_NE(w->pictureWindow(), nullptr);
    // From the scaled view in a window, where the session starts, through every change both ways.
    const NativeView walk[] = {{true, 0}, {false, 0}, {false, 1}, {true, 1}, {true, 0},
                               {true, 1}, {false, 1}, {false, 0}, {true, 0}};
    RECT scaled[2] = {};  // the first scaled picture in full screen [0] and in a window [1]
    std::string path;
    for (const NativeView& view : walk) {
        if (!path.empty()) {
            // On the way the picture window is where it was or where it goes, nowhere else.
            RECT before;
            GetWindowRect(w->pictureWindow(), &before);
            PicturePlaces places(w->pictureWindow());
            w->SwitchWindowMode(view.windowed, view.viewMode, false);
            RECT after;
            GetWindowRect(w->pictureWindow(), &after);
            EXPECT_EQ(places.Others(before, after), "")
                << "on the way from " << path << " to "
                << (view.windowed ? "window" : "full screen") << " (from " << RectText(before)
                << " to " << RectText(after) << ")";
            path += " -> ";
        }
        path += std::string(view.windowed ? "window " : "full screen ") +
                (view.viewMode == 1 ? "original" : "scaled");
        SCOPED_TRACE(path);
        RECT client;
        GetClientRect(hwnd, &client);
        const LONG bars = GetWindowLongW(hwnd, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL);
        RECT surface;
        GetWindowRect(w->videoSurface().m_hWnd, &surface);
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&surface), 2);
        const RECT& v = w->videoRect();
        EXPECT_TRUE(EqualRect(&surface, &v))
            << "surface " << RectText(surface) << ", stored " << RectText(v);
        if (view.viewMode == 0) {
            EXPECT_EQ(bars, 0);
            const int width = v.right - v.left, height = v.bottom - v.top;
            EXPECT_TRUE((v.left == 0 && v.right == client.right) ||
                        (v.top == 0 && v.bottom == client.bottom))
                << RectText(v) << " in a client area of " << RectText(client);
            EXPECT_LE(std::abs(v.left - (client.right - v.right)), 1) << RectText(v);
            EXPECT_LE(std::abs(v.top - (client.bottom - v.bottom)), 1) << RectText(v);
            EXPECT_LE(std::abs(width * kNativeHeight - height * kNativeWidth), kNativeWidth)
                << RectText(v);
            RECT& first = scaled[view.windowed ? 1 : 0];
            if (IsRectEmpty(&first)) {
                first = v;
            } else {
                EXPECT_TRUE(EqualRect(&first, &v))
                    << RectText(v) << ", first " << RectText(first) << " in this mode";
            }
        } else {
            EXPECT_EQ(bars, WS_HSCROLL | WS_VSCROLL);
            const RECT whole = {0, 0, kNativeWidth, kNativeHeight};
            EXPECT_TRUE(EqualRect(&v, &whole)) << RectText(v);
        }
        if (!view.windowed) {
            const RECT monitor = MonitorRect(hwnd);
            RECT full;
            GetWindowRect(hwnd, &full);
            EXPECT_TRUE(EqualRect(&full, &monitor)) << RectText(full);
        }
        // The picture window over what the client area shows of the surface.
        RECT shown;
        IntersectRect(&shown, &surface, &client);
        MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&shown), 2);
        RECT picture;
        ASSERT_NE(w->pictureWindow(), nullptr);
        EXPECT_TRUE(IsWindowVisible(w->pictureWindow()));
        GetWindowRect(w->pictureWindow(), &picture);
        EXPECT_TRUE(EqualRect(&picture, &shown))
            << "picture window " << RectText(picture) << ", shown part " << RectText(shown);
    }
    // A window manager answering the switch moves the full-screen window back to where it was,
    // at its old size, and over the screen again: the picture keeps its place on the screen.
    RECT window;
    GetWindowRect(hwnd, &window);
    w->SwitchWindowMode(false, 0, false);
    RECT full;
    GetWindowRect(w->pictureWindow(), &full);
    {
        PicturePlaces places(w->pictureWindow());
        SetWindowPos(hwnd, nullptr, window.left, window.top, window.right - window.left,
                     window.bottom - window.top, SWP_NOZORDER | SWP_NOACTIVATE);
        const RECT m = MonitorRect(hwnd);
        SetWindowPos(hwnd, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_EQ(places.Others(full, full), "")
            << "the full-screen window moved to " << RectText(window) << " and back";
    }
    w->SwitchWindowMode(true, 0, false);
}

TEST_F(SessionWindowTest, NativeSizeViewsInEveryOrder) {
    Script script;
    script.closeAfterFrames = 2;
    script.atFirstFrame = CheckNativeViews;
    TestSessionWindow window(script, &panel_);
    ServerInfo server = Computer(kNative);
    server.resolution = u"Server native resolution";
    ASSERT_TRUE(Run(&window, server));
    EndLoop();
    EXPECT_GE(window.presented.size(), 1u);
    EXPECT_TRUE(prompts_.warnings.empty());
}

// Each fault of the streamer, with the window's reaction and what the loop recorded.
TEST_F(SessionWindowTest, StreamerFaultsEndWithTheirNoticeAndCode) {
    struct Case {
        Peer peer;
        const char16_t* password;
        WPARAM notice;
        UINT warning;  // 0: none
        std::vector<std::string> tracked;
    } cases[] = {
        {kMain, u"wrong", 4, IDS_WRONG_PASSWORD, {"start", "conn 4", "write"}},
        {kBusy, u"abc", 5, IDS_SERVER_BUSY, {"start", "conn 5", "write"}},
        {kGarbage, u"abc", 3, IDS_CANNOT_CONNECT, {"start", "conn 3", "write"}},
        {kStallHello, u"abc", 3, IDS_CANNOT_CONNECT, {"start", "conn 3", "write"}},
        // A sound format the CELT library refuses fails the set-up.
        {kRefusedAudio, u"abc", 6, IDS_AUDIO_INIT_FAIL, {"start", "conn 6", "write"}},
        // Lost connections: reported as 21, the window starts again at once (and is closed by
        // the test during that start).
        {kCloseMidFrame, u"abc", 21, 0, {"start", "exit 21", "write"}},
        {kOversize, u"abc", 21, 0, {"start", "exit 21", "write"}},
        {kStallFrame, u"abc", 21, 0, {"start", "exit 21", "write"}},
        {kUndecodable, u"abc", 21, 0, {"start", "exit 21", "write"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "streamer " << c.peer);
        prompts_.warnings.clear();
        Script script;
        script.closeOnLost = true;
        TestSessionWindow window(script, &panel_);
        const DWORD started = GetTickCount();
        ASSERT_TRUE(Run(&window, Computer(c.peer, c.password)));
        if (c.warning) {
            EXPECT_EQ(window.notices, std::vector<WPARAM>{c.notice});
            EXPECT_EQ(prompts_.warnings, std::vector<UINT>{c.warning});
            EXPECT_FALSE(window.reconnecting());
        } else {
            ASSERT_GE(window.notices.size(), 2u);
            EXPECT_EQ(window.notices[0], kNoticeConnected);
            EXPECT_EQ(window.notices[1], c.notice);
            EXPECT_TRUE(prompts_.warnings.empty());
            EXPECT_TRUE(window.reconnecting());
        }
        // The loop is ready for the next session before the program ends.
        EndLoop();
        std::vector<std::string> calls = tracker_.Calls();
        ASSERT_GE(calls.size(), c.tracked.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.tracked.size()),
                  c.tracked);
        printf("[ INFO     ] streamer %d ended after %lu ms\n", c.peer,
               static_cast<unsigned long>(GetTickCount() - started));
        // A fresh loop for the next case.
        tracker_.Clear();
        ASSERT_TRUE(loop_.Start());
    }
}

// From a thread of its own: when the session, once set up, was closed by the loop (its players
// deleted, no longer active). Bounded by kRunBoundMs and ended early by `stop`; `endedAt` stays 0
// when the session never ended.
struct SessionEndWatch {
    HANDLE stop = nullptr;
    DWORD endedAt = 0;
};
DWORD WINAPI WatchSessionEnd(void* parameter) {
    auto* watch = static_cast<SessionEndWatch*>(parameter);
    const DWORD start = GetTickCount();
    bool seenActive = false;
    while (GetTickCount() - start < kRunBoundMs) {
        const bool active = InterlockedCompareExchange(&g_live.active, 0, 0) != 0;
        if (seenActive && !active) {
            watch->endedAt = GetTickCount();
            return 0;
        }
        seenActive = seenActive || active;
        if (WaitForSingleObject(watch->stop, 1) == WAIT_OBJECT_0) {
            return 1;
        }
    }
    return 1;
}

// Closing the window while a frame is being handed over ends the session within a second; the
// loop does not hang on the frame it was waiting for. (The window itself may take longer to go:
// under Wine without a window manager hiding it takes about 2 s.)
TEST_F(SessionWindowTest, CloseDuringAFrameEndsCleanlyWithinASecond) {
    Script script;
    script.closeAfterFrames = 5;
    script.closeInFrame = true;
    TestSessionWindow window(script, &panel_);
    SessionEndWatch watch;
    watch.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(watch.stop, nullptr);
    HANDLE watcher = CreateThread(nullptr, 0, WatchSessionEnd, &watch, 0, nullptr);
    ASSERT_NE(watcher, nullptr);
    const bool ran = Run(&window, Computer(kMain));
    if (!ran) {
        SetEvent(watch.stop);  // nothing to watch: the session never started
    }
    const DWORD waited = WaitForSingleObject(watcher, kRunBoundMs + 5000);
    CloseHandle(watcher);
    CloseHandle(watch.stop);
    ASSERT_TRUE(ran);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    const DWORD closed = window.closePosted;
    ASSERT_NE(watch.endedAt, 0u) << "the session was never closed";
    printf("[ INFO     ] close to session end: %lu ms; to the window's end: %lu ms\n",
           static_cast<unsigned long>(watch.endedAt - closed),
           static_cast<unsigned long>(GetTickCount() - closed));
    EXPECT_LT(watch.endedAt - closed, 1000u);
    EndLoop();
    EXPECT_EQ(tracker_.Calls(), (std::vector<std::string>{"start", "write"}));
    EXPECT_EQ(g_players.video, nullptr);
    EXPECT_EQ(g_players.audio, nullptr);
}

// Stage timings installed for a test, from before its session starts until its loop has ended
// (the loop's thread records into them).
class InstalledTimings {
public:
    explicit InstalledTimings(std::function<void()> endLoop)
        : timer_(1000), endLoop_(std::move(endLoop)) {
        g_frameStageTimer = &timer_;
    }
    ~InstalledTimings() {
        endLoop_();
        g_frameStageTimer = nullptr;
    }
    size_t Count(cvr::remote::FrameStage stage) const { return timer_.Series(stage).count(); }

private:
    cvr::remote::StageTimer timer_;
    std::function<void()> endLoop_;
};

// The loop decodes and converts the next picture while the window is still presenting the last
// one, and never into the surface being presented: each presentation is held open (at most 10 s)
// until the loop's timings show the next picture converted; the presented surface, read back
// after that, still shows its own picture.
TEST_F(SessionWindowTest, NextPictureIsConvertedWhileTheLastIsPresented) {
    constexpr size_t kFrames = 8;
    InstalledTimings timings([this] { EndLoop(); });
    std::vector<std::string> missed;
    Script script;
    script.closeAfterFrames = static_cast<int>(kFrames);
    script.inPresentation = [&](size_t picture) {
        if (picture >= kFrames || !missed.empty()) {
            return;  // the last picture closes the window; one miss is enough
        }
        // Every picture of the session is presented: the next one is converted once the count
        // passes this one's number.
        auto converted = [&] { return timings.Count(cvr::remote::FrameStage::kConvert); };
        const DWORD start = GetTickCount();
        while (converted() <= picture && GetTickCount() - start < 10000) {
            Sleep(1);
        }
        if (converted() <= picture) {
            missed.push_back("picture " + std::to_string(picture) + ": " +
                             std::to_string(converted()) +
                             " pictures converted while it was presented");
        }
    };
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();

    EXPECT_TRUE(missed.empty()) << missed[0];
    ASSERT_EQ(window.presented.size(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(window.presented[i].read) << i;
        EXPECT_EQ(window.presented[i].number, i);
    }
    EXPECT_EQ(g_players.video, nullptr);
    EXPECT_EQ(g_pVideoSurfaces[0], nullptr);
}

// The program ends while the window presents a picture: the session's close waits until the
// presentation is done (the player and its surfaces stay meanwhile), then releases everything;
// nothing hangs. The window holds its third presentation open from the end's request until the
// loop has stopped the sound (its close comes next) and for half a second after.
TEST_F(SessionWindowTest, ProgramEndDuringAPresentationWaitsForIt) {
    struct Seen {
        bool soundStopped = false;
        bool playerStayed = true;
        PresentedFrame frame;
    } seen;
    Script script;
    script.closeAfterFrames = 3;
    script.inPresentation = [&seen](size_t picture) {
        if (picture != 3) {
            return;
        }
        const int filled = 1 - g_videoSurfaceIndex;
        SetExitCode(cvr::kExitApplication);  // as the program's end does
        integrate_audio_player* audio = g_players.audio;
        const DWORD start = GetTickCount();
        auto stopped = [audio] { return audio && audio->is_stopping() && !audio->is_running(); };
        while (!stopped() && GetTickCount() - start < 20000) {
            Sleep(1);
        }
        seen.soundStopped = stopped();
        for (const DWORD from = GetTickCount(); GetTickCount() - from < 500;) {
            seen.playerStayed = seen.playerStayed && g_players.video != nullptr &&
                                g_pVideoSurfaces[filled] != nullptr;
            Sleep(1);
        }
        seen.frame = ReadPresentedFrame(filled, kWidth, kHeight);
    };
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();

    EXPECT_TRUE(seen.soundStopped);
    EXPECT_TRUE(seen.playerStayed) << "the player or its surfaces went during the presentation";
    EXPECT_TRUE(seen.frame.read);
    EXPECT_EQ(seen.frame.number, 2u);
    ASSERT_EQ(window.presented.size(), 3u);
    EXPECT_EQ(g_players.video, nullptr);
    EXPECT_EQ(g_players.audio, nullptr);
    EXPECT_EQ(g_pVideoSurfaces[0], nullptr);
    EXPECT_EQ(g_pVideoSurfaces[1], nullptr);
}

// A window closed while the session is being set up (during the hello or while the connections
// open), with the program ending right after: nothing of the session stays open.
TEST_F(SessionWindowTest, CloseDuringSetUpLeavesNothingOpen) {
    Script script;
    script.closeAtStart = true;
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain)));
    EndLoop();
    EXPECT_TRUE(window.notices.empty());
    EXPECT_EQ(g_players.video, nullptr);
    EXPECT_EQ(g_players.audio, nullptr);
    EXPECT_FALSE(g_sockets.video.is_valid());
    // Ended as closed by the user (22): no connection code, no lost connection.
    for (const std::string& call : tracker_.Calls()) {
        EXPECT_TRUE(call == "start" || call == "write") << call;
    }
}

// An internet computer whose address list never becomes ready: the window asks the panel for
// it at the start and at four of its timer's firings 2 s apart, and starts at the fifth, 10 s
// after the first attempt, with the address the computer has (here its mapped address, the main
// streamer), whose frames then show.
class NeverReadyPanel : public ISessionTilePanel {
public:
    bool TryGetWanIpListInfo(ServerInfo*) override {
        asks.push_back(GetTickCount());
        return false;
    }
    void SaveServerPassword(const ServerInfo&) override {}
    std::vector<DWORD> asks;
};

TEST_F(SessionWindowTest, InternetComputerStartsTenSecondsLaterWhenItsAddressListNeverComes) {
    NeverReadyPanel panel;
    Script script;
    script.closeAfterFrames = 3;
    DWORD started = 0;
    script.atStart = [&started] { started = GetTickCount(); };
    TestSessionWindow window(script, &panel);
    ASSERT_TRUE(Run(&window, InternetComputer(u"abc", base_ + kMain)));
    EndLoop();
    ASSERT_EQ(panel.asks.size(), 5u) << "the panel was not asked at the start and four times more";
    const DWORD sessionStart = tracker_.TimeOf(0);
    ASSERT_NE(sessionStart, 0u) << "no session started";
    printf("[ INFO     ] window start to session start: %lu ms\n",
           static_cast<unsigned long>(sessionStart - started));
    EXPECT_GE(sessionStart - started, 9500u);
    EXPECT_LT(sessionStart - started, 30000u);
    for (size_t i = 1; i < panel.asks.size(); ++i) {
        EXPECT_GE(panel.asks[i] - panel.asks[i - 1], 1800u) << "ask " << i;
    }
    EXPECT_EQ(window.notices, (std::vector<WPARAM>{kNoticeConnected}));
    EXPECT_EQ(window.presented.size(), 3u);
    EXPECT_EQ(g_connectMode, 0) << "the session is closed";
    EXPECT_EQ(std::string(g_session.mappedAddress), "127.0.0.1");
}

// A Print Screen prompt still open when its window has gone: its answer, given later, neither
// touches the window object (whose memory the test fills with a pattern once the window is
// destroyed) nor reaches the streamer. The prompt here has no window of its own, so the window's
// close cannot close it; it answers "Remote computer" once the test asks it to.
class LingeringPrintPrompt : public RecordingPrompts {
public:
    LingeringPrintPrompt()
        : asked(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          answer(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    int AskPrintScreen() override {
        thread.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
        SetEvent(asked.get());
        WaitForSingleObject(answer.get(), 60000);
        return 1;
    }
    ScopedHandle asked, answer, thread;
};

TEST_F(SessionWindowTest, PrintScreenAnswerAfterTheWindowWentTouchesNeitherWindowNorSession) {
    LingeringPrintPrompt prompt;
    RegisterSessionPrompts(&prompt);
    Script script;
    script.closeAfterFrames = 3;
    // The hook's Print Screen key-up: the prompt's thread starts.
    script.atFirstFrame = [](TestSessionWindow* w) {
        w->PostMessage(HOTKEY_HOOK_MSG, WM_KEYUP, VK_SNAPSHOT);
    };
    alignas(TestSessionWindow) static unsigned char storage[sizeof(TestSessionWindow)];
    auto* window = new (storage) TestSessionWindow(script, &panel_);
    const bool ran = Run(window, Computer(kMain));
    const size_t presented = window->presented.size();
    window->~TestSessionWindow();
    memset(storage, 0xA5, sizeof(storage));
    RegisterSessionPrompts(&prompts_);
    ASSERT_TRUE(ran);
    EndLoop();
    ASSERT_EQ(presented, 3u);
    ASSERT_EQ(WaitForSingleObject(prompt.asked.get(), 0), WAIT_OBJECT_0) << "no prompt was asked";
    const int before = CountLines(ReadUnixFile(StreamerLog(kMain)), "control 1 44 ");

    SetEvent(prompt.answer.get());
    ASSERT_EQ(WaitForSingleObject(prompt.thread.get(), 30000), WAIT_OBJECT_0)
        << "the prompt's thread did not end";
    size_t touched = 0;
    for (unsigned char byte : storage) {
        touched += byte != 0xA5;
    }
    EXPECT_EQ(touched, 0u) << "the prompt's thread wrote into the window it outlived";
    EXPECT_EQ(CountLines(ReadUnixFile(StreamerLog(kMain)), "control 1 44 "), before);
}

// The computer's name and address reach the session in UTF-8 by the one codec (the internet
// layer takes an internet computer's JID so): a lone surrogate as U+FFFD, a long text cut at the
// field's 255 bytes between whole characters.
TEST_F(SessionWindowTest, NameAndAddressReachTheSessionInUtf8) {
    const std::u16string longName(200, u'\u00e9');
    std::string longExpected;
    for (int i = 0; i < 127; ++i) {
        longExpected += "\xc3\xa9";
    }
    const struct {
        std::u16string name;
        std::string expected;
    } rows[] = {
        {u"Office", "Office"},
        {u"B\u00fcro", "B\xc3\xbcro"},
        {u"\u0434\u043e\u043c", "\xd0\xb4\xd0\xbe\xd0\xbc"},  // in no Western code page
        {u"PC \U0001F5A5", "PC \xf0\x9f\x96\xa5"},
        {std::u16string(u"a") + char16_t(0xD800) + u"b",
         "a\xef\xbf\xbd"
         "b"},
        {longName, longExpected},  // 127 whole characters of two bytes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.expected));
        tracker_.Clear();
        Script script;
        // Closed once the main thread has taken the session (its start is recorded then).
        script.closeWhen = [this] { return tracker_.TimeOf(0) != 0; };
        TestSessionWindow window(script, &panel_);
        ServerInfo server = Computer(kMain);
        server.name = row.name;
        ASSERT_TRUE(Run(&window, server));
        EXPECT_EQ(std::string(g_session.name), row.expected);
        EXPECT_EQ(std::string(g_session.address), utf8::FromUtf16(server.address));
    }
    EndLoop();
}

// A port on 127.0.0.1 whose connections never complete: a listener that accepts nothing, with
// its accept queue filled, drops every further connection request, so a connect to it waits until
// the system gives up. Open() fills the queue until an attempt is seen to hang.
class SilentListener {
public:
    ~SilentListener() {
        for (SOCKET s : sockets_) {
            closesocket(s);
        }
    }
    // Empty when the port is silent, else what went wrong.
    std::string Open() {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET) {
            return "no socket";
        }
        sockets_.push_back(listener);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(at);
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
            listen(listener, 0) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            return "the listener did not start: " + std::to_string(WSAGetLastError());
        }
        port = ntohs(at.sin_port);
        for (int attempt = 0; attempt < 16; ++attempt) {
            SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (filler == INVALID_SOCKET) {
                return "no socket";
            }
            sockets_.push_back(filler);
            u_long nonBlocking = 1;
            ioctlsocket(filler, FIONBIO, &nonBlocking);
            connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof(at));
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(filler, &writable);
            FD_SET(filler, &failed);
            timeval wait = {2, 0};  // a connect on loopback completes at once when it can
            if (select(0, nullptr, &writable, &failed, &wait) == 0) {
                return std::string();  // this one hangs: the queue is full
            }
        }
        return "every connection to the listener completed";
    }
    int port = 0;

private:
    std::vector<SOCKET> sockets_;
};

// Closing the window while its hello waits ends that session within a second, on every road: a
// LAN computer (a peer that never completes the connection, a streamer that never answers the
// hello or never sends the sound format after accepting it), the tool bar's "Disconnect" while
// the session is still starting, and an internet computer (its mapped address that never
// completes the connection or never answers, the wait for the account's computers, the wait for
// the call's channels). A session that ended places no call, and a call it placed is hung up;
// no hello goes on such a call, not even when it is placed only after another window has
// started a session to another computer. A session opened right after with a working streamer
// (after the LAN rows and the late call) sees nothing of the first one: no notice, no warning, no
// connection code, and its own frames.
TEST_F(SessionWindowTest, CloseDuringAHelloEndsItAndNoLaterSessionSeesItsResult) {
    SilentListener silent;
    ASSERT_EQ(silent.Open(), "");
    const std::string stalledLog = StreamerLog(kStallHello);
    const std::string formatLog = StreamerLog(kStallAudioFormat);
    auto stalls = [&stalledLog] {
        return CountLines(ReadUnixFile(stalledLog), "fault stall-hello");
    };
    auto formatStalls = [&formatLog] {
        return CountLines(ReadUnixFile(formatLog), "fault stall-audio-format");
    };
    // The internet layer: a call double that the internet rows use (the LAN rows never call).
    nt_context context = {};
    nt_context_pointer() = &context;
    std::unique_ptr<call_double::FakeEngine> engine;
    std::unique_ptr<call_double::FakeCallClient> client;
    std::unique_ptr<call_double::FakeSignalling> signalling;
    ScopedHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    int stallsBefore = 0, formatStallsBefore = 0;  // the streamers' fault lines before a row
    // The loop took the session (its start is recorded right before the hello), and the first
    // step had time to go out.
    auto underWay = [this] {
        const DWORD started = tracker_.TimeOf(0);
        return started != 0 && GetTickCount() - started > 300;
    };
    struct Case {
        const char* name;
        ServerInfo computer;
        // True once the hello is under way.
        std::function<bool()> helloWaits;
        bool disconnect = false;     // closed with the tool bar's "Disconnect"
        bool loginKnown = true;      // the account's computers have arrived (JingleLoginEvent)
        bool channelsComeUp = true;  // the call's channels come up
        bool callTakesLong = false;  // the call is placed only once the next window started
        LONG calls = 0;              // calls placed
        bool nextWindow = false;     // a session with the main streamer follows at once
    } cases[] = {
        {"a peer that never completes the connection", StreamerComputer(silent.port), underWay,
         false, true, true, false, 0, true},
        {"a streamer that never answers the hello", Computer(kStallHello),
         [&] { return stalls() > stallsBefore; }, false, true, true, false, 0, true},
        {"a streamer that never sends the sound format", Computer(kStallAudioFormat),
         [&] { return formatStalls() > formatStallsBefore; }, false, true, true, false, 0, true},
        {"Disconnect while the session starts", Computer(kStallHello),
         [&] { return stalls() > stallsBefore; }, true},
        {"a mapped address that never completes the connection",
         InternetComputer(u"first-pw", silent.port), underWay},
        {"a mapped address whose streamer never answers the hello",
         InternetComputer(u"first-pw", base_ + kStallHello),
         [&] { return stalls() > stallsBefore; }},
        {"the wait for the account's computers", InternetComputer(u"first-pw", 0), underWay, false,
         false},
        {"the wait for the call's channels", InternetComputer(u"first-pw", 0),
         [&] { return signalling->placed() > 0 && GetTickCount() - tracker_.TimeOf(0) > 300; },
         false, true, false, false, 1},
        {"a call placed after the next window started", InternetComputer(u"first-pw", 0),
         [&] { return WaitForSingleObject(entered.get(), 0) == WAIT_OBJECT_0; }, false, true, true,
         true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker_.Clear();
        prompts_.warnings.clear();
        call_double::Script call;
        call.bringChannelsUp = c.channelsComeUp;
        nt_register_signalling(nullptr);
        signalling.reset();
        client.reset();
        engine.reset(new call_double::FakeEngine(call));
        client.reset(new call_double::FakeCallClient(engine.get()));
        signalling.reset(new call_double::FakeSignalling(call, engine.get(), client.get()));
        nt_register_signalling(signalling.get());
        ResetEvent(gate.get());
        ResetEvent(entered.get());
        if (c.callTakesLong) {
            signalling->HoldConnects(gate.get(), entered.get());
        }
        if (c.loginKnown) {
            SetEvent(JingleLoginEvent);
        } else {
            ResetEvent(JingleLoginEvent);
        }
        stallsBefore = stalls();
        formatStallsBefore = formatStalls();
        if (c.disconnect) {
            RegisterSessionBarsFactory(&SessionBars::Make);
        }
        Script first;
        first.closeWhen = c.helloWaits;
        first.closeByDisconnect = c.disconnect;
        TestSessionWindow waiting(first, &panel_);
        const bool ran = Run(&waiting, c.computer);
        RegisterSessionBarsFactory(nullptr);
        ASSERT_TRUE(ran);
        ASSERT_NE(waiting.closePosted, 0u);
        EXPECT_TRUE(waiting.notices.empty());

        if (c.nextWindow) {
            Script next;
            next.closeAfterFrames = 5;
            // The first session's call may be placed only now.
            next.atStart = [&gate] { SetEvent(gate.get()); };
            TestSessionWindow working(next, &panel_);
            ASSERT_TRUE(Run(&working, Computer(kMain)));
            EXPECT_EQ(working.notices, (std::vector<WPARAM>{kNoticeConnected}));
            EXPECT_EQ(working.presented.size(), 5u);
            EXPECT_FALSE(working.reconnecting());
            // The first session: started and ended as closed by the user; then the second one.
            EXPECT_EQ(tracker_.Calls(),
                      (std::vector<std::string>{"start", "write", "start", "write"}));
        } else {
            // The first session: started and ended as closed by the user.
            EXPECT_TRUE(WaitFor([this] { return tracker_.Calls().size() >= 2; }, 30));
            EXPECT_EQ(tracker_.Calls(), (std::vector<std::string>{"start", "write"}));
        }
        EXPECT_TRUE(prompts_.warnings.empty());
        const DWORD firstEnded = tracker_.TimeOf(1);
        ASSERT_NE(firstEnded, 0u);
        if (!c.callTakesLong) {
            printf("[ INFO     ] %s: close to the session's end: %lu ms\n", c.name,
                   static_cast<unsigned long>(firstEnded - waiting.closePosted));
            EXPECT_LT(firstEnded - waiting.closePosted, 1000u);
        }
        // The call of the first session: placed only where the row says, hung up, and no hello
        // on it (the second window's password digest least of all).
        EXPECT_EQ(signalling->placed(), c.calls);
        if (c.calls > 0) {
            EXPECT_GE(signalling->hangUps_, 1);
        }
        for (const std::vector<uint8_t>& hello : engine->hellos_) {
            uint8_t second[20];
            ASSERT_TRUE(SHA1Digest(reinterpret_cast<const unsigned char*>("abc"), 3, second));
            ADD_FAILURE() << "a hello went on the closed session's call"
                          << (memcmp(hello.data() + 4, second, 20) == 0
                                  ? ", with the next window's password"
                                  : "");
        }
        nt_binding_pointer() = nullptr;
    }
    SetEvent(gate.get());
    EndLoop();
    nt_register_signalling(nullptr);
    nt_context_pointer() = nullptr;
    SetEvent(JingleLoginEvent);
}

// The status panel's band as the program's resources hold it: pixel (x, y) as 0x00RRGGBB, or
// 0xFFFFFFFF outside it.
class Band {
public:
    Band() {
        size_ = GetPngSize(IDP_VIDEO_INFO_BACKGROUND);
        HDC screen = ::GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, size_.cx, size_.cy);
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (size_.cx > 0 && DrawPngToDC(IDP_VIDEO_INFO_BACKGROUND, memory)) {
            RECT all = {0, 0, size_.cx, size_.cy};
            SelectObject(memory, old);
            old = nullptr;
            pixels_ = PixelsOf(bitmap, all);
        }
        if (old) {
            SelectObject(memory, old);
        }
        DeleteObject(bitmap);
        DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
    }
    bool loaded() const { return !pixels_.empty(); }
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= size_.cx || y >= size_.cy || pixels_.empty()) {
            return 0xFFFFFFFFu;
        }
        return pixels_[static_cast<size_t>(y) * size_.cx + x];
    }

private:
    static std::vector<uint32_t> PixelsOf(HBITMAP bitmap, const RECT& r) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = r.right;
        info.bmiHeader.biHeight = -r.bottom;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        std::vector<uint32_t> out(static_cast<size_t>(r.right) * r.bottom);
        HDC screen = ::GetDC(nullptr);
        const int rows = GetDIBits(screen, bitmap, 0, r.bottom, out.data(), &info, DIB_RGB_COLORS);
        ::ReleaseDC(nullptr, screen);
        if (rows != r.bottom) {
            out.clear();
        }
        for (uint32_t& p : out) {
            p &= 0xFFFFFF;
        }
        return out;
    }
    CSize size_;
    std::vector<uint32_t> pixels_;
};

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
    RECT r = {};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Reads the status panel back from the screen while a session starts: its place for each child,
// the black around them, the connecting animation's pictures (each new one kept), the text in
// white over the band (the band's own pixels at the bottom corners of the text, taken from its
// top-left corner). Done once three different pictures of the animation were seen.
struct PanelWatch {
    Band band;
    std::vector<std::vector<uint32_t>> pictures;
    bool placed = false, black = false, textSeen = false, bandSeen = false, aroundBlack = true;
    std::string note;

    bool Look(DlgVideoInfo& panel) {
        if (!panel.IsWindowVisible() || panel.textId() != IDS_CONNECTING_TO_COMPUTER) {
            return false;
        }
        RECT client;
        panel.GetClientRect(&client);
        const cvr::PanelLayout layout = cvr::StatusPanelLayout(client.right, client.bottom);
        const RECT picture = ChildRect(panel.picture().m_hWnd);
        const RECT text = ChildRect(panel.text().m_hWnd);
        const RECT wantPicture = {layout.picture.left, layout.picture.top, layout.picture.right,
                                  layout.picture.bottom};
        const RECT wantText = {layout.text.left, layout.text.top, layout.text.right,
                               layout.text.bottom};
        placed = EqualRect(&picture, &wantPicture) && EqualRect(&text, &wantText);
        if (!placed) {
            note = "a child is not where the layout puts it";
            return false;
        }
        RECT onScreen = client;
        ::MapWindowPoints(panel.m_hWnd, nullptr, reinterpret_cast<POINT*>(&onScreen), 2);
        const std::vector<uint32_t> px = ui_test::ScreenPixels(onScreen);
        if (px.empty()) {
            note = "the screen could not be read";
            return false;
        }
        const int w = client.right;
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
        black = at(3, 3) == 0 && at(w - 4, client.bottom - 4) == 0;
        // The animation: the part the picture covers; the rest of its square shows black.
        const CSize size = panel.picture().GetPictureSize();
        std::vector<uint32_t> seen;
        int lit = 0;
        for (int y = picture.top; y < picture.bottom; ++y) {
            for (int x = picture.left; x < picture.right; ++x) {
                const bool inside = x - picture.left < size.cx && y - picture.top < size.cy;
                if (inside) {
                    seen.push_back(at(x, y));
                    lit += at(x, y) != 0;
                } else if (at(x, y) != 0) {
                    aroundBlack = false;
                }
            }
        }
        if (lit > 0 && std::find(pictures.begin(), pictures.end(), seen) == pictures.end()) {
            pictures.push_back(seen);
        }
        // The text: white glyphs; the band at both bottom corners of the text static.
        int white = 0;
        for (int y = text.top; y < text.bottom; ++y) {
            for (int x = text.left; x < text.right; ++x) {
                white += at(x, y) == 0xFFFFFF;
            }
        }
        textSeen = white > 20;
        const int tw = text.right - text.left, th = text.bottom - text.top;
        bandSeen = band.loaded();
        for (POINT p : {POINT{2, th - 3}, POINT{tw - 3, th - 3}}) {
            const uint32_t want = band.At(p.x, p.y), got = at(text.left + p.x, text.top + p.y);
            if (want != got) {
                char buffer[96];
                snprintf(buffer, sizeof buffer, "band at %d,%d: %06x on screen, %06x in the PNG",
                         static_cast<int>(p.x), static_cast<int>(p.y), got, want);
                note = buffer;
                bandSeen = false;
            }
        }
        return pictures.size() >= 3 && black && textSeen && bandSeen;
    }
};

// While a session starts, the status panel shows on the screen: black, the connecting animation
// playing above the text, the text in white over its band. (The computer's connection never
// completes, so the panel stays while the test reads it.)
TEST_F(SessionWindowTest, StatusPanelPlaysTheAnimationOverItsBandWhileConnecting) {
    SilentListener silent;
    ASSERT_EQ(silent.Open(), "");
    PanelWatch watch;
    ASSERT_TRUE(watch.band.loaded()) << "the band is not among the program's resources";
    TestSessionWindow* shown = nullptr;
    Script script;
    script.closeWhen = [&] {
        if (!shown || !watch.Look(shown->statusPanel())) {
            return false;
        }
        // With CVR_SCREENSHOT_DIR: what the screen showed, for a look.
        WCHAR folder[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableW(L"CVR_SCREENSHOT_DIR", folder, MAX_PATH);
        if (length && length < MAX_PATH) {
            std::u16string path(reinterpret_cast<const char16_t*>(folder), length);
            EXPECT_TRUE(ui_test::SaveWindowPicture(shown->m_hWnd, path + u"\\StatusPanel.png"));
        }
        return true;
    };
    TestSessionWindow window(script, &panel_);
    shown = &window;
    ASSERT_TRUE(Run(&window, StreamerComputer(silent.port)));
    EndLoop();
    EXPECT_TRUE(watch.placed) << watch.note;
    EXPECT_TRUE(watch.black);
    EXPECT_TRUE(watch.aroundBlack) << "the animation's square is not black around its picture";
    EXPECT_GE(watch.pictures.size(), 3u) << "the animation did not change on the screen";
    EXPECT_TRUE(watch.textSeen) << "no white text on the screen";
    EXPECT_TRUE(watch.bandSeen) << watch.note;
    EXPECT_EQ(window.notices, std::vector<WPARAM>{}) << "the start ended before the panel was read";
}

// The status panel and its animation from the start of a session to its picture, and again when
// the session is lost and starts over.
TEST_F(SessionWindowTest, StatusPanelShowsUntilThePictureAndAgainWhenTheSessionIsLost) {
    struct Case {
        Peer peer;
        bool lost;  // the streamer drops the session after a few frames
    } cases[] = {{kMain, false}, {kCloseMidFrame, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "streamer " << c.peer);
        Script script;
        if (c.lost) {
            script.closeOnLost = true;
        } else {
            script.closeAfterFrames = 3;
        }
        TestSessionWindow window(script, &panel_);
        ASSERT_TRUE(Run(&window, Computer(c.peer)));
        EndLoop();
        ASSERT_FALSE(window.panelAtStart.empty());
        ASSERT_FALSE(window.presented.empty());
        // Every start before the picture: shown with the connecting text, playing.
        const PanelSeen& first = window.panelAtStart.front();
        EXPECT_TRUE(first.shown);
        EXPECT_EQ(first.text, UINT(IDS_CONNECTING_TO_COMPUTER));
        EXPECT_TRUE(first.playing);
        // The picture came: the panel is gone and its animation stopped.
        EXPECT_FALSE(window.panelAtFirstFrame.shown);
        EXPECT_FALSE(window.panelAtFirstFrame.playing);
        if (c.lost) {
            const PanelSeen& again = window.panelAtStart.back();
            EXPECT_TRUE(window.reconnecting());
            EXPECT_TRUE(again.shown);
            EXPECT_EQ(again.text, UINT(IDS_LOST_CONNECTION));
            EXPECT_TRUE(again.playing);
        }
        tracker_.Clear();
        ASSERT_TRUE(loop_.Start());
    }
}

// An empty password asks for one first; cancelling closes the window without a session.
TEST_F(SessionWindowTest, CancelledPasswordPromptStartsNothing) {
    Script script;
    TestSessionWindow window(script, &panel_);
    ASSERT_TRUE(Run(&window, Computer(kMain, u"")));
    EXPECT_EQ(prompts_.passwordQuestions, 1);
    EXPECT_TRUE(window.notices.empty());
    EndLoop();
    EXPECT_TRUE(tracker_.Calls().empty());
}

// The tool bars as the session window drives them: each call recorded, with the test's own
// marks between them.
void MarkBars(const std::string& mark) {
    g_barCalls.push_back("-- " + mark);
}

class RecordingBars : public ISessionBars {
public:
    static ISessionBars* Make() { return new RecordingBars; }
    void Create(DlgVideoControll*) override {}
    void Destroy() override {}
    void Position(const RECT&) override {}
    void HideAll() override {}
    void Show(int barMode, bool, const RECT&, bool noAnimation) override {
        g_barCalls.push_back("show " + std::to_string(barMode) +
                             (noAnimation ? " still" : " sliding"));
    }
    void UpdateSizeButtons(int viewMode) override {
        g_barCalls.push_back("size " + std::to_string(viewMode));
    }
    void UpdateMouseButtons(bool, bool) override {}
    void UpdatePlatform(int) override {}
};

// The first call starting with `head` after the mark (or from the start when `mark` is empty);
// "" when there is none.
std::string FirstAfter(const std::string& mark, const std::string& head) {
    size_t i = 0;
    if (!mark.empty()) {
        while (i < g_barCalls.size() && g_barCalls[i] != "-- " + mark) {
            ++i;
        }
    }
    for (; i < g_barCalls.size(); ++i) {
        if (g_barCalls[i].compare(0, head.size(), head) == 0) {
            return g_barCalls[i];
        }
    }
    return "";
}

std::string BarCalls() {
    std::string out;
    for (const std::string& call : g_barCalls) {
        out += call + "; ";
    }
    return out;
}

// At the first picture: the original-size view, full screen, and a minimise and restore.
void ChangeViewAndRestore(TestSessionWindow* w) {
    MarkBars("original size");
    w->SessionCommand(11);
    MarkBars("full screen");
    w->SwitchWindowMode(false, 1, false);
    w->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    MarkBars("restore");
    w->SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    MarkBars("done");
}

// The handle slides in when the session connects and the bar of the new window mode slides in
// after a switch; a restore from minimised shows the bars at once. After a lost connection the
// window starts again in the scaled view, and its size button says so.
TEST_F(SessionWindowTest, ToolBarsSlideAsTheSessionChangesAndShowTheViewAfterAReconnect) {
    g_barCalls.clear();
    RegisterSessionBarsFactory(&RecordingBars::Make);
    Script script;
    script.closeOnLost = true;
    script.atFirstFrame = ChangeViewAndRestore;
    TestSessionWindow window(script, &panel_);
    const bool ran = Run(&window, Computer(kCloseMidFrame));
    RegisterSessionBarsFactory(nullptr);
    ASSERT_TRUE(ran);
    EndLoop();
    ASSERT_GE(window.notices.size(), 2u);
    EXPECT_EQ(window.notices[1], cvr::kExitConnectionLost);
    EXPECT_EQ(FirstAfter("", "show"), "show 4 sliding") << BarCalls();
    EXPECT_EQ(FirstAfter("original size", "size"), "size 1") << BarCalls();
    EXPECT_EQ(FirstAfter("full screen", "show"), "show 4 sliding") << BarCalls();
    EXPECT_EQ(FirstAfter("restore", "show"), "show 4 still") << BarCalls();
    EXPECT_EQ(FirstAfter("lost", "size"), "size 0") << BarCalls();
}

std::vector<std::string> g_layerCalls;
int LayerInit() {
    g_layerCalls.push_back("init");
    return 0;
}
int LayerAttachCall() {
    g_layerCalls.push_back("attach call");
    return 1;  // no call client yet, as at a real start
}
void LayerUninit() {
    g_layerCalls.push_back(FramePresentedEvent && SessionStartEvent && UIExitEvent
                               ? "uninit, events open"
                               : "uninit, an event closed");
}

// The program's start makes the internet layer's context and binds its call with the session
// globals, once; the shutdown ends the layer when it frees them, before their events close.
TEST(SessionGlobals, InternetLayerStartsWithTheGlobalsAndEndsFirstWhenTheyAreFreed) {
    const InternetLayerCalls layer = {&LayerInit, &LayerAttachCall, &LayerUninit};
    RegisterInternetLayer(&layer);
    FreeSessionGlobals();  // what an earlier test made; the layer was not started by it
    EXPECT_TRUE(g_layerCalls.empty());
    ASSERT_TRUE(InitSessionGlobals(false));
    ASSERT_TRUE(InitSessionGlobals(false));
    EXPECT_EQ(g_layerCalls, (std::vector<std::string>{"init", "attach call"}));
    FreeSessionGlobals();
    EXPECT_EQ(g_layerCalls,
              (std::vector<std::string>{"init", "attach call", "uninit, events open"}));
    EXPECT_EQ(FramePresentedEvent, nullptr);
    FreeSessionGlobals();
    EXPECT_EQ(g_layerCalls.size(), 3u);
    RegisterInternetLayer(nullptr);
    ASSERT_TRUE(InitSessionGlobals(false));  // for the program's other tests
}

// A UI thread that still runs (and logs) when the run ends: the bounded wait runs out, the exit
// copy of the log is written, and what the thread uses stays: its later lines still reach the
// session log.
struct LoggingThread {
    volatile LONG stop = 0;
    volatile LONG lines = 0;
};

DWORD WINAPI KeepLogging(void* parameter) {
    auto* t = static_cast<LoggingThread*>(parameter);
    while (!InterlockedCompareExchange(&t->stop, 0, 0)) {
        CVR_LOG("ui line %ld", static_cast<long>(InterlockedCompareExchange(&t->lines, 0, 0)));
        InterlockedIncrement(&t->lines);
        Sleep(5);
    }
    return 0;
}

TEST(ClientRunEnd, WhatALiveUiThreadUsesStaysWhenItDoesNotEnd) {
    WCHAR folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    WCHAR session[MAX_PATH + 64], exitCopy[MAX_PATH + 64];
    wsprintfW(session, L"%scvr-run-end-%u.txt", folder, GetCurrentProcessId());
    wsprintfW(exitCopy, L"%scvr-run-end-%u-exit.txt", folder, GetCurrentProcessId());
    g_sessionLogPath = session;
    g_exitLogPath = exitCopy;
    ASSERT_EQ(g_logManager.AddFileLogger(session), 0);
    LoggingThread logging;
    HANDLE ui = CreateThread(nullptr, 0, KeepLogging, &logging, 0, nullptr);
    ASSERT_NE(ui, nullptr);
    auto linesReach = [&](LONG count) {
        for (int i = 0; i < 2000 && InterlockedCompareExchange(&logging.lines, 0, 0) < count; ++i) {
            Sleep(5);
        }
        return InterlockedCompareExchange(&logging.lines, 0, 0) >= count;
    };
    EXPECT_TRUE(linesReach(5));
    const bool ended = EndClientRun(ui, 100);
    const LONG atEnd = InterlockedCompareExchange(&logging.lines, 0, 0);
    EXPECT_TRUE(linesReach(atEnd + 20));
    InterlockedExchange(&logging.stop, 1);
    EXPECT_EQ(WaitForSingleObject(ui, 10000), WAIT_OBJECT_0);
    CloseHandle(ui);

    EXPECT_FALSE(ended) << "the run's end took a live UI thread for ended";
    EXPECT_NE(ReadWholeFile(StrExt::FromWide(exitCopy)).find("ui line"), std::string::npos)
        << "no exit copy of the log";
    const std::string later = "ui line " + std::to_string(atEnd + 10);
    EXPECT_NE(ReadWholeFile(StrExt::FromWide(session)).find(later), std::string::npos)
        << "the UI thread's lines after the run's end were lost";
    // The process's other tests go on with what the run's end left them.
    g_logManager.RemoveAll();
    DeleteFileW(session);
    DeleteFileW(exitCopy);
}

// The main window is laid out again from its template like the client's other dialogs (its
// own font, made at 96 dpi), with a client area of 700 x 434 pixels whatever the frame.
TEST(MainDialog, TemplateIsLaidOutAgainAndTheClientAreaIs700By434) {
    ASSERT_EQ(SessionWindowProgramFault(), "");
    CCorvaneRemoteClientDlg dialog;
    ASSERT_TRUE(dialog.Create(IDD_CORVANE_REMOTE_CLIENT_DIALOG));
    EXPECT_EQ(dialog.m_fontState.dialog, dialog.m_hWnd);
    ASSERT_NE(dialog.m_fontState.created, nullptr);
    LOGFONTW font = {};
    GetObjectW(dialog.m_fontState.created, sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, 96, 72));
    RECT client;
    dialog.GetClientRect(&client);
    EXPECT_EQ(client.right, kMainClientWidth);
    EXPECT_EQ(client.bottom, kMainClientHeight);
    dialog.DestroyWindow();
}

// A screenshot of a running session: scripts/session-screenshot.sh runs this with CVR_SHOW_MS,
// and with CVR_SHOW_TOOLBAR for a session whose tool bar has slid in.
TEST_F(SessionWindowTest, DISABLED_Screenshot) {
    const char* show = getenv("CVR_SHOW_MS");
    Script script;
    script.closeAfterFrames = 1000000;
    // CVR_SHOW_TOOLBAR=handle: the handle alone, as at the start of a session; other values: the
    // tool bar slid in.
    const char* bar = getenv("CVR_SHOW_TOOLBAR");
    script.showBars = bar != nullptr;
    script.showToolBar = bar && strcmp(bar, "handle") != 0;
    if (const char* view = getenv("CVR_SHOW_VIEW")) {
        script.view = atoi(view);
    }
    if (script.showBars) {
        RegisterSessionBarsFactory(&SessionBars::Make);
    }
    TestSessionWindow window(script, &panel_);
    const bool ran = Run(&window, Computer(kMain), show ? atoi(show) : 8000);
    RegisterSessionBarsFactory(nullptr);
    ASSERT_TRUE(ran);
    printf("[ INFO     ] %zu notices, %zu frames presented\n", window.notices.size(),
           window.presented.size());
}

}  // namespace
