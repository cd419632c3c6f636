/*
 * Carries the XMPP byte stream over the one TCP connection held in stream_. Connect opens it, and
 * the other methods work on that same socket until Close. Send writes through the stream, while
 * Recv waits through the stream and then reads the raw handle, so it passes on recv's 0 when the
 * peer has closed its side.
 */
#include "session/cvr/winsock_transport.h"

#include <ws2tcpip.h>

bool WinsockTransport::Connect(const std::string& host, int port) {
    // The range test comes first, so a bad port creates no socket and the later cast cannot wrap.
    if (port <= 0 || port > 65535 || !stream_.create()) {
        return false;
    }
    if (!stream_.connect_with_timeout(host.c_str(), static_cast<unsigned short>(port))) {
        return false;
    }
    // The XMPP stream is quiet between stanzas: no receive time-out.
    stream_.set_timeout(0);
    stream_.follow_command_channel(false);
    return true;
}

bool WinsockTransport::Send(const char* data, size_t len) {
    while (len > 0) {
        // 150000 bytes go out as 65536, 65536 and 18928; a false return can follow chunks already
        // sent.
        const int chunk = len > 65536 ? 65536 : static_cast<int>(len);
        if (stream_.send(data, chunk) != chunk) {
            return false;
        }
        data += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

int WinsockTransport::Recv(char* buffer, size_t len) {
    if (stream_.wait_readable() != 1) {
        return -1;
    }
    const SOCKET s = stream_.handle();
    if (s == INVALID_SOCKET) {
        return -1;
    }
    return ::recv(s, buffer, static_cast<int>(len > 65536 ? 65536 : len), 0);
}

void WinsockTransport::Close() {
    stream_.close();
}

std::string WinsockTransport::LocalAddress() {
    const SOCKET s = stream_.handle();
    sockaddr_in local{};
    int size = sizeof(local);
    if (s == INVALID_SOCKET || getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return std::string();
    }
    char text[INET_ADDRSTRLEN] = {};
    // sin_addr is in network byte order, so its bytes in memory already stand in dotted order.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&local.sin_addr);
    snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}
