/*
 * Carries out the negotiation at the start of a stream as two state machines, one for login and
 * one for registration. The engine passes each element to IncomingStanza, which lends it to
 * Advance; Advance runs through the states until it needs an element it does not have. Answers go
 * into the engine's output, and failures end in its SignalError. Both machines return to their
 * first state after TLS, and the login does so again after authentication, to open a new stream.
 * Two helpers check server names sent by the server.
 */
#include "session/cvr/portable/xmpplogintask.h"

#include "compat/jingle/portable/constants.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/xmppengineimpl.h"

namespace buzz {

namespace {
const QName QN_SERVERLIST(NS_CLIENT, "serverlist");
const QName QN_IP("", "ip");
const QName QN_REGISTER_QUERY("jabber:iq:register", "query");
const char NS_XDATA[] = "jabber:x:data";
}  // namespace

// Accepts host names and dotted addresses made of ASCII letters, digits, hyphens and dots, and
// nothing with a port, space or colon. Each label must be non-empty, at most 63 characters long
// and without a hyphen at either end: "a-b.c" passes, while "a..b", "-a.b" and "a-.b" fail.
bool IsWellFormedServerHost(const std::string& host) {
    if (host.empty() || host.size() > kMaxServerHostLength || host.front() == '.' ||
        host.back() == '.') {
        return false;
    }
    size_t label = 0;
    // Starting as if after a dot makes the first character the start of a label, so a leading
    // hyphen is refused by the ordinary test.
    char previous = '.';
    for (char c : host) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            if (previous == '.' || previous == '-') {
                return false;
            }
            label = 0;
        } else if (c == '-') {
            if (previous == '.') {
                return false;
            }
            ++label;
        } else if (alnum) {
            ++label;
        } else {
            return false;
        }
        // 63 is the DNS limit for one label; the count restarts at each dot, and the 64th
        // character is refused.
        if (label > 63) {
            return false;
        }
        previous = c;
    }
    // A hyphen at the very end has no dot after it to trigger the test in the loop.
    return previous != '-';
}

// Collects the usable hosts in the order received. Bad entries are skipped, not treated as an
// error, so the result may be empty; duplicates are kept, and the element names of the children
// are not checked.
std::vector<std::string> ParseServerListElement(const XmlElement* list) {
    std::vector<std::string> hosts;
    size_t text = 0;
    for (const XmlElement* child = list->FirstElement(); child; child = list->NextElement(child)) {
        const std::string& ip = child->Attr(QN_IP);
        // Each host costs its length plus one towards the text limit, so "ab.c" adds 5. An entry
        // that would exceed the limit is skipped, but a shorter one after it can still fit.
        if (!IsWellFormedServerHost(ip) || hosts.size() == kMaxServerListHosts ||
            text + ip.size() + 1 > kMaxServerListText) {
            continue;
        }
        text += ip.size() + 1;
        hosts.push_back(ip);
    }
    return hosts;
}

// ---- login ----

XmppLoginTask::XmppLoginTask(XmppEngineImpl* engine) : engine_(engine) {}
XmppLoginTask::~XmppLoginTask() = default;

// A null element just starts the machine. The pointer is cleared afterwards because the element is
// only lent for the duration of the call.
void XmppLoginTask::IncomingStanza(const XmlElement* element, bool isStart) {
    pelStanza_ = element;
    isStart_ = isStart;
    Advance();
    pelStanza_ = nullptr;
    isStart_ = false;
}

// Hands the element out once. The second request in the same run gets null, which makes the
// waiting state return and keeps one element from being used twice.
const XmlElement* XmppLoginTask::NextStanza() {
    const XmlElement* s = pelStanza_;
    pelStanza_ = nullptr;
    return s;
}

