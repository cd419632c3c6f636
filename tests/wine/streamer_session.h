// The Wine tests that talk to test streamers started by their wrapper script
// (tests/wine/streamers.sh): the streamers' ports, a session aimed at one, the fixture that sets
// the session state up and down around each test, the streamers' logs, and for the tests that
// run the session window: the session loop on its own thread and the presented pictures read
// back.
#pragma once

#include "wine_gtest.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "core/portable/server_info.h"
#include "remote/client_app.h"
#include "remote/session.h"
#include "remote/session_loop.h"
#include "remote/session_window.h"
#include "remote/video_player_ffmpeg.h"
#include "tests/peers/test_pattern.h"
#include "test_files.h"

// Each streamer listens on three ports: its hello port, then the channel and audio ports above
// it. The wrapper starts the n-th streamer of a test at BASE + StreamerSlot(n).
constexpr int kChannelPortOffset = 1;
constexpr int kAudioPortOffset = 2;
constexpr int kPortsPerStreamer = 3;
constexpr int StreamerSlot(int n) {
    return n * kPortsPerStreamer;
}

// A session with the streamer on 127.0.0.1 whose hello port is `port`, asking for a `width` x
// `height` screen.
inline void AimSessionAtStreamer(int port, const char* password, int width = 800,
                                 int height = 600) {
    g_session = SessionParameters();
    strcpy(g_session.address, "127.0.0.1");
    g_session.password = password;
    g_session.helloPort = port;
    g_session.channelPort = port + kChannelPortOffset;
    g_session.audioPort = port + kAudioPortOffset;
    g_session.requestedWidth = width;
    g_session.requestedHeight = height;
}

// Skips the test when it is not run through its wrapper (no CVR_STREAMER_PORT_BASE); otherwise
// starts Winsock and the session locks and clears the session state, and at the end asks any
// session thread to stop and clears the exit code again. A subclass's SetUp calls this one
// first and returns when IsSkipped().
class StreamerTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = getenv("CVR_STREAMER_PORT_BASE");
        if (base == nullptr) {
            GTEST_SKIP() << "run through the test's wrapper script, which starts the streamers";
        }
        const char* dir = getenv("CVR_STREAMER_DIR");
        dir_ = dir ? dir : "";
        base_ = atoi(base);
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        ASSERT_TRUE(InitSessionLocks());
        ResetSessionState();
        SetExitCode(0);
    }
    void TearDown() override {
        if (base_ != 0) {
            SetExitCode(cvr::kExitApplication);
            SetExitCode(0);
            WSACleanup();
        }
    }
    // The hello port of the streamer at `offset` from the base.
    int Port(int offset) const { return base_ + offset; }

    int base_ = 0;
    std::string dir_;  // the streamers' logs (a Unix folder)
    WSADATA wsa_ = {};
};

// A Unix path as the program opens it, through drive Z:.
inline std::string WinPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// The text of a Unix file (a streamer's log), read through drive Z:; empty when it cannot be
// opened.
inline std::string ReadUnixFile(const std::string& unixPath) {
    return ReadWholeFile(StrExt::FromUtf8(WinPath(unixPath)));
}

// Writes `text` as the whole of a Unix file, through drive Z:; false when it cannot.
inline bool WriteUnixFile(const std::string& unixPath, const std::string& text) {
    return WriteFileBytes(StrExt::FromUtf8(WinPath(unixPath)), text.data(), text.size());
}

// The lines of `text` (a streamer's log) that contain `part`.
inline int CountLines(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        n += line.find(part) != std::string::npos;
    }
    return n;
}

