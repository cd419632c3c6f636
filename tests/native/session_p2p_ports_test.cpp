// The transport's ports and connections on loopback: what they announce, what goes on the wire
// (read by plain sockets that play the peer, against bytes written out by hand from the session
// library's port.cc: a check's user name is the remote fragment, then the local one; the answer
// echoes it with a MAPPED-ADDRESS; a wrong fragment is answered 400 "BAD REQUEST"), the STUN
// port's server lookup by name, the TCP port's framed connections, and the connections' states
// on the library's timers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/p2p/portable/physicalsocketserver.h"
#include "session/cvr/p2p/portable/stunport.h"
#include "session/cvr/p2p/portable/tcpport.h"
#include "session/cvr/p2p/portable/udpport.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"
#include "tests/native/plain_udp.h"

using cricket::Candidate;
using cricket::Connection;
using cricket::Port;
using cricket::StunMessage;
using talk_base::SocketAddress;

namespace {

// What ports and connections signalled, read under `mutex`.
struct Events : sigslot::has_slots<> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Port*> ready;
    std::vector<Port*> errors;
    struct Unknown {
        Port* port;
        SocketAddress from;
        StunMessage request;
        std::string remote_username;
    };
    std::vector<Unknown> unknown;
    std::vector<std::string> packets;
    int state_changes = 0;

    void OnReady(Port* port) {
        std::lock_guard<std::mutex> lock(mutex);
        ready.push_back(port);
        changed.notify_all();
    }
    void OnError(Port* port) {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(port);
        changed.notify_all();
    }
    void OnUnknown(Port* port, const SocketAddress& from, const StunMessage& request,
                   const std::string& remote) {
        std::lock_guard<std::mutex> lock(mutex);
        unknown.push_back(Unknown{port, from, request, remote});
        changed.notify_all();
    }
    void OnPacket(Connection*, const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(data, size);
        changed.notify_all();
    }
    void OnState(Connection*) {
        std::lock_guard<std::mutex> lock(mutex);
        ++state_changes;
        changed.notify_all();
    }
    void Watch(Port* port) {
        port->SignalAddressReady.connect(this, &Events::OnReady);
        port->SignalAddressError.connect(this, &Events::OnError);
        port->SignalUnknownAddress.connect(this, &Events::OnUnknown);
    }
};

class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override {
        RunOn(&worker_, [this] { ports_.clear(); });
        worker_.Stop();
    }
    template <class P>
    P* Keep(P* port) {
        ports_.emplace_back(port);
        return port;
    }
    bool Wait(const std::function<bool()>& done, int seconds = 20) {
        return WaitFor(events_.mutex, events_.changed, seconds, done);
    }
    // The connection's write state, read on the worker.
    Connection::WriteState WriteState(Connection* c) {
        Connection::WriteState state;
        RunOn(&worker_, [&] { state = c->write_state(); });
        return state;
    }

    talk_base::Thread worker_;
    talk_base::Network network_{"lo", 0x7F000001};
    Events events_;
    std::vector<std::unique_ptr<Port>> ports_;  // worker thread
};

TEST_F(PortTest, AUdpPortAnnouncesItsAddressWithCredentialsOfItsOwn) {
    cricket::UDPPort* a = nullptr;
    cricket::UDPPort* b = nullptr;
    RunOn(&worker_, [&] {
        a = Keep(
            cricket::UDPPort::Create(&worker_, nullptr, &network_, SocketAddress("127.0.0.1", 0)));
        b = Keep(
            cricket::UDPPort::Create(&worker_, nullptr, &network_, SocketAddress("127.0.0.1", 0)));
        ASSERT_TRUE(a && b);
        for (cricket::UDPPort* p : {a, b}) {
            p->set_name("rvideo");
            p->set_preference(1.0f);
            events_.Watch(p);
            p->PrepareAddress();
        }
    });
    ASSERT_TRUE(Wait([&] { return events_.ready.size() == 2; }));
    RunOn(&worker_, [&] {
        ASSERT_EQ(1u, a->candidates().size());
        const Candidate& c = a->candidates()[0];
        EXPECT_EQ("rvideo", c.name());
        EXPECT_EQ("local", c.type());
        EXPECT_EQ("udp", c.protocol());
        EXPECT_EQ(a->GetLocalAddress(), c.address());
        EXPECT_EQ("127.0.0.1", c.address().IPAsString());
        EXPECT_EQ(1.0f, c.preference());
        EXPECT_EQ(16u, c.username().size());
        EXPECT_EQ(16u, c.password().size());
        EXPECT_EQ("lo", c.network_name());
        // Each port its own fragment and password.
        EXPECT_NE(a->username_fragment(), b->username_fragment());
        EXPECT_NE(a->password(), b->password());
        EXPECT_EQ(a->username_fragment(), c.username());
    });
}

