// The call client's calls over a stand-in session manager: placing a call to a roster entry,
// the report of every session state under its channel kind through the call binding,
// accepting a received call, hanging up, an unanswered call ending at its time-out, and the
// texts.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/portable/call_client.h"
#include "session/cvr/portable/xmpppump.h"
#include "tests/native/fake_channel_engine.h"
#include "tests/native/fake_session_manager.h"
#include "tests/native/jingle_test_support.h"

using fake_session::StubManager;
using fake_session::StubSession;

namespace {

const char kStreamer[] = "me@corvane.net/streamer";

std::mutex g_lock;
std::vector<std::pair<int, int>> g_reports;  // kind, state

void OnChannelState(CVR_CallClient*, int kind, int state, int reserved) {
    EXPECT_EQ(reserved, 0);
    std::lock_guard<std::mutex> lock(g_lock);
    g_reports.emplace_back(kind, state);
}

std::vector<std::pair<int, int>> TakeReports() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<std::pair<int, int>> out;
    out.swap(g_reports);
    return out;
}

class StubbedCallClient : public CVR_CallClientImpl {
public:
    using CVR_CallClientImpl::CVR_CallClientImpl;
    StubManager* manager = nullptr;

protected:
    cricket::SessionManager* MakeSessionManager(cricket::HttpPortAllocator*,
                                                talk_base::Thread* worker) override {
        manager = new StubManager(worker);
        return manager;
    }
};

struct ClientFixture {
    explicit ClientFixture(cricket::MediaEngine* engine = nullptr) {
        InstallPlainThreadStarter();
        signaling.WrapCurrent();
        pump.reset(new XmppPump);
        client.reset(new StubbedCallClient(pump->client(), &signaling));
        client->SetMediaEngine(engine ? engine : new fake_media::MakingEngine(&log));
        client->InitSession();
        binding.call_client = client.get();
        binding.channel_state = &OnChannelState;
        nt_binding_pointer().store(&binding);
        TakeReports();
    }
    ~ClientFixture() {
        nt_binding_pointer().store(nullptr);
        std::unique_ptr<CallSessionObjects> objects = client->TakeSessionObjects();
        client.reset();
        pump.reset();
        objects.reset();
        signaling.UnwrapCurrent();
    }
    void Roster(const std::string& jid, bool available = true) {
        buzz::Status status;
        status.jid = buzz::Jid(jid);
        status.available = available;
        status.show = buzz::Status::SHOW_ONLINE;
        client->OnStatusUpdate(status);
    }
    StubManager* manager() { return client->manager; }
    bool Pump(const std::function<bool()>& done, int ms = 10000) {
        return fake_session::PumpUntil(&signaling, done, ms);
    }

    fake_media::EngineLog log;
    talk_base::Thread signaling;
    std::unique_ptr<XmppPump> pump;
    std::unique_ptr<StubbedCallClient> client;
    nt_call_binding binding;
};

std::vector<std::pair<int, int>> Each(int state) {
    // The placed call's sessions in order: sound, video receive, control, data.
    return {{CHANNEL_SOUND, state},
            {CHANNEL_VIDEO, state},
            {CHANNEL_CONTROL, state},
            {CHANNEL_DATA, state}};
}

}  // namespace

TEST(CallClient, EachSessionTypeIsReportedUnderItsChannelKind) {
    const std::vector<std::pair<std::string, int>> cases = {
        {cricket::NS_JINGLE_RTP, CHANNEL_SOUND},   {cricket::NS_SESSION_RV, CHANNEL_VIDEO},
        {cricket::NS_SESSION_DC, CHANNEL_CONTROL}, {cricket::NS_COMMON_SESSION, CHANNEL_DATA},
        {cricket::NS_SESSION_PV, CHANNEL_CONTROL}, {"urn:other", CHANNEL_CONTROL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVR_CallClientImpl::ChannelKind(c.first), c.second) << c.first;
    }
}

