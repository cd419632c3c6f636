/*
 * Carries a TCP connection from creation to close: a socket gets its options, is connected to a
 * resolved IPv4 address, moves data in whole lengths or reports failure, and is then shut down.
 * Both connect functions build their address through PeerAddress and leave the socket open when
 * they fail, so closing it stays with the caller. The functions share no state beyond the socket
 * handed to them, and Winsock must be started before the first call.
 */
#include "remote/session_socket.h"

#include <ws2tcpip.h>

namespace cvr {

SOCKET CreateSessionSocket() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return s;
    }
    BOOL on = TRUE;
    int sendBuffer = 0x10000;
    DWORD timeout = kSessionSocketTimeoutMs;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) !=
            0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
                   sizeof(sendBuffer)) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout)) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool ResolveHost(const char* host, in_addr* out) {
    if (host == nullptr || *host == '\0') {
        return false;
    }
    // Numeric text is converted here without a lookup; INADDR_NONE sends other text on to name
    // resolution.
    const unsigned long numeric = inet_addr(host);
    if (numeric != INADDR_NONE) {
        out->s_addr = numeric;
        return true;
    }
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        return false;
    }
    // The entry lives in storage Winsock owns and reuses, so the address is copied out; only the
    // first one listed is used.
    memcpy(&out->s_addr, entry->h_addr_list[0], sizeof(out->s_addr));
    return true;
}

namespace {

bool PeerAddress(const char* host, int port, sockaddr_in* address) {
    memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<u_short>(port));
    // The range is tested before the host, so a bad port costs no lookup; 65537, which the cast
    // above cuts to 1, is rejected here.
    return port > 0 && port < 65536 && ResolveHost(host, &address->sin_addr);
}

}  // namespace

bool ConnectSocket(SOCKET socket, const char* host, int port) {
    sockaddr_in address;
    if (socket == INVALID_SOCKET || !PeerAddress(host, port, &address)) {
        return false;
    }
    return connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

bool ConnectSocketWithTimeout(SOCKET socket, const char* host, int port, DWORD timeoutMs) {
    sockaddr_in address;
    if (socket == INVALID_SOCKET || !PeerAddress(host, port, &address)) {
        return false;
    }
    SetSocketBlocking(socket, false);
    bool connected = false;
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        connected = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        // Winsock reports a refused connect in the except set; without it, select would sit out
        // the whole time-out.
        FD_SET(socket, &failed);
        // 1500 ms becomes 1 s and 500000 microseconds.
        timeval wait = {static_cast<LONG>(timeoutMs / 1000),
                        static_cast<LONG>((timeoutMs % 1000) * 1000)};
        if (select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(socket, &writable)) {
            int error = 0;
            int length = sizeof(error);
            connected = getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                   &length) == 0 &&
                        error == 0;
        }
    }
    // Runs after failures too: SendAll and RecvExact would take a would-block result for an error.
    SetSocketBlocking(socket, true);
    return connected;
}

// A value of 0 makes later receives and sends wait without limit.
void SetSocketTimeouts(SOCKET socket, DWORD milliseconds) {
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof(milliseconds));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof(milliseconds));
}

void SetSocketBlocking(SOCKET socket, bool blocking) {
    if (socket == INVALID_SOCKET) {
        return;
    }
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}

int SendAll(SOCKET socket, const void* data, int length) {
    const char* p = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
        // May accept only part: with 10 bytes left and 6 taken, the next pass sends the last 4.
        const int n = send(socket, p, left, 0);
        if (n <= 0) {
            return -1;
        }
        p += n;
        left -= n;
    }
    return length;
}

int RecvExact(SOCKET socket, void* data, int length) {
    char* p = static_cast<char*>(data);
    int left = length;
    while (left > 0) {
        const int n = recv(socket, p, left, 0);
        // 0 means the peer closed its side, negative an error or time-out; bytes already stored in
        // the buffer are not reported.
        if (n <= 0) {
            return -1;
        }
        p += n;
        left -= n;
    }
    return length;
}

void CloseSocket(SOCKET* socket) {
    if (*socket == INVALID_SOCKET) {
        return;
    }
    shutdown(*socket, SD_BOTH);
    closesocket(*socket);
    *socket = INVALID_SOCKET;
}

}  // namespace cvr
