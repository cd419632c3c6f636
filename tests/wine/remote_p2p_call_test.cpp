// The session code's peer-to-peer road over a real call (remote_p2p_call_test.sh builds the
// network): this program is the client at 198.18.0.1, logged in through the bridge to prosody at
// 198.18.0.3; the streamer's XMPP side with its end of a call (cvr_test_xmpp_peer --serve-call)
// is at 198.18.0.2, in the other namespace. The session code places the call with nt_connect,
// waits for the channel states, says its hello and reads AuthAndConn, frames, command replies
// through nt_send and the receive calls, and its sound through the audio player (two frames a
// package, checked against the streamer's tone); a third JID's initiate is refused while no
// call is placed, and during the call, which goes on; its end hangs the call up. Then a streamer
// that never answers: the call ends at its shortened answer time-out and the session code ends with
// its own code.
//
// The wrapper performs "cmd.<action>" files in CVR_CALL_DIR and answers with "done.<action>":
//   third    another login of the account sends one initiate to the JID in client.jid and
//            expects a refusal; its log is third.log and its exit code is in third.status
//   third-idle  the same before any call, with third-idle.log and third-idle.status
//   silent   the answering streamer logs out, one that never answers logs in; its JID is then
//            in silent.jid and its log in silent.log
#include "wine_gtest.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/os_helpers.h"
#include "remote/integrate_audio_player.h"
#include "remote/portable/exit_code.h"
#include "remote/portable/h264_decoder.h"
#include "remote/portable/session_wire.h"
#include "remote/session.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/nt_bridge.h"
#include "session/cvr/portable/call_client.h"
#include "session/cvr/portable/deskshare.h"
#include "session/cvr/winsock_transport.h"
#include "compat/jingle/portable/tlssession.h"
#include "tests/peers/test_pattern.h"
#include "decoded_sound.h"
#include "streamer_session.h"

namespace {

// The test pictures the streamer encodes (tests/peers/call_roles.cpp).
constexpr int kWidth = 160, kHeight = 128;
constexpr uint32_t kFrames = 30;
// Sound frames (480 samples, 10 ms each) the test plays.
constexpr long kSoundFrames = 120;

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// The login goes to the test server's address whatever host the account names.
class ServerTransport : public WinsockTransport {
public:
    bool Connect(const std::string&, int) override {
        return WinsockTransport::Connect(Env("CVR_CALL_SERVER"),
                                         atoi(Env("CVR_CALL_PORT").c_str()));
    }
};
buzz::StreamTransport* MakeServerTransport() {
    return new ServerTransport;
}

std::mutex g_lock;
std::vector<std::pair<int, int>> g_events;          // id, code
std::vector<std::pair<int, std::string>> g_roster;  // show, full JID

void OnEvent(CVR_DeskShare*, nt_event event) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.emplace_back(event.words[1], event.words[2]);
}
void OnRoster(nt_context*, int show, const char* jid, const char*, const char*) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_roster.emplace_back(show, jid);
}
bool LoggedIn() {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& e : g_events) {
        if (e.first == NT_EVENT_LOGGED_IN) {
            return true;
        }
    }
    return false;
}
std::string DescribeEvents() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::string text;
    for (const auto& e : g_events) {
        text += "(" + std::to_string(e.first) + "," + std::to_string(e.second) + ") ";
    }
    return text;
}
bool Online(const std::string& jid) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto it = g_roster.rbegin(); it != g_roster.rend(); ++it) {
        if (it->second == jid) {
            return it->first == 5;
        }
    }
    return false;
}

// Bounds a step that blocks in a receive: when it has not ended in time, the call is hung up,
// which wakes every receive (the bridge's rule), and the step fails instead of hanging.
class Watchdog {
public:
    Watchdog(const char* what, DWORD ms) : what_(what), ms_(ms) {
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
    }
    ~Watchdog() {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }
    bool fired() const { return fired_ != 0; }

private:
    static DWORD WINAPI Run(void* self) {
        Watchdog* w = static_cast<Watchdog*>(self);
        if (WaitForSingleObject(w->done_, w->ms_) == WAIT_TIMEOUT) {
            InterlockedExchange(&w->fired_, 1);
            printf("%s: not done within %lu ms, the call is hung up\n", w->what_,
                   static_cast<unsigned long>(w->ms_));
            nt_hang_up_and_forget_binding();
        }
        return 0;
    }
    const char* what_;
    DWORD ms_;
    HANDLE done_;
    HANDLE thread_;
    volatile LONG fired_ = 0;
};