TEST(CallClient, PlacedCallReportsEveryStateUntilTheHangUpEndsIt) {
    ClientFixture f;
    ASSERT_NE(f.manager(), nullptr);
    f.Roster("me@corvane.net/other");
    f.Roster(kStreamer);
    f.client->CallPeer(kStreamer, false);
    cricket::CVR_Call* call = f.client->current_call();
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->sessions().size(), 4u);
    EXPECT_EQ(f.client->audio_session(), call->sessions()[0]);
    EXPECT_FALSE(call->video());
    EXPECT_EQ(f.client->local_renderer(), nullptr);  // a call without video has none
    ASSERT_EQ(f.manager()->log.size(), 4u);
    EXPECT_EQ(f.manager()->log[3], "initiate s4 Common session " + std::string(kStreamer));
    EXPECT_EQ(TakeReports(), Each(1));
    EXPECT_EQ(f.client->IsCallUp(), 0);

    // A second call while one exists only sets the focus again.
    f.client->CallPeer(kStreamer, false);
    EXPECT_EQ(f.manager()->log.size(), 4u);
    EXPECT_EQ(f.client->current_call(), call);

    const std::vector<cricket::Session*> sessions = call->sessions();
    for (cricket::Session* s : sessions) {
        static_cast<StubSession*>(s)->PeerAccepts();
    }
    EXPECT_EQ(TakeReports(), Each(4));
    static_cast<StubSession*>(sessions[2])->Enter(cricket::Session::STATE_INPROGRESS);
    EXPECT_EQ(f.client->IsCallUp(), 1) << "up as soon as one session carries data";
    for (int i : {0, 1, 3}) {
        static_cast<StubSession*>(sessions[i])->Enter(cricket::Session::STATE_INPROGRESS);
    }
    EXPECT_EQ(
        TakeReports(),
        (std::vector<std::pair<int, int>>{
            {CHANNEL_CONTROL, 12}, {CHANNEL_SOUND, 12}, {CHANNEL_VIDEO, 12}, {CHANNEL_DATA, 12}}));

    // A waiting query returns at once on the hang-up.
    EXPECT_EQ(f.client->WaitQueryResult(10), NT_ERR_QUERY_TIMEOUT);
    f.client->HangUp();
    EXPECT_NE(f.client->WaitQueryResult(10), NT_ERR_QUERY_TIMEOUT);
    EXPECT_EQ(f.client->current_call(), nullptr);
    EXPECT_EQ(f.client->audio_session(), nullptr);
    EXPECT_EQ(f.client->IsCallUp(), 0);
    EXPECT_EQ(TakeReports(), Each(10));
    // The sessions go, each reported de-initialised, and the call goes with its channels.
    ASSERT_TRUE(f.Pump([&] { return f.client->media_client()->calls().empty(); }));
    EXPECT_EQ(TakeReports(), Each(13));
    cricket::ChannelManager* channels = f.client->media_client()->channel_manager();
    EXPECT_EQ(
        channels->sound_channels() + channels->video_channels() + channels->control_channels(), 0u);
}

TEST(CallClient, OnlyTheRosterEntryWithThatFullJidIsCalled) {
    ClientFixture f;
    f.Roster(kStreamer);
    f.Roster("me@corvane.net/gone");
    f.Roster("me@corvane.net/gone", false);
    for (const char* jid : {"me@corvane.net", "me@corvane.net/other", "me@corvane.net/gone",
                            "other@corvane.net/streamer", ""}) {
        f.client->CallPeer(jid, false);
        EXPECT_EQ(f.client->current_call(), nullptr) << jid;
    }
    EXPECT_TRUE(f.manager()->log.empty());
    // Without a call a hang-up does nothing, not even waking a query.
    f.client->HangUp();
    EXPECT_EQ(f.client->WaitQueryResult(10), NT_ERR_QUERY_TIMEOUT);
    EXPECT_TRUE(TakeReports().empty());
}

// The client never hosts: while it has placed no call, every received session is refused (the
// account's own streamer too), no call is made, and a later call goes to the streamer it calls,
// not into a stranger's session. While the call is placed, a third JID is refused as well.
TEST(CallClient, AnIdleClientRefusesEveryReceivedSessionAndPlacesItsOwnCall) {
    const char kStranger[] = "mallory@corvane.net/streamer";
    ClientFixture f;
    for (const char* from : {kStranger, kStreamer}) {
        SCOPED_TRACE(from);
        StubSession* refused =
            f.manager()->Receive(from, cricket::NS_SESSION_DC,
                                 cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, ""));
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(f.manager()->log.back(), "reject " + refused->id());
        EXPECT_EQ(f.client->current_call(), nullptr);
        EXPECT_EQ(f.client->remote_jid(), "");
        EXPECT_TRUE(f.client->media_client()->calls().empty());
        f.manager()->DestroyLater(refused);
    }
    ASSERT_TRUE(f.Pump([&] { return f.manager()->live_sessions() == 0; }));
    EXPECT_TRUE(TakeReports().empty());

    f.Roster(kStreamer);
    f.client->CallPeer(kStreamer, false);
    cricket::CVR_Call* call = f.client->current_call();
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->sessions().size(), 4u);
    const size_t placed = f.manager()->log.size();
    EXPECT_EQ(f.manager()->log[placed - 4], "initiate " + call->sessions()[0]->id() + " " +
                                                cricket::NS_JINGLE_RTP + " " + kStreamer);
    EXPECT_EQ(TakeReports(), Each(1));

    StubSession* third =
        f.manager()->Receive(kStranger, cricket::NS_SESSION_PV,
                             cricket::CreateMediaOffer(cricket::NS_SESSION_PV, false, ""));
    EXPECT_EQ(f.manager()->log.back(), "reject " + third->id());
    EXPECT_EQ(f.client->current_call(), call);
    EXPECT_EQ(f.client->media_client()->calls().size(), 1u);
    EXPECT_TRUE(TakeReports().empty());
}

