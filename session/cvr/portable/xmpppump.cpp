/*
 * Drives one XMPP client from a thread's message loop and passes its state changes to a listener.
 * A wake-up posts a message to the pump, and its delivery runs the tasks. States from the client
 * and from the pump itself all go through SetState, which drops repeats.
 */
#include "session/cvr/portable/xmpppump.h"

#include "compat/jingle/portable/timeutils.h"

XmppPump::XmppPump(XmppPumpNotify* notify)
    : client_(new buzz::XmppClient(this)), notify_(notify), thread_(talk_base::Thread::Current()) {}

XmppPump::~XmppPump() {
    // Ending the tasks may post wake-ups for this pump: clear them afterwards.
    AbortAll();
    if (thread_) {
        thread_->Clear(this);
    }
}

// client_ is not reset when the client ends, so Start, Disconnect and SendStanza ask the runner's
// child list before touching it.
bool XmppPump::HasLiveClient() {
    return !AllChildrenDone();
}

void XmppPump::Start(const buzz::XmppClientSettings& settings, buzz::AsyncSocket* socket,
                     bool registerMode) {
    SetState(buzz::XmppEngine::STATE_START);
    if (!HasLiveClient()) {
        // The pump takes over the socket: with no client to hand it to, it is freed here.
        delete socket;
        return;
    }
    client_->SignalStateChange.connect(this, &XmppPump::SetState);
    client_->Connect(settings, "", socket, nullptr, registerMode);
    client_->Start();
}

void XmppPump::Login(const buzz::XmppClientSettings& settings, buzz::AsyncSocket* socket, void*) {
    Start(settings, socket, false);
}

void XmppPump::RegisterAccount(const buzz::XmppClientSettings& settings, buzz::AsyncSocket* socket,
                               void*) {
    Start(settings, socket, true);
}

void XmppPump::Disconnect() {
    if (HasLiveClient()) {
        client_->Disconnect();
    }
    SetState(buzz::XmppEngine::STATE_CLOSED);
}

void XmppPump::SetState(buzz::XmppEngine::State state) {
    if (state != state_) {
        state_ = state;
        if (notify_) {
            notify_->OnStateChange(state);
        }
    }
}

buzz::XmppReturnStatus XmppPump::SendStanza(const buzz::XmlElement* stanza) {
    if (!HasLiveClient()) {
        return buzz::XMPP_RETURN_BADSTATE;
    }
    return client_->SendStanza(stanza);
}

void XmppPump::WakeTasks() {
    // Posts to the calling thread, while the destructor clears the constructing one, so both must
    // be the same.
    if (talk_base::Thread* t = talk_base::Thread::Current()) {
        t->Post(this, 0);
    }
}

int64_t XmppPump::CurrentTime() {
    return talk_base::TimeMs();
}

void XmppPump::OnMessage(talk_base::Message*) {
    RunTasks();
}
