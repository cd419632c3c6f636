/*
 * Drives one XMPP stream from connect to close. Bytes given to HandleInput go through the parser
 * and its handler to the Incoming methods, which pass them to the registration or login task and,
 * once the login is over, to iq handlers and stanza handlers. Everything to be sent gathers in
 * output_ and leaves when the outermost EnterExit ends, or earlier when TLS starts. Handlers, user
 * and TLS mode must be set before Connect, because their setters refuse any state but STATE_START.
 * STATE_CLOSED is final: no path leads out of it, so an engine serves one connection.
 */
#include "session/cvr/portable/xmppengineimpl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "compat/jingle/portable/constants.h"
#include "core/portable/md5.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/xmpplogintask.h"

namespace buzz {

// The caller gets a raw pointer and owns the new engine.
XmppEngine* XmppEngine::Create() {
    return new XmppEngineImpl();
}

// Forwards the parser's callbacks to the engine's private methods. EndStream and XmlError share
// IncomingEnd, and the flag separates an orderly end (false) from broken XML (true).
class XmppEngineImpl::StanzaParseHandler : public XmppStanzaParseHandler {
public:
    explicit StanzaParseHandler(XmppEngineImpl* engine) : engine_(engine) {}
    void StartStream(const XmlElement* header) override { engine_->IncomingStartStream(header); }
    void Stanza(const XmlElement* stanza) override { engine_->IncomingStanza(stanza); }
    void EndStream() override { engine_->IncomingEnd(false); }
    void XmlError() override { engine_->IncomingEnd(true); }

private:
    XmppEngineImpl* engine_;
};

// Every entry into the engine: when the outermost entry ends, the output is written, a parser
// reset is done, a new state is reported and a closed connection is closed.
class XmppEngineImpl::EnterExit {
public:
    // Counts nested entries. If a stanza handler calls SendStanza during HandleInput, entered_
    // goes 1, 2, 1 and the inner exit does nothing; the outer exit takes it to 0 and does the work
    // once.
    explicit EnterExit(XmppEngineImpl* engine) : engine_(engine) { ++engine_->entered_; }
    ~EnterExit() {
        if (--engine_->entered_ != 0) {
            return;
        }
        // Must come before the close below: Flush writes nothing once closing_ is set, so a
        // closing stream tag from Disconnect would be lost.
        engine_->Flush();
        // The reset waits until here because it is raised from inside a parser callback, while
        // Parse is still running. Clearing the flag lets the Incoming methods accept elements
        // again.
        if (engine_->raised_reset_) {
            engine_->parser_->Reset();
            engine_->raised_reset_ = false;
        }
        if (engine_->state_ != engine_->reported_state_) {
            // Recorded before the callback. OnStateChange may call back into the engine, and as
            // entered_ is 0 that call is an outermost entry of its own, which would otherwise
            // report the same state again.
            engine_->reported_state_ = engine_->state_;
            if (engine_->session_handler_) {
                engine_->session_handler_->OnStateChange(engine_->state_);
            }
        }
        if (engine_->state_ == STATE_CLOSED && !engine_->closing_) {
            // Set first so that CloseConnection is called at most once, even if the output handler
            // calls back into the engine. ConnectionClosed and TlsFailed set it beforehand to
            // prevent the call.
            engine_->closing_ = true;
            if (engine_->output_handler_) {
                engine_->output_handler_->CloseConnection();
            }
        }
    }

private:
    XmppEngineImpl* engine_;
};

// Both tasks are created, though Connect starts only one. In register mode the login task stays in
// place unused, which keeps SendStanza queueing and SendRaw refusing.
XmppEngineImpl::XmppEngineImpl()
    : parse_handler_(new StanzaParseHandler(this)),
      parser_(new XmppStanzaParser(parse_handler_.get())),
      register_task_(new XmppRegisterTask(this)),
      login_task_(new XmppLoginTask(this)) {}

// Requests still waiting for an answer are deleted without a call to their handlers. The task
// classes are only forward declared in the header, so their unique_ptr members need this
// destructor to be defined where the full types are known.
XmppEngineImpl::~XmppEngineImpl() {
    for (IqEntry* e : iq_entries_) {
        delete e;
    }
    WipeRegistrationPassword();
}

// clear() alone would only set the length to zero and leave the characters in the buffer, so they
// are overwritten first. A second call finds an empty string and does nothing.
void XmppEngineImpl::WipeRegistrationPassword() {
    std::fill(reg_password_.begin(), reg_password_.end(), '\0');
    reg_password_.clear();
}

// The pointer is kept but never deleted here, so the handler must stay valid while the engine can
// call it. With null, output is discarded and no connection is closed.
XmppReturnStatus XmppEngineImpl::SetOutputHandler(XmppOutputHandler* handler) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    output_handler_ = handler;
    return XMPP_RETURN_OK;
}

