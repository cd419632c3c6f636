// A call end to end between two real session managers joined by the in-memory stanza pipe: the
// client places its four sessions, the other side's media session client admits them into one
// call and accepts, the channels are made on both sides over real peer-to-peer transports on
// 127.0.0.1 and the byte channels' sessions come in progress; the hang-up ends every session on
// both sides and empties every channel list.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "tests/native/fake_rtp_media.h"
#include "tests/native/session_pipe_support.h"
#include "tests/peers/streamer_session_client.h"

using cricket::CVR_Call;
using cricket::Session;

namespace {

const char kClient[] = "me@corvane.net/client";
const char kStreamer[] = "me@corvane.net/streamer";

// The real engine for the byte channels (pseudo-TCP over the session's transports); recording
// media channels for sound and video, whose loopback RTP ports both sides would share here.
class PipeEngine : public cricket::CVR_MediaEngine {
public:
    explicit PipeEngine(ControlCipher* cipher) : CVR_MediaEngine(false, cipher) {}
    ~PipeEngine() override {
        for (cricket::CVR_BaseChannel* c : rtp_) {
            delete c;
        }
    }
    cricket::SoundMediaChannel* CreateSoundChannel() override {
        auto* channel = new fake_media::RecordingSoundChannel;
        rtp_.insert(channel);
        return channel;
    }
    cricket::VideoMediaChannel* CreateVideoChannel(cricket::SoundMediaChannel*) override {
        auto* channel = new fake_media::RecordingVideoChannel;
        rtp_.insert(channel);
        return channel;
    }
    void DestroyChannel(cricket::CVR_BaseChannel* channel) override {
        if (rtp_.erase(channel) != 0) {
            delete channel;
        } else {
            CVR_MediaEngine::DestroyChannel(channel);
        }
    }

private:
    std::set<cricket::CVR_BaseChannel*> rtp_;  // worker thread
};

// One side's media session client and what its calls report; the answering side accepts each
// received session as the call client does.
class CallSide : public sigslot::has_slots<> {
public:
    CallSide(SessionPeer* peer, bool answer) : peer_(peer), answer_(answer) {
        peer_->Run([this] {
            for (const char* type : {cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP,
                                     cricket::NS_SESSION_DC, cricket::NS_SESSION_RV,
                                     cricket::NS_SESSION_PV}) {
                peer_->manager()->RemoveClient(type);
            }
            // The answering side is the streamer's end; the placing side the client's own.
            auto* engine = new PipeEngine(&cipher_);
            if (answer_) {
                client_.reset(new cvr::peers::StreamerSessionClient(buzz::Jid(peer_->jid()),
                                                                    peer_->manager(), engine));
            } else {
                client_.reset(new cricket::MediaSessionClient(buzz::Jid(peer_->jid()),
                                                              peer_->manager(), engine));
            }
            client_->SignalCallCreate.connect(this, &CallSide::OnCallCreate);
            client_->SignalCallDestroy.connect(this, &CallSide::OnCallDestroy);
        });
    }
    ~CallSide() {
        peer_->Run([this] { client_.reset(); });
    }

