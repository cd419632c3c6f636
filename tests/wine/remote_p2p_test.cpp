// The peer-to-peer road against an in-memory call (call_double.h): a media engine whose
// channels are byte queues, with the streamer's side played by the engine itself (hello reply,
// AuthAndConn, frames for frame requests, command replies), a signalling layer that brings the
// channels up from its own thread, and a usage tracker that records what the session tells it.
// Every receive of the engine gives up after a few seconds, so nothing here can hang.
#include "wine_gtest.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call_double.h"
#include "core/portable/byte_order.h"
#include "core/portable/sha1.h"
#include "remote/session.h"
#include "remote/session_loop.h"
#include "remote/session_tracker.h"
#include "session_records.h"

namespace {

using namespace call_double;

class PeerToPeer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitSessionLocks());
        ResetSessionState();
        SetExitCode(0);
        ResetEvent(UIExitEvent);
        SetEvent(JingleLoginEvent);
        memset(&context_, 0, sizeof(context_));
        nt_context_pointer() = &context_;
        RegisterSessionTracker(&tracker_);
        g_session = SessionParameters();
        strcpy(g_session.address, "cvr:0001:streamer@example.test/desk");
        g_session.password = "abc";
        g_session.internet = 1;
        g_session.resolutionMode = 0;
        g_session.requestedWidth = 800;
        g_session.requestedHeight = 600;
        ReceivedNotices().clear();
    }
    void TearDown() override {
        SetExitCode(cvr::kExitApplication);
        SetExitCode(0);
        nt_binding_pointer() = nullptr;
        nt_register_signalling(nullptr);
        RegisterSessionTracker(nullptr);
        nt_context_pointer() = nullptr;
        if (window_) {
            DestroyWindow(window_);
        }
    }
    void Use(const Script& script) {
        nt_register_signalling(nullptr);
        signalling_.reset();
        client_.reset();
        engine_.reset(new FakeEngine(script));
        client_.reset(new FakeCallClient(engine_.get()));
        signalling_.reset(new FakeSignalling(script, engine_.get(), client_.get()));
        nt_register_signalling(signalling_.get());
    }
    HWND NoticeWindow() {
        window_ = MakeNoticeWindow();
        return window_;
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }

    nt_context context_;
    RecordingTracker tracker_;
    std::unique_ptr<FakeEngine> engine_;
    std::unique_ptr<FakeCallClient> client_;
    std::unique_ptr<FakeSignalling> signalling_;
    HWND window_ = nullptr;
};