// Here continue means go on to the next state now, and return true means wait for input. With TLS
// and authentication, LOGINSTATE_INIT is passed three times: the first stream leads to TLS, the
// second to SASL and the third to binding.
bool XmppLoginTask::Advance() {
    for (;;) {
        const XmlElement* element = nullptr;
        switch (state_) {
            case LOGINSTATE_INIT: {
                // What is left of the old stream in the current buffer is to be ignored, so the
                // reset is raised before the new header is written. The old features are dropped
                // as well, so that only the new stream's offer counts.
                engine_->RaiseReset();
                pelFeatures_.reset();
                engine_->WriteStreamHeader(engine_->GetUser().domain());
                state_ = LOGINSTATE_STREAMSTART_SENT;
                continue;
            }
            case LOGINSTATE_STREAMSTART_SENT: {
                if (!(element = NextStanza())) {
                    return true;
                }
                // An ordinary stanza in place of the stream header ends the login, as does a
                // header that HandleStartStream refuses.
                if (!isStart_ || !HandleStartStream(element)) {
                    return Failure(XmppEngine::ERROR_VERSION);
                }
                state_ = LOGINSTATE_STARTED_XMPP;
                return true;
            }
            case LOGINSTATE_STARTED_XMPP: {
                if (!(element = NextStanza())) {
                    return true;
                }
                if (!HandleFeatures(element)) {
                    return Failure(XmppEngine::ERROR_VERSION);
                }
                const bool tlsOffered = GetFeature(QN_TLS_STARTTLS) != nullptr;
                // TLS_REQUIRED goes to the TLS state even without an offer and fails there with
                // ERROR_TLS. TLS_ENABLED without an offer carries on unencrypted. tls_done_ keeps
                // the second stream from asking again.
                if (!tls_done_ && (engine_->tls_option() == TLS_REQUIRED ||
                                   (engine_->tls_option() == TLS_ENABLED && tlsOffered))) {
                    state_ = LOGINSTATE_TLS_INIT;
                } else if (auth_needed_) {
                    state_ = LOGINSTATE_AUTH_INIT;
                } else {
                    state_ = LOGINSTATE_BIND_INIT;
                }
                continue;
            }
            case LOGINSTATE_TLS_INIT: {
                if (!GetFeature(QN_TLS_STARTTLS)) {
                    return Failure(XmppEngine::ERROR_TLS);
                }
                XmlElement starttls(QN_TLS_STARTTLS, true);
                engine_->WriteElement(&starttls);
                state_ = LOGINSTATE_TLS_REQUESTED;
                continue;
            }
            case LOGINSTATE_TLS_REQUESTED: {
                if (!(element = NextStanza())) {
                    return true;
                }
                // Anything but the go-ahead ends the login; there is no fallback to an unencrypted
                // stream.
                if (element->Name() != QN_TLS_PROCEED) {
                    return Failure(XmppEngine::ERROR_TLS);
                }
                // The certificate must be valid for the account's domain.
                engine_->StartTls(engine_->GetUser().domain());
                // StartTls has already flushed the old output, so the header written next in
                // LOGINSTATE_INIT is the first text after the switch.
                tls_done_ = true;
                state_ = LOGINSTATE_INIT;
                continue;
            }
            case LOGINSTATE_AUTH_INIT: {
                const XmlElement* mechanisms = GetFeature(QN_SASL_MECHANISMS);
                if (!mechanisms || !engine_->sasl_handler()) {
                    return Failure(XmppEngine::ERROR_AUTH);
                }
                std::vector<std::string> names;
                for (const XmlElement* m = mechanisms->FirstNamed(QN_SASL_MECHANISM); m;
                     m = mechanisms->NextNamed(m, QN_SASL_MECHANISM)) {
                    names.push_back(m->BodyText());
                }
                // The handler is told whether the stream is encrypted, so its choice can depend on
                // that. An empty choice means that no offered mechanism is acceptable.
                const std::string choice =
                    engine_->sasl_handler()->ChooseBestSaslMechanism(names, engine_->IsEncrypted());
                if (choice.empty()) {
                    return Failure(XmppEngine::ERROR_AUTH);
                }
                sasl_mech_.reset(engine_->sasl_handler()->CreateSaslMechanism(choice));
                if (!sasl_mech_) {
                    return Failure(XmppEngine::ERROR_AUTH);
                }
                std::unique_ptr<XmlElement> auth(sasl_mech_->StartSaslAuth());
                if (!auth) {
                    return Failure(XmppEngine::ERROR_AUTH);
                }
                engine_->WriteElement(auth.get());
                // Placed directly behind the auth element in the same output, before any reply is
                // read. False means the code could not be made, and the login ends.
                if (!engine_->SendDeviceIdentification()) {
                    return Failure(XmppEngine::ERROR_AUTH);
                }
                state_ = LOGINSTATE_SASL_RUNNING;
                continue;
            }
            case LOGINSTATE_SASL_RUNNING: {
                if (!(element = NextStanza())) {
                    return true;
                }
                if (element->Name().Namespace() != NS_SASL) {
                    return Failure(XmppEngine::ERROR_AUTH);
                }
                // The server may send several challenges. After each response the loop returns to
                // this state, finds no element left and waits.
                if (element->Name() == QN_SASL_CHALLENGE) {
                    std::unique_ptr<XmlElement> response(sasl_mech_->HandleSaslChallenge(element));
                    if (!response) {
                        return Failure(XmppEngine::ERROR_AUTH);
                    }
                    engine_->WriteElement(response.get());
                    continue;
                }
                if (element->Name() != QN_SASL_SUCCESS) {
                    // This refusal has its own error, so a caller can tell a missing user name
                    // from wrong credentials.
                    if (element->FirstNamed(QN_GOOGLE_AUTH_MISSING_USERNAME)) {
                        return Failure(XmppEngine::ERROR_MISSING_USERNAME);
                    }
                    // The list passed on holds just one entry, the server now in use, and is
                    // delivered before the failure is recorded.
                    if (!engine_->IsProviderServer() && engine_->session_handler()) {
                        std::vector<std::string> list;
                        engine_->AppendServerAddress(&list);
                        engine_->session_handler()->OnServerList(list);
                    }
                    return Failure(XmppEngine::ERROR_UNAUTHORIZED);
                }
                sasl_mech_->HandleSaslSuccess(element);
                sasl_mech_.reset();
                // The next features then lead to binding, not to a second authentication.
                auth_needed_ = false;
                state_ = LOGINSTATE_INIT;
                continue;
            }
            case LOGINSTATE_BIND_INIT: {
                const XmlElement* bind = GetFeature(QN_BIND_BIND);
                const XmlElement* session = GetFeature(QN_SESSION_SESSION);
                // Both are required now, although the session is requested only after the binding
                // was answered.
                if (!bind || !session) {
                    return Failure(XmppEngine::ERROR_BIND);
                }
                XmlElement iq(QN_IQ);
                iq.SetAttr(QN_TYPE, STR_SET);
                // Remembered so that the answer can be told apart from other stanzas.
                iqId_ = engine_->NextId();
                iq.SetAttr(QN_ID, iqId_);
                XmlElement* b = new XmlElement(QN_BIND_BIND, true);
                if (!engine_->GetRequestedResource().empty()) {
                    XmlElement* r = new XmlElement(QN_BIND_RESOURCE);
                    r->AddText(engine_->GetRequestedResource());
                    b->AddElement(r);
                }
                iq.AddElement(b);
                engine_->WriteElement(&iq);
                state_ = LOGINSTATE_BIND_REQUESTED;
                continue;
            }
            case LOGINSTATE_BIND_REQUESTED: {
                if (!(element = NextStanza())) {
                    return true;
                }
                if (element->Name() == QN_SERVERLIST && !engine_->IsProviderServer()) {
                    // Taken only from a server whose certificate was verified.
                    if (!engine_->IsEncrypted()) {
                        continue;
                    }
                    const std::vector<std::string> list = ParseServerListElement(element);
                    bool listed = false;
                    for (const std::string& host : list) {
                        // The server in use must appear in its own list. Connected to "s1", a list
                        // with only "s2" gives listed = false; so does an empty list.
                        listed = listed || engine_->ServerAddressEquals(host);
                    }
                    if (engine_->session_handler()) {
                        // Called before the test below, so the session handler has the new list
                        // even when this login fails.
                        engine_->session_handler()->OnServerList(list);
                    }
                    if (!listed) {
                        return Failure(XmppEngine::ERROR_BIND);
                    }
                    // The list is not the answer to the bind request, so the same state goes on
                    // waiting.
                    continue;
                }
                // Stanzas that do not answer the request are skipped without failing the login; a
                // get or set with the same id is a request from the other side.
                if (element->Name() != QN_IQ || element->Attr(QN_ID) != iqId_ ||
                    element->Attr(QN_TYPE) == STR_GET || element->Attr(QN_TYPE) == STR_SET) {
                    continue;
                }
                const XmlElement* bind = element->FirstElement();
                if (element->Attr(QN_TYPE) != STR_RESULT || !bind || bind->Name() != QN_BIND_BIND) {
                    return Failure(XmppEngine::ERROR_BIND);
                }
                fullJid_ = Jid(bind->TextNamed(QN_BIND_JID));
                // The address must include a resource: user@domain alone is refused.
                if (!fullJid_.IsFull()) {
                    return Failure(XmppEngine::ERROR_BIND);
                }
                XmlElement iq(QN_IQ);
                iq.SetAttr(QN_TYPE, STR_SET);
                iqId_ = engine_->NextId();
                iq.SetAttr(QN_ID, iqId_);
                iq.AddElement(new XmlElement(QN_SESSION_SESSION, true));
                engine_->WriteElement(&iq);
                state_ = LOGINSTATE_SESSION_REQUESTED;
                continue;
            }
            case LOGINSTATE_SESSION_REQUESTED: {
                if (!(element = NextStanza())) {
                    return true;
                }
                if (element->Name() != QN_IQ || element->Attr(QN_ID) != iqId_ ||
                    element->Attr(QN_TYPE) == STR_GET || element->Attr(QN_TYPE) == STR_SET) {
                    continue;
                }
                if (element->Attr(QN_TYPE) != STR_RESULT) {
                    return Failure(XmppEngine::ERROR_BIND);
                }
                // The session is marked open before the queue is written, and LOGINSTATE_DONE
                // comes last. The engine then drops the task, and later stanzas are written
                // directly.
                engine_->SignalBound(fullJid_);
                FlushQueuedStanzas();
                state_ = LOGINSTATE_DONE;
                return true;
            }
            case LOGINSTATE_DONE:
            default:
                return false;
        }
    }
}

