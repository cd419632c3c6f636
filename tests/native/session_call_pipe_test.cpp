// A call end to end between two real session managers joined by the in-memory stanza pipe: the
// client places its four sessions, the streamer's media session client (the test streamer's end)
// admits them into one call and accepts, the channels are made on both sides over real
// peer-to-peer transports on 127.0.0.1 and every session comes in progress; sound packages the
// streamer's engine writes reach the client's engine through the real RTP sound channels; the
// hang-up ends every session on both sides and empties every channel list. The RTP channels bind
// the fixed loopback ports, so this test runs alone among the tests that do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
#include "tests/peers/streamer_session_client.h"

using cricket::CVR_Call;
using cricket::Session;

namespace {

const char kClient[] = "me@corvane.net/client";
const char kStreamer[] = "me@corvane.net/streamer";

// The real engine for the byte channels (pseudo-TCP over the session's transports) and the
// sound channel (oRTP over the loopback ports: the client's receive port and the streamer's send
// port differ, so both ends live in one process); recording media channels for video, whose
// channels no placed call makes.
class PipeEngine : public cricket::CVR_MediaEngine {
public:
    PipeEngine(bool host_mode, ControlCipher* cipher) : CVR_MediaEngine(host_mode, cipher) {}
    ~PipeEngine() override {
        for (cricket::CVR_BaseChannel* c : rtp_) {
            delete c;
        }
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
            for (const char* type :
                 {cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP, cricket::NS_SESSION_DC,
                  cricket::NS_SESSION_RV, cricket::NS_SESSION_PV}) {
                peer_->manager()->RemoveClient(type);
            }
            // The answering side is the streamer's end; the placing side the client's own.
            engine_ = new PipeEngine(answer_, &cipher_);
            if (answer_) {
                client_.reset(new cvr::peers::StreamerSessionClient(buzz::Jid(peer_->jid()),
                                                                    peer_->manager(), engine_));
            } else {
                client_.reset(new cricket::MediaSessionClient(buzz::Jid(peer_->jid()),
                                                              peer_->manager(), engine_));
            }
            client_->SignalCallCreate.connect(this, &CallSide::OnCallCreate);
            client_->SignalCallDestroy.connect(this, &CallSide::OnCallDestroy);
        });
    }
    ~CallSide() {
        peer_->Run([this] { client_.reset(); });
    }

    cricket::MediaSessionClient* client() { return client_.get(); }
    // Owned by the client's channel manager.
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
    PipeEngine* engine_ = nullptr;
    std::unique_ptr<cricket::MediaSessionClient> client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::multiset<int>> states_;
    int live_ = 0, destroyed_ = 0;
};

const std::set<std::string> kAllTypes = {cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV,
                                         cricket::NS_SESSION_DC, cricket::NS_COMMON_SESSION};

// The client and the streamer joined by the pipe, each with its media session client.
class CallPipe : public ::testing::Test {
protected:
    // Places the client's four sessions to the streamer in the client's order, focuses the call
    // and waits until every session is in progress on both sides.
    ::testing::AssertionResult PlaceCallAndWaitUntilUp() {
        client_peer_.Run([&] {
            call_ = client_.client()->CreateCall(false, false);
            for (const char* type : {cricket::NS_JINGLE_RTP, cricket::NS_SESSION_RV,
                                     cricket::NS_SESSION_DC, "Common session:data"}) {
                if (call_->InitiateSession(buzz::Jid(kStreamer), type) == nullptr) {
                    call_ = nullptr;
                    return;
                }
            }
            client_.client()->SetFocus(call_);
        });
        if (call_ == nullptr) {
            return ::testing::AssertionFailure() << "a session of the call was not made";
        }
        if (!client_.WaitAll(Session::STATE_INPROGRESS, 4) ||
            !streamer_.WaitAll(Session::STATE_INPROGRESS, 4)) {
            return ::testing::AssertionFailure()
                   << "not in progress on the placing side:" << client_.Missing(12, kAllTypes)
                   << "; on the answering side:" << streamer_.Missing(12, kAllTypes);
        }
        return ::testing::AssertionSuccess();
    }

    HostOnlyAllocator streamer_allocator_;
    SessionPeer client_peer_{kClient}, streamer_peer_{kStreamer, &streamer_allocator_};
    StanzaPipe pipe_{&client_peer_, &streamer_peer_};
    CallSide client_{&client_peer_, false}, streamer_{&streamer_peer_, true};
    CVR_Call* call_ = nullptr;
};

}  // namespace