TEST_F(PeerToPeer, SessionOverTheCallChannels) {
    Script script;
    script.channelFlags = 0x09;  // cipher on, two audio frames per package
    script.nativeSize = 1920u << 16 | 1080u;
    Use(script);
    g_session.resolutionMode = 2;
    g_session.sessionWindow = NoticeWindow();
    g_session.videoWindow = g_session.sessionWindow;

    SessionLoopFlags flags;
    ASSERT_TRUE(BeginSession(&flags)) << GetExitCode();
    EXPECT_EQ(g_facts.transport, SessionTransport::kPeerToPeer);
    EXPECT_EQ(g_connectMode, 2);
    EXPECT_TRUE(g_useCommandChannel);
    EXPECT_EQ(g_facts.framesPerAudioPackage, 2);
    EXPECT_EQ(signalling_->channelFlags_, 1);
    EXPECT_EQ(g_session.requestedWidth, 1920);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 48000u);
    EXPECT_EQ(g_facts.audioFormat.frameSize, 480);
    ASSERT_EQ(signalling_->connects_.size(), 1u);
    EXPECT_EQ(signalling_->connects_[0], g_session.address);

    // The hello: SHA-1 of "abc", 1024 x 768, the peer-to-peer capabilities with the command
    // channel, the platform code little-endian, the native flag.
    ASSERT_EQ(engine_->hellos_.size(), 1u);
    const std::vector<uint8_t>& hello = engine_->hellos_[0];
    EXPECT_EQ(cvr::LoadBE16(hello.data()), 2);
    EXPECT_EQ(cvr::LoadBE16(hello.data() + 2), 196);
    uint8_t digest[20];
    ASSERT_TRUE(SHA1Digest(reinterpret_cast<const unsigned char*>("abc"), 3, digest));
    EXPECT_EQ(memcmp(hello.data() + 4, digest, 20), 0);
    EXPECT_EQ(cvr::LoadBE16(hello.data() + 24), 1024);
    EXPECT_EQ(cvr::LoadBE16(hello.data() + 26), 768);
    EXPECT_EQ(cvr::LoadBE32(hello.data() + 28), 0x10011Cu);
    EXPECT_EQ(hello[36], 5);
    EXPECT_EQ(hello[37], 0);
    EXPECT_EQ(hello[38], 1);

    // Frames: the first token once, then one next-frame token per frame read.
    std::vector<uint8_t> frame(cvr::kMaxFrameBody + cvr::kFrameBufferPadding);
    for (uint32_t n = 0; n < 20; ++n) {
        uint32_t size = 0;
        ASSERT_TRUE(ReadVideoData(frame.data(), &size));
        ASSERT_EQ(size, 64u);
        EXPECT_EQ(cvr::LoadLE32(frame.data() + 4), n);
        ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    }
    ASSERT_EQ(engine_->tokens_.size(), 21u);
    EXPECT_EQ(engine_->tokens_[0], cvr::kFirstFrameToken);
    EXPECT_TRUE(engine_->playersAtFirstToken_);
    for (size_t i = 1; i < engine_->tokens_.size(); ++i) {
        EXPECT_EQ(engine_->tokens_[i], cvr::kNextFrameToken);
    }

    // Commands on the data channel; the reply reader takes the answers.
    g_statistics.set_show(true);
    char line[1024];
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(UpdateStatistics(line, sizeof(line)));
    }
    EXPECT_NE(strstr(line, "RTT:"), nullptr) << line;
    EXPECT_NE(strstr(line, "[C:LOCAL, V:LOCAL, A:LOCAL] -> [C:STUN, V:STUN, A:STUN]"), nullptr)
        << line;
    for (int i = 0; i < 100 && g_statistics.pingCount() < 3; ++i) {
        Sleep(20);
    }
    EXPECT_EQ(g_statistics.pingCount(), 3u);
    ASSERT_TRUE(SendCtrlAltDel());
    EXPECT_EQ(engine_->controls_, std::vector<uint32_t>{66});
    EXPECT_EQ(engine_->commands_,
              (std::vector<uint16_t>{4, 2, 0, 1, 0, 1, 0, 1}));  // cap, fps, then probes

    // A failed frame read ends the session as a lost connection: the call is hung up.
    SetExitCode(cvr::kExitFrameRead);
    EXPECT_EQ(signalling_->hangUps_, 1);
    EXPECT_EQ(nt_binding_pointer().load(), nullptr);
    EXPECT_EQ(nt_send(CHANNEL_CONTROL, "x", 1), 0);
    ASSERT_TRUE(ReactToExitCode(&flags));
    EXPECT_FALSE(g_benchmarkCollector.is_running());
    EXPECT_EQ(GetExitCode(), 0);
    Pump();

    // Native size before "connected", the cursor answer, then the lost connection.
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {MAIN_THREAD_ERROR_HANDLE_MSG, 1},
        {MAIN_THREAD_ERROR_HANDLE_MSG, 2},
        {MAIN_THREAD_ERROR_HANDLE_MSG, 21},
        {BLEND_CURSOR_CAP_MSG, 1},  // posted: arrives when the queue is pumped
    };
    EXPECT_EQ(ReceivedNotices(), expected);
    const std::vector<std::string> tracked = {
        "start", "resolution 1024*768", "resolution 1920*1080", "exit 21", "stop", "write"};
    EXPECT_EQ(tracker_.calls, tracked);
}

TEST_F(PeerToPeer, HelloFailuresAndTheirCodes) {
    struct Case {
        const char* what;
        Script script;
        bool jingleLogin;
        bool uiExit;
        int status;
        DWORD minMs;
        DWORD maxMs;
        int hellos;
    };
    Script wrong;
    wrong.status = 1;
    Script busy;
    busy.status = 2;
    Script refused;
    refused.status = 7;
    Script type1;
    type1.replyType = 1;
    Script tooLong;
    tooLong.replyLength = 197;
    Script noChannels;
    noChannels.bringChannelsUp = false;
    const Case cases[] = {
        {"wrong password", wrong, true, false, cvr::kExitWrongPassword, 0, 1500, 1},
        {"busy three times", busy, true, false, cvr::kExitBusy, 5900, 9000, 3},
        {"refused", refused, true, false, cvr::kExitCannotConnect, 0, 1500, 1},
        {"reply type 1", type1, true, false, cvr::kExitCannotConnect, 0, 1500, 1},
        {"reply length 197", tooLong, true, false, cvr::kExitCannotConnect, 0, 1500, 1},
        {"window gone before login", Script(), false, true, cvr::kExitCannotConnect, 0, 1500, 0},
        {"window gone while channels wait", noChannels, true, true, cvr::kExitCannotConnect, 0,
         1500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.script);
        ResetSessionState();
        if (c.jingleLogin) {
            SetEvent(JingleLoginEvent);
        } else {
            ResetEvent(JingleLoginEvent);
        }
        if (c.uiExit) {
            SetEvent(UIExitEvent);
        } else {
            ResetEvent(UIExitEvent);
        }
        const DWORD start = GetTickCount();
        int status = 0;
        EXPECT_FALSE(AuthAccess(&status));
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_EQ(status, c.status);
        EXPECT_GE(elapsed, c.minMs);
        EXPECT_LT(elapsed, c.maxMs);
        EXPECT_EQ(engine_->hellos_.size(), size_t(c.hellos));
        // The failure's code ends the call that the hello placed, busy answers included.
        EXPECT_EQ(g_facts.transport, SessionTransport::kPeerToPeer);
        SetExitCode(c.status);
        EXPECT_EQ(nt_binding_pointer().load(), nullptr) << "the call is still up";
        SetExitCode(0);
        nt_binding_pointer() = nullptr;
    }
}

