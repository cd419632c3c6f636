// The channel layer and its manager: RTP channels route packets by transport, RTCP multiplexing
// and size, apply the session's descriptions and drive their media channels; control channels
// tie a session to a data media channel; the manager makes and destroys them all on the worker
// thread, and each media channel goes back to the engine once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/control_channel.h"
#include "session/cvr/media/portable/rtp_channel.h"
#include "tests/native/fake_channel_engine.h"
#include "tests/native/fake_media.h"
#include "tests/native/fake_rtp_media.h"
#include "tests/native/jingle_test_support.h"

using namespace cricket;

// The fakes record instead of acting: the media channel logs its calls and the engine counts what
// is handed back. The counts are read after the inner scope closes, so they cover both the
// explicit Disconnect and the channel's destructor.
TEST(ControlChannel, ConnectsOnTheSessionAndHandsItsChannelBackOnce) {
    fake_media::CountingEngine engine;
    fake_media::RecordingControlChannel media;
    talk_base::Thread signaling;
    // The session is given the signalling thread's address, so the thread is declared first and
    // destroyed after it.
    fake_media::ScriptedSession session(&signaling);
    {
        ControlChannel channel(&signaling, &media, &session, "rvideo", &engine);
        EXPECT_EQ(channel.media_channel(), &media);
        // The enabled flag is only stored.
        EXPECT_FALSE(channel.IsEnabled());
        channel.Enable(true);
        EXPECT_TRUE(channel.IsEnabled());
        channel.Connect();
        EXPECT_EQ(media.connected_session, &session);
        EXPECT_EQ(media.connected_thread, &signaling);
        channel.Enable(false);
        EXPECT_FALSE(channel.IsEnabled());
        // Nothing may go back to the engine while the channel is connected, whatever the enabled
        // flag says.
        EXPECT_TRUE(engine.destroyed.empty());
        channel.Disconnect();
    }
    // It neither makes transports nor watches the session.
    EXPECT_TRUE(session.made.empty());
    // Disconnect ran by hand and the destructor followed it, yet the log holds a single
    // "disconnect". A second one would mean that teardown can no longer be repeated.
    EXPECT_EQ(media.calls, (std::vector<std::string>{"connect rvideo", "disconnect"}));
    ASSERT_EQ(engine.destroyed.size(), 1u);
    EXPECT_EQ(engine.destroyed[&media], 1);
}

namespace {

// One thread plays worker and signalling thread: every send to it runs at once.
struct RtpFixture {
    // Wrapping makes the test's own thread the current one for this object, so the channels' sends
    // to it need no running loop. The destructor unwraps before the members go, while the thread
    // object still exists.
    RtpFixture() { thread.WrapCurrent(); }
    ~RtpFixture() { thread.UnwrapCurrent(); }
    talk_base::Thread thread;
    fake_media::CountingEngine engine;
    // Declared after the thread because it stores that thread's address at construction.
    fake_media::ScriptedSession session{&thread};
};

// Builds a packet of filler bytes in which only the second one matters. RTP keeps its marker bit
// and payload type there and RTCP its packet type, so that byte tells the two apart on a shared
// transport.
std::string Packet(size_t len, unsigned char second) {
    std::string bytes(len, '\x11');
    // A packet of 0 or 1 bytes has no second byte to set: Packet(1, 0) is just the filler byte.
    if (len >= 2) {
        bytes[1] = static_cast<char>(second);
    }
    return bytes;
}

// Agrees RTCP multiplexing through the session: our offer, the peer's answer.
void AgreeMux(fake_media::ScriptedSession& session, bool offer_mux, bool answer_mux,
              SessionDescription* local, SessionDescription* remote) {
    // Both kinds of content go into both descriptions, so that one helper serves sound and video
    // channels alike. A channel picks the content of its own kind.
    local->AddContent("audio", NS_JINGLE_RTP, new AudioContentDescription);
    local->AddContent("video", NS_JINGLE_RTP, new VideoContentDescription);
    remote->AddContent("audio", NS_JINGLE_RTP, new AudioContentDescription);
    remote->AddContent("video", NS_JINGLE_RTP, new VideoContentDescription);
    // contents() gives read-only access, hence the cast. The descriptions were created non-const
    // just above, so changing them through it is well defined.
    for (const ContentInfo& c : local->contents()) {
        const_cast<MediaContentDescription*>(
            static_cast<const MediaContentDescription*>(c.description))
            ->set_rtcp_mux(offer_mux);
    }
    for (const ContentInfo& c : remote->contents()) {
        const_cast<MediaContentDescription*>(
            static_cast<const MediaContentDescription*>(c.description))
            ->set_rtcp_mux(answer_mux);
    }
    // The descriptions are in place before the first Enter, because channels read them from the
    // session when its state changes. The session keeps the bare pointers, so the caller's objects
    // must outlive their use.
    session.local = local;
    session.remote = remote;
    // Offer first, then answer: the channel's filter has to record what we offered before it can
    // judge the reply.
    session.Enter(Session::STATE_SENTINITIATE);
    session.Enter(Session::STATE_RECEIVEDACCEPT);
}

}  // namespace