// The called streamer may add a session of a kind the call does not carry yet: it is accepted,
// and its call becomes the current one.
TEST(CallClient, AReceivedInitiateOfTheCalledPeerIsAcceptedAndItsCallBecomesTheCurrentOne) {
    ClientFixture f;
    f.Roster(kStreamer);
    f.client->CallPeer(kStreamer, false);
    cricket::CVR_Call* placed = f.client->current_call();
    ASSERT_NE(placed, nullptr);
    cricket::Session* placed_sound = f.client->audio_session();
    TakeReports();
    StubSession* video =
        f.manager()->Receive(kStreamer, cricket::NS_SESSION_PV,
                             cricket::CreateMediaOffer(cricket::NS_SESSION_PV, false, ""));
    cricket::CVR_Call* call = f.client->current_call();
    ASSERT_NE(call, nullptr);
    EXPECT_NE(call, placed);
    EXPECT_EQ(f.manager()->log.back(), "accept " + video->id());
    EXPECT_EQ(f.client->remote_jid(), kStreamer);
    // Not a sound session: the audio session stays the placed one.
    EXPECT_EQ(f.client->audio_session(), placed_sound);
    // A received call carries video: it has its renderers.
    ASSERT_NE(f.client->local_renderer(), nullptr);
    EXPECT_EQ(f.client->local_renderer()->name(), "local");
    // The accept happens inside the report of state 2, so its state 3 is reported first.
    EXPECT_EQ(TakeReports(),
              (std::vector<std::pair<int, int>>{{CHANNEL_CONTROL, 3}, {CHANNEL_CONTROL, 2}}));
    // Another client's binding hears nothing of this one's calls.
    f.binding.call_client = nullptr;
    video->Enter(cricket::Session::STATE_INPROGRESS);
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_EQ(f.client->IsCallUp(), 1);
    f.binding.call_client = f.client.get();

    // The peer ends the session: its call is destroyed and forgotten.
    video->Enter(cricket::Session::STATE_RECEIVEDTERMINATE);
    f.manager()->DestroyLater(video);
    ASSERT_TRUE(f.Pump([&] { return f.client->current_call() == nullptr; }));
    EXPECT_EQ(f.client->local_renderer(), nullptr);
    EXPECT_EQ(f.client->IsCallUp(), 0);
}

TEST(CallClient, AnUnansweredCallEndsAtItsTimeoutAndEveryKindIsReportedGone) {
    ClientFixture f;
    f.client->media_client()->set_answer_timeout_ms(150);
    f.Roster(kStreamer);
    f.client->CallPeer(kStreamer, false);
    ASSERT_NE(f.client->current_call(), nullptr);
    TakeReports();
    ASSERT_TRUE(f.Pump([&] { return f.client->current_call() == nullptr; }))
        << "the call outlived its answer time-out";
    std::vector<std::pair<int, int>> expected = Each(10);
    for (const auto& gone : Each(13)) {
        expected.push_back(gone);
    }
    EXPECT_EQ(TakeReports(), expected);
    EXPECT_TRUE(f.client->media_client()->calls().empty());
}

TEST(CallClient, TheEngineHandedOverIsWhatTheSessionCodeReaches) {
    {
        ClientFixture f(new cricket::CVR_MediaEngine(false));
        cricket::SessionMediaEngine* engine = f.client->MediaEngine();
        ASSERT_NE(engine, nullptr);
        char byte = 0;
        EXPECT_EQ(engine->ReceiveData(CHANNEL_CONTROL, &byte, 1), -1) << "no channel yet";
    }
    // The default engine makes no channels: the session code gets no engine.
    ClientFixture f;
    EXPECT_EQ(f.client->MediaEngine(), nullptr);
}

