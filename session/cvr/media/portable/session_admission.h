// Which received sessions a media session client takes: those of one peer at a time. The peer
// is remembered when the client places a call (the JID it called); it is forgotten when a call
// is destroyed. A client never hosts: while it has called nobody, every received session is
// refused. Only a hosting end (the streamer's, which the test peers play) takes a session
// without having called, and then remembers the first admitted sender as its peer. JIDs are
// compared whole: node, domain and resource, so another resource of the same account is
// another peer. A received session is also refused when a channel of its kind is already live
// in the call: a peer never replaces a running channel by initiating again.
#pragma once

#include <string>

#include "compat/jingle/portable/jid.h"

namespace cricket {

class SessionAdmission {
public:
    enum Verdict {
        ADMIT,
        REJECT_BAD_JID,       // the remote name is not a JID
        REJECT_OTHER_PEER,    // not the remembered peer
        REJECT_CHANNEL_LIVE,  // the call already has a live channel of this session's kind
        REJECT_NOT_CALLED,    // this end called nobody and does not host
    };

    // A hosting end admits the first sender while it has called nobody; a client does not.
    void set_hosting(bool hosting) { hosting_ = hosting; }
    bool hosting() const { return hosting_; }

    // The client places a call to `called`: only it is admitted from now on.
    void SetCalledPeer(const buzz::Jid& called) { peer_ = called; }
    // A call was destroyed: the next received session may come from anyone.
    void Forget() { peer_ = buzz::Jid(); }
    // Empty (no domain) while no peer is remembered.
    const buzz::Jid& peer() const { return peer_; }
    bool has_peer() const { return !peer_.domain().empty(); }

    // A received initiate from `remote` (the session's remote name). On a hosting end an
    // admitted session's remote JID becomes the remembered peer when none was remembered; a
    // refusal changes nothing.
    Verdict Admit(const std::string& remote, bool channel_live);

private:
    buzz::Jid peer_;
    bool hosting_ = false;
};

const char* AdmissionVerdictName(SessionAdmission::Verdict verdict);

}  // namespace cricket