// Not owned either. Null is allowed: each call to the session handler is guarded by a test.
XmppReturnStatus XmppEngineImpl::SetSessionHandler(XmppSessionHandler* handler) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    session_handler_ = handler;
    return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetTls(TlsOptions useTls) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    tls_ = useTls;
    return XMPP_RETURN_OK;
}

// The domain of this Jid is used as the target of the stream header and as the name given to
// StartTls, so it matters well before authentication.
XmppReturnStatus XmppEngineImpl::SetUser(const Jid& jid) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    user_jid_ = jid;
    return XMPP_RETURN_OK;
}

// Takes ownership on success and deletes a handler set earlier. When the call is refused the
// engine has not taken the pointer, and it remains the caller's.
XmppReturnStatus XmppEngineImpl::SetSaslHandler(SaslHandler* handler) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    sasl_handler_.reset(handler);
    return XMPP_RETURN_OK;
}

// An empty resource is valid: the bind request then carries no resource element and the server
// chooses one.
XmppReturnStatus XmppEngineImpl::SetRequestedResource(const std::string& resource) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    requested_resource_ = resource;
    return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetLanguage(const std::string& lang) {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    lang_ = lang;
    return XMPP_RETURN_OK;
}

// Has no state check, unlike the setters above. The values must be in place before the
// registration form arrives, since the submission is built from them at that moment.
void XmppEngineImpl::SetRegistrationInfo(const std::string& user, const std::string& password,
                                         const std::string& email) {
    reg_user_ = user;
    reg_password_ = password;
    reg_email_ = email;
}

void XmppEngineImpl::SetDeviceIdentity(const std::string& platform, const std::string& product,
                                       const std::string& oem, const std::string& version) {
    platform_id_ = platform;
    product_id_ = product;
    oem_id_ = oem;
    version_ = version;
}

