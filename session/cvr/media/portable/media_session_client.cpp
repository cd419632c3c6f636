/*
 * Ties sessions to calls for the session manager. A received session is watched from its creation;
 * when its initiate arrives it is either rejected or mapped to the incoming call, which is made on
 * demand. Sessions placed from this side are mapped as they are created. The session map, keyed by
 * session id, later leads a destroyed session back to its call, while the call map holds the calls
 * that DestroyCall deletes.
 */
#include "session/cvr/media/portable/media_session_client.h"

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/call.h"
#include "session/cvr/media/portable/channel_manager.h"

namespace cricket {

namespace {

// Registered in this order, unregistered in the reverse.
const char* const kSessionTypes[] = {NS_COMMON_SESSION, NS_JINGLE_RTP, NS_SESSION_DC, NS_SESSION_RV,
                                     NS_SESSION_PV};

}  // namespace

MediaSessionClient::MediaSessionClient(const buzz::Jid& jid, SessionManager* manager,
                                       MediaEngine* engine)
    : jid_(jid),
      session_manager_(manager),
      channel_manager_(new ChannelManager(engine, manager->worker_thread())) {
    RegisterSessionTypes();
}

MediaSessionClient::MediaSessionClient(const buzz::Jid& jid, SessionManager* manager)
    : jid_(jid),
      session_manager_(manager),
      channel_manager_(new ChannelManager(manager->worker_thread())) {
    RegisterSessionTypes();
}

MediaSessionClient::~MediaSessionClient() {
    // DestroyCall erases the entry it is given, so the loop takes the first one afresh each time.
    // The calls go before the channel manager, which destroys their channels.
    while (!calls_.empty()) {
        DestroyCall(calls_.begin()->second);
    }
    channel_manager_.reset();
    // The count is cast to int because an unsigned index would never fall below 0 and the loop
    // would not end.
    for (int i = int(sizeof(kSessionTypes) / sizeof(kSessionTypes[0])) - 1; i >= 0; --i) {
        session_manager_->RemoveClient(kSessionTypes[i]);
    }
}

void MediaSessionClient::RegisterSessionTypes() {
    for (const char* type : kSessionTypes) {
        session_manager_->AddClient(type, this);
    }
    channel_manager_->Init();
}

CVR_Call* MediaSessionClient::CreateCall(bool video, bool second) {
    auto* call = new CVR_Call(this, video, second);
    // Entered before the signal, so that a slot already finds the call in calls().
    calls_[call->id()] = call;
    SignalCallCreate(call);
    return call;
}

// The only place that deletes a call. The signal goes out first, while slots can still use the
// call, and the id is read for the erase before the delete. Clearing incoming_call_ makes the next
// admitted session open a new call instead of reaching a deleted one.
void MediaSessionClient::DestroyCall(CVR_Call* call) {
    SignalCallDestroy(call);
    if (call == incoming_call_) {
        incoming_call_ = nullptr;
    }
    calls_.erase(call->id());
    // The peer is forgotten with the last call: a call placed while an older one was still
    // ending keeps the rule for the peer it called.
    if (calls_.empty()) {
        admission_.Forget();
    }
    delete call;
}

void MediaSessionClient::JoinCalls(CVR_Call* call_to_join, CVR_Call* call) {
    if (call_to_join == nullptr || call == nullptr || call_to_join == call) {
        return;
    }
    call_to_join->Join(call, false);
    // The sessions are mapped to the kept call before the other is deleted; otherwise FindCall and
    // OnSessionDestroy would follow a dangling pointer.
    for (auto& entry : session_map_) {
        if (entry.second == call) {
            entry.second = call_to_join;
        }
    }
    DestroyCall(call);
}

// Enables this call's channels only; the channels of other calls are left as they are.
void MediaSessionClient::SetFocus(CVR_Call* call) {
    if (call != nullptr) {
        call->EnableChannels(true);
    }
}

bool MediaSessionClient::SetOutputVolume(int level) {
    return channel_manager_->SetOutputVolume(level);
}

Session* MediaSessionClient::CreateSession(CVR_Call* call, const std::string& session_type) {
    Session* session = session_manager_->CreateSession(jid_.Str(), session_type);
    // When the session manager gives no session, nothing is mapped and the caller gets the null.
    if (session != nullptr) {
        session_map_[session->id()] = call;
    }
    return session;
}

SessionDescription* MediaSessionClient::CreateOffer(const std::string& session_type, bool video,
                                                    const std::string& channel_name) {
    return CreateMediaOffer(session_type, video, channel_name);
}

SessionDescription* MediaSessionClient::CreateAnswer(const SessionDescription* offer) {
    return CreateMediaAnswer(offer);
}

void MediaSessionClient::OnCallPlaced(const buzz::Jid& peer) {
    admission_.SetCalledPeer(peer);
}

CVR_Call* MediaSessionClient::FindCall(Session* session) const {
    if (session == nullptr) {
        return nullptr;
    }
    auto it = session_map_.find(session->id());
    return it == session_map_.end() ? nullptr : it->second;
}

// Only received sessions need the state handler, since its one task is to admit or reject an
// arriving initiate.
void MediaSessionClient::OnSessionCreate(Session* session, bool received) {
    if (received) {
        session->SignalState.connect(this, &MediaSessionClient::OnSessionState);
    }
}

void MediaSessionClient::OnSessionDestroy(Session* session) {
    auto it = session_map_.find(session->id());
    // A rejected session ends here: it was never mapped, so no call has to be told.
    if (it == session_map_.end()) {
        return;
    }
    CVR_Call* call = it->second;
    // Unmapped before the call is told, so FindCall no longer answers for this session while
    // RemoveSession runs.
    session_map_.erase(it);
    call->RemoveSession(session);
}

// Looks at the sessions the calls carry, not at the session map. The session being judged has not
// been given to a call yet, so it does not count against itself.
bool MediaSessionClient::HasLiveSessionOfType(const std::string& session_type) const {
    for (const auto& entry : calls_) {
        for (Session* session : entry.second->sessions()) {
            if (session->session_type() == session_type) {
                return true;
            }
        }
    }
    return false;
}

void MediaSessionClient::OnSessionState(Session* session, Session::State state) {
    if (state != Session::STATE_RECEIVEDINITIATE) {
        return;
    }
    // The type check comes before the session joins a call. If a call already carries a session of
    // the same type, Admit is told so; a session of another type from the same peer can still join
    // the running incoming call.
    const SessionAdmission::Verdict verdict =
        admission_.Admit(session->remote_name(), HasLiveSessionOfType(session->session_type()));
    if (verdict != SessionAdmission::ADMIT) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, "MediaSessionClient",
                                    "session " + session->id() + " from " + session->remote_name() +
                                        " rejected: " + AdmissionVerdictName(verdict));
        session->Reject();
        return;
    }
    // Admitted sessions share one incoming call until it is destroyed: the first makes it, and
    // SignalCallCreate fires before the session is added. Later ones, such as a data session after
    // a sound session, are added to the same call.
    if (incoming_call_ == nullptr) {
        incoming_call_ = CreateCall(true, false);
    }
    session_map_[session->id()] = incoming_call_;
    incoming_call_->IncomingSession(session, session->remote_description());
}

// This method and the three after it only forward to the media description functions and use no
// state of the client, so a change of format belongs there.
SessionDescription* MediaSessionClient::ParseSessionDescription(const buzz::XmlElement* element) {
    return ParseMediaSessionDescription(element);
}

buzz::XmlElement* MediaSessionClient::WriteSessionDescription(
    const SessionDescription* description) {
    return WriteMediaSessionDescription(description);
}

bool MediaSessionClient::ParseContent(int protocol, const buzz::XmlElement* element,
                                      ContentDescription** content, ParseError* error) {
    return ParseMediaContent(protocol, element, content, error);
}

bool MediaSessionClient::WriteContent(int protocol, const ContentDescription* content,
                                      buzz::XmlElement** element, WriteError* error) {
    return WriteMediaContent(protocol, content, element, error);
}

}  // namespace cricket