// Each row sends one packet into one transport and checks which of the media channel's two logs it
// lands in.
TEST(RtpChannel, ReceivedPacketsGoByTransportFilterAndSize) {
    struct Case {
        const char* name;
        bool mux;          // multiplexing agreed
        const char* from;  // "rtp" or "rtcp" transport
        size_t len;
        unsigned char second;
        const char* to;  // "rtp", "rtcp" or "dropped"
    };
    // Without multiplexing the transport alone decides, so a second byte of 200 on the RTP
    // transport is still RTP. With it the second byte decides: 200 and 0x60 (96) go to RTCP, while
    // 0x61 (97) stays RTP. The rows of 2048 and 2049 bytes pin both sides of the size limit.
    const std::vector<Case> cases = {
        {"RTP on the RTP transport", false, "rtp", 100, 0x60, "rtp"},
        {"RTCP type without multiplexing is RTP", false, "rtp", 100, 200, "rtp"},
        {"the RTCP transport is always RTCP", false, "rtcp", 100, 0x00, "rtcp"},
        {"sender report multiplexed", true, "rtp", 100, 200, "rtcp"},
        {"type 96 multiplexed counts as RTCP", true, "rtp", 100, 0x60, "rtcp"},
        {"type 97 multiplexed is RTP", true, "rtp", 100, 0x61, "rtp"},
        {"one byte multiplexed is RTP", true, "rtp", 1, 0, "rtp"},
        {"exactly 2048 bytes delivered", false, "rtp", 2048, 0x60, "rtp"},
        {"2049 bytes dropped", false, "rtp", 2049, 0x60, "dropped"},
        {"2049 bytes of RTCP dropped", false, "rtcp", 2049, 200, "dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps logs, transports and the multiplexing state from
        // leaking into the next one.
        RtpFixture f;
        // The channel hands this object back to the counting engine, which does not free it. The
        // test therefore deletes it, and only after the channel is gone.
        auto* media = new fake_media::RecordingVideoChannel;
        std::unique_ptr<VideoChannel> channel(
            new VideoChannel(&f.thread, &f.engine, media, &f.session, "video", true, nullptr));
        SessionDescription local, remote;
        if (c.mux) {
            AgreeMux(f.session, true, true, &local, &remote);
            // Agreement removes the RTCP transport, so the multiplexed rows can only come in
            // through "rtp".
            ASSERT_EQ(channel->rtcp_transport_channel(), nullptr);
        }
        const std::string packet = Packet(c.len, c.second);
        fake_media::ScriptedTransport* transport =
            f.session.Find(std::string("video/video_") + c.from);
        ASSERT_NE(transport, nullptr);
        transport->Receive(packet);
        // "dropped" equals neither name, so both logs are then expected to be empty.
        const std::string to = c.to;
        EXPECT_EQ(media->log.rtp.size(), to == "rtp" ? 1u : 0u);
        EXPECT_EQ(media->log.rtcp.size(), to == "rtcp" ? 1u : 0u);
        // The size is tested again because a failed EXPECT does not stop the test, and indexing an
        // empty log would be undefined.
        if (to == "rtp" && media->log.rtp.size() == 1) {
            EXPECT_EQ(media->log.rtp[0], packet);
        }
        channel.reset();
        delete media;
    }
}

// Each row sends one packet the way a media channel would, and checks both the returned value and
// the transport that carried it.
TEST(RtpChannel, SendsGoByKindFilterAndSize) {
    struct Case {
        const char* name;
        bool rtcp_transport;  // made with RTCP
        bool mux;             // multiplexing agreed
        bool rtcp;            // SendRtcp rather than SendPacket
        size_t len;
        bool short_send;
        int result;
        const char* via;  // the transport that carried it, or ""
    };
    // A successful send returns the packet's length and a refused one -1. The short send differs
    // from the other failures: the packet did reach the transport, so "rtp" shows one entry
    // although the result is -1.
    const std::vector<Case> cases = {
        {"RTP", true, false, false, 200, false, 200, "rtp"},
        {"RTCP on its transport", true, false, true, 80, false, 80, "rtcp"},
        {"RTCP multiplexed", true, true, true, 80, false, 80, "rtp"},
        {"RTCP without a transport", false, false, true, 80, false, -1, ""},
        {"exactly 2048 bytes", true, false, false, 2048, false, 2048, "rtp"},
        {"2049 bytes refused", true, false, false, 2049, false, -1, ""},
        {"2049 bytes of RTCP refused", true, false, true, 2049, false, -1, ""},
        {"a short send fails", true, false, false, 200, true, -1, "rtp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpFixture f;
        auto* media = new fake_media::RecordingSoundChannel;
        std::unique_ptr<SoundChannel> channel(
            new SoundChannel(&f.thread, &f.engine, media, &f.session, "audio", c.rtcp_transport));
        SessionDescription local, remote;
        if (c.mux) {
            AgreeMux(f.session, true, true, &local, &remote);
        }
        fake_media::ScriptedTransport* rtp = f.session.Find("audio/rtp");
        // Null when the channel was made without RTCP or when agreed multiplexing has removed the
        // transport, hence the check before its log is read.
        fake_media::ScriptedTransport* rtcp = f.session.Find("audio/rtcp");
        ASSERT_NE(rtp, nullptr);
        rtp->short_send = c.short_send;
        const std::string packet(c.len, 'p');
        // The channel registers itself as its media channel's network interface. Sending through
        // that pointer exercises the path that outgoing media takes.
        MediaChannel::NetworkInterface* network = media->network_interface();
        ASSERT_EQ(network, channel.get());
        const int result = c.rtcp ? network->SendRtcp(packet.data(), packet.size())
                                  : network->SendPacket(packet.data(), packet.size());
        EXPECT_EQ(result, c.result);
        const std::string via = c.via;
        EXPECT_EQ(rtp->sent.size(), via == "rtp" ? 1u : 0u);
        if (rtcp != nullptr) {
            EXPECT_EQ(rtcp->sent.size(), via == "rtcp" ? 1u : 0u);
        }
        channel.reset();
        delete media;
    }
}

TEST(RtpChannel, SessionStatesApplyTheDescriptionsOfTheKind) {
    RtpFixture f;
    auto* media = new fake_media::RecordingVideoChannel;
    std::unique_ptr<VideoChannel> channel(
        new VideoChannel(&f.thread, &f.engine, media, &f.session, "video", true, nullptr));
    EXPECT_EQ(f.session.made, (std::vector<std::string>{"video/video_rtp", "video/video_rtcp"}));

    // A local offer with multiplexing off: active until the answer.
    SessionDescription local, remote;
    local.AddContent("video", NS_JINGLE_RTP, new VideoContentDescription);
    // The pointer is kept so that the same answer can be altered between state changes. The
    // channel reads the description again on each Enter.
    auto* answer = new VideoContentDescription;
    answer->set_ssrc(4711);
    answer->set_rtp_headers_disabled(true);
    remote.AddContent("video", NS_JINGLE_RTP, answer);
    f.session.local = &local;
    f.session.remote = &remote;
    f.session.Enter(Session::STATE_SENTINITIATE);
    EXPECT_EQ(channel->rtcp_mux_filter().state(), RtcpMuxFilter::ST_SENTOFFER);
    // Type 96 on the RTP transport lands in the RTCP log, which shows that the filter is already
    // active while the offer is pending.
    f.session.Find("video/video_rtp")->Receive(Packet(40, 0x60));
    EXPECT_EQ(media->log.rtcp.size(), 1u);

    // An answer enabling what the offer did not is refused: no source id, no state change,
    // but the header setting follows the answer all the same.
    answer->set_rtcp_mux(true);
    media->log.calls.clear();
    f.session.Enter(Session::STATE_RECEIVEDACCEPT);
    // The two calls that set rendering and sending are missing here. They belong to the state
    // change, which the refused answer does not reach.
    EXPECT_EQ(media->log.calls, (std::vector<std::string>{"ssrc 4711", "headers off"}));
    EXPECT_EQ(channel->rtcp_mux_filter().state(), RtcpMuxFilter::ST_SENTOFFER);
    EXPECT_NE(channel->rtcp_transport_channel(), nullptr);

    // The answer without multiplexing: back to none, and the state is changed.
    answer->set_rtcp_mux(false);
    media->log.calls.clear();
    f.session.Enter(Session::STATE_RECEIVEDACCEPT);
    // Rendering and sending are both turned off because this channel was never enabled.
    EXPECT_EQ(media->log.calls,
              (std::vector<std::string>{"ssrc 4711", "headers off", "render off", "send off"}));
    EXPECT_EQ(channel->rtcp_mux_filter().state(), RtcpMuxFilter::ST_INIT);
    // The same packet as before the answer now counts as RTP: the filter is inactive, so the RTCP
    // log stays at one.
    f.session.Find("video/video_rtp")->Receive(Packet(40, 0x60));
    EXPECT_EQ(media->log.rtcp.size(), 1u);
    EXPECT_EQ(media->log.rtp.size(), 1u);

    // Other states change nothing; a sound channel finds no video content.
    media->log.calls.clear();
    f.session.Enter(Session::STATE_SENTTERMINATE);
    EXPECT_TRUE(media->log.calls.empty());
    channel.reset();
    EXPECT_EQ(f.engine.destroyed[media], 1);
    // Transports go in the reverse of the order in which they were made.
    EXPECT_EQ(f.session.destroyed,
              (std::vector<std::string>{"video/video_rtcp", "video/video_rtp"}));
    delete media;
}

TEST(RtpChannel, AgreedMultiplexingDropsTheRtcpTransportAndCanMakeTheChannelWritable) {
    RtpFixture f;
    auto* media = new fake_media::RecordingSoundChannel;
    std::unique_ptr<SoundChannel> channel(
        new SoundChannel(&f.thread, &f.engine, media, &f.session, "audio", true));
    channel->Enable(true);
    // The RTCP transport holds writability back.
    f.session.Find("audio/rtp")->MakeWritable(true);
    EXPECT_FALSE(channel->writable());
    // Forgets the calls made by Enable, so that the comparison below covers the agreement alone.
    media->log.calls.clear();
    SessionDescription local, remote;
    AgreeMux(f.session, true, true, &local, &remote);
    EXPECT_EQ(channel->rtcp_mux_filter().state(), RtcpMuxFilter::ST_ACTIVE);
    EXPECT_EQ(channel->rtcp_transport_channel(), nullptr);
    EXPECT_EQ(f.session.destroyed, (std::vector<std::string>{"audio/rtcp"}));
    EXPECT_TRUE(channel->writable());
    // The exchange drives the media channel twice with the same settings. The whole log is
    // compared, so a missing or additional round fails the test.
    EXPECT_EQ(media->log.calls,
              (std::vector<std::string>{"playout on", "send 2", "playout on", "send 2"}));
    channel.reset();
    delete media;
}

TEST(RtpChannel, EnableWritableAndMuteDriveTheMediaChannel) {
    RtpFixture f;
    auto* sound = new fake_media::RecordingSoundChannel;
    auto* video = new fake_media::RecordingVideoChannel;
    std::unique_ptr<SoundChannel> s(
        new SoundChannel(&f.thread, &f.engine, sound, &f.session, "audio", false));
    // The video channel keeps a bare pointer to the sound channel, so the sound channel has to be
    // made first and destroyed last.
    std::unique_ptr<VideoChannel> v(
        new VideoChannel(&f.thread, &f.engine, video, &f.session, "video", false, s.get()));
    EXPECT_EQ(v->sound_channel(), s.get());

    s->Enable(true);
    s->Enable(true);  // already enabled: the media channel is not called again
    v->Enable(true);
    // Enabled but not yet writable: playout and rendering start at once, while sending waits. In
    // the sound log "send 0" stands for not sending, and "send 2" appears once the transport is
    // writable.
    EXPECT_EQ(sound->log.calls, (std::vector<std::string>{"playout on", "send 0"}));
    EXPECT_EQ(video->log.calls, (std::vector<std::string>{"render on", "send off"}));
    // Writable without any remote description: sending starts.
    f.session.Find("audio/rtp")->MakeWritable(true);
    f.session.Find("video/video_rtp")->MakeWritable(true);
    EXPECT_EQ(sound->log.Last(), "send 2");
    EXPECT_EQ(video->log.Last(), "send on");

    // Mute only when the media channel agrees; unmute only when muted.
    sound->log.calls.clear();
    // A refusal from the media channel must leave the muted flag unset, or a later Mute(true)
    // would be taken as already done.
    sound->mute_result = false;
    s->Mute(true);
    EXPECT_FALSE(s->muted());
    sound->mute_result = true;
    s->Mute(true);
    s->Mute(true);
    EXPECT_TRUE(s->muted());
    s->Mute(false);
    EXPECT_FALSE(s->muted());
    EXPECT_TRUE(s->AddStream(7));
    EXPECT_TRUE(v->AddStream(8, 7));
    EXPECT_TRUE(v->SetRenderer(8, nullptr));
    EXPECT_TRUE(v->RemoveStream(8));
    EXPECT_TRUE(s->SetRtcpCName("cvr"));
    EXPECT_TRUE(s->SetMaxSendBandwidth(64000));
    // Three Mute(true) calls leave two "mute" entries: the first is refused, the second is
    // accepted and the third is skipped because the channel is already muted.
    EXPECT_EQ(sound->log.calls, (std::vector<std::string>{"mute", "mute", "unmute", "add 7",
                                                          "cname cvr", "bandwidth 64000"}));
    EXPECT_EQ(video->log.calls.back(), "remove 8");

    // The connection text reaches the channel's statistics; options reach the transports.
    f.session.Find("audio/rtp")->SignalConnectionText("a:local:1.2.3.4:5 -> b:stun:5.6.7.8:9");
    EXPECT_STREQ(sound->info().connection_text, "a:local:1.2.3.4:5 -> b:stun:5.6.7.8:9");
    // 0 selects the RTP transport. 1 selects the RTCP transport, which this channel was made
    // without, and 2 selects none, so both give -1 and leave no option behind.
    EXPECT_EQ(s->SetOption(0, talk_base::Socket::OPT_RCVBUF, 9000), 0);
    EXPECT_EQ(s->SetOption(1, talk_base::Socket::OPT_RCVBUF, 9000), -1);
    EXPECT_EQ(s->SetOption(2, talk_base::Socket::OPT_RCVBUF, 9000), -1);
    EXPECT_EQ(f.session.Find("audio/rtp")->options.size(), 1u);

    // Destruction disables first and hands each media channel back once.
    sound->log.calls.clear();
    // Video goes first because it refers to the sound channel.
    v.reset();
    s.reset();
    EXPECT_EQ(sound->log.calls, (std::vector<std::string>{"playout off", "send 0"}));
    EXPECT_EQ(f.engine.destroyed[sound], 1);
    EXPECT_EQ(f.engine.destroyed[video], 1);
    delete sound;
    delete video;
}

namespace {

struct ManagerFixture {
    ManagerFixture() {
        // The starter is installed before the worker is started, and the worker runs before a test
        // calls Init, which fails on a thread that was never started.
        InstallPlainThreadStarter();
        worker.Start();
        signaling.WrapCurrent();
    }
    ~ManagerFixture() {
        // The manager goes while the worker still runs and the signalling thread is still wrapped,
        // since tearing down leftover channels is work for the worker. Leaving this to member
        // destruction would come after Stop.
        manager.reset();
        signaling.UnwrapCurrent();
        worker.Stop();
    }
    // Declared first so that it outlives the manager and the engine, which write their last steps
    // into it while being deleted.
    fake_media::EngineLog log;
    talk_base::Thread worker;
    talk_base::Thread signaling;
    // The manager deletes this engine, so the pointer is dead once the manager has been reset.
    fake_media::MakingEngine* engine = new fake_media::MakingEngine(&log);
    std::unique_ptr<ChannelManager> manager{new ChannelManager(engine, &worker)};
    fake_media::ScriptedSession session{&signaling};
};

}  // namespace

TEST(ChannelManager, NothingIsMadeBeforeInitAndInitRunsOnce) {
    ManagerFixture f;
    EXPECT_EQ(f.manager->CreateSoundChannel(&f.session, "audio", false), nullptr);
    EXPECT_EQ(f.manager->CreateControlChannel(&f.session, "control"), nullptr);
    EXPECT_TRUE(f.log.steps.empty());
    // A renderer stored before Init is handed on when Init succeeds.
    int renderer = 0;
    // The address of an int stands in for a renderer. It is only a value to pass along, so nothing
    // on this path may use the object behind it.
    EXPECT_TRUE(f.manager->SetLocalRenderer(reinterpret_cast<VideoRenderer*>(&renderer)));
    EXPECT_TRUE(f.log.steps.empty());
    EXPECT_TRUE(f.manager->Init());
    EXPECT_FALSE(f.manager->Init());
    // One entry only: the refused second Init did not hand the renderer over again.
    EXPECT_EQ(f.log.steps, (std::vector<std::string>{"renderer set"}));

    talk_base::Thread never_started;
    std::unique_ptr<ChannelManager> idle(
        new ChannelManager(new fake_media::MakingEngine(&f.log), &never_started));
    EXPECT_FALSE(idle->Init());
    std::unique_ptr<ChannelManager> no_worker(
        new ChannelManager(new fake_media::MakingEngine(&f.log), nullptr));
    EXPECT_FALSE(no_worker->Init());
}

TEST(ChannelManager, MakesChannelsOnTheWorkerAndDestroysEachOnce) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->Init());
    SoundChannel* sound = f.manager->CreateSoundChannel(&f.session, "audio", false);
    ASSERT_NE(sound, nullptr);
    VideoChannel* video = f.manager->CreateVideoChannel(&f.session, "video", true, sound);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->sound_channel(), sound);
    ControlChannel* control = f.manager->CreateControlChannel(&f.session, "rvideo");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->session(), &f.session);
    // A name the engine does not know gives no channel and no list entry.
    EXPECT_EQ(f.manager->CreateControlChannel(&f.session, "video"), nullptr);
    EXPECT_EQ(f.manager->sound_channels(), 1u);
    EXPECT_EQ(f.manager->video_channels(), 1u);
    EXPECT_EQ(f.manager->control_channels(), 1u);
    EXPECT_EQ(f.session.made,
              (std::vector<std::string>{"audio/rtp", "video/video_rtp", "video/video_rtcp"}));

    f.manager->DestroyControlChannel(control);
    // The channel no longer exists, so the manager may compare this pointer with its list but must
    // not follow it.
    f.manager->DestroyControlChannel(control);  // no longer listed: nothing happens
    f.manager->DestroyVideoChannel(nullptr);
    // The number after # is the order of making and also the index into log.made. The sound
    // channel is paired before the video channel is made, and the refused name "video" leaves no
    // step.
    EXPECT_EQ(f.log.steps, (std::vector<std::string>{"make sound #0", "paired #0", "make video #1",
                                                     "make rvideo #2", "destroy #2"}));
    // The log keeps the media channels it made, so this one can still be examined after its
    // destruction step.
    auto* control_media = static_cast<fake_media::RecordingControlChannel*>(f.log.made[2].get());
    // There is no "connect" because the test never connected this channel; destroying it
    // disconnects all the same.
    EXPECT_EQ(control_media->calls, (std::vector<std::string>{"disconnect"}));
    f.manager->DestroySoundChannel(sound);
    EXPECT_EQ(f.log.steps.back(), "destroy #0");
    EXPECT_EQ(f.manager->sound_channels(), 0u);
}

