// The test relay (tests/peers/relay_server.py) against the relay messages written out by hand
// from libjingle's source (relay_wire_table.h): it must answer and forward those exact bytes,
// over UDP and over TCP, and hand out sessions whose cookie its allocations then demand.
// The relay runs on loopback addresses (127.0.48.1, the table's relayed address; the peer at
// 127.0.48.9): one test at a time (tests/CMakeLists.txt locks its ports).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/relay_wire_table.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace wire = cvr::relay_wire;

const char kRelayIp[] = "127.0.48.1";
const int kInternalPort = 5000;
const int kHttpPort = 5080;
// A wait for something that must come: generous, for a loaded machine.
const int kArrivalMs = 20000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes Of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& b) {
    std::string s;
    char h[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(h, sizeof h, "%02x", b[i]);
        s += h;
        s += (i % 4 == 3) ? " " : "";
    }
    return s;
}

sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The relay, started for one test with the given options and ended with it.
class Relay {
public:
    explicit Relay(std::vector<std::string> options) {
        char folder[] = "/tmp/cvr_relay_wire.XXXXXX";
        dir_ = mkdtemp(folder);
        std::vector<std::string> args = {"python3",
                                         std::string(CVR_PEERS_DIR) + "/relay_server.py",
                                         "--ip",
                                         kRelayIp,
                                         "--udp-port",
                                         std::to_string(kInternalPort),
                                         "--tcp-port",
                                         std::to_string(kInternalPort),
                                         "--external-port",
                                         std::to_string(wire::kRelayedPort),
                                         "--http-port",
                                         std::to_string(kHttpPort),
                                         "--log",
                                         dir_ + "/log"};
        args.insert(args.end(), options.begin(), options.end());
        const std::string out = dir_ + "/out";
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // A loaded machine may take long to start Python: a generous bound, then a clear
        // failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadFile(out).find("listening") != std::string::npos) {
                ready_ = true;
                return;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the relay did not start: " << ReadFile(out);
    }
    ~Relay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf " + dir_).c_str());
    }
    bool ready() const { return ready_; }
    std::string Log() const { return ReadFile(dir_ + "/log"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A UDP socket bound to an address of its own.
class Udp {
public:
    Udp(const char* ip, int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(ip, port);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
            << "cannot bind " << ip << ":" << port;
    }
    ~Udp() { close(fd_); }
    void SendTo(const Bytes& b, const char* ip, int port) {
        sockaddr_in a = Address(ip, port);
        ASSERT_EQ(sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  ssize_t(b.size()));
    }
    // The next datagram, or an empty one after `ms`.
    Bytes Receive(int ms = kArrivalMs, sockaddr_in* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return Bytes();
        Bytes b(65536);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        b.resize(n > 0 ? size_t(n) : 0);
        if (from)
            *from = a;
        return b;
    }

private:
    int fd_;
};

// A client's TCP connection to the relay: messages framed with a 16-bit length.
class Tcp {
public:
    Tcp() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(kRelayIp, kInternalPort);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Tcp() { close(fd_); }
    void Send(const Bytes& b) {
        Bytes framed = {uint8_t(b.size() >> 8), uint8_t(b.size())};
        framed.insert(framed.end(), b.begin(), b.end());
        ASSERT_EQ(send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL), ssize_t(framed.size()));
    }
    Bytes Receive() {
        uint8_t length[2];
        if (!ReadAll(length, 2))
            return Bytes();
        Bytes b(size_t(length[0] << 8 | length[1]));
        if (!ReadAll(b.data(), b.size()))
            return Bytes();
        return b;
    }

private:
    bool ReadAll(uint8_t* p, size_t n) {
        while (n > 0) {
            pollfd w{fd_, POLLIN, 0};
            if (poll(&w, 1, kArrivalMs) != 1)
                return false;
            ssize_t got = recv(fd_, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    int fd_;
};

std::string HttpGet(const std::string& path, const std::string& token) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(kRelayIp, kHttpPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: relay\r\n";
    if (!token.empty())
        request +=
            "X-Talk-Google-Relay-Auth: " + token + "\r\nX-Google-Relay-Auth: " + token + "\r\n";
    request += "X-Session-Type: video\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kArrivalMs) != 1)
            break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    close(fd);
    return answer;
}

std::map<std::string, std::string> Values(const std::string& http) {
    std::map<std::string, std::string> values;
    std::istringstream lines(http.substr(http.find("\r\n\r\n") + 4));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// An allocate request for any user name and cookie, in the table's form.
Bytes Allocate(const std::string& user, const Bytes& cookie) {
    Bytes b = {0x00, 0x03, 0, uint8_t(8 + cookie.size() + user.size())};
    b.insert(b.end(), wire::kAllocateId.begin(), wire::kAllocateId.end());
    b.insert(b.end(), {0x00, 0x0f, 0x00, uint8_t(cookie.size())});
    b.insert(b.end(), cookie.begin(), cookie.end());
    b.insert(b.end(), {0x00, 0x06, 0x00, uint8_t(user.size())});
    b.insert(b.end(), user.begin(), user.end());
    return b;
}

// The error code of an allocate error answer (0 when the answer is not one), after checking
// that it answers the table's request and carries `cookie` first (libjingle's constant one
// unless told).
int AllocateError(const Bytes& answer, const Bytes& cookie = wire::kConstantCookie) {
    const size_t at = 24 + cookie.size();
    if (answer.size() < at + 8 || answer[0] != 0x01 || answer[1] != 0x13 ||
        !std::equal(wire::kAllocateId.begin(), wire::kAllocateId.end(), answer.begin() + 4) ||
        answer[22] != 0 || answer[23] != cookie.size() ||
        !std::equal(cookie.begin(), cookie.end(), answer.begin() + 24) || answer[at] != 0x00 ||
        answer[at + 1] != 0x09)
        return 0;
    return answer[at + 6] * 100 + answer[at + 7];
}

// The cookie of a request in the table's form (the first attribute's value).
Bytes CookieOf(const Bytes& request) {
    return Bytes(request.begin() + 24, request.begin() + 24 + request[23]);
}

// A message of the table with another cookie as its first attribute (lengths mended).
Bytes WithCookie(const Bytes& message, const Bytes& cookie) {
    Bytes b(message.begin(), message.begin() + 22);
    b.insert(b.end(), {0x00, uint8_t(cookie.size())});
    b.insert(b.end(), cookie.begin(), cookie.end());
    b.insert(b.end(), message.begin() + 24 + message[23], message.end());
    const size_t length = b.size() - 20;
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    return b;
}

// The client allocates (the table's request and answer, the constant cookie), and the peer's
// check reaches it in the table's data indication.
bool AllocateAndHearThePeer(Udp* client, Udp* peer) {
    client->SendTo(wire::kAllocateRequest, kRelayIp, kInternalPort);
    const Bytes answer = client->Receive();
    EXPECT_EQ(Hex(answer), Hex(wire::kAllocateResponse));
    peer->SendTo(wire::kPeerCheck, kRelayIp, wire::kRelayedPort);
    const Bytes indication = client->Receive();
    EXPECT_EQ(Hex(indication), Hex(wire::kDataIndication));
    return answer == wire::kAllocateResponse && indication == wire::kDataIndication;
}

// Waits (bounded) until the relay's log has `line`.
bool WaitForLog(const Relay& relay, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalMs);
    while (relay.Log().find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The relay's --session values: the table's user with the constant cookie or its own.
const std::string kSessionConstant = wire::kUsername + ":secret:constant";
std::string SessionWithCookie() {
    std::string hex;
    char h[4];
    for (char c : wire::kSessionCookie) {
        std::snprintf(h, sizeof h, "%02x", uint8_t(c));
        hex += h;
    }
    return wire::kUsername + ":secret:" + hex;
}

TEST(RelayWire, TheTableIsWellFormed) {
    // Each message's length field counts what follows the header, and its attributes end
    // exactly there: a slip of the hand in the table shows here first.
    for (const auto& entry : wire::kAll) {
        const Bytes& b = *entry.bytes;
        ASSERT_GE(b.size(), 20u) << entry.name;
        EXPECT_EQ(size_t(b[2] << 8 | b[3]), b.size() - 20) << entry.name;
        size_t at = 20;
        while (at + 4 <= b.size())
            at += 4 + size_t(b[at + 2] << 8 | b[at + 3]);
        EXPECT_EQ(at, b.size()) << entry.name;
    }
}

TEST(RelayWire, AllocationsAnswerAsLibjingleDoes) {
    struct Case {
        const char* what;
        bool session_cookie;
        bool tcp;
        const Bytes* request;
        const Bytes* answer;
    } cases[] = {
        {"constant cookie over UDP", false, false, &wire::kAllocateRequest,
         &wire::kAllocateResponse},
        {"constant cookie over TCP", false, true, &wire::kAllocateRequest,
         &wire::kAllocateResponse},
        {"session cookie over UDP", true, false, &wire::kAllocateRequestSessionCookie,
         &wire::kAllocateResponseSessionCookie},
        {"session cookie over TCP", true, true, &wire::kAllocateRequestSessionCookie,
         &wire::kAllocateResponseSessionCookie},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay relay({"--session", c.session_cookie ? SessionWithCookie() : kSessionConstant});
        ASSERT_TRUE(relay.ready());
        Bytes answer;
        if (c.tcp) {
            Tcp client;
            client.Send(*c.request);
            answer = client.Receive();
            // The keep-alive: the same request again on the same connection, the same answer.
            client.Send(*c.request);
            EXPECT_EQ(Hex(client.Receive()), Hex(*c.answer));
        } else {
            Udp client(kRelayIp, 0);
            client.SendTo(*c.request, kRelayIp, kInternalPort);
            answer = client.Receive();
        }
        EXPECT_EQ(Hex(answer), Hex(*c.answer));
        EXPECT_NE(relay.Log().find("allocate " + wire::kUsername), std::string::npos)
            << relay.Log();
    }
}

// Allocated over UDP, with a peer at the table's address; the steps of the relayed traffic.
TEST(RelayWire, PeerTrafficGoesAsLibjingleForwardsIt) {
    Relay relay({"--session", kSessionConstant});
    ASSERT_TRUE(relay.ready());
    Udp client(kRelayIp, 0);
    Udp peer(wire::kPeerIp, wire::kPeerPort);
    client.SendTo(wire::kAllocateRequest, kRelayIp, kInternalPort);
    ASSERT_EQ(Hex(client.Receive()), Hex(wire::kAllocateResponse));

    // Data for a peer that has not yet sent to the relayed address stays at the relay.
    client.SendTo(wire::kSendRequest, kRelayIp, kInternalPort);
    // The peer's check names the binding by its user name: it reaches the client wrapped.
    peer.SendTo(wire::kPeerCheck, kRelayIp, wire::kRelayedPort);
    EXPECT_EQ(Hex(client.Receive()), Hex(wire::kDataIndication));
    // Now the client's data goes out, and it is the first thing the peer gets (the earlier
    // send went nowhere), from the relayed address.
    client.SendTo(wire::kSendRequest, kRelayIp, kInternalPort);
    sockaddr_in from{};
    EXPECT_EQ(Hex(peer.Receive(kArrivalMs, &from)), Hex(Of(wire::kData)));
    EXPECT_EQ(ntohs(from.sin_port), wire::kRelayedPort);

    // A send that locks: the data goes, the answer says locked.
    client.SendTo(wire::kSendRequestLock, kRelayIp, kInternalPort);
    EXPECT_EQ(Hex(peer.Receive()), Hex(Of(wire::kData)));
    EXPECT_EQ(Hex(client.Receive()), Hex(wire::kSendResponse));
    // Locked, the traffic goes bare both ways.
    peer.SendTo(Of("from the peer"), kRelayIp, wire::kRelayedPort);
    EXPECT_EQ(Hex(client.Receive()), Hex(Of("from the peer")));
    client.SendTo(Of("to the peer"), kRelayIp, kInternalPort);
    EXPECT_EQ(Hex(peer.Receive()), Hex(Of("to the peer")));

    // A send without data is refused as libjingle's relay refuses it.
    client.SendTo(wire::kSendRequestWithoutData, kRelayIp, kInternalPort);
    EXPECT_EQ(Hex(client.Receive()), Hex(wire::kSendErrorBadRequest));
}

TEST(RelayWire, AllocationsWithoutTheSessionsCookieAreRefused) {
    struct Case {
        const char* what;
        std::string session;
        Bytes request;
        int error;
    } cases[] = {
        {"the constant cookie for a session with a cookie of its own", SessionWithCookie(),
         wire::kAllocateRequest, 401},
        {"another session's cookie", SessionWithCookie(), Allocate(wire::kUsername, Of("k3Pq9Zt8")),
         401},
        {"a cookie of its own for a session with the constant one", kSessionConstant,
         wire::kAllocateRequestSessionCookie, 401},
        {"a user name the relay never handed out", kSessionConstant,
         Allocate("Xr8HqT2vLm5XzN0c", wire::kConstantCookie), 401},
        {"no user name", kSessionConstant,
         Bytes(wire::kAllocateRequest.begin(), wire::kAllocateRequest.begin() + 28), 432},
    };
    // A refusal leaves nothing behind: cases of one session share a relay.
    std::unique_ptr<Relay> relay;
    std::string session;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.error == 432)
            c.request[3] = 8;  // the cookie alone
        if (!relay || c.session != session) {
            relay.reset();
            relay = std::make_unique<Relay>(std::vector<std::string>{"--session", c.session});
            session = c.session;
        }
        ASSERT_TRUE(relay->ready());
        Udp client(kRelayIp, 0);
        client.SendTo(c.request, kRelayIp, kInternalPort);
        // A cookie other than the constant one is echoed in a refusal of its own first (so
        // that a client with that cookie reads it), then libjingle's refusal follows.
        const Bytes cookie = CookieOf(c.request);
        if (cookie != wire::kConstantCookie) {
            EXPECT_EQ(AllocateError(client.Receive(), cookie), c.error);
        }
        EXPECT_EQ(AllocateError(client.Receive()), c.error);
        // No binding came of it (the relay logs a binding before it answers).
        EXPECT_EQ(relay->Log().find("allocate "), std::string::npos) << relay->Log();
        const std::string refused = "refused " + std::to_string(c.error);
        const std::string log = relay->Log();
        EXPECT_EQ(log.compare(log.rfind("refused "), refused.size(), refused), 0) << log;
    }
}

TEST(RelayWire, SessionsHandOutTheirPortsAndCookie) {
    for (const bool own_cookie : {false, true}) {
        SCOPED_TRACE(own_cookie ? "cookies of its own" : "the constant cookie");
        std::vector<std::string> options = {"--token", "relay-token"};
        if (own_cookie)
            options.insert(options.end(), {"--cookie", "session"});
        Relay relay(options);
        ASSERT_TRUE(relay.ready());
        EXPECT_EQ(HttpGet("/create_session", "other-token").compare(0, 12, "HTTP/1.0 403"), 0);
        EXPECT_EQ(HttpGet("/other", "relay-token").compare(0, 12, "HTTP/1.0 404"), 0);
        const std::string answer = HttpGet("/create_session", "relay-token");
        ASSERT_EQ(answer.compare(0, 12, "HTTP/1.0 200"), 0) << answer;
        auto values = Values(answer);
        EXPECT_EQ(values["relay.ip"], kRelayIp);
        EXPECT_EQ(values["relay.udp_port"], std::to_string(kInternalPort));
        EXPECT_EQ(values["relay.tcp_port"], std::to_string(kInternalPort));
        EXPECT_EQ(values.count("relay.ssltcp_port"), 0u);
        EXPECT_EQ(values["username"].size(), 16u);
        EXPECT_FALSE(values["password"].empty());
        EXPECT_EQ(values.count("magic_cookie"), own_cookie ? 1u : 0u);
        const Bytes cookie = own_cookie ? Of(values["magic_cookie"]) : wire::kConstantCookie;
        EXPECT_EQ(cookie.size(), own_cookie ? 8u : 4u);
        // A second session is another user.
        EXPECT_NE(Values(HttpGet("/create_session", "relay-token"))["username"],
                  values["username"]);

        // The session's cookie opens an allocation; another cookie does not.
        Udp client(kRelayIp, 0);
        const Bytes other = own_cookie ? wire::kConstantCookie : Of("k3Pq9Zt7");
        client.SendTo(Allocate(values["username"], other), kRelayIp, kInternalPort);
        if (other != wire::kConstantCookie) {
            EXPECT_EQ(AllocateError(client.Receive(), other), 401);
        }
        EXPECT_EQ(AllocateError(client.Receive()), 401);
        client.SendTo(Allocate(values["username"], cookie), kRelayIp, kInternalPort);
        const Bytes answer_bytes = client.Receive();
        ASSERT_GE(answer_bytes.size(), 24 + cookie.size());
        EXPECT_EQ(answer_bytes[0], 0x01);
        EXPECT_EQ(answer_bytes[1], 0x03);
        EXPECT_EQ(
            Hex(Bytes(answer_bytes.begin() + 24, answer_bytes.begin() + 24 + long(cookie.size()))),
            Hex(cookie));
    }
}

// What comes from an address without a binding is refused as libjingle's relay refuses it,
// with the constant cookie; a message that carried a cookie of its own first gets the same
// refusal with that cookie before it.
TEST(RelayWire, AnAddressWithoutABindingIsRefusedAsLibjingleRefusesIt) {
    const Bytes session_cookie = Of(wire::kSessionCookie);
    for (const bool own_cookie : {false, true}) {
        SCOPED_TRACE(own_cookie ? "a session with a cookie of its own" : "the constant cookie");
        Relay relay({"--session", own_cookie ? SessionWithCookie() : kSessionConstant});
        ASSERT_TRUE(relay.ready());
        Udp client(kRelayIp, 0);
        client.SendTo(Of(wire::kData), kRelayIp, kInternalPort);
        EXPECT_EQ(Hex(client.Receive()), Hex(wire::kBareRefusal));
        if (own_cookie) {
            client.SendTo(WithCookie(wire::kSendRequest, session_cookie), kRelayIp, kInternalPort);
            EXPECT_EQ(Hex(client.Receive()), Hex(WithCookie(wire::kSendRefusal, session_cookie)));
        } else {
            client.SendTo(wire::kSendRequest, kRelayIp, kInternalPort);
        }
        EXPECT_EQ(Hex(client.Receive()), Hex(wire::kSendRefusal));
        EXPECT_EQ(Hex(client.Receive(200)), "") << "more than the refusals came";
    }
}

// --fault pad: what the relay writes has its attributes padded to whole words, as later
// libjingle writes them (messages of whole words are unchanged).
TEST(RelayWire, APaddingRelayWritesLaterLibjinglesForm) {
    Relay relay({"--session", kSessionConstant, "--fault", "pad"});
    ASSERT_TRUE(relay.ready());
    Udp client(kRelayIp, 0);
    Udp peer(wire::kPeerIp, wire::kPeerPort);
    ASSERT_TRUE(AllocateAndHearThePeer(&client, &peer));
    peer.SendTo(Of(wire::kData), kRelayIp, wire::kRelayedPort);
    EXPECT_EQ(Hex(client.Receive()), Hex(wire::kDataIndicationPadded));
}

// The faults that hit a binding --fault-after seconds after its client locked: lose-binding
// forgets it (what the client sends is refused as from an address without one, and it may
// allocate again); drop-lock unlocks the client (its peer's packets come wrapped again, its bare
// ones are dropped, and a send that asks for the lock locks it again); restart forgets every
// session and binding (a bare packet is refused as from an address without a binding, the
// session's allocation is refused 401 as an unknown session's, and a session asked for
// afterwards allocates); with restart-again, the first allocation of a session asked for after
// the restart finds the relay restarted again (refused 401), and the next session allocates.
TEST(RelayWire, FaultsHitABindingAfterItsLock) {
    for (const std::string name : {"lose-binding", "drop-lock", "restart", "restart-again"}) {
        SCOPED_TRACE(name);
        const bool again = name == "restart-again";
        const std::string fault = again ? "restart" : name;
        std::vector<std::string> options = {"--session", kSessionConstant, "--fault-after", "0.2"};
        options.insert(options.end(), {"--fault", fault});
        if (again)
            options.insert(options.end(), {"--fault", name});
        Relay relay(options);
        ASSERT_TRUE(relay.ready());
        Udp client(kRelayIp, 0);
        Udp peer(wire::kPeerIp, wire::kPeerPort);
        ASSERT_TRUE(AllocateAndHearThePeer(&client, &peer));
        client.SendTo(wire::kSendRequestLock, kRelayIp, kInternalPort);
        EXPECT_EQ(Hex(peer.Receive()), Hex(Of(wire::kData)));
        ASSERT_EQ(Hex(client.Receive()), Hex(wire::kSendResponse));
        ASSERT_TRUE(WaitForLog(relay, fault == "restart"
                                          ? std::string("fault restart forgot 1 sessions")
                                          : "fault " + fault + " " + wire::kUsername))
            << relay.Log();
        if (fault == "restart") {
            client.SendTo(Of(wire::kData), kRelayIp, kInternalPort);
            EXPECT_EQ(Hex(client.Receive()), Hex(wire::kBareRefusal));
            client.SendTo(wire::kAllocateRequest, kRelayIp, kInternalPort);
            EXPECT_EQ(Hex(client.Receive()), Hex(wire::kAllocateRefusalUnauthorized));
            auto values = Values(HttpGet("/create_session", ""));
            ASSERT_EQ(values["username"].size(), 16u);
            if (again) {
                client.SendTo(Allocate(values["username"], wire::kConstantCookie), kRelayIp,
                              kInternalPort);
                EXPECT_EQ(AllocateError(client.Receive()), 401);
                EXPECT_TRUE(WaitForLog(relay, "fault restart again forgot 1 sessions"))
                    << relay.Log();
                values = Values(HttpGet("/create_session", ""));
                ASSERT_EQ(values["username"].size(), 16u);
            }
            client.SendTo(Allocate(values["username"], wire::kConstantCookie), kRelayIp,
                          kInternalPort);
            const Bytes answer = client.Receive();
            ASSERT_GE(answer.size(), 2u);
            EXPECT_EQ(Hex(Bytes(answer.begin(), answer.begin() + 2)), "0103")
                << "the new session did not allocate";
        } else if (fault == "lose-binding") {
            client.SendTo(Of(wire::kData), kRelayIp, kInternalPort);
            EXPECT_EQ(Hex(client.Receive()), Hex(wire::kBareRefusal));
            client.SendTo(wire::kAllocateRequest, kRelayIp, kInternalPort);
            EXPECT_EQ(Hex(client.Receive()), Hex(wire::kAllocateResponse));
        } else {
            client.SendTo(Of("dropped"), kRelayIp, kInternalPort);
            peer.SendTo(wire::kPeerCheck, kRelayIp, wire::kRelayedPort);
            EXPECT_EQ(Hex(client.Receive()), Hex(wire::kDataIndication));
            client.SendTo(wire::kSendRequestLock, kRelayIp, kInternalPort);
            EXPECT_EQ(Hex(peer.Receive()), Hex(Of(wire::kData))) << "the bare packet went out";
            EXPECT_EQ(Hex(client.Receive()), Hex(wire::kSendResponse));
        }
    }
}

}  // namespace
