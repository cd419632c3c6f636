// The call and its session client over a stand-in session manager: the sessions of a placed
// call with their offers and channels, received sessions and the one-peer rule, the end of a
// call through its last session, the answer time-out, and a failed add that leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/control_channel.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/media/portable/rtp_channel.h"
#include "tests/native/fake_channel_engine.h"
#include "tests/native/fake_session_manager.h"
#include "tests/native/jingle_test_support.h"
#include "tests/peers/streamer_session_client.h"

using namespace cricket;
using fake_session::PumpUntil;
using fake_session::StubManager;
using fake_session::StubSession;

namespace {

const char kMe[] = "me@corvane.net/client";
const char kStreamer[] = "me@corvane.net/streamer";
const char kStranger[] = "other@corvane.net/streamer";

// What the session client and its calls signal.
struct Recorder : public sigslot::has_slots<> {
    void OnCallCreate(CVR_Call* call) {
        created.push_back(call);
        call->SignalSessionState.connect(this, &Recorder::OnSessionState);
    }
    void OnCallDestroy(CVR_Call* call) { destroyed.push_back(call); }
    void OnSessionState(CVR_Call*, Session* session, Session::State state) {
        states.push_back(session->id() + ":" + std::to_string(int(state)));
    }
    std::vector<CVR_Call*> created, destroyed;
    std::vector<std::string> states;
};

struct CallFixture {
    // `hosting`: the streamer's end (the test peers), which takes sessions it did not call for.
    explicit CallFixture(bool hosting = false) {
        InstallPlainThreadStarter();
        worker.Start();
        signaling.WrapCurrent();
        manager.reset(new StubManager(&worker));
        engine = new fake_media::MakingEngine(&log);
        client.reset(new MediaSessionClient(buzz::Jid(kMe), manager.get(), engine));
        client->set_hosting(hosting);
        client->SignalCallCreate.connect(&recorder, &Recorder::OnCallCreate);
        client->SignalCallDestroy.connect(&recorder, &Recorder::OnCallDestroy);
    }
    ~CallFixture() {
        client.reset();
        manager.reset();
        signaling.UnwrapCurrent();
        worker.Stop();
    }
    ChannelManager* channels() { return client->channel_manager(); }
    size_t all_channels() {
        return channels()->sound_channels() + channels()->video_channels() +
               channels()->control_channels();
    }
    // Places the client's call: its four sessions in order, then the focus.
    CVR_Call* PlaceCall(std::vector<Session*>* sessions) {
        CVR_Call* call = client->CreateCall(false, false);
        for (const char* type :
             {NS_JINGLE_RTP, NS_SESSION_RV, NS_SESSION_DC, "Common session:data"}) {
            sessions->push_back(call->InitiateSession(buzz::Jid(kStreamer), type));
        }
        client->SetFocus(call);
        return call;
    }
    bool Pump(const std::function<bool()>& done, int ms = 10000) {
        return PumpUntil(&signaling, done, ms);
    }

    talk_base::Thread worker;
    talk_base::Thread signaling;
    fake_media::EngineLog log;
    fake_media::MakingEngine* engine = nullptr;
    std::unique_ptr<StubManager> manager;
    std::unique_ptr<MediaSessionClient> client;
    Recorder recorder;
};

std::vector<std::string> Contents(const SessionDescription* description) {
    std::vector<std::string> out;
    for (const ContentInfo& c : description->contents()) {
        out.push_back(c.name + "/" + c.type);
    }
    return out;
}

}  // namespace

