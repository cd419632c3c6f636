// Keyboard and mouse of a running session, injected with SendInput under Xvfb, against the test
// streamers that remote_session_input_test.sh starts: each injected event must reach the
// streamer's control log as the exact record (type, a, b), once. Also the keyboard hook (the
// Windows key, Alt combinations, Print Screen and its prompt), Ctrl+Alt+Delete, the release of
// held keys when the window loses the focus or closes, and the session tool bars.
#include "wine_gtest.h"

#include "x_display.h"
#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clientui/session_bars.h"
#include "clientui/session_prompts.h"
#include "remote/session_window.h"

namespace {

// kNativeStreamer names 1920 x 1080 as its own size and sends pictures of that size, as fast as
// they are asked for.
enum Peer { kWindowsStreamer = 0, kMacStreamer = 3, kNativeStreamer = 6 };
constexpr DWORD kBoundMs = 20000;  // a bound for each thing the driver waits for

struct Record {
    uint32_t type, a, b;
    bool operator==(const Record& o) const { return type == o.type && a == o.a && b == o.b; }
};

std::string Describe(const std::vector<Record>& records) {
    std::string out;
    char text[64];
    for (const Record& r : records) {
        snprintf(text, sizeof(text), "{%u,0x%X,0x%X} ", r.type, r.a, r.b);
        out += text;
    }
    return out.empty() ? "(none)" : out;
}

// The input records the streamer logged (frame requests and keep-alives left out).
std::vector<Record> InputRecords(const std::string& log) {
    std::vector<Record> out;
    const std::string text = ReadUnixFile(log);
    size_t at = 0;
    while ((at = text.find("control ", at)) != std::string::npos) {
        unsigned t = 0, a = 0, b = 0;
        if (sscanf(text.c_str() + at, "control %u %u %u", &t, &a, &b) == 3 && t != 0 &&
            t != cvr::kCtlDisconnect && t != cvr::kCtlFrameRequest) {
            out.push_back({t, a, b});
        }
        at += 8;
    }
    return out;
}

// ---- injected input ------------------------------------------------------------------------

// Input is injected on the session window's thread (the driver sends it there). Wine moves the
// X pointer for an injected move on the injecting thread's display connection and drops the
// pointer events of its own moves only on that connection: moves injected from another thread
// come back late to the window's thread as real moves to an old position.
constexpr UINT kInject = WM_APP + 4;  // lParam: the INPUT
HWND g_injectWindow = nullptr;

void Inject(INPUT in) {
    if (g_injectWindow && IsWindow(g_injectWindow) &&
        GetWindowThreadProcessId(g_injectWindow, nullptr) != GetCurrentThreadId()) {
        SendMessageW(g_injectWindow, kInject, 0, reinterpret_cast<LPARAM>(&in));
        return;
    }
    SendInput(1, &in, sizeof(in));
}

UINT Scan(WORD vk) {
    return MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
}

void Key(WORD vk, bool down, bool extended = false) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(Scan(vk));
    in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    Inject(in);
}

// The key data a window receives for an injected key.
uint32_t KeyData(WORD vk, bool down, bool extended = false) {
    return 1u | (Scan(vk) << 16) | (extended ? 1u << 24 : 0u) | (down ? 0u : 0xC0000000u);
}

void MoveTo(POINT screen) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((int64_t(screen.x) * 65536 + w - 1) / w);
    in.mi.dy = static_cast<LONG>((int64_t(screen.y) * 65536 + h - 1) / h);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    Inject(in);
}

void Mouse(DWORD flags, DWORD data = 0) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    in.mi.mouseData = data;
    Inject(in);
}

// ---- the window ----------------------------------------------------------------------------

constexpr UINT kRunCommand = WM_APP + 1;      // wParam: a session command
constexpr UINT kTakeFocus = WM_APP + 2;       // activate the session window, focus on it
constexpr UINT kActivateOther = WM_APP + 3;   // activate another top-level window
constexpr UINT kLaunchKeyboard = WM_APP + 5;  // LaunchOSK; returns its result
constexpr UINT kPictureBelow = WM_APP + 6;    // wParam: a bar; whether the picture lies under it
constexpr UINT kMarker = WM_APP + 7;          // posted: counted once the earlier posts were taken
constexpr UINT kModalBox = WM_APP + 8;        // posted: a message box of the window's, until closed
constexpr const wchar_t* kModalBoxTitle = L"Pictures behind a box";

volatile LONG g_markers = 0;    // the markers taken
volatile LONG g_presented = 0;  // the pictures the session window presented

// Whether `lower` comes after `upper` in the stacking order of the top-level windows.
bool Below(HWND lower, HWND upper) {
    for (HWND z = GetWindow(upper, GW_HWNDNEXT); z; z = GetWindow(z, GW_HWNDNEXT)) {
        if (z == lower) {
            return true;
        }
    }
    return false;
}

// The other window counts the key-ups it receives.
volatile LONG g_otherKeyUps = 0;
LRESULT CALLBACK OtherProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYUP) {
        InterlockedIncrement(&g_otherKeyUps);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND MakeOtherWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = OtherProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"cvr_other_window";
    RegisterClassW(&wc);
    return CreateWindowExW(0, L"cvr_other_window", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

class InputWindow : public DlgVideoControll {
public:
    explicit InputWindow(HANDLE connected) : connected_(connected) {}
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        switch (message) {
            case kRunCommand:
                SessionCommand(static_cast<int>(wparam));
                return 0;
            case kInject:
                SendInput(1, reinterpret_cast<INPUT*>(lparam), sizeof(INPUT));
                return 0;
            case kLaunchKeyboard:
                return LaunchOSK() ? 1 : 0;
            case kMarker:
                InterlockedIncrement(&g_markers);
                return 0;
            case kModalBox:
                MessageBoxW(m_hWnd, L"The session goes on behind this box.", kModalBoxTitle, MB_OK);
                return 0;
            case kPictureBelow:  // on the window's thread: between its own changes of the order
                return Below(pictureWindow(), reinterpret_cast<HWND>(wparam)) ? 1 : 0;
            case kTakeFocus:
                if (other_) {
                    ::DestroyWindow(other_);
                    other_ = nullptr;
                }
                ::SetForegroundWindow(m_hWnd);
                ::SetActiveWindow(m_hWnd);
                ::SetFocus(m_hWnd);
                return ::GetActiveWindow() == m_hWnd;
            case kActivateOther:
                if (!other_) {
                    other_ = MakeOtherWindow();
                }
                ::SetForegroundWindow(other_);
                ::SetActiveWindow(other_);
                ::SetFocus(other_);
                return ::GetActiveWindow() == other_;
            default:
                break;
        }
        const LRESULT result = DlgVideoControll::WindowProc(message, wparam, lparam);
        if (message == MAIN_THREAD_ERROR_HANDLE_MSG && wparam == kNoticeConnected) {
            SetEvent(connected_);
        }
        return result;
    }

protected:
    void OnFramePresented(int) override { InterlockedIncrement(&g_presented); }

private:
    HANDLE connected_;
    HWND other_ = nullptr;
};

// Waits (bounded) until `done` holds; false on time-out.
bool WaitFor(const std::function<bool()>& done, DWORD boundMs = kBoundMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > boundMs) {
            return false;
        }
        // The driver's own keyboard hook needs its thread to take messages.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    return true;
}

// Print Screen events that reached the local system after the session window's hook (seen by a
// hook of the driver, installed before the window's and so called after it).
volatile LONG g_localSnapshots = 0;
LRESULT CALLBACK DriverHook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION &&
        reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode == VK_SNAPSHOT) {
        InterlockedIncrement(&g_localSnapshots);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The test's steps, run on a thread of their own while the session window runs modally.
class Driver {
public:
    Driver(InputWindow* window, std::string log, HANDLE connected, HANDLE ended)
        : window_(window), log_(std::move(log)), connected_(connected), ended_(ended) {}

    // One case: what `inject` does must arrive as exactly `expected`, followed by the barrier
    // (F24, typed on the surface, arrives after everything injected before it).
    // `ignoreMoves`: pointer moves are left out (a window that closes, grows or is placed over
    // the picture makes the system report the pointer to the surface again).
    void Case(const char* name, const std::function<void()>& inject,
              const std::vector<Record>& expected, bool ignoreMoves = false) {
        std::vector<Record> got;
        if (!Collect(name, inject, &got, ignoreMoves)) {
            return;
        }
        if (!(got == expected)) {
            failures.push_back(std::string(name) + ": expected " + Describe(expected) + "got " +
                               Describe(got));
        }
    }

    // Injects and waits for the barrier like a case, whatever arrives.
    void Settle(const std::function<void()>& inject) {
        std::vector<Record> ignored;
        Collect("settling", inject, &ignored, true);
    }

    // What `inject` made arrive before the barrier; false (with a failure) when the barrier
    // never came.
    bool Collect(const char* name, const std::function<void()>& inject, std::vector<Record>* out,
                 bool ignoreMoves) {
        const size_t before = InputRecords(log_).size();
        inject();
        Key(VK_F24, true);
        Key(VK_F24, false);
        const Record barrier = {cvr::kCtlKeyUp, VK_F24, KeyData(VK_F24, false)};
        std::vector<Record> got;
        const bool arrived = WaitFor([&] {
            std::vector<Record> all = InputRecords(log_);
            for (size_t i = before; i < all.size(); ++i) {
                if (all[i] == barrier) {
                    got.assign(all.begin() + before, all.begin() + i);
                    return true;
                }
            }
            return false;
        });
        if (!arrived) {
            failures.push_back(std::string(name) + ": the barrier key never reached the streamer");
            return false;
        }
        // The barrier's own key-down precedes its key-up. Under Wine a second F24 key-down with
        // key data 1 (no scan code, a form neither the cases nor the window make) now and then
        // comes just before it, after windows were shown or restacked; F24 is the barrier's
        // alone, so every F24 key-down is the barrier's.
        std::vector<Record> kept;
        for (const Record& r : got) {
            if (!(r.type == cvr::kCtlKeyDown && r.a == VK_F24)) {
                kept.push_back(r);
            }
        }
        got = kept;
        if (ignoreMoves) {
            kept.clear();
            for (const Record& r : got) {
                if (r.type != cvr::kCtlMouseMove) {
                    kept.push_back(r);
                }
            }
            got = kept;
        }
        *out = got;
        return true;
    }

    void Check(bool ok, const std::string& what) {
        if (!ok) {
            failures.push_back(what);
        }
    }

    bool TakeFocus() {
        return WaitFor([&] { return SendMessageW(window_->m_hWnd, kTakeFocus, 0, 0) != 0; });
    }

    HWND FindPrompt() {
        HWND found = nullptr;
        WaitFor([&] {
            found = FindWindowW(L"__cvrw_printhotkey_client__", nullptr);
            return found && IsWindowVisible(found);
        });
        return found;
    }

    InputWindow* window_;
    std::string log_;
    HANDLE connected_;
    HANDLE ended_;  // set once the window's modal run returned
    std::vector<std::string> failures;
};

struct DriverStart {
    Driver* driver;
    void (*steps)(Driver*);
};

DWORD WINAPI DriverThread(void* parameter) {
    auto* s = static_cast<DriverStart*>(parameter);
    Driver* d = s->driver;
    // A window that ends first (or was never made) fails the case at once.
    const HANDLE events[2] = {d->connected_, d->ended_};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, 60000);
    if (woken == WAIT_OBJECT_0 + 1) {
        d->failures.push_back("the session window ended before it reported connected");
    } else if (woken != WAIT_OBJECT_0) {
        d->failures.push_back("the session never reported connected");
    } else {
        g_injectWindow = d->window_->m_hWnd;
        s->steps(d);
        g_injectWindow = nullptr;
    }
    PostMessageW(d->window_->m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}

class SessionInputTest : public StreamerPromptsTest<SessionPrompts> {
protected:
    void TearDown() override {
        StreamerPromptsTest::TearDown();
        RegisterSessionBarsFactory(nullptr);
    }

    // Runs the session window modally while `steps` drive it from another thread; the driver
    // closes the window at its end (or the bound does).
    void Run(Peer peer, void (*steps)(Driver*), Driver** out = nullptr) {
        HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        InputWindow window(connected);
        ServerInfo server = Computer(peer);
        if (peer == kNativeStreamer) {
            server.resolution = u"Server native resolution";
        }
        window.SetServer(server);
        Driver driver(&window, StreamerLog(peer), connected, ended);
        DriverStart start = {&driver, steps};
        HANDLE thread = CreateThread(nullptr, 0, DriverThread, &start, 0, nullptr);
        const INT_PTR result = window.DoModal();
        const DWORD error = GetLastError();
        SetEvent(ended);
        EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0) << "the driver did not end";
        if (WaitForSingleObject(connected, 0) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the session window's modal run returned " << result << " (error "
                          << error << ") before the session connected";
        }
        CloseHandle(thread);
        CloseHandle(ended);
        CloseHandle(connected);
        for (const std::string& f : driver.failures) {
            ADD_FAILURE() << f;
        }
        if (out) {
            *out = nullptr;
        }
    }
};

