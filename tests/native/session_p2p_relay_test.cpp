// The relay port on loopback against a relay played by plain sockets, whose bytes are the relay
// messages written out by hand from the session library's source (relay_wire_table.h): what it
// sends (the allocate request with the session's cookie and user name, send requests with and
// without the lock, bare packets once locked), what it reads (the allocate answer, the send
// answer, data indications, bare packets of the locked peer), its one relay candidate, the
// relay's addresses tried in turn on the library's timers (UDP until its allocate requests go
// unanswered, TCP until the soft time-out, SSL-TCP with the pseudo-SSL handshake), keep-alives
// before the lifetime the relay grants runs out, refusals, a relay that misbehaves (it lost the
// binding, dropped the lock, closed the TCP connection, left a keep-alive unanswered, pads its
// attributes), senders on other threads, and the allocator making the port in its phase with
// the credentials and cookie of the HTTP answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/p2ptransportchannel.h"
#include "session/cvr/p2p/portable/physicalsocketserver.h"
#include "session/cvr/p2p/portable/relayport.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"
#include "tests/native/plain_udp.h"
#include "tests/native/relay_wire_table.h"

using cricket::Candidate;
using cricket::Port;
using cricket::ProtocolAddress;
using cricket::RelayPort;
using cricket::StunMessage;
using talk_base::SocketAddress;
namespace wire = cvr::relay_wire;

namespace {

std::string Str(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A message of the table with another transaction id (a client draws its own).
std::string WithId(std::string message, const std::string& id) {
    return message.replace(4, 16, id);
}
std::string WithId(const std::vector<uint8_t>& bytes, const std::string& id) {
    return WithId(Str(bytes), id);
}

std::string IdOf(const std::string& message) {
    return message.size() >= 20 ? message.substr(4, 16) : std::string();
}

// A message of the table with another cookie as its first attribute (lengths mended).
std::string WithCookie(const std::string& message, const std::string& cookie) {
    std::string s = message.substr(0, 22) + char(0) + char(cookie.size()) + cookie +
                    message.substr(24 + uint8_t(message[23]));
    const size_t length = s.size() - 20;
    s[2] = char(length >> 8);
    s[3] = char(length & 0xff);
    return s;
}

// An allocate answer of the table (LIFETIME last) with another lifetime, or without one.
std::string WithLifetime(std::string answer, uint32_t seconds) {
    for (int i = 0; i < 4; ++i)
        answer[answer.size() - 4 + i] = char(seconds >> (24 - 8 * i));
    return answer;
}
std::string WithoutLifetime(std::string answer) {
    answer.resize(answer.size() - 8);
    answer[3] = char(answer[3] - 8);
    return answer;
}

const std::string kConstantCookie = Str(wire::kConstantCookie);
const SocketAddress kPeer(wire::kPeerIp, wire::kPeerPort);
const SocketAddress kRelayed(wire::kRelayedIp, wire::kRelayedPort);

// A TCP port of the relay played by plain sockets on 127.0.0.1.
class PlainTcpRelay {
public:
    PlainTcpRelay() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 4);
        socklen_t size = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~PlainTcpRelay() {
        if (client_ >= 0)
            close(client_);
        close(listener_);
    }
    SocketAddress address() const { return SocketAddress("127.0.0.1", port_); }
    // Takes a connection that came within `ms`.
    bool Accept(int ms) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        client_ = accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }
    // Exactly `n` bytes within `ms`, or what came by then.
    std::string Read(size_t n, int ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     end - std::chrono::steady_clock::now())
                                     .count());
            pollfd p{client_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1)
                break;
            char buffer[2048];
            const ssize_t r = recv(client_, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0)
                break;
            got.append(buffer, size_t(r));
        }
        return got;
    }
    // One message after its 16-bit length.
    std::string ReadFramed(int ms) {
        const std::string length = Read(2, ms);
        if (length.size() != 2)
            return std::string();
        return Read(size_t(uint8_t(length[0])) << 8 | uint8_t(length[1]), ms);
    }
    void Write(const std::string& bytes) {
        send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The relay ends the client's connection.
    void CloseClient() {
        close(client_);
        client_ = -1;
    }
    void WriteFramed(const std::string& message) {
        std::string framed;
        framed += char(message.size() >> 8);
        framed += char(message.size() & 0xff);
        Write(framed + message);
    }

private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

// What the port signalled, on the test's own thread (the port lives there).
struct PortEvents : sigslot::has_slots<> {
    int ready = 0;
    std::vector<std::pair<std::string, SocketAddress>> packets;
    std::vector<std::string> soft_timeouts, failures;
    void OnReady(Port*) { ++ready; }
    void OnPacket(Port*, const char* data, size_t size, const SocketAddress& from) {
        packets.emplace_back(std::string(data, size), from);
    }
    void OnSoftTimeout(const ProtocolAddress& a) { soft_timeouts.push_back(Name(a)); }
    void OnFailure(const ProtocolAddress& a) { failures.push_back(Name(a)); }
    static std::string Name(const ProtocolAddress& a) {
        return std::string(cricket::ProtoToString(a.proto));
    }
    void Watch(RelayPort* port) {
        port->SignalAddressReady.connect(this, &PortEvents::OnReady);
        port->SignalReadPacket.connect(this, &PortEvents::OnPacket);
        port->SignalSoftTimeout.connect(this, &PortEvents::OnSoftTimeout);
        port->SignalConnectFailure.connect(this, &PortEvents::OnFailure);
    }
};

// The test's own thread runs the port: its sockets and messages are served by hand.
class RelayPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        thread_.WrapCurrent();
    }
    void TearDown() override {
        port_.reset();
        thread_.ProcessMessages(0);
        thread_.UnwrapCurrent();
    }
    RelayPort* MakePort(const std::string& cookie) {
        port_.reset(RelayPort::Create(&thread_, nullptr, &network_, SocketAddress("127.0.0.1", 0),
                                      wire::kUsername, "RelayPassword016", cookie));
        port_->set_name("data");
        port_->set_preference(0.5f);
        events_.Watch(port_.get());
        return port_.get();
    }
    // Runs the sockets' events and the messages due until `done`, for up to 10 s of real time.
    bool Pump(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            thread_.socketserver()->Wait(10, true);
            thread_.ProcessMessages(0);
        }
        return true;
    }
    // Runs what is due now (the clock may stand still).
    void RunDue() {
        for (int i = 0; i < 3; ++i) {
            thread_.socketserver()->Wait(0, true);
            thread_.ProcessMessages(0);
        }
    }
    // The client's pseudo-SSL hello on an accepted connection, as much as came.
    std::string ReadHello(PlainTcpRelay* relay) {
        std::string hello;
        Pump([&] {
            hello += relay->Read(wire::kSslClientHello.size() - hello.size(), 10);
            return hello.size() == wire::kSslClientHello.size();
        });
        return hello;
    }
    // The allocation over UDP, answered by the table's answer (the candidate at its relayed
    // address).
    void Allocate(PlainUdp* relay, const std::vector<uint8_t>& expected,
                  const std::vector<uint8_t>& answer, SocketAddress* from = nullptr) {
        RunDue();
        SocketAddress sender;
        const std::string request = relay->Receive(5000, &sender);
        EXPECT_EQ(WithId(expected, IdOf(request)), request);
        relay->SendTo(WithId(answer, IdOf(request)), sender);
        if (from)
            *from = sender;
    }

    // A port with the constant cookie, allocated over UDP at `relay` (its entry's address in
    // `entry`), its packets from unknown peers shown; null when it did not get ready.
    RelayPort* AllocatedPort(PlainUdp* relay, SocketAddress* entry) {
        RelayPort* port = MakePort("");
        port->AddServerAddress(ProtocolAddress(relay->address(), cricket::PROTO_UDP));
        port->PrepareAddress();
        Allocate(relay, wire::kAllocateRequest, wire::kAllocateResponse, entry);
        if (!Pump([&] { return events_.ready == 1; }))
            return nullptr;
        port->EnablePortPackets();
        return port;
    }

    // A port with the session's cookie, allocated over UDP at `relay` (its entry's address in
    // `entry`) and locked to the peer by the relay's answer to its first send request; null
    // when it did not get there.
    RelayPort* LockedPort(PlainUdp* relay, SocketAddress* entry) {
        RelayPort* port = MakePort(wire::kSessionCookie);
        port->AddServerAddress(ProtocolAddress(relay->address(), cricket::PROTO_UDP));
        port->PrepareAddress();
        Allocate(relay, wire::kAllocateRequestSessionCookie, wire::kAllocateResponseSessionCookie,
                 entry);
        if (!Pump([&] { return events_.ready == 1; }))
            return nullptr;
        port->EnablePortPackets();
        const std::string data = wire::kData;
        EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
        const std::string got = relay->Receive(5000);
        EXPECT_EQ(WithCookie(WithId(wire::kSendRequestLock, IdOf(got)), wire::kSessionCookie), got);
        relay->SendTo(WithCookie(WithId(wire::kSendResponse, IdOf(got)), wire::kSessionCookie),
                      *entry);
        RunDue();
        EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
        if (relay->Receive(5000) != data) {
            ADD_FAILURE() << "not locked";
            return nullptr;
        }
        return port;
    }

    talk_base::Thread thread_;
    talk_base::Network network_{"lo", 0x7F000001};
    std::unique_ptr<RelayPort> port_;
    PortEvents events_;
};