// The client namespace, version 1.0 and a stream id are all required; without any one of them the
// caller reports ERROR_VERSION.
bool XmppLoginTask::HandleStartStream(const XmlElement* element) {
    if (element->Name() != QN_STREAM_STREAM || element->Attr(QN_XMLNS) != NS_CLIENT ||
        element->Attr(QN_VERSION) != "1.0" || !element->HasAttr(QN_ID)) {
        return false;
    }
    streamId_ = element->Attr(QN_ID);
    return true;
}

bool XmppLoginTask::HandleFeatures(const XmlElement* element) {
    if (element->Name() != QN_STREAM_FEATURES) {
        return false;
    }
    // A copy is needed because the features are consulted in later states, after the parser's
    // element is gone.
    pelFeatures_.reset(new XmlElement(*element));
    return true;
}

// Returns a pointer into pelFeatures_, valid until the next stream starts, or null if the feature
// was not offered.
const XmlElement* XmppLoginTask::GetFeature(const QName& name) {
    return pelFeatures_ ? pelFeatures_->FirstNamed(name) : nullptr;
}

// Returns false so that Advance can leave with it directly. LOGINSTATE_DONE makes the engine
// discard the task, and with it any stanzas still queued.
bool XmppLoginTask::Failure(XmppEngine::Error reason) {
    state_ = LOGINSTATE_DONE;
    engine_->SignalError(reason, 0);
    return false;
}

