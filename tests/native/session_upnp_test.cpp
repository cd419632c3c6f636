// The reachability pieces of the internet layer: the STUN binding request and the reading of its
// answer, the TCP-STUN probe against the test server (tests/peers/tcp_stun_server.py), the
// port-mapping tool's command line and options, an adapter's decision (public, mapped,
// unmapped) and the UPnP callback's address list in host mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "compat/cvupnp/portable/cvupnp_options.h"
#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/task.h"
#include "compat/jingle/portable/xmpptask.h"
#include "jingle_test_support.h"
#include "p2p_test_support.h"
#include "session/cvr/p2p/portable/physicalsocketserver.h"
#include "session/cvr/portable/deskshare.h"
#include "session/cvr/upnp/portable/mapping_command.h"
#include "session/cvr/upnp/portable/stun_probe.h"
#include "session/cvr/upnp/portable/udp_stun.h"
#include "session/cvr/upnp/portable/upnp_adapter.h"
#include "session/cvr/upnp/portable/upnp_callback.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts up from `seed`, so an id is known in advance and two neighbouring seeds give ids that
// differ in all 16 bytes: IdOf(0x41) is 41 42 ... 50, IdOf(0x42) is 42 43 ... 51.
StunTransactionId IdOf(uint8_t seed) {
    StunTransactionId id;
    for (size_t i = 0; i < sizeof id.bytes; ++i) {
        id.bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return id;
}

// An answer: header with `type`, the id, then the attribute bytes as given.
Bytes Answer(uint16_t type, const StunTransactionId& id, const Bytes& attributes) {
    // Type and length go out high byte first, as STUN wants them. The length counts the attribute
    // bytes without the 20-byte header: one Mapped() attribute of 12 bytes gives 00 0c. Because it
    // is worked out here, tests that want a false length overwrite bytes 2 and 3 of the result.
    Bytes b = {uint8_t(type >> 8), uint8_t(type), uint8_t(attributes.size() >> 8),
               uint8_t(attributes.size())};
    b.insert(b.end(), id.bytes, id.bytes + sizeof id.bytes);
    b.insert(b.end(), attributes.begin(), attributes.end());
    return b;
}

// A MAPPED-ADDRESS (or another attribute type) with an IPv4 address.
Bytes Mapped(uint16_t port, uint32_t address, uint16_t type = 0x0001, uint8_t family = 1) {
    // Four bytes of attribute header (type, then length 8) and eight of value: a zero byte, the
    // family, the port and the address, high byte first. Port 40001 is 0x9C41 and goes out as 9c
    // 41. Family 1 is IPv4; passing 2 keeps the same bytes under the IPv6 mark.
    return {uint8_t(type >> 8),
            uint8_t(type),
            0,
            8,
            0,
            family,
            uint8_t(port >> 8),
            uint8_t(port),
            uint8_t(address >> 24),
            uint8_t(address >> 16),
            uint8_t(address >> 8),
            uint8_t(address)};
}

// A socket of the type bound to 127.0.0.1 on a free port, which goes into `port`.
int LoopbackSocket(int type, int* port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof sa;
    // The port in `sa` is still 0 here, which lets the system choose a free one; getsockname then
    // reads back the choice. The caller owns the descriptor and closes it.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    *port = ntohs(sa.sin_port);
    return fd;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(StunMessage, BindingRequestIsTwentyBytesWithTheId) {
    const StunTransactionId id = IdOf(0x30);
    const Bytes request = BuildStunBindingRequest(id);
    // Four bytes of type and length plus the 16 of the id. This is an ASSERT because the checks
    // below index into the buffer.
    ASSERT_EQ(request.size(), 20u);
    EXPECT_EQ(request[0], 0x00);
    EXPECT_EQ(request[1], 0x01);
    EXPECT_EQ(request[2], 0x00);
    EXPECT_EQ(request[3], 0x00);
    EXPECT_EQ(0, memcmp(&request[4], id.bytes, 16));
}

TEST(StunMessage, TransactionIdsAreFreshForEveryRequest) {
    StunTransactionId a, b;
    ASSERT_TRUE(NewStunTransactionId(&a));
    ASSERT_TRUE(NewStunTransactionId(&b));
    EXPECT_NE(0, memcmp(a.bytes, b.bytes, 16));
}

TEST(StunMessage, AnswersAreReadStrictly) {
    const StunTransactionId id = IdOf(0x41);
    const uint32_t ip = 0xC6120007;  // 198.18.0.7
    // The value "test!" is 5 bytes long and the length field says 5, but three zero bytes pad it
    // to 8. A reader that stepped on by 5 instead of 8 would look for the next attribute inside
    // the padding and miss the mapped address behind it.
    const Bytes software = {0x80, 0x22, 0, 5, 't', 'e', 's', 't', '!', 0, 0, 0};
    Bytes badLength = Answer(0x0101, id, Mapped(4000, ip));
    // Overwrites the low byte of the length, which was 12 for the one attribute.
    badLength[3] = 10;  // not a multiple of 4
    Bytes tooLong = Answer(0x0101, id, {});
    // No attribute bytes follow, so the message is short of its announced length as well. The
    // expected kBadHeader, not kShort, pins the order: the limit on the length is checked before
    // the bytes that have arrived.
    tooLong[2] = 0x04;  // 1024 bytes announced
    Bytes wrongId = Answer(0x0101, IdOf(0x42), Mapped(4000, ip));
    // A good answer of 32 bytes, 20 of header and 12 of attribute. Cut to 12 bytes it lacks part
    // of the header; with the last 4 gone it has 28 and lacks part of the body. Both must come
    // back as kShort.
    const Bytes whole = Answer(0x0101, id, Mapped(1, ip));
    // The header's length of 8 is true, but the attribute inside claims 12 bytes of value where 4
    // are left.
    Bytes overrun = Answer(0x0101, id, {0x00, 0x01, 0x00, 0x0c, 0, 1, 0, 0});
    // The expected port doubles as the mark of success: 0 stands for an answer that gives nothing,
    // so the successful cases use a port that is not 0.
    struct Case {
        const char* name;
        Bytes data;
        StunReply expected;
        uint16_t port;
    } cases[] = {
        {"mapped address", Answer(0x0101, id, Mapped(40001, ip)), StunReply::kMapped, 40001},
        {"after a padded attribute", Answer(0x0101, id, Join({software, Mapped(40002, ip)})),
         StunReply::kMapped, 40002},
        {"first of two", Answer(0x0101, id, Join({Mapped(40003, ip), Mapped(9, 9)})),
         StunReply::kMapped, 40003},
        {"header cut", Bytes(whole.begin(), whole.begin() + 12), StunReply::kShort, 0},
        {"body cut", Bytes(whole.begin(), whole.end() - 4), StunReply::kShort, 0},
        {"top bits set", Answer(0xC101, id, Mapped(1, ip)), StunReply::kBadHeader, 0},
        {"length not a multiple of 4", badLength, StunReply::kBadHeader, 0},
        {"length over the limit", tooLong, StunReply::kBadHeader, 0},
        {"another id", wrongId, StunReply::kWrongId, 0},
        {"attribute past the end", overrun, StunReply::kBadAttribute, 0},
        // A good MAPPED-ADDRESS before a broken attribute gives nothing (a fuzzing finding).
        {"mapped, then an attribute past the end",
         Answer(0x0101, id, Join({Mapped(40004, ip), {0xff, 0xff, 0xff, 0xff}})),
         StunReply::kBadAttribute, 0},
        {"no attributes", Answer(0x0101, id, {}), StunReply::kNoMappedAddress, 0},
        {"IPv6 family only", Answer(0x0101, id, Mapped(1, ip, 0x0001, 2)),
         StunReply::kNoMappedAddress, 0},
        {"XOR-MAPPED-ADDRESS only", Answer(0x0101, id, Mapped(1, ip, 0x0020)),
         StunReply::kNoMappedAddress, 0},
    };
    for (const Case& c : cases) {
        // Both start at 0 and must still be 0 after a refused message. The parser therefore may
        // not leave a half-read result behind, even when a good address came before the broken
        // attribute.
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(ParseStunBindingReply(c.data.data(), c.data.size(), id, &address, &port),
                  c.expected)
            << c.name;
        EXPECT_EQ(port, c.port) << c.name;
        EXPECT_EQ(address, c.port ? ip : 0u) << c.name;
    }
}

// ---- the probe against the test server ----

std::string PeersDir() {
    return CVR_PEERS_DIR;
}

// A file that is not there reads as an empty string. StunServer relies on this when it polls for
// the port file before the server has written it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is closed at the end of the statement, so the text is in the file when the
// function returns. Earlier contents are replaced.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The test TCP-STUN server, started for one test and ended with it.
class StunServer {
public:
    StunServer() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/cvr_stun.XXXXXX";
        dir_ = mkdtemp(folder);
        // The child becomes the Python server and gets the paths of three files in the fresh
        // folder: the port file it reports through, the mode file that SetMode writes, and a log.
        // The parent goes on below and waits for the port.
        pid_ = fork();
        if (pid_ == 0) {
            const std::string script = PeersDir() + "/tcp_stun_server.py";
            const std::string port = dir_ + "/port", mode = dir_ + "/mode", log = dir_ + "/log";
            execlp("python3", "python3", script.c_str(), port.c_str(), mode.c_str(), log.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only when execlp fails, for example without python3 on the path. _exit ends
            // the child without running the exit handlers and buffered output it copied from the
            // test program; otherwise a second copy of the test run would go on from here.
            _exit(127);
        }
        // A loaded machine may take long to start Python: a generous bound, then a clear failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ends in one of three ways: the port file has text, the child has ended, or the 60
        // seconds are over. In the last two port_ stays 0, which is what the tests assert on
        // before they use the server.
        while (std::chrono::steady_clock::now() < deadline && port_ == 0) {
            const std::string text = ReadFile(dir_ + "/port");
            if (!text.empty()) {
                port_ = std::stoi(text);
            } else if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // waitpid has already collected the child, so its number may be given to another
                // process. With -1 the destructor sends no signal and does not wait again.
                pid_ = -1;
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~StunServer() {
        // The wait after the signal collects the child and makes sure it is gone before its folder
        // is deleted; a server still running could write into the folder during the removal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf " + dir_).c_str());
    }
    int port() const { return port_; }
    // The address is in host byte order: 0x7F000001 is 127.0.0.1.
    talk_base::SocketAddress address() const { return talk_base::SocketAddress(0x7F000001, port_); }
    // Takes effect through the file alone, with no message to the server, so a test sets the mode
    // before it starts the probe.
    void SetMode(const std::string& mode) { WriteFile(dir_ + "/mode", mode); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(TcpStun, AnswersOfTheTestServer) {
    StunServer server;
    ASSERT_NE(server.port(), 0) << "the test TCP-STUN server ended or did not start within 60 s";
    // A port nobody listens on.
    int refused = 0;
    // The system picks a free port and the socket is closed again without ever listening, so a
    // connection to that number is refused at once.
    close(LoopbackSocket(SOCK_STREAM, &refused));

    struct Case {
        const char* mode;
        bool ok;
        uint32_t address;  // expected on success
        const char* why;   // the start of the failing step's text
    } cases[] = {
        {"public", true, 0x7F000001, ""},
        {"nat 198.18.0.7", true, 0xC6120007, ""},
        {"split", true, 0x7F000001, ""},
        {"silent", false, 0, " read tcpstun error"},
        {"garbage", false, 0, " read tcpstun error on TryTCPStunOnce: not a STUN answer"},
        {"wrongid", false, 0, " read tcpstun error on TryTCPStunOnce: wrong transaction id"},
        {"truncated", false, 0, " read tcpstun error"},
        {"close", false, 0, " read tcpstun error"},
        {"refused", false, 0, " connect tcpstun error"},
    };
    // The reply limit of 1.5 seconds is what the silent case costs. It lies well under the 8
    // seconds allowed for a whole probe below, so a probe that ignored the limit would show up
    // there.
    StunProbeLimits limits;
    limits.connect_ms = 10000;
    limits.reply_ms = 1500;
    for (const Case& c : cases) {
        server.SetMode(c.mode);
        talk_base::SocketAddress target = server.address();
        // This mode concerns the client's side: the server still runs, and the probe is pointed at
        // the closed port instead.
        if (std::string(c.mode) == "refused") {
            target.SetPort(refused);
        }
        uint32_t address = 0;
        uint16_t port = 0;
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = TryTCPStunOnce("127.0.0.1", target, &address, &port, limits, nullptr, &why);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(ok, c.ok) << c.mode << ": " << why;
        if (c.ok) {
            // The address is known for each successful mode, while the port is picked anew for a
            // connection, so it is only checked for being set.
            EXPECT_EQ(address, c.address) << c.mode;
            EXPECT_NE(port, 0) << c.mode;
        } else {
            // Compares just the first strlen(c.why) characters. Some table entries stop after
            // "error" because the rest of the text may vary; those for garbage and a wrong id
            // spell out the reason, which tells the two apart.
            EXPECT_EQ(why.compare(0, strlen(c.why), c.why), 0) << c.mode << ": " << why;
        }
        // A silent server costs the read deadline, not the system's connection time-out.
        EXPECT_LT(took, std::chrono::seconds(8)) << c.mode;
    }
}

TEST(TcpStun, StopEndsAProbeThatWaitsForASilentServer) {
    StunServer server;
    ASSERT_NE(server.port(), 0) << "the test TCP-STUN server ended or did not start within 60 s";
    server.SetMode("silent");
    std::atomic<bool> stop{false};
    StunProbeLimits limits;
    // The reply limit is far beyond the 10 seconds allowed below, so an early return can only come
    // from the stop flag and not from the probe's own time-out.
    limits.reply_ms = 60000;
    // The 200 ms give the probe time to connect and settle into its wait for the answer, which is
    // the state the flag has to break.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    uint32_t address = 0;
    uint16_t port = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryTCPStunOnce("127.0.0.1", server.address(), &address, &port, limits, &stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The thread holds a reference to `stop`, and destroying a std::thread that was not joined
    // ends the program, so it is joined before either goes out of scope.
    stopper.join();
}

// ---- the UDP form of the probe ----

// A UDP STUN responder on 127.0.0.1: answers each binding request as its mode says, counting
// the requests. "reply" echoes the id with the sender's address as seen (port and 198.18.0.7);
// "third" answers only the third request; "silent" never answers; "garbage" sends bytes that
// are no STUN message; "wrongid" answers with another id; "stranger" answers rightly, but from
// another port.
class UdpStunResponder {
public:
    UdpStunResponder() {
        fd_ = LoopbackSocket(SOCK_DGRAM, &port_);
        // Left unbound on purpose: the first sendto gives it a port of its own, different from the
        // one fd_ holds. That makes it the sender for the "stranger" mode.
        other_ = socket(AF_INET, SOCK_DGRAM, 0);
        // 20000 microseconds: an idle recvfrom returns after 20 ms, which lets Serve look at stop_
        // again. Without the limit the destructor could wait in join for a packet that never
        // comes.
        timeval poll{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll);
        thread_ = std::thread([this] { Serve(); });
    }
    ~UdpStunResponder() {
        // The order matters: the flag ends the loop, join waits for its last pass, and only then
        // are the sockets closed. Closed earlier, a descriptor could still be in use by Serve, or
        // already belong to another file.
        stop_ = true;
        thread_.join();
        close(fd_);
        close(other_);
    }
    talk_base::SocketAddress address() const { return {0x7F000001, port_}; }
    void SetMode(const std::string& mode) {
        // The mode and the count change under one lock, so a request is counted either for the old
        // mode or for the new one, and a new case starts from 0.
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
        requests_ = 0;
    }
    int requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got =
                recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // A binding request without attributes is exactly 20 bytes. The test also catches the
            // -1 of a receive time-out, and `continue` then leads back to the check of stop_.
            if (got != 20) {
                continue;
            }
            StunTransactionId id;
            // The id follows the two bytes of type and the two of length. It must be echoed for
            // the client to accept the answer.
            std::memcpy(id.bytes, buf + 4, sizeof id.bytes);
            std::string mode;
            int n = 0;
            {
                // Takes the mode and this request's number together, then lets go of the lock
                // before sending. The count goes up even when no answer follows, so requests()
                // tells how many packets the probe sent.
                std::lock_guard<std::mutex> lock(mutex_);
                mode = mode_;
                n = ++requests_;
            }
            Bytes reply = Answer(0x0101, id, Mapped(ntohs(from.sin_port), 0xC6120007));
            int via = fd_;
            // In "third" mode requests 1 and 2 are dropped, 3 is answered and later ones are
            // dropped again, so the client has to send again to succeed.
            if (mode == "silent" || (mode == "third" && n != 3)) {
                continue;
            } else if (mode == "garbage") {
                const std::string text = "hello, this is no STUN answer";
                reply.assign(text.begin(), text.end());
            } else if (mode == "wrongid") {
                // The answer is well formed and comes from the right port; only the id, 07 08 ...
                // 16, is not the request's.
                reply = Answer(0x0101, IdOf(7), Mapped(1, 0xC6120007));
            } else if (mode == "stranger") {
                via = other_;
            }
            sendto(via, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int fd_ = -1;
    int other_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Guards mode_ and requests_, which the test thread and the serving thread share. stop_ is
    // atomic and needs no lock.
    std::mutex mutex_;
    std::string mode_ = "reply";
    int requests_ = 0;
    std::thread thread_;
};

TEST(UdpStun, AnswersOfAResponderThroughThePacketClient) {
    InstallPlainThreadStarter();
    talk_base::Thread current;
    // Makes `current` stand for the thread the test runs on. UnwrapCurrent at the end undoes this
    // before the object is destroyed.
    ASSERT_TRUE(current.WrapCurrent());
    // The sockets are served by this thread's socket server while the client waits.
    talk_base::SocketServer* server = talk_base::PhysicalSocketServer::Ensure(&current);
    UdpStunResponder responder;
    // The counts show the retry rule. No answer, or one from a stranger, which is passed over,
    // costs all five packets and ends as kShort. A packet from the right sender ends the probe at
    // once, even if it is garbage or has the wrong id.
    struct Case {
        const char* mode;
        bool ok;
        StunReply reply;
        int requests;  // how many the probe sent
    } cases[] = {
        {"reply", true, StunReply::kMapped, 1},     {"third", true, StunReply::kMapped, 3},
        {"silent", false, StunReply::kShort, 5},    {"garbage", false, StunReply::kBadHeader, 1},
        {"wrongid", false, StunReply::kWrongId, 1}, {"stranger", false, StunReply::kShort, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        responder.SetMode(c.mode);
        talk_base::AsyncUDPSocket* socket =
            talk_base::AsyncUDPSocket::Create(server, talk_base::SocketAddress(0x7F000001, 0));
        ASSERT_NE(socket, nullptr);
        // No NAT lies between the two sockets, so the port the responder sees as the sender's is
        // this one, and the answer must carry it back.
        const uint16_t local_port = socket->GetLocalAddress().port();
        // A short wait per packet keeps the silent cases to about two seconds.
        talk_base::TestClient client(socket, nullptr, 300);
        UdpStunAnswer answer;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TryUDPStun(&client, responder.address(), &answer), c.ok);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(answer.reply, c.reply) << StunReplyName(answer.reply);
        if (c.ok) {
            EXPECT_EQ(answer.address, 0xC6120007u);
            EXPECT_EQ(answer.port, local_port);
        }
        EXPECT_EQ(responder.requests(), c.requests);
    }
    current.UnwrapCurrent();
}

TEST(UdpStun, TheClientQueuesPacketsInOrderWithTheirSenders) {
    InstallPlainThreadStarter();
    talk_base::Thread current;
    ASSERT_TRUE(current.WrapCurrent());
    talk_base::SocketServer* server = talk_base::PhysicalSocketServer::Ensure(&current);
    {
        // The inner block destroys the clients before UnwrapCurrent, while the thread whose socket
        // server they use is still wrapped.
        talk_base::AsyncUDPSocket* a =
            talk_base::AsyncUDPSocket::Create(server, talk_base::SocketAddress(0x7F000001, 0));
        talk_base::AsyncUDPSocket* b =
            talk_base::AsyncUDPSocket::Create(server, talk_base::SocketAddress(0x7F000001, 0));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        talk_base::TestClient receiver(a, nullptr, 3000);
        talk_base::TestClient sender(b, nullptr, 3000);
        // Send takes no address and goes to the connected peer. SendTo names one even though the
        // socket is connected, so both ways of sending are covered.
        ASSERT_EQ(0, b->Connect(a->GetLocalAddress()));
        sender.Send("one", 3);
        sender.SendTo("two!", 4, a->GetLocalAddress());
        talk_base::SocketAddress from;
        // The packets are taken in the order they were sent. The first check also asks for the
        // sender, the second passes null because it does not want it.
        EXPECT_TRUE(receiver.CheckNextPacket("one", 3, &from));
        EXPECT_EQ(from, b->GetLocalAddress());
        EXPECT_TRUE(receiver.CheckNextPacket("two!", 4, nullptr));
        // A socket nobody writes to, with a 200 ms wait, since CheckNoPacket has to sit through
        // its wait to succeed.
        talk_base::TestClient quiet(
            talk_base::AsyncUDPSocket::Create(server, talk_base::SocketAddress(0x7F000001, 0)),
            nullptr, 200);
        EXPECT_TRUE(quiet.CheckNoPacket());
    }
    current.UnwrapCurrent();
}

// ---- the mapping tool's command line ----

TEST(MappingCommand, ArgumentsCarryTheLocalAndOutsidePortPairs) {
    // Three outside ports meet three consecutive local ones from the base port up: 6783 with
    // 40001, 6784 with 40002, 6785 with 40003.
    const uint16_t outside[3] = {40001, 40002, 40003};
    std::string text;
    for (const std::string& a : MappingToolArguments("192.168.1.20", 6783, outside)) {
        text += " " + a;
    }
    EXPECT_EQ(text, " -c -m 192.168.1.20 -a 6783 40001 6784 40002 6785 40003");
    text.clear();
    // Without a local address both -c and -m are left out, and the port pairs stay as they were.
    for (const std::string& a : MappingToolArguments("", 7000, outside)) {
        text += " " + a;
    }
    EXPECT_EQ(text, " -a 7000 40001 7001 40002 7002 40003");
}

TEST(MappingCommand, QuotingFollowsTheWindowsArgumentRules) {
    // An argument is put in quotes when it is empty or has a blank or a quote in it. Backslashes
    // are doubled only right before a quote, the closing one included: a\"b has one backslash
    // before its quote, which becomes two, and one more escapes the quote itself, giving three.
    struct Case {
        std::u16string argument;
        std::u16string quoted;
    } cases[] = {
        {u"6783", u"6783"},
        {u"", u"\"\""},
        {u"a b", u"\"a b\""},
        {u"tab\there", u"\"tab\there\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"C:\\dir\\", u"C:\\dir\\"},              // no blank: as it stands
        {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},  // backslash before the closing quote
        {u"a\\\"b", u"\"a\\\\\\\"b\""},            // backslash then quote
        {u"\u00e9t\u00e9 1", u"\"\u00e9t\u00e9 1\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteCommandLineArgument(c.argument), c.quoted);
    }
    // The program's path goes through the same quoting as the arguments: it has a blank and gets
    // quotes, -a stays bare, and "1 2" must reach the tool as one argument.
    EXPECT_EQ(BuildCommandLine(u"C:\\Program Files\\Corvane\\cvupnp.exe", {u"-a", u"1 2"}),
              u"\"C:\\Program Files\\Corvane\\cvupnp.exe\" -a \"1 2\"");
    // The folder keeps its last backslash, so a file name can be appended directly. A bare name
    // has no folder and gives an empty string.
    EXPECT_EQ(FolderOfPath(u"Z:\\build\\bin\\cvrwinclt.exe"), u"Z:\\build\\bin\\");
    EXPECT_EQ(FolderOfPath(u"cvrwinclt.exe"), u"");
}

TEST(MappingToolOptions, CommandLinesAsTheToolReadsThem) {
    // The first case is the very line that MappingToolArguments builds above, so the writing and
    // the reading side are held to the same form. The refused ones cover a local port without its
    // partner, ports outside 1 to 65535, trailing letters, an address of three parts, a missing
    // value, an unknown option and an empty line.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        bool check;
        std::string local;
        size_t pairs;
    } cases[] = {
        {{"-c", "-m", "192.168.1.20", "-a", "6783", "40001", "6784", "40002", "6785", "40003"},
         true,
         true,
         "192.168.1.20",
         3},
        {{"-a", "6783", "40001", "6784", "40002", "6785", "40003"}, true, false, "", 3},
        {{"-a", "6783", "40001"}, true, false, "", 1},
        {{"-a"}, false, false, "", 0},
        {{"-a", "6783"}, false, false, "", 0},
        {{"-a", "6783", "0"}, false, false, "", 0},
        {{"-a", "6783", "65536"}, false, false, "", 0},
        {{"-a", "6783", "4x"}, false, false, "", 0},
        {{"-m", "192.168.1", "-a", "1", "2"}, false, false, "", 0},
        {{"-m"}, false, false, "", 0},
        {{"-x", "-a", "1", "2"}, false, false, "", 0},
        {{}, false, false, "", 0},
    };
    for (const Case& c : cases) {
        cvupnp::Options options;
        std::string error;
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        ASSERT_EQ(cvupnp::ParseOptions(c.args, &options, &error), c.ok) << joined << error;
        if (c.ok) {
            EXPECT_EQ(options.check, c.check) << joined;
            EXPECT_EQ(options.local_ip, c.local) << joined;
            EXPECT_EQ(options.pairs.size(), c.pairs) << joined;
        } else {
            // A refused line must come with a reason.
            EXPECT_FALSE(error.empty()) << joined;
        }
    }
}

// ---- an adapter's decision ----

// Probes answer from a script: per server, a list of answers (0: down) taken in turn; the tool's
// exit code is given.
class ScriptedAdapter : public UpnpAdapter {
public:
    // Takes the script by value because Probe uses it up while the adapter runs.
    ScriptedAdapter(std::map<int, std::vector<uint32_t>> answers, int toolCode)
        : answers_(std::move(answers)), tool_code_(toolCode) {}
    std::vector<int> probed;  // server ports, in order
    std::vector<std::vector<uint16_t>> tool_runs;

    int RunMappingTool(const uint16_t outside[3]) override {
        // Copies the three ports, as the array belongs to the caller. The number of entries later
        // shows whether the tool was run at all.
        tool_runs.push_back({outside[0], outside[1], outside[2]});
        return tool_code_;
    }

protected:
    bool Probe(const talk_base::SocketAddress& server, uint32_t* address, uint16_t* port) override {
        // Recorded before the outcome is known, so failed probes count too. The outside port is
        // 40000 plus the number of probes so far: after two servers that are down, the first
        // success is the third probe and gets 40003.
        probed.push_back(server.port());
        // For a server the script does not name, operator[] adds an empty list, which counts as
        // down. A 0 at the front is not taken off, so such a server stays down for later probes as
        // well.
        std::vector<uint32_t>& left = answers_[server.port()];
        if (left.empty() || left.front() == 0) {
            return false;
        }
        *address = left.front();
        left.erase(left.begin());
        *port = static_cast<uint16_t>(40000 + probed.size());
        return true;
    }

private:
    std::map<int, std::vector<uint32_t>> answers_;
    int tool_code_;
};

class AdapterDecision : public ::testing::Test {
protected:
    void SetUp() override {
        // The ports 1, 2 and 3 serve as the servers' names in the scripts. Nothing connects to
        // them, since ScriptedAdapter answers in place of the network.
        SetTcpStunHosts({talk_base::SocketAddress(0x7F000001, 1),
                         talk_base::SocketAddress(0x7F000001, 2),
                         talk_base::SocketAddress(0x7F000001, 3)});
    }
    // The host list is shared by the whole test program, so it is emptied for the tests that
    // follow.
    void TearDown() override { SetTcpStunHosts({}); }
    LogCapture log_;
};

TEST_F(AdapterDecision, PublicMappedAndUnmapped) {
    const uint32_t local = 0xC0A80114;  // 192.168.1.20
    const uint32_t nat = 0xC6120007;
    // A public adapter shows its own address at the first probe and keeps the base ports.
    // Otherwise three outside ports are needed before the tool runs. In "twice then down" probes 1
    // and 2 give 40001 and 40002, probe 3 fails, and probe 4 at the next server gives 40004. With
    // two ports only, the tool is never run, hence error code 0 in the log.
    struct Case {
        const char* name;
        std::map<int, std::vector<uint32_t>> answers;
        int tool_code;
        bool ok;
        std::vector<int> probed;
        size_t tool_runs;
        std::vector<uint16_t> ports;
        const char* line;  // a log line expected
    } cases[] = {
        {"public at once",
         {{1, {local}}},
         0,
         true,
         {1},
         0,
         {6783, 6784, 6785},
         "detect real IP do not do upnp in this case. IP:192.168.1.20"},
        {"behind a NAT, mapped",
         {{1, {nat, nat, nat}}},
         0,
         true,
         {1, 1, 1},
         1,
         {40001, 40002, 40003},
         "UPNP.exe works successfully port mapping set"},
        {"two servers down, the third works",
         {{1, {0}}, {2, {0}}, {3, {nat, nat, nat}}},
         0,
         true,
         {1, 2, 3, 3, 3},
         1,
         {40003, 40004, 40005},
         "TCPStun: gs2 is not available now"},
        {"twice then down, the next gives the third",
         {{1, {nat, nat, 0}}, {2, {nat}}},
         0,
         true,
         {1, 1, 1, 2},
         1,
         {40001, 40002, 40004},
         "TCPStun: gs1 works fine! port: 40002"},
        {"two ports only",
         {{1, {nat, nat, 0}}},
         0,
         false,
         {1, 1, 1, 2, 3},
         0,
         {0, 0, 0},
         "0xa0040009:UPNP FAILED with error code: 0"},
        {"the tool refuses",
         {{1, {nat, nat, nat}}},
         1718,
         false,
         {1, 1, 1},
         1,
         {0, 0, 0},
         "0xa0040009:UPNP FAILED with error code: 1718"},
        {"every server down",
         {},
         0,
         false,
         {1, 2, 3},
         0,
         {0, 0, 0},
         "TCPStun: gs3 is not available now"},
    };
    for (const Case& c : cases) {
        // The captured log is shared between cases; without clearing it, the count of exactly one
        // line below would include lines from earlier cases.
        LogCapture::Clear();
        ScriptedAdapter adapter(c.answers, c.tool_code);
        adapter.SetLocalIp("192.168.1.20");
        EXPECT_EQ(adapter.CheckPorts(), c.ok) << c.name;
        // The state is kDone after a failure too, so it says that the check has ended and not how.
        EXPECT_EQ(adapter.GetState(), UpnpAdapter::kDone) << c.name;
        EXPECT_EQ(adapter.probed, c.probed) << c.name;
        EXPECT_EQ(adapter.tool_runs.size(), c.tool_runs) << c.name;
        const uint16_t* ports = adapter.entry().entry.ports;
        // A failed check must leave all three ports at 0, even if some probes had already given
        // outside ports.
        EXPECT_EQ(std::vector<uint16_t>(ports, ports + 3), c.ports) << c.name;
        EXPECT_EQ(LogCapture::CountContaining(c.line), 1u) << c.name;
    }
}

// The facade's setting is the adapters' base port.
TEST(UpnpBasePort, TheFacadeSetsTheBasePortTheAdaptersRead) {
    CVR_DeskShare facade(nullptr);
    facade.SetUpnpBasePort(7100);
    EXPECT_EQ(UpnpAdapter::GetBasePort(), 7100);
    // The base port is a setting of the whole program, so the default is put back for the other
    // tests.
    facade.SetUpnpBasePort(kDefaultUpnpBasePort);
    EXPECT_EQ(UpnpAdapter::GetBasePort(), kDefaultUpnpBasePort);
}

TEST_F(AdapterDecision, TheBasePortStaysASetting) {
    // Has to come before the adapter is constructed, which is when the setting counts. The three
    // local ports then run from 7000 to 7002.
    g_upnpBasePort = 7000;
    ScriptedAdapter adapter({{1, {0xC0A80114}}}, 0);  // constructed after the setting
    adapter.SetLocalIp("192.168.1.20");
    EXPECT_TRUE(adapter.CheckPorts());
    EXPECT_EQ(adapter.entry().entry.ports[0], 7000);
    EXPECT_EQ(adapter.entry().entry.ports[2], 7002);
    g_upnpBasePort = kDefaultUpnpBasePort;
}

TEST_F(AdapterDecision, WithoutARunnerTheToolCannotStart) {
    // With no runner set, the base class's own RunMappingTool has nothing to start the tool with.
    // It reports exit code 1, both as its result and through LastToolExitCode, and not 0, which
    // would read as a finished mapping.
    SetMappingToolRunner(nullptr);
    UpnpAdapter adapter;
    adapter.SetLocalIp("192.168.1.20");
    const uint16_t outside[3] = {1, 2, 3};
    EXPECT_EQ(adapter.RunMappingTool(outside), 1);
    EXPECT_EQ(adapter.LastToolExitCode(), 1);
}

// ---- the UPnP callback in host mode ----

// What every adapter of the test computer answers, by local address: public, NAT (mapped by a
// tool that exits 0) or nothing. A gate holds the probes of one address until it is opened.
struct Network {
    // Guards the rest of the struct once callbacks run, because their probes read and write it
    // from other threads while the test changes it.
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, char> kind;  // 'p' public, 'n' behind a NAT, 'x' every server down
    std::vector<std::string> probed;
    std::string gated;
    bool open = true;
    std::vector<LocalNetwork> networks;

    // Takes no lock itself: it is called either before any callback runs or by a caller that
    // already holds `mutex`, which would block if it were locked a second time.
    void Add(const std::string& ip, char k) {
        uint32_t a = 0;
        talk_base::SocketAddress::StringToIP(ip, &a);
        networks.push_back({"eth" + std::to_string(networks.size()), a});
        kind[ip] = k;
    }
};

class NetworkAdapter : public UpnpAdapter {
public:
    explicit NetworkAdapter(Network* net) : net_(net) {}
    int RunMappingTool(const uint16_t*) override { return 0; }

protected:
    bool Probe(const talk_base::SocketAddress&, uint32_t* address, uint16_t* port) override {
        // A unique_lock because the wait below must give up the mutex while it sleeps. Otherwise
        // one held probe would stop the probes of all other adapters, and the test could not open
        // the gate.
        std::unique_lock<std::mutex> lock(net_->mutex);
        // Noted before the gate, so a probe that is being held already shows in the list.
        net_->probed.push_back(GetLocalIp());
        if (GetLocalIp() == net_->gated) {
            net_->cv.wait(lock, [this] { return net_->open; });
        }
        const char k = net_->kind[GetLocalIp()];
        if (k == 'x') {
            return false;
        }
        uint32_t local = 0;
        talk_base::SocketAddress::StringToIP(GetLocalIp(), &local);
        *address = k == 'p' ? local : 0xC6120007;
        // Outside ports 41000 + 4 x the last octet + 1, 2, 3 for the adapter's probes in turn.
        *port = static_cast<uint16_t>(41000 + (local & 0xff) * 4 + ++probes_);
        return true;
    }

private:
    Network* net_;
    int probes_ = 0;
};

class TestCallback : public buzz::UpnpCallback {
public:
    explicit TestCallback(Network* net) : buzz::UpnpCallback(nullptr), net_(net) {}

protected:
    UpnpAdapter* MakeAdapter(const std::string& localIp) override {
        // The adapter is handed over as a plain pointer and no copy is kept here.
        NetworkAdapter* adapter = new NetworkAdapter(net_);
        adapter->SetLocalIp(localIp);
        return adapter;
    }
    std::vector<LocalNetwork> Networks() override {
        // Returns a copy made under the lock, so the test may add or remove networks while the
        // callback works through its own list.
        std::lock_guard<std::mutex> lock(net_->mutex);
        return net_->networks;
    }

private:
    Network* net_;
};

// "address/ptype/port1" for each entry, in list order.
std::vector<std::string> Summary(const std::vector<UpnpAddressEntry>& list) {
    std::vector<std::string> out;
    for (const UpnpAddressEntry& e : list) {
        // In these lists ptype 0 marks an adapter's own address with its local ports and 2 the
        // outside address of a mapping. One adapter behind a NAT thus gives two entries.
        out.push_back(talk_base::SocketAddress::IPToString(e.entry.address) + "/" +
                      std::to_string(e.entry.ptype) + "/" + std::to_string(e.entry.ports[0]));
    }
    return out;
}

class HostMode : public ::testing::Test {
protected:
    // A TCP-STUN server is known (the scripted adapters never reach it), as in host mode.
    void SetUp() override {
        InstallPlainThreadStarter();
        SetTcpStunHosts({talk_base::SocketAddress(0x7F000001, 3478)});
    }
    void TearDown() override { SetTcpStunHosts({}); }
    LogCapture log_;
};

TEST_F(HostMode, QueryProbesTheFirstEightAdaptersInOrder) {
    Network net;
    net.Add("10.0.0.1", 'p');
    net.Add("127.0.1.1", 'p');  // a loopback address on another adapter: skipped
    net.Add("192.168.1.20", 'n');
    net.Add("192.168.2.20", 'x');
    for (int i = 1; i <= 5; ++i)
        net.Add("172.16.0." + std::to_string(i), 'x');
    TestCallback callback(&net);
    // The query waits for the TCP-STUN hosts before it probes, so the order is start, hand over
    // the hosts, wait for the end. The tests read net.probed without the lock afterwards, which is
    // sound because the query thread has ended.
    ASSERT_TRUE(callback.StartQuery(""));
    callback.OnTcpStunHosts("198.18.0.7", {talk_base::SocketAddress(0x7F000001, 3478)});
    ASSERT_TRUE(callback.WaitQueryDone(30000)) << "the query thread did not end";
    // Eight networks looked at (the loopback one among them); the ninth waits for a recheck.
    EXPECT_EQ(net.probed.front(), "10.0.0.1");
    EXPECT_EQ(std::count(net.probed.begin(), net.probed.end(), "172.16.0.5"), 0);
    EXPECT_EQ(std::count(net.probed.begin(), net.probed.end(), "127.0.1.1"), 0);
    const std::vector<std::string> list = Summary(callback.AddressList());
    // Seven adapters give a local entry each and the one behind a NAT adds its mapped one, eight
    // in all. A public adapter and one whose servers are all down look the same here, as both have
    // just the local entry.
    EXPECT_EQ(list, (std::vector<std::string>{"10.0.0.1/0/6783", "192.168.1.20/0/6783",
                                              "198.18.0.7/2/41081", "192.168.2.20/0/6783",
                                              "172.16.0.1/0/6783", "172.16.0.2/0/6783",
                                              "172.16.0.3/0/6783", "172.16.0.4/0/6783"}))
        << ::testing::PrintToString(list);

    // The recheck: the ninth adapter is new, and so is every adapter with one entry only (a
    // public one or one whose mapping failed); the mapped adapter is not.
    LogCapture::Clear();
    callback.RecheckAdapters(10000);
    const std::string newLine = "detect new net work avaliable since last check local IP:";
    EXPECT_EQ(LogCapture::CountContaining(newLine + "172.16.0.5"), 1u);
    EXPECT_EQ(LogCapture::CountContaining(newLine + "10.0.0.1"), 1u);
    EXPECT_EQ(LogCapture::CountContaining(newLine + "192.168.2.20"), 1u);
    EXPECT_EQ(LogCapture::CountContaining(newLine + "192.168.1.20"), 0u);
    // One more than before, the ninth adapter's local entry. The adapters probed again bring
    // entries equal to those already listed, and these are not added twice.
    EXPECT_EQ(Summary(callback.AddressList()).size(), 9u);
}

TEST_F(HostMode, QueryWithoutJingleInfoLogsTheTimeOut) {
    Network net;
    net.Add("10.0.0.1", 'p');
    TestCallback callback(&net);
    // Shortens the wait to 100 ms for the test. The text of the log line still says 30 seconds and
    // is expected word for word.
    callback.SetHostsWait(100);
    ASSERT_TRUE(callback.StartQuery(""));
    ASSERT_TRUE(callback.WaitQueryDone(30000)) << "the query thread did not end";
    EXPECT_EQ(LogCapture::CountContaining("0xa0070001:Wait for Jingle Info get tcp stun host:port "
                                          "time out, wait time 30 seconds"),
              1u);
    EXPECT_TRUE(callback.AddressList().empty());
    EXPECT_TRUE(net.probed.empty());
}

// Jingle info without TCP-STUN servers: the built-in ones are used, on port 19302; a name that
// cannot be looked up is left out rather than probed as address 0 (this computer). The build's
// names lie under ".invalid", so by default the list stays empty.
TEST_F(HostMode, BuiltInTcpStunServersStandInForAnEmptyJingleInfoList) {
    // Kept so that the last line can put the names back; the list is static and shared by all
    // callbacks.
    const std::vector<std::string> builtIn = buzz::UpnpCallback::BuiltInStunServers();
    ASSERT_EQ(builtIn.size(), 2u);
    // ".invalid" is a reserved top-level name that never resolves, so the default names lead to no
    // real computer.
    for (const std::string& name : builtIn) {
        EXPECT_NE(name.find(".invalid"), std::string::npos) << name;
    }
    struct Case {
        const char* name;
        std::vector<std::string> servers;
        std::vector<std::string> expected;
    } cases[] = {
        {"the build's names", builtIn, {}},
        {"one found, one not", {"no-such-host.invalid", "127.0.0.2"}, {"127.0.0.2:19302"}},
        {"both found", {"127.0.0.3", "127.0.0.4"}, {"127.0.0.3:19302", "127.0.0.4:19302"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buzz::UpnpCallback::SetBuiltInStunServers(c.servers);
        Network net;
        // The network has no adapters, so nothing is probed and only the host list that the query
        // leaves behind is looked at.
        TestCallback callback(&net);
        ASSERT_TRUE(callback.StartQuery(""));
        // The empty list is what brings in the built-in names. It also ends the query's wait, as a
        // filled one would.
        callback.OnTcpStunHosts("198.18.0.7", {});
        ASSERT_TRUE(callback.WaitQueryDone(30000)) << "the query thread did not end";
        std::vector<std::string> hosts;
        for (const talk_base::SocketAddress& a : GetTcpStunHosts()) {
            hosts.push_back(a.ToString());
        }
        std::sort(hosts.begin(), hosts.end());  // the list is put in random order
        EXPECT_EQ(hosts, c.expected);
    }
    buzz::UpnpCallback::SetBuiltInStunServers(builtIn);
}

TEST_F(HostMode, RecheckRemovesGoneAdaptersAndAddsLateMappingsLater) {
    Network net;
    net.Add("192.168.1.20", 'n');
    net.Add("192.168.2.20", 'n');
    TestCallback callback(&net);
    // A recheck works without a query before it: against an empty list both adapters are new, and
    // each gives a local and a mapped entry, four in all.
    callback.RecheckAdapters(10000);
    ASSERT_EQ(callback.AddressList().size(), 4u)
        << ::testing::PrintToString(Summary(callback.AddressList()));

    // One adapter goes away; a new one comes whose probe is held past the recheck's wait.
    {
        std::lock_guard<std::mutex> lock(net.mutex);
        // Takes away 192.168.1.20. The change, the new adapter and the gate are set under one
        // lock, so a probe or a look at the networks sees either none of this or all of it.
        net.networks.erase(net.networks.begin());
        net.Add("10.1.0.5", 'n');
        net.gated = "10.1.0.5";
        net.open = false;
    }
    LogCapture::Clear();
    // A wait of 10 ms is sure to run out, because the new adapter's probe stays held until the
    // test opens the gate.
    callback.RecheckAdapters(10);
    // Two lines, since the gone adapter had two entries and a line is written for each one
    // removed.
    EXPECT_EQ(LogCapture::CountContaining("detect old net work unavaliable since last check local "
                                          "IP:192.168.1.20"),
              2u);
    EXPECT_EQ(LogCapture::CountContaining("Wait new UPNP time out! adapter info: MAC "), 1u);
    std::vector<std::string> list = Summary(callback.AddressList());
    EXPECT_EQ(list.size(), 3u) << ::testing::PrintToString(list);
    EXPECT_EQ(list.back(), "10.1.0.5/0/6783");

    // The held probe ends: its mapped entry arrives without another recheck.
    {
        std::lock_guard<std::mutex> lock(net.mutex);
        net.open = true;
    }
    net.cv.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callback.AddressList().size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    list = Summary(callback.AddressList());
    ASSERT_EQ(list.size(), 4u) << "the late mapping never arrived: "
                               << ::testing::PrintToString(list);
    // The first 13 characters are the outside address and the ptype of a mapped entry; the port
    // behind them is not compared.
    EXPECT_EQ(list.back().substr(0, 13), "198.18.0.7/2/");
}

TEST(WaitTables, SixteenHandlesATable) {
    using Tables = std::vector<std::pair<size_t, size_t>>;
    // Each pair is a half-open range of indexes, first and one past the last. Forty items make 0
    // to 16, 16 to 32 and a last table of 8; no items make no table, not an empty one.
    EXPECT_EQ(WaitTables(0), Tables{});
    EXPECT_EQ(WaitTables(1), (Tables{{0, 1}}));
    EXPECT_EQ(WaitTables(16), (Tables{{0, 16}}));
    EXPECT_EQ(WaitTables(17), (Tables{{0, 16}, {16, 17}}));
    EXPECT_EQ(WaitTables(40), (Tables{{0, 16}, {16, 32}, {32, 40}}));
}

// More new addresses than one wait table holds: each is probed and mapped, the recheck's one
// wait covers the later table too (a held probe there ends the wait at its bound, and its mapped
// entry comes later), and nothing is lost between the tables.
TEST_F(HostMode, ARecheckOfMoreThanSixteenNewAddressesMapsThemAll) {
    const int kAdapters = 20;
    Network net;
    for (int i = 1; i <= kAdapters; ++i) {
        net.Add("10.2.0." + std::to_string(i), 'n');
    }
    net.gated = "10.2.0.18";  // in the second table
    net.open = false;
    TestCallback callback(&net);
    const auto started = std::chrono::steady_clock::now();
    // The bound of 300 ms must hold for the whole recheck. The test below allows 20 seconds so
    // that a slow machine does not fail it.
    callback.RecheckAdapters(300);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
        << "the recheck outwaited its bound";
    std::vector<std::string> list = Summary(callback.AddressList());
    for (int i = 1; i <= kAdapters; ++i) {
        const std::string local = "10.2.0." + std::to_string(i) + "/0/6783";
        // The local entry is there for the held adapter too, and exactly once, so an adapter at
        // the border of the tables is neither skipped nor taken twice.
        EXPECT_EQ(std::count(list.begin(), list.end(), local), 1) << local;
    }
    // At least one, for the held adapter; on a slow machine others may miss the 300 ms as well.
    EXPECT_GE(LogCapture::CountContaining("Wait new UPNP time out! adapter info: MAC "), 1u);
    {
        std::lock_guard<std::mutex> lock(net.mutex);
        net.open = true;
    }
    net.cv.notify_all();
    // Every mapped entry arrives: from the recheck or, for the held one, from its wait thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callback.AddressList().size() < size_t(2 * kAdapters) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    list = Summary(callback.AddressList());
    ASSERT_EQ(list.size(), size_t(2 * kAdapters)) << ::testing::PrintToString(list);
    for (int i = 1; i <= kAdapters; ++i) {
        // Outside port 41000 + 4 x the last octet + 1: the adapter's first probe.
        const std::string mapped = "198.18.0.7/2/" + std::to_string(41000 + 4 * i + 1);
        EXPECT_EQ(std::count(list.begin(), list.end(), mapped), 1) << mapped;
    }
    std::lock_guard<std::mutex> lock(net.mutex);
    for (int i = 1; i <= kAdapters; ++i) {
        const std::string ip = "10.2.0." + std::to_string(i);
        EXPECT_GE(std::count(net.probed.begin(), net.probed.end(), ip), 1) << ip;
    }
}

TEST_F(HostMode, TwoCallbacksProbeANewAddressOnce) {
    Network net;
    net.Add("192.168.1.20", 'n');
    net.gated = "192.168.1.20";
    net.open = false;
    TestCallback first(&net), second(&net);
    // Runs on its own thread because the recheck blocks while the probe is held, and the second
    // callback has to act during that time.
    std::thread a([&first] { first.RecheckAdapters(30000); });
    // The first callback's probe holds the address before the second one looks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsAdapterBusy("192.168.1.20") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool started = IsAdapterBusy("192.168.1.20");
    EXPECT_TRUE(started) << "the first probe never started";
    // If the first probe never started, the address would be free, and the second callback would
    // take it and stand at the closed gate itself.
    if (started) {
        second.RecheckAdapters(10000);
    }
    EXPECT_EQ(LogCapture::CountContaining("detect ip:192.168.1.20 is doing upnp port mapping, "
                                          "skip this task"),
              1u);
    {
        std::lock_guard<std::mutex> lock(net.mutex);
        net.open = true;
    }
    net.cv.notify_all();
    // The gate is opened first, whatever happened above, so the join can end. After it no probe is
    // running and net.probed may be read without the lock.
    a.join();
    // Three probes are what one adapter needs for its three outside ports; six would mean that
    // both callbacks had probed.
    EXPECT_EQ(std::count(net.probed.begin(), net.probed.end(), "192.168.1.20"), 3);
    EXPECT_EQ(first.AddressList().size(), 2u);
    EXPECT_EQ(second.AddressList().size(), 1u);  // its local entry only
}

TEST(AdapterLists, ComparisonFindsGoneAndNewNetworks) {
    // Fills in just the local address and the ptype, the two values this comparison is shown with.
    auto e = [](const std::string& ip, uint16_t ptype) {
        UpnpAddressEntry entry;
        entry.localIp = ip;
        entry.entry.ptype = ptype;
        return entry;
    };
    std::vector<UpnpAddressEntry> removed, added;
    CompareAdapterLists({e("10.0.0.2", 0), e("10.0.0.1", 0), e("10.0.0.1", 2), e("10.0.0.3", 0)},
                        {e("10.0.0.1", 0), e("10.0.0.1", 0), e("10.0.0.3", 0), e("10.0.0.3", 0),
                         e("10.0.0.4", 0), e("10.0.0.4", 0)},
                        &removed, &added);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].localIp, "10.0.0.2");
    // 10.0.0.3 has no mapped entry: it meets two current entries and counts as new again.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].localIp, "10.0.0.3");
    EXPECT_EQ(added[1].localIp, "10.0.0.4");
}

TEST(AdapterLists, AddEntryIgnoresEmptyAndEqualEntries) {
    buzz::UpnpCallback callback(nullptr);
    // Of the five calls two leave an entry. Address 0 is ignored, and so are three ports of 0. The
    // fourth call differs from the third only in its fifth argument, 4 instead of 0, and counts as
    // equal; the last has another third port and is new.
    callback.AddEntry(0, 6783, 6784, 6785, 0, 1, "", "10.0.0.1");
    callback.AddEntry(0x0A000001, 0, 0, 0, 0, 1, "", "10.0.0.1");
    callback.AddEntry(0x0A000001, 6783, 6784, 6785, 0, 1, "", "10.0.0.1");
    callback.AddEntry(0x0A000001, 6783, 6784, 6785, 4, 1, "", "10.0.0.1");  // equal: not again
    callback.AddEntry(0x0A000001, 6783, 6784, 6786, 2, 1, "", "10.0.0.1");
    EXPECT_EQ(callback.AddressList().size(), 2u);
}

// ---- the exchange through the XMPP tasks ----

// An in-memory XMPP client of one account's computer: sent stanzas are kept, received ones are
// offered to the registered handlers, and the tasks run at once.
class MemoryClient : public talk_base::TaskRunner, public buzz::XmppClientInterface {
public:
    // The root task belongs to the runner, like every task.
    explicit MemoryClient(const std::string& jid) : jid_(jid), root_(new Root(this)) {}
    // Ends the tasks while this object is still whole. A task that takes itself off the handler
    // list on its way out calls RemoveXmppTask, which needs handlers_; by the time the base
    // destructor runs, that is gone.
    ~MemoryClient() override { AbortAll(); }
    // Just notes that there is work. The tasks run later inside Run, on the caller's thread, so
    // the tests decide when.
    void WakeTasks() override { wake_ = true; }
    // The clock stands still, so no task runs into a time-out of its own.
    int64_t CurrentTime() override { return 1000; }
    buzz::XmppEngine::State GetState() const override { return buzz::XmppEngine::STATE_OPEN; }
    const buzz::Jid& jid() const override { return jid_; }
    std::string NextId() override { return std::to_string(++ids_); }
    buzz::XmppReturnStatus SendStanza(const buzz::XmlElement* stanza) override {
        // Keeps a copy, since the stanza stays the sender's.
        sent.emplace_back(new buzz::XmlElement(*stanza));
        return buzz::XMPP_RETURN_OK;
    }
    buzz::XmppReturnStatus SendStanzaError(const buzz::XmlElement*, int,
                                           const std::string&) override {
        return buzz::XMPP_RETURN_OK;
    }
    void AddXmppTask(buzz::XmppStanzaHandler* task, buzz::XmppEngine::HandlerLevel) override {
        handlers_.push_back(task);
    }
    void RemoveXmppTask(buzz::XmppStanzaHandler* task) override {
        handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), task), handlers_.end());
    }
    void Run() {
        while (wake_) {
            // Cleared before the tasks run: one that wakes the runner during RunTasks sets the
            // flag again and gets another pass, where clearing it afterwards would lose that wake.
            wake_ = false;
            RunTasks();
        }
    }
    bool Receive(const buzz::XmlElement& stanza) {
        // Works on a copy because a handler may take itself off the list while it handles the
        // stanza, which would upset a loop over handlers_ itself.
        const std::vector<buzz::XmppStanzaHandler*> handlers = handlers_;
        bool taken = false;
        for (buzz::XmppStanzaHandler* handler : handlers) {
            if (handler->HandleStanza(&stanza)) {
                taken = true;
                break;
            }
        }
        // Accepting a stanza may only queue it for a task. Running the tasks here means that an
        // answer is in `sent`, or an event is set, by the time Receive returns.
        Run();
        return taken;
    }
    buzz::XmppTaskParentInterface* parent() { return root_; }
    std::vector<std::unique_ptr<buzz::XmlElement>> sent;

private:
    struct Root : buzz::XmppTaskParentInterface {
        explicit Root(MemoryClient* c) : XmppTaskParentInterface(c), client(c) {}
        buzz::XmppClientInterface* GetClient() override { return client; }
        // If started, the root blocks at once instead of finishing, so it remains as the parent of
        // the other tasks.
        int ProcessStart() override { return STATE_BLOCKED; }
        MemoryClient* client;
    };
    buzz::Jid jid_;
    Root* root_;
    bool wake_ = false;
    int ids_ = 0;
    std::vector<buzz::XmppStanzaHandler*> handlers_;
};

// The stanza as the other computer receives it, with its sender.
buzz::XmlElement Delivered(const buzz::XmlElement& sent, const std::string& from) {
    // The sent stanza stays as it was, so a test can deliver it again under another sender.
    buzz::XmlElement copy(sent);
    copy.SetAttr(buzz::QN_FROM, from);
    return copy;
}

TEST_F(HostMode, AClientAnswersWithItsLocalAdaptersAndTheAskerWakes) {
    // The answering computer is a client: no TCP-STUN servers, so nothing is probed or mapped.
    SetTcpStunHosts({});
    Network net;
    net.Add("192.168.1.20", 'n');
    net.Add("10.0.0.1", 'n');
    MemoryClient answering("user@cvr.test/client"), asking("user@cvr.test/streamer");

    // Replaces just the list of networks and keeps the real adapters of the base class, unlike
    // TestCallback. That works without a network because the host list is empty.
    class AdaptersOf : public buzz::UpnpCallback {
    public:
        explicit AdaptersOf(Network* net) : buzz::UpnpCallback(nullptr), net_(net) {}
        std::vector<LocalNetwork> Networks() override { return net_->networks; }

    private:
        Network* net_;
    } answerer(&net);
    // An answer stored earlier is dropped by the recheck before the answer goes out.
    answerer.OnResponse({[] {
                            // Its local address belongs to none of the networks above, so the
                            // recheck counts it as gone. The final comparison with exactly two
                            // entries shows that it was not sent.
                            UpnpAddressEntry old;
                            old.entry.address = 0xC6120063;
                            old.entry.ports[0] = 9;
                            old.localIp = "198.18.0.99";
                            return old;
                        }()},
                        0);
    ASSERT_TRUE(answerer.CreateInTask(answering.parent(), 0));

    ClosableEvent answered;
    buzz::UpnpCallback asker(nullptr);
    asker.SetPeer(buzz::Jid("user@cvr.test/client"));
    asker.SetResultEvent(&answered);
    // The task that takes the answer is registered before the request goes out, so an answer
    // cannot arrive without a handler.
    ASSERT_TRUE(asker.CreateBoundInTask(asking.parent(), "user@cvr.test/client", 1));
    ASSERT_TRUE(asker.SendRequest(asking.parent(), buzz::ADDRESS_INFO, 0x15));
    // SendRequest has only queued its task; the stanza appears in `sent` once the tasks have run.
    asking.Run();
    ASSERT_EQ(asking.sent.size(), 1u);
    EXPECT_EQ(asking.sent[0]->Attr(buzz::QN_TO), "user@cvr.test/client");

    ASSERT_TRUE(answering.Receive(Delivered(*asking.sent[0], "user@cvr.test/streamer")));
    ASSERT_EQ(answering.sent.size(), 1u);
    EXPECT_EQ(answerer.flag(), 0x15u);  // the request's flag word, carried back
    // A stanza from another account is not taken.
    EXPECT_FALSE(answering.Receive(Delivered(*asking.sent[0], "other@cvr.test/streamer")));

    ASSERT_TRUE(asking.Receive(Delivered(*answering.sent[0], "user@cvr.test/client")));
    // A wait of 0 does not block: the event must already be set when Receive returns.
    ASSERT_TRUE(answered.Wait(0)) << "the answer did not wake the asker";
    EXPECT_EQ(asker.flag(), 0x15u);
    std::vector<std::string> got;
    for (const UpnpAddressEntry& e : asker.AddressList()) {
        got.push_back(talk_base::SocketAddress::IPToString(e.entry.address) + "/" +
                      std::to_string(e.entry.ptype) + "/" + std::to_string(e.entry.ports[0]) + "," +
                      std::to_string(e.entry.ports[1]) + "," + std::to_string(e.entry.ports[2]));
    }
    // Parsed answers hold addresses in network byte order.
    for (std::string& g : got) {
        uint32_t a = 0;
        talk_base::SocketAddress::StringToIP(g.substr(0, g.find('/')), &a);
        g = talk_base::SocketAddress::IPToString(ntohl(a)) + g.substr(g.find('/'));
    }
    // Sorted as text, so the order in which the adapters were listed is no part of the check.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1/0/6783,6784,6785",
                                             "192.168.1.20/0/6783,6784,6785"}));
}

// A bound in-task of delivery kind 1 hands its answer straight over; of kind 0 only under the
// peer's lock in g_queryJidLocks, so an answer for a peer that has no lock, or whose callback was
// released before it came, is dropped. Either way the first answer ends the task.
TEST(QueryJidLocks, AnAnswerReachesOnlyACallbackThatIsNotReleased) {
    const std::string peer = "user@cvr.test/streamer";
    struct Case {
        const char* name;
        int deliveryKind;
        bool lockAdded;  // as PreQueryStart_Multi adds it
        bool released;   // as CleanUpQuery_Multi releases the callback before the answer
        bool delivered;
    };
    const Case cases[] = {
        {"straight delivery", 1, false, false, true},
        {"under the peer's lock", 0, true, false, true},
        {"the peer has no lock", 0, false, false, false},
        {"released before the answer", 0, true, true, false},
    };
    for (const Case& c : cases) {
        // A fresh client for each case, so no task or handler of an earlier one can take the
        // answer.
        MemoryClient asking("user@cvr.test/client");
        ClosableEvent answered;
        buzz::UpnpCallback asker(nullptr);
        asker.SetPeer(buzz::Jid(peer));
        asker.SetResultEvent(&answered);
        if (c.lockAdded) {
            AddQueryJidLock(peer);
        }
        ASSERT_TRUE(asker.CreateBoundInTask(asking.parent(), peer, c.deliveryKind)) << c.name;
        ASSERT_TRUE(asker.SendRequest(asking.parent(), buzz::ADDRESS_LIST, 0)) << c.name;
        asking.Run();
        // Release also removes the peer's lock from the global table, so the late answer finds no
        // lock and is dropped without touching the callback's list.
        if (c.released) {
            asker.Release(peer);
            EXPECT_EQ(g_queryJidLocks.count(peer), 0u) << c.name << ": the lock stayed";
        }
        UpnpAddressEntry e;
        e.entry.address = 0xC0A80105;
        e.entry.ports[0] = 6783;
        e.entry.ports[1] = 6784;
        e.entry.ports[2] = 6785;
        // The unique_ptr takes over the new element. Its id "own-id" is not the one of the request
        // sent above, and the task takes the answer all the same.
        std::unique_ptr<buzz::XmlElement> answer(
            buzz::MakeAddressAnswer("own-id", "user@cvr.test/client", {e}, buzz::ADDRESS_LIST, 0));
        // True in all four cases: the task accepts the stanza even when the answer is then
        // dropped. Whether it got through shows in the event, in answered() and in the list.
        EXPECT_TRUE(asking.Receive(Delivered(*answer, peer))) << c.name;
        EXPECT_EQ(answered.Wait(0), c.delivered) << c.name;
        EXPECT_EQ(asker.answered(), c.delivered) << c.name;
        EXPECT_EQ(asker.AddressList().size(), c.delivered ? 1u : 0u) << c.name;
        // The same answer offered once more finds no handler, because the first one ended the
        // task, dropped or not.
        EXPECT_FALSE(asking.Receive(Delivered(*answer, peer))) << c.name << ": the task went on";
        // Leaves the global table without this peer for the next case. In the last case it is the
        // second release, which must do no harm.
        asker.Release(peer);
        EXPECT_EQ(g_queryJidLocks.count(peer), 0u) << c.name;
    }
}

}  // namespace
