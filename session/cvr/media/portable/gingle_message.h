// The session messages of a call in the Gingle dialect: an IQ "set" holding one "session"
// element in the session library's namespace, with the message's type, the session id and
// the initiator's JID as attributes.
//   initiate, accept      the session's "description" element (its namespace is the session
//                         type; see media_description.h); an initiate may offer the peer-to-peer
//                         transport with an empty "transport" element of its namespace
//   transport-accept      an empty "transport" element in the peer-to-peer transport namespace
//   candidates            one "candidate" element per transport candidate, named after its
//                         channel ("rtp", "control", "data", ...)
//   transport-info        the same candidates inside a "transport" element of the peer-to-peer
//                         namespace, themselves in that namespace (the older peers' form)
//   info                  whatever the peer adds; nothing is read from it
//   redirect              a "target" element naming the JID the peer sends the caller on to
//   reject, terminate     nothing
// The parser refuses what a session cannot act on, with a reason: another element, a missing or
// empty id or initiator, an unknown type, an initiate or accept without a description, a
// redirect without a target, a candidate with a missing or malformed field. A candidate without
// a type is read with an empty type, as the peers' library reads it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/candidate.h"
#include "compat/jingle/portable/xmlelement.h"

namespace cricket {

extern const char NS_GINGLE_SESSION[];
extern const char NS_GINGLE_P2P[];

struct GingleMessage {
    enum Type {
        INITIATE,
        ACCEPT,
        TRANSPORT_ACCEPT,
        CANDIDATES,
        REJECT,
        TERMINATE,
        TRANSPORT_INFO,
        INFO,
        REDIRECT
    };

    Type type = INITIATE;
    std::string from;       // the stanza's "from" (empty when it has none)
    std::string to;         // the stanza's "to"
    std::string stanza_id;  // the IQ's "id"
    std::string sid;        // the session id
    std::string initiator;  // the initiator's full JID
    // Initiate and accept: the session's "description" element.
    std::unique_ptr<buzz::XmlElement> description;
    // Initiate: whether it offers the peer-to-peer transport.
    bool transport_offer = false;
    // Candidates and transport-info.
    std::vector<Candidate> candidates;
    // Redirect: the JID it names.
    std::string redirect_target;

    // The session type an initiate announces: its description's namespace.
    std::string SessionType() const;
};

// "initiate", "accept", ...; null for a value out of range.
const char* GingleMessageTypeName(int type);

// The IQ stanza; the caller owns it.
buzz::XmlElement* WriteGingleMessage(const GingleMessage& message);

// Whether the stanza is an IQ "set" with a Gingle "session" element (one the session layer
// should take, even when it then refuses it).
bool IsGingleMessage(const buzz::XmlElement* stanza);

// False with a reason when the stanza is not a well-formed session message; `out` is then
// unspecified.
bool ParseGingleMessage(const buzz::XmlElement* stanza, GingleMessage* out, std::string* reason);

// One candidate element (of the session namespace, as "candidates" carries it) and back; the
// parser also reads the transport namespace's form.
buzz::XmlElement* WriteGingleCandidate(const Candidate& candidate);
bool ParseGingleCandidate(const buzz::XmlElement* element, Candidate* out, std::string* reason);

}  // namespace cricket