// Copies the stanza, since the caller may delete its own before the login ends.
void XmppLoginTask::OutgoingStanza(const XmlElement* element) {
    pvecQueuedStanzas_.emplace_back(new XmlElement(*element));
}

// Writes in the order of queueing, straight through WriteElement; SendStanza would put the stanzas
// back into this queue, as the task still exists at this point.
void XmppLoginTask::FlushQueuedStanzas() {
    for (auto& s : pvecQueuedStanzas_) {
        engine_->WriteElement(s.get());
    }
    pvecQueuedStanzas_.clear();
}

// ---- registration ----

XmppRegisterTask::XmppRegisterTask(XmppEngineImpl* engine) : engine_(engine) {}

void XmppRegisterTask::IncomingStanza(const XmlElement* element, bool isStart) {
    pelStanza_ = element;
    isStart_ = isStart;
    Advance();
    pelStanza_ = nullptr;
    isStart_ = false;
}

// The caller owns the result. The request is addressed to the account domain, which is set
// separately from the domain used in the stream header.
XmlElement* XmppRegisterTask::MakeFormRequest(const std::string& id) {
    XmlElement* iq = new XmlElement(QN_IQ);
    iq->SetAttr(QN_TYPE, STR_GET);
    iq->SetAttr(QN_ID, id);
    iq->SetAttr(QN_TO, cvr::kAccountDomain);
    iq->AddElement(new XmlElement(QN_REGISTER_QUERY, true));
    return iq;
}

