// The XMPP engine's interface and the interfaces around it: its output (bytes to the socket,
// the start of TLS), its owner (state changes, the service's server list), stanza and iq
// handlers, and the SASL mechanisms. The engine itself (stream, TLS start, SASL, binding,
// session, iq tracking) is the XMPP client's.
#pragma once

#include <string>
#include <vector>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/xmlelement.h"

namespace buzz {

enum XmppReturnStatus {
    XMPP_RETURN_OK = 0,
    XMPP_RETURN_BADARGUMENT = 1,
    XMPP_RETURN_BADSTATE = 2,
    XMPP_RETURN_PENDING = 3,
    XMPP_RETURN_UNEXPECTED = 4,
    XMPP_RETURN_NOTYETIMPLEMENTED = 5,
};

enum TlsOptions {
    TLS_DISABLED,  // never
    TLS_ENABLED,   // when the server offers it
    TLS_REQUIRED,  // always; a server without it fails the login
};

class XmppOutputHandler {
public:
    virtual ~XmppOutputHandler() = default;
    virtual void WriteOutput(const char* bytes, size_t len) = 0;
    // Starts TLS on the connection; the peer's certificate must be valid for the domain.
    virtual void StartTls(const std::string& domain) = 0;
    virtual void CloseConnection() = 0;
};

class XmppSessionHandler {
public:
    virtual ~XmppSessionHandler() = default;
    virtual void OnStateChange(int state) = 0;
    // The service's server list (or the current server alone after a refused login).
    virtual void OnServerList(const std::vector<std::string>& servers) = 0;
};

class XmppStanzaHandler {
public:
    virtual ~XmppStanzaHandler() = default;
    // True when the handler takes the stanza; later handlers then do not see it.
    virtual bool HandleStanza(const XmlElement* stanza) = 0;
};

typedef void* XmppIqCookie;

class XmppIqHandler {
public:
    virtual ~XmppIqHandler() = default;
    virtual void IqResponse(XmppIqCookie cookie, const XmlElement* stanza) = 0;
};

class SaslMechanism {
public:
    virtual ~SaslMechanism() = default;
    virtual std::string GetMechanismName() = 0;
    // The first element, the auth element with the initial response.
    virtual XmlElement* StartSaslAuth() = 0;
    // The answer to a challenge; null when there is none.
    virtual XmlElement* HandleSaslChallenge(const XmlElement* challenge) = 0;
    virtual void HandleSaslSuccess(const XmlElement*) {}
    virtual void HandleSaslFailure(const XmlElement*) {}
};

class SaslHandler {
public:
    virtual ~SaslHandler() = default;
    // The mechanism to use among those offered; empty for none.
    virtual std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                bool encrypted) = 0;
    virtual SaslMechanism* CreateSaslMechanism(const std::string& mechanism) = 0;
};

class XmppEngine {
public:
    enum State {
        STATE_NONE = 0,
        STATE_START = 1,
        STATE_OPENING = 2,
        STATE_OPEN = 3,
        STATE_CLOSED = 4,
    };
    enum Error {
        ERROR_NONE = 0,
        ERROR_XML = 1,
        ERROR_STREAM = 2,
        ERROR_VERSION = 3,
        ERROR_UNAUTHORIZED = 4,
        ERROR_TLS = 5,
        ERROR_AUTH = 6,
        ERROR_BIND = 7,
        ERROR_CONNECTION_CLOSED = 8,
        ERROR_DOCUMENT_CLOSED = 9,
        ERROR_SOCKET = 10,
        ERROR_NETWORK_TIMEOUT = 11,
        ERROR_MISSING_USERNAME = 12,
        ERROR_REGISTER_UNKNOWN = 1000,
        ERROR_REGISTER_NAME_EXIST = 1001,
        ERROR_REGISTER_EMAIL_EXIST = 1002,
    };
    enum HandlerLevel {
        HL_NONE = 0,
        HL_PEEK,    // sees every stanza, takes none
        HL_SINGLE,  // one stanza (an iq answer)
        HL_SENDER,  // stanzas of one sender
        HL_TYPE,    // stanzas of one type
        HL_ALL,     // anything
        HL_COUNT,
    };

    static XmppEngine* Create();
    virtual ~XmppEngine() = default;

    virtual XmppReturnStatus SetOutputHandler(XmppOutputHandler* handler) = 0;
    virtual XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) = 0;
    // Bytes read from the socket.
    virtual XmppReturnStatus HandleInput(const char* bytes, size_t len) = 0;
    // The socket closed (subcode: the socket's error).
    virtual XmppReturnStatus ConnectionClosed(int subcode) = 0;
    virtual XmppReturnStatus SetTls(TlsOptions useTls) = 0;
    virtual XmppReturnStatus SetUser(const Jid& jid) = 0;
    virtual const Jid& GetUser() = 0;
    virtual XmppReturnStatus SetSaslHandler(SaslHandler* handler) = 0;
    virtual XmppReturnStatus SetRequestedResource(const std::string& resource) = 0;
    virtual const std::string& GetRequestedResource() = 0;
    virtual XmppReturnStatus SetLanguage(const std::string& lang) = 0;
    virtual XmppReturnStatus Connect() = 0;
    virtual XmppReturnStatus SendStanza(const XmlElement* stanza) = 0;
    virtual XmppReturnStatus SendRaw(const std::string& text) = 0;
    virtual XmppReturnStatus SendStanzaError(const XmlElement* original, int code,
                                             const std::string& text) = 0;
    virtual XmppReturnStatus Disconnect() = 0;
    virtual State GetState() = 0;
    virtual Error GetError(int* subcode) = 0;
    virtual const XmlElement* GetStreamError() = 0;
    virtual XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler,
                                              HandlerLevel level = HL_PEEK) = 0;
    virtual XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) = 0;
    virtual const Jid& FullJid() = 0;
    virtual std::string NextId() = 0;
    // Sends an iq and routes its answer (result or error with the same id) to the handler.
    virtual XmppReturnStatus SendIq(const XmlElement* stanza, XmppIqHandler* handler,
                                    XmppIqCookie* cookie) = 0;
    virtual XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** handler) = 0;

    // The service's additions; an engine that ignores them is still complete.
    virtual void SetRegisterMode() {}
    virtual void SetRegistrationInfo(const std::string&, const std::string&, const std::string&) {}
    virtual void SetDeviceIdentity(const std::string&, const std::string&, const std::string&,
                                   const std::string&) {}
    virtual void SetServerHost(const std::string&) {}
};

}  // namespace buzz
