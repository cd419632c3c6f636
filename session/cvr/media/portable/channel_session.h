// A Jingle session as its channels and its call see it: the signalling and worker threads,
// whether this side initiated it, the making and destroying of its transport channels by content
// name, its state with the local and remote descriptions, and the call's operations (initiate,
// accept, reject, terminate) with its identity, peer and error. A transport channel is destroyed
// on the worker thread, where its destroyed signal fires; state changes, errors and received
// terminate reasons are signalled on the signalling thread. The session manager's sessions
// (session_manager.h) are the real ones; tests stand in with channel-only fakes.
#pragma once

#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"

namespace cricket {

class SessionDescription;

class Session {
public:
    // The numbers are those of the older session layer, which the call and its users keep.
    enum State {
        STATE_INIT = 0,
        STATE_SENTINITIATE = 1,      // the local description is the offer
        STATE_RECEIVEDINITIATE = 2,  // the remote description is the offer
        STATE_SENTACCEPT = 3,        // the local description is the answer
        STATE_RECEIVEDACCEPT = 4,    // the remote description is the answer
        STATE_SENTMODIFY = 5,
        STATE_RECEIVEDMODIFY = 6,
        STATE_SENTREJECT = 7,
        STATE_RECEIVEDREJECT = 8,
        STATE_SENTREDIRECT = 9,
        STATE_SENTTERMINATE = 10,
        STATE_RECEIVEDTERMINATE = 11,
        STATE_INPROGRESS = 12,  // accepted and every transport channel writable
        STATE_DEINIT = 13,      // being destroyed
    };
    enum Error {
        ERROR_NONE = 0,
        ERROR_TIME = 1,      // no answer in time
        ERROR_RESPONSE = 2,  // the peer refused one of our messages
        ERROR_NETWORK = 3,   // a transport failed
    };

    virtual ~Session() = default;
    virtual talk_base::Thread* signaling_thread() = 0;
    virtual talk_base::Thread* worker_thread() = 0;
    virtual bool initiator() const = 0;
    virtual TransportChannel* CreateChannel(const std::string& content_name,
                                            const std::string& channel_name) = 0;
    virtual void DestroyChannel(const std::string& content_name,
                                const std::string& channel_name) = 0;

    virtual State state() const { return STATE_INIT; }
    virtual const SessionDescription* local_description() const { return nullptr; }
    virtual const SessionDescription* remote_description() const { return nullptr; }

    // What the call and its session client use. The session manager's sessions give them
    // all; the defaults serve stand-ins that only carry channels.
    virtual const std::string& id() const { return empty_; }
    virtual const std::string& session_type() const { return empty_; }
    virtual const std::string& local_name() const { return empty_; }
    // The peer's full JID: the initiate's sender, or whom the initiate went to.
    virtual const std::string& remote_name() const { return empty_; }
    virtual Error error() const { return ERROR_NONE; }
    // Sends the initiate to `to` with the offer, which the session takes (also on failure).
    virtual bool Initiate(const std::string& to, SessionDescription* offer);
    // Answers a received initiate with the answer, which the session takes (also on failure).
    virtual bool Accept(SessionDescription* answer);
    virtual bool Reject() { return false; }
    virtual bool Terminate() { return false; }

    sigslot::signal2<Session*, State> SignalState;
    sigslot::signal2<Session*, Error> SignalError;
    // The reason text of a received terminate (empty when it gave none).
    sigslot::signal2<Session*, const std::string&> SignalReceivedTerminateReason;

private:
    static const std::string empty_;
};

}  // namespace cricket
