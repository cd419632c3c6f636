/*
 * Defines the XMPP namespaces, the qualified names built from them and the attribute values that
 * stanza code compares against. The namespace strings are plain character arrays, ready before any
 * constructor runs, and the QName objects below take them as arguments. The header must stay
 * included here: a const object at namespace scope is local to its source unless an extern
 * declaration came first, so without it other sources would not link.
 */
#include "compat/jingle/portable/constants.h"

namespace buzz {

const char NS_CLIENT[] = "jabber:client";
const char NS_SERVER[] = "jabber:server";
const char NS_STREAM[] = "http://etherx.jabber.org/streams";
const char NS_XSTREAM[] = "urn:ietf:params:xml:ns:xmpp-streams";
const char NS_TLS[] = "urn:ietf:params:xml:ns:xmpp-tls";
const char NS_SASL[] = "urn:ietf:params:xml:ns:xmpp-sasl";
const char NS_BIND[] = "urn:ietf:params:xml:ns:xmpp-bind";
const char NS_SESSION[] = "urn:ietf:params:xml:ns:xmpp-session";
const char NS_GOOGLE_AUTH[] = "google:auth";
const char NS_ROSTER[] = "jabber:iq:roster";
const char NS_XML[] = "http://www.w3.org/XML/1998/namespace";

// The prefix in each constant's name tells its namespace. Two elements with the same local name,
// such as the TLS and SASL "failure", differ only by that namespace, so the pair must be compared
// as a whole.
const QName QN_STREAM_STREAM(NS_STREAM, "stream");
const QName QN_STREAM_FEATURES(NS_STREAM, "features");
const QName QN_STREAM_ERROR(NS_STREAM, "error");
const QName QN_TLS_STARTTLS(NS_TLS, "starttls");
const QName QN_TLS_REQUIRED(NS_TLS, "required");
const QName QN_TLS_PROCEED(NS_TLS, "proceed");
const QName QN_TLS_FAILURE(NS_TLS, "failure");
const QName QN_SASL_MECHANISMS(NS_SASL, "mechanisms");
const QName QN_SASL_MECHANISM(NS_SASL, "mechanism");
const QName QN_SASL_AUTH(NS_SASL, "auth");
const QName QN_SASL_CHALLENGE(NS_SASL, "challenge");
const QName QN_SASL_RESPONSE(NS_SASL, "response");
const QName QN_SASL_ABORT(NS_SASL, "abort");
const QName QN_SASL_SUCCESS(NS_SASL, "success");
const QName QN_SASL_FAILURE(NS_SASL, "failure");
const QName QN_GOOGLE_AUTH_MISSING_USERNAME(NS_GOOGLE_AUTH, "missing-username");
const QName QN_BIND_BIND(NS_BIND, "bind");
const QName QN_BIND_RESOURCE(NS_BIND, "resource");
const QName QN_BIND_JID(NS_BIND, "jid");
const QName QN_SESSION_SESSION(NS_SESSION, "session");

// Stanzas and their common children carry the client namespace. The same local name under
// jabber:server is a different QName and does not match these.
const QName QN_IQ(NS_CLIENT, "iq");
const QName QN_MESSAGE(NS_CLIENT, "message");
const QName QN_PRESENCE(NS_CLIENT, "presence");
const QName QN_ERROR(NS_CLIENT, "error");
const QName QN_BODY(NS_CLIENT, "body");
const QName QN_STATUS(NS_CLIENT, "status");
const QName QN_SHOW(NS_CLIENT, "show");
const QName QN_PRIORITY(NS_CLIENT, "priority");

// An XML default namespace applies to elements and not to unprefixed attributes, so these names do
// not take the namespace of the stanza they stand on.
const QName QN_ID("", "id");
const QName QN_TYPE("", "type");
const QName QN_TO("", "to");
const QName QN_FROM("", "from");
const QName QN_CODE("", "code");
const QName QN_NAME("", "name");
const QName QN_VALUE("", "value");
const QName QN_XMLNS("", "xmlns");
const QName QN_VERSION("", "version");
const QName QN_MECHANISM("", "mechanism");
const QName QN_XML_LANG(NS_XML, "lang");

// Compare these by content, for instance through std::string; == between two char arrays compares
// addresses.
const char STR_RESULT[] = "result";
const char STR_ERROR[] = "error";
const char STR_GET[] = "get";
const char STR_SET[] = "set";
const char STR_UNAVAILABLE[] = "unavailable";
const char STR_PROBE[] = "probe";

}  // namespace buzz
