/*
 * Brings the Jingle info the server pushes and the answers the client asks for onto one path.
 * HandleStanza queues pushed set iqs, while RefreshJingleInfoNow starts a sub-task that sends a
 * get and hands the result back through Deliver into the same queue. ProcessStart takes one queued
 * stanza per run, has ParseJingleInfo read it, and fires SignalJingleInfo and then
 * SignalPublicAddress.
 */
#include "session/cvr/portable/jingleinfotask.h"

#include "compat/jingle/portable/constants.h"
#include "session/cvr/base/portable/port_number.h"

namespace buzz {

const char NS_JINGLE_INFO[] = "google:jingleinfo";
const QName QN_JINGLE_INFO_QUERY(NS_JINGLE_INFO, "query");

namespace {
const QName QN_STUN(NS_JINGLE_INFO, "stun");
const QName QN_SERVER(NS_JINGLE_INFO, "server");
const QName QN_PUBLICIP(NS_JINGLE_INFO, "publicip");
const QName QN_TCPSTUN(NS_JINGLE_INFO, "tcpstun");
const QName QN_RELAY(NS_JINGLE_INFO, "relay");
const QName QN_TOKEN(NS_JINGLE_INFO, "token");
const QName QN_ATTR_HOST("host");
const QName QN_ATTR_UDP("udp");
const QName QN_ATTR_TCP("tcp");
const QName QN_ATTR_IP("ip");

// host:port of every server child of `list` whose host and port attribute are both non-empty.
std::vector<talk_base::SocketAddress> Servers(const XmlElement* list, const QName& port_attr) {
    std::vector<talk_base::SocketAddress> servers;
    // FirstNamed gives null when the answer lacks the stun or tcpstun element, which simply means
    // no servers of that kind.
    if (!list)
        return servers;
    for (const XmlElement* s = list->FirstNamed(QN_SERVER); s; s = list->NextNamed(s, QN_SERVER)) {
        const std::string& host = s->Attr(QN_ATTR_HOST);
        const std::string& port = s->Attr(port_attr);
        // The caller picks the port attribute: a server with only udp="3478" is listed for stun
        // but skipped for tcpstun.
        if (!host.empty() && !port.empty())
            servers.emplace_back(host, cvr::ReadPort(port));
    }
    return servers;
}
}  // namespace

bool ParseJingleInfo(const XmlElement* iq, JingleInfo* info) {
    const XmlElement* query = iq->FirstNamed(QN_JINGLE_INFO_QUERY);
    // Tested before the reset below, so a false return leaves the caller's info as it was.
    if (!query)
        return false;
    *info = JingleInfo();
    info->stun_servers = Servers(query->FirstNamed(QN_STUN), QN_ATTR_UDP);
    if (const XmlElement* publicip = query->FirstNamed(QN_PUBLICIP))
        info->public_address = publicip->Attr(QN_ATTR_IP);
    info->tcp_stun_servers = Servers(query->FirstNamed(QN_TCPSTUN), QN_ATTR_TCP);
    if (const XmlElement* relay = query->FirstNamed(QN_RELAY)) {
        info->relay_token = relay->TextNamed(QN_TOKEN);
        // Relay entries are kept as bare host names; unlike the STUN lists, no port is read for
        // them.
        for (const XmlElement* s = relay->FirstNamed(QN_SERVER); s;
             s = relay->NextNamed(s, QN_SERVER)) {
            const std::string& host = s->Attr(QN_ATTR_HOST);
            if (!host.empty())
                info->relay_hosts.push_back(host);
        }
    }
    return true;
}

JingleInfoTask::JingleInfoTask(XmppTaskParentInterface* parent)
    : XmppTask(parent, XmppEngine::HL_TYPE) {}

void JingleInfoTask::RefreshJingleInfoNow() {
    // Each refresh gets a sub-task of its own, so overlapping refreshes are told apart by their
    // task ids.
    JingleInfoGetTask* get = new JingleInfoGetTask(this);
    get->Start();
}

bool JingleInfoTask::HandleStanza(const XmlElement* stanza) {
    if (!MatchRequestIq(stanza, STR_SET, QN_JINGLE_INFO_QUERY))
        return false;
    const std::string& from = stanza->Attr(QN_FROM);
    const Jid& me = GetClient()->jid();
    // A missing sender is accepted as the server's own. For user@host/pc, the senders "user@host"
    // and "host" pass, while "other@host" is left to other handlers.
    if (!from.empty() && from != me.BareJid().Str() && from != me.domain())
        return false;
    QueueStanza(stanza);
    return true;
}

void JingleInfoTask::Deliver(const XmlElement* iq) {
    QueueStanza(iq);
}

int JingleInfoTask::ProcessStart() {
    const XmlElement* iq = NextStanza();
    if (!iq)
        return STATE_BLOCKED;
    JingleInfo info;
    // An iq without the query fires neither signal; STATE_START makes the task run again for the
    // next queued stanza.
    if (!ParseJingleInfo(iq, &info))
        return STATE_START;
    SignalJingleInfo(info.relay_token, info.relay_hosts, info.stun_servers);
    SignalPublicAddress(info.public_address, info.tcp_stun_servers);
    return STATE_START;
}

JingleInfoTask::JingleInfoGetTask::JingleInfoGetTask(JingleInfoTask* parent)
    : XmppTask(parent, XmppEngine::HL_SINGLE), owner_(parent) {}

int JingleInfoTask::JingleInfoGetTask::ProcessStart() {
    // The iq carries this task's id, which HandleStanza later uses to recognise the answer.
    std::unique_ptr<XmlElement> get(MakeIq(STR_GET, Jid(), task_id()));
    get->AddElement(new XmlElement(QN_JINGLE_INFO_QUERY, true));
    if (SendStanza(get.get()) != XMPP_RETURN_OK)
        return STATE_DONE;
    return STATE_RESPONSE;
}

int JingleInfoTask::JingleInfoGetTask::ProcessResponse() {
    const XmlElement* answer = NextStanza();
    if (!answer)
        return STATE_BLOCKED;
    owner_->Deliver(answer);
    return STATE_DONE;
}

bool JingleInfoTask::JingleInfoGetTask::HandleStanza(const XmlElement* stanza) {
    if (!MatchResponseIq(stanza, Jid(), task_id()))
        return false;
    // An error reply with the same id is not taken, so only a result reaches ProcessResponse.
    if (stanza->Attr(QN_TYPE) != STR_RESULT)
        return false;
    QueueStanza(stanza);
    return true;
}

}  // namespace buzz