TEST_F(CallPipe, APlacedCallComesUpOnBothSidesAndItsHangUpReleasesEveryChannel) {
    // Every session comes up, the sound session too: the answering side reads the client's
    // attribute-less sound description as one "audio" content.
    ASSERT_TRUE(PlaceCallAndWaitUntilUp());
    const std::set<std::string>& all = kAllTypes;
    EXPECT_EQ(client_.TypesIn(Session::STATE_INPROGRESS), all);
    EXPECT_EQ(client_.TypesIn(Session::STATE_RECEIVEDACCEPT), all);
    EXPECT_EQ(streamer_.TypesIn(Session::STATE_RECEIVEDINITIATE), all);
    EXPECT_EQ(streamer_.TypesIn(Session::STATE_SENTACCEPT), all);
    // A sound channel and three control channels on each side; the received sessions in one
    // call.
    EXPECT_EQ(client_.Channels(), 4u);
    EXPECT_EQ(streamer_.Channels(), 4u);
    size_t incoming_sessions = 0;
    streamer_peer_.Run([&] {
        ASSERT_NE(streamer_.client()->incoming_call(), nullptr);
        incoming_sessions = streamer_.client()->incoming_call()->sessions().size();
    });
    EXPECT_EQ(incoming_sessions, 4u);

    client_peer_.Run([&] { call_->Terminate(); });
    ASSERT_TRUE(client_.WaitAll(Session::STATE_DEINIT, 4)) << "the placing side's sessions stay";
    ASSERT_TRUE(streamer_.WaitAll(Session::STATE_DEINIT, 4))
        << "the answering side's sessions stay";
    EXPECT_EQ(streamer_.TypesIn(Session::STATE_RECEIVEDTERMINATE), all);
    ASSERT_TRUE(client_.WaitCallsGone());
    ASSERT_TRUE(streamer_.WaitCallsGone());
    EXPECT_EQ(client_.Channels(), 0u);
    EXPECT_EQ(streamer_.Channels(), 0u);
}

// Sound packages the streamer's engine writes reach the client's engine over the call: through
// the host sound channel's oRTP send session and its loopback sender, the channel layer, the
// sessions' real transports, the client's channel layer and its oRTP receive session.
TEST_F(CallPipe, SoundPackagesCrossTheCallFromTheStreamersEngineToTheClients) {
    ASSERT_TRUE(PlaceCallAndWaitUntilUp());

    // The streamer writes a numbered package every 10 ms; a write the channel refuses (not
    // sending yet) is not counted.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int n = 0; !stop && n < 3000; ++n) {
            const std::string package = "sound package " + std::to_string(n);
            void* block = std::malloc(package.size());
            std::memcpy(block, package.data(), package.size());
            if (streamer_.engine()->SendData(cricket::CHANNEL_SOUND, block, int(package.size())) >
                0) {
                ++written;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The client reads as the session code's audio thread does: a read with nothing due gives 0
    // and the next read waits again.
    const int kWanted = 20;
    std::vector<int> heard;
    std::string odd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (int(heard.size()) < kWanted && std::chrono::steady_clock::now() < deadline) {
        char buf[2048];
        const int got = client_.engine()->ReceiveData(cricket::CHANNEL_SOUND, buf, sizeof buf);
        if (got < 0) {
            odd = "(the client's engine has no sound channel)";
            break;
        }
        if (got == 0) {
            continue;
        }
        const std::string package(buf, size_t(got));
        if (package.rfind("sound package ", 0) != 0) {
            odd = package;
            break;
        }
        heard.push_back(std::atoi(package.c_str() + 14));
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(odd.empty()) << "a read that is no package of the streamer's: " << odd;
    ASSERT_EQ(int(heard.size()), kWanted) << "sound packages heard in 30 s: " << heard.size()
                                          << " of " << written.load() << " written";
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_GT(heard[i], heard[i - 1]) << "packages out of order at " << i;
    }
    cricket::ChannelInfo info;
    ASSERT_TRUE(client_.engine()->GetChannelInfo(cricket::CHANNEL_SOUND, &info));
    EXPECT_GE(info.packets_received, kWanted);

    client_peer_.Run([&] { call_->Terminate(); });
    ASSERT_TRUE(client_.WaitCallsGone());
    ASSERT_TRUE(streamer_.WaitCallsGone());
    EXPECT_EQ(client_.Channels(), 0u);
    EXPECT_EQ(streamer_.Channels(), 0u);
}
