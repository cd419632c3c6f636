// The foreign peer of the transport tests: Debian's libnice in its Google-compatible mode, a
// second implementation of the transport's dialect that nobody here wrote, speaking the
// signalling of tests/peers/p2p_peer.cpp so that the namespace tests can put it in front of
// our peer program, or on both ends. It holds the four channels of a session ("rtp", "rvideo",
// "control", "data"), each a libnice agent of its own, as bare datagram channels, and runs the
// datagram test of tests/peers/datagram_exchange.h on each (bytes checked both ways).
//   nice_peer offer LOCAL_IP PEER_IP PORT COUNT [datagrams]
//                          connects for signalling to PEER_IP:PORT (TCP)
//   nice_peer answer LOCAL_IP - PORT COUNT [datagrams]
//                          listens for signalling on LOCAL_IP:PORT
// COUNT datagrams go each way on each channel. The channels gather on LOCAL_IP only.
// Settings:
//   CVR_TEST_STUN_SERVER=HOST:PORT   a STUN server, by name or address (the name is resolved
//                                    here: libnice takes addresses only)
//   CVR_TEST_RELAY_SESSION=HOST:PORT a relay's session server: "GET /create_session" there
//                                    for each channel, as each channel of libjingle asks for a
//                                    session of its own (HTTP, with the relay token of
//                                    CVR_TEST_RELAY_TOKEN in the relay headers); the answer's
//                                    relay address, user name and password are the channel's
//                                    relay (libnice sends libjingle's constant magic cookie)
//   CVR_TEST_RELAY_PROTOCOL=udp|tcp  which of the answer's relay ports it uses (udp)
//   CVR_TEST_WAIT=SECONDS            how long every channel may take to turn writable (60),
//                                    and again the datagrams (the same)
// Signalling lines: "cand <name> <type> <address> <user name> <password> [<protocol>
// [<preference>]]" per candidate (types "local", "stun", "relay" as libjingle names its ports,
// with their preferences, as a libjingle session message carries them; a candidate whose
// protocol is given and is not "udp" is left out: libnice has no TCP in this mode), and the
// word "done" (every datagram of this side acknowledged and every one of the peer's received).
// Once both said it, the offering side ends; the answering side ends when the signalling
// connection closes.
// Prints, as p2p_peer does: "listening", "stun server ...", "relay <name> ..." (a channel's
// relay session), "candidate <name> <type> <address> <preference>", "writable <name>
// <connection text>" for every channel once all are writable, then "datagrams <name> ..."
// (DatagramExchange::Summary) and "closed"; exits 0 when everything held, 1 with
// "FAILED: <reason>" otherwise.
//
// Faults of libnice 0.1.21 that this peer works around, and why (the project's transport does
// not bend to them; this program only has to be a sound peer):
// - A check that reaches an agent before the candidate naming its address makes the agent
//   learn that address as a peer-reflexive remote candidate. Given the signalled candidate for
//   the same address afterwards, the agent pairs it again beside the learned one and can end
//   with no pair selected. So a signalled candidate whose address the agent knows already is
//   not handed to it again; only its credentials are (the agent then answers the checks it
//   parked), and the route text names the signalled candidate's type for that address.
// - A check that reaches an agent before the candidate it comes from was signalled makes the
//   agent learn its address as a peer-reflexive candidate without that candidate's user name
//   (libjingle gives each candidate one of its own); the agent then checks that address with
//   the stream's user name, the first candidate's, which the peer's port refuses (libjingle
//   answers such a check with an error): that pair never turns writable (seen: a channel with
//   no pair after 60 s, and a stray datagram delivered beside the refusals). So the answering
//   side sends its own candidates of a channel only once the peer's candidates of that channel
//   are in: its "local" one, and its "stun" one when this side has a STUN server (the peers are
//   given the same); a peer checks only candidates it was given, so its first check comes from
//   a candidate this agent knows. A peer that never sends a "stun" candidate is waited for
//   kReleaseWaitMs at most.
// - libnice takes STUN and relay servers by address only: names are resolved here.
// - libnice's relay client in this mode pads every attribute to a multiple of 4 bytes and
//   counts the padding in the attribute's length (its old-STUN form), also the DATA of a send
//   request: a datagram it wraps arrives lengthened by up to 3 zero bytes, where libjingle
//   sends DATA at its own length. With a relay, this peer's datagrams are whole words long.
// - A selected pair's remote end that the agent learned from checks is "peer-reflexive" to
//   libnice; libjingle has no such type and shows it as "stun", as this peer does.
// - A selected pair's local end can be a local peer-reflexive candidate (the address a NAT
//   gave the host socket towards the peer, learned from a check's answer); libjingle has none:
//   its connection runs on a port and shows that port's candidate. This peer shows the host
//   candidate the peer-reflexive one stands on ("local" and its address).
#include <arpa/inet.h>
#include <glib-unix.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nice/agent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/datagram_exchange.h"

