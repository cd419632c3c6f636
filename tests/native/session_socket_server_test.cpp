// The worker thread's socket server: sockets served in the thread's own message loop (their
// events on that thread, messages still on time), and the packet sockets over them: UDP
// datagrams, and TCP framed as the session library frames packets (two bytes of length, most
// significant first), checked against a plain socket that writes and reads the bytes itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/asyncpacketsocket.h"
#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/p2p/portable/physicalsocketserver.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

using talk_base::AsyncPacketSocket;
using talk_base::AsyncTCPSocket;
using talk_base::AsyncUDPSocket;
using talk_base::SocketAddress;

namespace {

// What the worker saw, read under `mutex`.
struct Seen : sigslot::has_slots<> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> packets;
    std::vector<SocketAddress> from;
    std::vector<bool> on_worker;
    talk_base::Thread* worker = nullptr;
    int connected = 0;
    std::vector<int> closed;
    std::vector<std::unique_ptr<AsyncTCPSocket>> accepted;

    void OnPacket(const char* data, size_t size, const SocketAddress& address, AsyncPacketSocket*) {
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(data, size);
        from.push_back(address);
        on_worker.push_back(talk_base::Thread::Current() == worker);
        changed.notify_all();
    }
    void OnConnect(AsyncTCPSocket*) {
        std::lock_guard<std::mutex> lock(mutex);
        ++connected;
        changed.notify_all();
    }
    void OnClose(AsyncTCPSocket*, int error) {
        std::lock_guard<std::mutex> lock(mutex);
        closed.push_back(error);
        changed.notify_all();
    }
    void OnNew(AsyncTCPSocket*, AsyncTCPSocket* socket) {
        socket->SignalReadPacket.connect(this, &Seen::OnPacket);
        socket->SignalClose.connect(this, &Seen::OnClose);
        std::lock_guard<std::mutex> lock(mutex);
        accepted.emplace_back(socket);
        changed.notify_all();
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
};

class SocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
        seen_.worker = &worker_;
        RunOn(&worker_, [this] { server_ = talk_base::PhysicalSocketServer::Ensure(&worker_); });
        ASSERT_NE(nullptr, server_);
    }
    void TearDown() override {
        RunOn(&worker_, [this] {
            sockets_.clear();
            seen_.accepted.clear();
        });
        worker_.Stop();
    }
    AsyncPacketSocket* Keep(AsyncPacketSocket* socket) {
        sockets_.emplace_back(socket);
        return socket;
    }
    // A TCP socket listening on 127.0.0.1 whose connections `seen_` takes.
    AsyncTCPSocket* Listener() {
        AsyncTCPSocket* listener = nullptr;
        RunOn(&worker_, [&] {
            listener = AsyncTCPSocket::Create(server_, true);
            Keep(listener);
            EXPECT_EQ(0, listener->Bind(SocketAddress("127.0.0.1", 0)));
            EXPECT_EQ(0, listener->Listen(5));
            listener->SignalNewConnection.connect(&seen_, &Seen::OnNew);
        });
        return listener;
    }

    talk_base::Thread worker_;
    talk_base::SocketServer* server_ = nullptr;
    Seen seen_;
    std::vector<std::unique_ptr<AsyncPacketSocket>> sockets_;  // worker thread
};

TEST_F(SocketServerTest, TheThreadKeepsItsServerAndItsMessagesStayOnTime) {
    talk_base::SocketServer* again = nullptr;
    RunOn(&worker_, [&] { again = talk_base::PhysicalSocketServer::Ensure(&worker_); });
    EXPECT_EQ(server_, again);
    // A delayed message is not held up by the wait for sockets.
    struct Timer : talk_base::MessageHandler {
        std::mutex mutex;
        std::condition_variable cv;
        int64_t fired = 0;
        void OnMessage(talk_base::Message*) override {
            std::lock_guard<std::mutex> lock(mutex);
            fired = talk_base::TimeMs();
            cv.notify_all();
        }
    } timer;
    RunOn(&worker_, [this] { Keep(AsyncUDPSocket::Create(server_)); });
    const int64_t posted = talk_base::TimeMs();
    worker_.PostDelayed(120, &timer);
    ASSERT_TRUE(WaitFor(timer.mutex, timer.cv, 20, [&] { return timer.fired != 0; }));
    EXPECT_GE(timer.fired - posted, 120);
    worker_.Clear(&timer);
}

