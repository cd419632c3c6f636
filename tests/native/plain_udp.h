// A plain UDP socket on 127.0.0.1 for native tests, as a peer we did not write: the test writes
// and reads its bytes itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "compat/jingle/portable/socketaddress.h"

// Plays a peer or a STUN server.
class PlainUdp {
public:
    PlainUdp() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~PlainUdp() { close(fd_); }
    PlainUdp(const PlainUdp&) = delete;
    PlainUdp& operator=(const PlainUdp&) = delete;
    uint16_t port() const { return port_; }
    talk_base::SocketAddress address() const {
        return talk_base::SocketAddress("127.0.0.1", port_);
    }
    void SendTo(const std::string& bytes, const talk_base::SocketAddress& to) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to.port());
        a.sin_addr.s_addr = htonl(to.ip());
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within `ms` (0: only one that waits now), with its sender; empty when
    // none came.
    std::string Receive(int ms, talk_base::SocketAddress* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::string();
        char buffer[2048];
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &size);
        if (from)
            *from = talk_base::SocketAddress(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

private:
    int fd_;
    uint16_t port_ = 0;
};
