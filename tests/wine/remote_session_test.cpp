// A whole TCP session with the test streamer: hello, connections, frames, commands and the
// streamer's injected faults. remote_session_test.sh starts the streamers (one per behaviour)
// and passes their ports and logs through the environment.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/portable/byte_order.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "remote/portable/h264_decoder.h"
#include "remote/session_loop.h"
#include "remote/session_tracker.h"
#include "session_records.h"
#include "tests/peers/test_pattern.h"

extern "C" {
#include <libavutil/frame.h>
}
#include "remote/session.h"

namespace {

// Streamers started by the wrapper, by their offset from the base port.
enum Peer {
    kMain = StreamerSlot(0),
    kBusy = StreamerSlot(1),
    kCloseMidFrame = StreamerSlot(2),
    kOversize = StreamerSlot(3),
    kGarbage = StreamerSlot(4),
    kStallFrame = StreamerSlot(5),
    kStallHello = StreamerSlot(6),
    kH264 = StreamerSlot(7)
};

class RemoteSession : public StreamerTest {
protected:
    void SetUp() override {
        StreamerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(dir_.empty()) << "CVR_STREAMER_DIR is not set";
        frame_.assign(cvr::kMaxFrameBody + cvr::kFrameBufferPadding, 0);
    }
    void Configure(Peer peer, const char* password, int mode) {
        AimSessionAtStreamer(Port(peer), password, mode == 0 ? 800 : 1024, mode == 0 ? 600 : 768);
        g_session.resolutionMode = mode;
    }
    // The streamer's event log (a Unix file, reached through drive Z:).
    std::string PeerLog(Peer peer) { return ReadUnixFile(StreamerLogPath(dir_, peer)); }
    // Hello and connections; false with the exit code set as the set-up would.
    bool SetUpSession() {
        int status = 0;
        if (!AuthAccess(&status)) {
            SetExitCode(status);
            return false;
        }
        if (!EstablishTCPConnection()) {
            SetExitCode(cvr::kExitCannotConnect);
            return false;
        }
        return true;
    }
    // Reads frames until `count` arrived or a read fails; the frames read.
    int Stream(int count) {
        if (!SendVideoRequestToken(cvr::kFirstFrameToken)) {
            SetExitCode(cvr::kExitFirstTokenSend);
            return 0;
        }
        for (int frame = 0; frame < count; ++frame) {
            uint32_t size = 0;
            if (!ReadVideoData(frame_.data(), &size)) {
                SetExitCode(cvr::kExitFrameRead);
                return frame;
            }
            EXPECT_GE(size, 8u);
            EXPECT_EQ(memcmp(frame_.data(), "CVRF", 4), 0);
            EXPECT_EQ(cvr::LoadLE32(frame_.data() + 4), uint32_t(frame));
            if (!SendVideoRequestToken(cvr::kNextFrameToken)) {
                SetExitCode(cvr::kExitNextTokenSend);
                return frame + 1;
            }
        }
        return count;
    }

    std::vector<uint8_t> frame_;
};

TEST_F(RemoteSession, HelloConnectionsAndHundredFrames) {
    Configure(kMain, "abc", 2);
    ASSERT_TRUE(SetUpSession()) << GetExitCode();
    // The native size of the reply replaced the requested size before any connection.
    EXPECT_TRUE(g_facts.nativeSizeReported);
    EXPECT_EQ(g_session.requestedWidth, 1920);
    EXPECT_EQ(g_session.requestedHeight, 1080);
    EXPECT_TRUE(g_facts.videoTimestamps);
    EXPECT_TRUE(g_useCommandChannel);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 48000u);
    EXPECT_EQ(g_facts.audioFormat.frameSize, 480);

    ASSERT_TRUE(SendGetServerBlendCursorCapCommandMsg());
    uint8_t reply[cvr::kCommandMsgSize] = {};
    ASSERT_TRUE(ReadCommandMsg(reply));
    EXPECT_EQ(cvr::LoadLE16(reply + 2), 4);
    EXPECT_NE(cvr::LoadLE32(reply + 4), 0u);

    ASSERT_EQ(Stream(100), 100);

    g_statistics.Reset(true);
    ASSERT_TRUE(SendPINGCommandMsg());
    ASSERT_TRUE(ReadCommandMsg(reply));
    EXPECT_EQ(cvr::LoadLE16(reply + 2), 1);
    ASSERT_TRUE(SendControlMsg({cvr::kCtlKeyDown, 0x41, 0}));
    ASSERT_TRUE(SendCtrlAltDel());
    ASSERT_TRUE(SendBlendCursorCommandMsg(true));
    ASSERT_TRUE(SendBlendCursorCommandMsg(false));