TEST_F(SocketServerTest, DatagramsArriveOnTheWorkerFromAnyThreadsSend) {
    AsyncPacketSocket* a = nullptr;
    AsyncPacketSocket* b = nullptr;
    RunOn(&worker_, [&] {
        a = Keep(AsyncUDPSocket::Create(server_));
        b = Keep(AsyncUDPSocket::Create(server_));
        ASSERT_EQ(0, a->Bind(SocketAddress("127.0.0.1", 0)));
        ASSERT_EQ(0, b->Bind(SocketAddress("127.0.0.1", 0)));
        b->SignalReadPacket.connect(&seen_, &Seen::OnPacket);
    });
    const SocketAddress to = b->GetLocalAddress();
    ASSERT_NE(0, to.port());
    // Sent from this thread while the worker waits in its server; a burst larger than one
    // read event takes.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(5, a->SendTo(("pkt" + std::to_string(i % 10) + "!").data(), 5, to));
    ASSERT_TRUE(
        WaitFor(seen_.mutex, seen_.changed, 20, [&] { return seen_.packets.size() == 100; }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ("pkt0!", seen_.packets[0]);
    EXPECT_EQ("pkt9!", seen_.packets[99]);
    EXPECT_EQ(a->GetLocalAddress(), seen_.from[0]);
    for (bool on_worker : seen_.on_worker)
        EXPECT_TRUE(on_worker);
}

// A plain blocking socket on this thread, as a peer we did not write.
int PlainConnect(const SocketAddress& to) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port());
    a.sin_addr.s_addr = htonl(to.ip());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ReadExactly(int fd, size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
        ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buffer, size_t(got));
    }
    return out;
}

