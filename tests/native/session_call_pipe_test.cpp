// A call end to end between two real session managers joined by the in-memory stanza pipe: the
// client places its four sessions, the other side's media session client admits them into one
// call and accepts, the channels are made on both sides over real peer-to-peer transports on
// 127.0.0.1 and the byte channels' sessions come in progress; the hang-up ends every session on
// both sides and empties every channel list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/channel_manager.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "tests/native/fake_rtp_media.h"
#include "tests/native/session_pipe_support.h"

using cricket::CVR_Call;
using cricket::Session;

namespace {

const char kClient[] = "me@corvane.net/client";
const char kStreamer[] = "me@corvane.net/streamer";

// The real engine for the byte channels (pseudo-TCP over the session's transports); recording
// media channels for sound and video, whose loopback RTP ports both sides would share here.
class PipeEngine : public cricket::CVR_MediaEngine {
public:
    PipeEngine(ControlCipher* cipher, bool host_mode) : CVR_MediaEngine(host_mode, cipher) {}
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
    // `host_mode`: the engine is the streamer's end's (its "rvideo" channel sends).
    CallSide(SessionPeer* peer, bool answer, bool host_mode = false)
        : peer_(peer), answer_(answer) {
        peer_->Run([this, host_mode] {
            for (const char* type :
                 {cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP, cricket::NS_SESSION_DC,
                  cricket::NS_SESSION_RV, cricket::NS_SESSION_PV}) {
                peer_->manager()->RemoveClient(type);
            }
            engine_ = new PipeEngine(&cipher_, host_mode);
            client_.reset(new cricket::MediaSessionClient(buzz::Jid(peer_->jid()), peer_->manager(),
                                                          engine_));
            client_->SignalCallCreate.connect(this, &CallSide::OnCallCreate);
            client_->SignalCallDestroy.connect(this, &CallSide::OnCallDestroy);
        });
    }
    ~CallSide() {
        peer_->Run([this] { client_.reset(); });
    }