TEST(Call, EachSessionTypeGetsItsOfferAndChannels) {
    const std::string rtp = NS_JINGLE_RTP;
    struct Case {
        const char* type;  // as given to InitiateSession
        bool video;        // the call's video flag
        const char* session_type;
        std::vector<std::string> contents;
        std::vector<std::string> steps;  // what the engine was asked for
        const char* control;             // the control channel's name, or ""
        bool sound, video_channel;
    };
    const std::vector<Case> cases = {
        {NS_JINGLE_RTP, false, NS_JINGLE_RTP, {"audio/" + rtp}, {"make sound #0"}, "", true, false},
        {NS_JINGLE_RTP,
         true,
         NS_JINGLE_RTP,
         {"audio/" + rtp, "video/" + rtp},
         {"make sound #0", "paired #0", "make video #1"},
         "",
         true,
         true},
        {NS_SESSION_RV,
         false,
         NS_SESSION_RV,
         {std::string("rvideo/") + NS_SESSION_RV},
         {"make rvideo #0"},
         "rvideo",
         false,
         false},
        {NS_SESSION_DC,
         false,
         NS_SESSION_DC,
         {std::string("control/") + NS_SESSION_DC},
         {"make control #0"},
         "control",
         false,
         false},
        // pvideo alone: a video channel with no sound channel beside it.
        {NS_SESSION_PV,
         false,
         NS_SESSION_PV,
         {std::string("pvideo/") + NS_SESSION_PV},
         {"paired none", "make video #0"},
         "",
         false,
         true},
        {"Common session:data",
         false,
         "Common session",
         {"Common/Common session", "data/Channel Name"},
         {"make data #0"},
         "data",
         false,
         false},
        // Without a colon the whole type names the channel; the channel is "data" all the same.
        {"Common session",
         false,
         "Common session",
         {"Common/Common session", "Common session/Channel Name"},
         {"make data #0"},
         "data",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + std::string(c.video ? " with video" : ""));
        CallFixture f;
        CVR_Call* call = f.client->CreateCall(c.video, false);
        Session* session = call->InitiateSession(buzz::Jid(kStreamer), c.type);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->session_type(), c.session_type);
        EXPECT_EQ(f.manager->log, (std::vector<std::string>{"initiate " + session->id() + " " +
                                                            c.session_type + " " + kStreamer}));
        EXPECT_EQ(Contents(session->local_description()), c.contents);
        EXPECT_EQ(f.log.steps, c.steps);
        EXPECT_EQ(call->sessions(), (std::vector<Session*>{session}));
        ControlChannel* control = call->GetControlChannel(session);
        EXPECT_EQ(control ? control->channel_name() : "", c.control);
        EXPECT_EQ(call->GetSoundChannel(session) != nullptr, c.sound);
        EXPECT_EQ(call->GetVideoChannel(session) != nullptr, c.video_channel);
        if (VideoChannel* video = call->GetVideoChannel(session)) {
            EXPECT_EQ(video->sound_channel(), call->GetSoundChannel(session));
        }
        // Placing a call remembers whom it called.
        EXPECT_EQ(f.client->admission().peer().Str(), kStreamer);
    }
}

TEST(Call, PlacedCallConnectsItsControlChannelsOnTheAnswerAndEnablesOnFocus) {
    CallFixture f;
    std::vector<Session*> sessions;
    CVR_Call* call = f.PlaceCall(&sessions);
    ASSERT_EQ(sessions.size(), 4u);
    std::vector<std::string> types;
    for (const std::string& line : f.manager->log) {
        types.push_back(line.substr(line.find(' ', 9) + 1));
    }
    EXPECT_EQ(types, (std::vector<std::string>{std::string(NS_JINGLE_RTP) + " " + kStreamer,
                                               std::string(NS_SESSION_RV) + " " + kStreamer,
                                               std::string(NS_SESSION_DC) + " " + kStreamer,
                                               std::string("Common session ") + kStreamer}));
    EXPECT_EQ(f.channels()->sound_channels(), 1u);
    EXPECT_EQ(f.channels()->control_channels(), 3u);
    // The focus enables every channel.
    EXPECT_TRUE(call->GetSoundChannel(sessions[0])->enabled());
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(call->GetControlChannel(sessions[i])->IsEnabled());
    }

    // A control channel opens its stream when its session is answered, not before.
    auto media = [&](int i) {
        return static_cast<fake_media::RecordingControlChannel*>(
            call->GetControlChannel(sessions[i])->media_channel());
    };
    EXPECT_TRUE(media(1)->calls.empty());
    static_cast<StubSession*>(sessions[1])->PeerAccepts();
    EXPECT_EQ(media(1)->calls, (std::vector<std::string>{"connect rvideo"}));
    EXPECT_TRUE(media(2)->calls.empty());
    for (int i : {0, 2, 3}) {
        static_cast<StubSession*>(sessions[i])->PeerAccepts();
    }
    EXPECT_EQ(media(2)->calls, (std::vector<std::string>{"connect control"}));
    EXPECT_EQ(media(3)->calls, (std::vector<std::string>{"connect data"}));
    // Every state reaches the call's listeners.
    EXPECT_EQ(f.recorder.states.front(), sessions[0]->id() + ":1");
    EXPECT_EQ(f.recorder.states.back(), sessions[3]->id() + ":4");
    EXPECT_EQ(f.recorder.states.size(), 8u);
}

