// An in-memory stand-in for the peer-to-peer transport of two Jingle sessions: each side has a
// signalling and a worker thread; a transport channel made for a content on one side is linked
// to the channel of the same content on the other, packets cross on the receiver's worker
// thread, and the link can lose packets (deterministically from a seed). Both channels become
// writable once both exist; a packet that reaches a channel nobody listens to yet waits for its
// listener (as the real transport keeps early checks), for up to kListenWaitMs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "compat/jingle/portable/thread.h"
#include "session/cvr/media/portable/channel_session.h"
#include "tests/native/jingle_test_support.h"

namespace fake_p2p {

class FakeSession;

struct LinkConditions {
    double loss = 0;
    double duplicate = 0;
    uint32_t seed = 7;
};

class FakeTransportChannel : public cricket::TransportChannel {
public:
    FakeTransportChannel(FakeSession* session, const std::string& content, const std::string& name)
        : cricket::TransportChannel(name, content), session_(session), content_(content) {}

    int SendPacket(const char* data, size_t len) override;
    int SetOption(talk_base::Socket::Option option, int value) override {
        options_[option] = value;
        return 0;
    }
    int GetError() override { return error_; }
    void MakeWritable() { set_writable(true); }

    std::map<int, int> options_;
    int error_ = 0;
    size_t packets_sent_ = 0;
    FakeSession* session_;
    std::string content_;
};

// The two sessions of one call and the packets between them.
class FakeNetwork;

class FakeSession : public cricket::Session, public talk_base::MessageHandler {
public:
    FakeSession(FakeNetwork* network, int side, bool initiator)
        : network_(network), side_(side), initiator_(initiator) {
        InstallPlainThreadStarter();
        signaling_.Start();
        worker_.Start();
    }
    ~FakeSession() override {
        worker_.Stop();
        signaling_.Stop();
    }

    talk_base::Thread* signaling_thread() override { return &signaling_; }
    talk_base::Thread* worker_thread() override { return &worker_; }
    bool initiator() const override { return initiator_; }
    cricket::TransportChannel* CreateChannel(const std::string& content,
                                             const std::string& name) override;
    // On the worker thread, as the real session does: the destroyed signal fires there.
    void DestroyChannel(const std::string& content, const std::string& name) override;

    // Emits a route change on the worker thread.
    void ChangeRoute(const std::string& content, const std::string& address);
    // Emits the connection text on the worker thread.
    void SendConnectionText(const std::string& content, const std::string& text);

    FakeTransportChannel* Find(const std::string& content);
    size_t destroyed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return destroyed_;
    }

    void OnMessage(talk_base::Message* msg) override;

    enum { MSG_PACKET, MSG_WRITABLE, MSG_DESTROY, MSG_ROUTE, MSG_TEXT };
    struct Payload : talk_base::MessageData {
        std::string content;
        std::string text;
        std::vector<char> bytes;
        int waited_ms = 0;  // a packet waiting for its channel's listener
    };

    // A channel this session makes is writable before anyone listens to it.
    bool writable_on_creation_ = false;
    FakeNetwork* network_;
    int side_;
    bool initiator_;
    talk_base::Thread signaling_, worker_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FakeTransportChannel>> channels_;
    size_t destroyed_ = 0;
};

class FakeNetwork {
public:
    static constexpr int kListenWaitMs = 5000;

    explicit FakeNetwork(const LinkConditions& conditions = {})
        : conditions_(conditions), rng_(conditions.seed) {}

    FakeSession* side(int i) { return sessions_[i]; }
    void Attach(FakeSession* a, FakeSession* b) {
        sessions_[0] = a;
        sessions_[1] = b;
    }
    void SetLoss(double loss) {
        std::lock_guard<std::mutex> lock(mutex_);
        conditions_.loss = loss;
    }