TEST_F(PeerToPeer, WithoutCommandChannelNothingGoesOnTheDataChannel) {
    struct Case {
        const char* address;
        int peerFlags;
    } cases[] = {
        {"cvr:0002:streamer@example.test", 3},  // an older streamer: no query at all
        {"cvr:0001:streamer@example.test", 1},  // the peer does not offer the channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Script script;
        script.peerFlags = c.peerFlags;
        Use(script);
        ResetSessionState();
        strcpy(g_session.address, c.address);
        int status = 0;
        ASSERT_TRUE(AuthAccess(&status));
        EXPECT_FALSE(g_useCommandChannel);
        EXPECT_EQ(cvr::LoadBE32(engine_->hellos_.at(0).data() + 28), 0x10010Cu);
        EXPECT_TRUE(EstablishP2PConnection());
        EXPECT_TRUE(SendPINGCommandMsg());
        EXPECT_TRUE(SendUpdateFPSCommandMsg());
        uint8_t reply[64];
        EXPECT_TRUE(ReadCommandMsg(reply));
        EXPECT_TRUE(engine_->commands_.empty());
        SetExitCode(cvr::kExitWindowClosed);
        SetExitCode(0);
    }
}

TEST_F(PeerToPeer, ChannelGoneDelaysTheControlSession) {
    Script script;
    script.channelBounce = true;
    Use(script);
    const DWORD start = GetTickCount();
    int status = 0;
    ASSERT_TRUE(AuthAccess(&status));
    EXPECT_GE(GetTickCount() - start, 380u);
}

// A frame whose header gives a body of length 0 carries no frame: the read fails as a short one
// would (the loop makes that a failed frame read), rather than handing the decoder nothing.
TEST_F(PeerToPeer, AFrameWithAnEmptyBodyIsAFailedRead) {
    Script script;
    script.emptyFrame = 1;
    Use(script);
    int status = 0;
    ASSERT_TRUE(AuthAccess(&status)) << status;
    ASSERT_TRUE(EstablishP2PConnection());
    std::vector<uint8_t> frame(cvr::kMaxFrameBody + cvr::kFrameBufferPadding);
    uint32_t size = 0;
    ASSERT_TRUE(SendVideoRequestToken(cvr::kFirstFrameToken));
    ASSERT_TRUE(ReadVideoData(frame.data(), &size));
    EXPECT_EQ(size, 64u);
    ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    size = 777;
    EXPECT_FALSE(ReadVideoData(frame.data(), &size));
    EXPECT_EQ(size, 777u);
    // The next frame is still whole on the channel: nothing of it was taken for the empty one.
    ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    ASSERT_TRUE(ReadVideoData(frame.data(), &size));
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(cvr::LoadLE32(frame.data() + 4), 2u);
}

TEST_F(PeerToPeer, WithoutCallTheReadsFail) {
    Use(Script());
    g_facts.transport = SessionTransport::kPeerToPeer;
    g_useCommandChannel = true;
    std::vector<uint8_t> frame(64);
    uint32_t size = 0;
    EXPECT_FALSE(ReadVideoData(frame.data(), &size));
    uint8_t reply[64];
    EXPECT_FALSE(ReadCommandMsg(reply));
    EXPECT_FALSE(EstablishP2PConnection());
    EXPECT_FALSE(SendRTTCommandMsg());
    EXPECT_FALSE(SendGetServerBlendCursorCapCommandMsg());
    // A frame request and a control message are reported as sent even without a call.
    EXPECT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    EXPECT_TRUE(SendControlMsg({cvr::kCtlKeyDown, 0x41, 0}));
    EXPECT_EQ(nt_recv(CHANNEL_VIDEO, nullptr, 4), -1);
    EXPECT_EQ(nt_recv(CHANNEL_VIDEO, reply, 4), -2);
}

}  // namespace
