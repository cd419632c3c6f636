// The session manager of the Jingle calls: it keeps the sessions by id, makes a session for each
// received "initiate" of a registered session type and for each one the local side starts, and
// carries their Gingle messages ("initiate", "accept", "transport-accept", "candidates",
// "reject", "terminate") in and out as IQ stanzas. Each session hands its channels transport
// channel proxies that forward to peer-to-peer transport channels, made and destroyed on the
// worker thread; their local candidates go out in "candidates" messages as they are gathered,
// and received candidates reach the channel of their name.
//
// Threads: the manager and its sessions live on the signalling thread (the thread that made the
// manager, a started or wrapped talk_base thread): every operation is called there and every
// session and manager signal fires there. Transport channels are made, driven and destroyed on
// the worker thread; CreateChannel and DestroyChannel may be called on either thread.
//
// States: a session goes 0 -> 1 (initiate sent) -> 4 (accept received) on the initiating side,
// 0 -> 2 (initiate received) -> 3 (accept sent) on the answering side, and 12 once accepted with
// every transport channel writable. A reject or terminate, sent (7, 10) or received (8, 11),
// ends it: the manager then destroys it by itself, from a message posted to the signalling
// thread (13, then SessionClient::OnSessionDestroy), so that every user of the session hears of
// the end first.
//
// Every received IQ "set" that is a session message is answered: with an IQ result when it was
// taken, with an IQ error when it was refused (a message for an unknown session, a message from
// someone other than the session's peer, a malformed message, a second "initiate" for a known
// session id, an "initiate" of an unregistered type, a candidate for a channel the session does
// not have). A session's peer is the JID its initiate came from or went to, compared whole:
// initiate to the peer's full JID, since its messages come from that.
//
// The peers are built on the session library whose messages these are, and the manager speaks
// them as that library does: candidates come as "candidates" or inside "transport-info"; an
// "info" is taken; a "redirect" of a placed session ends it (the session is not sent on to
// another JID); an answered initiate that offered the peer-to-peer transport gets a
// "transport-accept" before the "accept", one without an offer none. An IQ error answering a
// candidates message is routine and ignored, as is one of type "continue" or "wait"; any other
// reports ERROR_RESPONSE on its session, which then ends (a "terminate" goes out).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/session_client.h"

namespace buzz {
class XmlElement;
}

namespace talk_base {
class NetworkManager;
}

namespace cricket {

class BasicPortAllocator;
class HttpPortAllocator;
class PortAllocator;
class SessionImpl;

class SessionManager : public sigslot::has_slots<> {
public:
    // The signalling thread is the calling thread. `allocator` (not owned, may be null: then
    // the transports gather host and TCP candidates only) gives the transports their ports and
    // their STUN and relay servers; `worker` (not owned, running) is where transports and their
    // ports live (its loop serves their sockets).
    SessionManager(HttpPortAllocator* allocator, talk_base::Thread* worker);
    ~SessionManager() override;

    talk_base::Thread* signaling_thread() const { return signaling_thread_; }
    talk_base::Thread* worker_thread() const { return worker_thread_; }
    HttpPortAllocator* port_allocator() const { return allocator_; }

    // The client of a session type (not owned); a second client for a type replaces nothing.
    virtual void AddClient(const std::string& session_type, SessionClient* client);
    void RemoveClient(const std::string& session_type);
    SessionClient* GetClient(const std::string& session_type);

    // A new session started by this side, reported to its type's client (received false); null
    // when no client serves the type.
    virtual Session* CreateSession(const std::string& local_name, const std::string& session_type);
    // Reports state 13 and the end to the client, frees the session's transports on the worker
    // thread and deletes the session.
    virtual void DestroySession(Session* session);
    Session* GetSession(const std::string& sid);

    // A stanza from the XMPP client: a session message (IQ set) or the answer (IQ result or
    // error) to one of ours.
    void OnIncomingMessage(const buzz::XmlElement* stanza);
    // Whether the stanza answers a session message this manager sent and still waits on.
    bool IsAwaitedResponse(const buzz::XmlElement* stanza) const;

    // Transports may now signal their candidates (the answer to SignalRequestSignaling).
    void OnSignalingReady();

    // Where the transports make their ports (dotted addresses); empty (the default): every
    // adapter but loopback.
    void set_local_addresses(const std::vector<std::string>& addresses) {
        local_addresses_ = addresses;
    }

    sigslot::signal0<> SignalRequestSignaling;
    // A stanza to send; the manager keeps ownership.
    sigslot::signal2<SessionManager*, const buzz::XmlElement*> SignalOutgoingMessage;
    // `received` as for SessionClient::OnSessionCreate.
    sigslot::signal2<Session*, bool> SignalSessionCreate;
    sigslot::signal1<Session*> SignalSessionDestroy;

private:
    friend class SessionImpl;

    SessionImpl* MakeSession(const std::string& sid, const std::string& local_name,
                             const std::string& remote_name, const std::string& initiator,
                             const std::string& session_type, bool received);
    // Sends `stanza` (taken); when `sid` is not empty, an IQ error answering it is reported to
    // that session.
    void Send(buzz::XmlElement* stanza, const std::string& sid);
    void SendResult(const buzz::XmlElement* stanza);
    // An IQ error answering `stanza`, with a copy of its content, the stanza condition, then
    // `extra` (taken, may be null) and `text` when not empty, as the peers write theirs.
    void SendError(const buzz::XmlElement* stanza, const std::string& type,
                   const std::string& condition, const std::string& why,
                   buzz::XmlElement* extra = nullptr, const std::string& text = std::string());
    void OnIncomingSet(const buzz::XmlElement* stanza);
    void OnIncomingResponse(const buzz::XmlElement* stanza);
    std::string NewSessionId();
    std::string NextStanzaId();
    // The allocator of the transports: the one given, else one of the manager's own (host and
    // TCP ports only), made on first use (worker thread).
    PortAllocator* transport_allocator();

    talk_base::Thread* signaling_thread_;
    talk_base::Thread* worker_thread_;
    HttpPortAllocator* allocator_;
    std::vector<std::string> local_addresses_;
    std::map<std::string, SessionClient*> clients_;
    std::map<std::string, SessionImpl*> sessions_;
    // Our messages still waiting for their answer, by stanza id.
    struct Awaited {
        std::string sid;
        std::string type;  // the message's type ("initiate", "candidates", ...)
    };
    std::map<std::string, Awaited> awaited_;
    uint64_t next_stanza_ = 0;
    std::atomic<bool> signaling_ready_{false};  // read by transports on the worker
    std::unique_ptr<talk_base::NetworkManager> own_networks_;
    std::unique_ptr<BasicPortAllocator> own_allocator_;
};

}  // namespace cricket