// The login's call client as the facade made it, with its session client and engine.
cricket::ChannelManager* Channels() {
    auto* client = dynamic_cast<CVR_CallClientImpl*>(nt_context_pointer()->facade->call_client());
    return client && client->media_client() ? client->media_client()->channel_manager() : nullptr;
}

class CallOverTheNetwork : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(InitSessionLocks());
        ASSERT_EQ(nt_init(), 0);
        // The application starts Winsock before its first login.
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        CVR_DeskShare::SetTransportFactory(&MakeServerTransport);
        talk_base::SetTrustedAuthorityFile(Env("CVR_CALL_DIR") + "/xmpp/ca.crt");
        nt_context* context = nt_context_pointer();
        context->event_callback = &OnEvent;
        context->roster_callback = &OnRoster;
        strcpy(context->account, ("alice@" + Env("CVR_CALL_DOMAIN")).c_str());
        ASSERT_EQ(nt_login(context->account, "right-pw"), 0);
        ASSERT_TRUE(WaitFor(LoggedIn, 90))
            << "the client's login did not open; events " << DescribeEvents();
    }
    static void TearDownTestSuite() {
        if (nt_context_pointer()) {
            nt_logout(nt_context_pointer());
            nt_uninit();
        }
        WSACleanup();
    }
    void SetUp() override {
        if (!nt_context_pointer() || !LoggedIn()) {
            GTEST_SKIP() << "no login";
        }
        ResetSessionState();
        SetExitCode(0);
        ResetEvent(UIExitEvent);
        g_session = SessionParameters();
        g_session.password = "abc";
        g_session.internet = 1;
        g_session.requestedWidth = 800;
        g_session.requestedHeight = 600;
    }
    // The session address is the streamer's full JID; the session code waits for its presence.
    void AimAt(const std::string& jid) {
        ASSERT_TRUE(WaitFor([&] { return Online(jid); }, 60))
            << "the streamer " << jid << " is not in the roster";
        lstrcpynA(g_session.address, jid.c_str(), sizeof(g_session.address));
        SetEvent(JingleLoginEvent);
    }
    static void Ask(const std::string& action) { AskWrapper(Env("CVR_CALL_DIR"), action); }
};

// The client never hosts: logged in with no call placed, a third JID's initiate is refused and
// makes no call. (The next test's call is then the client's own, to the streamer it names.)
TEST_F(CallOverTheNetwork, AThirdJidsInitiateToTheIdleClientIsRefused) {
    auto* client = dynamic_cast<CVR_CallClientImpl*>(nt_context_pointer()->facade->call_client());
    ASSERT_NE(client, nullptr);
    // The session client that hears received sessions comes with the login's open stream.
    ASSERT_TRUE(WaitFor([&] { return client->media_client() != nullptr; }, 60))
        << "the login made no session client";
    ASSERT_EQ(client->IsCallUp(), 0);
    ASSERT_EQ(client->current_call(), nullptr);
    const std::string dir = Env("CVR_CALL_DIR");
    const std::string me = nt_context_pointer()->full_jid;
    ASSERT_TRUE(WriteUnixFile(dir + "/client.jid", me + "\n"));
    Ask("third-idle");
    const std::string third = ReadUnixFile(dir + "/third-idle.log");
    EXPECT_EQ(ReadUnixFile(dir + "/third-idle.status"), "0\n") << third;
    EXPECT_GE(CountLines(third, "rejected by " + me), 1) << third;
    EXPECT_EQ(client->IsCallUp(), 0);
    EXPECT_EQ(client->current_call(), nullptr);
    EXPECT_EQ(client->remote_jid(), "");
}