TEST(RelayWire, TheTableReadsAndWritesBackThroughTheCodec) {
    for (const wire::Entry& entry : wire::kAll) {
        SCOPED_TRACE(entry.name);
        StunMessage message;
        size_t used = 0;
        ASSERT_TRUE(message.Read(Str(*entry.bytes), &used));
        EXPECT_EQ(entry.bytes->size(), used);
        EXPECT_EQ(Str(*entry.bytes), message.Write());
        // The relay's messages carry their cookie first; a peer's check does not.
        const bool relay_message = entry.bytes != &wire::kPeerCheck;
        const std::string cookie = (entry.bytes == &wire::kAllocateRequestSessionCookie ||
                                    entry.bytes == &wire::kAllocateResponseSessionCookie)
                                       ? wire::kSessionCookie
                                       : kConstantCookie;
        EXPECT_EQ(relay_message,
                  cricket::HasRelayMagicCookie(reinterpret_cast<const char*>(entry.bytes->data()),
                                               entry.bytes->size(), cookie));
    }
    // The typed values of the answers the port reads.
    StunMessage answer;
    ASSERT_TRUE(answer.Read(Str(wire::kAllocateResponseSessionCookie)));
    SocketAddress address;
    uint32_t lifetime = 0;
    std::string bytes;
    EXPECT_TRUE(answer.GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS, &address));
    EXPECT_EQ(kRelayed, address);
    EXPECT_TRUE(answer.GetUInt32(cricket::STUN_ATTR_LIFETIME, &lifetime));
    EXPECT_EQ(wire::kLifetimeSeconds, lifetime);
    EXPECT_TRUE(answer.GetByteString(cricket::STUN_ATTR_MAGIC_COOKIE, &bytes));
    EXPECT_EQ(wire::kSessionCookie, bytes);
    StunMessage indication;
    ASSERT_TRUE(indication.Read(Str(wire::kDataIndication)));
    ASSERT_TRUE(cricket::ReadRelayDataIndication(indication, &address, &bytes));
    EXPECT_EQ(kPeer, address);
    EXPECT_EQ(Str(wire::kPeerCheck), bytes);
    StunMessage error;
    ASSERT_TRUE(error.Read(Str(wire::kSendErrorBadRequest)));
    int code = 0;
    EXPECT_TRUE(error.GetErrorCode(&code, &bytes));
    EXPECT_EQ(400, code);
    EXPECT_EQ("Bad Request", bytes);
    // The port's writers, given the table's transaction ids, write the table's bytes.
    StunMessage allocate = cricket::MakeRelayAllocateRequest(wire::kSessionCookie, wire::kUsername);
    allocate.SetTransactionID(Str(wire::kAllocateId));
    EXPECT_EQ(Str(wire::kAllocateRequestSessionCookie), allocate.Write());
    for (bool lock : {true, false}) {
        StunMessage send = cricket::MakeRelaySendRequest(kConstantCookie, wire::kUsername, kPeer,
                                                         lock, wire::kData);
        send.SetTransactionID(Str(wire::kSendId));
        EXPECT_EQ(Str(lock ? wire::kSendRequestLock : wire::kSendRequest), send.Write());
    }
}

TEST_F(RelayPortTest, AllocatesWithTheSessionAndCarriesPacketsWrappedThenLocked) {
    PlainUdp relay;
    RelayPort* port = MakePort("");  // no cookie in the answer: the constant one
    port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_UDP));
    port->PrepareAddress();
    SocketAddress entry0;
    Allocate(&relay, wire::kAllocateRequest, wire::kAllocateResponse, &entry0);
    ASSERT_TRUE(Pump([&] { return events_.ready == 1; }));
    // One candidate: the relayed address, "relay" over "udp", with the session's credentials.
    ASSERT_EQ(1u, port->candidates().size());
    const Candidate& c = port->candidates()[0];
    EXPECT_EQ("relay", c.type());
    EXPECT_EQ("udp", c.protocol());
    EXPECT_EQ(kRelayed, c.address());
    EXPECT_EQ(wire::kUsername, c.username());
    EXPECT_EQ("RelayPassword016", c.password());
    EXPECT_EQ(0.5f, c.preference());
    EXPECT_EQ("data", c.name());
    port->EnablePortPackets();

    // A check (not the channel's packet) to a peer: wrapped, no lock asked for.
    const std::string data = wire::kData;
    EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, false));
    std::string got = relay.Receive(5000);
    EXPECT_EQ(WithId(wire::kSendRequest, IdOf(got)), got);
    // The channel's first packet: the first entry takes its peer and asks for the lock.
    EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
    got = relay.Receive(5000);
    EXPECT_EQ(WithId(wire::kSendRequestLock, IdOf(got)), got);
    // Locked by the relay's answer: packets to the peer go bare.
    relay.SendTo(WithId(wire::kSendResponse, IdOf(got)), entry0);
    RunDue();
    EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
    EXPECT_EQ(data, relay.Receive(5000));
    // What the relay sends bare is the locked peer's; a data indication names its peer.
    relay.SendTo("bare from the peer", entry0);
    relay.SendTo(Str(wire::kDataIndication), entry0);
    ASSERT_TRUE(Pump([&] { return events_.packets.size() == 2; }));
    EXPECT_EQ("bare from the peer", events_.packets[0].first);
    EXPECT_EQ(kPeer, events_.packets[0].second);
    EXPECT_EQ(Str(wire::kPeerCheck), events_.packets[1].first);
    EXPECT_EQ(kPeer, events_.packets[1].second);

    // The channel's packet to another peer: wrapped through the first entry (no lock: the entry
    // is the first peer's) while an entry of its own allocates over a socket of its own.
    const SocketAddress other("127.0.48.20", 7000);
    EXPECT_EQ(5, port->SendTo("other", 5, other, true));
    got = relay.Receive(5000);
    StunMessage wrapped;
    ASSERT_TRUE(wrapped.Read(got));
    SocketAddress destination;
    uint32_t options = 0;
    EXPECT_EQ(cricket::STUN_SEND_REQUEST, wrapped.type());
    EXPECT_TRUE(wrapped.GetAddress(cricket::STUN_ATTR_DESTINATION_ADDRESS, &destination));
    EXPECT_EQ(other, destination);
    EXPECT_FALSE(wrapped.GetUInt32(cricket::STUN_ATTR_OPTIONS, &options));
    SocketAddress entry1;
    Allocate(&relay, wire::kAllocateRequest, wire::kAllocateResponse, &entry1);
    EXPECT_NE(entry0, entry1);
    EXPECT_EQ(2u, port->entry_count());
    // Once allocated, that entry carries the other peer's packets and asks for its own lock.
    ASSERT_TRUE(Pump([&] {
        port->SendTo("other", 5, other, true);
        SocketAddress from;
        got = relay.Receive(0, &from);
        return from == entry1;
    }));
    ASSERT_TRUE(wrapped.Read(got));
    EXPECT_TRUE(wrapped.GetUInt32(cricket::STUN_ATTR_OPTIONS, &options));
    EXPECT_EQ(1u, options);
    // Still one candidate, announced once.
    EXPECT_EQ(1u, port->candidates().size());
    EXPECT_EQ(1, events_.ready);
}

// The keep-alive comes before the lifetime the relay grants in its answer runs out: after two
// thirds of it, never more than 10 minutes apart (libjingle's keep-alive, also for an answer
// that names no lifetime), never less than 1 s.
TEST_F(RelayPortTest, KeepAlivesComeBeforeTheGrantedLifetimeRunsOut) {
    const struct {
        const char* what;
        std::string answer;
        int64_t delay;
    } cases[] = {
        {"no LIFETIME", WithoutLifetime(Str(wire::kAllocateResponseSessionCookie)), 600000},
        {"libjingle's relay: 900 s", Str(wire::kAllocateResponseSessionCookie), 600000},
        {"an hour", WithLifetime(Str(wire::kAllocateResponseSessionCookie), 3600), 600000},
        {"60 s", WithLifetime(Str(wire::kAllocateResponseSessionCookie), 60), 40000},
        {"6 s", WithLifetime(Str(wire::kAllocateResponseSessionCookie), 6), 4000},
        {"1 s", WithLifetime(Str(wire::kAllocateResponseSessionCookie), 1), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestClockScope clock(1000000);
        PlainUdp relay;
        const int ready = events_.ready;
        RelayPort* port = MakePort(wire::kSessionCookie);
        port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_UDP));
        port->PrepareAddress();
        RunDue();
        SocketAddress from;
        std::string request = relay.Receive(5000, &from);
        ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
        relay.SendTo(WithId(c.answer, IdOf(request)), from);
        ASSERT_TRUE(Pump([&] { return events_.ready == ready + 1; }));
        // Twice: each answer schedules the next keep-alive, one at a time.
        for (int round = 0; round < 2; ++round) {
            TestClockScope::Advance(c.delay - 1);
            RunDue();
            EXPECT_EQ("", relay.Receive(50)) << "a keep-alive before its time";
            TestClockScope::Advance(1);
            RunDue();
            request = relay.Receive(5000);
            ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
            relay.SendTo(WithId(c.answer, IdOf(request)), from);
            RunDue();
        }
        // Still the one candidate, announced once.
        EXPECT_EQ(1u, port->candidates().size());
        EXPECT_EQ(ready + 1, events_.ready);
    }
}