namespace {

const char* const kNames[] = {"rtp", "rvideo", "control", "data"};
// How long the answering side holds its candidates back for the peer's (see the file comment).
const int kReleaseWaitMs = 10000;

[[noreturn]] void Fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    std::fflush(stdout);
    _exit(1);
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* TypeName(NiceCandidateType type) {
    switch (type) {
        case NICE_CANDIDATE_TYPE_HOST:
            return "local";
        case NICE_CANDIDATE_TYPE_RELAYED:
            return "relay";
        default:
            return "stun";
    }
}

double Preference(NiceCandidateType type) {
    return type == NICE_CANDIDATE_TYPE_HOST ? 1.0 : type == NICE_CANDIDATE_TYPE_RELAYED ? 0.5 : 0.9;
}

std::string AddressText(const NiceAddress& address) {
    gchar text[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&address, text);
    return std::string(text) + ":" + std::to_string(nice_address_get_port(&address));
}

// "HOST:PORT" with HOST a name or an IPv4 address, resolved to an address text and a port.
bool Resolve(const std::string& text, std::string* ip, int* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    *port = std::atoi(text.c_str() + colon + 1);
    if (*port <= 0 || *port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.substr(0, colon).c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, buffer,
              sizeof buffer);
    freeaddrinfo(found);
    *ip = buffer;
    return true;
}

int ConnectTcp(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

struct RelaySession {
    std::string ip, username, password, cookie;
    int udp_port = 0, tcp_port = 0, ssltcp_port = 0;
};

// The relay's "/create_session" answer: "key=value" lines.
RelaySession AskRelaySession(const std::string& server, const std::string& token) {
    std::string ip;
    int port = 0;
    if (!Resolve(server, &ip, &port))
        Fail("the relay session server is not HOST:PORT: " + server);
    int fd = ConnectTcp(ip, port);
    if (fd < 0)
        Fail("no connection to the relay session server " + server);
    const std::string request =
        "GET /create_session HTTP/1.0\r\nHost: " + server.substr(0, server.rfind(':')) +
        "\r\nX-Talk-Google-Relay-Auth: " + token + "\r\nX-Google-Relay-Auth: " + token +
        "\r\nX-Session-Type: video\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        Fail("the relay session request did not go out");
    std::string answer;
    char buffer[4096];
    ssize_t n;
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, size_t(n));
    close(fd);
    if (answer.compare(0, 12, "HTTP/1.0 200") != 0 && answer.compare(0, 12, "HTTP/1.1 200") != 0)
        Fail("the relay session server answered: " + answer.substr(0, answer.find('\r')));
    const size_t body = answer.find("\r\n\r\n");
    std::map<std::string, std::string> values;
    std::istringstream lines(body == std::string::npos ? "" : answer.substr(body + 4));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    RelaySession s;
    s.ip = values["relay.ip"];
    s.username = values["username"];
    s.password = values["password"];
    s.cookie = values["magic_cookie"];
    s.udp_port = std::atoi(values["relay.udp_port"].c_str());
    s.tcp_port = std::atoi(values["relay.tcp_port"].c_str());
    s.ssltcp_port = std::atoi(values["relay.ssltcp_port"].c_str());
    if (s.ip.empty() || s.username.empty())
        Fail("the relay session answer has no relay.ip or username");
    return s;
}

struct RouteEnd {
    std::string type, address;
};

struct Peer;

struct Channel {
    Peer* peer = nullptr;
    std::string name;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    std::string ufrag, pwd;
    bool writable = false;
    bool has_pair = false;
    RouteEnd local, remote;
    // Candidates the peer signalled: address -> type.
    std::map<std::string, std::string> signalled;
    bool credentials_set = false;
    // This side's candidate lines not yet sent (see the file comment), and whether they go
    // out as they come now.
    std::vector<std::string> held;
    bool released = false;
    std::unique_ptr<cvr::peers::DatagramExchange> exchange;