    cricket::MediaSessionClient* client() { return client_.get(); }
    // Owned by the session client's channel manager.
    cricket::CVR_MediaEngine* engine() { return engine_; }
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
    cricket::CVR_MediaEngine* engine_ = nullptr;
    std::unique_ptr<cricket::MediaSessionClient> client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::multiset<int>> states_;
    int live_ = 0, destroyed_ = 0;
};

// Receives blocks of one size from an engine's channel type on a plain thread, as the session
// code's readers do, until a receive returns anything else (0 once the channel closed, -1 when
// no channel of the type is registered).
class ChannelReader {
public:
    ChannelReader(const char* name, cricket::CVR_MediaEngine* engine, int type, int size)
        : name_(name) {
        thread_ = std::thread([this, engine, type, size] {
            std::vector<uint8_t> block(size_t(size), 0);
            int n;
            while ((n = engine->ReceiveData(type, block.data(), size)) == size) {
                std::lock_guard<std::mutex> lock(mutex_);
                blocks_.push_back(block);
                changed_.notify_all();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            last_ = n;
            ended_ = true;
            changed_.notify_all();
        });
    }
    // A reader that never returns would use the engine after its end: the program stops here
    // with the reader's name rather than hang or crash later.
    ~ChannelReader() {
        if (!WaitEnded(60)) {
            fprintf(stderr, "the reader of %s never returned; stopping the test program\n", name_);
            fflush(stderr);
            std::abort();
        }
        thread_.join();
    }
    const char* name() const { return name_; }
    bool WaitBlocks(size_t n, int seconds = 30) {
        return WaitFor(mutex_, changed_, seconds, [&] { return blocks_.size() >= n; });
    }
    bool WaitEnded(int seconds) {
        return WaitFor(mutex_, changed_, seconds, [&] { return ended_; });
    }
    std::vector<uint8_t> block(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < blocks_.size() ? blocks_[i] : std::vector<uint8_t>();
    }
    int last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    const char* name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> blocks_;
    int last_ = 1;
    bool ended_ = false;
    std::thread thread_;  // last: it uses the members above
};

// Sends a block of `size` bytes, each `fill`, through the engine (which takes a heap block).
int SendBlock(cricket::CVR_MediaEngine* engine, int type, int size, uint8_t fill) {
    void* block = std::malloc(size_t(size));
    std::memset(block, fill, size_t(size));
    return engine->SendData(type, block, size);
}

// Polls `done` every 10 ms for up to `seconds`.
bool Within(int seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void PlaceCall(SessionPeer* peer, CallSide* side, CVR_Call** call) {
    peer->Run([&] {
        *call = side->client()->CreateCall(false, false);
        for (const char* type : {cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV,
                                 cricket::NS_SESSION_DC, "Common session:data"}) {
            ASSERT_NE((*call)->InitiateSession(buzz::Jid(kStreamer), type), nullptr) << type;
        }
        side->client()->SetFocus(*call);
    });
}

}  // namespace

TEST(CallPipe, APlacedCallComesUpOnBothSidesAndItsHangUpReleasesEveryChannel) {
    HostOnlyAllocator streamer_allocator;
    SessionPeer client_peer(kClient), streamer_peer(kStreamer, &streamer_allocator);
    StanzaPipe pipe(&client_peer, &streamer_peer);
    CallSide client(&client_peer, false), streamer(&streamer_peer, true);

    CVR_Call* call = nullptr;
    PlaceCall(&client_peer, &client, &call);
    const std::set<std::string> all = {cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV,
                                       cricket::NS_SESSION_DC, cricket::NS_COMMON_SESSION};
    // The byte channels' sessions come up. The sound session is received but not answered:
    // its written description element carries no attributes, so the answering side reads no
    // contents, makes no channel and has no answer to write.
    const std::set<std::string> bytes = {cricket::NS_SESSION_RV, cricket::NS_SESSION_DC,
                                         cricket::NS_COMMON_SESSION};
    ASSERT_TRUE(client.WaitAll(Session::STATE_INPROGRESS, 3))
        << "not in progress on the placing side:" << client.Missing(12, bytes)
        << "; on the answering side:" << streamer.Missing(12, bytes);
    ASSERT_TRUE(streamer.WaitAll(Session::STATE_INPROGRESS, 3))
        << "not in progress on the answering side:" << streamer.Missing(12, bytes);
    EXPECT_EQ(client.TypesIn(Session::STATE_INPROGRESS), bytes);
    EXPECT_EQ(client.TypesIn(Session::STATE_RECEIVEDACCEPT), bytes);
    EXPECT_EQ(streamer.TypesIn(Session::STATE_RECEIVEDINITIATE), all);
    EXPECT_EQ(streamer.TypesIn(Session::STATE_SENTACCEPT), bytes);
    // The sound channel and three control channels here, the three control channels there; the
    // received sessions in one call.
    EXPECT_EQ(client.Channels(), 4u);
    EXPECT_EQ(streamer.Channels(), 3u);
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

// The streamer's end runs its engine in host mode, with readers blocked in the control and
// data channels as the streamer's session code has them; the client's end reads its control,
// video and data channels. Whichever end hangs up, every reader on both ends returns and both
// engines let go of every channel, while the signalling threads run freely.
TEST(CallPipe, EitherEndHangingUpWakesEveryReaderAndReleasesBothEngines) {
    for (const bool streamer_ends : {false, true}) {
        SCOPED_TRACE(streamer_ends ? "the streamer hangs up" : "the client hangs up");
        HostOnlyAllocator streamer_allocator;
        SessionPeer client_peer(kClient), streamer_peer(kStreamer, &streamer_allocator);
        StanzaPipe pipe(&client_peer, &streamer_peer);
        CallSide client(&client_peer, false), streamer(&streamer_peer, true, true);
        CVR_Call* call = nullptr;
        PlaceCall(&client_peer, &client, &call);
        ASSERT_TRUE(client.WaitAll(Session::STATE_INPROGRESS, 3));
        ASSERT_TRUE(streamer.WaitAll(Session::STATE_INPROGRESS, 3));
        // Control, video-receive or video-send, and data on each end.
        EXPECT_EQ(client.engine()->live_channels(), 3u);
        EXPECT_EQ(streamer.engine()->live_channels(), 3u);

        // What each end reads and what the other end sends it: channel type, block size, fill.
        struct Flow {
            const char* name;
            CallSide* reading;
            CallSide* sending;
            int type, size;
            uint8_t fill;
        };
        const Flow flows[] = {
            {"the streamer's control channel", &streamer, &client, cricket::CHANNEL_CONTROL, 12,
             0xc1},
            {"the streamer's data channel", &streamer, &client, cricket::CHANNEL_DATA, 64, 0xd1},
            {"the client's control channel", &client, &streamer, cricket::CHANNEL_CONTROL, 12,
             0xc2},
            {"the client's video channel", &client, &streamer, cricket::CHANNEL_VIDEO, 100, 0x71},
            {"the client's data channel", &client, &streamer, cricket::CHANNEL_DATA, 64, 0xd2},
        };
        std::vector<std::unique_ptr<ChannelReader>> readers;
        for (const Flow& f : flows) {
            readers.emplace_back(new ChannelReader(f.name, f.reading->engine(), f.type, f.size));
        }
        for (size_t i = 0; i < readers.size(); ++i) {
            const Flow& f = flows[i];
            EXPECT_EQ(SendBlock(f.sending->engine(), f.type, f.size, f.fill), f.size) << f.name;
            ASSERT_TRUE(readers[i]->WaitBlocks(1)) << f.name << " got nothing";
            EXPECT_EQ(readers[i]->block(0), std::vector<uint8_t>(size_t(f.size), f.fill)) << f.name;
        }

        if (streamer_ends) {
            streamer_peer.Run([&] {
                ASSERT_NE(streamer.client()->incoming_call(), nullptr);
                streamer.client()->incoming_call()->Terminate();
            });
        } else {
            client_peer.Run([&] { call->Terminate(); });
        }
        ASSERT_TRUE(client.WaitAll(Session::STATE_DEINIT, 4)) << "the client's sessions stay";
        ASSERT_TRUE(streamer.WaitAll(Session::STATE_DEINIT, 4)) << "the streamer's sessions stay";
        ASSERT_TRUE(client.WaitCallsGone());
        ASSERT_TRUE(streamer.WaitCallsGone());
        for (auto& reader : readers) {
            // The next receive was blocked (0) or came after the channel's release (-1).
            EXPECT_TRUE(reader->WaitEnded(30)) << reader->name() << ": the reader was not woken";
            EXPECT_LE(reader->last(), 0) << reader->name();
        }
        EXPECT_TRUE(Within(30, [&] { return streamer.engine()->live_channels() == 0; }))
            << streamer.engine()->live_channels() << " channels left in the streamer's engine";
        EXPECT_TRUE(Within(30, [&] { return client.engine()->live_channels() == 0; }))
            << client.engine()->live_channels() << " channels left in the client's engine";
        EXPECT_EQ(client.Channels(), 0u);
        EXPECT_EQ(streamer.Channels(), 0u);
    }
}
