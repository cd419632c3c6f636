// The Jingle-info query ("google:jingleinfo"): which STUN servers, relay hosts and relay token
// the client may use, and, from the service's brokers, the public address under which the broker
// sees the client and the service's TCP-STUN servers.
#pragma once

#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/xmpptask.h"

namespace buzz {

extern const char NS_JINGLE_INFO[];  // "google:jingleinfo"
extern const QName QN_JINGLE_INFO_QUERY;

// What one answer carries.
struct JingleInfo {
    std::string relay_token;
    std::vector<std::string> relay_hosts;
    std::vector<talk_base::SocketAddress> stun_servers;
    std::string public_address;
    std::vector<talk_base::SocketAddress> tcp_stun_servers;
};
// Reads an answer iq; false when it holds no query (the answer is then dropped).
bool ParseJingleInfo(const XmlElement* iq, JingleInfo* info);

class JingleInfoTask : public XmppTask {
public:
    explicit JingleInfoTask(XmppTaskParentInterface* parent);

    // Sends a get query; its answer is parsed like a pushed one.
    void RefreshJingleInfoNow();

    // relay token, relay hosts, STUN servers
    sigslot::signal3<const std::string&, const std::vector<std::string>&,
                     const std::vector<talk_base::SocketAddress>&>
        SignalJingleInfo;
    // public address, TCP-STUN servers
    sigslot::signal2<const std::string&, const std::vector<talk_base::SocketAddress>&>
        SignalPublicAddress;

    // The sub-task of one refresh: sends the get and waits for the result with its id.
    class JingleInfoGetTask : public XmppTask {
    public:
        explicit JingleInfoGetTask(JingleInfoTask* parent);
        int ProcessStart() override;
        int ProcessResponse() override;
        bool HandleStanza(const XmlElement* stanza) override;

    private:
        JingleInfoTask* owner_;
    };

protected:
    int ProcessStart() override;
    // Takes pushed answers (a set iq with the query from the server or the client's own JID).
    bool HandleStanza(const XmlElement* stanza) override;

private:
    friend class JingleInfoGetTask;
    void Deliver(const XmlElement* iq);
};

}  // namespace buzz