// The null stanza only starts the task, which puts the first stream header into output_. A second
// call returns XMPP_RETURN_BADSTATE, because the state has left STATE_START.
XmppReturnStatus XmppEngineImpl::Connect() {
    if (state_ != STATE_START) {
        return XMPP_RETURN_BADSTATE;
    }
    // Built before the state changes, so that its destructor sees STATE_OPENING, reports it and
    // writes the header.
    EnterExit ee(this);
    state_ = STATE_OPENING;
    if (register_mode_) {
        if (register_task_) {
            register_task_->IncomingStanza(nullptr, false);
            // Tasks are removed by the engine after their call has returned, here and in the
            // Incoming methods; a task that deleted itself would still be running its own code.
            if (register_task_->IsDone()) {
                register_task_.reset();
            }
        }
    } else if (login_task_) {
        login_task_->IncomingStanza(nullptr, false);
        if (login_task_->IsDone()) {
            login_task_.reset();
        }
    }
    return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::HandleInput(const char* bytes, size_t len) {
    // Relies on the order of the State values: the states from STATE_OPENING to STATE_OPEN take
    // input, while STATE_START and STATE_CLOSED do not.
    if (state_ < STATE_OPENING || state_ > STATE_OPEN) {
        return XMPP_RETURN_BADSTATE;
    }
    EnterExit ee(this);
    // One buffer can hold several stanzas. If one of them closes the session or raises a reset,
    // the Incoming methods drop those that follow it.
    parser_->Parse(bytes, len, false);
    return XMPP_RETURN_OK;
}

// Answers XMPP_RETURN_OK even when already closed, and then leaves the first error and subcode as
// they were.
XmppReturnStatus XmppEngineImpl::ConnectionClosed(int subcode) {
    if (state_ != STATE_CLOSED) {
        EnterExit ee(this);
        // The socket is gone: nothing more to write or close.
        closing_ = true;
        SignalError(ERROR_CONNECTION_CLOSED, subcode);
    }
    return XMPP_RETURN_OK;
}

// Ends like ConnectionClosed: the session handler learns of the closed state, but CloseConnection
// is not called and unsent output is dropped.
void XmppEngineImpl::TlsFailed() {
    if (state_ != STATE_CLOSED) {
        EnterExit ee(this);
        closing_ = true;
        output_.clear();
        SignalError(ERROR_TLS, 0);
    }
}

// The first error wins, as later ones find the state closed. This only records the result; the
// session handler is told when the current entry ends, so callers need an EnterExit around them.
void XmppEngineImpl::SignalError(Error error, int subcode) {
    if (state_ == STATE_CLOSED) {
        return;
    }
    error_ = error;
    subcode_ = subcode;
    state_ = STATE_CLOSED;
}

// The subcode pointer may be null. After a plain Disconnect the error is still ERROR_NONE.
XmppEngine::Error XmppEngineImpl::GetError(int* subcode) {
    if (subcode) {
        *subcode = subcode_;
    }
    return error_;
}

// A header is valid only while a task is negotiating, so one that arrives after the login is
// treated as an XML error. Between a raised reset and the parser's reset, elements still belong to
// the old stream and are ignored.
void XmppEngineImpl::IncomingStartStream(const XmlElement* header) {
    if (error_ != ERROR_NONE || state_ == STATE_CLOSED || raised_reset_) {
        return;
    }
    if (register_mode_) {
        if (!register_task_) {
            SignalError(ERROR_XML, 0);
            return;
        }
        register_task_->IncomingStanza(header, true);
        if (register_task_->IsDone()) {
            register_task_.reset();
        }
        return;
    }
    if (!login_task_) {
        SignalError(ERROR_XML, 0);
        return;
    }
    login_task_->IncomingStanza(header, true);
    if (login_task_->IsDone()) {
        login_task_.reset();
    }
}

void XmppEngineImpl::IncomingStanza(const XmlElement* stanza) {
    if (error_ != ERROR_NONE || state_ == STATE_CLOSED || raised_reset_) {
        return;
    }
    if (stanza->Name() == QN_STREAM_ERROR) {
        // Copied because the stanza is only lent for this call, while GetStreamError hands out the
        // pointer later.
        stream_error_.reset(new XmlElement(*stanza));
        SignalError(ERROR_STREAM, 0);
        return;
    }
    if (register_mode_) {
        if (!register_task_) {
            return;  // after the registration everything is dropped
        }
        register_task_->IncomingStanza(stanza, false);
        if (register_task_->IsDone()) {
            register_task_.reset();
            // Reported at once; the end of this entry closes the connection.
            state_ = STATE_CLOSED;
            reported_state_ = STATE_CLOSED;
            // reported_state_ is already STATE_CLOSED, so EnterExit does not report a second time.
            // Success and refusal both come through here; GetError separates them, with ERROR_NONE
            // for success and, for example, ERROR_REGISTER_NAME_EXIST for a taken name.
            if (session_handler_) {
                session_handler_->OnStateChange(STATE_CLOSED);
            }
        }
        return;
    }
    if (login_task_) {
        login_task_->IncomingStanza(stanza, false);
        if (login_task_->IsDone()) {
            login_task_.reset();
        }
        return;
    }
    // Tried before any handler level, so an answer that matches a pending request does not reach
    // the peek handlers either.
    if (HandleIqResponse(stanza)) {
        return;
    }
    // Peek handlers see everything; then the first taker of the lower levels wins.
    std::vector<XmppStanzaHandler*> peek = handlers_[HL_PEEK];
    // Return values are ignored at this level, so a peek handler cannot stop a stanza.
    for (XmppStanzaHandler* h : peek) {
        h->HandleStanza(stanza);
    }
    for (int level = HL_SINGLE; level <= HL_ALL; ++level) {
        // The loop runs over a copy because a handler may add or remove handlers, which would
        // invalidate iterators into the live list. One added at this level during the loop first
        // sees the next stanza.
        std::vector<XmppStanzaHandler*> copy = handlers_[level];
        for (XmppStanzaHandler* h : copy) {
            // A handler removed by an earlier one is skipped.
            auto& live = handlers_[level];
            if (std::find(live.begin(), live.end(), h) == live.end()) {
                continue;
            }
            if (h->HandleStanza(stanza)) {
                return;
            }
        }
    }
    // An unanswered request gets an error, as the protocol asks.
    if (stanza->Name() == QN_IQ &&
        (stanza->Attr(QN_TYPE) == STR_GET || stanza->Attr(QN_TYPE) == STR_SET)) {
        // Only get and set qualify. Answering a result or an error with another error could make
        // two sides reply to each other without end.
        SendStanzaError(stanza, 503, "service-unavailable");
    }
}

void XmppEngineImpl::IncomingEnd(bool isError) {
    if (error_ != ERROR_NONE || state_ == STATE_CLOSED) {
        return;
    }
    SignalError(isError ? ERROR_XML : ERROR_DOCUMENT_CLOSED, 0);
}

// Matches an answer to a pending SendIq by id and sender, and returns true if a handler took it.
// Results and errors that match nothing return false and go on to the stanza handlers.
bool XmppEngineImpl::HandleIqResponse(const XmlElement* stanza) {
    if (iq_entries_.empty() || stanza->Name() != QN_IQ) {
        return false;
    }
    const std::string& type = stanza->Attr(QN_TYPE);
    if (type != STR_RESULT && type != STR_ERROR) {
        return false;
    }
    const std::string& id = stanza->Attr(QN_ID);
    const Jid from(stanza->Attr(QN_FROM));
    const bool noFrom = !stanza->HasAttr(QN_FROM);
    const Jid bare = bound_jid_.BareJid();
    for (auto it = iq_entries_.begin(); it != iq_entries_.end(); ++it) {
        IqEntry* e = *it;
        if (e->id != id) {
            continue;
        }
        // A request sent to a given address must be answered from it. One sent without an address,
        // with user@domain/res bound, may be answered with no sender, from user@domain or from
        // domain. The same id from anyone else is passed over.
        const bool fromMatches =
            (!noFrom && e->to == from) ||
            (e->to == JID_EMPTY && (noFrom || from == bare || from == Jid(bare.domain())));
        if (!fromMatches) {
            continue;
        }
        // Removed before the callback, because the handler may send or remove requests and so
        // change the list. The entry itself lives until the handler returns, so the cookie passed
        // to it is valid during IqResponse and not afterwards.
        iq_entries_.erase(it);
        XmppIqHandler* handler = e->handler;
        handler->IqResponse(e, stanza);
        delete e;
        return true;
    }
    return false;
}

// The level indexes handlers_, so the exclusive bounds HL_NONE and HL_COUNT guard the array
// access. Handlers are not owned, and adding the same one twice lists it twice.
XmppReturnStatus XmppEngineImpl::AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level) {
    if (state_ == STATE_CLOSED || level <= HL_NONE || level >= HL_COUNT) {
        return XMPP_RETURN_BADSTATE;
    }
    handlers_[level].push_back(handler);
    return XMPP_RETURN_OK;
}

