// Two Winsock sockets exchanging bytes over 127.0.0.1.
#include "wine_gtest.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <cstring>

namespace {

// Brackets each test with Winsock startup and cleanup, since socket calls fail without it. One
// test sends data both ways over a loopback TCP connection, with both ends on a single thread; the
// other expects a connection to an unused port to be refused.
class SmokeWinsock : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
    void TearDown() override { WSACleanup(); }
    WSADATA wsa_ = {};
};

TEST_F(SmokeWinsock, BytesCrossTheLoopback) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which avoids clashes with other programs.
    // getsockname then writes the chosen port into address for connect to use.
    address.sin_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int length = sizeof(address);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_NE(address.sin_port, 0);

    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The connection completes in the listener's backlog, so this blocking connect returns before
    // accept is called and no second thread is needed.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);

    const char hello[] = "hello over loopback";
    // sizeof counts the terminating null, so 20 bytes are sent for 19 characters.
    ASSERT_EQ(send(client, hello, sizeof(hello), 0), static_cast<int>(sizeof(hello)));
    char received[sizeof(hello)] = {};
    int got = 0;
    // TCP keeps no message boundaries, so the bytes may arrive in pieces, say 12 and then 8. Each
    // recv appends at got and asks only for the remainder.
    while (got < static_cast<int>(sizeof(hello))) {
        int n = recv(server, received + got, sizeof(received) - got, 0);
        // Zero means the peer closed the connection and a negative value means an error; stopping
        // on both keeps the loop from spinning forever.
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(memcmp(received, hello, sizeof(hello)), 0);

    ASSERT_EQ(send(server, "x", 1, 0), 1);
    char reply = 0;
    ASSERT_EQ(recv(client, &reply, 1, 0), 1);
    EXPECT_EQ(reply, 'x');

    closesocket(client);
    closesocket(server);
    closesocket(listener);
}

TEST_F(SmokeWinsock, ConnectToAClosedPortIsRefused) {
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding without listening is enough to get a real port number from the system.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int length = sizeof(address);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    closesocket(probe);  // the port is now free and nobody listens on it

    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              SOCKET_ERROR);
    // The error code is read before closesocket, because a later Winsock call could replace it.
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(client);
}

}  // namespace
