// socket_stream over loopback (inside the test namespace): connects, exact transfers, closes
// half-way, the receive time-out rule and the log lines that go with them.
#include "wine_gtest.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/socket_stream.h"
#include "log_capture.h"

namespace {

struct PieceJob {
    SOCKET s;
    const std::vector<char>* data;
};

DWORD WINAPI SendInPieces(void* p) {
    auto* job = static_cast<PieceJob*>(p);
    for (size_t at = 0; at < job->data->size(); at += 1000) {
        if (send(job->s, job->data->data() + at, 1000, 0) != 1000) {
            return 1;
        }
    }
    return 0;
}

DWORD WINAPI SendSlowly(void* p) {
    SOCKET s = *static_cast<SOCKET*>(p);
    for (int i = 0; i < 4; ++i) {
        Sleep(250);  // several time-outs of the reader between two bytes
        send(s, "k", 1, 0);
    }
    return 0;
}

class SocketStream : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        g_logManager.AddLogger(new CaptureLogger(&log_));
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        int length = sizeof(address);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override {
        socket_stream::bind_command_channel_flag(nullptr);
        if (peer_ != INVALID_SOCKET) {
            closesocket(peer_);
        }
        closesocket(listener_);
        g_logManager.RemoveAll();
        WSACleanup();
    }
    void Connect(socket_stream* stream) {
        ASSERT_TRUE(stream->create());
        ASSERT_TRUE(stream->connect_with_timeout("127.0.0.1", port_));
        peer_ = accept(listener_, nullptr, nullptr);
        ASSERT_NE(peer_, INVALID_SOCKET);
    }
    int CountLog(const std::string& text) { return LogCount(log_, text); }

    WSADATA wsa_ = {};
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::vector<std::string> log_;
};

TEST_F(SocketStream, ExactSendAndReceiveOverLoopback) {
    socket_stream stream;
    EXPECT_FALSE(stream.is_valid());
    Connect(&stream);
    EXPECT_TRUE(stream.is_valid());
    EXPECT_EQ(ntohs(stream.peer_address().sin_port), port_);
    EXPECT_TRUE(stream.set_keep_alive());
    // Blocking again after the connect: a quiet receive waits for its time-out.
    stream.set_timeout(30);
    char byte;
    EXPECT_EQ(::recv(stream.handle(), &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    stream.set_timeout(socket_stream::kDefaultTimeoutMs);

    std::vector<char> big(200000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = char(i * 7);
    }
    // The peer sends in small pieces; the receive still returns only when all have arrived.
    PieceJob job = {peer_, &big};
    HANDLE sender = CreateThread(nullptr, 0, SendInPieces, &job, 0, nullptr);
    std::vector<char> got(big.size());
    EXPECT_EQ(stream.recv(got.data(), int(got.size())), int(got.size()));
    EXPECT_EQ(got, big);
    ASSERT_EQ(WaitForSingleObject(sender, 10000), WAIT_OBJECT_0);
    CloseHandle(sender);

    EXPECT_EQ(stream.recv(got.data(), 0), 0);
    EXPECT_EQ(stream.send("hello", 5), 5);
    char hello[5];
    ASSERT_EQ(recv(peer_, hello, 5, MSG_WAITALL), 5);
    EXPECT_EQ(memcmp(hello, "hello", 5), 0);
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(stream.is_valid());
    EXPECT_TRUE(stream.close());
    EXPECT_EQ(stream.send("x", 1), -1);
    EXPECT_EQ(CountLog("(socket_stream::send) socket send error: [0x"), 1);
}

TEST_F(SocketStream, RefusedConnectFailsPromptly) {
    closesocket(listener_);  // the port is free and nobody listens on it
    listener_ = INVALID_SOCKET;
    socket_stream stream;
    ASSERT_TRUE(stream.create());
    DWORD start = GetTickCount();
    EXPECT_FALSE(stream.connect_with_timeout("127.0.0.1", port_));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(CountLog("(socket_stream::connect_with_timeout) connect with timeout error: [0x"), 1);
}

TEST_F(SocketStream, ConnectToAPeerThatDoesNotAnswerTimesOut) {
    // A listener whose accept queue is full drops further connection requests unanswered.
    closesocket(listener_);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener_, 0), 0);
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 4; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long non_blocking = 1;
        ioctlsocket(s, FIONBIO, &non_blocking);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(s);
    }
    Sleep(100);
    socket_stream stream;
    ASSERT_TRUE(stream.create());
    DWORD start = GetTickCount();
    EXPECT_FALSE(stream.connect_with_timeout("127.0.0.1", port_, 500));
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 400u);
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(CountLog("connect with timeout error: [0x274C]"), 1);  // WSAETIMEDOUT
    for (SOCKET s : fillers) {
        closesocket(s);
    }
}

