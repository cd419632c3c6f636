/*
 * Joins a socket and an XMPP engine under one task. The Private object stands between them: socket
 * signals feed the engine, engine output goes back to the socket, and engine states go out through
 * the client's signals. Connect must succeed before the task starts, because the start steps use
 * the engine and socket it sets up. The task then starts the socket connection, and the rest runs
 * on events while the task stays blocked.
 */
#include "session/cvr/portable/xmppclient.h"

#include "session/cvr/portable/xmppengineimpl.h"

namespace buzz {

class XmppClient::Private : public sigslot::has_slots<>,
                            public XmppSessionHandler,
                            public XmppOutputHandler {
public:
    explicit Private(XmppClient* client) : client_(client) {}
    ~Private() override {
        // The close signal is cut first, so that tearing down the socket cannot call back into an
        // object being destroyed. The engine goes before the socket, so any output it makes while
        // ending still finds socket_ valid.
        if (socket_) {
            socket_->SignalClosed.disconnect(this);
        }
        engine_.reset();
        socket_.reset();
    }

    // Socket events.
    void OnSocketConnected() { engine_->Connect(); }
    void OnSocketRead() {
        std::string bytes;
        socket_->Read(&bytes);
        if (!bytes.empty()) {
            client_->SignalLogInput(bytes.data(), static_cast<int>(bytes.size()));
            engine_->HandleInput(bytes.data(), bytes.size());
        }
    }
    void OnSocketClosed() {
        // In Disconnect, reset() clears socket_ before deleting the old socket, so a close
        // signalled during the deletion finds null here and counts as code 0.
        const int code = socket_ ? static_cast<int>(socket_->error()) : 0;
        if (!engine_) {
            return;
        }
        // A TLS failure takes its own path, so that the engine can tell it from an ordinary loss
        // of the connection. The cast relies on XmppEngine::Create returning an XmppEngineImpl.
        if (code == AsyncSocket::ERROR_SSL) {
            static_cast<XmppEngineImpl*>(engine_.get())->TlsFailed();
        } else {
            engine_->ConnectionClosed(code);
        }
    }

    // Engine output.
    void WriteOutput(const char* bytes, size_t len) override {
        // Listeners get the bytes even when no socket is left to write them to.
        client_->SignalLogOutput(bytes, static_cast<int>(len));
        if (socket_) {
            socket_->Write(bytes, len);
        }
    }
    void StartTls(const std::string& domain) override {
        if (socket_) {
            socket_->StartTls(domain);
        }
    }
    void CloseConnection() override {
        if (socket_) {
            socket_->Close();
        }
    }

    // Engine session events.
    void OnStateChange(int state) override {
        // The closed state goes through EnsureClosed because a failed socket connect reports it
        // too, and listeners are to hear it once.
        if (state == XmppEngine::STATE_CLOSED) {
            client_->EnsureClosed();
        } else {
            client_->SignalStateChange(static_cast<XmppEngine::State>(state));
        }
        client_->Wake();
    }
    void OnServerList(const std::vector<std::string>& servers) override {
        client_->SignalServerList(servers);
    }

    // Not owned: the client owns this object through d_. As d_ is declared after the client's
    // signals, it is destroyed before them, and they can still be raised during the teardown.
    XmppClient* client_;
    std::unique_ptr<AsyncSocket> socket_;
    std::unique_ptr<XmppEngine> engine_;
    XmppClientSettings settings_;
    // Set when the socket refuses to start connecting, a failure the engine never sees; GetError
    // reports it ahead of the engine's own error.
    XmppEngine::Error pre_engine_error_ = XmppEngine::ERROR_NONE;
    int pre_engine_subcode_ = 0;
    bool signal_closed_ = false;
    bool register_mode_ = false;
};

XmppClient::XmppClient(talk_base::TaskParent* parent)
    : XmppTaskParentInterface(parent), d_(new Private(this)) {}

// Defined here because the unique_ptr needs the complete Private type to delete it, and the header
// only declares that type.
XmppClient::~XmppClient() = default;

XmppReturnStatus XmppClient::Connect(const XmppClientSettings& settings, const std::string& lang,
                                     AsyncSocket* socket, void* preAuth, bool registerMode) {
    (void)preAuth;  // no pre-authentication in this client
    if (!socket) {
        return XMPP_RETURN_BADARGUMENT;
    }
    // The socket passed in is owned from here on even when the call fails with BADSTATE, so the
    // caller must not use or delete it afterwards. With a null socket there is nothing to take.
    if (d_->socket_) {
        delete socket;
        return XMPP_RETURN_BADSTATE;
    }
    d_->socket_.reset(socket);
    socket->SignalConnected.connect(d_.get(), &Private::OnSocketConnected);
    socket->SignalRead.connect(d_.get(), &Private::OnSocketRead);
    socket->SignalClosed.connect(d_.get(), &Private::OnSocketClosed);

    d_->engine_.reset(XmppEngine::Create());
    d_->engine_->SetSessionHandler(d_.get());
    d_->engine_->SetOutputHandler(d_.get());
    if (!settings.resource().empty()) {
        d_->engine_->SetRequestedResource(settings.resource());
    }
    // There is no optional mode: TLS is either required or not used at all.
    d_->engine_->SetTls(settings.use_tls() ? TLS_REQUIRED : TLS_DISABLED);
    if (registerMode) {
        d_->register_mode_ = true;
        register_mode_ = true;
        d_->engine_->SetRegisterMode();
        d_->engine_->SetRegistrationInfo(settings.user(), settings.register_password(),
                                         settings.register_email());
    }
    d_->engine_->SetLanguage(lang);
    d_->engine_->SetUser(Jid(settings.user(), settings.host(), std::string()));
    // The copy outlives the caller's settings: ProcessStart takes the password from it, and
    // Process later the server host and port.
    d_->settings_ = settings;
    d_->engine_->SetDeviceIdentity(settings.platform_id(), settings.product_id(), settings.oem_id(),
                                   settings.version());
    d_->engine_->SetServerHost(settings.server_host());
    valid_ = true;
    return XMPP_RETURN_OK;
}

int XmppClient::ProcessStart() {
    // The engine stands in its start state: listeners hear of it before it opens.
    SignalStateChange(XmppEngine::STATE_START);
    if (register_mode_) {
        d_->settings_.wipe_pass();
        return STATE_START_XMPP_REGISTER;
    }
    // The handler is built before wipe_pass, since it takes the password from the same settings.
    // Registration needs no SASL handler here and wipes at once.
    d_->engine_->SetSaslHandler(new PlainSaslHandler(d_->engine_->GetUser(), d_->settings_.pass(),
                                                     d_->settings_.allow_plain()));
    d_->settings_.wipe_pass();
    return STATE_START_XMPP_LOGIN;
}

int XmppClient::Process(int state) {
    switch (state) {
        case STATE_PRE_XMPP_LOGIN:
            return STATE_START_XMPP_LOGIN;
        case STATE_START_XMPP_LOGIN:
        case STATE_START_XMPP_REGISTER:
            // Success only means that the attempt has begun; OnSocketConnected later opens the
            // engine, and the task moves on to STATE_RESPONSE, where ProcessResponse blocks.
            if (!d_->socket_->Connect(d_->settings_.server_host(), d_->settings_.server_port())) {
                // The error is recorded before EnsureClosed, because a listener may call GetError
                // while it handles the closed signal.
                d_->pre_engine_error_ = XmppEngine::ERROR_SOCKET;
                d_->pre_engine_subcode_ = d_->socket_->GetError();
                EnsureClosed();
                return STATE_ERROR;
            }
            return STATE_RESPONSE;
        default:
            return Task::Process(state);
    }
}

int XmppClient::ProcessResponse() {
    // The client never ends by itself; its owner ends it.
    return STATE_BLOCKED;
}

void XmppClient::EnsureClosed() {
    if (!d_->signal_closed_) {
        // Set before the signal goes out, so a listener that leads back here does not raise it
        // again. Nothing resets the flag, so one client reports its end at most once.
        d_->signal_closed_ = true;
        delivering_signal_ = true;
        SignalStateChange(XmppEngine::STATE_CLOSED);
        delivering_signal_ = false;
    }
}

void XmppClient::Stop_() {
    // Everything that runs on this client hears that it went away.
    SignalDisconnected();
}

XmppReturnStatus XmppClient::Disconnect() {
    if (!d_->socket_) {
        return XMPP_RETURN_BADSTATE;
    }
    Abort();
    // The engine disconnects while the socket is still held, so its last output can be written.
    // The engine itself is kept, and GetState, GetError and jid still answer from it afterwards.
    d_->engine_->Disconnect();
    d_->socket_.reset();
    return XMPP_RETURN_OK;
}

XmppEngine::State XmppClient::GetState() const {
    if (!d_->engine_) {
        return XmppEngine::STATE_NONE;
    }
    return d_->engine_->GetState();
}

XmppEngine::Error XmppClient::GetError(int* subcode) {
    // Cleared first, so the caller reads 0 on the path without an engine; callers that do not want
    // the subcode pass null.
    if (subcode) {
        *subcode = 0;
    }
    if (!d_->engine_) {
        return XmppEngine::ERROR_NONE;
    }
    if (d_->pre_engine_error_ != XmppEngine::ERROR_NONE) {
        if (subcode) {
            *subcode = d_->pre_engine_subcode_;
        }
        return d_->pre_engine_error_;
    }
    return d_->engine_->GetError(subcode);
}

const Jid& XmppClient::jid() const {
    return d_->engine_ ? d_->engine_->FullJid() : JID_EMPTY;
}

std::string XmppClient::NextId() {
    return d_->engine_ ? d_->engine_->NextId() : std::string();
}

XmppReturnStatus XmppClient::SendStanza(const XmlElement* stanza) {
    // Only a client that was never connected stops here. After Disconnect the engine still takes
    // the stanza, but WriteOutput has no socket to pass bytes to.
    if (!d_->engine_) {
        return XMPP_RETURN_BADSTATE;
    }
    return d_->engine_->SendStanza(stanza);
}

XmppReturnStatus XmppClient::SendStanzaError(const XmlElement* original, int code,
                                             const std::string& text) {
    if (!d_->engine_) {
        return XMPP_RETURN_BADSTATE;
    }
    return d_->engine_->SendStanzaError(original, code, text);
}

XmppReturnStatus XmppClient::SendRaw(const std::string& text) {
    if (!d_->engine_) {
        return XMPP_RETURN_BADSTATE;
    }
    return d_->engine_->SendRaw(text);
}

void XmppClient::AddXmppTask(XmppStanzaHandler* task, XmppEngine::HandlerLevel level) {
    // A handler added before Connect is dropped without notice and not added later, so tasks that
    // expect stanzas must register after Connect.
    if (d_->engine_) {
        d_->engine_->AddStanzaHandler(task, level);
    }
}

void XmppClient::RemoveXmppTask(XmppStanzaHandler* task) {
    if (d_->engine_) {
        d_->engine_->RemoveStanzaHandler(task);
    }
}

const std::string& XmppClient::GetStateName(int state) const {
    // Static, because the function returns references. States without a name of their own,
    // STATE_START_XMPP_REGISTER among them, get the empty string.
    static const std::string pre = "PRE_XMPP_LOGIN";
    static const std::string start = "START_XMPP_LOGIN";
    static const std::string none;
    switch (state) {
        case STATE_PRE_XMPP_LOGIN:
            return pre;
        case STATE_START_XMPP_LOGIN:
            return start;
        default:
            return none;
    }
}

std::string XmppClient::tls_error() const {
    // The cast gives null both for no socket and for an AsyncSocket of another kind, and the
    // result is then an empty text.
    XmppSocket* s = dynamic_cast<XmppSocket*>(d_->socket_.get());
    return s ? s->tls_error() : std::string();
}

}  // namespace buzz
