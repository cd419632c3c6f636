// The call and its session client over a stand-in session manager: the sessions of a placed
// call with their offers and channels, received sessions and the one-peer rule, the end of a
// call through its last session, the answer time-out, and a failed add that leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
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
    CallFixture() {
        InstallPlainThreadStarter();
        worker.Start();
        signaling.WrapCurrent();
        manager.reset(new StubManager(&worker));
        engine = new fake_media::MakingEngine(&log);
        client.reset(new MediaSessionClient(buzz::Jid(kMe), manager.get(), engine));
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

TEST(Call, ReceivedSessionsOfOnePeerJoinOneCallAndNoOneElseGetsIn) {
    CallFixture f;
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
    // Destroying the call forgot the peer: someone else may call now.
    EXPECT_FALSE(f.client->admission().has_peer());
    f.manager->Receive(kStranger, NS_SESSION_DC, CreateMediaOffer(NS_SESSION_DC, false, ""));
    EXPECT_NE(f.client->incoming_call(), nullptr);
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