// On the hosting end (the streamer's, which the test peers play).
TEST(Call, ReceivedSessionsOfOnePeerJoinOneCallAndNoOneElseGetsIn) {
    CallFixture f(true);
    auto offer = [](const char* type) { return CreateMediaOffer(type, false, "data"); };
    StubSession* first = f.manager->Receive(kStreamer, NS_SESSION_DC, offer(NS_SESSION_DC));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(f.recorder.created.size(), 1u);
    CVR_Call* incoming = f.recorder.created[0];
    EXPECT_EQ(f.client->incoming_call(), incoming);
    EXPECT_TRUE(incoming->video());
    // The answering side connects its control channel before it answers, and the call reports
    // state 2 once it holds the session.
    auto* control_media = static_cast<fake_media::RecordingControlChannel*>(
        incoming->GetControlChannel(first)->media_channel());
    EXPECT_EQ(control_media->calls, (std::vector<std::string>{"connect control"}));
    EXPECT_EQ(f.recorder.states, (std::vector<std::string>{first->id() + ":2"}));

    StubSession* second = f.manager->Receive(kStreamer, "Common session", offer("Common session"));
    EXPECT_EQ(f.recorder.created.size(), 1u);
    EXPECT_EQ(incoming->sessions(), (std::vector<Session*>{first, second}));
    EXPECT_EQ(incoming->GetControlChannel(second)->channel_name(), "data");

    struct Refusal {
        const char* name;
        const char* from;
        const char* type;
    };
    const std::vector<Refusal> refusals = {
        {"a third JID", kStranger, NS_SESSION_RV},
        {"another resource of the account", "me@corvane.net/other", NS_SESSION_RV},
        {"the peer again for a live control channel", kStreamer, NS_SESSION_DC},
        {"the peer again for a live data channel", kStreamer, "Common session"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const size_t channels = f.all_channels();
        const size_t states = f.recorder.states.size();
        StubSession* refused = f.manager->Receive(r.from, r.type, offer(r.type));
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(f.manager->log.back(), "reject " + refused->id());
        EXPECT_EQ(f.all_channels(), channels);
        EXPECT_EQ(f.recorder.states.size(), states);
        EXPECT_EQ(incoming->sessions().size(), 2u);
        EXPECT_EQ(f.recorder.created.size(), 1u);
        EXPECT_EQ(f.client->admission().peer().Str(), kStreamer);
        const std::string id = refused->id();
        ASSERT_TRUE(f.Pump([&] { return f.manager->Find(id) == nullptr; }));
    }
    // The live channel is the first one still.
    EXPECT_EQ(incoming->GetControlChannel(first)->media_channel(), control_media);

    // Accepting answers with the answer of the offer.
    incoming->AcceptSession(first);
    EXPECT_EQ(f.manager->log.back(), "accept " + first->id());
    EXPECT_EQ(Contents(first->local_description()),
              (std::vector<std::string>{std::string("control/") + NS_SESSION_DC}));
}

TEST(Call, PlacedCallAdmitsOnlyTheCalledPeer) {
    CallFixture f;
    std::vector<Session*> sessions;
    f.PlaceCall(&sessions);
    const size_t channels = f.all_channels();
    // Nobody else, and not the called peer for a channel the call already carries.
    for (const char* from : {kStranger, kStreamer}) {
        StubSession* refused =
            f.manager->Receive(from, NS_SESSION_DC, CreateMediaOffer(NS_SESSION_DC, false, ""));
        EXPECT_EQ(f.manager->log.back(), "reject " + refused->id()) << from;
    }
    EXPECT_EQ(f.all_channels(), channels);
    EXPECT_EQ(f.client->incoming_call(), nullptr);
    // The called peer may add a kind the call does not carry yet.
    StubSession* added =
        f.manager->Receive(kStreamer, NS_SESSION_PV, CreateMediaOffer(NS_SESSION_PV, false, ""));
    ASSERT_NE(f.client->incoming_call(), nullptr);
    EXPECT_EQ(f.client->incoming_call()->sessions(), (std::vector<Session*>{added}));
}

TEST(Call, TheLastSessionGoneDestroysTheCallThroughItsMessage) {
    CallFixture f;
    std::vector<Session*> sessions;
    CVR_Call* call = f.PlaceCall(&sessions);
    call->Terminate();
    EXPECT_EQ(f.manager->log.size(), 8u);  // four initiates, four terminates
    // Nothing is destroyed until the messages run.
    EXPECT_TRUE(f.recorder.destroyed.empty());
    ASSERT_TRUE(f.Pump([&] { return !f.recorder.destroyed.empty(); }))
        << "the call was never destroyed";
    EXPECT_EQ(f.recorder.destroyed, (std::vector<CVR_Call*>{call}));
    EXPECT_EQ(f.all_channels(), 0u);
    EXPECT_TRUE(f.client->calls().empty());
    EXPECT_EQ(f.manager->live_sessions(), 0u);
    // Each session reported its end: terminate sent (10), then de-initialised (13).
    EXPECT_EQ(std::count_if(f.recorder.states.begin(), f.recorder.states.end(),
                            [](const std::string& s) { return s.substr(s.size() - 3) == ":13"; }),
              4);
    // Destroying the call forgot the peer; the client, which never hosts, takes no session
    // until it calls again.
    EXPECT_FALSE(f.client->admission().has_peer());
    for (const char* from : {kStranger, kStreamer}) {
        StubSession* refused =
            f.manager->Receive(from, NS_SESSION_DC, CreateMediaOffer(NS_SESSION_DC, false, ""));
        EXPECT_EQ(f.manager->log.back(), "reject " + refused->id()) << from;
        EXPECT_EQ(f.client->incoming_call(), nullptr);
    }
    EXPECT_TRUE(f.client->calls().empty());
}

TEST(Call, AnIdleClientRefusesEveryReceivedSession) {
    CallFixture f;
    for (const char* type : {NS_SESSION_DC, NS_JINGLE_RTP, NS_SESSION_RV, "Common session"}) {
        for (const char* from : {kStranger, kStreamer}) {
            SCOPED_TRACE(std::string(type) + " from " + from);
            StubSession* refused =
                f.manager->Receive(from, type, CreateMediaOffer(type, false, "data"));
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(f.manager->log.back(), "reject " + refused->id());
        }
    }
    EXPECT_EQ(f.client->incoming_call(), nullptr);
    EXPECT_TRUE(f.recorder.created.empty());
    EXPECT_EQ(f.all_channels(), 0u);
    EXPECT_FALSE(f.client->admission().has_peer());
}

TEST(Call, AnUnansweredPlacedCallEndsAtItsTimeout) {
    CallFixture f;
    f.client->set_answer_timeout_ms(200);
    std::vector<Session*> sessions;
    CVR_Call* call = f.PlaceCall(&sessions);
    std::vector<std::string> ids;
    for (Session* s : sessions) {
        ids.push_back(s->id());
    }
    // Three of four answered: the fourth still holds the call up to its time-out.
    for (int i = 0; i < 3; ++i) {
        static_cast<StubSession*>(sessions[i])->PeerAccepts();
    }
    ASSERT_TRUE(f.Pump([&] { return !f.recorder.destroyed.empty(); }))
        << "the unanswered call was not ended";
    EXPECT_EQ(f.recorder.destroyed, (std::vector<CVR_Call*>{call}));
    for (const std::string& id : ids) {
        EXPECT_NE(std::find(f.manager->log.begin(), f.manager->log.end(), "terminate " + id),
                  f.manager->log.end())
            << id << " was not terminated";
        EXPECT_NE(std::find(f.recorder.states.begin(), f.recorder.states.end(), id + ":13"),
                  f.recorder.states.end())
            << id << " was not reported de-initialised";
    }
    EXPECT_EQ(f.all_channels(), 0u);
    EXPECT_TRUE(f.client->calls().empty());
    EXPECT_FALSE(f.client->admission().has_peer());
}

TEST(Call, AnAnsweredCallOutlivesTheTimeout) {
    CallFixture f;
    f.client->set_answer_timeout_ms(50);
    std::vector<Session*> sessions;
    CVR_Call* call = f.PlaceCall(&sessions);
    for (Session* s : sessions) {
        static_cast<StubSession*>(s)->PeerAccepts();
    }
    // Well past the time-out, the call stands.
    EXPECT_FALSE(f.Pump([&] { return !f.recorder.destroyed.empty(); }, 400));
    EXPECT_EQ(f.client->calls().size(), 1u);
    EXPECT_EQ(call->sessions().size(), 4u);
}

TEST(Call, AFailedAddReleasesTheChannelsItMade) {
    struct Case {
        const char* refused;
        const char* type;
        bool video;
    };
    const std::vector<Case> cases = {
        {"video", NS_JINGLE_RTP, true},  // the sound channel was made first
        {"sound", NS_JINGLE_RTP, true},  // the video channel is still made, then released
        {"data", "Common session:data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " without " + c.refused);
        CallFixture f;
        f.engine->refuse.insert(c.refused);
        CVR_Call* call = f.client->CreateCall(c.video, false);
        Session* session = call->InitiateSession(buzz::Jid(kStreamer), c.type);
        ASSERT_NE(session, nullptr);
        // The initiate still goes out, but the session is not the call's.
        EXPECT_EQ(f.manager->log.size(), 1u);
        EXPECT_TRUE(call->sessions().empty());
        EXPECT_EQ(f.all_channels(), 0u);
        for (size_t i = 0; i < f.log.made.size(); ++i) {
            const std::string name = "#" + std::to_string(i);
            EXPECT_NE(std::find(f.log.steps.begin(), f.log.steps.end(), "destroy " + name),
                      f.log.steps.end())
                << name << " was not handed back";
        }
        for (talk_base::Thread* thread : f.log.destroy_threads) {
            EXPECT_EQ(thread, &f.worker);
        }
        EXPECT_EQ(static_cast<StubSession*>(session)->transports(), 0u);
    }
}

// A placed session whose channels could not be made can never carry them: whether the peer
// answers it or not, the answer time-out ends the call and the session with it; without a
// time-out the session goes with the call when the client ends.
TEST(Call, APlacedSessionWhoseAddFailedIsEndedWithTheCall) {
    struct Case {
        const char* name;
        int timeout_ms;
        bool peer_answers;
    };
    const std::vector<Case> cases = {
        {"unanswered, time-out", 200, false},
        {"answered by the peer, time-out", 200, true},
        {"no time-out, client ends", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallFixture f;
        f.client->set_answer_timeout_ms(c.timeout_ms);
        f.engine->refuse.insert("data");
        CVR_Call* call = f.client->CreateCall(false, false);
        Session* session = call->InitiateSession(buzz::Jid(kStreamer), "Common session:data");
        ASSERT_NE(session, nullptr);
        const std::string id = session->id();
        EXPECT_TRUE(call->sessions().empty());
        EXPECT_EQ(call->unwatched_sessions(), 1u);
        if (c.peer_answers) {
            static_cast<StubSession*>(session)->PeerAccepts();
        }
        if (c.timeout_ms == 0) {
            // Nothing ends it on its own; the client's end takes call and session together.
            EXPECT_FALSE(f.Pump([&] { return !f.recorder.destroyed.empty(); }, 300));
            f.client.reset();
        } else {
            ASSERT_TRUE(f.Pump([&] { return !f.recorder.destroyed.empty(); }))
                << "the call whose session could not be added was not ended";
            EXPECT_EQ(f.recorder.destroyed, (std::vector<CVR_Call*>{call}));
            EXPECT_NE(std::find(f.manager->log.begin(), f.manager->log.end(), "terminate " + id),
                      f.manager->log.end())
                << "the session was not terminated";
            EXPECT_TRUE(f.client->calls().empty());
        }
        EXPECT_NE(std::find(f.manager->log.begin(), f.manager->log.end(), "destroy " + id),
                  f.manager->log.end())
            << "the session was left in the session manager";
        EXPECT_EQ(f.manager->live_sessions(), 0u);
    }
}

// The session manager destroying a session the call never took (the peer ended it) leaves the
// call empty, and the call goes.
TEST(Call, ACallLeftWithNoSessionAfterAFailedAddGoes) {
    CallFixture f;
    f.client->set_answer_timeout_ms(0);
    f.engine->refuse.insert("data");
    CVR_Call* call = f.client->CreateCall(false, false);
    Session* session = call->InitiateSession(buzz::Jid(kStreamer), "Common session:data");
    ASSERT_NE(session, nullptr);
    f.manager->DestroySession(session);
    ASSERT_TRUE(f.Pump([&] { return !f.recorder.destroyed.empty(); }))
        << "the empty call was not destroyed";
    EXPECT_EQ(f.recorder.destroyed, (std::vector<CVR_Call*>{call}));
    EXPECT_TRUE(f.client->calls().empty());
}

namespace {

// The call's monitor signals, with the thread each came on.
struct MonitorReports : public sigslot::has_slots<> {
    void OnConnection(CVR_Call*, const std::vector<ConnectionInfo>& infos) {
        sound.push_back(infos);
        threads.push_back(talk_base::Thread::Current());
    }
    void OnVideoConnection(CVR_Call*, const std::vector<ConnectionInfo>& infos) {
        video.push_back(infos);
        threads.push_back(talk_base::Thread::Current());
    }
    void OnAudio(CVR_Call*, const AudioInfo& info) {
        audio.push_back(info);
        threads.push_back(talk_base::Thread::Current());
    }
    size_t total() const { return sound.size() + video.size() + audio.size(); }
    std::vector<std::vector<ConnectionInfo>> sound, video;
    std::vector<AudioInfo> audio;
    std::vector<talk_base::Thread*> threads;
};

// Places a call of one sound-and-video session; false unless both channels were made.
bool PlaceSoundAndVideo(CallFixture* f, CVR_Call** call, Session** session, SoundChannel** sound,
                        VideoChannel** video) {
    *call = f->client->CreateCall(true, false);
    *session = (*call)->InitiateSession(buzz::Jid(kStreamer), NS_JINGLE_RTP);
    if (*session == nullptr) {
        return false;
    }
    *sound = (*call)->GetSoundChannel(*session);
    *video = (*call)->GetVideoChannel(*session);
    return *sound != nullptr && *video != nullptr;
}

ConnectionInfo InfoWithRtt(size_t rtt) {
    ConnectionInfo info;
    info.best_connection = true;
    info.writable = true;
    info.rtt = rtt;
    return info;
}

}  // namespace

// The connection monitors of a session's sound and video channels and the audio monitor of its
// sound channel: polls on the worker thread, reports through the call's signals on the thread
// that started them (every 100 ms at least), nothing after the stop; a call ended with its
// monitors running releases everything.
TEST(Call, MonitorsReportThroughTheCallOnTheThreadThatStartedThem) {
    CallFixture f;
    CVR_Call* call = nullptr;
    Session* session = nullptr;
    SoundChannel* sound = nullptr;
    VideoChannel* video = nullptr;
    ASSERT_TRUE(PlaceSoundAndVideo(&f, &call, &session, &sound, &video));
    auto* stub = static_cast<StubSession*>(session);
    fake_media::ScriptedTransport* rtp = nullptr;
    fake_media::ScriptedTransport* video_rtp = nullptr;
    for (const std::string& key : stub->transport_keys()) {
        if (key.size() > 4 && key.substr(key.size() - 4) == "/rtp") {
            rtp = stub->transport(key);
        } else if (key.find("/video_rtp") != std::string::npos) {
            video_rtp = stub->transport(key);
        }
    }
    ASSERT_NE(rtp, nullptr) << ::testing::PrintToString(stub->transport_keys());
    ASSERT_NE(video_rtp, nullptr) << ::testing::PrintToString(stub->transport_keys());
    {
        std::lock_guard<std::mutex> hold(rtp->info_lock);
        rtp->report = {InfoWithRtt(17)};
    }
    {
        std::lock_guard<std::mutex> hold(video_rtp->info_lock);
        video_rtp->report = {InfoWithRtt(33), InfoWithRtt(34)};
    }
    MonitorReports reports;
    call->SignalConnectionMonitor.connect(&reports, &MonitorReports::OnConnection);
    call->SignalVideoConnectionMonitor.connect(&reports, &MonitorReports::OnVideoConnection);
    call->SignalAudioMonitor.connect(&reports, &MonitorReports::OnAudio);

    const auto started = std::chrono::steady_clock::now();
    call->StartConnectionMonitor(session, 10);  // raised to 100 ms
    call->StartAudioMonitor(session, 10);
    ASSERT_TRUE(f.Pump([&] {
        return reports.sound.size() >= 3 && reports.video.size() >= 3 && reports.audio.size() >= 3;
    })) << "sound "
        << reports.sound.size() << ", video " << reports.video.size() << ", audio "
        << reports.audio.size();
    // Three polls each: at the start, then two intervals of at least 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    ASSERT_EQ(reports.sound[0].size(), 1u);
    EXPECT_EQ(reports.sound[0][0].rtt, 17u);
    ASSERT_EQ(reports.video[0].size(), 2u);
    EXPECT_EQ(reports.video[0][1].rtt, 34u);
    EXPECT_EQ(reports.audio[0].output_level, 7);
    EXPECT_EQ(reports.audio[0].active_streams, (AudioInfo::StreamList{{42u, 9}}));
    for (talk_base::Thread* thread : reports.threads) {
        EXPECT_EQ(thread, &f.signaling) << "a report came on another thread";
    }
    for (fake_media::ScriptedTransport* transport : {rtp, video_rtp}) {
        std::lock_guard<std::mutex> hold(transport->info_lock);
        for (talk_base::Thread* thread : transport->info_threads) {
            EXPECT_EQ(thread, &f.worker) << "a poll ran off the worker thread";
        }
    }

    // Stopped: no report follows, and the call hears nothing more.
    call->StopConnectionMonitor(session);
    call->StopAudioMonitor(session);
    EXPECT_FALSE(sound->connection_monitoring());
    EXPECT_FALSE(video->connection_monitoring());
    EXPECT_FALSE(sound->audio_monitoring());
    const size_t before = reports.total();
    EXPECT_FALSE(f.Pump([] { return false; }, 350));
    EXPECT_EQ(reports.total(), before);

    // Started again and left running, the monitors go with the call's channels, which are
    // destroyed on the worker while this thread waits for it.
    call->StartConnectionMonitor(session, 100);
    call->StartAudioMonitor(session, 100);
    sound->StartMediaMonitor(100);
    video->StartMediaMonitor(100);
    ASSERT_TRUE(f.Pump([&] { return reports.total() > before; }));
    f.client->DestroyCall(call);
    EXPECT_EQ(f.all_channels(), 0u);
    const size_t after = reports.total();
    EXPECT_FALSE(f.Pump([] { return false; }, 300));
    EXPECT_EQ(reports.total(), after) << "a report came after the channels were gone";
}

// The channels' own media monitors re-emit the media channels' statistics with the channel.
TEST(Call, MediaMonitorsOfTheChannelsReportTheirStatistics) {
    CallFixture f;
    CVR_Call* call = nullptr;
    Session* session = nullptr;
    SoundChannel* sound = nullptr;
    VideoChannel* video = nullptr;
    ASSERT_TRUE(PlaceSoundAndVideo(&f, &call, &session, &sound, &video));
    struct Stats : public sigslot::has_slots<> {
        void OnSound(SoundChannel* channel, const MediaInfo& info) {
            from_sound.push_back(channel);
            values.push_back(info.values[0]);
        }
        void OnVideo(VideoChannel* channel, const MediaInfo& info) {
            from_video.push_back(channel);
            values.push_back(info.values[0]);
        }
        std::vector<SoundChannel*> from_sound;
        std::vector<VideoChannel*> from_video;
        std::vector<int32_t> values;
    } stats;
    sound->SignalMediaMonitor.connect(&stats, &Stats::OnSound);
    video->SignalMediaMonitor.connect(&stats, &Stats::OnVideo);
    sound->StartMediaMonitor(100);
    video->StartMediaMonitor(100);
    ASSERT_TRUE(f.Pump([&] { return !stats.from_sound.empty() && !stats.from_video.empty(); }));
    EXPECT_EQ(stats.from_sound.front(), sound);
    EXPECT_EQ(stats.from_video.front(), video);
    EXPECT_NE(std::find(stats.values.begin(), stats.values.end(), 11), stats.values.end());
    EXPECT_NE(std::find(stats.values.begin(), stats.values.end(), 22), stats.values.end());
    sound->StopMediaMonitor();
    video->StopMediaMonitor();
    EXPECT_FALSE(sound->media_monitoring());
    EXPECT_FALSE(video->media_monitoring());
}

TEST(Call, MuteStreamsJoinAndAnUnknownSessionChangeNothingWrong) {
    CallFixture f;
    std::vector<Session*> sessions;
    CVR_Call* call = f.PlaceCall(&sessions);
    call->Mute(true);
    EXPECT_TRUE(call->muted());
    EXPECT_TRUE(call->GetSoundChannel(sessions[0])->muted());
    // A session without a sound channel is left alone; ids of 0 are skipped.
    call->AddStream(sessions[1], 5, 6);
    call->AddStream(sessions[0], 0, 0);
    call->AddStream(sessions[0], 7, 0);
    auto* sound_media = static_cast<fake_media::RecordingSoundChannel*>(
        call->GetSoundChannel(sessions[0])->media_channel());
    EXPECT_EQ(std::count(sound_media->log.calls.begin(), sound_media->log.calls.end(), "add 7"), 1);
    EXPECT_FALSE(call->SetVideoRenderer(sessions[0], 1, nullptr));

    // Operations on a session the call does not hold do nothing.
    StubSession* stranger =
        f.manager->Receive(kStranger, NS_SESSION_RV, CreateMediaOffer(NS_SESSION_RV, false, ""));
    const size_t log_size = f.manager->log.size();
    call->AcceptSession(stranger);
    call->TerminateSession(stranger);
    call->RemoveSession(stranger);
    EXPECT_EQ(f.manager->log.size(), log_size);

    // Joining moves the sessions and their channels; the dissolved call goes.
    StubSession* pv =
        f.manager->Receive(kStreamer, NS_SESSION_PV, CreateMediaOffer(NS_SESSION_PV, false, ""));
    CVR_Call* incoming = f.client->incoming_call();
    ASSERT_NE(incoming, nullptr);
    VideoChannel* pvideo = incoming->GetVideoChannel(pv);
    ASSERT_NE(pvideo, nullptr);
    f.client->SetFocus(incoming);
    EXPECT_TRUE(pvideo->enabled());
    f.client->JoinCalls(call, incoming);
    EXPECT_EQ(call->sessions().size(), 5u);
    EXPECT_EQ(call->GetVideoChannel(pv), pvideo);
    EXPECT_FALSE(pvideo->enabled());
    EXPECT_EQ(f.client->calls().size(), 1u);
    EXPECT_EQ(f.client->incoming_call(), nullptr);
    // The joined session's end now reaches the call that kept it.
    f.manager->DestroySession(pv);
    EXPECT_EQ(call->sessions().size(), 4u);
    EXPECT_EQ(f.channels()->video_channels(), 0u);
}

TEST(Call, ACallPlacedWhileAnOlderOneEndsKeepsItsPeer) {
    CallFixture f;
    std::vector<Session*> old_sessions, sessions;
    CVR_Call* old_call = f.PlaceCall(&old_sessions);
    old_call->Terminate();
    // The next call is placed before the old one is gone.
    f.PlaceCall(&sessions);
    ASSERT_TRUE(f.Pump([&] { return !f.recorder.destroyed.empty(); }));
    EXPECT_EQ(f.recorder.destroyed, (std::vector<CVR_Call*>{old_call}));
    ASSERT_EQ(f.client->calls().size(), 1u);
    EXPECT_EQ(f.client->admission().peer().Str(), kStreamer);
    StubSession* refused =
        f.manager->Receive(kStranger, NS_SESSION_PV, CreateMediaOffer(NS_SESSION_PV, false, ""));
    EXPECT_EQ(f.manager->log.back(), "reject " + refused->id());
    EXPECT_EQ(f.client->incoming_call(), nullptr);
}

// The test streamer's end reads the sound session the client places (an attribute-less RTP
// description) as one "audio" content and answers with the client's own form; every other
// description reads as the client's class reads it, and the client's class is unchanged.
TEST(Call, TheTestStreamersEndReadsTheClientsSoundSessionAsSound) {
    CallFixture f;  // the client's end
    talk_base::Thread worker;
    worker.Start();
    StubManager streamer_manager(&worker);
    cvr::peers::StreamerSessionClient streamer(buzz::Jid(kStreamer), &streamer_manager,
                                               new fake_media::MakingEngine(&f.log));
    const std::string rtp = NS_JINGLE_RTP;

    std::unique_ptr<SessionDescription> offer(f.client->CreateOffer(NS_JINGLE_RTP, false, ""));
    std::unique_ptr<buzz::XmlElement> written(f.client->WriteSessionDescription(offer.get()));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Str(), buzz::XmlElement(buzz::QName(NS_JINGLE_RTP, "description")).Str())
        << "the client writes its sound session as an empty description";

    buzz::XmlElement with_attributes(buzz::QName(NS_JINGLE_RTP, "description"));
    with_attributes.SetAttr(buzz::QName("", "video_rtp"), "1");
    with_attributes.SetAttr(buzz::QName("", "rtp"), "1");
    std::unique_ptr<SessionDescription> common_offer(
        f.client->CreateOffer(NS_COMMON_SESSION, false, "data"));
    std::unique_ptr<buzz::XmlElement> common(f.client->WriteSessionDescription(common_offer.get()));
    const buzz::XmlElement other(buzz::QName(NS_SESSION_DC, "other"));
    struct Case {
        const char* what;
        const buzz::XmlElement* element;
        std::vector<std::string> client, streamer;  // the contents each end reads
    };
    const std::vector<Case> cases = {
        {"the client's sound session", written.get(), {}, {"audio/" + rtp}},
        {"attributes in their order",
         &with_attributes,
         {"video/" + rtp, "audio/" + rtp},
         {"video/" + rtp, "audio/" + rtp}},
        {"a data session",
         common.get(),
         {"Common/Common session", "data/Channel Name"},
         {"Common/Common session", "data/Channel Name"}},
        {"another element", &other, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SessionDescription> client_read(
            f.client->ParseSessionDescription(c.element));
        std::unique_ptr<SessionDescription> streamer_read(
            streamer.ParseSessionDescription(c.element));
        ASSERT_TRUE(client_read && streamer_read);
        EXPECT_EQ(Contents(client_read.get()), c.client);
        EXPECT_EQ(Contents(streamer_read.get()), c.streamer);
    }

    // The streamer's answer to the sound session is the client's own form again.
    std::unique_ptr<SessionDescription> read(streamer.ParseSessionDescription(written.get()));
    std::unique_ptr<SessionDescription> answer(streamer.CreateAnswer(read.get()));
    std::unique_ptr<buzz::XmlElement> answer_written(
        streamer.WriteSessionDescription(answer.get()));
    ASSERT_NE(answer_written, nullptr);
    EXPECT_EQ(answer_written->Str(), written->Str());
}