// A relay refuses with the cookie of the session's binding, or, to an address it holds no
// binding for, with the dialect's constant cookie: either is the relay's refusal, and the
// request ends (a 401 to the first allocation: the relay does not know the session, and the
// port stops for a new one). A refusal with another cookie is no message of this relay
// session: the request goes on.
TEST_F(RelayPortTest, ARefusalCountsWithTheSessionsCookieOrTheConstantOne) {
    const std::string error_code =
        std::string("\x00\x09\x00\x10\x00\x00\x04\x01", 8) + "Unauthorized";
    const struct {
        const char* what;
        std::string cookie;
        bool counts;
    } cases[] = {
        {"the session's cookie", wire::kSessionCookie, true},
        {"the constant cookie", kConstantCookie, true},
        {"another session's cookie", "k3Pq9Zt8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestClockScope clock(3000000);
        LogCapture log;
        PlainUdp relay;
        const size_t failures = events_.failures.size();
        RelayPort* port = MakePort(wire::kSessionCookie);
        port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_UDP));
        port->PrepareAddress();
        RunDue();
        SocketAddress from;
        const std::string request = relay.Receive(5000, &from);
        // An allocate error (0x0113) with the cookie first, then ERROR-CODE 401.
        const std::string refusal = std::string("\x01\x13\x00", 3) +
                                    char(4 + c.cookie.size() + error_code.size()) + IdOf(request) +
                                    std::string("\x00\x0f\x00", 3) + char(c.cookie.size()) +
                                    c.cookie + error_code;
        relay.SendTo(refusal, from);
        RunDue();
        if (!c.counts) {
            // Not the session's message: sent again 200 ms later.
            TestClockScope::Advance(200);
            RunDue();
            EXPECT_EQ(request, relay.Receive(5000));
            EXPECT_EQ(0u, LogCapture::CountContaining("refused the allocation"));
            EXPECT_FALSE(port->session_refused());
            continue;
        }
        EXPECT_EQ(1u, LogCapture::CountContaining("refused the allocation: 401 'Unauthorized'"));
        EXPECT_TRUE(port->session_refused());
        TestClockScope::Advance(3000);
        RunDue();
        EXPECT_EQ("", relay.Receive(100)) << "a refused request was sent again";
        EXPECT_EQ(failures, events_.failures.size()) << "a refused address was given up";
        EXPECT_FALSE(port->ready());
    }
}

// What counts as a refusal worded with the constant cookie, for a session with a cookie of its
// own: an error response whose first attribute is MAGIC-COOKIE of exactly the constant's four
// bytes, with an ERROR-CODE. A longer cookie that merely begins with the constant is another
// session's (or nobody's), however the rest reads.
TEST(RelayWire, ARefusalCarriesExactlyTheConstantCookie) {
    const std::string error_code =
        std::string("\x00\x09\x00\x0f\x00\x00\x04\x00", 8) + "Bad Request";
    // An error response (a binding error, as kBareRefusal) with `attributes` after the header.
    auto message = [](uint16_t type, const std::string& attributes) {
        return std::string{char(type >> 8), char(type & 0xff), char(attributes.size() >> 8),
                           char(attributes.size() & 0xff)} +
               std::string(16, '0') + attributes;
    };
    auto cookie = [](const std::string& value) {
        return std::string("\x00\x0f\x00", 3) + char(value.size()) + value;
    };
    const struct {
        const char* what;
        std::string bytes;
        bool read;
    } cases[] = {
        {"the table's refusal of a bare packet", Str(wire::kBareRefusal), true},
        {"the table's refusal of a send request", Str(wire::kSendRefusal), true},
        {"the constant and 4 bytes more",
         message(0x0111, cookie(kConstantCookie + "Zt8k") + error_code), false},
        {"the constant's first 3 bytes and another",
         message(0x0111, cookie(kConstantCookie.substr(0, 3) + "x") + error_code), false},
        {"no error code", message(0x0111, cookie(kConstantCookie)), false},
        {"no error response", message(0x0101, cookie(kConstantCookie) + error_code), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StunMessage read;
        EXPECT_EQ(c.read, cricket::ReadRelayRefusal(c.bytes.data(), c.bytes.size(),
                                                    wire::kSessionCookie, &read));
        // A session with the constant cookie reads its relay's messages as any.
        EXPECT_FALSE(
            cricket::ReadRelayRefusal(c.bytes.data(), c.bytes.size(), kConstantCookie, &read));
    }
}

// The relay's UDP address is the only one an entry hears: what another address sends to the
// entry's socket (refusals worded with either cookie, a bare packet, a data indication) changes
// nothing and reaches no connection; the relay's own refusal still makes it allocate again.
TEST_F(RelayPortTest, OnlyTheRelaysOwnAddressIsHeard) {
    TestClockScope clock(4500000);
    LogCapture log;
    PlainUdp relay, stranger;
    SocketAddress entry;
    RelayPort* port = LockedPort(&relay, &entry);
    ASSERT_TRUE(port);
    const std::string data = wire::kData;

    const struct {
        const char* what;
        std::string bytes;
    } forged[] = {
        {"a refusal with the constant cookie", Str(wire::kBareRefusal)},
        {"a refusal with the session's cookie",
         WithCookie(Str(wire::kBareRefusal), wire::kSessionCookie)},
        {"a send refusal with the constant cookie", Str(wire::kSendRefusal)},
        {"a bare packet", "bare, as the locked peer's"},
        {"a data indication", WithCookie(Str(wire::kDataIndication), wire::kSessionCookie)},
    };
    for (const auto& f : forged) {
        SCOPED_TRACE(f.what);
        stranger.SendTo(f.bytes, entry);
        for (int i = 0; i < 5; ++i)
            RunDue();
        EXPECT_EQ("", relay.Receive(100)) << "the entry allocated again";
        EXPECT_TRUE(events_.packets.empty()) << "a stranger's packet reached the port";
        ASSERT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
        EXPECT_EQ(data, relay.Receive(5000)) << "the lock went";
    }
    EXPECT_EQ(0u, LogCapture::CountContaining("allocating again"));
    EXPECT_EQ(0u, LogCapture::CountContaining("dropped the lock"));

    relay.SendTo(Str(wire::kBareRefusal), entry);
    RunDue();
    SocketAddress from;
    const std::string request = relay.Receive(5000, &from);
    EXPECT_EQ(entry, from);
    EXPECT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
    EXPECT_EQ(1u, LogCapture::CountContaining("it has lost the allocation; allocating again"));
}

// Allocated and locked to the peer; then the relay has lost the binding (its restart or the
// binding's expiry) and refuses what the entry sends, with the constant cookie (the table's
// refusals of a bare packet and of a send request): the entry allocates again at once on the
// same socket, once for all the refusals, keeps its one candidate, and asks for the lock again.
TEST_F(RelayPortTest, ARelayThatLostTheBindingIsAskedForItAgainAtOnce) {
    TestClockScope clock(4000000);
    LogCapture log;
    PlainUdp relay;
    SocketAddress entry;
    RelayPort* port = LockedPort(&relay, &entry);
    ASSERT_TRUE(port);
    const std::string data = wire::kData;

    relay.SendTo(Str(wire::kBareRefusal), entry);
    RunDue();
    SocketAddress from;
    const std::string request = relay.Receive(5000, &from);
    EXPECT_EQ(entry, from) << "allocated again over another socket";
    ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
    EXPECT_EQ(1u, LogCapture::CountContaining("it has lost the allocation; allocating again"));
    // Meanwhile the packets go in send requests, and their refusals ask nothing more.
    ASSERT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
    std::string got = relay.Receive(5000);
    EXPECT_EQ(WithCookie(WithId(wire::kSendRequestLock, IdOf(got)), wire::kSessionCookie), got);
    relay.SendTo(Str(wire::kSendRefusal), entry);
    relay.SendTo(Str(wire::kBareRefusal), entry);
    RunDue();
    EXPECT_EQ("", relay.Receive(100)) << "allocated again twice";
    EXPECT_TRUE(events_.packets.empty()) << "a refusal was taken for the peer's packet";
    relay.SendTo(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)), entry);
    RunDue();
    EXPECT_EQ(1u, LogCapture::CountContaining("the relay allocated again over udp gives " +
                                              kRelayed.ToString()));
    // Not locked any more: the next packet asks for the lock.
    ASSERT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
    got = relay.Receive(5000);
    EXPECT_EQ(WithCookie(WithId(wire::kSendRequestLock, IdOf(got)), wire::kSessionCookie), got);
    EXPECT_EQ(1u, port->candidates().size());
    EXPECT_EQ(1, events_.ready);
    // One keep-alive, 10 minutes after the last answer (the one before went with the loss).
    TestClockScope::Advance(10 * 60 * 1000);
    RunDue();
    const std::string keep_alive = relay.Receive(5000);
    EXPECT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(keep_alive)), keep_alive);
    EXPECT_EQ("", relay.Receive(100));
}