    // A packet leaves side `from`: it reaches the other side's worker unless lost.
    void Carry(int from, const std::string& content, const char* data, size_t len) {
        int copies = 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++packets_;
            if (Chance(conditions_.loss)) {
                ++lost_;
                return;
            }
            if (Chance(conditions_.duplicate)) {
                copies = 2;
            }
        }
        FakeSession* to = sessions_[1 - from];
        for (int i = 0; i < copies; ++i) {
            auto* payload = new FakeSession::Payload;
            payload->content = content;
            payload->bytes.assign(data, data + len);
            to->worker_thread()->Post(to, FakeSession::MSG_PACKET, payload);
        }
    }

    // Both sides hold a channel for the content: both become writable.
    void ChannelMade(const std::string& content) {
        if (!sessions_[0]->Find(content) || !sessions_[1]->Find(content)) {
            return;
        }
        for (FakeSession* s : sessions_) {
            auto* payload = new FakeSession::Payload;
            payload->content = content;
            s->worker_thread()->Post(s, FakeSession::MSG_WRITABLE, payload);
        }
    }

    uint64_t packets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    uint64_t lost() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }

private:
    bool Chance(double p) {
        return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p;
    }

    std::mutex mutex_;
    LinkConditions conditions_;
    std::mt19937 rng_;
    FakeSession* sessions_[2] = {nullptr, nullptr};
    uint64_t packets_ = 0, lost_ = 0;
};

inline int FakeTransportChannel::SendPacket(const char* data, size_t len) {
    ++packets_sent_;
    session_->network_->Carry(session_->side_, content_, data, len);
    return int(len);
}

inline cricket::TransportChannel* FakeSession::CreateChannel(const std::string& content,
                                                             const std::string& name) {
    FakeTransportChannel* made;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = channels_[content];
        if (slot) {
            return nullptr;
        }
        slot.reset(new FakeTransportChannel(this, content, name));
        made = slot.get();
    }
    if (writable_on_creation_) {
        made->MakeWritable();
    }
    network_->ChannelMade(content);
    return made;
}

inline FakeTransportChannel* FakeSession::Find(const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(content);
    return it == channels_.end() ? nullptr : it->second.get();
}

inline void FakeSession::DestroyChannel(const std::string& content, const std::string&) {
    auto* payload = new Payload;
    payload->content = content;
    worker_.Send(this, MSG_DESTROY, payload);
}

inline void FakeSession::ChangeRoute(const std::string& content, const std::string& address) {
    auto* payload = new Payload;
    payload->content = content;
    payload->text = address;
    worker_.Post(this, MSG_ROUTE, payload);
}

inline void FakeSession::SendConnectionText(const std::string& content, const std::string& text) {
    auto* payload = new Payload;
    payload->content = content;
    payload->text = text;
    worker_.Post(this, MSG_TEXT, payload);
}

inline void FakeSession::OnMessage(talk_base::Message* msg) {
    std::unique_ptr<Payload> payload(static_cast<Payload*>(msg->pdata));
    msg->pdata = nullptr;
    FakeTransportChannel* channel = Find(payload->content);
    if (!channel) {
        return;  // destroyed meanwhile: the packet is lost
    }
    switch (msg->message_id) {
        case MSG_PACKET:
            if (channel->SignalReadPacket.is_empty() &&
                payload->waited_ms < FakeNetwork::kListenWaitMs) {
                // Signals are wired on this thread: the listener is on its way.
                ++payload->waited_ms;
                worker_.PostDelayed(1, this, MSG_PACKET, payload.release());
                break;
            }
            channel->SignalReadPacket(channel, payload->bytes.data(), payload->bytes.size());
            break;
        case MSG_WRITABLE:
            channel->MakeWritable();
            break;
        case MSG_ROUTE: {
            talk_base::SocketAddress remote;
            remote.FromString(payload->text);
            channel->SignalRouteChange(channel, remote);
            break;
        }
        case MSG_TEXT:
            channel->SignalConnectionText(payload->text);
            break;
        case MSG_DESTROY: {
            channel->SignalDestroyed(channel);
            std::lock_guard<std::mutex> lock(mutex_);
            channels_.erase(payload->content);
            ++destroyed_;
            break;
        }
        default:
            break;
    }
}

}  // namespace fake_p2p
