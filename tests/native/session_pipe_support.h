// Session managers for native tests: a peer (its JID, signalling and worker threads, its session
// manager made on the signalling thread, a recording client for the media session types) and an
// in-memory stanza pipe that joins two peers the way the XMPP server would: each outgoing stanza
// is copied, stamped with its sender's JID and handed to the addressee's manager on the
// addressee's signalling thread. Every stanza a peer sends is kept for the test to read, and a
// test can hand a peer a stanza from any JID.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/xmlelement.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/session_client.h"
#include "session/cvr/media/portable/session_manager.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

// A session client for the media session types that records what the manager tells it and the
// states of every session it hears of. Its members are read under `mutex`.
class RecordingSessionClient : public cricket::SessionClient, public sigslot::has_slots<> {
public:
    struct Seen {
        std::vector<int> states;
        bool received = false;
        bool destroyed = false;
        std::vector<int> errors;
        std::vector<std::string> terminate_reasons;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<cricket::Session*, Seen> sessions;
    std::vector<cricket::Session*> order;  // in the order they were made
    // Runs on the signalling thread for each session made, after it was recorded.
    std::function<void(cricket::Session*, bool)> on_create;

    void OnSessionCreate(cricket::Session* session, bool received) override {
        session->SignalState.connect(this, &RecordingSessionClient::OnState);
        session->SignalError.connect(this, &RecordingSessionClient::OnError);
        session->SignalReceivedTerminateReason.connect(this, &RecordingSessionClient::OnReason);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A new session may take the address of one deleted before.
            sessions[session] = Seen();
            sessions[session].received = received;
            order.push_back(session);
            changed.notify_all();
        }
        if (on_create)
            on_create(session, received);
    }
    void OnSessionDestroy(cricket::Session* session) override {
        std::lock_guard<std::mutex> lock(mutex);
        sessions[session].destroyed = true;
        changed.notify_all();
    }
    cricket::SessionDescription* ParseSessionDescription(const buzz::XmlElement* e) override {
        return cricket::ParseMediaSessionDescription(e);
    }
    buzz::XmlElement* WriteSessionDescription(const cricket::SessionDescription* d) override {
        return cricket::WriteMediaSessionDescription(d);
    }

    void OnState(cricket::Session* session, cricket::Session::State state) {
        std::lock_guard<std::mutex> lock(mutex);
        sessions[session].states.push_back(state);
        changed.notify_all();
    }
    void OnError(cricket::Session* session, cricket::Session::Error error) {
        std::lock_guard<std::mutex> lock(mutex);
        sessions[session].errors.push_back(error);
        changed.notify_all();
    }
    void OnReason(cricket::Session* session, const std::string& reason) {
        std::lock_guard<std::mutex> lock(mutex);
        sessions[session].terminate_reasons.push_back(reason);
        changed.notify_all();
    }

    // Waits up to `seconds` for the session to have reported `state`.
    bool WaitState(cricket::Session* session, int state, int seconds = 20) {
        return WaitFor(mutex, changed, seconds, [&] {
            const auto& s = sessions[session].states;
            return std::find(s.begin(), s.end(), state) != s.end();
        });
    }
    // Waits up to `seconds` for the client to have heard of the session's end.
    bool WaitDestroyed(cricket::Session* session, int seconds = 20) {
        return WaitFor(mutex, changed, seconds, [&] { return sessions[session].destroyed; });
    }
    // Waits for the n-th session (from 0) and returns it, or null.
    cricket::Session* WaitSession(size_t n, int seconds = 20) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(seconds),
                              [&] { return order.size() > n; }))
            return nullptr;
        return order[n];
    }
    Seen Get(cricket::Session* session) {
        std::lock_guard<std::mutex> lock(mutex);
        return sessions[session];
    }
};

// One side: JID, threads, manager, client. Transports gather on 127.0.0.1, with their STUN and
// relay servers from `allocator` when one is given (not owned).
class SessionPeer {
public:
    explicit SessionPeer(const std::string& jid, cricket::HttpPortAllocator* allocator = nullptr)
        : jid_(jid) {
        InstallPlainThreadStarter();
        if (!signaling_.Start() || !worker_.Start())
            std::abort();
        RunOn(&signaling_, [this, allocator] {
            manager_ = std::make_unique<cricket::SessionManager>(allocator, &worker_);
            manager_->set_local_addresses({"127.0.0.1"});
            manager_->OnSignalingReady();
            for (const char* type :
                 {cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP, cricket::NS_SESSION_DC,
                  cricket::NS_SESSION_RV, cricket::NS_SESSION_PV})
                manager_->AddClient(type, &client_);
        });
    }
    ~SessionPeer() {
        RunOn(&signaling_, [this] { manager_.reset(); });
        worker_.Stop();
        signaling_.Stop();
    }
    const std::string& jid() const { return jid_; }
    cricket::SessionManager* manager() { return manager_.get(); }
    RecordingSessionClient& client() { return client_; }
    talk_base::Thread* signaling() { return &signaling_; }
    talk_base::Thread* worker() { return &worker_; }
    // Runs `fn` on the signalling thread and waits for it.
    void Run(std::function<void()> fn) { RunOn(&signaling_, fn); }

private:
    std::string jid_;
    talk_base::Thread signaling_, worker_;
    std::unique_ptr<cricket::SessionManager> manager_;
    RecordingSessionClient client_;
};