TEST(CallClient, VolumeTexts) {
    struct Case {
        const char* text;
        bool number;
        int value;
    };
    const std::vector<Case> cases = {
        {"200", true, 200},  {"0", true, 0},
        {" 17", true, 17},   {"+5", true, 5},
        {"-3", true, -3},    {"", false, 0},
        {" ", false, 0},     {"-", false, 0},
        {"12abc", false, 0}, {"7 ", false, 0},
        {"1.5", false, 0},   {"0x10", false, 0},
        {"abc", false, 0},   {"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int value = -1000;
        EXPECT_EQ(cvr::ParseVolumeText(c.text, &value), c.number);
        EXPECT_EQ(value, c.number ? c.value : -1000) << "a refused text must leave the value";
    }
}

// The volume text reaches the engine down the media session client and the channel manager;
// a text that is not a number, or a number out of the engine's range, changes nothing.
TEST(CallClient, SetVolumeHandsTheNumberToTheEngine) {
    auto* engine = new cricket::CVR_MediaEngine(false);
    ClientFixture f(engine);
    EXPECT_EQ(engine->output_volume(), cricket::MediaEngine::kMaxOutputVolume);
    struct Case {
        const char* text;
        int expected;  // after the volume was 100
    };
    const std::vector<Case> cases = {
        {"200", 200},  {"0", 0},  {"255", 255}, {"256", 100}, {"-1", 100},
        {"loud", 100}, {"", 100}, {"50%", 100}, {" 42", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        f.client->SetVolume("100");
        ASSERT_EQ(engine->output_volume(), 100);
        f.client->SetVolume(c.text);
        EXPECT_EQ(engine->output_volume(), c.expected);
    }
}

TEST(ChannelManager, OutputVolumeGoesToTheEngineOnTheWorkerOnlyInRangeAndInitialised) {
    InstallPlainThreadStarter();
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    auto* engine = new fake_media::CountingEngine;
    {
        cricket::ChannelManager manager(engine, &worker);
        EXPECT_FALSE(manager.SetOutputVolume(10)) << "before Init";
        ASSERT_TRUE(manager.Init());
        EXPECT_TRUE(manager.SetOutputVolume(0));
        EXPECT_TRUE(manager.SetOutputVolume(255));
        EXPECT_FALSE(manager.SetOutputVolume(256));
        EXPECT_FALSE(manager.SetOutputVolume(-1));
        EXPECT_EQ(engine->volumes, (std::vector<int>{0, 255}));
    }
    // The default engine takes any volume in range.
    cricket::ChannelManager defaults(&worker);
    ASSERT_TRUE(defaults.Init());
    EXPECT_TRUE(defaults.SetOutputVolume(128));
    defaults.Terminate();
    worker.Stop();
}

TEST(CallClient, StatusAndErrorTexts) {
    const std::vector<std::pair<int, std::string>> shows = {
        {2, "gone fishing"},  {3, "away"},    {4, "do not disturb"}, {5, "online"},
        {6, "ready to chat"}, {0, "offline"}, {1, "offline"},        {7, "offline"},
    };
    for (const auto& s : shows) {
        EXPECT_EQ(CVR_CallClientImpl::DescribeStatus(s.first, "gone fishing"), s.second);
    }
    const std::vector<std::pair<int, std::string>> errors = {
        {0, ""},
        {1, "Malformed XML or encoding error"},
        {4, "User is not authorized (Check your username and password)"},
        {8, "Connection closed by output handler."},
        {9, "Closed by </stream:stream>"},
        {10, "Socket error"},
        {11, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(CVR_CallClientImpl::ErrorText(e.first), e.second) << e.first;
    }
}

namespace {

// Host mode, which the client never enters: StartUpnp has the own callback answer requests and
// build this computer's list on its query thread, which waits for the TCP-STUN servers that the
// Jingle-info answer gives (SignalPublicAddress, re-emitted by the client).
TEST(CallClient, StartUpnpHandsTheJingleInfoServersToTheQueryThread) {
    ClientFixture f;
    buzz::UpnpCallback* own = f.client->own_query();
    ASSERT_NE(own, nullptr);
    f.client->StartUpnp();
    EXPECT_FALSE(own->WaitQueryDone(300)) << "the query thread did not wait for the servers";
    f.client->OnPublicAddress("198.18.0.9", {});
    EXPECT_TRUE(own->WaitQueryDone(20000))
        << "the servers of the Jingle-info answer did not reach the query thread";
}

}  // namespace
