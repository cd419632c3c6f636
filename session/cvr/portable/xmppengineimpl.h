// The XMPP engine of the client: the stream, its parser and output, the login or the
// registration task, iq tracking and stanza routing by handler level, and the service's
// additions (register mode, device identification, server host).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/xmlparser.h"
#include "compat/jingle/portable/xmppengine.h"

namespace buzz {

class XmppLoginTask;
class XmppRegisterTask;

// Must be used with care for reentrancy: handlers may call back in, so the public calls that
// produce output or change the state do their closing work through EnterExit. Only the SASL
// handler passed in is owned; output, session, stanza and iq handlers belong to their callers.
class XmppEngineImpl : public XmppEngine {
public:
    XmppEngineImpl();
    ~XmppEngineImpl() override;

    XmppReturnStatus SetOutputHandler(XmppOutputHandler* handler) override;
    XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) override;
    XmppReturnStatus HandleInput(const char* bytes, size_t len) override;
    XmppReturnStatus ConnectionClosed(int subcode) override;
    // The TLS handshake failed (certificate or protocol): the login ends with the TLS error.
    void TlsFailed();
    XmppReturnStatus SetTls(TlsOptions useTls) override;
    XmppReturnStatus SetUser(const Jid& jid) override;
    const Jid& GetUser() override { return user_jid_; }
    XmppReturnStatus SetSaslHandler(SaslHandler* handler) override;
    XmppReturnStatus SetRequestedResource(const std::string& resource) override;
    const std::string& GetRequestedResource() override { return requested_resource_; }
    XmppReturnStatus SetLanguage(const std::string& lang) override;
    XmppReturnStatus Connect() override;
    XmppReturnStatus SendStanza(const XmlElement* stanza) override;
    XmppReturnStatus SendRaw(const std::string& text) override;
    XmppReturnStatus SendStanzaError(const XmlElement* original, int code,
                                     const std::string& text) override;
    XmppReturnStatus Disconnect() override;
    State GetState() override { return state_; }
    Error GetError(int* subcode) override;
    const XmlElement* GetStreamError() override { return stream_error_.get(); }
    XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level) override;
    XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) override;
    const Jid& FullJid() override { return bound_jid_; }
    std::string NextId() override;
    XmppReturnStatus SendIq(const XmlElement* stanza, XmppIqHandler* handler,
                            XmppIqCookie* cookie) override;
    XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** handler) override;

    // Cannot be undone, and has to come before Connect, which picks the task to start by this
    // flag.
    void SetRegisterMode() override { register_mode_ = true; }
    void SetRegistrationInfo(const std::string& user, const std::string& password,
                             const std::string& email) override;
    void SetDeviceIdentity(const std::string& platform, const std::string& product,
                           const std::string& oem, const std::string& version) override;
    // Must be known before authentication, when the host decides whether the identification is
    // sent.
    void SetServerHost(const std::string& host) override { server_host_ = host; }

    // For the login and registration tasks.
    void RaiseReset() { raised_reset_ = true; }
    void WriteStreamHeader(const std::string& domain);
    void WriteElement(const XmlElement* element);
    // Called by the tasks once the server has agreed to TLS; the next thing written should be a
    // new stream header.
    void StartTls(const std::string& domain);
    // True once StartTls has passed the request to an output handler; a handshake that fails comes
    // back through TlsFailed.
    bool IsEncrypted() const { return encrypted_; }
    TlsOptions tls_option() const { return tls_; }
    // Null when none was set, so callers must test it.
    SaslHandler* sasl_handler() { return sasl_handler_.get(); }
    XmppSessionHandler* session_handler() { return session_handler_; }
    void SignalBound(const Jid& fullJid);
    void SignalError(Error error, int subcode);
    // The identification element for the service's brokers (nothing for the provider's
    // server); false, with nothing sent, when its code cannot be made.
    bool SendDeviceIdentification();
    // Compares exactly, byte for byte, whereas IsProviderServer ignores case.
    bool ServerAddressEquals(const std::string& host) const { return server_host_ == host; }
    // Adds to the list and leaves its present entries in place.
    void AppendServerAddress(std::vector<std::string>* list) const {
        list->push_back(server_host_);
    }
    const std::string& server_host() const { return server_host_; }
    bool IsProviderServer() const;
    const std::string& registration_user() const { return reg_user_; }
    const std::string& registration_password() const { return reg_password_; }
    const std::string& registration_email() const { return reg_email_; }
    // Wipes the registration password once it was written.
    void WipeRegistrationPassword();

private:
    class StanzaParseHandler;
    class EnterExit;
    friend class EnterExit;
    // One request waiting for its answer. The address of the entry serves as the cookie, so
    // entries are allocated singly and never moved.
    struct IqEntry {
        std::string id;
        Jid to;
        XmppIqHandler* handler;
    };

    void IncomingStartStream(const XmlElement* header);
    void IncomingStanza(const XmlElement* stanza);
    void IncomingEnd(bool isError);
    bool HandleIqResponse(const XmlElement* stanza);
    void Flush();

    // Declared before parser_, which is built with its pointer; members are destroyed in reverse
    // order, so the parser goes first.
    std::unique_ptr<StanzaParseHandler> parse_handler_;
    std::unique_ptr<XmppStanzaParser> parser_;
    std::string platform_id_, product_id_, oem_id_, version_;
    std::string server_host_;
    bool register_mode_ = false;
    std::unique_ptr<XmppRegisterTask> register_task_;
    std::string reg_user_, reg_password_, reg_email_;
    std::unique_ptr<XmppLoginTask> login_task_;

    // Depth of nested entries, changed only by EnterExit.
    int entered_ = 0;
    XmppOutputHandler* output_handler_ = nullptr;
    XmppSessionHandler* session_handler_ = nullptr;
    Jid user_jid_;
    // Keeps its initial value until SignalBound stores the address assigned by the server.
    Jid bound_jid_;
    std::string requested_resource_;
    // With this default the login fails if the server offers no TLS.
    TlsOptions tls_ = TLS_REQUIRED;
    std::unique_ptr<SaslHandler> sasl_handler_;
    std::string lang_;
    State state_ = STATE_START;
    // The state the session handler was last told; it differs from state_ only until the change is
    // reported.
    State reported_state_ = STATE_START;
    Error error_ = ERROR_NONE;
    int subcode_ = 0;
    std::unique_ptr<XmlElement> stream_error_;
    // Set by a task that opens a new stream. Start and stanza callbacks are ignored until
    // EnterExit has reset the parser.
    bool raised_reset_ = false;
    bool encrypted_ = false;
    // No more writing and no call to CloseConnection once this is set.
    bool closing_ = false;
    unsigned next_id_ = 0;
    // Text waiting for the next Flush, possibly several elements that then go out in one write.
    std::string output_;
    // Owned pointers in the order of sending, so with equal ids and addresses the oldest request
    // is answered first.
    std::vector<IqEntry*> iq_entries_;
    // One list per level, indexed by HandlerLevel; within a list, handlers run in the order they
    // were added.
    std::vector<XmppStanzaHandler*> handlers_[HL_COUNT];
};

}  // namespace buzz