// Polls the condition every 20 ms for up to `seconds` (generous: the machine may be busy).
inline bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
    for (const DWORD start = GetTickCount(); !done();) {
        if (GetTickCount() - start > DWORD(seconds) * 1000) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

// Asks the wrapper script for an action: creates "cmd.<action>" in its folder `dir` and waits
// (up to 120 s) for its "done.<action>".
inline void AskWrapper(const std::string& dir, const std::string& action) {
    const std::string done = WinPath(dir + "/done." + action);
    DeleteFileA(done.c_str());
    HANDLE f = CreateFileA(WinPath(dir + "/cmd." + action).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    ASSERT_TRUE(
        WaitFor([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 120))
        << "the wrapper did not perform " << action;
}

// The log of the streamer at `offset` from the base, in the wrapper's folder `dir`.
inline std::string StreamerLogPath(const std::string& dir, int offset) {
    return dir + "/" + std::to_string(offset) + ".log";
}

// Once per program that runs session windows, as the client's start does: Winsock, the window
// classes and the session globals. Empty when all is set up, else what failed: without the
// classes no session window can be made, so a fixture fails its tests at once with this text.
inline std::string SetUpSessionWindowProgram() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return "Winsock did not start";
    }
    if (!RegisterWindowClasses(GetModuleHandleW(nullptr))) {
        return "the window classes were not registered (error " + std::to_string(GetLastError()) +
               ")";
    }
    if (!InitSessionGlobals(false)) {
        return "the session globals were not made (error " + std::to_string(GetLastError()) + ")";
    }
    return std::string();
}

// SetUpSessionWindowProgram, run once for the program: its report.
inline const std::string& SessionWindowProgramFault() {
    static const std::string fault = SetUpSessionWindowProgram();
    return fault;
}

// A saved computer for the streamer on 127.0.0.1 whose hello port is `port`, 800 x 600.
inline ServerInfo StreamerComputer(int port, const char16_t* password = u"abc") {
    ServerInfo server;
    server.name = u"Test streamer";
    server.address = u"127.0.0.1";
    server.password = password;
    const std::string text = std::to_string(port);
    server.port = std::u16string(text.begin(), text.end());
    server.resolution = u"800*600";
    return server;
}

// The session loop on a thread of its own, as on the program's main thread, for tests that run
// the session window on theirs.
class SessionLoopThread {
public:
    ~SessionLoopThread() { End(); }
    // Clears the exit code and the start event and starts the loop; false if no thread started.
    bool Start() {
        SetExitCode(0);
        ResetEvent(SessionStartEvent);
        thread_ = CreateThread(nullptr, 0, Run, nullptr, 0, nullptr);
        return thread_ != nullptr;
    }
    // As the UI thread does when the program ends: code 23 and a wake-up. False when the loop did
    // not end within 30 s (the handle is closed either way); true when it ended or never ran.
    bool End() {
        if (!thread_) {
            return true;
        }
        SetExitCode(cvr::kExitApplication);
        SetEvent(SessionStartEvent);
        const bool ended = WaitForSingleObject(thread_, 30000) == WAIT_OBJECT_0;
        CloseHandle(thread_);
        thread_ = nullptr;
        return ended;
    }
    bool running() const { return thread_ != nullptr; }

private:
    static DWORD WINAPI Run(void*) {
        RunSessionLoop();
        return 0;
    }
    HANDLE thread_ = nullptr;
};

// A picture the session window presented, read back from its Direct3D surface: the test
// pattern's frame number and the colour at the centre of its patch.
struct PresentedFrame {
    bool read = false;
    uint32_t number = 0;
    uint8_t patch[3] = {};  // B, G, R
};

inline PresentedFrame ReadPresentedFrame(int surfaceIndex, int width, int height) {
    PresentedFrame out;
    IDirect3DSurface9* surface = g_pVideoSurfaces[surfaceIndex];
    D3DLOCKED_RECT locked = {};
    if (!surface || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        return out;
    }
    const cvr::peers::TestPattern pattern(width, height);
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    out.read = pattern.ReadFromBgra(bits, locked.Pitch, &out.number);
    const auto p = pattern.Patch();
    const uint8_t* px = bits + (p.y + p.height / 2) * locked.Pitch + (p.x + p.width / 2) * 4;
    for (int i = 0; i < 3; ++i) {
        out.patch[i] = px[i];
    }
    surface->UnlockRect();
    return out;
}

// The fixture of tests that run the session window against the wrapper's streamers: skips
// without the wrapper; otherwise clears the session state and starts the session loop before
// each test (the loop waits for the window's start, so a subclass may register its seams after
// this SetUp) and ends the loop after it.
class StreamerWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SessionWindowProgramFault(); }
    void SetUp() override {
        const char* base = getenv("CVR_STREAMER_PORT_BASE");
        const char* dir = getenv("CVR_STREAMER_DIR");
        if (base == nullptr || dir == nullptr) {
            GTEST_SKIP() << "run through the test's wrapper script, which starts the streamers";
        }
        ASSERT_EQ(SessionWindowProgramFault(), "") << "the program's set-up failed";
        base_ = atoi(base);
        dir_ = dir;
        ResetSessionState();
        ASSERT_TRUE(loop_.Start()) << "the session loop did not start";
    }
    void TearDown() override { EndLoop(); }
    // Ends the loop as the program's end does (once; later calls do nothing).
    void EndLoop() { EXPECT_TRUE(loop_.End()) << "the session loop did not end"; }

    // The saved computer for the streamer at `offset` from the base, and its log.
    ServerInfo Computer(int offset, const char16_t* password = u"abc") const {
        return StreamerComputer(base_ + offset, password);
    }
    std::string StreamerLog(int offset) const { return StreamerLogPath(dir_, offset); }

    int base_ = 0;
    std::string dir_;  // the streamers' logs (a Unix folder)
    SessionLoopThread loop_;
};

// StreamerWindowTest with `Prompts` registered as the session window's prompts around each test.
template <class Prompts>
class StreamerPromptsTest : public StreamerWindowTest {
protected:
    void SetUp() override {
        StreamerWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RegisterSessionPrompts(&prompts_);
    }
    void TearDown() override {
        StreamerWindowTest::TearDown();
        RegisterSessionPrompts(nullptr);
    }

    Prompts prompts_;
};