TEST_F(SocketStream, ConnectNeedsACreatedSocketAndAHost) {
    socket_stream stream;
    EXPECT_FALSE(stream.connect_with_timeout("127.0.0.1", port_));
    EXPECT_FALSE(stream.connect("127.0.0.1", port_));
    ASSERT_TRUE(stream.create());
    EXPECT_FALSE(stream.connect_with_timeout(nullptr, port_));
    EXPECT_TRUE(stream.connect("127.0.0.1", port_));
}

TEST_F(SocketStream, PeerClosingInTheMiddleOfAnExactReceiveFails) {
    for (bool command_channel : {false, true}) {
        SCOPED_TRACE(command_channel);
        volatile bool flag = command_channel;
        socket_stream::bind_command_channel_flag(&flag);
        socket_stream stream;
        Connect(&stream);
        ASSERT_EQ(send(peer_, "abc", 3, 0), 3);
        closesocket(peer_);
        peer_ = INVALID_SOCKET;
        char buffer[10];
        DWORD start = GetTickCount();
        EXPECT_EQ(stream.recv(buffer, sizeof(buffer)), -1);
        EXPECT_LT(GetTickCount() - start, 5000u);
        socket_stream::bind_command_channel_flag(nullptr);
    }
}

TEST_F(SocketStream, QuietPeerFailsAtTheFirstTimeOutWithoutTheCommandChannel) {
    socket_stream stream;
    Connect(&stream);
    stream.set_timeout(30);
    char buffer[4];
    EXPECT_EQ(stream.recv(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(CountLog("(socket_stream::recv) socket recv error: [0x"), 1);
}

// A socket outside the session (discovery probes) keeps its own time-out while a session
// uses the command channel.
TEST_F(SocketStream, SocketOutsideTheSessionIgnoresTheCommandChannel) {
    volatile bool flag = true;
    socket_stream::bind_command_channel_flag(&flag);
    socket_stream stream;
    stream.follow_command_channel(false);
    Connect(&stream);
    stream.set_timeout(30);
    char buffer[4];
    EXPECT_EQ(stream.recv(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(CountLog("(socket_stream::recv) socket recv error: [0x"), 1);
    EXPECT_EQ(CountLog("WSAETIMEDOUT"), 0);
}

TEST_F(SocketStream, QuietPeerFailsAtTheFifteenthTimeOutWithTheCommandChannel) {
    volatile bool flag = true;
    socket_stream::bind_command_channel_flag(&flag);
    socket_stream stream;
    Connect(&stream);
    stream.set_timeout(30);
    char buffer[4];
    EXPECT_EQ(stream.recv(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(CountLog("(socket_stream::recv) socket recv error: WSAETIMEDOUT"), 15);
    EXPECT_EQ(CountLog("(socket_stream::recv) socket recv error WSAETIMEDOUT[15], break"), 1);
}

TEST_F(SocketStream, DataAfterAFewTimeOutsKeepsTheReceiveAlive) {
    volatile bool flag = true;
    socket_stream::bind_command_channel_flag(&flag);
    socket_stream stream;
    Connect(&stream);
    stream.set_timeout(30);
    HANDLE sender = CreateThread(nullptr, 0, SendSlowly, &peer_, 0, nullptr);
    char buffer[4];
    EXPECT_EQ(stream.recv(buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "kkkk");
    EXPECT_GE(CountLog("socket recv error: WSAETIMEDOUT"), 4);
    EXPECT_EQ(CountLog("break"), 0);
    WaitForSingleObject(sender, 5000);
    CloseHandle(sender);
}

TEST_F(SocketStream, BlockReceiveTakesOneWholeCommandReply) {
    socket_stream stream;
    Connect(&stream);
    char reply[64];
    memset(reply, 0x5A, sizeof(reply));
    ASSERT_EQ(send(peer_, reply, 20, 0), 20);
    ASSERT_EQ(send(peer_, reply + 20, 44, 0), 44);
    EXPECT_EQ(stream.wait_readable(), 1);
    char got[64] = {};
    EXPECT_EQ(stream.block_recv(got), 64);
    EXPECT_EQ(memcmp(got, reply, 64), 0);

    ASSERT_EQ(send(peer_, reply, 10, 0), 10);
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
    EXPECT_EQ(stream.block_recv(got), -1);
    EXPECT_EQ(CountLog("(socket_stream::block_recv) socket block_recv error: [0x"), 1);
}

}  // namespace

namespace {

struct BlockedReceive {
    socket_stream* stream;
    char buffer[8];
    volatile LONG result;  // 1 while the receive runs
};

DWORD WINAPI ReceiveEight(void* p) {
    auto* job = static_cast<BlockedReceive*>(p);
    InterlockedExchange(&job->result, job->stream->recv(job->buffer, sizeof(job->buffer)));
    return 0;
}

}  // namespace

// A session socket is closed by one thread while another is blocked receiving on it, and the
// owner reconnects the same object at once. The blocked receive must fail and must never take
// the new connection's bytes, even though the system may hand out the same handle number.
TEST_F(SocketStream, CloseFromAnotherThreadNeverHandsTheNextSocketsBytesToTheOldReceive) {
    socket_stream stream;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Connect(&stream);
        BlockedReceive job = {&stream, {}, 1};
        HANDLE reader = CreateThread(nullptr, 0, ReceiveEight, &job, 0, nullptr);
        ASSERT_NE(reader, nullptr);
        // Bounded wait until the reader holds the handle (this object holds it too).
        const DWORD start = GetTickCount();
        while (stream.holders() < 2 && GetTickCount() - start < 20000) {
            Sleep(1);
        }
        ASSERT_EQ(stream.holders(), 2) << "the reader never started its receive";
        const SOCKET old = stream.handle();
        EXPECT_TRUE(stream.close());
        closesocket(peer_);
        peer_ = INVALID_SOCKET;

        Connect(&stream);
        if (InterlockedCompareExchange(&job.result, 1, 1) == 1) {
            // The old receive may still be running: its handle is still held, so the new
            // socket cannot carry its number.
            EXPECT_NE(stream.handle(), old);
        }
        ASSERT_EQ(send(peer_, "NEWBYTES", 8, 0), 8);
        char got[8] = {};
        EXPECT_EQ(stream.recv(got, sizeof(got)), 8);
        EXPECT_EQ(std::string(got, 8), "NEWBYTES");
        ASSERT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0) << "the old receive hung";
        CloseHandle(reader);
        EXPECT_EQ(job.result, -1);
        EXPECT_TRUE(stream.close());
        closesocket(peer_);
        peer_ = INVALID_SOCKET;
    }
}

namespace {

// After a pause: sends the bytes (when there are any) and raises the flag (when there is one).
struct LateAction {
    DWORD delayMs;
    SOCKET peer;
    const char* bytes;
    volatile LONG* flag;
    volatile DWORD doneAt;
};

DWORD WINAPI ActLate(void* p) {
    auto* job = static_cast<LateAction*>(p);
    Sleep(job->delayMs);
    if (job->bytes) {
        send(job->peer, job->bytes, int(strlen(job->bytes)), 0);
    }
    if (job->flag) {
        InterlockedExchange(job->flag, 1);
    }
    job->doneAt = GetTickCount();
    return 0;
}

bool FlagRaised(void* flag) {
    return InterlockedCompareExchange(static_cast<volatile LONG*>(flag), 1, 1) == 1;
}

}  // namespace

// A receive that waits in 30 ms slices: a package that arrives in parts across many quiet slices
// is read whole (quiet slices are neither failures nor logged time-outs), a stop raised while it
// waits half-way through ends it within a few slices, and a quiet stretch as long as quietMs
// counts as one time-out of the usual rule.
TEST_F(SocketStream, SlicedReceiveKeepsItsBytesAndSeesAStopWithinASlice) {
    struct Case {
        const char* name;
        const char* late;  // sent 300 ms after "abc"
        bool stop;         // the stop is raised 300 ms after "abc"
        DWORD quietMs;
        int result;
    } cases[] = {
        {"rest arrives", "defgh", false, socket_stream::kDefaultTimeoutMs, 8},
        {"stopped half-way", nullptr, true, socket_stream::kDefaultTimeoutMs, -1},
        {"quiet too long", nullptr, false, 150, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        volatile bool channel = true;  // the session's tolerant rule: quiet slices still pass
        socket_stream::bind_command_channel_flag(
            c.quietMs == socket_stream::kDefaultTimeoutMs ? &channel : nullptr);
        socket_stream stream;
        Connect(&stream);
        stream.set_timeout(30);
        ASSERT_EQ(send(peer_, "abc", 3, 0), 3);
        volatile LONG stopFlag = 0;
        LateAction job = {300, peer_, c.late, c.stop ? &stopFlag : nullptr, 0};
        HANDLE actor = CreateThread(nullptr, 0, ActLate, &job, 0, nullptr);
        ASSERT_NE(actor, nullptr);
        socket_stream::StopCheck stop;
        stop.stopped = FlagRaised;
        stop.context = const_cast<LONG*>(&stopFlag);
        stop.quietMs = c.quietMs;
        char got[8] = {};
        const DWORD started = GetTickCount();
        EXPECT_EQ(stream.recv_until_stopped(got, sizeof(got), stop), c.result);
        const DWORD ended = GetTickCount();
        ASSERT_EQ(WaitForSingleObject(actor, 10000), WAIT_OBJECT_0);
        CloseHandle(actor);
        if (c.result > 0) {
            EXPECT_EQ(std::string(got, 8), "abcdefgh");
        }
        if (c.stop) {
            // A few 30 ms slices; generous for a loaded machine, far below a forced join.
            EXPECT_LT(ended - job.doneAt, 500u);
        }
        if (c.quietMs < socket_stream::kDefaultTimeoutMs) {
            EXPECT_GE(ended - started, c.quietMs);
            EXPECT_EQ(CountLog("(socket_stream::recv) socket recv error: [0x"), 1);
        } else {
            EXPECT_EQ(CountLog("socket recv error"), 0);
        }
        EXPECT_TRUE(stream.close());
        closesocket(peer_);
        peer_ = INVALID_SOCKET;
        socket_stream::bind_command_channel_flag(nullptr);
    }
}

// The command-reply receive with a stop: a reply whose rest arrives late is taken whole, and a
// stop raised while it waits half-way ends it within a few of its 100 ms looks.
TEST_F(SocketStream, BlockReceiveWithAStopTakesALateReplyOrEndsSoonAfterTheStop) {
    static const std::string rest(44, 'r');
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "rest arrives");
        socket_stream stream;
        Connect(&stream);
        const std::string head(20, 'h');
        ASSERT_EQ(send(peer_, head.data(), 20, 0), 20);
        volatile LONG stopFlag = 0;
        LateAction job = {300, peer_, stopped ? nullptr : rest.c_str(),
                          stopped ? &stopFlag : nullptr, 0};
        HANDLE actor = CreateThread(nullptr, 0, ActLate, &job, 0, nullptr);
        ASSERT_NE(actor, nullptr);
        socket_stream::StopCheck stop;
        stop.stopped = FlagRaised;
        stop.context = const_cast<LONG*>(&stopFlag);
        char got[64] = {};
        EXPECT_EQ(stream.block_recv_until_stopped(got, stop), stopped ? -1 : 64);
        const DWORD ended = GetTickCount();
        ASSERT_EQ(WaitForSingleObject(actor, 10000), WAIT_OBJECT_0);
        CloseHandle(actor);
        if (stopped) {
            EXPECT_LT(ended - job.doneAt, 600u);
        } else {
            EXPECT_EQ(std::string(got, 64), head + rest);
        }
        EXPECT_TRUE(stream.close());
        closesocket(peer_);
        peer_ = INVALID_SOCKET;
    }
}
