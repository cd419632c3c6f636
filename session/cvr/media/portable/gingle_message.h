// The session messages of a call in the Gingle dialect: an IQ "set" holding one "session"
// element in the chat provider's session namespace, with the message's type, the session id and
// the initiator's JID as attributes.
//   initiate, accept      the session's "description" element (its namespace is the session
//                         type; see media_description.h)
//   transport-accept      an empty "transport" element in the peer-to-peer transport namespace
//   candidates            one "candidate" element per transport candidate, named after its
//                         channel ("rtp", "control", "data", ...)
//   reject, terminate     nothing
// The parser refuses what a session cannot act on, with a reason: another element, a missing or
// empty id or initiator, an unknown type, an initiate or accept without a description, a
// candidate with a missing or malformed field.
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
    enum Type { INITIATE, ACCEPT, TRANSPORT_ACCEPT, CANDIDATES, REJECT, TERMINATE };

    Type type = INITIATE;
    std::string from;       // the stanza's "from" (empty when it has none)
    std::string to;         // the stanza's "to"
    std::string stanza_id;  // the IQ's "id"
    std::string sid;        // the session id
    std::string initiator;  // the initiator's full JID
    // Initiate and accept: the session's "description" element.
    std::unique_ptr<buzz::XmlElement> description;
    // Candidates.
    std::vector<Candidate> candidates;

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

// One candidate element and back.
buzz::XmlElement* WriteGingleCandidate(const Candidate& candidate);
bool ParseGingleCandidate(const buzz::XmlElement* element, Candidate* out, std::string* reason);

}  // namespace cricket