// Builds a data form inside the registration query and gives it to the caller to own. The user
// name fills both "username" and "name".
XmlElement* XmppRegisterTask::MakeSubmission(const std::string& id, const std::string& user,
                                             const std::string& email,
                                             const std::string& password) {
    XmlElement* iq = new XmlElement(QN_IQ);
    iq->SetAttr(QN_TYPE, STR_SET);
    iq->SetAttr(QN_ID, id);
    iq->SetAttr(QN_TO, cvr::kAccountDomain);
    XmlElement* query = new XmlElement(QN_REGISTER_QUERY, true);
    XmlElement* x = new XmlElement(QName(NS_XDATA, "x"), true);
    // Each row gives the field type, its name and its value. The pointers refer to the arguments
    // and are used only during this call.
    const char* fields[][3] = {
        {"hidden", "FORM_TYPE", "jabber:iq:register"},  {"text-single", "username", user.c_str()},
        {"text-single", "name", user.c_str()},          {"text-single", "email", email.c_str()},
        {"text-private", "password", password.c_str()},
    };
    for (const auto& f : fields) {
        XmlElement* field = new XmlElement(QName(NS_XDATA, "field"));
        field->SetAttr(QN_TYPE, f[0]);
        field->SetAttr(QName("", "var"), f[1]);
        XmlElement* value = new XmlElement(QName(NS_XDATA, "value"));
        value->AddText(f[2]);
        field->AddElement(value);
        x->AddElement(field);
    }
    query->AddElement(x);
    iq->AddElement(query);
    return iq;
}

// The first error with a known code decides, and others are passed over: codes 500 and then 409
// give ERROR_REGISTER_NAME_EXIST. Without 409 or 410 the result is ERROR_REGISTER_UNKNOWN.
XmppEngine::Error XmppRegisterTask::ErrorOfRefusal(const XmlElement* iq) {
    for (const XmlElement* e = iq->FirstNamed(QN_ERROR); e; e = iq->NextNamed(e, QN_ERROR)) {
        if (e->Attr(QN_CODE) == "409") {
            return XmppEngine::ERROR_REGISTER_NAME_EXIST;
        }
        if (e->Attr(QN_CODE) == "410") {
            return XmppEngine::ERROR_REGISTER_EMAIL_EXIST;
        }
    }
    return XmppEngine::ERROR_REGISTER_UNKNOWN;
}

bool XmppRegisterTask::IsAnswerTo(const XmlElement* stanza, const std::string& id) const {
    const std::string& type = stanza->Attr(QN_TYPE);
    return stanza->Name() == QN_IQ && stanza->Attr(QN_ID) == id &&
           (type == STR_RESULT || type == STR_ERROR);
}

