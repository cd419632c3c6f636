// Runs an XMPP client's tasks on the signalling thread: the pump is the task runner, owns the
// client as its child task and wakes itself by posting to the current thread.
#pragma once

#include "compat/jingle/portable/task.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/portable/xmppclient.h"

class XmppPumpNotify {
public:
    virtual ~XmppPumpNotify() = default;
    virtual void OnStateChange(buzz::XmppEngine::State state) = 0;
};

class XmppPump : public talk_base::MessageHandler, public talk_base::TaskRunner {
public:
    explicit XmppPump(XmppPumpNotify* notify = nullptr);
    ~XmppPump() override;

    buzz::XmppClient* client() { return client_; }
    void Login(const buzz::XmppClientSettings& settings, buzz::AsyncSocket* socket, void* preAuth);
    void RegisterAccount(const buzz::XmppClientSettings& settings, buzz::AsyncSocket* socket,
                         void* preAuth);
    void Disconnect();
    buzz::XmppReturnStatus SendStanza(const buzz::XmlElement* stanza);
    buzz::XmppEngine::State state() const { return state_; }

    void WakeTasks() override;
    int64_t CurrentTime() override;
    void OnMessage(talk_base::Message* msg) override;

private:
    void SetState(buzz::XmppEngine::State state);
    void Start(const buzz::XmppClientSettings& settings, buzz::AsyncSocket* socket,
               bool registerMode);
    bool HasLiveClient();

    buzz::XmppClient* client_;
    buzz::XmppEngine::State state_ = buzz::XmppEngine::STATE_NONE;
    XmppPumpNotify* notify_;
    talk_base::Thread* thread_ = nullptr;
};