    std::string Shown() const { return name == "rtp" ? "audio" : name; }
    std::string Route() const {
        // The signalled type of an address the agent learned from checks first.
        std::string remote_type = remote.type;
        auto known = signalled.find(remote.address);
        if (known != signalled.end())
            remote_type = known->second;
        return Shown() + ":" + local.type + ":" + local.address + " -> " + Shown() + ":" +
               remote_type + ":" + remote.address;
    }
};

struct Peer {
    bool offer = false;
    int sig = -1;
    GMainLoop* loop = nullptr;
    std::vector<std::unique_ptr<Channel>> channels;
    std::string pending;  // signalling bytes not yet a whole line
    std::map<std::string, int> peer_said;
    bool routes_printed = false;
    bool done_sent = false;
    int exit_status = 1;
    std::chrono::steady_clock::time_point started, writable_at;
    int wait_seconds = 60;
    bool stun = false;  // this side gathers from a STUN server

    void SignalLine(const std::string& line) {
        std::string l = line + "\n";
        if (send(sig, l.data(), l.size(), MSG_NOSIGNAL) != ssize_t(l.size()))
            Fail("the signalling connection broke");
    }
    Channel* Find(const std::string& name) {
        for (auto& c : channels)
            if (c->name == name)
                return c.get();
        return nullptr;
    }
};

void OnNewCandidate(NiceAgent*, NiceCandidate* c, gpointer data) {
    Channel* ch = static_cast<Channel*>(data);
    // Session messages carry IPv4 candidates only.
    if (nice_address_ip_version(&c->addr) != 4)
        return;
    const std::string type = TypeName(c->type);
    const std::string address = AddressText(c->addr);
    char preference[32];
    std::snprintf(preference, sizeof preference, "%g", Preference(c->type));
    Say("candidate " + ch->name + " " + type + " " + address + " " + preference);
    const std::string line = "cand " + ch->name + " " + type + " " + address + " " +
                             (c->username ? c->username : ch->ufrag) + " " +
                             (c->password ? c->password : ch->pwd) + " udp " + preference;
    if (ch->released)
        ch->peer->SignalLine(line);
    else
        ch->held.push_back(line);
}

// Sends a channel's held candidates once the peer's are in, or the wait is over.
void MaybeRelease(Channel* ch, bool wait_over) {
    if (ch->released)
        return;
    bool peer_in = false;
    for (const auto& [address, type] : ch->signalled)
        peer_in = peer_in || type == "local";
    if (ch->peer->stun) {
        bool stun_in = false;
        for (const auto& [address, type] : ch->signalled)
            stun_in = stun_in || type == "stun";
        peer_in = peer_in && stun_in;
    }
    if (!peer_in && !wait_over)
        return;
    ch->released = true;
    for (const std::string& line : ch->held)
        ch->peer->SignalLine(line);
    ch->held.clear();
}

void OnState(NiceAgent*, guint, guint, guint state, gpointer data) {
    Channel* ch = static_cast<Channel*>(data);
    ch->writable = state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
    if (state == NICE_COMPONENT_STATE_FAILED)
        Say("state " + ch->name + " failed");
}

void OnPair(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r, gpointer data) {
    Channel* ch = static_cast<Channel*>(data);
    // A local peer-reflexive candidate is the host socket seen through a NAT: libjingle names
    // such a connection after the port it runs on (see the file comment).
    if (l->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE)
        ch->local = RouteEnd{"local", AddressText(l->base_addr)};
    else
        ch->local = RouteEnd{TypeName(l->type), AddressText(l->addr)};
    ch->remote = RouteEnd{TypeName(r->type), AddressText(r->addr)};
    ch->has_pair = true;
}

void OnReceive(NiceAgent* agent, guint stream, guint component, guint len, gchar* buf,
               gpointer data) {
    Channel* ch = static_cast<Channel*>(data);
    if (!ch->exchange)
        return;
    std::string ack = ch->exchange->OnDatagram(buf, len);
    if (!ack.empty())
        nice_agent_send(agent, stream, component, guint(ack.size()), ack.data());
}

bool AgentKnowsAddress(Channel* ch, const std::string& address) {
    GSList* known = nice_agent_get_remote_candidates(ch->agent, ch->stream, 1);
    bool found = false;
    for (GSList* i = known; i; i = i->next)
        if (AddressText(static_cast<NiceCandidate*>(i->data)->addr) == address)
            found = true;
    g_slist_free_full(known, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return found;
}

void OnCandidateLine(Peer* peer, const std::string& name, const std::string& type,
                     const std::string& address, const std::string& user, const std::string& pass,
                     const std::string& protocol) {
    Channel* ch = peer->Find(name);
    if (!ch)
        Fail("a candidate names no channel of ours: " + name);
    const std::string password = pass == "-" ? "" : pass;
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos)
        Fail("a candidate's address has no port: " + address);
    // This peer's channels are UDP channels.
    if ((type != "local" && type != "stun" && type != "relay") ||
        (!protocol.empty() && protocol != "udp"))
        return;
    if (ch->signalled.count(address))
        return;
    ch->signalled[address] = type;
    if (!ch->credentials_set) {
        nice_agent_set_remote_credentials(ch->agent, ch->stream, user.c_str(), password.c_str());
        ch->credentials_set = true;
    }
    if (AgentKnowsAddress(ch, address)) {
        // Learned from the peer's checks already (see the file comment).
        nice_agent_set_remote_credentials(ch->agent, ch->stream, user.c_str(), password.c_str());
        return;
    }
    NiceCandidate* c = nice_candidate_new(type == "local"   ? NICE_CANDIDATE_TYPE_HOST
                                          : type == "relay" ? NICE_CANDIDATE_TYPE_RELAYED
                                                            : NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE);
    c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    c->stream_id = ch->stream;
    c->component_id = 1;
    c->priority = guint32(type == "local" ? 1000 : type == "relay" ? 500 : 900);
    g_strlcpy(c->foundation, (type + address).c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
    if (!nice_address_set_from_string(&c->addr, address.substr(0, colon).c_str()))
        Fail("a candidate's address is not an address: " + address);
    nice_address_set_port(&c->addr, guint(std::atoi(address.c_str() + colon + 1)));
    c->username = g_strdup(user.c_str());
    c->password = g_strdup(password.c_str());
    GSList* list = g_slist_append(nullptr, c);
    nice_agent_set_remote_candidates(ch->agent, ch->stream, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

gboolean OnSignalling(gint fd, GIOCondition, gpointer data) {
    Peer* peer = static_cast<Peer*>(data);
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // The peer left; what remains is decided by the tick.
        peer->peer_said["closed"] += 1;
        return G_SOURCE_REMOVE;
    }
    peer->pending.append(buffer, size_t(n));
    size_t eol;
    while ((eol = peer->pending.find('\n')) != std::string::npos) {
        std::istringstream line(peer->pending.substr(0, eol));
        peer->pending.erase(0, eol + 1);
        std::string word, name, type, address, user, pass, protocol;
        line >> word >> name >> type >> address >> user >> pass >> protocol;
        if (word == "cand") {
            OnCandidateLine(peer, name, type, address, user, pass, protocol);
            MaybeRelease(peer->Find(name), false);
        } else
            peer->peer_said[word] += 1;
    }
    return G_SOURCE_CONTINUE;
}

gboolean OnTick(gpointer data) {
    Peer* peer = static_cast<Peer*>(data);
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : peer->channels)
        MaybeRelease(c.get(), now - peer->started > std::chrono::milliseconds(kReleaseWaitMs));
    if (!peer->routes_printed) {
        bool all = true;
        for (auto& c : peer->channels)
            all = all && c->writable && c->has_pair;
        if (!all) {
            // A peer that has left ends the wait at once.
            if (now - peer->started > std::chrono::seconds(peer->wait_seconds) ||
                peer->peer_said["closed"] > 0) {
                std::string state;
                for (auto& c : peer->channels)
                    state += " " + c->name + (c->writable ? " writable" : " not writable") +
                             (c->has_pair ? ", a pair" : ", no pair") + ";";
                Fail((peer->peer_said["closed"] > 0
                          ? std::string("the peer left before every channel turned writable:")
                          : "not every channel turned writable with a route within " +
                                std::to_string(peer->wait_seconds) + " s:") +
                     state);
            }
            return G_SOURCE_CONTINUE;
        }
        for (auto& c : peer->channels)
            Say("writable " + c->name + " " + c->Route());
        peer->routes_printed = true;
        peer->writable_at = now;
    }
    bool all_done = true;
    for (auto& c : peer->channels) {
        for (int number : c->exchange->Due(now)) {
            const std::string d = c->exchange->Data(number);
            if (nice_agent_send(c->agent, c->stream, 1, guint(d.size()), d.data()) ==
                gint(d.size()))
                c->exchange->Sent(number, now);
        }
        all_done = all_done && c->exchange->done();
    }
    if (all_done && !peer->done_sent) {
        peer->SignalLine("done");
        peer->done_sent = true;
    }
    // The offering side ends first; the answering side waits for the signalling to close,
    // which tells it that its "done" arrived (closed before, its socket could still hold that
    // line unsent, and a line the peer sends later would reset the connection and lose it).
    if (all_done && peer->peer_said["done"] > 0 && (peer->offer || peer->peer_said["closed"] > 0)) {
        for (auto& c : peer->channels)
            Say(c->exchange->Summary());
        for (auto& c : peer->channels)
            if (c->exchange->bad() != 0)
                Fail("bad datagrams arrived on " + c->name);
        peer->exit_status = 0;
        g_main_loop_quit(peer->loop);
        return G_SOURCE_REMOVE;
    }
    if (!all_done && peer->peer_said["closed"] > 0) {
        for (auto& c : peer->channels)
            Say(c->exchange->Summary());
        Fail("the peer left before the datagrams all went through");
    }
    if (now - peer->writable_at > std::chrono::seconds(peer->wait_seconds)) {
        for (auto& c : peer->channels)
            Say(c->exchange->Summary());
        Fail(std::string("the datagrams did not all go through within ") +
             std::to_string(peer->wait_seconds) + " s" +
             (!all_done                      ? ""
              : peer->peer_said["done"] == 0 ? " (the peer did not finish)"
                                             : " (the offering side never closed)"));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "datagrams"))
        Fail("usage: nice_peer offer|answer LOCAL_IP PEER_IP|- PORT COUNT [datagrams]");
    Peer peer;
    peer.offer = std::string(argv[1]) == "offer";
    const std::string local_ip = argv[2], peer_ip = argv[3];
    const int port = std::atoi(argv[4]);
    const int count = std::atoi(argv[5]);
    if (count <= 0 || count > 60000)
        Fail("the datagram count is not 1 to 60000");
    if (const char* wait = std::getenv("CVR_TEST_WAIT"))
        peer.wait_seconds = std::atoi(wait) > 0 ? std::atoi(wait) : 60;

    std::string stun_ip;
    int stun_port = 0;
    if (const char* stun = std::getenv("CVR_TEST_STUN_SERVER")) {
        if (!Resolve(stun, &stun_ip, &stun_port))
            Fail(std::string("the STUN server setting is not HOST:PORT or does not resolve: ") +
                 stun);
        Say("stun server " + stun_ip + ":" + std::to_string(stun_port) + " (" + stun + ")");
    }
    peer.stun = stun_port != 0;
    const char* relay_server = std::getenv("CVR_TEST_RELAY_SESSION");
    const char* relay_token = std::getenv("CVR_TEST_RELAY_TOKEN");
    const char* relay_protocol = std::getenv("CVR_TEST_RELAY_PROTOCOL");
    const bool relay_tcp = relay_protocol && std::string(relay_protocol) == "tcp";

    // Signalling: one TCP connection, text lines.
    if (peer.offer) {
        for (int i = 0; i < 300 && peer.sig < 0; ++i) {
            peer.sig = ConnectTcp(peer_ip, port);
            if (peer.sig < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (peer.sig < 0)
            Fail("no signalling connection to " + peer_ip);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, local_ip.c_str(), &a.sin_addr);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0)
            Fail("cannot listen for signalling");
        Say("listening");
        timeval limit{60, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        peer.sig = accept(listener, nullptr, nullptr);
        if (peer.sig < 0)
            Fail("no signalling connection came");
        close(listener);
    }

    peer.loop = g_main_loop_new(nullptr, FALSE);
    peer.started = std::chrono::steady_clock::now();
    for (const char* name : kNames) {
        auto ch = std::make_unique<Channel>();
        ch->peer = &peer;
        ch->name = name;
        ch->released = peer.offer;
        // Through a relay, libnice pads what it wraps (see the file comment): whole words only.
        ch->exchange = std::make_unique<cvr::peers::DatagramExchange>(name, peer.offer, count,
                                                                      relay_server != nullptr);
        ch->agent = nice_agent_new(nullptr, NICE_COMPATIBILITY_GOOGLE);
        g_object_set(ch->agent, "upnp", FALSE, "controlling-mode", peer.offer ? TRUE : FALSE,
                     nullptr);
        if (stun_port != 0)
            g_object_set(ch->agent, "stun-server", stun_ip.c_str(), "stun-server-port",
                         guint(stun_port), nullptr);
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, local_ip.c_str()))
            Fail("the local address is not an address: " + local_ip);
        nice_agent_add_local_address(ch->agent, &address);
        ch->stream = nice_agent_add_stream(ch->agent, 1);
        if (relay_server) {
            const RelaySession relay =
                AskRelaySession(relay_server, relay_token ? relay_token : "");
            const int relay_port = relay_tcp ? relay.tcp_port : relay.udp_port;
            if (relay_port <= 0)
                Fail("the relay session answer has no port for the relay protocol asked for");
            Say("relay " + ch->name + " " + (relay_tcp ? "tcp " : "udp ") + relay.ip + ":" +
                std::to_string(relay_port) + " user " + relay.username + " cookie " +
                (relay.cookie.empty() ? "none" : "given"));
            nice_agent_set_relay_info(
                ch->agent, ch->stream, 1, relay.ip.c_str(), guint(relay_port),
                relay.username.c_str(), relay.password.c_str(),
                relay_tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP);
        }
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        if (nice_agent_get_local_credentials(ch->agent, ch->stream, &ufrag, &pwd)) {
            ch->ufrag = ufrag ? ufrag : "";
            ch->pwd = pwd ? pwd : "";
        }
        g_free(ufrag);
        g_free(pwd);
        g_signal_connect(ch->agent, "new-candidate-full", G_CALLBACK(OnNewCandidate), ch.get());
        g_signal_connect(ch->agent, "component-state-changed", G_CALLBACK(OnState), ch.get());
        g_signal_connect(ch->agent, "new-selected-pair-full", G_CALLBACK(OnPair), ch.get());
        nice_agent_attach_recv(ch->agent, ch->stream, 1, g_main_context_default(), OnReceive,
                               ch.get());
        peer.channels.push_back(std::move(ch));
    }
    g_unix_fd_add(peer.sig, G_IO_IN, OnSignalling, &peer);
    for (auto& ch : peer.channels)
        if (!nice_agent_gather_candidates(ch->agent, ch->stream))
            Fail("libnice did not start gathering for " + ch->name);
    g_timeout_add(20, OnTick, &peer);
    g_main_loop_run(peer.loop);