    cricket::MediaSessionClient* client() { return client_.get(); }
    // Sessions (by type) that reported the state.
    std::set<std::string> TypesIn(int state) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<std::string> out;
        for (const auto& s : states_) {
            if (s.second.count(state)) {
                out.insert(s.first);
            }
        }
        return out;
    }
    std::string Missing(int state, const std::set<std::string>& all) {
        std::string out;
        const std::set<std::string> have = TypesIn(state);
        for (const std::string& t : all) {
            if (!have.count(t)) {
                out += " " + t;
            }
        }
        return out;
    }
    bool WaitAll(int state, size_t n, int seconds = 30) {
        return WaitFor(mutex_, changed_, seconds, [&] {
            size_t count = 0;
            for (const auto& s : states_) {
                count += s.second.count(state);
            }
            return count >= n;
        });
    }
    bool WaitCallsGone(int seconds = 30) {
        return WaitFor(mutex_, changed_, seconds, [&] { return destroyed_ > 0 && live_ == 0; });
    }
    size_t Channels() {
        size_t n = 0;
        peer_->Run([&] {
            cricket::ChannelManager* m = client_->channel_manager();
            n = m->sound_channels() + m->video_channels() + m->control_channels();
        });
        return n;
    }

private:
    void OnCallCreate(CVR_Call* call) {
        call->SignalSessionState.connect(this, &CallSide::OnState);
        std::lock_guard<std::mutex> lock(mutex_);
        ++live_;
    }
    void OnCallDestroy(CVR_Call*) {
        std::lock_guard<std::mutex> lock(mutex_);
        --live_;
        ++destroyed_;
        changed_.notify_all();
    }
    void OnState(CVR_Call* call, Session* session, Session::State state) {
        if (answer_ && state == Session::STATE_RECEIVEDINITIATE) {
            call->AcceptSession(session);
            client_->SetFocus(call);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        states_[session->session_type()].insert(state);
        changed_.notify_all();
    }

    SessionPeer* peer_;
    bool answer_;
    ControlCipher cipher_{cvr::kChannelKey};
    std::unique_ptr<cricket::MediaSessionClient> client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::multiset<int>> states_;
    int live_ = 0, destroyed_ = 0;
};

}  // namespace

TEST(CallPipe, APlacedCallComesUpOnBothSidesAndItsHangUpReleasesEveryChannel) {
    HostOnlyAllocator streamer_allocator;
    SessionPeer client_peer(kClient), streamer_peer(kStreamer, &streamer_allocator);
    StanzaPipe pipe(&client_peer, &streamer_peer);
    CallSide client(&client_peer, false), streamer(&streamer_peer, true);

    CVR_Call* call = nullptr;
    client_peer.Run([&] {
        call = client.client()->CreateCall(false, false);
        for (const char* type : {cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV,
                                 cricket::NS_SESSION_DC, "Common session:data"}) {
            ASSERT_NE(call->InitiateSession(buzz::Jid(kStreamer), type), nullptr) << type;
        }
        client.client()->SetFocus(call);
    });
    const std::set<std::string> all = {cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV,
                                       cricket::NS_SESSION_DC, cricket::NS_COMMON_SESSION};
    // Every session comes up, the sound session too: the answering side reads the client's
    // attribute-less sound description as one "audio" content.
    ASSERT_TRUE(client.WaitAll(Session::STATE_INPROGRESS, 4))
        << "not in progress on the placing side:" << client.Missing(12, all)
        << "; on the answering side:" << streamer.Missing(12, all);
    ASSERT_TRUE(streamer.WaitAll(Session::STATE_INPROGRESS, 4))
        << "not in progress on the answering side:" << streamer.Missing(12, all);
    EXPECT_EQ(client.TypesIn(Session::STATE_INPROGRESS), all);
    EXPECT_EQ(client.TypesIn(Session::STATE_RECEIVEDACCEPT), all);
    EXPECT_EQ(streamer.TypesIn(Session::STATE_RECEIVEDINITIATE), all);
    EXPECT_EQ(streamer.TypesIn(Session::STATE_SENTACCEPT), all);
    // A sound channel and three control channels on each side; the received sessions in one
    // call.
    EXPECT_EQ(client.Channels(), 4u);
    EXPECT_EQ(streamer.Channels(), 4u);
    size_t incoming_sessions = 0;
    streamer_peer.Run([&] {
        ASSERT_NE(streamer.client()->incoming_call(), nullptr);
        incoming_sessions = streamer.client()->incoming_call()->sessions().size();
    });
    EXPECT_EQ(incoming_sessions, 4u);

    client_peer.Run([&] { call->Terminate(); });
    ASSERT_TRUE(client.WaitAll(Session::STATE_DEINIT, 4)) << "the placing side's sessions stay";
    ASSERT_TRUE(streamer.WaitAll(Session::STATE_DEINIT, 4)) << "the answering side's sessions stay";
    EXPECT_EQ(streamer.TypesIn(Session::STATE_RECEIVEDTERMINATE), all);
    ASSERT_TRUE(client.WaitCallsGone());
    ASSERT_TRUE(streamer.WaitCallsGone());
    EXPECT_EQ(client.Channels(), 0u);
    EXPECT_EQ(streamer.Channels(), 0u);
}