TEST_F(PortTest, ChecksOnTheWireAndTheirAnswers) {
    PlainUdp peer;
    cricket::UDPPort* port = nullptr;
    Connection* connection = nullptr;
    const std::string peer_frag = "PeerFragment0001";
    RunOn(&worker_, [&] {
        port = Keep(
            cricket::UDPPort::Create(&worker_, nullptr, &network_, SocketAddress("127.0.0.1", 0)));
        port->set_name("data");
        port->set_preference(1.0f);
        events_.Watch(port);
        port->PrepareAddress();
        Candidate remote;
        remote.set_name("data");
        remote.set_type("local");
        remote.set_protocol("udp");
        remote.set_address(peer.address());
        remote.set_username(peer_frag);
        remote.set_preference(1.0f);
        connection = port->CreateConnection(remote, Port::ORIGIN_MESSAGE);
        ASSERT_NE(nullptr, connection);
        connection->SignalReadPacket.connect(&events_, &Events::OnPacket);
        EXPECT_EQ(Connection::STATE_WRITE_CONNECT, connection->write_state());
        EXPECT_EQ(Connection::STATE_READ_TIMEOUT, connection->read_state());
        connection->Ping(talk_base::TimeMs());
    });
    const std::string frag = port->username_fragment();
    // The ping: a binding request whose USERNAME is the peer's fragment, then ours.
    SocketAddress from;
    const std::string ping = peer.Receive(5000, &from);
    ASSERT_EQ(56u, ping.size());
    EXPECT_EQ(std::string("\x00\x01\x00\x24", 4), ping.substr(0, 4));
    EXPECT_EQ(std::string("\x00\x06\x00\x20", 4) + peer_frag + frag, ping.substr(20));
    EXPECT_EQ(port->GetLocalAddress(), from);
    // A packet before any check from the peer came is not handed on.
    peer.SendTo("early", from);
    // The peer answers as the library does: the user name echoed and the address it saw.
    std::string answer = std::string("\x01\x01\x00\x30", 4) + ping.substr(4, 16) +
                         std::string("\x00\x06\x00\x20", 4) + peer_frag + frag +
                         std::string("\x00\x01\x00\x08\x00\x01", 6);
    answer += char(from.port() >> 8);
    answer += char(from.port() & 0xff);
    answer += std::string("\x7f\x00\x00\x01", 4);
    peer.SendTo(answer, from);
    ASSERT_TRUE(
        Eventually([&] { return WriteState(connection) == Connection::STATE_WRITABLE; }, 20));
    // The peer's own check, with our fragment first, is answered and makes the connection
    // readable; packets then go through.
    const std::string id = "TransactionId016";
    peer.SendTo(std::string("\x00\x01\x00\x24", 4) + id + std::string("\x00\x06\x00\x20", 4) +
                    frag + peer_frag,
                from);
    const std::string response = peer.Receive(5000);
    std::string expected = std::string("\x01\x01\x00\x30", 4) + id +
                           std::string("\x00\x06\x00\x20", 4) + frag + peer_frag +
                           std::string("\x00\x01\x00\x08\x00\x01", 6);
    expected += char(peer.address().port() >> 8);
    expected += char(peer.address().port() & 0xff);
    expected += std::string("\x7f\x00\x00\x01", 4);
    EXPECT_EQ(expected, response);
    peer.SendTo("payload", from);
    ASSERT_TRUE(Wait([&] { return !events_.packets.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ((std::vector<std::string>{"payload"}), events_.packets);
    }
    // Sent from this thread, as a channel's sender does.
    EXPECT_EQ(4, connection->Send("back", 4));
    EXPECT_EQ("back", peer.Receive(5000));
    // A check for another port of ours: refused with 400.
    peer.SendTo(std::string("\x00\x01\x00\x24", 4) + id + std::string("\x00\x06\x00\x20", 4) +
                    "NotOurFragment99" + peer_frag,
                from);
    EXPECT_EQ(std::string("\x01\x11\x00\x37", 4) + id + std::string("\x00\x06\x00\x20", 4) +
                  "NotOurFragment99" + peer_frag +
                  std::string("\x00\x09\x00\x0f\x00\x00\x01\x90", 8) + "BAD REQUEST",
              peer.Receive(5000));
}

TEST_F(PortTest, AnUnknownAddressIsReportedAndOnlyAuthenticChecksAreAnswered) {
    PlainUdp stranger;
    cricket::UDPPort* port = nullptr;
    RunOn(&worker_, [&] {
        port = Keep(
            cricket::UDPPort::Create(&worker_, nullptr, &network_, SocketAddress("127.0.0.1", 0)));
        port->set_name("data");
        events_.Watch(port);
        port->PrepareAddress();
    });
    const std::string frag = port->username_fragment();
    const SocketAddress to = port->GetLocalAddress();
    const std::string id = "TransactionId016";
    // Not STUN, a check without a user name, a check with our fragment alone: nothing comes back.
    stranger.SendTo("hello", to);
    stranger.SendTo(std::string("\x00\x01\x00\x00", 4) + id, to);
    // A check with a wrong fragment: 400.
    stranger.SendTo(std::string("\x00\x01\x00\x14", 4) + id + std::string("\x00\x06\x00\x10", 4) +
                        "SomeoneElse00016",
                    to);
    const std::string refused = stranger.Receive(5000);
    ASSERT_GE(refused.size(), 20u);
    EXPECT_EQ(std::string("\x01\x11", 2), refused.substr(0, 2));
    // An authentic check: reported with the rest of its user name, answered by nobody here.
    stranger.SendTo(std::string("\x00\x01\x00\x24", 4) + id + std::string("\x00\x06\x00\x20", 4) +
                        frag + "StrangerFrag0016",
                    to);
    ASSERT_TRUE(Wait([&] { return !events_.unknown.empty(); }));
    std::lock_guard<std::mutex> lock(events_.mutex);
    ASSERT_EQ(1u, events_.unknown.size());
    EXPECT_EQ(port, events_.unknown[0].port);
    EXPECT_EQ(stranger.address(), events_.unknown[0].from);
    EXPECT_EQ("StrangerFrag0016", events_.unknown[0].remote_username);
    EXPECT_EQ(id, events_.unknown[0].request.transaction_id());
    EXPECT_EQ("", stranger.Receive(200)) << "the port itself answers no authentic check";
}

TEST_F(PortTest, TheStunPortAsksTheServerByNameAndAnnouncesTheMappedAddress) {
    PlainUdp server;
    cricket::StunPort* port = nullptr;
    cricket::StunPort* nowhere = nullptr;
    RunOn(&worker_, [&] {
        // By name: "localhost" is resolved on a thread of the port's own.
        port = Keep(cricket::StunPort::Create(&worker_, nullptr, &network_,
                                              SocketAddress("127.0.0.1", 0),
                                              SocketAddress("localhost", server.address().port())));
        nowhere = Keep(cricket::StunPort::Create(&worker_, nullptr, &network_,
                                                 SocketAddress("127.0.0.1", 0),
                                                 SocketAddress("stun.cvr.invalid", 3478)));
        for (cricket::StunPort* p : {port, nowhere}) {
            p->set_name("control");
            p->set_preference(0.9f);
            events_.Watch(p);
            p->PrepareAddress();
        }
    });
    SocketAddress from;
    const std::string request = server.Receive(10000, &from);
    ASSERT_EQ(20u, request.size()) << "no binding request reached the server";
    EXPECT_EQ(std::string("\x00\x01\x00\x00", 4), request.substr(0, 4));
    EXPECT_EQ(port->GetLocalAddress(), from);
    // A server's answer as RFC 3489 gives it: MAPPED-ADDRESS 203.0.113.9:4242.
    server.SendTo(std::string("\x01\x01\x00\x0c", 4) + request.substr(4, 16) +
                      std::string("\x00\x01\x00\x08\x00\x01\x10\x92\xcb\x00\x71\x09", 12),
                  from);
    ASSERT_TRUE(Wait([&] { return events_.ready.size() == 1 && events_.errors.size() >= 1; }));
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(port, events_.ready[0]);
        EXPECT_EQ(nowhere, events_.errors[0]) << "a name without an address gives an error";
    }
    RunOn(&worker_, [&] {
        ASSERT_EQ(1u, port->candidates().size());
        const Candidate& c = port->candidates()[0];
        EXPECT_EQ("stun", c.type());
        EXPECT_EQ("udp", c.protocol());
        EXPECT_EQ("203.0.113.9:4242", c.address().ToString());
        EXPECT_EQ(0.9f, c.preference());
        EXPECT_EQ(port->username_fragment(), c.username());
        EXPECT_EQ("127.0.0.1:" + std::to_string(server.address().port()),
                  port->server_address().ToString());
        EXPECT_TRUE(nowhere->candidates().empty());
    });
}

TEST_F(PortTest, TcpPortsConnectFramedAndAnswerOnTheIncomingConnection) {
    cricket::TCPPort* listening = nullptr;
    cricket::TCPPort* connecting = nullptr;
    Connection* out = nullptr;
    RunOn(&worker_, [&] {
        listening = Keep(cricket::TCPPort::Create(&worker_, nullptr, &network_,
                                                  SocketAddress("127.0.0.1", 0), true));
        connecting = Keep(cricket::TCPPort::Create(&worker_, nullptr, &network_,
                                                   SocketAddress("127.0.0.1", 0), true));
        ASSERT_TRUE(listening && connecting);
        for (cricket::TCPPort* p : {listening, connecting}) {
            p->set_name("data");
            p->set_preference(0.8f);
            events_.Watch(p);
            p->PrepareAddress();
        }
        const Candidate& c = listening->candidates()[0];
        EXPECT_EQ("tcp", c.protocol());
        EXPECT_EQ("local", c.type());
        // A UDP candidate is not for a TCP port, nor a connection that came to another port.
        Candidate udp = c;
        udp.set_protocol("udp");
        EXPECT_EQ(nullptr, connecting->CreateConnection(udp, Port::ORIGIN_MESSAGE));
        EXPECT_EQ(nullptr, connecting->CreateConnection(c, Port::ORIGIN_OTHER_PORT));
        out = connecting->CreateConnection(c, Port::ORIGIN_MESSAGE);
        ASSERT_NE(nullptr, out);
        EXPECT_FALSE(out->connected());
    });
    ASSERT_TRUE(Eventually(
        [&] {
            bool connected = false;
            RunOn(&worker_, [&] { connected = out->connected(); });
            return connected;
        },
        20));
    RunOn(&worker_, [&] { out->Ping(talk_base::TimeMs()); });
    // The listening side hears the check on the connection that came in, from an address it
    // has no connection for.
    ASSERT_TRUE(Wait([&] { return !events_.unknown.empty(); }));
    Events::Unknown check;
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        check = events_.unknown[0];
    }
    EXPECT_EQ(listening, check.port);
    EXPECT_EQ(connecting->username_fragment(), check.remote_username);
    Connection* in = nullptr;
    RunOn(&worker_, [&] {
        Candidate remote = connecting->candidates()[0];
        remote.set_address(check.from);
        in = listening->CreateConnection(remote, Port::ORIGIN_THIS_PORT);
        ASSERT_NE(nullptr, in);
        EXPECT_TRUE(in->connected()) << "it takes the connection that came in";
        in->SignalReadPacket.connect(&events_, &Events::OnPacket);
        listening->SendBindingResponse(check.request, check.from);
        EXPECT_EQ(Connection::STATE_READABLE, in->read_state());
    });
    ASSERT_TRUE(Eventually([&] { return WriteState(out) == Connection::STATE_WRITABLE; }, 20));
    EXPECT_EQ(7, out->Send("framed!", 7));
    ASSERT_TRUE(Wait([&] { return !events_.packets.empty(); }));
    std::lock_guard<std::mutex> lock(events_.mutex);
    EXPECT_EQ("framed!", events_.packets[0]);
}

