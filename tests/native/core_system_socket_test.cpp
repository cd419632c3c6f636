// The system-socket helper: name and address look-ups, socket addresses in network order, and a
// datagram over loopback through the direct calls.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/posix/portable/system_socket.h"

namespace {

TEST(SystemSocket, ResolveIPv4) {
    struct Case {
        const char* host;
        bool found;
        uint32_t address;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"198.51.100.9", true, 0xC6336409},
        {"localhost", true, 0x7F000001},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // A marker that no row expects, so a look-up that reports success without storing an
        // address fails.
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(cvr::sys::ResolveIPv4(c.host, &address), c.found) << c.host;
        if (c.found) {
            EXPECT_EQ(address, c.address) << c.host;
        }
    }
}

TEST(SystemSocket, AddressBytesAreInNetworkOrder) {
    const sockaddr_in a = cvr::sys::IPv4Address(0xC6336409, 19295);
    EXPECT_EQ(a.sin_family, AF_INET);
    // Reading single bytes shows the order in memory whatever the host's own order: port 19295 is
    // 0x4B5F, so 4B has to come first.
    const auto* port = reinterpret_cast<const uint8_t*>(&a.sin_port);
    const auto* ip = reinterpret_cast<const uint8_t*>(&a.sin_addr);
    EXPECT_EQ(port[0], 0x4B);
    EXPECT_EQ(port[1], 0x5F);
    EXPECT_EQ(ip[0], 198);
    EXPECT_EQ(ip[1], 51);
    EXPECT_EQ(ip[2], 100);
    EXPECT_EQ(ip[3], 9);
}

TEST(SystemSocket, DatagramOverLoopbackAndErrorsInErrno) {
    const int receiver = cvr::sys::Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = cvr::sys::Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    // Port 0 lets the system pick a free port. LocalAddress then writes the chosen one back into
    // this variable, which serves as the destination and for the second bind.
    sockaddr_in at = cvr::sys::IPv4Address(0x7F000001, 0);
    ASSERT_EQ(cvr::sys::Bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    ASSERT_EQ(cvr::sys::LocalAddress(receiver, reinterpret_cast<sockaddr*>(&at), &size), 0);
    // Makes a lost datagram fail the test after ten seconds instead of blocking it forever.
    timeval limit{10, 0};
    ASSERT_EQ(cvr::sys::SetOption(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    EXPECT_EQ(cvr::sys::SendTo(sender, "hello", 5, 0, reinterpret_cast<sockaddr*>(&at), sizeof at),
              5);
    char buffer[16] = {};
    EXPECT_EQ(cvr::sys::Recv(receiver, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    int type = 0;
    socklen_t type_size = sizeof type;
    ASSERT_EQ(cvr::sys::GetOption(receiver, SOL_SOCKET, SO_TYPE, &type, &type_size), 0);
    // SOCK_CLOEXEC was a creation flag and is not part of the type read back.
    EXPECT_EQ(type, SOCK_DGRAM);
    // A second bind to the taken port fails with the system's error code.
    const int third = cvr::sys::Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Cleared so that a code left by an earlier call cannot satisfy the check.
    errno = 0;
    // The receiver must still be open here, as it is what holds the port.
    EXPECT_EQ(cvr::sys::Bind(third, reinterpret_cast<sockaddr*>(&at), sizeof at), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    close(third);
    close(sender);
    close(receiver);
}

}  // namespace