    SetExitCode(cvr::kExitWindowClosed);
    EXPECT_EQ(GetExitCode(), cvr::kExitWindowClosed);
    EXPECT_FALSE(g_sockets.video.is_valid());
    EXPECT_FALSE(g_sockets.commandIn.is_valid());
    // A closed control connection sends nothing and sets no code.
    EXPECT_FALSE(SendControlMsg({cvr::kCtlKeyUp, 0x41, 0}));
    EXPECT_EQ(GetExitCode(), cvr::kExitWindowClosed);

    Sleep(200);
    const std::string log = PeerLog(kMain);
    // Type 2, length 196, SHA-1 of "abc", 1024 x 768, capabilities 0x112, platform 5, native.
    EXPECT_NE(log.find("hello 000200c4a9993e364706816aba3e25717850c26c9cd0d89d"
                       "04000300000001120000000000050100"
                       "77696e646f777300"),
              std::string::npos)
        << log.substr(0, 600);
    EXPECT_EQ(CountLines(log, "token 12340001"), 1);
    EXPECT_EQ(CountLines(log, "token 12340000"), 100);
    // The channel port's connections in their order (other threads of the streamer, such as
    // the hello's and the audio port's, may log in between).
    std::vector<std::string> connects;
    for (size_t at = log.find("connect "); at != std::string::npos && connects.size() < 4;
         at = log.find("connect ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if ((at == 0 || log[at - 1] == '\n') && line != "connect audio") {
            connects.push_back(line);
        }
    }
    const std::vector<std::string> order = {"connect control", "connect video",
                                            "connect command-in", "connect command-out"};
    EXPECT_EQ(connects, order);
    EXPECT_NE(log.find("control 1 65 0"), std::string::npos);
    EXPECT_NE(log.find("control 66 0 1"), std::string::npos);
    EXPECT_NE(log.find("command 4 0"), std::string::npos);
    const size_t blendOn = log.find("command 3 1");
    ASSERT_NE(blendOn, std::string::npos);
    EXPECT_NE(log.find("command 3 0", blendOn), std::string::npos);
}

TEST_F(RemoteSession, WrongPasswordFailsAtOnce) {
    Configure(kMain, "not-abc", 0);
    const int before = CountLines(PeerLog(kMain), "hello-reply status 1");
    const DWORD start = GetTickCount();
    int status = 0;
    EXPECT_FALSE(AuthAccess(&status));
    EXPECT_EQ(status, cvr::kExitWrongPassword);
    EXPECT_LT(GetTickCount() - start, 1500u);
    Sleep(100);
    EXPECT_EQ(CountLines(PeerLog(kMain), "hello-reply status 1"), before + 1);
}

// A computer whose port leaves no room for the channel and audio ports after it (65534 and
// 65535 give 65536 and 65537) cannot be reached: its session ends as "cannot connect" before any
// connection, rather than one to the ports those numbers wrap to. Here the hello port is the
// test streamer's, so that a hello sent all the same is seen.
TEST_F(RemoteSession, PortsBeyondTheRangeEndTheSessionBeforeAnyConnection) {
    struct Case {
        int channel, audio;
    } cases[] = {{65536, 65537}, {65535, 65536}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        Configure(kMain, "abc", 0);
        g_session.channelPort = c.channel;
        g_session.audioPort = c.audio;
        const int before = CountLines(PeerLog(kMain), "hello ");
        int status = 0;
        EXPECT_FALSE(AuthAccess(&status));
        EXPECT_EQ(status, cvr::kExitCannotConnect);
        // A hello sent all the same would have been logged before its reply came back.
        EXPECT_EQ(CountLines(PeerLog(kMain), "hello "), before);
    }
}

TEST_F(RemoteSession, BusyIsAskedThreeTimesTwoSecondsApart) {
    Configure(kBusy, "abc", 0);
    const DWORD start = GetTickCount();
    int status = 0;
    EXPECT_FALSE(AuthAccess(&status));
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(status, cvr::kExitBusy);
    EXPECT_GE(elapsed, 5900u);
    EXPECT_LT(elapsed, 9000u);
    EXPECT_EQ(CountLines(PeerLog(kBusy), "hello-reply status 2"), 3);
}