TEST_F(CallOverTheNetwork, SessionRunsOverTheCallAndItsEndReleasesTheCall) {
    AimAt(Env("CVR_CALL_STREAMER"));
    // Every receive of the session is bounded by the watchdog.
    Watchdog watchdog("the session over the call", 120000);
    int status = -1;
    ASSERT_TRUE(AuthAccess(&status)) << "hello over the call failed with " << status;
    EXPECT_EQ(g_facts.transport, SessionTransport::kPeerToPeer);
    EXPECT_EQ(g_connectMode, 2);
    // The JID carries version 0001 and the streamer answers the flag query with 3.
    EXPECT_TRUE(g_useCommandChannel);
    // The streamer sends two sound frames a package and says so in its reply.
    EXPECT_EQ(g_facts.framesPerAudioPackage, 2);
    ASSERT_TRUE(EstablishP2PConnection());
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 48000u);
    EXPECT_EQ(g_facts.audioFormat.frameSize, 480);

    // Commands on the data channel and their replies.
    uint8_t reply[cvr::kCommandMsgSize];
    ASSERT_TRUE(SendGetServerBlendCursorCapCommandMsg());
    ASSERT_TRUE(ReadCommandMsg(reply));
    cvr::CommandMsg answer = cvr::DecodeCommandMsg(reply);
    EXPECT_EQ(answer.id, cvr::kCmdBlendCursorCap);
    EXPECT_EQ(answer.params[0], 1u);
    ASSERT_TRUE(SendPINGCommandMsg());
    ASSERT_TRUE(ReadCommandMsg(reply));
    EXPECT_EQ(cvr::DecodeCommandMsg(reply).id, cvr::kCmdPing);
    // A control message, enciphered on the control channel (the streamer logs it).
    ASSERT_TRUE(SendCtrlAltDel());

    // Frames: each decodes to the test picture carrying its number.
    cvr::remote::H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    cvr::peers::TestPattern pattern(kWidth, kHeight);
    std::vector<uint8_t> surface(size_t(kWidth) * 4 * kHeight);
    std::vector<uint8_t> frame(cvr::kMaxFrameBody + cvr::remote::kDecoderPadding);
    ASSERT_TRUE(SendVideoRequestToken(cvr::kFirstFrameToken));
    for (uint32_t n = 0; n < kFrames; ++n) {
        uint32_t size = 0;
        ASSERT_TRUE(ReadVideoData(frame.data(), &size)) << "frame " << n;
        ASSERT_GT(size, 0u) << "frame " << n;
        memset(frame.data() + size, 0, cvr::remote::kDecoderPadding);
        size_t consumed = 0;
        bool got = false;
        uint32_t shown = 0;
        ASSERT_TRUE(decoder.Decode(frame.data(), size, &consumed, &got) && got &&
                    cvr::remote::ConvertPicture(decoder.picture(), kWidth, kHeight, surface.data(),
                                                kWidth * 4) &&
                    pattern.ReadFromBgra(surface.data(), kWidth * 4, &shown))
            << "frame " << n << " does not decode to a test picture";
        EXPECT_EQ(shown, n);
        ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    }

    // A third JID's initiate while the call is up is refused, and the call goes on (the sound
    // below still arrives over it).
    const std::string dir = Env("CVR_CALL_DIR");
    const std::string me = nt_context_pointer()->full_jid;
    ASSERT_TRUE(WriteUnixFile(dir + "/client.jid", me + "\n"));
    Ask("third");
    const std::string third = ReadUnixFile(dir + "/third.log");
    EXPECT_EQ(ReadUnixFile(dir + "/third.status"), "0\n") << third;
    EXPECT_GE(CountLines(third, "rejected by " + me), 1) << third;
    EXPECT_EQ(nt_context_pointer()->facade->call_client()->IsCallUp(), 1);

    // The statistics line names the candidates of the control, video and sound channels. No
    // relay is configured: each end of a connection is a local candidate or one learned from
    // the connectivity checks (named after STUN).
    char candidates[256] = {};
    EXPECT_EQ(DescribeChannelCandidates(candidates), 1) << candidates;
    const std::string side = R"(\[C:(LOCAL|STUN), V:(LOCAL|STUN), A:(LOCAL|STUN)\])";
    EXPECT_TRUE(std::regex_match(candidates, std::regex(side + " -> " + side))) << candidates;

    // The sound, played by the session's audio player from the call's sound channel: real
    // CELT 0.7 frames of the streamer's 440 Hz tone, two a package, split and decoded by the
    // client's own code. The player joins the stream in its middle: its decoder's band energies
    // start from silence and take about 15 frames to reach the tone's level.
    GetOSVersion();  // as at start-up: the output follows the system's version
    auto* player = new integrate_audio_player;
    DecodedSound sound;
    player->set_decoded_tap(DecodedSound::Tap, &sound);
    ASSERT_TRUE(player->init(g_facts.framesPerAudioPackage, false, nullptr));
    EXPECT_TRUE(player->peer_to_peer());
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return player->frames_played() >= kSoundFrames * 480; }, 20))
        << player->frames_played() << " samples played within 20 s";
    player->set_stop_request();
    EXPECT_TRUE(player->stop_player());
    EXPECT_EQ(player->packages_rejected(), 0);
    EXPECT_EQ(player->decode_failures(), 0);
    delete player;
    sound.ExpectTonesByFrame(48000, 480, {440.0}, 20);

    ASSERT_FALSE(watchdog.fired());

    // The session's end hangs the call up: the bridge forgets the binding at once, and the
    // call, its channels and the engine's entries go.
    cricket::ChannelManager* channels = Channels();
    ASSERT_NE(channels, nullptr);
    auto* engine = static_cast<cricket::CVR_MediaEngine*>(channels->media_engine());
    EXPECT_GT(engine->live_channels(), 0u);
    CVR_CallClient* client = nt_context_pointer()->facade->call_client();
    EXPECT_EQ(client->IsCallUp(), 1);
    SetExitCode(cvr::kExitWindowClosed);
    EXPECT_EQ(nt_binding_pointer().load(), nullptr);
    EXPECT_EQ(nt_send(CHANNEL_CONTROL, "x", 1), 0);
    EXPECT_EQ(nt_recv(CHANNEL_VIDEO, reply, 4), -2);
    EXPECT_TRUE(WaitFor(
        [&] {
            return client->IsCallUp() == 0 && engine->live_channels() == 0 &&
                   channels->control_channels() == 0 && channels->video_channels() == 0 &&
                   channels->sound_channels() == 0;
        },
        30))
        << "30 s after the hang-up: call up " << client->IsCallUp() << ", "
        << engine->live_channels() << " engine channels, " << channels->control_channels()
        << " control, " << channels->video_channels() << " video and " << channels->sound_channels()
        << " sound channels";
    SetExitCode(0);
}