// The window's size makes the picture a 400 x 300 stretch of the 800 x 600 screen: every
// position doubles.
void SizeWindow(Driver* d) {
    HWND hwnd = d->window_->m_hWnd;
    RECT frame = {0, 0, 400, 300};
    AdjustWindowRectEx(&frame, GetWindowLongW(hwnd, GWL_STYLE), FALSE,
                       GetWindowLongW(hwnd, GWL_EXSTYLE));
    SetWindowPos(hwnd, nullptr, 20, 20, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER);
    d->Check(WaitFor([&] {
                 const RECT& v = d->window_->videoRect();
                 return v.right - v.left == 400 && v.bottom - v.top == 300;
             }),
             "the video surface never became 400 x 300");
}

POINT SurfacePoint(Driver* d, int x, int y) {
    POINT p = {x, y};
    ClientToScreen(d->window_->videoSurface().m_hWnd, &p);
    return p;
}

uint32_t Packed(int x, int y) {
    return uint32_t(y) * 65536u + uint32_t(x);
}

void KeysAndMouse(Driver* d) {
    SizeWindow(d);
    d->Check(d->TakeFocus(), "the session window could not be activated");
    d->Check(d->window_->hookInstalled(), "the keyboard hook is not installed");
    using R = Record;
    // Ordinary keys on the surface: the key data as the window received it. The key cases leave
    // pointer moves out: the window was just sized and activated under the pointer, and the
    // system reports the pointer over the surface when it has settled, at no fixed time.
    const struct {
        const char* name;
        WORD key;
        bool extended;
        WORD sent;  // the code the streamer gets
    } surfaceKeys[] = {
        {"letter", 'A', false, 'A'},
        {"extended arrow", VK_RIGHT, true, VK_RIGHT},
        {"right control", VK_RCONTROL, true, VK_CONTROL},
    };
    for (const auto& k : surfaceKeys) {
        d->Case(
            k.name,
            [&k] {
                Key(k.key, true, k.extended);
                Key(k.key, false, k.extended);
            },
            {R{1, k.sent, KeyData(k.key, true, k.extended)},
             R{2, k.sent, KeyData(k.key, false, k.extended)}},
            true);
    }
    // Keys the local system would keep: through the hook, with key data 0, once.
    d->Case(
        "Windows key",
        [] {
            Key(VK_LWIN, true, true);
            Key(VK_LWIN, false, true);
        },
        {R{1, VK_LWIN, 0}, R{2, VK_LWIN, 0}}, true);
    d->Case(
        "Alt+Tab",
        [] {
            Key(VK_LMENU, true);
            Key(VK_TAB, true);
            Key(VK_TAB, false);
            Key(VK_LMENU, false);
        },
        {R{1, VK_LMENU, 0}, R{1, VK_TAB, 0}, R{2, VK_TAB, 0}, R{2, VK_LMENU, 0}}, true);
    d->Case(
        "Alt+F",
        [] {
            Key(VK_LMENU, true);
            Key('F', true);
            Key('F', false);
            Key(VK_LMENU, false);
        },
        {R{1, VK_LMENU, 0}, R{1, 'F', 0}, R{2, 'F', 0}, R{2, VK_LMENU, 0}}, true);
    // Ctrl+Alt+Delete from the session command.
    d->Case(
        "Ctrl+Alt+Delete", [d] { SendMessageW(d->window_->m_hWnd, kRunCommand, 16, 0); },
        {R{66, 0, 1}}, true);

    // The mouse: positions doubled from the 400 x 300 picture, each edge reached.
    struct Move {
        const char* name;
        int x, y;
    } moves[] = {// (0, 0) is where the remote pointer is taken to start: not the first move
                 {"inside", 123, 77},
                 {"top left", 0, 0},
                 {"top right", 399, 0},
                 {"bottom right", 399, 299},
                 {"bottom left", 0, 299}};
    for (const Move& m : moves) {
        const POINT p = SurfacePoint(d, m.x, m.y);
        d->Case(m.name, [p] { MoveTo(p); }, {R{10, 0, Packed(2 * m.x, 2 * m.y)}});
    }
    const POINT at = SurfacePoint(d, 100, 50);
    const uint32_t pos = Packed(200, 100);
    d->Case("left button",
            [at] {
                MoveTo(at);
                Mouse(MOUSEEVENTF_LEFTDOWN);
                Mouse(MOUSEEVENTF_LEFTUP);
            },
            {R{10, 0, pos}, R{5, MK_LBUTTON, pos}, R{6, 0, pos}});
    d->Case("right button",
            [] {
                Mouse(MOUSEEVENTF_RIGHTDOWN);
                Mouse(MOUSEEVENTF_RIGHTUP);
            },
            {R{8, MK_RBUTTON, pos}, R{9, 0, pos}});
    d->Case("middle button makes nothing",
            [] {
                Mouse(MOUSEEVENTF_MIDDLEDOWN);
                Mouse(MOUSEEVENTF_MIDDLEUP);
            },
            {});
    d->Case("wheel up", [] { Mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA); },
            {R{11, 0u - (uint32_t(WHEEL_DELTA) << 16), pos}});
    d->Case("wheel down", [] { Mouse(MOUSEEVENTF_WHEEL, DWORD(-WHEEL_DELTA)); },
            {R{11, 0u - (uint32_t(0xFFFF & -WHEEL_DELTA) << 16), pos}});

    // The local full-screen shortcut: the keys go to the remote computer too.
    d->Case(
        "full-screen shortcut",
        [] {
            Key(VK_CONTROL, true);
            Key(VK_APPS, true, true);
            Key(VK_SHIFT, true);
            Key('F', true);
            Key('F', false);
            Key(VK_SHIFT, false);
            Key(VK_APPS, false, true);
            Key(VK_CONTROL, false);
        },
        {R{1, VK_CONTROL, KeyData(VK_CONTROL, true)}, R{1, VK_APPS, KeyData(VK_APPS, true, true)},
         R{1, VK_SHIFT, KeyData(VK_SHIFT, true)}, R{1, 'F', KeyData('F', true)},
         R{2, 'F', KeyData('F', false)}, R{2, VK_SHIFT, KeyData(VK_SHIFT, false)},
         R{2, VK_APPS, KeyData(VK_APPS, false, true)},
         R{2, VK_CONTROL, KeyData(VK_CONTROL, false)}},
        true);  // the window grows under the pointer
    d->Check(!d->window_->windowed(), "the shortcut did not switch to full screen");
    SendMessageW(d->window_->m_hWnd, kRunCommand, 8, 0);  // back to the window
    d->Check(d->window_->windowed(), "command 8 did not end full screen");

    // Focus loss: the held key goes up on the remote computer at once.
    d->TakeFocus();
    d->Case(
        "focus loss releases held keys",
        [d] {
            const size_t start = InputRecords(d->log_).size();
            Key('Q', true);
            // Wait until the key-down went out before the window loses the focus.
            d->Check(WaitFor([d, start] {
                         const std::vector<Record> all = InputRecords(d->log_);
                         for (size_t i = start; i < all.size(); ++i) {
                             if (all[i].type == 1 && all[i].a == 'Q') {
                                 return true;
                             }
                         }
                         return false;
                     }),
                     "the held key's key-down never reached the streamer");
            // The other window active and the session window's loss of it handled (its hook
            // off) before the key comes up; asked again while the system still settles the
            // session window's own activation.
            d->Check(WaitFor([d] {
                         return SendMessageW(d->window_->m_hWnd, kActivateOther, 0, 0) != 0 &&
                                !d->window_->hookInstalled();
                     }),
                     "the other window did not take the activation");
            // The system reports the unmoved pointer over the picture again when windows change
            // around it (as Wine does some time after the other window took the activation):
            // such a report leaves the activation with the window the user works in. The second
            // report repeats the position of the first.
            HWND surface = d->window_->videoSurface().m_hWnd;
            POINT cursor;
            GetCursorPos(&cursor);
            ScreenToClient(surface, &cursor);
            const LONG marked = g_markers;
            for (int i = 0; i < 2; ++i) {
                PostMessageW(surface, WM_MOUSEMOVE, 0, MAKELPARAM(cursor.x, cursor.y));
            }
            PostMessageW(d->window_->m_hWnd, kMarker, 0, 0);
            d->Check(WaitFor([marked] { return g_markers != marked; }),
                     "the session window never took the pointer reports");
            d->Check(!d->window_->hookInstalled(),
                     "an unmoved pointer over the picture took the activation back");
            g_otherKeyUps = 0;
            Key('Q', false);  // goes to the other window
            d->Check(WaitFor([] { return g_otherKeyUps > 0; }),
                     "the key-up never reached the other window");
            d->Check(!d->window_->hookInstalled(), "the hook stayed while inactive");
            d->TakeFocus();
        },
        {R{1, 'Q', KeyData('Q', true)}, R{2, 'Q', 0}},
        true);  // the window left full screen and gets activated under the pointer
    d->Check(d->window_->hookInstalled(), "the hook is not back after activation");
    // A key still held when the window closes: released before the connection goes (checked
    // by the test after the run).
    Key('W', true);
    WaitFor([d] {
        const std::vector<Record> all = InputRecords(d->log_);
        return !all.empty() && all.back().type == 1 && all.back().a == 'W';
    });
}

