// The login of the XMPP engine: stream, TLS, SASL, resource binding and session start, with
// the service's additions (identification after the SASL request, the server list while the
// binding is awaited, the current server reported after a refusal).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/xmlelement.h"
#include "compat/jingle/portable/xmppengine.h"

namespace buzz {

class XmppEngineImpl;

// The longest host name and the most hosts a server list may hold; the application keeps the
// list in a 512-byte setting (each host followed by one space).
constexpr size_t kMaxServerHostLength = 253;
constexpr size_t kMaxServerListHosts = 16;
constexpr size_t kMaxServerListText = 511;

// A dotted IPv4 address or a DNS host name (letters, digits, hyphens, dots).
bool IsWellFormedServerHost(const std::string& host);
// The "ip" attributes of the list's children; malformed or surplus hosts are dropped.
std::vector<std::string> ParseServerListElement(const XmlElement* list);

class XmppLoginTask {
public:
    enum LoginTaskState {
        LOGINSTATE_INIT = 0,
        LOGINSTATE_STREAMSTART_SENT = 1,
        LOGINSTATE_STARTED_XMPP = 2,
        LOGINSTATE_TLS_INIT = 3,
        LOGINSTATE_AUTH_INIT = 4,
        LOGINSTATE_BIND_INIT = 5,
        LOGINSTATE_TLS_REQUESTED = 6,
        LOGINSTATE_SASL_RUNNING = 7,
        LOGINSTATE_BIND_REQUESTED = 8,
        LOGINSTATE_SESSION_REQUESTED = 9,
        LOGINSTATE_DONE = 10,
    };

    explicit XmppLoginTask(XmppEngineImpl* engine);
    ~XmppLoginTask();

    bool IsDone() const { return state_ == LOGINSTATE_DONE; }
    int state() const { return state_; }
    void IncomingStanza(const XmlElement* element, bool isStart);
    void OutgoingStanza(const XmlElement* element);

private:
    bool Advance();
    const XmlElement* NextStanza();
    bool HandleStartStream(const XmlElement* element);
    bool HandleFeatures(const XmlElement* element);
    const XmlElement* GetFeature(const QName& name);
    bool Failure(XmppEngine::Error reason);
    void FlushQueuedStanzas();

    XmppEngineImpl* engine_;
    bool auth_needed_ = true;
    bool tls_done_ = false;
    int state_ = LOGINSTATE_INIT;
    const XmlElement* pelStanza_ = nullptr;
    bool isStart_ = false;
    std::string iqId_;
    std::unique_ptr<XmlElement> pelFeatures_;
    Jid fullJid_;
    std::string streamId_;
    std::deque<std::unique_ptr<XmlElement>> pvecQueuedStanzas_;
    std::unique_ptr<SaslMechanism> sasl_mech_;
};

// In-band registration of a new account of the service, inside verified TLS.
class XmppRegisterTask {
public:
    enum RegisterState {
        REGSTATE_START = 0,
        REGSTATE_FORM_REQUESTED = 1,
        REGSTATE_FORM_SUBMITTED = 2,
        REGSTATE_DONE = 3,
        // The TLS start ahead of the form request.
        REGSTATE_STREAMSTART_SENT = 10,
        REGSTATE_STARTED = 11,
        REGSTATE_TLS_REQUESTED = 12,
    };

    explicit XmppRegisterTask(XmppEngineImpl* engine);
    bool IsDone() const { return state_ == REGSTATE_DONE; }
    int state() const { return state_; }
    void IncomingStanza(const XmlElement* element, bool isStart);

    // The form request and the submission.
    static XmlElement* MakeFormRequest(const std::string& id);
    static XmlElement* MakeSubmission(const std::string& id, const std::string& user,
                                      const std::string& email, const std::string& password);
    // The result of an iq of type error: 1001 for an error code 409, 1002 for 410, else 1000.
    static XmppEngine::Error ErrorOfRefusal(const XmlElement* iq);

private:
    bool Advance();
    bool Failure(XmppEngine::Error reason);
    bool IsAnswerTo(const XmlElement* stanza, const std::string& id) const;

    XmppEngineImpl* engine_;
    int state_ = REGSTATE_START;
    const XmlElement* pelStanza_ = nullptr;
    bool isStart_ = false;
    std::string iqId_;
};

}  // namespace buzz