// The session code's wait for the channels ends only at its own bound; the call itself ends
// at its answer time-out, which the streamer sees as the client's terminates.
DWORD WINAPI RunAuthAccess(void* status) {
    return AuthAccess(static_cast<int*>(status)) ? 1 : 0;
}

TEST_F(CallOverTheNetwork, UnansweredCallEndsAtItsTimeOutAndTheSessionCannotConnect) {
    Ask("silent");
    const std::string dir = Env("CVR_CALL_DIR");
    std::string jid = ReadUnixFile(dir + "/silent.jid");
    jid.erase(jid.find_last_not_of("\r\n") + 1);
    ASSERT_FALSE(jid.empty());
    AimAt(jid);
    constexpr int kAnswerTimeoutMs = 5000;
    auto* client = dynamic_cast<CVR_CallClientImpl*>(nt_context_pointer()->facade->call_client());
    ASSERT_TRUE(client && client->media_client());
    // Written before nt_connect posts the call: the post orders it before the signalling thread's
    // read.
    client->media_client()->set_answer_timeout_ms(kAnswerTimeoutMs);

    int status = -1;
    const DWORD start = GetTickCount();
    HANDLE thread = CreateThread(nullptr, 0, &RunAuthAccess, &status, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The four sessions arrive unanswered, then the client terminates each of them (state 11 on
    // the streamer's side).
    const std::string log = dir + "/silent.log";
    const bool terminated =
        WaitFor([&] { return CountLines(ReadUnixFile(log), " state 11") >= 4; }, 50);
    const DWORD endedAfter = GetTickCount() - start;
    const bool returned = WaitForSingleObject(thread, 120000) == WAIT_OBJECT_0;
    DWORD ok = 2;
    GetExitCodeThread(thread, &ok);
    CloseHandle(thread);
    client->media_client()->set_answer_timeout_ms(cricket::kDefaultAnswerTimeoutMs);
    ASSERT_TRUE(returned) << "the session code did not give up within 120 s";
    const std::string silent = ReadUnixFile(log);
    EXPECT_EQ(CountLines(silent, "not answering"), 4) << silent;
    EXPECT_TRUE(terminated) << "the call was not ended on the streamer's side\n" << silent;
    EXPECT_GE(endedAfter, DWORD(kAnswerTimeoutMs) - 100);
    EXPECT_LT(endedAfter, kControlSessionWaitMs) << "the call outlived its answer time-out";
    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(status, cvr::kExitCannotConnect);
    // The failure's code ends the call.
    SetExitCode(status);
    EXPECT_EQ(nt_binding_pointer().load(), nullptr);
    EXPECT_EQ(client->IsCallUp(), 0);
    SetExitCode(0);
}

}  // namespace
