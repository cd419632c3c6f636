/*
 * Carries out the signalling of media sessions: incoming iq stanzas are checked, matched to a
 * session and turned into state changes, while calls on a session become outgoing stanzas. The
 * manager keeps sessions by id and leaves descriptions to the client registered for the session
 * type, so that client must be added first. State lives on the signalling thread and transports on
 * the worker thread; the two sides talk through posted messages. Gathered candidates travel from
 * worker to signalling and out, the peer's candidates the opposite way. An ended session is
 * deleted by a posted message, after its listeners have run.
 */
#include "session/cvr/media/portable/session_manager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/xmlelement.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/p2ptransportchannel.h"

namespace cricket {

namespace {

const char kTag[] = "SessionManager";
const char NS_STANZAS[] = "urn:ietf:params:xml:ns:xmpp-stanzas";
// Remote candidates held for channels not made yet, per session.
const size_t kMaxHeldCandidates = 64;

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

// Runs a function on a thread and waits for it; runs it at once on that thread itself.
template <class F>
void RunOn(talk_base::Thread* thread, F&& function) {
    // A null thread also means running in the caller, with nobody to wait for.
    if (thread == nullptr || thread->IsCurrent()) {
        function();
        return;
    }
    // The handler lives in this stack frame and holds the function by reference. That works
    // because Send returns after OnMessage has run; with Post both would be gone by then.
    struct Call : talk_base::MessageHandler {
        explicit Call(F& f) : f_(f) {}
        void OnMessage(talk_base::Message*) override { f_(); }
        F& f_;
    } call(function);
    thread->Send(&call);
}

}  // namespace

// One session of the manager. Everything but the transports lives on the signalling thread;
// the transports (`transports_`, `held_`) live on the worker thread.
class SessionImpl : public Session, public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    SessionImpl(SessionManager* manager, const std::string& sid, const std::string& local_name,
                const std::string& remote_name, const std::string& initiator_name,
                const std::string& session_type, bool initiator)
        : manager_(manager),
          sid_(sid),
          local_name_(local_name),
          remote_name_(remote_name),
          initiator_name_(initiator_name),
          session_type_(session_type),
          initiator_(initiator),
          local_addresses_(manager->local_addresses_) {}
    ~SessionImpl() override = default;

    // Session
    talk_base::Thread* signaling_thread() override { return manager_->signaling_thread(); }
    talk_base::Thread* worker_thread() override { return manager_->worker_thread(); }
    bool initiator() const override { return initiator_; }
    TransportChannel* CreateChannel(const std::string& content_name,
                                    const std::string& channel_name) override;
    void DestroyChannel(const std::string& content_name, const std::string& channel_name) override;
    State state() const override { return state_; }
    const SessionDescription* local_description() const override { return local_.get(); }
    const SessionDescription* remote_description() const override { return remote_.get(); }
    const std::string& id() const override { return sid_; }
    const std::string& session_type() const override { return session_type_; }
    const std::string& local_name() const override { return local_name_; }
    const std::string& remote_name() const override { return remote_name_; }
    Error error() const override { return error_; }
    bool Initiate(const std::string& to, SessionDescription* offer) override;
    bool Accept(SessionDescription* answer) override;
    bool Reject() override;
    bool Terminate() override;

    void OnMessage(talk_base::Message* message) override;

    // Signalling thread: the manager's side.
    const std::string& initiator_name() const { return initiator_name_; }
    // Takes ownership of the description and frees the previous one.
    void SetRemoteDescription(SessionDescription* description) { remote_.reset(description); }
    void SetState(State state);
    void SetError(Error error);
    // The peer refused one of our messages (not one of candidates): ERROR_RESPONSE, and the end.
    void OnErrorResponse();
    // The received initiate offered the peer-to-peer transport: its answer is a transport-accept,
    // sent once, before the accept.
    void set_transport_offered(bool offered) { transport_offered_ = offered; }
    void SendTransportAccept();
    // Whether the session has a transport channel of that name (any thread).
    bool HasChannel(const std::string& name);
    void OnAccept(SessionDescription* answer);
    void OnReject();
    void OnTerminate(const std::string& reason);
    void OnRemoteCandidates(const std::vector<Candidate>& candidates);
    void OnSignalingReady();
    // Worker thread: frees every transport left.
    void DestroyTransports();

private:
    // OnMessage serves both threads, so the ids are distinct across them: the id alone tells which
    // thread is running and which members the handler may touch.
    enum {
        MSG_LOCAL_CANDIDATE = 1,  // signalling: a gathered candidate to send
        MSG_WRITABLE,             // signalling: whether every transport is writable
        MSG_REQUEST_SIGNALING,    // signalling: a transport waits to signal
        MSG_DESTROY,              // signalling: the session has ended
        MSG_REMOTE_CANDIDATES,    // worker: candidates the peer sent
        MSG_SIGNALING_READY,      // worker: transports may signal
    };
    // Allocated by the method that posts it and deleted by OnMessage after use.
    struct CandidatesData : talk_base::MessageData {
        std::vector<Candidate> candidates;
    };
    struct FlagData : talk_base::MessageData {
        explicit FlagData(bool f) : flag(f) {}
        bool flag;
    };
    // A transport channel: the proxy handed to the channel and the peer-to-peer channel behind
    // it (destroyed in the order proxy, channel).
    struct Transport {
        std::string content;
        // Declared before the proxy because members are destroyed in reverse order: the proxy was
        // given a pointer to this channel and has to go first.
        std::unique_ptr<P2PTransportChannel> impl;
        std::unique_ptr<TransportChannelProxy> proxy;
        // Set when the channel asked to signal before signalling was ready; cleared when it is
        // told to go ahead.
        bool wants_signaling = false;
    };