// Takes out the first occurrence at each level, so a handler added twice at one level needs two
// calls. It works in every state, also after the close.
XmppReturnStatus XmppEngineImpl::RemoveStanzaHandler(XmppStanzaHandler* handler) {
    bool found = false;
    for (auto& list : handlers_) {
        auto it = std::find(list.begin(), list.end(), handler);
        if (it != list.end()) {
            list.erase(it);
            found = true;
        }
    }
    return found ? XMPP_RETURN_OK : XMPP_RETURN_BADARGUMENT;
}

// Gives "0", "1", "2" and so on. The login and registration tasks draw from the same counter, so
// their ids do not collide with those of other callers who use it.
std::string XmppEngineImpl::NextId() {
    return std::to_string(next_id_++);
}

// The stanza must already carry its id, for example from NextId; none is added here. The cookie
// may be null when the caller will not cancel the request.
XmppReturnStatus XmppEngineImpl::SendIq(const XmlElement* stanza, XmppIqHandler* handler,
                                        XmppIqCookie* cookie) {
    if (state_ == STATE_CLOSED) {
        return XMPP_RETURN_BADSTATE;
    }
    if (!handler || stanza->Name() != QN_IQ) {
        return XMPP_RETURN_BADARGUMENT;
    }
    const std::string& type = stanza->Attr(QN_TYPE);
    if (type != STR_GET && type != STR_SET) {
        return XMPP_RETURN_BADARGUMENT;
    }
    IqEntry* e = new IqEntry{stanza->Attr(QN_ID), Jid(stanza->Attr(QN_TO)), handler};
    // Registered before the send, since SendStanza may write at once and the answer must find its
    // entry.
    iq_entries_.push_back(e);
    if (cookie) {
        *cookie = e;
    }
    return SendStanza(stanza);
}

