/*
 * Turns the session messages of a call into IQ stanzas and back. Writing goes from a GingleMessage
 * to a new element tree, with each transport candidate written by its own function. Reading first
 * checks the envelope, then the type, session id and initiator, and then only the children which
 * that type carries. The writer checks nothing, while the parser stops at the first fault and
 * passes a reason up through Fail. Both directions share one table of type names and one set of
 * qualified names, so a change to either alters what is sent and what is accepted together.
 */
#include "session/cvr/media/portable/gingle_message.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/socketaddress.h"
#include "session/cvr/media/portable/media_description.h"

namespace cricket {

// The session library's own namespaces, fixed whatever the provider settings say: its peers
// know no others.
const char NS_GINGLE_SESSION[] = "http://www.google.com/session";
// The header's extern declaration gives this const array external linkage; without that include it
// would be local to this file and users elsewhere would not link.
const char NS_GINGLE_P2P[] = "http://www.google.com/transport/p2p";

namespace {

// The order must match GingleMessage::Type, because an index here is used as the enum value and
// the reverse: "candidates" is at index 3, which is CANDIDATES. Add a new type at the same
// position in both.
const char* const kTypeNames[] = {"initiate",       "accept", "transport-accept",
                                  "candidates",     "reject", "terminate",
                                  "transport-info", "info",   "redirect"};
constexpr int kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// Element names carry a namespace and are compared with it, so the two "candidate" names below are
// different elements. The attribute names further down have an empty namespace and serve both
// forms.
const buzz::QName QN_GINGLE_SESSION(NS_GINGLE_SESSION, "session");
const buzz::QName QN_GINGLE_CANDIDATE(NS_GINGLE_SESSION, "candidate");
const buzz::QName QN_GINGLE_P2P_TRANSPORT(NS_GINGLE_P2P, "transport");
const buzz::QName QN_GINGLE_P2P_CANDIDATE(NS_GINGLE_P2P, "candidate");
const buzz::QName QN_GINGLE_REDIRECT_TARGET(NS_GINGLE_SESSION, "target");
const buzz::QName QN_INITIATOR("", "initiator");
const buzz::QName QN_ADDRESS("", "address");
const buzz::QName QN_PORT("", "port");
const buzz::QName QN_PREFERENCE("", "preference");
const buzz::QName QN_USERNAME("", "username");
const buzz::QName QN_PROTOCOL("", "protocol");
const buzz::QName QN_GENERATION("", "generation");
const buzz::QName QN_PASSWORD("", "password");
const buzz::QName QN_NETWORK("", "network");

// Returns false in every case, so a parser can store the reason and leave in one statement. A null
// reason is allowed and drops the text.
bool Fail(std::string* reason, const std::string& text) {
    if (reason) {
        *reason = text;
    }
    return false;
}

// Six significant digits hide the float's rounding noise: 0.9f widens to about 0.89999998 and is
// written as "0.9". A large value may take exponent form, 1000000 giving "1e+06", which strtod
// reads back in the parser.
std::string FormatPreference(float preference) {
    char text[32];
    snprintf(text, sizeof(text), "%.6g", static_cast<double>(preference));
    return text;
}

}  // namespace

// Both bounds are checked because the argument is a plain int: -1 and 9 give null, 8 gives
// "redirect".
const char* GingleMessageTypeName(int type) {
    return type >= 0 && type < kTypeCount ? kTypeNames[type] : nullptr;
}

// Empty without a description, which is the case after parsing any type but initiate and accept.
std::string GingleMessage::SessionType() const {
    return description ? description->Name().Namespace() : std::string();
}

// The element is in the session namespace; WriteGingleMessage renames it for transport-info. The
// caller owns the result until it is added to a parent.
buzz::XmlElement* WriteGingleCandidate(const Candidate& candidate) {
    auto* element = new buzz::XmlElement(QN_GINGLE_CANDIDATE);
    element->SetAttr(buzz::QN_NAME, candidate.name());
    element->SetAttr(QN_ADDRESS, candidate.address().IPAsString());
    element->SetAttr(QN_PORT, std::to_string(candidate.address().port()));
    element->SetAttr(QN_PREFERENCE, FormatPreference(candidate.preference()));
    element->SetAttr(QN_USERNAME, candidate.username());
    element->SetAttr(QN_PROTOCOL, candidate.protocol());
    element->SetAttr(QN_GENERATION, std::to_string(candidate.generation()));
    element->SetAttr(QN_PASSWORD, candidate.password());
    // A candidate received without a type keeps none: an empty type is not one the reader takes.
    if (!candidate.type().empty()) {
        element->SetAttr(buzz::QN_TYPE, candidate.type());
    }
    // Left out when empty; the parser reads a missing attribute as an empty network name, so the
    // result is the same.
    if (!candidate.network_name().empty()) {
        element->SetAttr(QN_NETWORK, candidate.network_name());
    }
    return element;
}

// Name, address, port and protocol are required; preference, type, generation, username, password
// and network may be absent.
bool ParseGingleCandidate(const buzz::XmlElement* element, Candidate* out, std::string* reason) {
    if (element == nullptr ||
        (element->Name() != QN_GINGLE_CANDIDATE && element->Name() != QN_GINGLE_P2P_CANDIDATE)) {
        return Fail(reason, "not a candidate element");
    }
    // Filled in locally and copied to the output only at the end, so a refused element leaves the
    // caller's candidate untouched.
    Candidate candidate;
    const std::string& name = element->Attr(buzz::QN_NAME);
    if (name.empty()) {
        return Fail(reason, "candidate without a name");
    }
    candidate.set_name(name);

    uint32_t ip = 0;
    // Only a numeric address passes; a host name is refused and not looked up.
    if (!talk_base::SocketAddress::StringToIP(element->Attr(QN_ADDRESS), &ip)) {
        return Fail(reason,
                    "candidate address is not an IPv4 address: " + element->Attr(QN_ADDRESS));
    }
    uint32_t port = 0;
    // The limit passed to the number parser covers the top of the range; 0 is a valid number and
    // needs its own test.
    if (!ParseUnsignedDecimal(element->Attr(QN_PORT), 65535, &port) || port == 0) {
        return Fail(reason, "candidate port out of range: " + element->Attr(QN_PORT));
    }
    candidate.set_address(talk_base::SocketAddress(ip, static_cast<int>(port)));

    const std::string& preference = element->Attr(QN_PREFERENCE);
    // An absent or empty preference keeps the default of a new Candidate.
    if (!preference.empty()) {
        char* end = nullptr;
        const double value = strtod(preference.c_str(), &end);
        // The tests cover, in order, text with no number at all, trailing characters ("0.5x" stops
        // at the x), the "inf" and "nan" that strtod accepts, and values outside 0 to 1000000.
        if (end == preference.c_str() || *end != '\0' || !std::isfinite(value) || value < 0 ||
            value > 1e6) {
            return Fail(reason, "candidate preference is not a number: " + preference);
        }
        candidate.set_preference(static_cast<float>(value));
    }

    const std::string& protocol = element->Attr(QN_PROTOCOL);
    // A missing protocol reads as empty and so is refused here too.
    if (protocol != "udp" && protocol != "tcp" && protocol != "ssltcp") {
        return Fail(reason, "candidate protocol unknown: " + protocol);
    }
    candidate.set_protocol(protocol);

    // The type is optional: without one the candidate keeps an empty type.
    const std::string& type = element->Attr(buzz::QN_TYPE);
    // HasAttr separates an absent type, which is allowed, from one that is present but empty,
    // which is refused. This is why the writer omits an empty type.
    if (element->HasAttr(buzz::QN_TYPE) && type != LOCAL_PORT_TYPE && type != STUN_PORT_TYPE &&
        type != RELAY_PORT_TYPE) {
        return Fail(reason, "candidate type unknown: " + type);
    }
    candidate.set_type(type);

    const std::string& generation = element->Attr(QN_GENERATION);
    uint32_t generation_value = 0;
    // An absent generation skips the parse and stays 0.
    if (!generation.empty() && !ParseUnsignedDecimal(generation, UINT32_MAX, &generation_value)) {
        return Fail(reason, "candidate generation is not a number: " + generation);
    }
    candidate.set_generation(generation_value);
    candidate.set_username(element->Attr(QN_USERNAME));
    candidate.set_password(element->Attr(QN_PASSWORD));
    candidate.set_network_name(element->Attr(QN_NETWORK));
    *out = candidate;
    return true;
}

buzz::XmlElement* WriteGingleMessage(const GingleMessage& message) {
    auto* iq = new buzz::XmlElement(buzz::QN_IQ);
    if (!message.to.empty()) {
        iq->SetAttr(buzz::QN_TO, message.to);
    }
    if (!message.from.empty()) {
        iq->SetAttr(buzz::QN_FROM, message.from);
    }
    iq->SetAttr(buzz::QN_TYPE, buzz::STR_SET);
    if (!message.stanza_id.empty()) {
        iq->SetAttr(buzz::QN_ID, message.stanza_id);
    }
    auto* session = new buzz::XmlElement(QN_GINGLE_SESSION, true);
    const char* type = GingleMessageTypeName(message.type);
    // A type outside the table is written as an empty string, which ParseGingleMessage refuses as
    // unknown.
    session->SetAttr(buzz::QN_TYPE, type ? type : "");
    session->SetAttr(buzz::QN_ID, message.sid);
    session->SetAttr(QN_INITIATOR, message.initiator);
    // The stanza takes ownership of the session element here. The pointer stays valid for the
    // children added below, and deleting the stanza frees the whole tree.
    iq->AddElement(session);

    switch (message.type) {
        case GingleMessage::INITIATE:
        case GingleMessage::ACCEPT:
            if (message.description) {
                // A copy is added because the tree owns its children and the message keeps its own
                // description.
                session->AddElement(new buzz::XmlElement(*message.description));
            }
            break;
        case GingleMessage::TRANSPORT_ACCEPT:
            session->AddElement(new buzz::XmlElement(QN_GINGLE_P2P_TRANSPORT, true));
            break;
        case GingleMessage::CANDIDATES:
            for (const Candidate& candidate : message.candidates) {
                session->AddElement(WriteGingleCandidate(candidate));
            }
            break;
        case GingleMessage::TRANSPORT_INFO: {
            auto* transport = new buzz::XmlElement(QN_GINGLE_P2P_TRANSPORT, true);
            for (const Candidate& candidate : message.candidates) {
                buzz::XmlElement* element = WriteGingleCandidate(candidate);
                // Only the element name changes, since the attributes have no namespace. Without
                // this the parser, which looks for the transport namespace's candidates inside a
                // transport, would pass over them.
                element->SetName(QN_GINGLE_P2P_CANDIDATE);
                transport->AddElement(element);
            }
            session->AddElement(transport);
            break;
        }
        case GingleMessage::REDIRECT: {
            auto* target = new buzz::XmlElement(QN_GINGLE_REDIRECT_TARGET);
            target->SetAttr(buzz::QN_NAME, message.redirect_target);
            session->AddElement(target);
            break;
        }
        // Reject, terminate and info are sent as a bare session element with its attributes.
        default:
            break;
    }
    return iq;
}

bool IsGingleMessage(const buzz::XmlElement* stanza) {
    return stanza != nullptr && stanza->Name() == buzz::QN_IQ &&
           stanza->Attr(buzz::QN_TYPE) == buzz::STR_SET &&
           stanza->FirstNamed(QN_GINGLE_SESSION) != nullptr;
}

bool ParseGingleMessage(const buzz::XmlElement* stanza, GingleMessage* out, std::string* reason) {
    // Also guarantees that the stanza and its session element are not null for the lookups below.
    if (!IsGingleMessage(stanza)) {
        return Fail(reason, "not a session message");
    }
    const buzz::XmlElement* session = stanza->FirstNamed(QN_GINGLE_SESSION);
    const std::string& type = session->Attr(buzz::QN_TYPE);
    int found = -1;
    for (int i = 0; i < kTypeCount; ++i) {
        if (type == kTypeNames[i]) {
            found = i;
        }
    }
    if (found < 0) {
        return Fail(reason, "unknown session message type: " + type);
    }
    // The cast is valid because the table index equals the enum value.
    out->type = static_cast<GingleMessage::Type>(found);
    out->sid = session->Attr(buzz::QN_ID);
    if (out->sid.empty()) {
        return Fail(reason, "session message without a session id");
    }
    out->initiator = session->Attr(QN_INITIATOR);
    if (out->initiator.empty()) {
        return Fail(reason, "session message without an initiator");
    }
    out->from = stanza->Attr(buzz::QN_FROM);
    out->to = stanza->Attr(buzz::QN_TO);
    out->stanza_id = stanza->Attr(buzz::QN_ID);
    // Clears what an earlier parse may have left, so one GingleMessage can be reused; the switch
    // fills only the fields of its own type.
    out->description.reset();
    out->transport_offer = false;
    out->candidates.clear();
    out->redirect_target.clear();

    switch (out->type) {
        case GingleMessage::INITIATE:
        case GingleMessage::ACCEPT: {
            const buzz::XmlElement* description = nullptr;
            for (const buzz::XmlElement* child = session->FirstElement(); child != nullptr;
                 child = session->NextElement(child)) {
                // Matched by local name alone because the namespace varies with the session type.
                // The first match wins.
                if (child->Name().LocalPart() == "description") {
                    description = child;
                    break;
                }
            }
            if (description == nullptr) {
                return Fail(reason, type + " without a description");
            }
            out->description.reset(new buzz::XmlElement(*description));
            // Stays false for an accept, even if it contains a transport element.
            out->transport_offer = out->type == GingleMessage::INITIATE &&
                                   session->FirstNamed(QN_GINGLE_P2P_TRANSPORT) != nullptr;
            break;
        }
        case GingleMessage::TRANSPORT_ACCEPT:
            if (session->FirstNamed(QN_GINGLE_P2P_TRANSPORT) == nullptr) {
                return Fail(reason, "transport-accept without the peer-to-peer transport");
            }
            break;
        case GingleMessage::CANDIDATES:
            // A message without a candidate is taken (and does nothing), as the peers take it.
            for (const buzz::XmlElement* child = session->FirstNamed(QN_GINGLE_CANDIDATE);
                 child != nullptr; child = session->NextNamed(child, QN_GINGLE_CANDIDATE)) {
                Candidate candidate;
                // One malformed candidate refuses the whole message, with the candidate's own
                // reason passed on.
                if (!ParseGingleCandidate(child, &candidate, reason)) {
                    return false;
                }
                out->candidates.push_back(candidate);
            }
            break;
        case GingleMessage::TRANSPORT_INFO:
            // Transports of other namespaces are not this session's; they are passed over.
            for (const buzz::XmlElement* transport = session->FirstNamed(QN_GINGLE_P2P_TRANSPORT);
                 transport != nullptr;
                 transport = session->NextNamed(transport, QN_GINGLE_P2P_TRANSPORT)) {
                // Candidates of several matching transports are gathered into one list in document
                // order, duplicates included.
                for (const buzz::XmlElement* child = transport->FirstNamed(QN_GINGLE_P2P_CANDIDATE);
                     child != nullptr;
                     child = transport->NextNamed(child, QN_GINGLE_P2P_CANDIDATE)) {
                    Candidate candidate;
                    if (!ParseGingleCandidate(child, &candidate, reason)) {
                        return false;
                    }
                    out->candidates.push_back(candidate);
                }
            }
            break;
        case GingleMessage::REDIRECT: {
            const buzz::XmlElement* target = session->FirstNamed(QN_GINGLE_REDIRECT_TARGET);
            if (target == nullptr || target->Attr(buzz::QN_NAME).empty()) {
                return Fail(reason, "redirect without a target");
            }
            out->redirect_target = target->Attr(buzz::QN_NAME);
            break;
        }
        // Reject, terminate and info need nothing more than the session attributes; any children
        // are ignored.
        default:
            break;
    }
    return true;
}

}  // namespace cricket