    // Sends a message of this session to the peer.
    bool SendMessage(GingleMessage::Type type, buzz::XmlElement* description);
    void SendCandidates(const std::vector<Candidate>& candidates);
    void FlushCandidates();
    void CheckInProgress();

    // Worker thread.
    Transport* MakeTransport(const std::string& content, const std::string& name);
    void StartTransport(Transport* transport);
    void OnLocalCandidate(TransportChannelImpl* channel, const Candidate& candidate);
    void OnTransportRequestSignaling(TransportChannelImpl* channel);
    void OnTransportWritable(TransportChannel* channel);
    void ReportWritable();
    void RouteCandidate(const Candidate& candidate);

    SessionManager* manager_;
    const std::string sid_;
    const std::string local_name_;
    // Empty in a session made by CreateSession until Initiate names the peer, hence not const like
    // its neighbours.
    std::string remote_name_;
    const std::string initiator_name_;
    const std::string session_type_;
    const bool initiator_;
    // Copied at construction and const, so the worker thread reads it without a lock. A later
    // change of the manager's list does not reach this session.
    const std::vector<std::string> local_addresses_;

    // Signalling thread.
    State state_ = STATE_INIT;
    Error error_ = ERROR_NONE;
    std::unique_ptr<SessionDescription> local_;
    std::unique_ptr<SessionDescription> remote_;
    // The last value ReportWritable posted. It is kept because transports may turn writable before
    // the accept, and CheckInProgress has to look at it again when the state changes.
    bool all_writable_ = false;
    // Local candidates wait here until the peer may hear of them: for the initiator once the
    // initiate went out, for the answerer once its accept went out.
    bool candidates_open_ = false;
    std::vector<Candidate> unsent_;
    bool destroy_posted_ = false;
    // Set from the received initiate, so it stays false in a session we initiate and no
    // transport-accept is sent there.
    bool transport_offered_ = false;
    bool transport_accepted_ = false;

    // Names of the transport channels made (worker thread writes, any thread reads).
    std::mutex names_mutex_;
    // Follows the keys of transports_, so that HasChannel can answer on the signalling thread
    // without waiting for the worker.
    std::set<std::string> channel_names_;

    // Worker thread.
    std::map<std::string, std::unique_ptr<Transport>> transports_;  // by channel name
    // Peer candidates whose channel was not found, in order of arrival; StartTransport tries them
    // again.
    std::vector<Candidate> held_;
    bool signaling_ready_ = false;
};

// ---------------------------------------------------------------------------------------------
// Session: signalling side

bool SessionImpl::SendMessage(GingleMessage::Type type, buzz::XmlElement* description) {
    GingleMessage message;
    message.type = type;
    message.to = remote_name_;
    message.stanza_id = manager_->NextStanzaId();
    message.sid = sid_;
    message.initiator = initiator_name_;
    // The message owns the description from here on, so the caller must not free it even when
    // false is returned.
    message.description.reset(description);
    buzz::XmlElement* stanza = WriteGingleMessage(message);
    if (stanza == nullptr) {
        return false;
    }
    manager_->Send(stanza, sid_);
    return true;
}

bool SessionImpl::Initiate(const std::string& to, SessionDescription* offer) {
    // Owned before the first check, so a refused call frees the offer too and the caller must not
    // use it afterwards.
    std::unique_ptr<SessionDescription> owned(offer);
    SessionClient* client = manager_->GetClient(session_type_);
    if (!initiator_ || state_ != STATE_INIT || client == nullptr || offer == nullptr ||
        to.empty()) {
        return false;
    }
    buzz::XmlElement* element = client->WriteSessionDescription(offer);
    if (element == nullptr) {
        Log(talk_base::LS_WARNING, "session " + sid_ + ": the offer has nothing to write");
        return false;
    }
    // SendMessage addresses the stanza to remote_name_, so the peer has to be set first. Answers
    // are later compared with this same string in OnIncomingResponse.
    remote_name_ = to;
    local_ = std::move(owned);
    if (!SendMessage(GingleMessage::INITIATE, element)) {
        return false;
    }
    SetState(STATE_SENTINITIATE);
    // Candidates must follow the initiate: an end that does not know the session id refuses them,
    // as OnIncomingSet does. Those gathered earlier have waited in unsent_ and leave now in one
    // message.
    candidates_open_ = true;
    FlushCandidates();
    return true;
}

bool SessionImpl::Accept(SessionDescription* answer) {
    std::unique_ptr<SessionDescription> owned(answer);
    SessionClient* client = manager_->GetClient(session_type_);
    // For the answering end, and once: after a successful accept the state is STATE_SENTACCEPT, so
    // a second call returns false and its answer is freed.
    if (initiator_ || state_ != STATE_RECEIVEDINITIATE || client == nullptr || answer == nullptr) {
        return false;
    }
    buzz::XmlElement* element = client->WriteSessionDescription(answer);
    if (element == nullptr) {
        Log(talk_base::LS_WARNING, "session " + sid_ + ": the answer has nothing to write");
        return false;
    }
    local_ = std::move(owned);
    // The peer sees transport-accept, then accept, then candidates. The first is skipped when
    // OnIncomingSet has already sent it.
    SendTransportAccept();
    if (!SendMessage(GingleMessage::ACCEPT, element)) {
        return false;
    }
    SetState(STATE_SENTACCEPT);
    candidates_open_ = true;
    FlushCandidates();
    // The transports may have become writable while the session still waited for this accept. That
    // report was stored without effect and need not be repeated, so it is looked at now.
    CheckInProgress();
    return true;
}

