// A stand-in session manager for the call and its session client: sessions that send nothing,
// record what is asked of them and let the test play the peer (answer, reject, terminate,
// initiate). Like the real manager it reports sessions to their type's client, destroys a
// terminated or rejected session through a message on the signalling thread, and reports state
// 13 before a session is deleted.
//
// Threads: the test's thread is the signalling thread (wrapped); channels' transports are made
// on the worker thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/thread.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/session_manager.h"
#include "tests/native/fake_media.h"
#include "tests/native/jingle_test_support.h"

namespace fake_session {

class StubManager;

class StubSession : public cricket::Session {
public:
    StubSession(StubManager* manager, const std::string& id, const std::string& type,
                const std::string& local, const std::string& remote, bool received);

    talk_base::Thread* signaling_thread() override;
    talk_base::Thread* worker_thread() override;
    bool initiator() const override { return !received_; }
    cricket::TransportChannel* CreateChannel(const std::string& content,
                                             const std::string& name) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto& slot = transports_[content + "/" + name];
        slot.reset(new fake_media::ScriptedTransport(name, content));
        return slot.get();
    }
    void DestroyChannel(const std::string& content, const std::string& name) override {
        std::lock_guard<std::mutex> hold(lock_);
        transports_.erase(content + "/" + name);
    }
    size_t transports() {
        std::lock_guard<std::mutex> hold(lock_);
        return transports_.size();
    }
    // The transport made for "content/name", or null.
    fake_media::ScriptedTransport* transport(const std::string& key) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = transports_.find(key);
        return it == transports_.end() ? nullptr : it->second.get();
    }
    std::vector<std::string> transport_keys() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> keys;
        for (const auto& entry : transports_) {
            keys.push_back(entry.first);
        }
        return keys;
    }

    State state() const override { return state_; }
    const cricket::SessionDescription* local_description() const override { return local_.get(); }
    const cricket::SessionDescription* remote_description() const override { return remote_.get(); }
    const std::string& id() const override { return id_; }
    const std::string& session_type() const override { return type_; }
    const std::string& local_name() const override { return local_name_; }
    const std::string& remote_name() const override { return remote_name_; }

    bool Initiate(const std::string& to, cricket::SessionDescription* offer) override;
    bool Accept(cricket::SessionDescription* answer) override;
    bool Reject() override;
    bool Terminate() override;

    // The peer's side.
    void PeerAccepts() {
        remote_.reset(cricket::CreateMediaAnswer(local_.get()));
        Enter(STATE_RECEIVEDACCEPT);
    }
    void Enter(State state) {
        state_ = state;
        SignalState(this, state);
    }
    void SetRemote(cricket::SessionDescription* description) { remote_.reset(description); }

private:
    StubManager* manager_;
    std::string id_, type_, local_name_, remote_name_;
    bool received_;
    State state_ = STATE_INIT;
    std::unique_ptr<cricket::SessionDescription> local_, remote_;
    std::mutex lock_;
    std::map<std::string, std::unique_ptr<fake_media::ScriptedTransport>> transports_;
};

class StubManager : public cricket::SessionManager, public talk_base::MessageHandler {
public:
    explicit StubManager(talk_base::Thread* worker) : cricket::SessionManager(nullptr, worker) {}
    ~StubManager() override {
        signaling_thread()->Clear(this);
        while (!sessions_.empty()) {
            DestroySession(sessions_.begin()->second);
        }
    }

    cricket::Session* CreateSession(const std::string& local_name,
                                    const std::string& session_type) override {
        cricket::SessionClient* client = GetClient(session_type);
        if (client == nullptr || refuse_sessions) {
            return nullptr;
        }
        auto* session = new StubSession(this, "s" + std::to_string(++next_), session_type,
                                        local_name, "", false);
        sessions_[session->id()] = session;
        client->OnSessionCreate(session, false);
        return session;
    }

    void DestroySession(cricket::Session* session) override {
        auto it = sessions_.find(session->id());
        if (it == sessions_.end()) {
            return;
        }
        sessions_.erase(it);
        auto* stub = static_cast<StubSession*>(session);
        log.push_back("destroy " + session->id());
        stub->Enter(cricket::Session::STATE_DEINIT);
        if (cricket::SessionClient* client = GetClient(session->session_type())) {
            client->OnSessionDestroy(session);
        }
        delete stub;
    }

    // A received initiate from `from` with the offer (taken): the session is made, reported to
    // its client and enters state 2. Null when no client serves the type.
    StubSession* Receive(const std::string& from, const std::string& type,
                         cricket::SessionDescription* offer) {
        cricket::SessionClient* client = GetClient(type);
        if (client == nullptr) {
            delete offer;
            return nullptr;
        }
        auto* session =
            new StubSession(this, "r" + std::to_string(++next_), type, "me", from, true);
        sessions_[session->id()] = session;
        session->SetRemote(offer);
        client->OnSessionCreate(session, true);
        session->Enter(cricket::Session::STATE_RECEIVEDINITIATE);
        return session;
    }

    // A session that sent or received a reject or terminate goes, as the real manager's do,
    // through a message.
    void DestroyLater(cricket::Session* session) {
        signaling_thread()->Post(this, 0,
                                 new talk_base::TypedMessageData<std::string>(session->id()));
    }
    void OnMessage(talk_base::Message* msg) override {
        auto* data = static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata);
        auto it = sessions_.find(data->data());
        delete data;
        if (it != sessions_.end()) {
            DestroySession(it->second);
        }
    }

    StubSession* Find(const std::string& id) {
        auto it = sessions_.find(id);
        return it == sessions_.end() ? nullptr : it->second;
    }
    size_t live_sessions() const { return sessions_.size(); }

    std::vector<std::string> log;  // "initiate s1 TYPE to", "accept r2", "reject r3", ...
    bool refuse_sessions = false;

private:
    std::map<std::string, StubSession*> sessions_;
    int next_ = 0;
};

inline StubSession::StubSession(StubManager* manager, const std::string& id,
                                const std::string& type, const std::string& local,
                                const std::string& remote, bool received)
    : manager_(manager),
      id_(id),
      type_(type),
      local_name_(local),
      remote_name_(remote),
      received_(received) {}

inline talk_base::Thread* StubSession::signaling_thread() {
    return manager_->signaling_thread();
}
inline talk_base::Thread* StubSession::worker_thread() {
    return manager_->worker_thread();
}

inline bool StubSession::Initiate(const std::string& to, cricket::SessionDescription* offer) {
    manager_->log.push_back("initiate " + id_ + " " + type_ + " " + to);
    remote_name_ = to;
    local_.reset(offer);
    Enter(STATE_SENTINITIATE);
    return true;
}

inline bool StubSession::Accept(cricket::SessionDescription* answer) {
    manager_->log.push_back("accept " + id_);
    local_.reset(answer);
    Enter(STATE_SENTACCEPT);
    return true;
}

inline bool StubSession::Reject() {
    manager_->log.push_back("reject " + id_);
    Enter(STATE_SENTREJECT);
    manager_->DestroyLater(this);
    return true;
}

inline bool StubSession::Terminate() {
    manager_->log.push_back("terminate " + id_);
    Enter(STATE_SENTTERMINATE);
    manager_->DestroyLater(this);
    return true;
}

// Runs the signalling thread's messages until `done` holds or `ms` passed; whether it holds.
inline bool PumpUntil(talk_base::Thread* thread, const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        thread->ProcessMessages(5);
    }
    return true;
}

}  // namespace fake_session