TEST_F(RemoteSession, InjectedFaultsEndWithTheirCodes) {
    struct Case {
        Peer peer;
        bool setUp;  // the set-up succeeds before the fault
        int frames;  // frames read before the fault
        int code;
        DWORD within;  // ms
    } cases[] = {
        {kGarbage, false, 0, cvr::kExitCannotConnect, 2000},
        {kCloseMidFrame, true, 10, cvr::kExitFrameRead, 2000},
        {kOversize, true, 5, cvr::kExitFrameRead, 2000},
        {kStallFrame, true, 3, cvr::kExitFrameRead, 17000},
        {kStallHello, false, 0, cvr::kExitCannotConnect, 17000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        ResetSessionState();
        SetExitCode(0);
        Configure(c.peer, "abc", 0);
        const DWORD start = GetTickCount();
        const bool setUp = SetUpSession();
        EXPECT_EQ(setUp, c.setUp);
        if (setUp) {
            EXPECT_EQ(Stream(1000), c.frames);
        }
        EXPECT_EQ(GetExitCode(), c.code);
        EXPECT_LT(GetTickCount() - start, c.within);
        SetExitCode(cvr::kExitWindowClosed);
    }
}

TEST_F(RemoteSession, ExitCodePrecedenceClosesSocketsEveryTime) {
    Configure(kMain, "abc", 0);
    ASSERT_TRUE(SetUpSession());
    SetExitCode(cvr::kExitWrongPassword);
    EXPECT_FALSE(g_sockets.control.is_valid());
    SetExitCode(cvr::kExitFrameRead);
    EXPECT_EQ(GetExitCode(), cvr::kExitWrongPassword);
    SetExitCode(cvr::kExitConnectionLost);
    EXPECT_EQ(GetExitCode(), cvr::kExitConnectionLost);
    SetExitCode(cvr::kExitApplication);
    SetExitCode(cvr::kExitWindowClosed);
    EXPECT_EQ(GetExitCode(), cvr::kExitApplication);
}

// Real H.264 from the streamer: every frame decodes to a picture whose frame number reads back.
TEST_F(RemoteSession, RealH264FramesDecodeToTheirNumbers) {
    Configure(kH264, "abc", 0);
    ASSERT_TRUE(SetUpSession()) << GetExitCode();
    cvr::remote::H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    const cvr::peers::TestPattern pattern(320, 240);
    ASSERT_TRUE(SendVideoRequestToken(cvr::kFirstFrameToken));
    for (uint32_t frame = 0; frame < 30; ++frame) {
        uint32_t size = 0;
        ASSERT_TRUE(ReadVideoData(frame_.data(), &size));
        size_t offset = 0;
        bool pictured = false;
        while (offset < size) {
            size_t used = 0;
            bool got = false;
            ASSERT_TRUE(decoder.Decode(frame_.data() + offset, size - offset, &used, &got));
            offset += used;
            pictured = pictured || got;
        }
        ASSERT_TRUE(pictured) << frame;
        const AVFrame* picture = decoder.picture();
        ASSERT_NE(picture, nullptr);
        uint32_t number = 0;
        ASSERT_TRUE(pattern.ReadFromLuma(picture->data[0], picture->linesize[0], &number));
        EXPECT_EQ(number, frame);
        ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    }
}

// Thread time (kernel and user) in milliseconds.
DWORD ThreadCpuMs(HANDLE thread) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) {
        return 0;
    }
    const ULONGLONG k = (ULONGLONG(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
    const ULONGLONG u = (ULONGLONG(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    return DWORD((k + u) / 10000);
}

// With the probes enabled but the command connections off, the reply reader waits for its stop
// instead of spinning.
TEST_F(RemoteSession, ReplyReaderWithoutCommandConnectionsWaitsQuietly) {
    g_statistics.Reset(true);
    g_useCommandChannel = false;
    ASSERT_TRUE(g_benchmarkCollector.start());
    Sleep(500);
    EXPECT_TRUE(g_benchmarkCollector.is_running());
    EXPECT_LT(ThreadCpuMs(g_benchmarkCollector.handle()), 100u);
    const DWORD start = GetTickCount();
    StopBenchmarkCollector();
    EXPECT_FALSE(g_benchmarkCollector.is_running());
    EXPECT_LT(GetTickCount() - start, 800u) << "the reader had to be ended forcibly";
    g_statistics.Reset(false);
}

TEST_F(RemoteSession, InitStatisticsTakesTheLineFromTheProfile) {
    SetProfileApp({u"Corvane Session Test", u"statistics"});
    for (int show : {1, 0}) {
        ASSERT_TRUE(WriteProfileInt(L"AllowShowDebugInfo", show));
        g_statistics.set_enabled(true);
        ASSERT_TRUE(InitStatistics());
        EXPECT_EQ(g_statistics.show(), show != 0);
        EXPECT_FALSE(g_statistics.enabled());
        EXPECT_EQ(g_statistics.pingMin(), 0u);
    }
}

BOOL ScreenSaverActive() {
    BOOL active = FALSE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    return active;
}

// The session keeps the machine awake and the screen saver off, and gives both back; with
// AllowScreenSaver set it changes nothing.
TEST_F(RemoteSession, PowerManagementIsSuspendedForTheSessionAndRestored) {
    struct Case {
        const char* what;
        int allowScreenSaver;
        bool saverConfigured;
        BOOL activeBefore;
        BOOL activeDuring;
    } cases[] = {
        {"screen saver on", 0, true, TRUE, FALSE},
        {"no screen saver", 0, false, FALSE, FALSE},
        {"allowed", 1, true, TRUE, TRUE},
    };
    const int keptFlag = GetAllowScreenSaverFlag();
    const BOOL keptActive = ScreenSaverActive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY desktop = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &desktop, nullptr),
                  ERROR_SUCCESS);
        if (c.saverConfigured) {
            const WCHAR saver[] = L"saver.scr";
            RegSetValueExW(desktop, L"SCRNSAVE.EXE", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(saver), sizeof(saver));
        } else {
            RegDeleteValueW(desktop, L"SCRNSAVE.EXE");
        }
        RegCloseKey(desktop);
        SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, c.activeBefore, nullptr, 0);
        SetAllowScreenSaverFlag(c.allowScreenSaver);
        EXPECT_TRUE(DisableSystemPowerManagement());
        EXPECT_EQ(ScreenSaverActive(), c.activeDuring);
        EXPECT_TRUE(RestoreSystemPowerManagement());
        EXPECT_EQ(ScreenSaverActive(), c.activeBefore);
    }
    SetAllowScreenSaverFlag(keptFlag);
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, keptActive, nullptr, 0);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"SCRNSAVE.EXE");
}