bool SessionImpl::Reject() {
    // Valid while the received initiate is unanswered; once accepted, the session is ended with
    // Terminate instead.
    if (state_ != STATE_RECEIVEDINITIATE) {
        return false;
    }
    SendMessage(GingleMessage::REJECT, nullptr);
    SetState(STATE_SENTREJECT);
    return true;
}

bool SessionImpl::Terminate() {
    // In STATE_INIT the peer has heard nothing of the session, and an ended one has nothing left
    // to end; both fall to the default and return false.
    switch (state_) {
        case STATE_SENTINITIATE:
        case STATE_RECEIVEDINITIATE:
        case STATE_SENTACCEPT:
        case STATE_RECEIVEDACCEPT:
        case STATE_INPROGRESS:
            break;
        default:
            return false;
    }
    // The result is not looked at: the session ends on this side even when no stanza could be
    // written.
    SendMessage(GingleMessage::TERMINATE, nullptr);
    SetState(STATE_SENTTERMINATE);
    return true;
}

void SessionImpl::SetState(State state) {
    // Set before the signal, so that a listener sees the new state and may act on it. Accept, for
    // example, works from inside the signal for STATE_RECEIVEDINITIATE.
    state_ = state;
    SignalState(this, state);
    switch (state) {
        case STATE_SENTREJECT:
        case STATE_RECEIVEDREJECT:
        case STATE_SENTTERMINATE:
        case STATE_RECEIVEDTERMINATE:
            // An ended session goes once its users have heard of the end.
            if (!destroy_posted_) {
                // Posted instead of done here because callers further up the stack still use this
                // object. The flag keeps it to one MSG_DESTROY when a second ending state is set.
                destroy_posted_ = true;
                signaling_thread()->Post(this, MSG_DESTROY);
            }
            break;
        default:
            break;
    }
}

void SessionImpl::SetError(Error error) {
    error_ = error;
    SignalError(this, error);
}

void SessionImpl::OnErrorResponse() {
    SetError(ERROR_RESPONSE);
    // The session cannot go on: it ends as the peer's library ends one on an error, with a
    // terminate (unless it has ended meanwhile).
    if (manager_->GetSession(sid_) == this) {
        Terminate();
    }
}

void SessionImpl::SendTransportAccept() {
    if (transport_offered_ && !transport_accepted_) {
        // OnIncomingSet and Accept both call this, and whichever comes first sends. The mark is
        // set before sending, so a call made from within the send does nothing.
        transport_accepted_ = true;
        SendMessage(GingleMessage::TRANSPORT_ACCEPT, nullptr);
    }
}

bool SessionImpl::HasChannel(const std::string& name) {
    std::lock_guard<std::mutex> lock(names_mutex_);
    return channel_names_.count(name) != 0;
}

void SessionImpl::OnAccept(SessionDescription* answer) {
    // Stored before the state changes, so that listeners of STATE_RECEIVEDACCEPT find the answer
    // in remote_description().
    remote_.reset(answer);
    SetState(STATE_RECEIVEDACCEPT);
    CheckInProgress();
}

void SessionImpl::OnReject() {
    SetState(STATE_RECEIVEDREJECT);
}

void SessionImpl::OnTerminate(const std::string& reason) {
    // The reason goes out first because the state change alone tells listeners that the peer ended
    // the session, not why, and it schedules the deletion.
    SignalReceivedTerminateReason(this, reason);
    SetState(STATE_RECEIVEDTERMINATE);
}

void SessionImpl::CheckInProgress() {
    // Needs an accept and writable transports, in either order. In STATE_RECEIVEDACCEPT with a
    // report of false, nothing happens until a report of true arrives. There is no way back: once
    // in progress, a later false changes all_writable_ but not the state.
    if ((state_ == STATE_SENTACCEPT || state_ == STATE_RECEIVEDACCEPT) && all_writable_) {
        SetState(STATE_INPROGRESS);
    }
}

void SessionImpl::SendCandidates(const std::vector<Candidate>& candidates) {
    GingleMessage message;
    message.type = GingleMessage::CANDIDATES;
    message.to = remote_name_;
    message.stanza_id = manager_->NextStanzaId();
    message.sid = sid_;
    message.initiator = initiator_name_;
    message.candidates = candidates;
    if (buzz::XmlElement* stanza = WriteGingleMessage(message)) {
        manager_->Send(stanza, sid_);
    }
}

void SessionImpl::FlushCandidates() {
    if (!candidates_open_ || unsent_.empty()) {
        return;
    }
    std::vector<Candidate> candidates;
    // Emptied before sending, so that a candidate goes out once even if sending leads back here.
    candidates.swap(unsent_);
    SendCandidates(candidates);
}

void SessionImpl::OnRemoteCandidates(const std::vector<Candidate>& candidates) {
    // The worker handles this after the caller has returned, so it gets its own copy of the list.
    auto* data = new CandidatesData;
    data->candidates = candidates;
    worker_thread()->Post(this, MSG_REMOTE_CANDIDATES, data);
}

void SessionImpl::OnSignalingReady() {
    worker_thread()->Post(this, MSG_SIGNALING_READY);
}