// A relay that allocated with the port's session and then refuses an allocation with 401 no
// longer knows the session (it restarted and forgot it); one that refuses the session's first
// allocation with 401 does not know it (it restarted again between handing the session out and
// the request, as a relay that restarts twice does, or never took it): either way the port says
// so once, stops (no more requests, not even the keep-alive; sends would block; no new
// connections), and the echo of the refusal with the session's cookie says nothing more. (A 401
// to the first allocation used to be read as credentials the relay never took: the port waited
// for its keep-alive, 10 minutes on.) Another refusal leaves the port trying.
TEST_F(RelayPortTest, ARelayThatForgotTheSessionEndsThePort) {
    enum Step { kKeepAlive, kAfterLostBinding, kFirstAllocation };
    const char* const kForgot = "the relay no longer knows its relay session (401 'Unauthorized')";
    const char* const kRefused =
        "the relay refused the relay session's first allocation (401 'Unauthorized')";
    const struct {
        const char* what;
        Step step;
        int code;
        const char* line;  // the port's line on its session, when it is gone
    } cases[] = {
        {"a keep-alive refused 401", kKeepAlive, 401, kForgot},
        {"the allocation after a lost binding refused 401", kAfterLostBinding, 401, kForgot},
        {"a keep-alive refused 600", kKeepAlive, 600, nullptr},
        {"the first allocation refused 401", kFirstAllocation, 401, kRefused},
        {"the first allocation refused 600", kFirstAllocation, 600, nullptr},
    };
    struct Gone : sigslot::has_slots<> {
        int count = 0;
        void On(RelayPort*) { ++count; }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestClockScope clock(6000000);
        LogCapture log;
        PlainUdp relay;
        Gone gone;
        const bool is_gone = c.line != nullptr;
        const int ready = events_.ready;
        RelayPort* port = MakePort(wire::kSessionCookie);
        port->SignalSessionGone.connect(&gone, &Gone::On);
        port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_UDP));
        port->PrepareAddress();
        RunDue();
        SocketAddress entry;
        std::string request = relay.Receive(5000, &entry);
        ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
        if (c.step != kFirstAllocation) {
            relay.SendTo(
                WithId(WithLifetime(Str(wire::kAllocateResponseSessionCookie), 6), IdOf(request)),
                entry);
            ASSERT_TRUE(Pump([&] { return events_.ready == ready + 1; }));
            if (c.step == kKeepAlive) {
                TestClockScope::Advance(4000);
            } else {
                relay.SendTo(Str(wire::kBareRefusal), entry);
            }
            RunDue();
            request = relay.Receive(5000);
            ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
        }
        // As the test relay refuses: with the request's cookie, then with the constant one.
        std::string refusal = WithId(wire::kAllocateRefusalUnauthorized, IdOf(request));
        refusal[34] = char(c.code / 100);
        refusal[35] = char(c.code % 100);
        relay.SendTo(WithCookie(refusal, wire::kSessionCookie), entry);
        relay.SendTo(refusal, entry);
        for (int i = 0; i < 5; ++i)
            RunDue();
        EXPECT_EQ(is_gone ? 1 : 0, gone.count);
        EXPECT_EQ(is_gone, port->session_gone());
        EXPECT_EQ(is_gone && c.step == kFirstAllocation, port->session_refused());
        EXPECT_EQ(c.line == kForgot ? 1u : 0u, LogCapture::CountContaining(kForgot));
        EXPECT_EQ(c.line == kRefused ? 1u : 0u, LogCapture::CountContaining(kRefused));
        EXPECT_EQ(-1, port->SendTo("bytes", 5, kPeer, true));
        EXPECT_EQ(talk_base::Socket::kErrorWouldBlock, port->GetError());
        Candidate remote;
        remote.set_type("local");
        remote.set_protocol("udp");
        remote.set_address(SocketAddress("127.0.48.30", 9000));
        remote.set_username("PeerFragment0001");
        EXPECT_EQ(!is_gone, port->CreateConnection(remote, Port::ORIGIN_MESSAGE) != nullptr);
        // Ten minutes on: a port still trying has asked again; a stopped one has not.
        TestClockScope::Advance(10 * 60 * 1000);
        RunDue();
        request = relay.Receive(is_gone ? 200 : 5000);
        if (is_gone) {
            EXPECT_EQ("", request) << "a stopped port asked the relay";
        } else {
            EXPECT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
        }
    }
}

// Locked to the peer; then a data indication from that peer: the relay no longer holds the
// lock (it wraps what it forwards, and drops the bare packets). The next packet to the peer
// goes in a send request that asks for the lock, until the relay answers. A data indication
// from another peer leaves the lock alone.
TEST_F(RelayPortTest, ARelayThatDroppedTheLockIsAskedForItAgain) {
    LogCapture log;
    PlainUdp relay;
    SocketAddress entry;
    RelayPort* port = AllocatedPort(&relay, &entry);
    ASSERT_TRUE(port);
    const std::string data = wire::kData;
    auto lock = [&] {
        EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
        const std::string got = relay.Receive(5000);
        EXPECT_EQ(WithId(wire::kSendRequestLock, IdOf(got)), got);
        relay.SendTo(WithId(wire::kSendResponse, IdOf(got)), entry);
        RunDue();
        EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
        EXPECT_EQ(data, relay.Receive(5000)) << "not locked";
    };
    lock();
    // Another peer's data indication (its SOURCE-ADDRESS2 port 6001).
    std::string other = Str(wire::kDataIndication);
    other[35] = char(0x71);
    relay.SendTo(other, entry);
    ASSERT_TRUE(Pump([&] { return events_.packets.size() == 1; }));
    EXPECT_EQ(SocketAddress(wire::kPeerIp, 6001), events_.packets[0].second);
    EXPECT_EQ(int(data.size()), port->SendTo(data.data(), data.size(), kPeer, true));
    EXPECT_EQ(data, relay.Receive(5000)) << "unlocked by another peer's packet";
    // The locked peer's: taken as the peer's packet, and the lock is asked for again.
    relay.SendTo(Str(wire::kDataIndication), entry);
    ASSERT_TRUE(Pump([&] { return events_.packets.size() == 2; }));
    EXPECT_EQ(kPeer, events_.packets[1].second);
    EXPECT_EQ(Str(wire::kPeerCheck), events_.packets[1].first);
    EXPECT_EQ(1u, LogCapture::CountContaining("it dropped the lock; asking again"));
    lock();
}

// Allocated over TCP; the relay closes the connection: the entry gives the address up and
// allocates at the next one (libjingle 0.4.0's relay port), keeping its one candidate.
TEST_F(RelayPortTest, AClosedTcpConnectionMovesTheEntryToTheNextAddress) {
    PlainTcpRelay first, second;
    RelayPort* port = MakePort("");
    port->AddServerAddress(ProtocolAddress(first.address(), cricket::PROTO_TCP));
    port->AddServerAddress(ProtocolAddress(second.address(), cricket::PROTO_TCP));
    port->PrepareAddress();
    RunDue();
    for (PlainTcpRelay* relay : {&first, &second}) {
        SCOPED_TRACE(relay == &first ? "first" : "second");
        ASSERT_TRUE(Pump([&] { return relay->Accept(10); }));
        std::string request;
        ASSERT_TRUE(Pump([&] { return !(request = relay->ReadFramed(10)).empty(); }));
        EXPECT_EQ(WithId(wire::kAllocateRequest, IdOf(request)), request);
        relay->WriteFramed(WithId(wire::kAllocateResponse, IdOf(request)));
        // Allocated: packets go (before, they would block).
        ASSERT_TRUE(Pump([&] { return port->SendTo("bytes", 5, kPeer, false) == 5; }));
        StunMessage wrapped;
        ASSERT_TRUE(wrapped.Read(relay->ReadFramed(5000)));
        EXPECT_EQ(cricket::STUN_SEND_REQUEST, wrapped.type());
        if (relay == &first) {
            relay->CloseClient();
            ASSERT_TRUE(Pump([&] { return events_.failures.size() == 1; }));
            EXPECT_EQ("tcp", events_.failures[0]);
        }
    }
    EXPECT_EQ(1u, port->candidates().size());
    EXPECT_EQ(1, events_.ready);
}

