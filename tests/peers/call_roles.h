// The call side of the XMPP test peer: a session manager on the peer's XMPP client (the calling
// thread is its signalling thread), a worker thread for the transports, and the media session
// client with a media engine, in one of three roles:
//   serve     the streamer: answers every admitted call (unless told not to) as the host end
//             and serves the session on its channels (tests/peers/engine_streamer.h), its
//             session messages written as the manager writes them or, when asked, by hand in
//             libjingle 0.4's shapes;
//   call      the client: places the four sessions of a call to a peer, plays the client's end
//             of the session once every channel is up, then hangs up when told to and checks
//             that every channel and engine entry is released; or, when the peer never
//             answers, checks that the call ends within its answer time-out;
//   initiate  a third party: sends one session initiate to a JID and reports whether it was
//             rejected.
// Every session state, the roles' steps and the session layer's log lines are written to the
// peer's log, one line each.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace buzz {
class XmppClient;
}

namespace cvr::peers {

struct CallRoleOptions {
    std::string role;     // "serve", "call" or "initiate"; empty: none
    std::string peer;     // call/initiate: the JID to call
    std::string address;  // the local address the transports gather on
    bool answer = true;   // serve: answer calls
    // serve: write the session messages as a libjingle 0.4 answerer writes them to a caller
    // whose initiate offered no transport (its compatibility mode): the result, the accept,
    // then candidates in the "candidates" form, no transport-accept.
    bool libjingle_answer = false;
    bool plain_control = false;  // serve: the hello's reply leaves the channel cipher off
    int answer_timeout_ms = 0;   // call: the call's answer time-out (0: the session client's)
    int frames = 30;             // call: frames requested and checked
    std::string hang_up_file;    // call: hang up once this file exists (empty: at once)
};

class CallRole {
public:
    // `log` writes one line.
    CallRole(const CallRoleOptions& options, buzz::XmppClient* client,
             std::function<void(const std::string&)> log);
    ~CallRole();

    // Called on the signalling thread between message runs. True while the role has work left;
    // when it returns false, `ok()` says how it went.
    bool Step();
    bool ok() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cvr::peers