    // The agents let go of what they hold on servers (relay allocations) before they go:
    // bounded, a server that does not answer does not hold the end up.
    struct Closing {
        int left;
        GMainLoop* loop;
    } closing{int(peer.channels.size()), peer.loop};
    for (auto& ch : peer.channels)
        nice_agent_close_async(
            ch->agent,
            [](GObject*, GAsyncResult*, gpointer data) {
                Closing* c = static_cast<Closing*>(data);
                if (--c->left == 0)
                    g_main_loop_quit(c->loop);
            },
            &closing);
    guint limit = g_timeout_add_seconds(
        5,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        peer.loop);
    if (closing.left > 0)
        g_main_loop_run(peer.loop);
    if (closing.left > 0)
        Say("closing: " + std::to_string(closing.left) + " agents did not finish closing in 5 s");
    else
        g_source_remove(limit);

    for (auto& ch : peer.channels) {
        nice_agent_attach_recv(ch->agent, ch->stream, 1, g_main_context_default(), nullptr,
                               nullptr);
        nice_agent_remove_stream(ch->agent, ch->stream);
        g_object_unref(ch->agent);
    }
    g_main_loop_unref(peer.loop);
    Say("closed");
    shutdown(peer.sig, SHUT_RDWR);
    close(peer.sig);
    return peer.exit_status;
}
