// An IPv4 address and port in libjingle's manner, with an optional host name that is resolved
// by whoever needs the address on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace talk_base {

class SocketAddress {
public:
    SocketAddress() = default;
    // `ip` in host byte order (first octet in the top byte).
    SocketAddress(uint32_t ip, int port) : ip_(ip), port_(static_cast<uint16_t>(port)) {}
    // A dotted address is taken as the address; any other text is kept as the host name.
    SocketAddress(const std::string& host, int port);

    // "host:port" or "a.b.c.d:port"; false (and nothing changed) when the text is not of that form.
    bool FromString(const std::string& text);

    const std::string& hostname() const { return hostname_; }
    uint32_t ip() const { return ip_; }
    uint16_t port() const { return port_; }
    void SetIP(uint32_t ip) { ip_ = ip; }
    void SetPort(int port) { port_ = static_cast<uint16_t>(port); }

    // The dotted address, or the host name while the address is unresolved.
    std::string IPAsString() const;
    // IPAsString, ":" and the port.
    std::string ToString() const;
    // No host name, a zero address and a zero port.
    bool IsNil() const { return hostname_.empty() && ip_ == 0 && port_ == 0; }
    bool IsUnresolved() const { return !hostname_.empty() && ip_ == 0; }

    bool operator==(const SocketAddress& o) const {
        return ip_ == o.ip_ && port_ == o.port_ && hostname_ == o.hostname_;
    }
    bool operator!=(const SocketAddress& o) const { return !(*this == o); }
    // An order for maps: by address, then port, then host name.
    bool operator<(const SocketAddress& o) const {
        if (ip_ != o.ip_)
            return ip_ < o.ip_;
        if (port_ != o.port_)
            return port_ < o.port_;
        return hostname_ < o.hostname_;
    }

    // Parses a dotted IPv4 text; false for anything else.
    static bool StringToIP(const std::string& text, uint32_t* ip);
    static std::string IPToString(uint32_t ip);

private:
    std::string hostname_;
    uint32_t ip_ = 0;
    uint16_t port_ = 0;
};

// The socket options and the socket error codes that channels pass through to transports.
class Socket {
public:
    enum Option { OPT_DONTFRAGMENT, OPT_RCVBUF, OPT_SNDBUF, OPT_NODELAY };
    static constexpr int kErrorWouldBlock = 10035;
    static constexpr int kErrorMessageSize = 10040;
    static constexpr int kErrorNotConnected = 10057;
    virtual ~Socket() = default;
};

}  // namespace talk_base