// Takes at most one element per run and usually returns after a single state. Only the TLS answer
// loops on, with no element left, to open the new stream at once.
bool XmppRegisterTask::Advance() {
    for (;;) {
        const XmlElement* element = pelStanza_;
        pelStanza_ = nullptr;
        switch (state_) {
            case REGSTATE_START:
                // The new password travels in the form: the form is asked for only inside a
                // TLS stream whose certificate was verified.
                engine_->RaiseReset();
                engine_->WriteStreamHeader(engine_->GetUser().domain());
                // This state is passed twice. The first time only the header goes out and the
                // server's header is awaited; after TLS the header, the identification and the
                // form request are sent together, without waiting for a reply.
                if (engine_->IsEncrypted()) {
                    if (!engine_->SendDeviceIdentification()) {
                        return Failure(XmppEngine::ERROR_AUTH);
                    }
                    iqId_ = engine_->NextId();
                    std::unique_ptr<XmlElement> request(MakeFormRequest(iqId_));
                    engine_->WriteElement(request.get());
                    state_ = REGSTATE_FORM_REQUESTED;
                } else {
                    state_ = REGSTATE_STREAMSTART_SENT;
                }
                return true;
            case REGSTATE_STREAMSTART_SENT:
                if (!element) {
                    return true;
                }
                if (!isStart_ || element->Name() != QN_STREAM_STREAM) {
                    return Failure(XmppEngine::ERROR_VERSION);
                }
                state_ = REGSTATE_STARTED;
                return true;
            case REGSTATE_STARTED: {
                if (!element) {
                    return true;
                }
                // TLS is demanded here whatever tls_option() says, so a server that does not offer
                // it ends the registration.
                if (element->Name() != QN_STREAM_FEATURES ||
                    !element->FirstNamed(QN_TLS_STARTTLS)) {
                    return Failure(XmppEngine::ERROR_TLS);
                }
                XmlElement starttls(QN_TLS_STARTTLS, true);
                engine_->WriteElement(&starttls);
                state_ = REGSTATE_TLS_REQUESTED;
                return true;
            }
            case REGSTATE_TLS_REQUESTED:
                if (!element) {
                    return true;
                }
                if (element->Name() != QN_TLS_PROCEED) {
                    return Failure(XmppEngine::ERROR_TLS);
                }
                engine_->StartTls(engine_->GetUser().domain());
                state_ = REGSTATE_START;
                continue;
            case REGSTATE_FORM_REQUESTED: {
                // As the request was sent early, the server's new header and its features arrive
                // in this state and are skipped, like any other stanza that is not the answer.
                if (!element || isStart_ || !IsAnswerTo(element, iqId_)) {
                    return true;
                }
                const XmlElement* first = element->FirstElement();
                // Tested before the child is looked at, because an error answer need not contain
                // the query.
                if (element->Attr(QN_TYPE) == STR_ERROR) {
                    return Failure(ErrorOfRefusal(element));
                }
                if (!first || first->Name() != QN_REGISTER_QUERY) {
                    return true;
                }
                // A fresh id keeps a repeated answer to the form request from passing as the
                // answer to the submission.
                iqId_ = engine_->NextId();
                std::unique_ptr<XmlElement> submission(MakeSubmission(
                    iqId_, engine_->registration_user(), engine_->registration_email(),
                    engine_->registration_password()));
                engine_->WriteElement(submission.get());
                // The text is in the output by now, and Flush overwrites that buffer after writing
                // it.
                engine_->WipeRegistrationPassword();
                state_ = REGSTATE_FORM_SUBMITTED;
                return true;
            }
            case REGSTATE_FORM_SUBMITTED:
                if (!element || isStart_ || !IsAnswerTo(element, iqId_)) {
                    return true;
                }
                if (element->Attr(QN_TYPE) == STR_ERROR) {
                    return Failure(ErrorOfRefusal(element));
                }
                // No error is signalled on success, so the engine's error stays ERROR_NONE when it
                // sees the finished task and closes the session.
                state_ = REGSTATE_DONE;
                return true;
            default:
                return false;
        }
    }
}

// The finished state makes the engine drop the task; the reason stays available through the
// engine's GetError.
bool XmppRegisterTask::Failure(XmppEngine::Error reason) {
    state_ = REGSTATE_DONE;
    engine_->SignalError(reason, 0);
    return false;
}

}  // namespace buzz