// ---- The connection's states on the library's timers ----

TEST(ConnectionStates, WritabilityAndReadabilityFadeOnTheLibrarysTimers) {
    InstallPlainThreadStarter();
    TestClockScope clock(5000000);
    talk_base::Thread thread;
    thread.WrapCurrent();
    PlainUdp peer;  // answers nothing
    talk_base::Network network("lo", 0x7F000001);
    {
        std::unique_ptr<cricket::UDPPort> port(
            cricket::UDPPort::Create(&thread, nullptr, &network, SocketAddress("127.0.0.1", 0)));
        port->PrepareAddress();
        Candidate remote;
        remote.set_protocol("udp");
        remote.set_address(peer.address());
        remote.set_username("PeerFragment0001");
        Connection* c = port->CreateConnection(remote, Port::ORIGIN_MESSAGE);
        Events events;
        c->SignalStateChange.connect(&events, &Events::OnState);
        const int64_t start = TestClockScope::now();
        // Readable by a check; writable by the answer to a first ping (the test serves the
        // loop by hand: the clock stands still).
        c->ReceivedPing();
        EXPECT_EQ(Connection::STATE_READABLE, c->read_state());
        c->Ping(start);
        thread.ProcessMessages(0);
        SocketAddress from;
        const std::string ping = peer.Receive(5000, &from);
        ASSERT_EQ(56u, ping.size());
        std::string answer = std::string("\x01\x01\x00\x30", 4) + ping.substr(4, 16) +
                             ping.substr(20, 36) + std::string("\x00\x01\x00\x08\x00\x01", 6);
        answer += char(from.port() >> 8);
        answer += char(from.port() & 0xff);
        answer += std::string("\x7f\x00\x00\x01", 4);
        peer.SendTo(answer, from);
        for (int i = 0; i < 100 && c->write_state() != Connection::STATE_WRITABLE; ++i)
            thread.socketserver()->Wait(100, true);
        ASSERT_EQ(Connection::STATE_WRITABLE, c->write_state());
        // Then pings each 500 ms that nobody answers.
        std::vector<std::pair<int64_t, Connection::WriteState>> changes;
        Connection::WriteState last = c->write_state();
        int64_t read_timeout_at = -1;
        for (int64_t t = 100; t <= 31000 && read_timeout_at < 0; t += 100) {
            TestClockScope::Set(start + t);
            if (t % 500 == 0 && t <= 20000)
                c->Ping(TestClockScope::now());
            c->UpdateState(TestClockScope::now());
            if (c->write_state() != last) {
                last = c->write_state();
                changes.emplace_back(t, last);
            }
            if (c->read_state() == Connection::STATE_READ_TIMEOUT)
                read_timeout_at = t;
            else
                thread.ProcessMessages(0);
        }
        // Readability lasts 30 s after the last check.
        EXPECT_EQ(30000, read_timeout_at);
        // Five unanswered pings and 5 s since the first (at 500 ms), with room for an answer
        // (the round trip's conservative estimate, 3 s, after the fifth at 2.5 s): connecting
        // from 5.6 s; 15 s since the first unanswered ping: timed out from 15.6 s.
        ASSERT_EQ(2u, changes.size());
        EXPECT_EQ(5600, changes[0].first);
        EXPECT_EQ(Connection::STATE_WRITE_CONNECT, changes[0].second);
        EXPECT_EQ(15600, changes[1].first);
        EXPECT_EQ(Connection::STATE_WRITE_TIMEOUT, changes[1].second);
        // Both timed out: the connection goes (posted), and its port says so.
        struct Gone : sigslot::has_slots<> {
            bool gone = false;
            void On(Connection*) { gone = true; }
        } gone;
        c->SignalDestroyed.connect(&gone, &Gone::On);
        thread.ProcessMessages(0);
        EXPECT_TRUE(gone.gone);
        EXPECT_TRUE(port->connections().empty());
    }
    thread.UnwrapCurrent();
}

