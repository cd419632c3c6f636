// The XMPP client task: owns the socket and the engine, connects, feeds the engine what the
// socket reads, writes what the engine writes, and reports the engine's states, the service's
// server list and the end of the connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/asyncsocket.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/xmpptask.h"
#include "session/cvr/portable/xmppclientsettings.h"

namespace buzz {

class XmppClient : public XmppTaskParentInterface,
                   public XmppClientInterface,
                   public sigslot::has_slots<> {
public:
    enum { STATE_PRE_XMPP_LOGIN = STATE_NEXT, STATE_START_XMPP_LOGIN, STATE_START_XMPP_REGISTER };

    explicit XmppClient(talk_base::TaskParent* parent);
    ~XmppClient() override;

    // 0 OK, 1 no socket, 2 a socket is already held. Takes the socket.
    XmppReturnStatus Connect(const XmppClientSettings& settings, const std::string& lang,
                             AsyncSocket* socket, void* preAuth, bool registerMode);
    XmppReturnStatus Disconnect();

    XmppClientInterface* GetClient() override { return this; }
    XmppEngine::State GetState() const override;
    XmppEngine::Error GetError(int* subcode);
    const Jid& jid() const override;
    std::string NextId() override;
    XmppReturnStatus SendStanza(const XmlElement* stanza) override;
    XmppReturnStatus SendStanzaError(const XmlElement* original, int code,
                                     const std::string& text) override;
    XmppReturnStatus SendRaw(const std::string& text);
    void AddXmppTask(XmppStanzaHandler* task, XmppEngine::HandlerLevel level) override;
    void RemoveXmppTask(XmppStanzaHandler* task) override;
    bool IsRegisterMode() const { return register_mode_; }
    const std::string& GetStateName(int state) const;
    // Why TLS failed, when it did.
    std::string tls_error() const;

    sigslot::signal1<XmppEngine::State> SignalStateChange;
    sigslot::signal2<const char*, int> SignalLogInput;
    sigslot::signal2<const char*, int> SignalLogOutput;
    sigslot::signal1<const std::vector<std::string>&> SignalServerList;

protected:
    int ProcessStart() override;
    int ProcessResponse() override;
    int Process(int state) override;
    void Stop_() override;

private:
    class Private;
    friend class Private;
    void EnsureClosed();

    std::unique_ptr<Private> d_;
    bool register_mode_ = false;
    bool delivering_signal_ = false;
    bool valid_ = false;
};

}  // namespace buzz