void SessionImpl::OnMessage(talk_base::Message* message) {
    switch (message->message_id) {
        case MSG_LOCAL_CANDIDATE: {
            auto* data = static_cast<CandidatesData*>(message->pdata);
            // Queued first, since FlushCandidates decides whether the peer may hear of them. Two
            // candidates gathered before the initiate go out together with it done; a third
            // gathered later leaves at once in a message of its own.
            unsent_.insert(unsent_.end(), data->candidates.begin(), data->candidates.end());
            delete data;
            FlushCandidates();
            break;
        }
        case MSG_WRITABLE: {
            auto* data = static_cast<FlagData*>(message->pdata);
            all_writable_ = data->flag;
            delete data;
            CheckInProgress();
            break;
        }
        case MSG_REQUEST_SIGNALING:
            manager_->SignalRequestSignaling();
            break;
        // No member may be used after this call, so the case does nothing but leave the switch.
        case MSG_DESTROY:
            manager_->DestroySession(this);  // deletes this session
            break;
        case MSG_REMOTE_CANDIDATES: {
            auto* data = static_cast<CandidatesData*>(message->pdata);
            for (const Candidate& candidate : data->candidates) {
                RouteCandidate(candidate);
            }
            delete data;
            break;
        }
        case MSG_SIGNALING_READY:
            // Remembered before the loop, so that a request raised during it is granted at once in
            // OnTransportRequestSignaling. The loop serves the channels that asked earlier.
            signaling_ready_ = true;
            for (auto& entry : transports_) {
                Transport* transport = entry.second.get();
                if (transport->wants_signaling && transport->impl) {
                    transport->wants_signaling = false;
                    transport->impl->OnSignalingReady();
                }
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Session: transports (worker thread)

TransportChannel* SessionImpl::CreateChannel(const std::string& content_name,
                                             const std::string& channel_name) {
    TransportChannel* made = nullptr;
    // The worker has finished when RunOn returns, which is why the result can be captured by
    // reference. The session keeps ownership of the proxy; the caller gives it back through
    // DestroyChannel and gets null for an empty or repeated name.
    RunOn(worker_thread(), [&] {
        Transport* transport = MakeTransport(content_name, channel_name);
        made = transport ? transport->proxy.get() : nullptr;
    });
    return made;
}

SessionImpl::Transport* SessionImpl::MakeTransport(const std::string& content,
                                                   const std::string& name) {
    // Names are unique in the whole session, not per content, because a candidate is routed by
    // channel name alone. A channel "rtp" under one content therefore blocks "rtp" under another.
    if (name.empty() || transports_.count(name) != 0) {
        Log(talk_base::LS_WARNING,
            "session " + sid_ + ": no second transport channel named \"" + name + "\"");
        return nullptr;
    }
    auto transport = std::make_unique<Transport>();
    transport->content = content;
    transport->proxy = std::make_unique<TransportChannelProxy>(name, session_type_);
    Transport* made = transport.get();
    // Entered in the map and in channel_names_ before StartTransport, since the handlers of
    // signals raised while connecting look the channel up by name.
    transports_[name] = std::move(transport);
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        channel_names_.insert(name);
    }
    StartTransport(made);
    return made;
}

void SessionImpl::StartTransport(Transport* transport) {
    PortAllocator* allocator = manager_->transport_allocator();
    const std::string name = transport->proxy->name();
    transport->impl = std::make_unique<P2PTransportChannel>(name, session_type_, allocator);
    P2PTransportChannel* impl = transport->impl.get();
    impl->set_local_addresses(local_addresses_);
    // Connected before Connect(), so that a candidate or a signalling request raised during that
    // call is not lost.
    impl->SignalCandidateReady.connect(this, &SessionImpl::OnLocalCandidate);
    impl->SignalRequestSignaling.connect(this, &SessionImpl::OnTransportRequestSignaling);
    impl->SignalWritableState.connect(this, &SessionImpl::OnTransportWritable);
    transport->proxy->SetImplementation(impl);
    impl->Connect();
    // Candidates that arrived before this channel existed.
    std::vector<Candidate> held;
    // Moved out first because RouteCandidate puts back into held_ whatever still has no channel.
    // With one candidate held for "rtp" and one for "rtcp", making "rtp" delivers the first and
    // holds the second again.
    held.swap(held_);
    for (const Candidate& candidate : held) {
        RouteCandidate(candidate);
    }
    // A new channel that is not writable yet turns an earlier true into false, and the signalling
    // side has to know before it decides that the session is in progress.
    ReportWritable();
}

void SessionImpl::RouteCandidate(const Candidate& candidate) {
    auto it = transports_.find(candidate.name());
    if (it != transports_.end() && it->second->impl) {
        it->second->impl->OnCandidate(candidate);
        return;
    }
    // Bounds what a peer can make this end store. With 64 held, the next one is dropped with a
    // warning and the older ones stay.
    if (held_.size() >= kMaxHeldCandidates) {
        Log(talk_base::LS_WARNING, "session " + sid_ + ": candidate for \"" + candidate.name() +
                                       "\" dropped, too many held");
        return;
    }
    held_.push_back(candidate);
}

void SessionImpl::OnLocalCandidate(TransportChannelImpl*, const Candidate& candidate) {
    auto* data = new CandidatesData;
    data->candidates.push_back(candidate);
    // Whether a candidate may go out depends on candidates_open_, which belongs to the signalling
    // thread, so the decision is left to that side.
    signaling_thread()->Post(this, MSG_LOCAL_CANDIDATE, data);
}

void SessionImpl::OnTransportRequestSignaling(TransportChannelImpl* channel) {
    // The manager's flag is asked as well because a session made after the manager became ready
    // has had no MSG_SIGNALING_READY. A yes is kept in the worker's own flag.
    if (signaling_ready_ || manager_->signaling_ready_.load()) {
        signaling_ready_ = true;
        channel->OnSignalingReady();
        return;
    }
    auto it = transports_.find(channel->name());
    if (it != transports_.end()) {
        // Marked on the worker thread, where MSG_SIGNALING_READY is handled too. If the manager
        // becomes ready just after the check above, its message runs after this function and finds
        // the mark.
        it->second->wants_signaling = true;
    }
    // Comes out as the manager's SignalRequestSignaling. The reply is a call of
    // SessionManager::OnSignalingReady, which posts back to the worker.
    signaling_thread()->Post(this, MSG_REQUEST_SIGNALING);
}

void SessionImpl::OnTransportWritable(TransportChannel*) {
    ReportWritable();
}

void SessionImpl::ReportWritable() {
    // No transports counts as not writable; otherwise an accepted session would be in progress
    // with nothing to send over. With "rtp" writable and "rtcp" not, the report is false.
    bool all = !transports_.empty();
    for (auto& entry : transports_) {
        if (!entry.second->impl || !entry.second->impl->writable()) {
            all = false;
        }
    }
    signaling_thread()->Post(this, MSG_WRITABLE, new FlagData(all));
}

// Waits for the worker, so the pointer CreateChannel returned is dead afterwards. An unknown name,
// or one that belongs to another content, changes nothing.
void SessionImpl::DestroyChannel(const std::string& content_name, const std::string& channel_name) {
    RunOn(worker_thread(), [&] {
        auto it = transports_.find(channel_name);
        if (it == transports_.end() || it->second->content != content_name) {
            return;
        }
        std::unique_ptr<Transport> transport = std::move(it->second);
        transports_.erase(it);
        {
            std::lock_guard<std::mutex> lock(names_mutex_);
            channel_names_.erase(channel_name);
        }
        // Signalled while the proxy still exists but is already out of the map, so a listener that
        // asks to destroy the channel again finds nothing.
        transport->proxy->SignalDestroyed(transport->proxy.get());
        transport.reset();
        // Losing a channel can change the answer either way: if "rtcp" was the one not writable, a
        // writable "rtp" left alone gives true, while removing the last channel gives false.
        ReportWritable();
    });
}

void SessionImpl::DestroyTransports() {
    // The first entry is fetched anew each round and taken out before its signal, so a listener
    // may destroy other channels meanwhile without upsetting the loop.
    while (!transports_.empty()) {
        std::unique_ptr<Transport> transport = std::move(transports_.begin()->second);
        transports_.erase(transports_.begin());
        transport->proxy->SignalDestroyed(transport->proxy.get());
    }
    {
        std::lock_guard<std::mutex> lock(names_mutex_);
        channel_names_.clear();
    }
    held_.clear();
    // Drops what is still queued for this session on the worker thread, after the last transport
    // has gone. DestroySession then does the same for the signalling thread.
    worker_thread()->Clear(this);
}

// ---------------------------------------------------------------------------------------------
// Manager

SessionManager::SessionManager(HttpPortAllocator* allocator, talk_base::Thread* worker)
    : signaling_thread_(talk_base::Thread::Current()),
      worker_thread_(worker),
      allocator_(allocator) {}

SessionManager::~SessionManager() {
    // DestroySession erases the entry, which ends the loop. A client still registered is told of
    // its sessions here, so it has to outlive the manager or be removed before.
    while (!sessions_.empty()) {
        DestroySession(sessions_.begin()->second);
    }
}

void SessionManager::AddClient(const std::string& session_type, SessionClient* client) {
    // An existing entry is kept: a second client for the same type is ignored until RemoveClient.
    // The manager stores the pointer and does not delete the client.
    clients_.emplace(session_type, client);
}

void SessionManager::RemoveClient(const std::string& session_type) {
    // Sessions of the type stay, but their Initiate and Accept then return false, a received
    // accept is refused, and OnSessionDestroy is no longer called for them.
    clients_.erase(session_type);
}

SessionClient* SessionManager::GetClient(const std::string& session_type) {
    auto it = clients_.find(session_type);
    return it == clients_.end() ? nullptr : it->second;
}

std::string SessionManager::NewSessionId() {
    static std::atomic<uint64_t> counter{0};
    std::random_device device;
    for (;;) {
        // One draw fills the upper 32 bits, the other the lower, and the counter is added. An
        // upper draw of 1, a lower draw of 2 and a counter of 0 give "4294967298".
        const uint64_t value = (static_cast<uint64_t>(device()) << 32 ^ device()) + counter++;
        std::string sid = std::to_string(value);
        // The map also holds ids chosen by peers, so a new id is checked against those as well.
        if (sessions_.count(sid) == 0) {
            return sid;
        }
    }
}

std::string SessionManager::NextStanzaId() {
    // Ids must not repeat because awaited_ is keyed by them. With next_stanza_ at 4, the next id
    // is "cvrs5".
    return "cvrs" + std::to_string(++next_stanza_);
}

SessionImpl* SessionManager::MakeSession(const std::string& sid, const std::string& local_name,
                                         const std::string& remote_name,
                                         const std::string& initiator,
                                         const std::string& session_type, bool received) {
    // The map holds a plain pointer and DestroySession does the delete. The entry is made before
    // any callback, so GetSession finds the session from inside them.
    auto* session =
        new SessionImpl(this, sid, local_name, remote_name, initiator, session_type, !received);
    sessions_[sid] = session;
    return session;
}

Session* SessionManager::CreateSession(const std::string& local_name,
                                       const std::string& session_type) {
    SessionClient* client = GetClient(session_type);
    if (client == nullptr) {
        Log(talk_base::LS_WARNING, "no client for session type " + session_type);
        return nullptr;
    }
    // This end is the initiator, so its name is passed twice. The remote name stays empty and the
    // state STATE_INIT until Initiate is called.
    SessionImpl* session =
        MakeSession(NewSessionId(), local_name, std::string(), local_name, session_type, false);
    SignalSessionCreate(session, false);
    client->OnSessionCreate(session, false);
    return session;
}

void SessionManager::DestroySession(Session* session) {
    if (session == nullptr) {
        return;
    }
    // Found by id and compared by pointer. A call made again from one of the callbacks below finds
    // no entry and returns, so the session is torn down once.
    auto it = sessions_.find(session->id());
    if (it == sessions_.end() || it->second != session) {
        return;
    }
    SessionImpl* impl = it->second;
    sessions_.erase(it);
    // Answers still on their way no longer have a session. Without this, IsAwaitedResponse would
    // go on claiming them.
    for (auto awaited = awaited_.begin(); awaited != awaited_.end();) {
        awaited = awaited->second.sid == impl->id() ? awaited_.erase(awaited) : std::next(awaited);
    }
    // Listeners and the client are told while the session and its transports still exist, so that
    // they can let go of their channels. This state is not an ending one in SetState, so no
    // MSG_DESTROY is posted.
    impl->SetState(Session::STATE_DEINIT);
    SignalSessionDestroy(impl);
    if (SessionClient* client = GetClient(impl->session_type())) {
        client->OnSessionDestroy(impl);
    }
    // The channels normally gave their transports back while the client let go of the
    // session; whatever is left goes on the worker thread.
    RunOn(worker_thread_, [impl] { impl->DestroyTransports(); });
    // Has to follow the transports, since destroying them can still post reports to this thread. A
    // message left in the queue would reach a deleted handler.
    signaling_thread_->Clear(impl);
    delete impl;
}

Session* SessionManager::GetSession(const std::string& sid) {
    auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second;
}

void SessionManager::OnSignalingReady() {
    // Set before the posts: a channel that asks from now on is granted on the spot, and one that
    // asked before is reached by the posted message.
    signaling_ready_ = true;
    for (auto& entry : sessions_) {
        entry.second->OnSignalingReady();
    }
}

PortAllocator* SessionManager::transport_allocator() {
    // A given allocator wins. Otherwise one is built when the first transport needs it and then
    // kept; the network manager is made first because the allocator works on a pointer to it.
    if (allocator_) {
        return allocator_;
    }
    if (!own_allocator_) {
        own_networks_ = std::make_unique<talk_base::BasicNetworkManager>();
        own_allocator_ = std::make_unique<BasicPortAllocator>(own_networks_.get());
    }
    return own_allocator_.get();
}

void SessionManager::Send(buzz::XmlElement* stanza, const std::string& sid) {
    std::unique_ptr<buzz::XmlElement> owned(stanza);
    // Results and errors come with an empty sid and are not awaited. For a request, the type
    // attribute of its first child is kept, so that OnIncomingResponse can tell refused candidates
    // from a refused initiate.
    if (!sid.empty() && stanza->Attr(buzz::QN_TYPE) == buzz::STR_SET) {
        const buzz::XmlElement* body = stanza->FirstElement();
        awaited_[stanza->Attr(buzz::QN_ID)] =
            Awaited{sid, body ? body->Attr(buzz::QN_TYPE) : std::string()};
    }
    // Comes after the entry is recorded, so an answer arriving during the signal is matched. The
    // stanza is freed on return, so a listener that queues it needs a copy.
    SignalOutgoingMessage(this, stanza);
}

void SessionManager::SendResult(const buzz::XmlElement* stanza) {
    auto* result = new buzz::XmlElement(buzz::QN_IQ);
    result->SetAttr(buzz::QN_TYPE, buzz::STR_RESULT);
    if (stanza->HasAttr(buzz::QN_FROM)) {
        result->SetAttr(buzz::QN_TO, stanza->Attr(buzz::QN_FROM));
    }
    result->SetAttr(buzz::QN_ID, stanza->Attr(buzz::QN_ID));
    Send(result, std::string());
}

// `why` goes to the log and not to the peer, which sees the type, the condition, `extra` and
// `text`. Takes ownership of `extra`, which may be null.
void SessionManager::SendError(const buzz::XmlElement* stanza, const std::string& type,
                               const std::string& condition, const std::string& why,
                               buzz::XmlElement* extra, const std::string& text) {
    std::unique_ptr<buzz::XmlElement> owned_extra(extra);
    Log(talk_base::LS_WARNING, "refused a session message from " + stanza->Attr(buzz::QN_FROM) +
                                   " (" + condition + "): " + why);
    auto* error = new buzz::XmlElement(buzz::QN_IQ);
    if (stanza->HasAttr(buzz::QN_FROM)) {
        error->SetAttr(buzz::QN_TO, stanza->Attr(buzz::QN_FROM));
    }
    error->SetAttr(buzz::QN_ID, stanza->Attr(buzz::QN_ID));
    error->SetAttr(buzz::QN_TYPE, buzz::STR_ERROR);
    // Copies the refused request's children ahead of the error element, so the sender can see
    // which message failed. The incoming stanza itself is left unchanged.
    for (const buzz::XmlElement* child = stanza->FirstElement(); child != nullptr;
         child = stanza->NextElement(child)) {
        error->AddElement(new buzz::XmlElement(*child));
    }
    auto* body = new buzz::XmlElement(buzz::QN_ERROR);
    body->SetAttr(buzz::QN_TYPE, type);
    body->AddElement(new buzz::XmlElement(buzz::QName(NS_STANZAS, condition), true));
    if (owned_extra) {
        body->AddElement(owned_extra.release());
    }
    if (!text.empty()) {
        auto* text_element = new buzz::XmlElement(buzz::QName(NS_STANZAS, "text"), true);
        text_element->SetAttr(buzz::QName(buzz::NS_XML, "lang"), "en");
        text_element->SetBodyText(text);
        body->AddElement(text_element);
    }
    error->AddElement(body);
    Send(error, std::string());
}

bool SessionManager::IsAwaitedResponse(const buzz::XmlElement* stanza) const {
    if (stanza == nullptr || stanza->Name() != buzz::QN_IQ) {
        return false;
    }
    // Matches by type and id and changes nothing. The sender is compared later, so
    // OnIncomingResponse may still ignore a stanza for which this returned true.
    const std::string& type = stanza->Attr(buzz::QN_TYPE);
    return (type == buzz::STR_RESULT || type == buzz::STR_ERROR) &&
           awaited_.count(stanza->Attr(buzz::QN_ID)) != 0;
}

void SessionManager::OnIncomingMessage(const buzz::XmlElement* stanza) {
    if (stanza == nullptr || stanza->Name() != buzz::QN_IQ) {
        return;
    }
    // Any other type goes to OnIncomingResponse, which drops a stanza whose id is not awaited.
    if (stanza->Attr(buzz::QN_TYPE) == buzz::STR_SET) {
        OnIncomingSet(stanza);
    } else {
        OnIncomingResponse(stanza);
    }
}

void SessionManager::OnIncomingResponse(const buzz::XmlElement* stanza) {
    auto it = awaited_.find(stanza->Attr(buzz::QN_ID));
    if (it == awaited_.end()) {
        return;
    }
    const std::string sid = it->second.sid;
    auto session = sessions_.find(sid);
    if (session == sessions_.end()) {
        awaited_.erase(it);
        return;
    }
    // Only the peer answers what we sent it.
    if (stanza->Attr(buzz::QN_FROM) != session->second->remote_name()) {
        // The entry is left in place, so that the peer's own answer with this id still counts.
        Log(talk_base::LS_WARNING,
            "session " + sid + ": ignored an answer from " + stanza->Attr(buzz::QN_FROM));
        return;
    }
    // Copied out because the erase below frees the entry. One answer settles a request; a repeat
    // of it finds no entry and is dropped.
    const std::string type = it->second.type;
    awaited_.erase(it);
    if (stanza->Attr(buzz::QN_TYPE) != buzz::STR_ERROR) {
        return;
    }
    const buzz::XmlElement* error = stanza->FirstNamed(buzz::QN_ERROR);
    // An error stanza without an error element counts as "cancel", so it ends the session unless
    // the refused message was one of candidates or transport information.
    const std::string error_type = error ? error->Attr(buzz::QN_TYPE) : std::string("cancel");
    // Candidates are often sent just as the network fails and refused for it; a session that
    // never turns writable ends anyway. A peer that says to continue (or to wait) is obeyed.
    if (type == "candidates" || type == "transport-info" || error_type == "continue" ||
        error_type == "wait") {
        Log(talk_base::LS_INFO,
            "session " + sid + ": the peer refused a " + type + " message (" + error_type + ")");
        return;
    }
    Log(talk_base::LS_WARNING, "session " + sid + ": the peer refused the " + type + " message");
    session->second->OnErrorResponse();
}

void SessionManager::OnIncomingSet(const buzz::XmlElement* stanza) {
    GingleMessage message;
    std::string reason;
    if (!ParseGingleMessage(stanza, &message, &reason)) {
        SendError(stanza, "modify", "bad-request", reason);
        return;
    }
    if (message.from.empty()) {
        SendError(stanza, "modify", "bad-request", "no sender");
        return;
    }
    auto found = sessions_.find(message.sid);
    if (message.type == GingleMessage::INITIATE) {
        if (found != sessions_.end()) {
            SendError(stanza, "cancel", "conflict", "session " + message.sid + " exists");
            return;
        }
        const std::string type = message.SessionType();
        SessionClient* client = GetClient(type);
        if (client == nullptr) {
            SendError(stanza, "cancel", "feature-not-implemented", "no client for " + type);
            return;
        }
        // Read before anything is acknowledged, so that an unreadable offer gets an error and
        // leaves no session behind.
        SessionDescription* offer = client->ParseSessionDescription(message.description.get());
        if (offer == nullptr) {
            SendError(stanza, "modify", "bad-request", "unreadable description");
            return;
        }
        // Sent before the session is made, so that the result precedes whatever the callbacks
        // send, such as an accept.
        SendResult(stanza);
        SessionImpl* session =
            MakeSession(message.sid, message.to, message.from, message.initiator, type, true);
        // Both are set before the callbacks run: the client may read the offer in OnSessionCreate,
        // and an accept made while the state changes needs the flag in SendTransportAccept.
        session->SetRemoteDescription(offer);
        session->set_transport_offered(message.transport_offer);
        SignalSessionCreate(session, true);
        client->OnSessionCreate(session, true);
        // The client may have let go of the session already.
        if (GetSession(message.sid) == session) {
            // Follows OnSessionCreate, so that a client which connected to SignalState there hears
            // of this state.
            session->SetState(Session::STATE_RECEIVEDINITIATE);
        }
        // The transport is chosen at once, whether or not the session is accepted yet (the
        // accept sends it first when it comes before); a refused session has none.
        if (GetSession(message.sid) == session &&
            session->state() == Session::STATE_RECEIVEDINITIATE) {
            session->SendTransportAccept();
        }
        return;
    }
    // Every other message belongs to a session of ours and comes from its peer only. Both
    // faults get the same answer, so that nobody learns which session ids exist.
    if (found == sessions_.end()) {
        SendError(stanza, "cancel", "item-not-found", "no session " + message.sid);
        return;
    }
    SessionImpl* session = found->second;
    // Full strings are compared, so the same account under another resource does not pass, and the
    // initiator named in the message has to match as well.
    if (message.from != session->remote_name() || message.initiator != session->initiator_name()) {
        SendError(stanza, "cancel", "item-not-found",
                  "session " + message.sid + " belongs to " + session->remote_name());
        return;
    }
    // An ended session stays in sessions_ until its MSG_DESTROY is handled, so a message can still
    // meet one.
    const Session::State state = session->state();
    const bool open =
        state != Session::STATE_SENTREJECT && state != Session::STATE_RECEIVEDREJECT &&
        state != Session::STATE_SENTTERMINATE && state != Session::STATE_RECEIVEDTERMINATE;
    switch (message.type) {
        case GingleMessage::ACCEPT: {
            // A repeated accept meets STATE_RECEIVEDACCEPT or a later state and is refused, which
            // keeps the first answer in place.
            if (!session->initiator() || state != Session::STATE_SENTINITIATE) {
                SendError(stanza, "cancel", "unexpected-request", "accept out of turn");
                return;
            }
            SessionClient* client = GetClient(session->session_type());
            SessionDescription* answer =
                client ? client->ParseSessionDescription(message.description.get()) : nullptr;
            if (answer == nullptr) {
                SendError(stanza, "modify", "bad-request", "unreadable description");
                return;
            }
            // Acknowledged first, because OnAccept runs listeners that may send messages of their
            // own.
            SendResult(stanza);
            session->OnAccept(answer);
            return;
        }
        case GingleMessage::TRANSPORT_ACCEPT:
        case GingleMessage::CANDIDATES:
        case GingleMessage::TRANSPORT_INFO:
            if (!open) {
                SendError(stanza, "cancel", "unexpected-request", "the session has ended");
                return;
            }
            // A candidate for a channel this session does not have is refused the way the
            // peers refuse one, naming the channel.
            for (const Candidate& candidate : message.candidates) {
                if (!session->HasChannel(candidate.name())) {
                    auto* unknown =
                        new buzz::XmlElement(buzz::QName(NS_GINGLE_P2P, "unknown-channel-name"));
                    unknown->SetAttr(buzz::QN_NAME, candidate.name());
                    SendError(stanza, "modify", "bad-request",
                              "no channel \"" + candidate.name() + "\" in session " + message.sid,
                              unknown, "channel named in candidate does not exist");
                    return;
                }
            }
            SendResult(stanza);
            if (!message.candidates.empty()) {
                // Handled later on the worker thread. A channel destroyed in the meantime leaves
                // its candidates to RouteCandidate, which holds them.
                session->OnRemoteCandidates(message.candidates);
            }
            return;
        case GingleMessage::INFO:
            // Nothing of an info is acted on; it is taken as the peers take it.
            SendResult(stanza);
            return;
        case GingleMessage::REDIRECT:
            // A placed session that the peer sends elsewhere ends here: the call was placed to
            // this peer and to no other JID.
            if (session->initiator() && state == Session::STATE_SENTINITIATE) {
                Log(talk_base::LS_WARNING, "session " + message.sid + ": redirected to " +
                                               message.redirect_target + ", not followed");
                SendResult(stanza);
                // Takes the path of a reject: the state becomes STATE_RECEIVEDREJECT and the
                // session is deleted soon after. The new target is used for the log alone.
                session->OnReject();
            } else {
                SendError(stanza, "cancel", "unexpected-request", "redirect out of turn");
            }
            return;
        case GingleMessage::REJECT:
            if (session->initiator() && state == Session::STATE_SENTINITIATE) {
                SendResult(stanza);
                session->OnReject();
            } else {
                SendError(stanza, "cancel", "unexpected-request", "reject out of turn");
            }
            return;
        case GingleMessage::TERMINATE: {
            // In STATE_INIT the session has not been offered to anyone, so there is nothing for a
            // peer to end. A second terminate that arrives before the deletion fails on `open`.
            if (!open || state == Session::STATE_INIT) {
                SendError(stanza, "cancel", "unexpected-request", "the session has ended");
                return;
            }
            SendResult(stanza);
            std::string reason;
            // The reason is the local name of the first element inside the stanza's first child: a
            // child named "success" gives "success". It stays empty when there is none.
            const buzz::XmlElement* body = stanza->FirstElement();
            if (body != nullptr && body->FirstElement() != nullptr) {
                reason = body->FirstElement()->Name().LocalPart();
            }
            session->OnTerminate(reason);
            return;
        }
        // Handled before the switch, in a branch that returns.
        case GingleMessage::INITIATE:
            break;
    }
}

}  // namespace cricket