TEST_F(SessionInputTest, InjectedInputArrivesAsItsRecordsOnce) {
    Run(kWindowsStreamer, KeysAndMouse);
    const std::vector<Record> all = InputRecords(StreamerLog(kWindowsStreamer));
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], (Record{1, 'W', KeyData('W', true)}));
    EXPECT_EQ(all.back(), (Record{2, 'W', 0})) << "the held key was not released at the close";
    Key('W', false);
}

void PrintScreenOutcomes(Driver* d) {
    d->Check(d->TakeFocus(), "the session window could not be activated");
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, DriverHook, GetModuleHandleW(nullptr), 0);
    // The window's hook was installed before the driver's: put it first again.
    SendMessageW(d->window_->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(d->window_->m_hWnd, WM_ACTIVATE, WA_ACTIVE, 0);
    auto press = [d] {
        Key(VK_SNAPSHOT, true, true);
        Key(VK_SNAPSHOT, false, true);
    };
    struct Outcome {
        const char* name;
        int answer;  // 1 the "Remote computer" button, 2 "Local computer", 3 the close box
        std::vector<Record> records;
        LONG localEvents;
    } outcomes[] = {
        {"remote computer", 1, {{1, VK_SNAPSHOT, 0}, {2, VK_SNAPSHOT, 0}}, 0},
        {"closed", 3, {}, 0},
        {"local computer", 2, {}, 2},
    };
    for (const Outcome& o : outcomes) {
        g_localSnapshots = 0;
        d->Case(
            o.name,
            [&] {
                d->TakeFocus();
                press();
                HWND prompt = d->FindPrompt();
                if (!prompt) {
                    d->failures.push_back(std::string(o.name) + ": no prompt");
                    return;
                }
                // (While the prompt is active the session window is not, so the hook
                // is off: a second Print Screen goes to the prompt itself.)
                if (o.answer == 3) {
                    PostMessageW(prompt, WM_CLOSE, 0, 0);
                } else {
                    HWND button = GetDlgItem(prompt, o.answer == 1 ? IDOK : IDCANCEL);
                    PostMessageW(button, BM_CLICK, 0, 0);
                }
                d->Check(WaitFor([d] { return !d->window_->printScreenPromptRunning(); }),
                         std::string(o.name) + ": the prompt did not end");
                if (o.localEvents) {
                    d->Check(WaitFor([&] { return g_localSnapshots >= o.localEvents; }),
                             std::string(o.name) + ": no local Print Screen");
                }
            },
            o.records, true);
        d->Check(g_localSnapshots == o.localEvents, std::string(o.name) +
                                                        ": local Print Screen events " +
                                                        std::to_string(g_localSnapshots));
        d->Check(FindWindowW(L"__cvrw_printhotkey_client__", nullptr) == nullptr,
                 std::string(o.name) + ": a prompt stayed");
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(SessionInputTest, PrintScreenPromptOutcomes) {
    Run(kWindowsStreamer, PrintScreenOutcomes);
}

// Keys down on the local system: what a hook of the driver, called after the window's hook, saw
// go down and not up again.
volatile LONG g_localDown[256] = {};
LRESULT CALLBACK LocalKeysHook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const DWORD vk = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode & 0xFF;
        const bool up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
        InterlockedExchange(&g_localDown[vk], up ? 0 : 1);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The keys the local system holds down now, by the driver's hook and by the system's own key
// state ("none" when there are none).
std::string LocalKeysDown() {
    std::string out;
    char text[32];
    for (int vk = 1; vk < 256; ++vk) {
        if (g_localDown[vk]) {
            snprintf(text, sizeof(text), "hooked 0x%X ", vk);
            out += text;
        }
        if (vk != VK_F24 && (GetAsyncKeyState(vk) & 0x8000)) {
            snprintf(text, sizeof(text), "system 0x%X ", vk);
            out += text;
        }
    }
    return out.empty() ? "none" : out;
}

// Fails the case `name` when the local system keeps a key down after it, and lets those keys go
// (so that the next case starts from a clean keyboard).
void CheckNoKeyLeftDownLocally(Driver* d, const std::string& name) {
    const std::string left = LocalKeysDown();
    if (left == "none") {
        return;
    }
    d->failures.push_back(name + ": keys left down locally: " + left);
    d->Settle([] {
        for (int vk = 1; vk < 256; ++vk) {
            if (g_localDown[vk] || (GetAsyncKeyState(vk) & 0x8000)) {
                Key(static_cast<WORD>(vk), false);
            }
        }
    });
}

// Each key's records in their order. The keys the hook takes reach the window as posted
// messages, the others as input messages, which the window takes after the posted ones: the
// order between the two ways is not kept, the order within one key is.
std::map<uint32_t, std::vector<Record>> ByKey(const std::vector<Record>& records) {
    std::map<uint32_t, std::vector<Record>> keys;
    for (const Record& r : records) {
        keys[r.a].push_back(r);
    }
    return keys;
}

// The hook's key sequences: Alt with Ctrl or Shift released first or last, AltGr and the
// Windows key. Each press reaches the streamer once down and once up under one code (a key that
// went down through the hook comes up through it, one that went down on the local system comes
// up there and reaches the streamer from the surface), and no key stays down locally.
void HookSequences(Driver* d) {
    d->Check(d->TakeFocus(), "the session window could not be activated");
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, LocalKeysHook, GetModuleHandleW(nullptr), 0);
    // The window's hook was installed before the driver's: put it first again.
    SendMessageW(d->window_->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(d->window_->m_hWnd, WM_ACTIVATE, WA_ACTIVE, 0);
    d->TakeFocus();
    struct Press {
        WORD vk;
        bool down;
        bool extended;
    };
    using R = Record;
    // Records of keys that go through the surface carry its key data and the generic codes.
    const R ctrlDown = {1, VK_CONTROL, KeyData(VK_LCONTROL, true)};
    const R ctrlUp = {2, VK_CONTROL, KeyData(VK_LCONTROL, false)};
    const R shiftDown = {1, VK_SHIFT, KeyData(VK_LSHIFT, true)};
    const R shiftUp = {2, VK_SHIFT, KeyData(VK_LSHIFT, false)};
    const struct Sequence {
        const char* name;
        std::vector<Press> presses;
        std::vector<Record> records;
    } sequences[] = {
        {"Alt, Ctrl; Ctrl released first",
         {{VK_LMENU, true, false},
          {VK_LCONTROL, true, false},
          {VK_LCONTROL, false, false},
          {VK_LMENU, false, false}},
         {R{1, VK_LMENU, 0}, R{1, VK_LCONTROL, 0}, R{2, VK_LCONTROL, 0}, R{2, VK_LMENU, 0}}},
        {"Alt, Ctrl; Alt released first",
         {{VK_LMENU, true, false},
          {VK_LCONTROL, true, false},
          {VK_LMENU, false, false},
          {VK_LCONTROL, false, false}},
         {R{1, VK_LMENU, 0}, R{1, VK_LCONTROL, 0}, R{2, VK_LMENU, 0}, R{2, VK_LCONTROL, 0}}},
        {"Ctrl, Alt; Ctrl released first",
         {{VK_LCONTROL, true, false},
          {VK_LMENU, true, false},
          {VK_LCONTROL, false, false},
          {VK_LMENU, false, false}},
         {ctrlDown, R{1, VK_LMENU, 0}, ctrlUp, R{2, VK_LMENU, 0}}},
        {"Ctrl, Alt; Alt released first",
         {{VK_LCONTROL, true, false},
          {VK_LMENU, true, false},
          {VK_LMENU, false, false},
          {VK_LCONTROL, false, false}},
         {ctrlDown, R{1, VK_LMENU, 0}, R{2, VK_LMENU, 0}, ctrlUp}},
        {"Shift, Alt; Shift released first",
         {{VK_LSHIFT, true, false},
          {VK_LMENU, true, false},
          {VK_LSHIFT, false, false},
          {VK_LMENU, false, false}},
         {shiftDown, R{1, VK_LMENU, 0}, shiftUp, R{2, VK_LMENU, 0}}},
        {"Alt, Shift; Alt released first",
         {{VK_LMENU, true, false},
          {VK_LSHIFT, true, false},
          {VK_LMENU, false, false},
          {VK_LSHIFT, false, false}},
         {R{1, VK_LMENU, 0}, R{1, VK_LSHIFT, 0}, R{2, VK_LMENU, 0}, R{2, VK_LSHIFT, 0}}},
        // AltGr: the left Ctrl, then the right Alt.
        {"AltGr; Ctrl released first",
         {{VK_LCONTROL, true, false},
          {VK_RMENU, true, true},
          {VK_LCONTROL, false, false},
          {VK_RMENU, false, true}},
         {ctrlDown, R{1, VK_RMENU, 0}, ctrlUp, R{2, VK_RMENU, 0}}},
        {"AltGr; Alt released first",
         {{VK_LCONTROL, true, false},
          {VK_RMENU, true, true},
          {VK_RMENU, false, true},
          {VK_LCONTROL, false, false}},
         {ctrlDown, R{1, VK_RMENU, 0}, R{2, VK_RMENU, 0}, ctrlUp}},
        {"Windows key with D",
         {{VK_LWIN, true, true}, {'D', true, false}, {'D', false, false}, {VK_LWIN, false, true}},
         {R{1, VK_LWIN, 0}, R{1, 'D', KeyData('D', true)}, R{2, 'D', KeyData('D', false)},
          R{2, VK_LWIN, 0}}},
        {"Shift, Windows key; Shift released first",
         {{VK_LSHIFT, true, false},
          {VK_LWIN, true, true},
          {VK_LSHIFT, false, false},
          {VK_LWIN, false, true}},
         {shiftDown, R{1, VK_LWIN, 0}, shiftUp, R{2, VK_LWIN, 0}}},
    };
    for (const Sequence& s : sequences) {
        std::vector<Record> got;
        const bool arrived = d->Collect(
            s.name,
            [&s] {
                for (const Press& p : s.presses) {
                    Key(p.vk, p.down, p.extended);
                }
            },
            &got, false);
        if (arrived && ByKey(got) != ByKey(s.records)) {
            d->failures.push_back(std::string(s.name) + ": expected " + Describe(s.records) +
                                  "got " + Describe(got));
        }
        CheckNoKeyLeftDownLocally(d, s.name);
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(SessionInputTest, HookedKeysGoToTheStreamerDownAndUpUnderOneCode) {
    Run(kWindowsStreamer, HookSequences);
}

// A key held down before the session window was activated (so before its hook came), repeating
// while Alt is held and released under it: the local system got its key-down, so it gets its
// repeats and its key-up too and keeps no key down, and no key stays down on the remote computer
// either. Alt itself held from before the activation (Alt+Tab into the window) likewise.
void KeysHeldBeforeTheHook(Driver* d) {
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, LocalKeysHook, GetModuleHandleW(nullptr), 0);
    const struct {
        const char* name;
        WORD held;               // pressed while another window is active
        std::vector<WORD> then;  // then, with the session window active: pressed and released
    } cases[] = {
        {"D held, then Alt", 'D', {VK_LMENU}},
        {"Alt held, then Tab", VK_LMENU, {VK_TAB}},
    };
    for (const auto& c : cases) {
        std::vector<Record> got;
        const bool arrived = d->Collect(
            c.name,
            [&] {
                d->Check(WaitFor([d] {
                             return SendMessageW(d->window_->m_hWnd, kActivateOther, 0, 0) != 0 &&
                                    !d->window_->hookInstalled();
                         }),
                         std::string(c.name) + ": the other window did not take the activation");
                Key(c.held, true);
                d->Check(d->TakeFocus() && WaitFor([d] { return d->window_->hookInstalled(); }),
                         std::string(c.name) + ": the session window did not take the activation");
                for (WORD k : c.then) {
                    Key(k, true);
                }
                Key(c.held, true);  // the held key repeats
                Key(c.held, true);
                Key(c.held, false);
                for (auto k = c.then.rbegin(); k != c.then.rend(); ++k) {
                    Key(*k, false);
                }
            },
            &got, true);
        if (!arrived) {
            continue;
        }
        // Nothing is left down on the remote computer either: each key's last record is its
        // key-up (a repeat is a key-down of its own).
        for (const auto& [key, records] : ByKey(got)) {
            d->Check(records.back().type == cvr::kCtlKeyUp,
                     std::string(c.name) + ": key " + std::to_string(key) +
                         " left down on the remote computer: " + Describe(got));
        }
        CheckNoKeyLeftDownLocally(d, c.name);
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(SessionInputTest, KeysHeldBeforeTheHookAreNotLeftDownLocally) {
    Run(kWindowsStreamer, KeysHeldBeforeTheHook);
}

// A second Print Screen while the prompt is open only brings the prompt forward. The prompt
// takes the activation, which removes the hook: the key reaches the session window again once
// the user has gone back to it with the prompt still open.
BOOL CALLBACK CountPrompts(HWND window, LPARAM count) {
    WCHAR name[64] = {};
    GetClassNameW(window, name, 64);
    if (lstrcmpW(name, L"__cvrw_printhotkey_client__") == 0 && IsWindowVisible(window)) {
        ++*reinterpret_cast<int*>(count);
    }
    return TRUE;
}

TEST_F(SessionInputTest, SecondPrintScreenBringsTheOpenPromptForward) {
    Run(kWindowsStreamer, [](Driver* d) {
        d->Check(d->TakeFocus(), "the session window could not be activated");
        d->Case(
            "second Print Screen",
            [d] {
                Key(VK_SNAPSHOT, true, true);
                Key(VK_SNAPSHOT, false, true);
                HWND prompt = d->FindPrompt();
                if (!prompt) {
                    d->failures.push_back("no prompt");
                    return;
                }
                // The prompt's thread takes the activation some time after it shows: the session
                // window takes it back only once the prompt holds it.
                if (!WaitFor([d, prompt] {
                        return GetForegroundWindow() == prompt && !d->window_->hookInstalled();
                    })) {
                    d->failures.push_back("the prompt did not take the activation");
                    return;
                }
                d->Check(d->TakeFocus(), "the session window did not take the activation back");
                // On a machine far beyond its cores Wine can give the activation back to the
                // prompt once more, from the prompt's own focus event that came late: the
                // window takes it again, as the user's click would, until its hook is back.
                const HWND window = d->window_->m_hWnd;
                int takenAgain = 0;
                const bool back = WaitFor([&] {
                    if (!d->window_->hookInstalled() && GetForegroundWindow() != window) {
                        ++takenAgain;
                        SendMessageW(window, kTakeFocus, 0, 0);
                    }
                    return d->window_->hookInstalled();
                });
                const HWND foreground = GetForegroundWindow();
                d->Check(back, "the hook did not come back with the activation (the foreground: " +
                                   std::string(foreground == window   ? "the session window"
                                               : foreground == prompt ? "the prompt"
                                                                      : "another window") +
                                   "; activation taken again " + std::to_string(takenAgain) +
                                   " times)");
                if (takenAgain > 0) {
                    printf("the activation went back to the prompt: taken again %d times\n",
                           takenAgain);
                }
                Key(VK_SNAPSHOT, true, true);
                Key(VK_SNAPSHOT, false, true);
                d->Check(WaitFor([prompt] { return GetForegroundWindow() == prompt; }),
                         "the second Print Screen did not bring the prompt forward");
                int prompts = 0;
                EnumWindows(CountPrompts, reinterpret_cast<LPARAM>(&prompts));
                d->Check(prompts == 1, "prompts open: " + std::to_string(prompts));
                RECT r = {};
                GetWindowRect(prompt, &r);
                d->Check(r.left == GetSystemMetrics(SM_CXSCREEN) / 2 - 200 &&
                             r.top == GetSystemMetrics(SM_CYSCREEN) / 2 - 100,
                         "the prompt brought forward is not at its place");
                PostMessageW(prompt, WM_CLOSE, 0, 0);
                d->Check(WaitFor([d] { return !d->window_->printScreenPromptRunning(); }),
                         "the prompt did not end");
                d->TakeFocus();
            },
            {}, true);
    });
}

// A prompt still open when the session window closes is closed with it; its thread ends.
TEST_F(SessionInputTest, OpenPrintScreenPromptEndsWithTheWindow) {
    Run(kWindowsStreamer, [](Driver* d) {
        d->Check(d->TakeFocus(), "the session window could not be activated");
        Key(VK_SNAPSHOT, true, true);
        Key(VK_SNAPSHOT, false, true);
        d->Check(d->FindPrompt() != nullptr, "no prompt");
    });
    EXPECT_EQ(FindWindowW(L"__cvrw_printhotkey_client__", nullptr), nullptr);
}

// The tool bars: the handle shows when connected; the tab and the handle move between handle and
// bar; each button acts.
void Step(const char* what) {
    printf("[ STEP     ] %s\n", what);
    fflush(stdout);
}

void ToolBars(Driver* d) {
    Step("tool bars");
    auto* bars = static_cast<SessionBars*>(d->window_->bars());
    if (!bars) {
        d->failures.push_back("no bars");
        return;
    }
    HWND handle = bars->down()->m_hWnd;
    HWND menu = bars->menuBar()->m_hWnd;
    HWND full = bars->fullMenuBar()->m_hWnd;
    auto shown = [](HWND w) { return [w] { return IsWindowVisible(w) != 0; }; };
    Step("line 11");
    d->Check(WaitFor(shown(handle)), "the handle did not show when connected");
    d->Check(!IsWindowVisible(menu) && !IsWindowVisible(full), "a tool bar shows at the start");
    // The handle brings the windowed tool bar, centred at the top of the client area.
    Step("line 14");
    SendMessageW(GetDlgItem(handle, IDC_DOWN_SHOW), BM_CLICK, 0, 0);
    Step("line 15");
    d->Check(WaitFor(shown(menu)), "the tool bar did not slide in");
    d->Check(!IsWindowVisible(handle), "the handle stayed with the tool bar");
    RECT client, bar;
    GetClientRect(d->window_->m_hWnd, &client);
    MapWindowPoints(d->window_->m_hWnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    GetWindowRect(menu, &bar);
    d->Check(bar.left == client.left + (client.right - client.left) / 2 - 141 &&
                 bar.top == client.top && bar.right - bar.left == 282 && bar.bottom - bar.top == 55,
             "the tool bar is not at the top centre of the client area");
    // The mouse pair: disabled until the streamer reports it can draw its cursor (the report
    // is posted here as the reply reader posts it; this streamer has no command connections).
    HWND hideMouse = GetDlgItem(menu, IDC_MENU_HIDE_MOUSE);
    d->Check(!IsWindowEnabled(hideMouse), "the remote-mouse button is enabled before the report");
    PostMessageW(d->window_->m_hWnd, BLEND_CURSOR_CAP_MSG, 1, 0);
    d->Check(WaitFor([&] { return IsWindowEnabled(hideMouse) != 0; }),
             "the remote-mouse button was never enabled");
    // Each button.
    const size_t before = InputRecords(d->log_).size();
    Step("line 30");
    SendMessageW(GetDlgItem(menu, IDC_MENU_CTRL_ALT_DEL), BM_CLICK, 0, 0);
    d->Check(WaitFor([&] {
                 const std::vector<Record> all = InputRecords(d->log_);
                 return all.size() > before && all.back() == Record{66, 0, 1};
             }),
             "Ctrl+Alt+Delete from the bar did not arrive");
    // The pair shows the button that changes the present mode: "hide" while the streamer draws
    // its cursor, "show" while it does not (AllowShowServerCursor, not set here: not drawn).
    const bool cursorBefore = d->window_->serverCursorShown();
    HWND showMouse = GetDlgItem(menu, IDC_MENU_SHOW_MOUSE);
    HWND shownButton = cursorBefore ? hideMouse : showMouse;
    HWND otherButton = cursorBefore ? showMouse : hideMouse;
    d->Check(IsWindowVisible(shownButton) && !IsWindowVisible(otherButton),
             "the remote-mouse pair does not show the present mode");
    Step("line 37");
    SendMessageW(shownButton, BM_CLICK, 0, 0);
    d->Check(d->window_->serverCursorShown() != cursorBefore,
             "the remote-mouse mode did not change");
    d->Check(IsWindowVisible(otherButton) && !IsWindowVisible(shownButton),
             "the remote-mouse pair did not swap");
    Step("line 41");
    SendMessageW(GetDlgItem(menu, IDC_BAR_ORIGINAL_SIZE), BM_CLICK, 0, 0);
    d->Check(d->window_->viewMode() == 1, "Original Size did not switch the view");
    d->Check(IsWindowVisible(GetDlgItem(menu, IDC_BAR_SCALED_SIZE)) &&
                 !IsWindowVisible(GetDlgItem(menu, IDC_BAR_ORIGINAL_SIZE)),
             "the size pair did not swap");
    Step("line 46");
    SendMessageW(GetDlgItem(menu, IDC_BAR_SCALED_SIZE), BM_CLICK, 0, 0);
    d->Check(d->window_->viewMode() == 0, "Scaled Size did not switch the view");
    Step("line 48");
    SendMessageW(GetDlgItem(menu, IDC_MENU_FULL_SCREEN), BM_CLICK, 0, 0);
    d->Check(!d->window_->windowed(), "Full Screen did not switch");
    Step("line 50");
    d->Check(WaitFor(shown(full)), "the full-screen bar did not slide in");
    GetWindowRect(full, &bar);
    d->Check(bar.top == 0, "the full-screen bar is not at the top of the screen");
    const char* shot = getenv("CVR_TOOLBAR_SHOT_MS");
    if (shot) {
        Sleep(static_cast<DWORD>(atoi(shot)));  // scripts/session-screenshot.sh takes its picture
    }
    Step("line 57");
    SendMessageW(GetDlgItem(full, IDC_FULL_CLOSE_FULL_SCREEN), BM_CLICK, 0, 0);
    d->Check(d->window_->windowed(), "Close Full Screen did not switch back");
    Step("line 59");
    d->Check(WaitFor(shown(menu)), "the windowed bar did not come back");
    // The tab leaves only the handle.
    Step("line 61");
    SendMessageW(GetDlgItem(menu, IDC_MENU_HIDE), BM_CLICK, 0, 0);
    Step("line 62");
    d->Check(WaitFor(shown(handle)) && !IsWindowVisible(menu), "the tab did not leave the handle");
    // Disconnect closes the window (the session ends as closed by the user).
    Step("line 64");
    SendMessageW(GetDlgItem(handle, IDC_DOWN_SHOW), BM_CLICK, 0, 0);
    Step("line 65");
    d->Check(WaitFor(shown(menu)), "the tool bar did not come back");
    Step("line 66");
    SendMessageW(GetDlgItem(menu, IDC_MENU_DISCONNECT), BM_CLICK, 0, 0);
    d->Check(WaitFor([d] { return !IsWindow(d->window_->m_hWnd); }),
             "Disconnect did not close the window");
}

// The handle, the slide-in, every button of both bars, full screen and back, and Disconnect.
// (It once hung in Wine's X driver while Direct3D presented into a child window of the session
// window that the mode switches and Disconnect changed under it; the picture now has a window
// of its own, released before the session window goes.)
TEST_F(SessionInputTest, ToolBarsSlideAndEachButtonActs) {
    RegisterSessionBarsFactory(&SessionBars::Make);
    Run(kWindowsStreamer, ToolBars);
}

// A press on a bar's button with the real pointer: the button acts, and the session window stays
// the active and focused window, so the keys typed next (through the window and through the
// keyboard hook) still go to the remote computer.
POINT Centre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The top-level windows of `thread`, uppermost first (for a failure's message).
std::string Stacking(DWORD thread) {
    std::string out;
    for (HWND z = GetTopWindow(nullptr); z; z = GetWindow(z, GW_HWNDNEXT)) {
        if (GetWindowThreadProcessId(z, nullptr) != thread) {
            continue;
        }
        char name[64] = {};
        GetClassNameA(z, name, sizeof(name));
        char line[160];
        snprintf(line, sizeof(line), "\n  %p %s%s%s, owner %p", static_cast<void*>(z), name,
                 IsWindowVisible(z) ? "" : " (hidden)",
                 (GetWindowLongW(z, GWL_EXSTYLE) & WS_EX_TOPMOST) ? " (topmost)" : "",
                 static_cast<void*>(GetWindow(z, GW_OWNER)));
        out += line;
    }
    return out;
}

// Waits until `button` of `bar` is shown, enabled and uppermost where the pointer will press it,
// for Windows and on the display, where a press with the real pointer lands (a bar slides in
// again after a change of the view).
bool WaitUntilPressable(HWND bar, HWND button) {
    const auto barOnDisplay =
        reinterpret_cast<unsigned long>(GetPropA(bar, "__wine_x11_whole_window"));
    return WaitFor([&] {
        const POINT at = Centre(button);
        return IsWindowVisible(bar) && IsWindowVisible(button) && IsWindowEnabled(button) &&
               WindowFromPoint(at) == button && DisplayShowsAt(at.x, at.y, barOnDisplay);
    });
}

// A click as the user's mouse gives it: the display's pointer moves onto the button, and once
// Windows has the pointer there, its button goes down and, once the button shows the press, up;
// it returns once the button has taken the release.
// A press the button does not take (under Wine the first press on a bar that is not active can
// be lost; it reaches nothing else) is given again, three times at most, as a user clicks again.
// (With Wine's virtual desktop on, a press injected with SendInput right after an injected move
// still lands where the pointer was: the display's own pointer is used.)
void ClickWithThePointer(HWND button) {
    const POINT at = Centre(button);
    for (int attempt = 0; attempt < 3; ++attempt) {
        DisplayMovePointer(at.x, at.y);
        WaitFor([at] {
            POINT now = {};
            return GetCursorPos(&now) && now.x == at.x && now.y == at.y;
        });
        auto pushed = [button] {
            return (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
        };
        DisplayButton(true);
        const bool taken = WaitFor(pushed, 3000);
        DisplayButton(false);
        if (taken) {
            // The release taken too before anything else is typed: the display's events reach
            // the window's thread apart from injected keys, which could overtake them.
            WaitFor([&] { return !pushed(); });
            return;
        }
    }
}

// A press with the real pointer, then a key typed: the key shows where the keys go after it.
// The pointer then leaves the bars, as a hand does after a click (a tooltip that shows under a
// pointer resting on a bar would lie over the next press).
void ClickThenTypeK(HWND button) {
    ClickWithThePointer(button);
    const POINT at = Centre(button);
    DisplayMovePointer(at.x, at.y + 150);
    Key('K', true);
    Key('K', false);
}

// The pointer goes back where it was at the end of a case: left on the bars, it would lie over
// the next test's window where that one opens, and the system would report it there.
struct PointerBack {
    POINT at = {};
    PointerBack() { GetCursorPos(&at); }
    ~PointerBack() { MoveTo(at); }
};

// The session window's bars, with the window sized and active for presses with the real pointer;
// null (a failure noted) when the window has none.
SessionBars* BarsOfTheActiveWindow(Driver* d) {
    auto* bars = static_cast<SessionBars*>(d->window_->bars());
    if (!bars) {
        d->failures.push_back("no bars");
        return nullptr;
    }
    SizeWindow(d);
    d->Check(d->TakeFocus(), "the session window could not be activated");
    return bars;
}

void BarPressesKeepTheSessionActive(Driver* d) {
    SessionBars* bars = BarsOfTheActiveWindow(d);
    if (!bars) {
        return;
    }
    const HWND session = d->window_->m_hWnd;
    const DWORD thread = GetWindowThreadProcessId(session, nullptr);
    const HWND handle = bars->down()->m_hWnd;
    const HWND menu = bars->menuBar()->m_hWnd;
    const HWND full = bars->fullMenuBar()->m_hWnd;
    PostMessageW(session, BLEND_CURSOR_CAP_MSG, 1, 0);  // enables the remote-mouse pair
    auto focus = [thread] {
        GUITHREADINFO gui = {};
        gui.cbSize = sizeof(gui);
        GetGUIThreadInfo(thread, &gui);
        return gui;
    };
    // The window's focus: on the window itself or on its surface.
    const HWND focused = focus().hwndFocus;
    d->Check(focused == session || IsChild(session, focused),
             "the focus is not in the session window at the start");
    using R = Record;
    auto visible = [](HWND w) { return IsWindowVisible(w) != 0; };
    InputWindow* w = d->window_;
    bool cursorBefore = false;  // the remote-mouse mode before each press
    struct Press {
        const char* name;
        HWND bar;
        UINT control;            // (of the remote-mouse pair: the one shown)
        std::vector<R> records;  // what the press itself sends
        std::function<bool()> acted;
    } presses[] = {
        {"Show Toolbar", handle, IDC_DOWN_SHOW, {}, [&] { return visible(menu); }},
        {"Ctrl+Alt+Delete", menu, IDC_MENU_CTRL_ALT_DEL, {R{66, 0, 1}}, [] { return true; }},
        {"remote mouse",
         menu,
         IDC_MENU_HIDE_MOUSE,
         {},
         [w, &cursorBefore] { return w->serverCursorShown() != cursorBefore; }},
        {"Full Screen",
         menu,
         IDC_MENU_FULL_SCREEN,
         {},
         [&, w] { return !w->windowed() && visible(full); }},
        {"Close Full Screen",
         full,
         IDC_FULL_CLOSE_FULL_SCREEN,
         {},
         [&, w] { return w->windowed() && visible(menu); }},
        {"Hide Toolbar",
         menu,
         IDC_MENU_HIDE,
         {},
         [&] { return visible(handle) && !visible(menu); }},
        {"Show Toolbar again", handle, IDC_DOWN_SHOW, {}, [&] { return visible(menu); }},
    };
    for (const Press& p : presses) {
        const std::string name = p.name;
        const size_t failuresBefore = d->failures.size();
        cursorBefore = w->serverCursorShown();
        UINT control = p.control;
        if (control == IDC_MENU_HIDE_MOUSE && !cursorBefore) {
            control = IDC_MENU_SHOW_MOUSE;
        }
        const HWND button = GetDlgItem(p.bar, static_cast<int>(control));
        if (!WaitUntilPressable(p.bar, button)) {
            d->failures.push_back(name + ": the button is not uppermost under the pointer" +
                                  Stacking(thread));
            return;
        }
        std::vector<R> expected = p.records;
        expected.push_back(R{1, 'K', KeyData('K', true)});
        expected.push_back(R{2, 'K', KeyData('K', false)});
        // Pointer moves left out: the pointer moves over the bars and the window changes under it.
        d->Case(
            p.name, [button] { ClickThenTypeK(button); }, expected, true);
        const GUITHREADINFO gui = focus();
        char where[96];
        snprintf(where, sizeof(where), " (foremost %p, active %p, focus %p; the window %p)",
                 static_cast<void*>(GetForegroundWindow()), static_cast<void*>(gui.hwndActive),
                 static_cast<void*>(gui.hwndFocus), static_cast<void*>(session));
        d->Check(GetForegroundWindow() == session,
                 name + ": the session window is not foremost" + where);
        d->Check(gui.hwndActive == session, name + ": the session window is not active" + where);
        d->Check(gui.hwndFocus == session || IsChild(session, gui.hwndFocus),
                 name + ": the focus left the session window" + where);
        d->Check(w->hookInstalled(), name + ": the keyboard hook is off");
        // The keys the hook takes while the window is active.
        d->Case((name + ", then the Windows key").c_str(),
                [] {
                    Key(VK_LWIN, true, true);
                    Key(VK_LWIN, false, true);
                },
                {R{1, VK_LWIN, 0}, R{2, VK_LWIN, 0}}, true);
        d->Check(WaitFor(p.acted), name + ": the button did not act");
        if (p.control == IDC_FULL_CLOSE_FULL_SCREEN) {
            // Back in a window, nothing of the session stays above other programs' windows.
            auto topmost = [](HWND window) {
                return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            };
            d->Check(!topmost(w->m_hWnd) && !topmost(menu) && !topmost(handle) && !topmost(full),
                     name + ": a window or bar of the session stays topmost" + Stacking(thread));
        }
        if (d->failures.size() != failuresBefore) {
            return;  // the rest would fail for the same reason, each after a bound
        }
    }
}

TEST_F(SessionInputTest, BarPressesLeaveTheSessionWindowActiveWithItsKeys) {
    RegisterSessionBarsFactory(&SessionBars::Make);
    Run(kWindowsStreamer, BarPressesKeepTheSessionActive);
}

// The size buttons pressed with the real pointer, alternating in the window, and again after full
// screen and back: the window and its picture change size and place under the tool bar each time,
// and the bar must stay above the picture, so that the next press reaches the bar's button and
// not the remote computer.
void SizePressesLeaveTheBarOnTop(Driver* d) {
    SessionBars* bars = BarsOfTheActiveWindow(d);
    if (!bars) {
        return;
    }
    const PointerBack back;
    const DWORD thread = GetWindowThreadProcessId(d->window_->m_hWnd, nullptr);
    const HWND handle = bars->down()->m_hWnd;
    const HWND menu = bars->menuBar()->m_hWnd;
    const HWND full = bars->fullMenuBar()->m_hWnd;
    auto visible = [](HWND w) { return IsWindowVisible(w) != 0; };
    InputWindow* w = d->window_;
    auto view = [w](int mode) {
        return [w, mode] { return w->windowed() && w->viewMode() == mode; };
    };
    struct Press {
        const char* name;
        HWND bar;
        UINT control;
        std::function<bool()> acted;
    } presses[] = {
        {"Show Toolbar", handle, IDC_DOWN_SHOW, [&] { return visible(menu); }},
        {"Original Size", menu, IDC_BAR_ORIGINAL_SIZE, view(1)},
        {"Scaled Size", menu, IDC_BAR_SCALED_SIZE, view(0)},
        {"Original Size, second", menu, IDC_BAR_ORIGINAL_SIZE, view(1)},
        {"Scaled Size, second", menu, IDC_BAR_SCALED_SIZE, view(0)},
        {"Original Size, third", menu, IDC_BAR_ORIGINAL_SIZE, view(1)},
        {"Scaled Size, third", menu, IDC_BAR_SCALED_SIZE, view(0)},
        {"Full Screen", menu, IDC_MENU_FULL_SCREEN,
         [&, w] { return !w->windowed() && visible(full); }},
        {"Close Full Screen", full, IDC_FULL_CLOSE_FULL_SCREEN,
         [&, w] { return w->windowed() && visible(menu); }},
        {"Original Size after full screen", menu, IDC_BAR_ORIGINAL_SIZE, view(1)},
        {"Scaled Size after full screen", menu, IDC_BAR_SCALED_SIZE, view(0)},
    };
    for (const Press& p : presses) {
        const std::string name = p.name;
        const size_t failuresBefore = d->failures.size();
        const HWND button = GetDlgItem(p.bar, static_cast<int>(p.control));
        if (!WaitUntilPressable(p.bar, button)) {
            d->failures.push_back(name + ": the button is not uppermost under the pointer" +
                                  Stacking(thread));
            return;
        }
        // The picture lets the pointer through to the surface under it (WindowFromPoint passes
        // it by), but it is stacked like any window: it must lie under the bar, and on the
        // display (where a user's press lands) the bar must be uppermost at the button. (The
        // window puts its picture back in place when the system has stacked the window over
        // it, with its next picture: waited for.)
        d->Check(WaitFor([&] {
                     return SendMessageW(w->m_hWnd, kPictureBelow, reinterpret_cast<WPARAM>(p.bar),
                                         0) != 0;
                 }),
                 name + ": the picture is stacked above the bar" + Stacking(thread));
        const POINT at = Centre(button);
        const auto barOnDisplay =
            reinterpret_cast<unsigned long>(GetPropA(p.bar, "__wine_x11_whole_window"));
        d->Check(WaitFor([&] { return DisplayShowsAt(at.x, at.y, barOnDisplay); }),
                 name + ": on the display the bar is not uppermost at the button");
        // The press acts on the bar: nothing but the keys typed after it reaches the streamer.
        d->Case(
            p.name, [button] { ClickThenTypeK(button); },
            {Record{1, 'K', KeyData('K', true)}, Record{2, 'K', KeyData('K', false)}}, true);
        d->Check(WaitFor(p.acted), name + ": the button did not act");
        if (d->failures.size() != failuresBefore) {
            return;  // the rest would fail for the same reason, each after a bound
        }
    }
}

TEST_F(SessionInputTest, SizeButtonPressesLeaveTheToolBarAboveThePicture) {
    RegisterSessionBarsFactory(&SessionBars::Make);
    Run(kWindowsStreamer, SizePressesLeaveTheBarOnTop);
}

// What a user sees of the session after a press on its bars, or why it is wrong (empty when
// right): the nearest shown window above the session window is its picture, the shown bar (or
// handle) lies above the picture, and on the display the picture shows at its middle and the bar
// at `button`.
std::string SeenWrong(InputWindow* w, HWND bar, HWND button) {
    const HWND session = w->m_hWnd;
    const HWND picture = w->pictureWindow();
    if (!picture || !IsWindowVisible(picture)) {
        return "the picture is not shown";
    }
    HWND above = GetWindow(session, GW_HWNDPREV);
    while (above && !IsWindowVisible(above)) {
        above = GetWindow(above, GW_HWNDPREV);
    }
    if (above != picture) {
        return "the picture is not right above the session window";
    }
    if (!IsWindowVisible(bar) || !Below(picture, bar)) {
        return "the bar is not shown above the picture";
    }
    RECT r = {};
    GetWindowRect(picture, &r);
    const auto onDisplay = [](HWND window) {
        return reinterpret_cast<unsigned long>(GetPropA(window, "__wine_x11_whole_window"));
    };
    // Below the bars, which cover the top of the picture.
    if (!DisplayShowsAt((r.left + r.right) / 2, (r.top + r.bottom) / 2 + 30, onDisplay(picture))) {
        return "on the display the picture is covered";
    }
    const POINT at = Centre(button);
    if (!DisplayShowsAt(at.x, at.y, onDisplay(bar))) {
        return "on the display the bar is covered at its button";
    }
    return std::string();
}

// The tool bar opened with a press on the handle and closed with a press on its tab, three times
// in a window and three times in full screen, with the real pointer: after every press the
// picture lies right above the session window and under the bar, on the display too, and only the
// keys typed after the press reach the streamer (the press acts on the bar).
void BarOpenedAndClosedKeepsThePicture(Driver* d) {
    SessionBars* bars = BarsOfTheActiveWindow(d);
    if (!bars) {
        return;
    }
    const PointerBack back;
    InputWindow* w = d->window_;
    const DWORD thread = GetWindowThreadProcessId(w->m_hWnd, nullptr);
    const HWND handle = bars->down()->m_hWnd;
    const HWND menu = bars->menuBar()->m_hWnd;
    const HWND full = bars->fullMenuBar()->m_hWnd;
    auto visible = [](HWND h) { return IsWindowVisible(h) != 0; };
    for (const bool windowed : {true, false}) {
        if (!windowed) {
            // Full screen by the bar's own command: the full-screen bar slides in; its tab
            // leaves the handle.
            SendMessageW(w->m_hWnd, kRunCommand, 4, 0);
            d->Check(WaitFor([&] { return !w->windowed() && visible(full); }),
                     "full screen: the full-screen bar did not slide in");
            const HWND tab = GetDlgItem(full, IDC_FULL_HIDE);
            if (!WaitUntilPressable(full, tab)) {
                d->failures.push_back("full screen: the tab is not uppermost" + Stacking(thread));
                return;
            }
            d->Case(
                "full screen: the tab", [tab] { ClickThenTypeK(tab); },
                {Record{1, 'K', KeyData('K', true)}, Record{2, 'K', KeyData('K', false)}}, true);
            d->Check(WaitFor([&] { return visible(handle) && !visible(full); }),
                     "full screen: the tab did not leave the handle");
        }
        const HWND bar = windowed ? menu : full;
        const HWND tab = GetDlgItem(bar, windowed ? IDC_MENU_HIDE : IDC_FULL_HIDE);
        const HWND show = GetDlgItem(handle, IDC_DOWN_SHOW);
        for (int round = 1; round <= 3; ++round) {
            const struct {
                const char* what;
                HWND from, button;        // pressed
                HWND shown, shownButton;  // shown after the press
            } steps[] = {{"the handle", handle, show, bar, tab},
                         {"the tab", bar, tab, handle, show}};
            for (const auto& step : steps) {
                const std::string name = std::string(windowed ? "window" : "full screen") +
                                         ", round " + std::to_string(round) + ": " + step.what;
                const size_t failuresBefore = d->failures.size();
                if (!WaitUntilPressable(step.from, step.button)) {
                    d->failures.push_back(name + ": the button is not uppermost under the pointer" +
                                          Stacking(thread));
                    return;
                }
                d->Case(
                    name.c_str(), [&step] { ClickThenTypeK(step.button); },
                    {Record{1, 'K', KeyData('K', true)}, Record{2, 'K', KeyData('K', false)}},
                    true);
                d->Check(WaitFor([&] { return visible(step.shown) && !visible(step.from); }),
                         name + ": the press did not act");
                std::string wrong;
                if (!WaitFor([&] {
                        wrong = SeenWrong(w, step.shown, step.shownButton);
                        return wrong.empty();
                    })) {
                    d->failures.push_back(name + ": " + wrong + Stacking(thread));
                }
                if (d->failures.size() != failuresBefore) {
                    return;  // the rest would fail for the same reason, each after a bound
                }
            }
        }
    }
    SendMessageW(w->m_hWnd, kRunCommand, 8, 0);  // back to the window
}

TEST_F(SessionInputTest, ToolBarOpenedAndClosedKeepsThePictureUnderIt) {
    RegisterSessionBarsFactory(&SessionBars::Make);
    Run(kWindowsStreamer, BarOpenedAndClosedKeepsThePicture);
}

// How long a hover face may take to come while pictures stream: it comes within a tenth of a
// second on a machine busy on every core; behind a stream of posted pictures the pointer's moves
// wait seconds.
constexpr DWORD kHoverBoundMs = 1000;

// Pixels across a window's client area as the window last painted them.
std::vector<COLORREF> Face(HWND window) {
    RECT r;
    GetClientRect(window, &r);
    std::vector<COLORREF> out;
    HDC dc = GetDC(window);
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 7; ++x) {
            out.push_back(GetPixel(dc, r.right * x / 8, r.bottom * y / 4));
        }
    }
    ReleaseDC(window, dc);
    return out;
}

// Pictures at the streamer's own size (1920 x 1080, stretched into the window) come as fast as
// they are asked for, faster than the window presents them: the pointer that comes to rest on a
// tool-bar button still gets the button's hover face within a few seconds, button after button.
// Its moves, the system's hover timer and the repaint are not kept waiting behind the pictures.
void HoverFaceWhilePicturesStream(Driver* d) {
    auto* bars = static_cast<SessionBars*>(d->window_->bars());
    if (!bars) {
        d->failures.push_back("no bars");
        return;
    }
    const PointerBack back;
    InputWindow* w = d->window_;
    const DWORD thread = GetWindowThreadProcessId(w->m_hWnd, nullptr);
    d->Check(d->TakeFocus(), "the session window could not be activated");
    for (const bool windowed : {true, false}) {
        const char* where = windowed ? "window" : "full screen";
        const HWND bar = windowed ? bars->menuBar()->m_hWnd : bars->fullMenuBar()->m_hWnd;
        // The tool bar slides in as its handle brings it; full screen by the bar's own command,
        // and its bar slides in there.
        SendMessageW(w->m_hWnd, kRunCommand, windowed ? 1 : 4, 0);
        const int ids[3] = {windowed ? IDC_MENU_CTRL_ALT_DEL : IDC_FULL_CTRL_ALT_DEL,
                            windowed ? IDC_MENU_FULL_SCREEN : IDC_FULL_CLOSE_FULL_SCREEN,
                            windowed ? IDC_MENU_DISCONNECT : IDC_FULL_DISCONNECT};
        if (!WaitUntilPressable(bar, GetDlgItem(bar, ids[0]))) {
            d->failures.push_back(std::string(where) + ": the tool bar's button is not uppermost" +
                                  Stacking(thread));
            return;
        }
        const RECT& v = w->videoRect();
        d->Check(v.right - v.left > 800, std::string(where) + ": the picture is not stretched " +
                                             "large: " + std::to_string(v.right - v.left) +
                                             " wide");
        const LONG presentedBefore = g_presented;
        for (const int id : ids) {
            const HWND button = GetDlgItem(bar, id);
            const std::string name = std::string(where) + ", button " + std::to_string(id);
            const std::vector<COLORREF> normal = Face(button);
            const POINT at = Centre(button);
            DisplayMovePointer(at.x - 3, at.y);
            DisplayMovePointer(at.x, at.y);
            const DWORD start = GetTickCount();
            if (!WaitFor([&] { return Face(button) != normal; }, kHoverBoundMs)) {
                d->failures.push_back(name + ": no hover face within " +
                                      std::to_string(kHoverBoundMs) + " ms");
                return;
            }
            printf("%s: the hover face after %lu ms\n", name.c_str(),
                   static_cast<unsigned long>(GetTickCount() - start));
        }
        // The pictures go on.
        d->Check(WaitFor([&] { return g_presented > presentedBefore + 10; }),
                 std::string(where) + ": pictures stopped");
        printf("%s: %ld pictures presented since the tool bar came\n", where,
               static_cast<long>(g_presented - presentedBefore));
        const POINT middle = Centre(w->videoSurface().m_hWnd);
        DisplayMovePointer(middle.x, middle.y);  // off the bar, onto the picture
    }
}

TEST_F(SessionInputTest, HoverFaceComesWhilePicturesStream) {
    RegisterSessionBarsFactory(&SessionBars::Make);
    Run(kNativeStreamer, HoverFaceWhilePicturesStream);
}

// How long ten pictures may take: a few hundredths of a second each on a busy machine; a picture
// kept for the window's own loop, which says nothing while another loop runs, would come once a
// second.
constexpr DWORD kTenPicturesBoundMs = 5000;

// While a message box of the session window's runs its own loop (the window disabled), the
// pictures go on: the main thread, waiting for each to be taken, does not stop with them. They
// go on after the box closes.
void PicturesGoOnBehindAModalBox(Driver* d) {
    InputWindow* w = d->window_;
    auto tenMore = [](const char* when) {
        const LONG from = g_presented;
        const DWORD start = GetTickCount();
        const bool came = WaitFor([&] { return g_presented >= from + 10; }, kTenPicturesBoundMs);
        printf("%s: %ld pictures in %lu ms\n", when, static_cast<long>(g_presented - from),
               static_cast<unsigned long>(GetTickCount() - start));
        return came;
    };
    d->Check(tenMore("before the box"), "no pictures before the box");
    PostMessageW(w->m_hWnd, kModalBox, 0, 0);
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindWindowW(nullptr, kModalBoxTitle)) != nullptr; })) {
        d->failures.push_back("the message box did not open");
        return;
    }
    d->Check(!IsWindowEnabled(w->m_hWnd), "the box did not disable the session window");
    d->Check(tenMore("behind the box"), "the pictures stopped behind the message box");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    d->Check(WaitFor([&] { return !IsWindow(box); }), "the message box did not close");
    d->Check(tenMore("after the box"), "the pictures stopped after the message box");
}

TEST_F(SessionInputTest, PicturesGoOnBehindAModalBox) {
    Run(kNativeStreamer, PicturesGoOnBehindAModalBox);
}

// The right-hand modifiers typed on the keyboard: the display's own keys (as a user's keyboard
// gives them; xdotool would press the left-hand key of a modifier before the right-hand one). One
// physical key reaches the streamer as one key-down and one key-up. Keys the local system would
// not keep go through the video surface: the generic code (Ctrl 0x11, Shift 0x10) and the key data
// with the key's own scan code (right Ctrl 0x1D extended, right Shift 0x36). Alt, and every key
// pressed while it is held, go through the keyboard hook: the hook's side-specific code and no
// key data. The right Alt is the key a keyboard with AltGr has there (this display's keyboard
// calls it Alt_R).
void RightHandKeys(Driver* d) {
    d->Check(d->TakeFocus(), "the session window could not be activated");
    // The display's keyboard to the session window's X window, as a click on it gives it
    // (without a window manager nobody else does).
    DisplayFocus(
        reinterpret_cast<unsigned long>(GetPropA(d->window_->m_hWnd, "__wine_x11_whole_window")));
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, LocalKeysHook, GetModuleHandleW(nullptr), 0);
    // The window's hook was installed before the driver's: put it first again.
    SendMessageW(d->window_->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(d->window_->m_hWnd, WM_ACTIVATE, WA_ACTIVE, 0);
    d->TakeFocus();
    using R = Record;
    auto data = [](uint32_t scan, bool extended, bool down) {
        return 1u | (scan << 16) | (extended ? 1u << 24 : 0u) | (down ? 0u : 0xC0000000u);
    };
    const R rCtrlDown = {1, VK_CONTROL, data(0x1D, true, true)};
    const R rCtrlUp = {2, VK_CONTROL, data(0x1D, true, false)};
    const R rShiftDown = {1, VK_SHIFT, data(0x36, false, true)};
    const R rShiftUp = {2, VK_SHIFT, data(0x36, false, false)};
    struct Press {
        const char* keysym;
        bool down;
    };
    const struct {
        const char* name;
        std::vector<Press> presses;
        std::vector<Record> records;
    } sequences[] = {
        {"right Ctrl", {{"Control_R", true}, {"Control_R", false}}, {rCtrlDown, rCtrlUp}},
        {"right Shift", {{"Shift_R", true}, {"Shift_R", false}}, {rShiftDown, rShiftUp}},
        {"AltGr", {{"Alt_R", true}, {"Alt_R", false}}, {R{1, VK_RMENU, 0}, R{2, VK_RMENU, 0}}},
        {"AltGr with e",
         {{"Alt_R", true}, {"e", true}, {"e", false}, {"Alt_R", false}},
         {R{1, VK_RMENU, 0}, R{1, 'E', 0}, R{2, 'E', 0}, R{2, VK_RMENU, 0}}},
        {"left Alt, then right Ctrl",
         {{"Alt_L", true}, {"Control_R", true}, {"Control_R", false}, {"Alt_L", false}},
         {R{1, VK_LMENU, 0}, R{1, VK_RCONTROL, 0}, R{2, VK_RCONTROL, 0}, R{2, VK_LMENU, 0}}},
        {"left Alt, then right Shift",
         {{"Alt_L", true}, {"Shift_R", true}, {"Shift_R", false}, {"Alt_L", false}},
         {R{1, VK_LMENU, 0}, R{1, VK_RSHIFT, 0}, R{2, VK_RSHIFT, 0}, R{2, VK_LMENU, 0}}},
        {"left Alt, then AltGr",
         {{"Alt_L", true}, {"Alt_R", true}, {"Alt_R", false}, {"Alt_L", false}},
         {R{1, VK_LMENU, 0}, R{1, VK_RMENU, 0}, R{2, VK_RMENU, 0}, R{2, VK_LMENU, 0}}},
        {"left Alt, then AltGr with e",
         {{"Alt_L", true},
          {"Alt_R", true},
          {"e", true},
          {"e", false},
          {"Alt_R", false},
          {"Alt_L", false}},
         {R{1, VK_LMENU, 0}, R{1, VK_RMENU, 0}, R{1, 'E', 0}, R{2, 'E', 0}, R{2, VK_RMENU, 0},
          R{2, VK_LMENU, 0}}},
        {"right Ctrl, then left Alt",
         {{"Control_R", true}, {"Alt_L", true}, {"Alt_L", false}, {"Control_R", false}},
         {rCtrlDown, R{1, VK_LMENU, 0}, R{2, VK_LMENU, 0}, rCtrlUp}},
        {"right Shift, then left Alt",
         {{"Shift_R", true}, {"Alt_L", true}, {"Alt_L", false}, {"Shift_R", false}},
         {rShiftDown, R{1, VK_LMENU, 0}, R{2, VK_LMENU, 0}, rShiftUp}},
        {"AltGr, then left Alt",
         {{"Alt_R", true}, {"Alt_L", true}, {"Alt_L", false}, {"Alt_R", false}},
         {R{1, VK_RMENU, 0}, R{1, VK_LMENU, 0}, R{2, VK_LMENU, 0}, R{2, VK_RMENU, 0}}},
    };
    for (const auto& s : sequences) {
        // The keys come through the display, so the barrier does too (Pause: a key of the
        // display's keyboard that neither the hook nor the local shortcut takes).
        const size_t before = InputRecords(d->log_).size();
        bool typed = true;
        for (const Press& p : s.presses) {
            typed = DisplayKey(p.keysym, p.down) && typed;
        }
        typed = DisplayKey("Pause", true) && DisplayKey("Pause", false) && typed;
        if (!typed) {
            d->failures.push_back(std::string(s.name) + ": the display has no key for it");
            continue;
        }
        std::vector<Record> got;
        if (!WaitFor([&] {
                const std::vector<Record> all = InputRecords(d->log_);
                for (size_t i = before; i < all.size(); ++i) {
                    if (all[i].type == cvr::kCtlKeyUp && all[i].a == VK_PAUSE) {
                        got.assign(all.begin() + before, all.begin() + i);
                        return true;
                    }
                }
                return false;
            })) {
            d->failures.push_back(std::string(s.name) + ": Pause never reached the streamer");
            break;  // the display's keys do not reach the window: the rest would wait as long
        }
        std::vector<Record> kept;  // the barrier's own key-down and pointer moves left out
        for (const Record& r : got) {
            if (r.type != cvr::kCtlMouseMove && r.a != VK_PAUSE) {
                kept.push_back(r);
            }
        }
        // Posted (hook) and input (surface) messages keep their order within one key only.
        if (ByKey(kept) != ByKey(s.records)) {
            d->failures.push_back(std::string(s.name) + ": expected " + Describe(s.records) +
                                  "got " + Describe(kept));
        }
        CheckNoKeyLeftDownLocally(d, s.name);
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(SessionInputTest, RightHandKeysArriveOnceDownAndUp) {
    Run(kWindowsStreamer, RightHandKeys);
}

// The on-screen keyboard command (13) starts "osk.exe" from the system folder and ends it when
// it runs; one that ended by itself is started again; Disconnect ends it with the window. The
// system folder of Wine has no on-screen keyboard: a stand-in that only waits is put there.
class OnScreenKeyboardStandIn {
public:
    OnScreenKeyboardStandIn() {
        WCHAR folder[MAX_PATH] = {};
        GetSystemDirectoryW(folder, MAX_PATH);
        lstrcpyW(target_, folder);
        lstrcatW(target_, L"\\osk.exe");
        const char* source = getenv("CVR_WAITING_PROGRAM");
        if (source) {
            std::string path = std::string("Z:") + source;
            for (char& c : path) {
                c = c == '/' ? '\\' : c;
            }
            installed_ = CopyFileA(path.c_str(), W2A(target_).c_str(), FALSE) != 0;
        }
    }
    ~OnScreenKeyboardStandIn() {
        if (installed_) {
            DeleteFileW(target_);
        }
    }
    bool installed() const { return installed_; }

private:
    static std::string W2A(const WCHAR* text) {
        char out[MAX_PATH * 2] = {};
        WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof(out), nullptr, nullptr);
        return out;
    }
    WCHAR target_[MAX_PATH + 16] = {};
    bool installed_ = false;
};

// A handle of the test's own on the keyboard process the window started last (none: null).
HANDLE WatchKeyboard(Driver* d) {
    const HANDLE process = d->window_->onScreenKeyboard();
    return process ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 GetProcessId(process))
                   : nullptr;
}

std::string ImageName(HANDLE process) {
    WCHAR name[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, name, &size)) {
        return "";
    }
    char out[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_UTF8, 0, name, -1, out, sizeof(out), nullptr, nullptr);
    std::string text = out;
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Waits (bounded) for the process to end; its exit code, or -1 when it still runs.
long EndedWith(HANDLE process) {
    DWORD code = 0;
    if (!process || WaitForSingleObject(process, kBoundMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
        return -1;
    }
    return static_cast<long>(code);
}

void OnScreenKeyboardSteps(Driver* d) {
    auto command = [d](int number) { SendMessageW(d->window_->m_hWnd, kRunCommand, number, 0); };
    auto running = [](HANDLE process) {
        return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    };
    // Started: osk.exe of the system folder runs.
    command(13);
    HANDLE first = WatchKeyboard(d);
    d->Check(running(first), "command 13 started no keyboard");
    const std::string image = ImageName(first);
    d->Check(image.size() > 8 && image.compare(image.size() - 8, 8, "\\osk.exe") == 0 &&
                 image.find("system32") != std::string::npos,
             "the keyboard started is " + image);
    // Running: the same command ends it (exit code 2) and forgets it.
    command(13);
    d->Check(EndedWith(first) == 2, "a second command 13 did not end the keyboard with code 2");
    d->Check(d->window_->onScreenKeyboard() == nullptr, "the ended keyboard is still recorded");
    // A keyboard the user closed: the command starts a new one.
    command(13);
    HANDLE second = WatchKeyboard(d);
    d->Check(running(second), "command 13 did not start the keyboard again");
    TerminateProcess(d->window_->onScreenKeyboard(), 0);
    d->Check(EndedWith(second) == 0, "the keyboard did not end when closed from outside");
    command(13);
    HANDLE third = WatchKeyboard(d);
    d->Check(running(third), "a keyboard closed by the user was not started again");
    // Disconnect ends it before the window closes.
    command(10);
    d->Check(EndedWith(third) == 2, "Disconnect did not end the keyboard");
    d->Check(WaitFor([d] { return !IsWindow(d->window_->m_hWnd); }),
             "Disconnect did not close the window");
    for (HANDLE h : {first, second, third}) {
        if (h) {
            CloseHandle(h);
        }
    }
}

TEST_F(SessionInputTest, OnScreenKeyboardCommandStartsAndEndsIt) {
    OnScreenKeyboardStandIn standIn;
    ASSERT_TRUE(standIn.installed())
        << "the waiting stand-in (CVR_WAITING_PROGRAM) could not be put in the system folder";
    Run(kWindowsStreamer, OnScreenKeyboardSteps);
}

// Without a keyboard program in the system folder the start fails, says so, and records no
// process; with one it succeeds.
TEST_F(SessionInputTest, OnScreenKeyboardStartReportsItsOutcome) {
    Run(kWindowsStreamer, [](Driver* d) {
        const HWND window = d->window_->m_hWnd;
        d->Check(SendMessageW(window, kLaunchKeyboard, 0, 0) == 0,
                 "a keyboard that could not be started was reported as started");
        d->Check(d->window_->onScreenKeyboard() == nullptr,
                 "a keyboard that never ran is recorded");
        OnScreenKeyboardStandIn standIn;
        d->Check(standIn.installed(), "the waiting stand-in could not be put in the system folder");
        d->Check(SendMessageW(window, kLaunchKeyboard, 0, 0) == 1,
                 "a keyboard that started was reported as failed");
        d->Check(d->window_->onScreenKeyboard() != nullptr, "the started keyboard is not recorded");
        SendMessageW(window, kRunCommand, 13, 0);  // running: the command ends it
        d->Check(d->window_->onScreenKeyboard() == nullptr, "the keyboard was not ended");
    });
}

// A Mac streamer: the Ctrl+Alt+Delete button shows the Mac tip and still sends its record;
// Shift and Control arrive as their left-hand codes.
TEST_F(SessionInputTest, MacStreamer) {
    Run(kMacStreamer, [](Driver* d) {
        d->Check(d->TakeFocus(), "the session window could not be activated");
        using R = Record;
        d->Case(
            "shift",
            [] {
                Key(VK_SHIFT, true);
                Key(VK_SHIFT, false);
            },
            {R{1, VK_LSHIFT, KeyData(VK_SHIFT, true)}, R{2, VK_LSHIFT, KeyData(VK_SHIFT, false)}});
        d->Case("Ctrl+Alt+Delete", [d] { SendMessageW(d->window_->m_hWnd, kRunCommand, 19, 0); },
                {R{66, 0, 1}});
    });
}

}  // namespace