TEST(ChannelManager, DeletingDestroysVideoThenSoundThenControlThenTheEngine) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->Init());
    SoundChannel* sound = f.manager->CreateSoundChannel(&f.session, "audio", false);
    ASSERT_NE(f.manager->CreateControlChannel(&f.session, "control"), nullptr);
    ASSERT_NE(f.manager->CreateVideoChannel(&f.session, "video", true, sound), nullptr);
    ASSERT_NE(f.manager->CreateControlChannel(&f.session, "data"), nullptr);
    f.log.steps.clear();
    f.manager.reset();
    // Creation gave sound #0, "control" #1, video #2 and "data" #3. Video goes before the sound
    // channel it refers to, and the control channels go newest first, #3 and then #1. The engine
    // is terminated only when no channel is left.
    EXPECT_EQ(f.log.steps, (std::vector<std::string>{"destroy #2", "destroy #0", "destroy #3",
                                                     "destroy #1", "terminate", "engine deleted"}));
}

TEST(ChannelManager, ChannelsLeftAtTheEndAreDestroyedOnTheWorker) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->Init());
    SoundChannel* sound = f.manager->CreateSoundChannel(&f.session, "audio", false);
    ASSERT_NE(f.manager->CreateVideoChannel(&f.session, "video", true, sound), nullptr);
    ASSERT_NE(f.manager->CreateControlChannel(&f.session, "control"), nullptr);
    // Called from the signalling thread, so the worker's address in the log proves that the
    // teardown was passed across.
    f.manager->Terminate();
    ASSERT_EQ(f.log.destroy_threads.size(), 3u);
    for (talk_base::Thread* thread : f.log.destroy_threads) {
        EXPECT_EQ(thread, &f.worker) << "a channel was torn down off the worker thread";
    }
    EXPECT_FALSE(f.manager->initialized());

    // A worker that has ended leaves the work to the caller rather than dropping it.
    ASSERT_TRUE(f.manager->Init());
    ASSERT_NE(f.manager->CreateControlChannel(&f.session, "data"), nullptr);
    f.worker.Stop();
    f.manager->Terminate();
    EXPECT_EQ(f.manager->control_channels(), 0u);
    // With the worker stopped, the teardown ran on the thread that called Terminate, which the
    // fixture has wrapped as the signalling thread.
    EXPECT_EQ(f.log.destroy_threads.back(), &f.signaling);
}