// A started port that outlived its 30 s goes with its last connection, from inside that
// connection's own end: the connection's end must not touch the port after it.
TEST(PortLifetime, AStartedPortGoesWithItsLastConnection) {
    InstallPlainThreadStarter();
    TestClockScope clock(8000000);
    talk_base::Thread thread;
    thread.WrapCurrent();
    PlainUdp peer;
    talk_base::Network network("lo", 0x7F000001);
    struct Gone : sigslot::has_slots<> {
        bool port = false, connection = false;
        void OnPort(Port*) { port = true; }
        void OnConnection(Connection*) { connection = true; }
    } gone;
    {
        cricket::UDPPort* port =
            cricket::UDPPort::Create(&thread, nullptr, &network, SocketAddress("127.0.0.1", 0));
        ASSERT_NE(nullptr, port);
        port->SignalDestroyed.connect(&gone, &Gone::OnPort);
        port->PrepareAddress();
        Candidate remote;
        remote.set_protocol("udp");
        remote.set_address(peer.address());
        remote.set_username("PeerFragment0001");
        Connection* c = port->CreateConnection(remote, Port::ORIGIN_MESSAGE);
        c->SignalDestroyed.connect(&gone, &Gone::OnConnection);
        port->Start();
        // Its 30 s pass with the connection alive: the port stays.
        TestClockScope::Advance(30000);
        thread.ProcessMessages(0);
        EXPECT_FALSE(gone.port);
        // The connection times out both ways and goes; the port goes with it.
        c->Destroy();
        thread.ProcessMessages(0);
        EXPECT_TRUE(gone.connection);
        EXPECT_TRUE(gone.port);
    }
    thread.UnwrapCurrent();
}

}  // namespace
