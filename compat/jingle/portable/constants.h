// XMPP namespaces and qualified names shared by the XMPP code.
#pragma once

#include <string>

#include "compat/jingle/portable/xmlelement.h"

namespace buzz {

// The arrays are declared without a size, so sizeof cannot be applied to them where only this
// header is seen. Use them as null-terminated strings.
extern const char NS_CLIENT[];
extern const char NS_SERVER[];
extern const char NS_STREAM[];
extern const char NS_XSTREAM[];
extern const char NS_TLS[];
extern const char NS_SASL[];
extern const char NS_BIND[];
extern const char NS_SESSION[];
extern const char NS_GOOGLE_AUTH[];
extern const char NS_ROSTER[];
extern const char NS_XML[];

// These are objects defined in another source, and C++ does not order initialisation across
// sources. A global whose constructor reads one of them may run before it is built; use them from
// code that runs after start-up.
extern const QName QN_STREAM_STREAM;
extern const QName QN_STREAM_FEATURES;
extern const QName QN_STREAM_ERROR;
extern const QName QN_TLS_STARTTLS;
extern const QName QN_TLS_REQUIRED;
extern const QName QN_TLS_PROCEED;
extern const QName QN_TLS_FAILURE;
extern const QName QN_SASL_MECHANISMS;
extern const QName QN_SASL_MECHANISM;
extern const QName QN_SASL_AUTH;
extern const QName QN_SASL_CHALLENGE;
extern const QName QN_SASL_RESPONSE;
extern const QName QN_SASL_ABORT;
extern const QName QN_SASL_SUCCESS;
extern const QName QN_SASL_FAILURE;
extern const QName QN_GOOGLE_AUTH_MISSING_USERNAME;
extern const QName QN_BIND_BIND;
extern const QName QN_BIND_RESOURCE;
extern const QName QN_BIND_JID;
extern const QName QN_SESSION_SESSION;

// The children (error, body, status, show, priority) are declared with the stanzas because they
// share the client namespace.
extern const QName QN_IQ;
extern const QName QN_MESSAGE;
extern const QName QN_PRESENCE;
extern const QName QN_ERROR;
extern const QName QN_BODY;
extern const QName QN_STATUS;
extern const QName QN_SHOW;
extern const QName QN_PRIORITY;

// Attributes without namespace.
extern const QName QN_ID;
extern const QName QN_TYPE;
extern const QName QN_TO;
extern const QName QN_FROM;
extern const QName QN_CODE;
extern const QName QN_NAME;
extern const QName QN_VALUE;
extern const QName QN_XMLNS;
extern const QName QN_VERSION;
extern const QName QN_MECHANISM;
// Unlike the attributes above it, this one is defined with a namespace, NS_XML, and so matches
// xml:lang and not a bare lang.
extern const QName QN_XML_LANG;

// Values of the type attribute, to be matched exactly, case included.
extern const char STR_RESULT[];
extern const char STR_ERROR[];
extern const char STR_GET[];
extern const char STR_SET[];
extern const char STR_UNAVAILABLE[];
extern const char STR_PROBE[];

}  // namespace buzz