// Allocated over its last address (TCP, or SSL-TCP after the pseudo-SSL handshake); then the
// relay closes the connection, as its restart does, and nothing on it says whether the relay
// still knows the session. The entry connects to that address once more at once and allocates
// with the session: a relay that answers keeps the port's one candidate and carries packets
// again; one that refuses 401 no longer knows the session; one that closes again, or does not
// allocate within the soft time-out, is lost. Either way the port says its session is gone,
// once, and stops, so that the channel gets a new session at once instead of waiting for its
// connections to time out (the port used to log "no more relay addresses to try" and stop).
TEST_F(RelayPortTest, ALostLastAddressIsTriedOnceMoreThenTheSessionIsGivenUp) {
    enum Outcome { kAnswered, kRefused401, kClosedAgain, kSilent };
    const struct {
        const char* what;
        cricket::ProtocolType proto;
        Outcome outcome;
        const char* line;  // the port's line on its session, when it gives it up
    } cases[] = {
        {"tcp, the relay answers", cricket::PROTO_TCP, kAnswered, nullptr},
        {"tcp, the relay refuses 401", cricket::PROTO_TCP, kRefused401,
         "the relay no longer knows its relay session (401 'Unauthorized')"},
        {"tcp, the relay closes again", cricket::PROTO_TCP, kClosedAgain,
         "the relay is lost over tcp at 127.0.0.1:"},
        {"tcp, the relay is silent", cricket::PROTO_TCP, kSilent,
         "the relay is lost over tcp at 127.0.0.1:"},
        {"ssltcp, the relay refuses 401", cricket::PROTO_SSLTCP, kRefused401,
         "the relay no longer knows its relay session (401 'Unauthorized')"},
        {"ssltcp, the relay answers", cricket::PROTO_SSLTCP, kAnswered, nullptr},
    };
    struct Gone : sigslot::has_slots<> {
        int count = 0;
        void On(RelayPort*) { ++count; }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestClockScope clock(9000000);
        LogCapture log;
        PlainTcpRelay relay;
        Gone gone;
        events_.ready = 0;
        events_.failures.clear();
        RelayPort* port = MakePort(wire::kSessionCookie);
        port->SignalSessionGone.connect(&gone, &Gone::On);
        port->AddServerAddress(ProtocolAddress(relay.address(), c.proto));
        port->PrepareAddress();
        // A connection, its handshake where it has one, and its allocate request.
        auto next_request = [&] {
            std::string request;
            if (!Pump([&] { return relay.Accept(10); }))
                return request;
            if (c.proto == cricket::PROTO_SSLTCP) {
                if (ReadHello(&relay) != Str(wire::kSslClientHello))
                    return request;
                relay.Write(Str(wire::kSslServerHello));
            }
            Pump([&] { return !(request = relay.ReadFramed(10)).empty(); });
            return request;
        };
        RunDue();
        std::string request = next_request();
        ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
        relay.WriteFramed(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)));
        ASSERT_TRUE(Pump([&] { return events_.ready == 1; }));

        relay.CloseClient();
        request = next_request();
        ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request)
            << "the lost address was not tried again";
        EXPECT_EQ(std::vector<std::string>{cricket::ProtoToString(c.proto)}, events_.failures);
        switch (c.outcome) {
            case kAnswered:
                relay.WriteFramed(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)));
                break;
            case kRefused401: {
                // As the test relay refuses: with the request's cookie, then with the constant.
                const std::string refusal =
                    WithId(wire::kAllocateRefusalUnauthorized, IdOf(request));
                relay.WriteFramed(WithCookie(refusal, wire::kSessionCookie));
                relay.WriteFramed(refusal);
                break;
            }
            case kClosedAgain:
                relay.CloseClient();
                break;
            case kSilent:
                for (int i = 0; i < 5; ++i)
                    RunDue();
                EXPECT_EQ(0, gone.count) << "given up before the soft time-out";
                TestClockScope::Advance(3000);
                break;
        }
        const bool gives_up = c.line != nullptr;
        if (gives_up) {
            EXPECT_TRUE(Pump([&] { return gone.count == 1; }));
        } else {
            // Allocated again: packets go, wrapped, over the new connection.
            ASSERT_TRUE(Pump([&] { return port->SendTo("bytes", 5, kPeer, false) == 5; }));
            StunMessage wrapped;
            ASSERT_TRUE(wrapped.Read(relay.ReadFramed(5000)));
            EXPECT_EQ(cricket::STUN_SEND_REQUEST, wrapped.type());
        }
        for (int i = 0; i < 5; ++i)
            RunDue();
        EXPECT_EQ(gives_up ? 1 : 0, gone.count);
        EXPECT_EQ(gives_up, port->session_gone());
        EXPECT_EQ(1u, port->candidates().size());
        EXPECT_EQ(1, events_.ready);
        EXPECT_EQ(0u, LogCapture::CountContaining("no more relay addresses to try"));
        if (gives_up) {
            EXPECT_EQ(1u, LogCapture::CountContaining(c.line));
            EXPECT_EQ(-1, port->SendTo("bytes", 5, kPeer, false));
            // Stopped: nothing more (after the resends of the silent case's request), not even
            // ten minutes on.
            while (!relay.ReadFramed(50).empty()) {
            }
            TestClockScope::Advance(10 * 60 * 1000);
            RunDue();
            EXPECT_FALSE(relay.Accept(100)) << "a stopped port connected again";
            EXPECT_EQ("", relay.ReadFramed(100)) << "a stopped port asked the relay";
        }
    }
}

// A stopped port sends nothing, also where a connection of its own comes up after the stop: the
// relay closes the allocated TCP connection, the entry connects to that address once more, and
// the soft time-out gives the relay up before the port has seen that connection come up (the
// relay was slow to come back). The port stops and says its session is gone; the connection
// that comes up then carries no allocation with the dead session (it used to carry one).
TEST_F(RelayPortTest, AStoppedPortSendsNothingOnAConnectionThatComesUpAfterTheStop) {
    struct Gone : sigslot::has_slots<> {
        int count = 0;
        void On(RelayPort*) { ++count; }
    };
    TestClockScope clock(9500000);
    LogCapture log;
    PlainTcpRelay relay;
    Gone gone;
    RelayPort* port = MakePort(wire::kSessionCookie);
    port->SignalSessionGone.connect(&gone, &Gone::On);
    port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_TCP));
    port->PrepareAddress();
    RunDue();
    ASSERT_TRUE(Pump([&] { return relay.Accept(10); }));
    std::string request;
    ASSERT_TRUE(Pump([&] { return !(request = relay.ReadFramed(10)).empty(); }));
    ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
    relay.WriteFramed(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)));
    ASSERT_TRUE(Pump([&] { return events_.ready == 1; }));

    // The close is seen and the address tried once more: a connection on its way, whose coming
    // up the port has not seen yet (its socket events wait for the next look).
    relay.CloseClient();
    ASSERT_TRUE(Pump([&] { return events_.failures.size() == 1; }));
    ASSERT_EQ(1u, LogCapture::CountContaining("the relay's last address is lost; trying tcp"));
    // The soft time-out comes first, from the messages alone.
    TestClockScope::Advance(3000);
    thread_.ProcessMessages(0);
    ASSERT_EQ(1u, LogCapture::CountContaining("the relay is lost over tcp at 127.0.0.1:"));
    ASSERT_TRUE(port->session_gone());
    // Now the port sees what its sockets did.
    for (int i = 0; i < 5; ++i)
        RunDue();
    EXPECT_EQ(1, gone.count);
    ASSERT_TRUE(relay.Accept(5000)) << "the kernel took the connection before the stop";
    EXPECT_EQ("", relay.ReadFramed(500)) << "a stopped port sent an allocation";
    TestClockScope::Advance(10 * 60 * 1000);
    RunDue();
    EXPECT_EQ("", relay.ReadFramed(100)) << "a stopped port asked the relay";
}

// A keep-alive that goes unanswered (its five sends) gives the address up as an allocation
// does: the entry allocates at the next address.
TEST_F(RelayPortTest, AnUnansweredKeepAliveGivesTheAddressUp) {
    TestClockScope clock(5000000);
    PlainUdp first, second;
    RelayPort* port = MakePort(wire::kSessionCookie);
    port->AddServerAddress(ProtocolAddress(first.address(), cricket::PROTO_UDP));
    port->AddServerAddress(ProtocolAddress(second.address(), cricket::PROTO_UDP));
    port->PrepareAddress();
    RunDue();
    SocketAddress from;
    const std::string allocate = first.Receive(5000, &from);
    ASSERT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(allocate)), allocate);
    first.SendTo(WithId(WithLifetime(Str(wire::kAllocateResponseSessionCookie), 6), IdOf(allocate)),
                 from);
    ASSERT_TRUE(Pump([&] { return events_.ready == 1; }));
    TestClockScope::Advance(4000);
    RunDue();
    EXPECT_FALSE(first.Receive(5000).empty()) << "no keep-alive";
    for (int t = 0; t < 3200; t += 100) {
        TestClockScope::Advance(100);
        RunDue();
    }
    EXPECT_EQ((std::vector<std::string>{"udp"}), events_.failures);
    const std::string request = second.Receive(5000);
    EXPECT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
}

// A relay that pads its attributes to whole words (as later libjingle writes them): its data
// indication with 11 bytes of DATA is read, and the packet goes to the port whole.
TEST_F(RelayPortTest, PaddedRelayMessagesAreRead) {
    LogCapture log;
    PlainUdp relay;
    SocketAddress entry;
    RelayPort* port = AllocatedPort(&relay, &entry);
    ASSERT_TRUE(port);
    relay.SendTo(Str(wire::kDataIndicationPadded), entry);
    ASSERT_TRUE(Pump([&] { return events_.packets.size() == 1; }));
    EXPECT_EQ(wire::kData, events_.packets[0].first);
    EXPECT_EQ(kPeer, events_.packets[0].second);
    EXPECT_EQ(0u, LogCapture::CountContaining("not STUN"));
}

TEST_F(RelayPortTest, TheAddressesAreTriedInTurnOnTheLibrarysTimers) {
    TestClockScope clock(2000000);
    LogCapture log;
    PlainUdp udp;
    PlainTcpRelay tcp, ssltcp;
    RelayPort* port = MakePort("");
    port->AddServerAddress(ProtocolAddress(udp.address(), cricket::PROTO_UDP));
    port->AddServerAddress(ProtocolAddress(tcp.address(), cricket::PROTO_TCP));
    port->AddServerAddress(ProtocolAddress(ssltcp.address(), cricket::PROTO_SSLTCP));
    const int64_t start = TestClockScope::now();
    port->PrepareAddress();
    // UDP: the allocate request five times, at 0, 200, 400, 800 and 1600 ms, unanswered.
    std::vector<int64_t> sent;
    std::string first;
    for (int64_t t = 0; t < 3200; t += 100) {
        TestClockScope::Set(start + t);
        RunDue();
        const std::string request = udp.Receive(t == 0 ? 5000 : 20);
        if (!request.empty()) {
            sent.push_back(t);
            if (first.empty())
                first = request;
            EXPECT_EQ(first, request) << "a resend is the same request";
        }
    }
    EXPECT_EQ((std::vector<int64_t>{0, 200, 400, 800, 1600}), sent);
    EXPECT_EQ(WithId(wire::kAllocateRequest, IdOf(first)), first);
    EXPECT_FALSE(tcp.Accept(0)) << "TCP tried before UDP was given up";
    // At 3.2 s UDP is given up; TCP connects and asks, and is not answered.
    TestClockScope::Set(start + 3200);
    RunDue();
    ASSERT_TRUE(tcp.Accept(5000));
    std::string request;
    ASSERT_TRUE(Pump([&] { return !(request = tcp.ReadFramed(10)).empty(); }));
    EXPECT_EQ(WithId(wire::kAllocateRequest, IdOf(request)), request);
    // Its soft time-out: 3 s after it was tried, SSL-TCP, with the handshake first.
    TestClockScope::Set(start + 3200 + 2999);
    RunDue();
    EXPECT_FALSE(ssltcp.Accept(50)) << "SSL-TCP tried before the soft time-out";
    TestClockScope::Set(start + 3200 + 3000);
    RunDue();
    ASSERT_TRUE(ssltcp.Accept(5000));
    EXPECT_EQ(Str(wire::kSslClientHello), ReadHello(&ssltcp));
    // Nothing more until the relay's hello.
    for (int i = 0; i < 10; ++i)
        RunDue();
    EXPECT_EQ("", ssltcp.Read(1, 50));
    ssltcp.Write(Str(wire::kSslServerHello));
    ASSERT_TRUE(Pump([&] { return !(request = ssltcp.ReadFramed(10)).empty(); }));
    EXPECT_EQ(WithId(wire::kAllocateRequest, IdOf(request)), request);
    ssltcp.WriteFramed(WithId(wire::kAllocateResponse, IdOf(request)));
    ASSERT_TRUE(Pump([&] { return events_.ready == 1; }));
    // One candidate: the relayed address over UDP, whichever way the allocation went.
    ASSERT_EQ(1u, port->candidates().size());
    EXPECT_EQ("udp", port->candidates()[0].protocol());
    EXPECT_EQ(kRelayed, port->candidates()[0].address());
    EXPECT_EQ((std::vector<std::string>{"udp", "tcp"}), events_.failures);
    EXPECT_EQ((std::vector<std::string>{"tcp"}), events_.soft_timeouts);
    // The allocated SSL-TCP entry keeps its time; packets now go over it.
    TestClockScope::Advance(5000);
    RunDue();
    EXPECT_EQ((std::vector<std::string>{"tcp"}), events_.soft_timeouts);
    EXPECT_EQ(5, port->SendTo("bytes", 5, kPeer, false));
    StunMessage wrapped;
    ASSERT_TRUE(wrapped.Read(ssltcp.ReadFramed(5000)));
    EXPECT_EQ(cricket::STUN_SEND_REQUEST, wrapped.type());
    EXPECT_EQ(3u, LogCapture::CountContaining("connecting to the relay over"));
}