TEST_F(SocketServerTest, TcpPacketsAreFramedWithTheirLength) {
    AsyncTCPSocket* listener = Listener();
    const int fd = PlainConnect(listener->GetLocalAddress());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor(seen_.mutex, seen_.changed, 20, [&] { return !seen_.accepted.empty(); }));
    // Frames written a byte at a time arrive as whole packets: an empty one, a short one and
    // one of the largest size.
    const std::string big(65535, 'x');
    std::string wire = std::string("\x00\x00", 2) + std::string("\x00\x03", 2) + "abc" +
                       std::string("\xff\xff", 2) + big;
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(1, send(fd, &wire[i], 1, 0));
    ASSERT_EQ(ssize_t(wire.size() - 64), send(fd, wire.data() + 64, wire.size() - 64, 0));
    ASSERT_TRUE(WaitFor(seen_.mutex, seen_.changed, 20, [&] { return seen_.packets.size() == 3; }));
    {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        EXPECT_EQ("", seen_.packets[0]);
        EXPECT_EQ("abc", seen_.packets[1]);
        EXPECT_EQ(big, seen_.packets[2]);
    }
    // And our packets go out framed the same way; one too large for a frame is refused.
    AsyncTCPSocket* served = nullptr;
    {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        served = seen_.accepted[0].get();
    }
    EXPECT_EQ(5, served->Send("hello", 5));
    EXPECT_EQ(0, served->Send("", 0));
    EXPECT_EQ(std::string("\x00\x05hello\x00\x00", 9), ReadExactly(fd, 9));
    const std::string too_big(65536, 'y');
    EXPECT_EQ(-1, served->Send(too_big.data(), too_big.size()));
    EXPECT_EQ(talk_base::Socket::kErrorMessageSize, served->GetError());
    // The peer's close reaches the worker as a close with no error.
    close(fd);
    ASSERT_TRUE(WaitFor(seen_.mutex, seen_.changed, 20, [&] { return !seen_.closed.empty(); }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(0, seen_.closed[0]);
}

TEST_F(SocketServerTest, AConnectionConnectsOrReportsWhyNot) {
    // A port that nothing listens on: bound, then closed.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    const SocketAddress refused("127.0.0.1", ntohs(a.sin_port));
    close(probe);

    AsyncTCPSocket* listener = Listener();
    AsyncTCPSocket* good = nullptr;
    AsyncTCPSocket* bad = nullptr;
    RunOn(&worker_, [&] {
        good = AsyncTCPSocket::Create(server_, false);
        bad = AsyncTCPSocket::Create(server_, false);
        Keep(good);
        Keep(bad);
        for (AsyncTCPSocket* s : {good, bad}) {
            s->SignalConnect.connect(&seen_, &Seen::OnConnect);
            s->SignalClose.connect(&seen_, &Seen::OnClose);
            s->SignalReadPacket.connect(&seen_, &Seen::OnPacket);
            ASSERT_EQ(0, s->Bind(SocketAddress("127.0.0.1", 0)));
        }
        EXPECT_EQ(0, good->Connect(listener->GetLocalAddress()));
        EXPECT_EQ(0, bad->Connect(refused));
    });
    ASSERT_TRUE(WaitFor(seen_.mutex, seen_.changed, 20, [&] {
        return seen_.connected == 1 && seen_.closed.size() == 1 && seen_.accepted.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        EXPECT_EQ(ECONNREFUSED, seen_.closed[0]);
    }
    EXPECT_EQ(talk_base::AsyncSocket::CS_CONNECTED, good->GetState());
    EXPECT_EQ(talk_base::AsyncSocket::CS_CLOSED, bad->GetState());
    // Packets both ways over the connection our two sockets made.
    AsyncTCPSocket* served = nullptr;
    {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        served = seen_.accepted[0].get();
    }
    EXPECT_EQ(4, good->Send("ping", 4));
    EXPECT_EQ(4, served->Send("pong", 4));
    ASSERT_TRUE(WaitFor(seen_.mutex, seen_.changed, 20, [&] { return seen_.packets.size() == 2; }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    std::vector<std::string> got = seen_.packets;
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"ping", "pong"}), got);
}

// A sender on another thread sends on a TCP socket while the worker closes it for the peer's
// close, which the socket's own events report. The descriptor stays the socket's until the
// socket is destroyed: the sender's later sends fail as sends on a closed connection, not as
// sends on a descriptor that is no longer there (EBADF), and none of its bytes reach the
// sockets the worker makes right after the close, which would have taken the number had the
// close given it back. Rounds of it, so that sends fall on both sides of the close.
TEST_F(SocketServerTest, ASenderNeverWritesIntoTheDescriptorOfAConnectionTheWorkerClosed) {
    // On the worker, in the close's own event: a new pair of sockets, which takes the lowest
    // free descriptor numbers.
    struct Taker : sigslot::has_slots<> {
        int fds[2] = {-1, -1};
        void OnClose(AsyncTCPSocket*, int) {
            EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
        }
    };
    AsyncTCPSocket* listener = Listener();
    const int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int peer = PlainConnect(listener->GetLocalAddress());
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(WaitFor(seen_.mutex, seen_.changed, 20,
                            [&] { return int(seen_.accepted.size()) == round + 1; }));
        AsyncTCPSocket* served = nullptr;
        {
            std::lock_guard<std::mutex> lock(seen_.mutex);
            served = seen_.accepted[size_t(round)].get();
        }
        Taker taker;
        RunOn(&worker_, [&] { served->SignalClose.connect(&taker, &Taker::OnClose); });
        // The peer reads everything, so that the sender's packets go out and its sends reach
        // the descriptor each time.
        std::thread reader([peer] {
            char buffer[65536];
            while (recv(peer, buffer, sizeof buffer, 0) > 0) {
            }
        });
        std::atomic<int> sends{0};
        std::atomic<int> failed_error{0};
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            const std::string packet(200, 'S');
            while (!stop) {
                if (served->Send(packet.data(), packet.size()) < 0) {
                    failed_error = served->GetError();
                    return;
                }
                ++sends;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sends < 50 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The peer goes: the worker reads the end of the stream and closes the socket.
        shutdown(peer, SHUT_RDWR);
        const bool closed = WaitFor(seen_.mutex, seen_.changed, 20,
                                    [&] { return int(seen_.closed.size()) == round + 1; });
        while (failed_error == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        stop = true;
        sender.join();
        reader.join();
        close(peer);
        ASSERT_TRUE(closed) << "the worker never saw the peer's close";
        // The close's event is over on the worker once this runs there.
        RunOn(&worker_, [&] { served->SignalClose.disconnect(&taker); });
        EXPECT_GE(sends, 50);
        EXPECT_NE(0, failed_error.load()) << "the sends never failed after the close";
        EXPECT_NE(EBADF, failed_error.load()) << "a send went to a descriptor the socket gave up";
        ASSERT_GE(taker.fds[1], 0);
        char got[256];
        EXPECT_EQ(-1, recv(taker.fds[1], got, sizeof got, 0))
            << "the sender's bytes reached a socket made after the close";
        close(taker.fds[0]);
        close(taker.fds[1]);
    }
}

}  // namespace
