// The session client of media sessions: registered with the session manager for the five
// session types, it writes and reads their descriptions, makes the offers and answers, creates
// and keeps the calls, owns the channel manager (and through it the media engine), and admits
// received sessions from one peer at a time.
//
// The one-peer rule: while a call is placed, only sessions from the JID it called are
// admitted; otherwise the first admitted received session's peer is remembered. The peer is
// forgotten when the last call is destroyed. A received session of a type whose channel is
// already live in a call is refused: a peer never replaces a running channel by initiating
// again.
//
// Threads: everything runs on the session manager's signalling thread; channels are made and
// destroyed on its worker thread by the channel manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/session_admission.h"
#include "session/cvr/media/portable/session_client.h"
#include "session/cvr/media/portable/session_manager.h"

#ifndef CVR_CALL_ANSWER_TIMEOUT_MS
// As long as the session code waits for a placed call's channels to come up.
#define CVR_CALL_ANSWER_TIMEOUT_MS 60000
#endif

namespace cricket {

class CVR_Call;
class ChannelManager;
class MediaEngine;

constexpr int kDefaultAnswerTimeoutMs = CVR_CALL_ANSWER_TIMEOUT_MS;

class MediaSessionClient : public SessionClient, public sigslot::has_slots<> {
public:
    // Takes the engine (through the channel manager, made on the session manager's worker
    // thread), registers the five session types and initialises the channel manager.
    MediaSessionClient(const buzz::Jid& jid, SessionManager* manager, MediaEngine* engine);
    // The channel manager makes the default engine.
    MediaSessionClient(const buzz::Jid& jid, SessionManager* manager);
    ~MediaSessionClient() override;

    const buzz::Jid& jid() const { return jid_; }
    SessionManager* session_manager() const { return session_manager_; }
    ChannelManager* channel_manager() const { return channel_manager_.get(); }

    CVR_Call* CreateCall(bool video, bool second);
    void DestroyCall(CVR_Call* call);
    // The call to keep takes over the other's sessions (channels disabled); the other is
    // destroyed.
    void JoinCalls(CVR_Call* call_to_join, CVR_Call* call);
    void SetFocus(CVR_Call* call);
    // The output volume (0 to MediaEngine::kMaxOutputVolume) through the channel manager to
    // the engine; false when refused.
    bool SetOutputVolume(int level);
    Session* CreateSession(CVR_Call* call, const std::string& session_type);
    SessionDescription* CreateOffer(const std::string& session_type, bool video,
                                    const std::string& channel_name);
    SessionDescription* CreateAnswer(const SessionDescription* offer);

    // A call is placed to `peer`: from now on only its sessions are admitted.
    void OnCallPlaced(const buzz::Jid& peer);
    const SessionAdmission& admission() const { return admission_; }
    // The streamer's end hosts: it takes a session without having called (the client never
    // does).
    void set_hosting(bool hosting) { admission_.set_hosting(hosting); }
    CVR_Call* incoming_call() const { return incoming_call_; }
    const std::map<uint32_t, CVR_Call*>& calls() const { return calls_; }
    // The call a session belongs to, or null.
    CVR_Call* FindCall(Session* session) const;

    // How long a placed session waits for the peer's answer before its call ends.
    void set_answer_timeout_ms(int ms) { answer_timeout_ms_ = ms; }
    int answer_timeout_ms() const { return answer_timeout_ms_; }

    // The session manager's calls.
    void OnSessionCreate(Session* session, bool received) override;
    void OnSessionDestroy(Session* session) override;
    SessionDescription* ParseSessionDescription(const buzz::XmlElement* element) override;
    buzz::XmlElement* WriteSessionDescription(const SessionDescription* description) override;

    // The per-content forms (protocol 1 Gingle, any other Jingle).
    virtual bool ParseContent(int protocol, const buzz::XmlElement* element,
                              ContentDescription** content, ParseError* error);
    virtual bool WriteContent(int protocol, const ContentDescription* content,
                              buzz::XmlElement** element, WriteError* error);

    sigslot::signal1<CVR_Call*> SignalCallCreate;
    sigslot::signal1<CVR_Call*> SignalCallDestroy;

private:
    void RegisterSessionTypes();
    void OnSessionState(Session* session, Session::State state);
    // Whether a session of the type is already carried by a call.
    bool HasLiveSessionOfType(const std::string& session_type) const;

    buzz::Jid jid_;
    SessionManager* session_manager_;
    std::unique_ptr<ChannelManager> channel_manager_;
    SessionAdmission admission_;
    CVR_Call* incoming_call_ = nullptr;
    std::map<uint32_t, CVR_Call*> calls_;
    std::map<std::string, CVR_Call*> session_map_;
    int answer_timeout_ms_ = kDefaultAnswerTimeoutMs;
};

}  // namespace cricket