// The loop's side of a TCP session: notices in their order, the reply reader's PING answers and
// cursor answer, and the usage records of a session that ends and of one that never starts.
TEST_F(RemoteSession, LoopNoticesRepliesAndUsageRecords) {
    HWND window = MakeNoticeWindow();
    ASSERT_NE(window, nullptr);
    RecordingTracker tracker;
    RegisterSessionTracker(&tracker);
    ReceivedNotices().clear();

    Configure(kMain, "abc", 2);
    g_session.sessionWindow = window;
    g_session.videoWindow = window;
    SessionLoopFlags flags;
    ASSERT_TRUE(BeginSession(&flags)) << GetExitCode();
    ASSERT_TRUE(g_benchmarkCollector.is_running());
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(UpdateStatistics(nullptr, 0));
    }
    for (int i = 0; i < 100 && g_statistics.pingCount() < 3; ++i) {
        Sleep(20);
    }
    EXPECT_EQ(g_statistics.pingCount(), 3u);
    uint32_t size = 0;
    ASSERT_TRUE(ReadVideoData(frame_.data(), &size));
    SetExitCode(cvr::kExitWindowClosed);
    ASSERT_TRUE(ReactToExitCode(&flags));
    EXPECT_FALSE(g_benchmarkCollector.is_running());
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
    }
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {MAIN_THREAD_ERROR_HANDLE_MSG, 1},
        {MAIN_THREAD_ERROR_HANDLE_MSG, 2},
        {MAIN_THREAD_ERROR_HANDLE_MSG, 22},
        {BLEND_CURSOR_CAP_MSG, 1},
    };
    EXPECT_EQ(ReceivedNotices(), expected);
    std::vector<std::string> tracked = {"start", "resolution 1024*768", "resolution 1920*1080",
                                        "stop", "write"};
    EXPECT_EQ(tracker.calls, tracked);

    // A wrong password: the connection code is recorded, the window told, the loop goes on.
    tracker.calls.clear();
    ReceivedNotices().clear();
    ResetSessionState();
    Configure(kMain, "wrong", 0);
    g_session.sessionWindow = window;
    g_session.videoWindow = window;
    EXPECT_FALSE(BeginSession(&flags));
    EXPECT_TRUE(ReactToExitCode(&flags));
    EXPECT_EQ(GetExitCode(), 0);
    tracked = {"start", "resolution 800*600", "conn 4", "stop", "write"};
    EXPECT_EQ(tracker.calls, tracked);
    EXPECT_EQ(ReceivedNotices(),
              (std::vector<std::pair<UINT, WPARAM>>{{MAIN_THREAD_ERROR_HANDLE_MSG, 4}}));

    // Codes that have no reaction of their own end the session as a lost connection.
    SetExitCode(16);
    EXPECT_TRUE(ReactToExitCode(&flags));
    SetExitCode(cvr::kExitApplication);
    EXPECT_FALSE(ReactToExitCode(&flags));
    RegisterSessionTracker(nullptr);
    DestroyWindow(window);
}

}  // namespace