TEST_F(RelayPortTest, AnSslTcpRelayWithAnotherAnswerIsGivenUp) {
    PlainTcpRelay ssltcp;
    RelayPort* port = MakePort("");
    port->AddServerAddress(ProtocolAddress(ssltcp.address(), cricket::PROTO_SSLTCP));
    port->PrepareAddress();
    RunDue();
    ASSERT_TRUE(ssltcp.Accept(5000));
    EXPECT_EQ(Str(wire::kSslClientHello), ReadHello(&ssltcp));
    // An HTTP answer is no server hello: the connection is given up, nothing else is sent.
    ssltcp.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n" + std::string(40, ' '));
    ASSERT_TRUE(Pump([&] { return events_.failures.size() == 1; }));
    EXPECT_EQ("ssltcp", events_.failures[0]);
    EXPECT_EQ(0, events_.ready);
    EXPECT_EQ("", ssltcp.Read(1, 50));
}

TEST_F(RelayPortTest, ConnectionsGoToUdpCandidatesButNeverToARelay) {
    PlainUdp relay;
    RelayPort* port = MakePort("");
    port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_UDP));
    port->PrepareAddress();
    Allocate(&relay, wire::kAllocateRequest, wire::kAllocateResponse);
    ASSERT_TRUE(Pump([&] { return events_.ready == 1; }));
    const struct {
        const char* type;
        const char* protocol;
        Port::CandidateOrigin origin;
        bool made;
    } cases[] = {
        {"local", "udp", Port::ORIGIN_MESSAGE, true},
        {"stun", "udp", Port::ORIGIN_OTHER_PORT, true},
        {"local", "tcp", Port::ORIGIN_MESSAGE, false},
        {"local", "tcp", Port::ORIGIN_THIS_PORT, true},
        {"relay", "udp", Port::ORIGIN_MESSAGE, false},
    };
    int port_number = 9000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.protocol);
        Candidate remote;
        remote.set_type(c.type);
        remote.set_protocol(c.protocol);
        remote.set_address(SocketAddress("127.0.48.30", port_number++));
        remote.set_username("PeerFragment0001");
        EXPECT_EQ(c.made, port->CreateConnection(remote, c.origin) != nullptr);
    }
}

// Senders on other threads while the port's thread makes entries and takes the relay's
// answers: every send is taken or would block, and the port ends with an entry per peer.
TEST(RelayPortThreads, SendersOnOtherThreadsWhileEntriesAreMade) {
    InstallPlainThreadStarter();
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    PlainUdp relay;
    std::atomic<bool> serving{true};
    // The relay: answers every allocate and locks every send that asks.
    std::thread relay_thread([&] {
        while (serving) {
            SocketAddress from;
            const std::string got = relay.Receive(20, &from);
            StunMessage m;
            if (got.empty() || !m.Read(got))
                continue;
            uint32_t options = 0;
            if (m.type() == cricket::STUN_ALLOCATE_REQUEST) {
                relay.SendTo(WithId(wire::kAllocateResponse, IdOf(got)), from);
            } else if (m.type() == cricket::STUN_SEND_REQUEST &&
                       m.GetUInt32(cricket::STUN_ATTR_OPTIONS, &options)) {
                relay.SendTo(WithId(wire::kSendResponse, IdOf(got)), from);
            }
        }
    });
    talk_base::Network network("lo", 0x7F000001);
    RelayPort* port = nullptr;
    RunOn(&worker, [&] {
        port = RelayPort::Create(&worker, nullptr, &network, SocketAddress("127.0.0.1", 0),
                                 wire::kUsername, "RelayPassword016", "");
        port->AddServerAddress(ProtocolAddress(relay.address(), cricket::PROTO_UDP));
        port->PrepareAddress();
    });
    ASSERT_TRUE(Eventually(
        [&] {
            bool ready = false;
            RunOn(&worker, [&] { ready = port->ready(); });
            return ready;
        },
        20));
    std::atomic<int> odd{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < 400; ++i) {
                const SocketAddress to("127.0.48.40", uint16_t(7000 + (i + s) % 6));
                const int sent = port->SendTo("payload", 7, to, true);
                if (sent != 7 &&
                    !(sent == -1 && port->GetError() == talk_base::Socket::kErrorWouldBlock))
                    ++odd;
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(0, odd.load());
    EXPECT_TRUE(Eventually([&] { return port->entry_count() == 6; }, 20))
        << port->entry_count() << " entries";
    RunOn(&worker, [&] { delete port; });
    serving = false;
    relay_thread.join();
    worker.Stop();
}

// Answers every relay session request with a body of the test's.
struct AnsweringRequester : cricket::RelayRequester {
    std::string body;
    cricket::HttpResult Get(const Request&) override {
        cricket::HttpResult result;
        result.status = 200;
        result.body = body;
        return result;
    }
};

// A relay host's answer: the relay session `user` at the relay's UDP port `relay_port` on
// 127.0.0.1.
std::string RelaySessionBody(const std::string& user, uint16_t relay_port) {
    return "username=" + user +
           "\npassword=RelayPassword016\nmagic_cookie=" + wire::kSessionCookie +
           "\nrelay.ip=127.0.0.1\nrelay.udp_port=" + std::to_string(relay_port) + "\n";
}

// The allocator's relay sessions come from `requester`, for one relay host; no STUN host.
void AskRelayHostThrough(cricket::HttpPortAllocator* allocator,
                         cricket::RelayRequester* requester) {
    allocator->set_requester(requester);
    allocator->SetRelayHosts({"relay.example.invalid"});
    allocator->SetStunHosts({});
}

struct CandidateLog : sigslot::has_slots<> {
    std::mutex mutex;
    std::vector<Candidate> candidates;
    void On(cricket::PortAllocatorSession*, const std::vector<Candidate>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        candidates.insert(candidates.end(), list.begin(), list.end());
    }
    size_t Count(const std::string& type) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Candidate& c : candidates)
            n += c.type() == type;
        return n;
    }
};

TEST(RelayAllocation, TheHttpAnswersSessionMakesOneRelayPortInTheRelayPhase) {
    InstallPlainThreadStarter();
    LogCapture log;
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    PlainUdp relay;
    AnsweringRequester requester;
    requester.body = RelaySessionBody(wire::kUsername, relay.port());
    cricket::HttpPortAllocator allocator("cvr");
    AskRelayHostThrough(&allocator, &requester);
    std::unique_ptr<cricket::HttpPortAllocatorSession> session;
    CandidateLog candidates;
    RunOn(&worker, [&] {
        session.reset(allocator.CreateSession("data", "Common session", &worker));
        session->set_local_addresses({"127.0.0.1"});
        session->SignalCandidatesReady.connect(&candidates, &CandidateLog::On);
        session->GetInitialPorts();
        session->StartGetAllPorts();
    });
    // The relay port asks with the answer's cookie and user name, once the relay phase came.
    SocketAddress from;
    const std::string request = relay.Receive(20000, &from);
    EXPECT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
    relay.SendTo(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)), from);
    ASSERT_TRUE(Eventually([&] { return candidates.Count("relay") == 1; }, 20));
    {
        std::lock_guard<std::mutex> lock(candidates.mutex);
        for (const Candidate& c : candidates.candidates) {
            if (c.type() != "relay")
                continue;
            EXPECT_EQ(kRelayed, c.address());
            EXPECT_EQ(cricket::PREF_RELAY, c.preference());
            EXPECT_EQ(wire::kUsername, c.username());
            EXPECT_EQ("data", c.name());
        }
    }
    // The relay port came in the relay phase, a step after the first.
    const std::vector<std::string> lines = LogCapture::Lines();
    size_t phase = lines.size(), connecting = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (phase == lines.size() &&
            lines[i].find("allocation phase Relay (step 1)") != std::string::npos)
            phase = i;
        if (connecting == lines.size() &&
            lines[i].find("connecting to the relay over udp") != std::string::npos)
            connecting = i;
    }
    EXPECT_LT(phase, connecting);
    EXPECT_LT(connecting, lines.size());
    RunOn(&worker, [&] { session.reset(); });
    worker.Stop();
}