// An allocator whose relay requests all fail and that names no STUN server, so that its
// transports gather host candidates only.
class HostOnlyAllocator : public cricket::HttpPortAllocator {
public:
    struct Failing : cricket::RelayRequester {
        std::atomic<int> requests{0};
        cricket::HttpResult Get(const Request&) override {
            ++requests;
            return cricket::HttpResult();
        }
    };
    HostOnlyAllocator() : HttpPortAllocator("cvr") {
        SetStunHosts({});
        set_requester(&failing);
    }
    Failing failing;
};

// Joins two peers. Stanzas addressed to anyone else are only kept.
class StanzaPipe : public sigslot::has_slots<> {
public:
    struct Sent {
        std::string from;
        std::unique_ptr<buzz::XmlElement> stanza;
    };

    StanzaPipe(SessionPeer* a, SessionPeer* b) : a_(a), b_(b) {
        a->Run([this, a] { a->manager()->SignalOutgoingMessage.connect(this, &StanzaPipe::OnA); });
        b->Run([this, b] { b->manager()->SignalOutgoingMessage.connect(this, &StanzaPipe::OnB); });
    }
    ~StanzaPipe() {
        a_->Run([this] { a_->manager()->SignalOutgoingMessage.disconnect(this); });
        b_->Run([this] { b_->manager()->SignalOutgoingMessage.disconnect(this); });
        // Deliveries still queued refer to this pipe's peers only, which outlive it.
    }

    // Hands `stanza` (its text) to `to` as sent by `from`, on `to`'s signalling thread.
    static void Deliver(SessionPeer* to, const std::string& from, const buzz::XmlElement& stanza) {
        auto copy = std::make_shared<buzz::XmlElement>(stanza);
        copy->SetAttr(buzz::QN_FROM, from);
        to->Run([to, copy] {
            if (to->manager())
                to->manager()->OnIncomingMessage(copy.get());
        });
    }

    // Stanzas sent by the peer with that JID so far, as text.
    std::vector<std::string> SentBy(const std::string& jid) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Sent& s : sent_)
            if (s.from == jid)
                out.push_back(s.stanza->Str());
        return out;
    }
    // Waits for a stanza from `jid` for which `match` holds; a copy of it, or null.
    std::unique_ptr<buzz::XmlElement> WaitSent(const std::string& jid,
                                               std::function<bool(const buzz::XmlElement&)> match,
                                               int seconds = 20) {
        std::unique_lock<std::mutex> lock(mutex_);
        const buzz::XmlElement* found = nullptr;
        changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (const Sent& s : sent_)
                if (s.from == jid && match(*s.stanza)) {
                    found = s.stanza.get();
                    return true;
                }
            return false;
        });
        return found ? std::make_unique<buzz::XmlElement>(*found) : nullptr;
    }
    // Whether to deliver stanzas between the peers (a test may hold them back).
    void set_deliver(bool deliver) {
        std::lock_guard<std::mutex> lock(mutex_);
        deliver_ = deliver;
    }

private:
    void OnA(cricket::SessionManager*, const buzz::XmlElement* stanza) { Route(a_, b_, *stanza); }
    void OnB(cricket::SessionManager*, const buzz::XmlElement* stanza) { Route(b_, a_, *stanza); }
    // On the sender's signalling thread: keep it, and post it on to the other peer. A post, not
    // a send: the sender's stack must not wait for the other side.
    void Route(SessionPeer* from, SessionPeer* to, const buzz::XmlElement& stanza) {
        bool deliver;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(Sent{from->jid(), std::make_unique<buzz::XmlElement>(stanza)});
            changed_.notify_all();
            deliver = deliver_;
        }
        if (!deliver || stanza.Attr(buzz::QN_TO) != to->jid())
            return;
        auto copy = std::make_shared<buzz::XmlElement>(stanza);
        copy->SetAttr(buzz::QN_FROM, from->jid());
        Post(to, [to, copy] {
            if (to->manager())
                to->manager()->OnIncomingMessage(copy.get());
        });
    }
    static void Post(SessionPeer* to, std::function<void()> fn) {
        struct Runner : talk_base::MessageHandler {
            void OnMessage(talk_base::Message* msg) override {
                static_cast<talk_base::TypedMessageData<std::function<void()>>*>(msg->pdata)
                    ->data()();
                delete msg->pdata;
            }
        };
        static Runner runner;
        to->signaling()->Post(&runner, 0,
                              new talk_base::TypedMessageData<std::function<void()>>(fn));
    }

    SessionPeer* a_;
    SessionPeer* b_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
    bool deliver_ = true;
};