// The cookie is compared with the list before it is used as a pointer. The handler is handed back,
// not called, and a late answer is then treated as an ordinary stanza.
XmppReturnStatus XmppEngineImpl::RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** handler) {
    auto it = std::find(iq_entries_.begin(), iq_entries_.end(), static_cast<IqEntry*>(cookie));
    if (it == iq_entries_.end()) {
        return XMPP_RETURN_BADARGUMENT;
    }
    if (handler) {
        *handler = (*it)->handler;
    }
    delete *it;
    iq_entries_.erase(it);
    return XMPP_RETURN_OK;
}

// Works before Connect too, because the login task already exists and stores a copy. Either way
// the caller keeps the stanza.
XmppReturnStatus XmppEngineImpl::SendStanza(const XmlElement* stanza) {
    if (state_ == STATE_CLOSED) {
        return XMPP_RETURN_BADSTATE;
    }
    EnterExit ee(this);
    if (login_task_) {
        // Held back until the session has started (forever in register mode).
        login_task_->OutgoingStanza(stanza);
    } else {
        WriteElement(stanza);
    }
    return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SendRaw(const std::string& text) {
    // Refused while the login task exists: raw text cannot join its queue of elements, and would
    // otherwise land in the middle of the negotiation.
    if (state_ == STATE_CLOSED || login_task_) {
        return XMPP_RETURN_BADSTATE;
    }
    EnterExit ee(this);
    output_ += text;
    return XMPP_RETURN_OK;
}

// The text argument becomes the name of the condition element, not a readable message, so it must
// be a defined condition such as "service-unavailable". The error type is "cancel" whatever the
// code. An original without a sender gives a reply without an address.
XmppReturnStatus XmppEngineImpl::SendStanzaError(const XmlElement* original, int code,
                                                 const std::string& text) {
    if (state_ == STATE_CLOSED) {
        return XMPP_RETURN_BADSTATE;
    }
    XmlElement reply(original->Name());
    reply.SetAttr(QN_TYPE, STR_ERROR);
    if (original->HasAttr(QN_FROM)) {
        reply.SetAttr(QN_TO, original->Attr(QN_FROM));
    }
    if (original->HasAttr(QN_ID)) {
        reply.SetAttr(QN_ID, original->Attr(QN_ID));
    }
    XmlElement* error = new XmlElement(QN_ERROR);
    error->SetAttr(QN_CODE, std::to_string(code));
    error->SetAttr(QN_TYPE, "cancel");
    error->AddElement(new XmlElement(QName("urn:ietf:params:xml:ns:xmpp-stanzas", text)));
    reply.AddElement(error);
    // The reply lives on this stack, which works because SendStanza either copies it into the
    // queue or prints it before returning.
    return SendStanza(&reply);
}

XmppReturnStatus XmppEngineImpl::Disconnect() {
    if (state_ != STATE_CLOSED) {
        EnterExit ee(this);
        // The end tag is written only for an open session; during the login the connection is
        // simply closed.
        if (state_ == STATE_OPEN) {
            output_ += "</stream:stream>";
        }
        state_ = STATE_CLOSED;
    }
    return XMPP_RETURN_OK;
}

// Built by hand because the element must stay open for the whole stream, whereas the printer would
// close it. Domain and language are escaped as attribute values.
void XmppEngineImpl::WriteStreamHeader(const std::string& domain) {
    output_ += "<stream:stream to=\"" + XmlPrinter::Escape(domain, true) + "\"";
    if (!lang_.empty()) {
        output_ += " xml:lang=\"" + XmlPrinter::Escape(lang_, true) + "\"";
    }
    output_ +=
        " version=\"1.0\" xmlns:stream=\"http://etherx.jabber.org/streams\""
        " xmlns=\"jabber:client\">\r\n";
}

void XmppEngineImpl::WriteElement(const XmlElement* element) {
    // These prefixes are already declared by the stream header, so the printer need not declare
    // them in every stanza. They must stay in step with WriteStreamHeader.
    static const std::vector<std::pair<std::string, std::string>> declared = {{"stream", NS_STREAM},
                                                                              {"", NS_CLIENT}};
    XmlPrinter::PrintXml(&output_, element, &declared);
}

void XmppEngineImpl::StartTls(const std::string& domain) {
    // What was queued before the switch belongs to the unencrypted stream and has to leave before
    // the handler starts TLS.
    Flush();
    if (output_handler_) {
        output_handler_->StartTls(domain);
        encrypted_ = true;
    }
}

void XmppEngineImpl::SignalBound(const Jid& fullJid) {
    // Acts only while opening, so a session closed in the meantime is not brought back to life.
    if (state_ == STATE_OPENING) {
        bound_jid_ = fullJid;
        state_ = STATE_OPEN;
    }
}

// The text is swapped into a local string so that this buffer can be overwritten after the write.
// Without an output handler, or while closing, the pending text is discarded and not kept for
// later.
void XmppEngineImpl::Flush() {
    if (!output_.empty() && output_handler_ && !closing_) {
        std::string out;
        out.swap(output_);
        output_handler_->WriteOutput(out.data(), out.size());
        std::fill(out.begin(), out.end(), '\0');  // it may have carried a password
    }
    output_.clear();
}

bool XmppEngineImpl::IsProviderServer() const {
    // Host names are case-insensitive: the provider's server in any spelling gets none of the
    // service's extensions (above all not the identification element).
    const std::string provider = cvr::kProviderXmppHost;
    if (server_host_.size() != provider.size()) {
        return false;
    }
    for (size_t i = 0; i < provider.size(); ++i) {
        // The cast matters: tolower is undefined for negative values, which a plain char above 127
        // can have.
        if (tolower(static_cast<unsigned char>(server_host_[i])) !=
            tolower(static_cast<unsigned char>(provider[i]))) {
            return false;
        }
    }
    return true;
}

// A true result means the login may go on, whether or not anything was written.
bool XmppEngineImpl::SendDeviceIdentification() {
    if (IsProviderServer()) {
        return true;
    }
    // The code covers the four values in this order with nothing between them; another order or a
    // separator would change the digest.
    const std::string joined = platform_id_ + product_id_ + oem_id_ + version_;
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(joined.data()),
              static_cast<unsigned>(joined.size()));
    unsigned char digest[16];
    if (!MD5Final(digest, &context)) {
        talk_base::TaggedLogMessage(talk_base::LS_ERROR, "XmppEngineImpl",
                                    "the identification code cannot be made: the login stops");
        return false;
    }
    // Holds 32 digits and a terminator. Each call writes two digits and a zero that the next call
    // overwrites; the last one, at i = 15, fills positions 30 and 31 and ends the string at 32. A
    // byte of 10 gives "0a", so the length never varies.
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    XmlElement id(QName(NS_CLIENT, "corvane"));
    // The account comes from user_jid_ because nothing is bound yet at this stage.
    const std::pair<const char*, std::string> children[] = {
        {"JID", user_jid_.node() + "@" + user_jid_.domain()},
        {"platformID", platform_id_},
        {"productID", product_id_},
        {"OEMID", oem_id_},
        {"version", version_},
        {"code", std::string(hex, 32)},
    };
    for (const auto& c : children) {
        XmlElement* child = new XmlElement(QName(NS_CLIENT, c.first));
        child->AddText(c.second);
        id.AddElement(child);
    }
    WriteElement(&id);
    return true;
}

}  // namespace buzz