// A configuration of two relay entries (as other allocators than the HTTP one may give): a relay
// port per entry, each with one candidate at the preference of the relay plus the entry's.
class TwoRelaysSession : public cricket::BasicPortAllocatorSession {
public:
    TwoRelaysSession(cricket::BasicPortAllocator* allocator, talk_base::Thread* thread,
                     const SocketAddress& first, const SocketAddress& second)
        : BasicPortAllocatorSession(allocator, "data", "Common session", thread),
          first_(first),
          second_(second) {}
    void GetPortConfigurations() override {
        auto* config = new cricket::PortConfiguration(SocketAddress(), wire::kUsername,
                                                      "RelayPassword016", wire::kSessionCookie);
        config->AddRelay({ProtocolAddress(first_, cricket::PROTO_UDP)}, 0);
        config->AddRelay({ProtocolAddress(second_, cricket::PROTO_UDP)}, 0.25f);
        ConfigReady(config);
    }

private:
    SocketAddress first_, second_;
};

TEST(RelayAllocation, EachRelayEntryGetsAPortAtItsOwnPreference) {
    InstallPlainThreadStarter();
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    PlainUdp first, second;
    talk_base::BasicNetworkManager networks;
    cricket::BasicPortAllocator allocator(&networks);
    std::unique_ptr<TwoRelaysSession> session;
    CandidateLog candidates;
    RunOn(&worker, [&] {
        session.reset(new TwoRelaysSession(&allocator, &worker, first.address(), second.address()));
        session->set_local_addresses({"127.0.0.1"});
        session->SignalCandidatesReady.connect(&candidates, &CandidateLog::On);
        session->GetInitialPorts();
        session->StartGetAllPorts();
    });
    for (PlainUdp* relay : {&first, &second}) {
        SocketAddress from;
        const std::string request = relay->Receive(20000, &from);
        EXPECT_EQ(WithId(wire::kAllocateRequestSessionCookie, IdOf(request)), request);
        relay->SendTo(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)), from);
    }
    ASSERT_TRUE(Eventually([&] { return candidates.Count("relay") == 2; }, 20));
    std::vector<float> preferences;
    {
        std::lock_guard<std::mutex> lock(candidates.mutex);
        for (const Candidate& c : candidates.candidates) {
            if (c.type() == "relay")
                preferences.push_back(c.preference());
        }
    }
    std::sort(preferences.begin(), preferences.end());
    EXPECT_EQ((std::vector<float>{cricket::PREF_RELAY, cricket::PREF_RELAY + 0.25f}), preferences);
    RunOn(&worker, [&] { session.reset(); });
    worker.Stop();
}

// Hands out a relay session of its own for each request ("SessionUser00001", "...02", ...),
// with the relay at `relay_port` on 127.0.0.1.
struct SessionRequester : cricket::RelayRequester {
    std::atomic<int> requests{0};
    // While false, each request fails as one to a host that cannot be reached does.
    std::atomic<bool> up{true};
    uint16_t relay_port = 0;
    cricket::HttpResult Get(const Request&) override {
        const int n = ++requests;
        cricket::HttpResult result;
        if (!up)
            return result;
        result.status = 200;
        result.body = RelaySessionBody(SessionUser(n), relay_port);
        return result;
    }
    static std::string SessionUser(int n) {
        std::string number = std::to_string(n);
        return "SessionUser" + std::string(5 - number.size(), '0') + number;
    }
};

// The next allocate request that comes to the relay within `ms` (the relay port's wrapped checks
// meanwhile are passed over), with its sender and user name; empty when none came.
std::string NextAllocate(PlainUdp* relay, int ms, SocketAddress* from, std::string* user) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const std::string got = relay->Receive(20, from);
        StunMessage message;
        if (got.empty() || !message.Read(got) || message.type() != cricket::STUN_ALLOCATE_REQUEST)
            continue;
        message.GetByteString(cricket::STUN_ATTR_USERNAME, user);
        return got;
    }
    return std::string();
}

// A channel whose relay port's session the relay forgets (the relay refuses its packet, then
// its allocation with 401): the port's connections go, and unless another route is writable the
// channel allocates again at once, which asks for a new relay session, whose relay port
// allocates with the new user name. With a writable direct route the channel keeps it and asks
// for nothing. The channel's clock stands still from the refusal on: "at once" is before any
// timer of the channel's (checks, time-outs, its allocation every 20 s while not writable).
TEST(RelayAllocation, AChannelWhoseRelaySessionIsGoneAllocatesAgainUnlessAnotherRouteWorks) {
    InstallPlainThreadStarter();
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "with a writable direct route" : "with no other route");
        TestClockScope clock(8000000);
        LogCapture log;
        talk_base::Thread worker;
        ASSERT_TRUE(worker.Start());
        PlainUdp relay, peer;
        SessionRequester requester;
        requester.relay_port = relay.port();
        cricket::HttpPortAllocator allocator("cvr");
        AskRelayHostThrough(&allocator, &requester);
        // As after a call the relay carried: the relay phase comes with the first.
        allocator.AddWritablePhase(1);
        cricket::BasicPortAllocator plain_allocator(nullptr);
        std::unique_ptr<cricket::P2PTransportChannel> a, b;
        ChannelRecorder ra;
        struct Signals : sigslot::has_slots<> {
            std::mutex mutex;
            std::vector<Candidate> from_a, from_b;
            void OnRequest(cricket::TransportChannelImpl* c) { c->OnSignalingReady(); }
            void FromA(cricket::TransportChannelImpl*, const Candidate& c) {
                std::lock_guard<std::mutex> lock(mutex);
                from_a.push_back(c);
            }
            void FromB(cricket::TransportChannelImpl*, const Candidate& c) {
                std::lock_guard<std::mutex> lock(mutex);
                from_b.push_back(c);
            }
        } signals;
        RunOn(&worker, [&] {
            a.reset(new cricket::P2PTransportChannel("data", "Common session", &allocator));
            a->set_local_addresses({"127.0.0.1"});
            ra.Attach(a.get());
            a->SignalRequestSignaling.connect(&signals, &Signals::OnRequest);
            a->SignalCandidateReady.connect(&signals, &Signals::FromA);
            a->Connect();
            if (direct) {
                b.reset(
                    new cricket::P2PTransportChannel("data", "Common session", &plain_allocator));
                b->set_local_addresses({"127.0.0.1"});
                b->SignalRequestSignaling.connect(&signals, &Signals::OnRequest);
                b->SignalCandidateReady.connect(&signals, &Signals::FromB);
                b->Connect();
            }
        });
        SocketAddress entry;
        std::string user;
        std::string request = NextAllocate(&relay, 20000, &entry, &user);
        ASSERT_FALSE(request.empty()) << "the relay port never allocated";
        EXPECT_EQ(SessionRequester::SessionUser(1), user);
        relay.SendTo(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)), entry);
        ASSERT_TRUE(Eventually(
            [&] {
                std::lock_guard<std::mutex> lock(signals.mutex);
                for (const Candidate& c : signals.from_a)
                    if (c.type() == "relay")
                        return true;
                return false;
            },
            20));
        // The peer: B's candidates (or the plain peer's) come now, and A's go to B.
        std::vector<Candidate> to_a, to_b;
        if (direct) {
            ASSERT_TRUE(Eventually(
                [&] {
                    std::lock_guard<std::mutex> lock(signals.mutex);
                    return !signals.from_b.empty();
                },
                20));
            std::lock_guard<std::mutex> lock(signals.mutex);
            to_a = signals.from_b;
            to_b = signals.from_a;
        } else {
            Candidate c;
            c.set_name("data");
            c.set_type("local");
            c.set_protocol("udp");
            c.set_address(peer.address());
            c.set_username("PeerFragment0001");
            c.set_password("PeerPassword0016");
            c.set_preference(1.0f);
            to_a.push_back(c);
        }
        RunOn(&worker, [&] {
            for (const Candidate& c : to_b)
                b->OnCandidate(c);
            for (const Candidate& c : to_a)
                a->OnCandidate(c);
        });
        // Checks go as the clock moves: the direct route turns writable.
        auto a_writable = [&] {
            std::lock_guard<std::mutex> lock(ra.mutex);
            return ra.writable;
        };
        for (int i = 0; direct && i < 2000 && !a_writable(); ++i) {
            Settle(&worker);
            TestClockScope::Advance(10);
        }
        if (direct) {
            ASSERT_TRUE(a_writable()) << "the direct route never turned writable";
        }
        // A connection of the relay port's (its candidate's user name is the session's).
        auto relay_connections = [&](const std::string& session_user) {
            size_t n = 0;
            RunOn(&worker, [&] {
                for (cricket::Connection* c : a->connections())
                    n += c->local_candidate().username() == session_user;
            });
            return n;
        };
        // (Next to a writable direct route the relay port's connection is pruned and goes.)
        if (!direct) {
            ASSERT_TRUE(Eventually([&] { return relay_connections(user) > 0; }, 20));
        }

        // The relay forgets the session: its refusal of a packet, then of the allocation.
        relay.SendTo(Str(wire::kBareRefusal), entry);
        SocketAddress from;
        request = NextAllocate(&relay, 20000, &from, &user);
        ASSERT_FALSE(request.empty()) << "the relay port did not allocate again";
        EXPECT_EQ(entry, from);
        EXPECT_EQ(SessionRequester::SessionUser(1), user);
        relay.SendTo(WithId(wire::kAllocateRefusalUnauthorized, IdOf(request)), entry);
        EXPECT_TRUE(Eventually(
            [&] { return relay_connections(SessionRequester::SessionUser(1)) == 0; }, 20))
            << "the forgotten session's connections stayed";
        if (direct) {
            // A negative: a short bounded look for a request that must not come.
            EXPECT_EQ("", NextAllocate(&relay, 1000, &from, &user));
            EXPECT_EQ(1, requester.requests.load());
            EXPECT_EQ(1u, LogCapture::CountContaining(
                              "its relay session is gone; another route is writable: no new "
                              "allocation now"));
            EXPECT_TRUE(a_writable());
        } else {
            request = NextAllocate(&relay, 20000, &from, &user);
            ASSERT_FALSE(request.empty()) << "no new relay session allocated";
            EXPECT_EQ(SessionRequester::SessionUser(2), user);
            EXPECT_NE(entry, from) << "the new session's port has a socket of its own";
            EXPECT_EQ(2, requester.requests.load());
            EXPECT_EQ(1u, LogCapture::CountContaining(
                              "its relay session is gone: allocating again for a new relay "
                              "session"));
        }
        RunOn(&worker, [&] {
            a.reset();
            b.reset();
        });
        worker.Stop();
    }
}

// A relay that restarts twice: it forgets the channel's relay session (it refuses a packet, then
// the allocation with 401), and the new session the channel asks for at once is refused at its
// first allocation (401: the relay restarted again after handing it out). The channel asks for
// another session at once then too (it used to wait for its 20 s period, the refused port for
// its keep-alive, 10 minutes). Where that one is refused at its first allocation as well, as a
// relay that refuses every session refuses them, the next comes only with the channel's
// period: one session request more than libjingle's pace, never a loop. Once a relay port has
// allocated, a refused new session is answered at once again. The channel's clock stands still
// but where the test moves it, so "at once" is before any timer of the channel's.
TEST(RelayAllocation, ASessionRefusedAtItsFirstAllocationIsReplacedAtOnceButNotOverAndOver) {
    InstallPlainThreadStarter();
    TestClockScope clock(8500000);
    LogCapture log;
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    PlainUdp relay;
    SessionRequester requester;
    requester.relay_port = relay.port();
    cricket::HttpPortAllocator allocator("cvr");
    AskRelayHostThrough(&allocator, &requester);
    // As after a call the relay carried: the relay phase comes with the first.
    allocator.AddWritablePhase(1);
    struct Signals : sigslot::has_slots<> {
        void OnRequest(cricket::TransportChannelImpl* c) { c->OnSignalingReady(); }
    } signals;
    std::unique_ptr<cricket::P2PTransportChannel> channel;
    RunOn(&worker, [&] {
        channel.reset(new cricket::P2PTransportChannel("data", "Common session", &allocator));
        channel->set_local_addresses({"127.0.0.1"});
        channel->SignalRequestSignaling.connect(&signals, &Signals::OnRequest);
        channel->Connect();
    });
    // The relay's side: the next allocate request, which must name session `n`; the answer that
    // allocates, waited for until the port took it (`allocations` in all); the refusal of an
    // unknown session; and the forgetting of an allocated one (its packet refused, then the
    // allocation it asks for again).
    SocketAddress entry;
    auto next = [&](int n) {
        std::string user;
        const std::string request = NextAllocate(&relay, 20000, &entry, &user);
        EXPECT_EQ(SessionRequester::SessionUser(n), user) << "no allocation of session " << n;
        return request;
    };
    auto allocate = [&](const std::string& request, size_t allocations) {
        relay.SendTo(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)), entry);
        return Eventually(
            [&] {
                return LogCapture::CountContaining("relay allocation over udp gives") ==
                       allocations;
            },
            20);
    };
    auto refuse = [&](const std::string& request) {
        relay.SendTo(WithId(wire::kAllocateRefusalUnauthorized, IdOf(request)), entry);
    };
    auto forget = [&](int n) {
        relay.SendTo(Str(wire::kBareRefusal), entry);
        refuse(next(n));
    };
    const std::string kAgain =
        "its relay session is gone: allocating again for a new relay session";
    const std::string kNotAtOnce =
        "as the one asked for at once before it: no new allocation at once";

    ASSERT_TRUE(allocate(next(1), 1));
    forget(1);
    // The session asked for at once is refused at its first allocation: another one at once.
    refuse(next(2));
    std::string request = next(3);
    ASSERT_FALSE(request.empty()) << "the refused session was not replaced at once";
    EXPECT_EQ(3, requester.requests.load());
    EXPECT_EQ(2u, LogCapture::CountContaining(kAgain));
    EXPECT_EQ(1u, LogCapture::CountContaining(
                      "the relay refused the relay session's first allocation (401 "
                      "'Unauthorized'): it does not know the session"));
    // That one is refused too: nothing at once (a negative: a short bounded look for a request
    // that must not come), the next with the channel's period.
    refuse(request);
    std::string user;
    EXPECT_EQ("", NextAllocate(&relay, 1000, &entry, &user));
    EXPECT_TRUE(Eventually([&] { return LogCapture::CountContaining(kNotAtOnce) == 1; }, 20));
    EXPECT_EQ(3, requester.requests.load());
    TestClockScope::Advance(20 * 1000);
    request = next(4);
    ASSERT_FALSE(request.empty()) << "no allocation in the channel's period";
    ASSERT_TRUE(allocate(request, 2));
    // Allocated: a new session refused at its first allocation is replaced at once again.
    forget(4);
    refuse(next(5));
    EXPECT_FALSE(next(6).empty()) << "a refusal after an allocation was not answered at once";
    EXPECT_EQ(6, requester.requests.load());
    EXPECT_EQ(1u, LogCapture::CountContaining(kNotAtOnce));
    RunOn(&worker, [&] { channel.reset(); });
    worker.Stop();
}

// A relay that cannot be reached is said in the log once, when the allocations find it so, not
// at each allocation (a channel that cannot reach it allocates every 20 s), and once more when a
// relay port allocates again: the relay hosts give no session, then they do and the relay
// allocates, then a session comes but the relay allocates at none of its addresses (its UDP
// address answers nothing), then it allocates again.
TEST(RelayAllocation, AnUnreachableRelayIsSaidOncePerChange) {
    InstallPlainThreadStarter();
    TestClockScope clock(9700000);
    LogCapture log;
    talk_base::Thread worker;
    ASSERT_TRUE(worker.Start());
    PlainUdp relay;
    SessionRequester requester;
    requester.up = false;
    requester.relay_port = relay.port();
    cricket::HttpPortAllocator allocator("cvr");
    AskRelayHostThrough(&allocator, &requester);
    allocator.AddWritablePhase(1);
    std::vector<std::unique_ptr<cricket::HttpPortAllocatorSession>> sessions;
    // An allocation as a channel starts one, until its session request is done.
    auto allocation = [&] {
        const int requests = requester.requests.load();
        RunOn(&worker, [&] {
            sessions.emplace_back(allocator.CreateSession("data", "Common session", &worker));
            sessions.back()->set_local_addresses({"127.0.0.1"});
            sessions.back()->GetInitialPorts();
            sessions.back()->StartGetAllPorts();
        });
        return Eventually([&] { return requester.requests.load() == requests + 1; }, 20) &&
               Settle(&worker);
    };
    const std::string kUnreachable = "the relay is unreachable: ";
    const std::string kAgain = "the relay is reachable again: ";
    auto said = [&](size_t unreachable, size_t again) {
        return Eventually(
            [&] {
                Settle(&worker);
                return LogCapture::CountContaining(kUnreachable) == unreachable &&
                       LogCapture::CountContaining(kAgain) == again;
            },
            20);
    };
    // The relay allocates the next request within 5 s, or answers nothing for 3.2 s (the
    // request's five sends, on the clock).
    auto relay_allocates = [&](bool allocates) {
        SocketAddress from;
        const std::string request = relay.Receive(5000, &from);
        if (request.empty())
            return false;
        if (allocates) {
            relay.SendTo(WithId(wire::kAllocateResponseSessionCookie, IdOf(request)), from);
            return true;
        }
        for (int t = 0; t < 3300; t += 100) {
            TestClockScope::Advance(100);
            Settle(&worker);
        }
        // Its resends, unanswered.
        while (!relay.Receive(0).empty()) {
        }
        return true;
    };

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(allocation());
        EXPECT_TRUE(said(1, 0)) << "round " << round << " of no relay session";
    }
    EXPECT_EQ(1u, LogCapture::CountContaining(kUnreachable + "no relay host gave a relay session "
                                                             "(relay.example.invalid)"));
    requester.up = true;
    ASSERT_TRUE(allocation());
    ASSERT_TRUE(relay_allocates(true));
    EXPECT_TRUE(said(1, 1));
    ASSERT_TRUE(allocation());
    ASSERT_TRUE(relay_allocates(true));
    EXPECT_TRUE(said(1, 1)) << "a relay that stays reachable is said again";
    ASSERT_TRUE(allocation());
    ASSERT_TRUE(relay_allocates(false));
    EXPECT_TRUE(said(2, 1));
    EXPECT_EQ(1u, LogCapture::CountContaining("allocated at none of the relay's addresses"));
    ASSERT_TRUE(allocation());
    ASSERT_TRUE(relay_allocates(true));
    EXPECT_TRUE(said(2, 2));
    RunOn(&worker, [&] { sessions.clear(); });
    worker.Stop();
}

}  // namespace
