/*
 * Wraps one Winsock TCP socket whose system handle sits in a shared pointer that is read and
 * swapped atomically. A caller runs create first, since the connect calls fail without a handle,
 * then exchanges bytes through loops that turn partial transfers into exact ones. Sends, receives
 * and readability waits copy the shared pointer for their whole duration, so close can swap it out
 * and shut the socket down while they still hold the system handle. Variants with a stop check
 * share one private loop with the plain ones and differ by a null or non-null StopCheck pointer.
 */
#include "core/socket_stream.h"

#include <ws2tcpip.h>
#include <mstcpip.h>

#include <atomic>
#include <cstring>

#include "core/log.h"
#include "core/portable/recv_rule.h"

namespace {

// Holds the address of the flag, not its value, so the bound variable must outlive every receive
// that may look at it.
std::atomic<const volatile bool*> g_commandChannelFlag{nullptr};

// Reads the flag afresh through the bound pointer at each call. With nothing bound the answer is
// false, which makes receives fail at their first time-out.
bool CommandChannelInUse() {
    const volatile bool* flag = g_commandChannelFlag.load();
    return flag && *flag;
}

}  // namespace

void socket_stream::bind_command_channel_flag(const volatile bool* flag) {
    g_commandChannelFlag.store(flag);
}

socket_stream::socket_stream() {
    memset(&m_peer, 0, sizeof(m_peer));
}

socket_stream::~socket_stream() {
    close();
}

socket_stream::Handle::~Handle() {
    // Runs when the last HandlePtr goes, which may be on a thread other than the one that called
    // close.
    closesocket(socket);
}

socket_stream::HandlePtr socket_stream::current() const {
    // Returns a counted copy. While the caller keeps it, the socket number stays reserved even if
    // close runs meanwhile.
    return std::atomic_load(&m_handle);
}

SOCKET socket_stream::own_handle() const {
    HandlePtr handle = current();
    return handle ? handle->socket : INVALID_SOCKET;
}

SOCKET socket_stream::handle() const {
    return own_handle();
}

long socket_stream::holders() const {
    HandlePtr handle = current();
    // The local copy counts as one holder, so it is taken off: an open, idle socket has a use
    // count of 2 here and reports 1.
    return handle ? handle.use_count() - 1 : 0;
}

bool socket_stream::create() {
    // An existing handle is kept, so calling create again on an open socket only sets the options
    // once more.
    if (!current()) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            return false;
        }
        std::atomic_store(&m_handle, HandlePtr(std::make_shared<Handle>(s)));
    }
    const SOCKET sock = own_handle();
    if (sock == INVALID_SOCKET) {
        return false;
    }
    BOOL on = TRUE;
    int send_buffer = 0x10000;
    DWORD timeout = kDefaultTimeoutMs;
    // The chain stops at the first option that fails, leaving the later ones unset and the handle
    // in place for close.
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof(on)) == 0 &&
           setsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer),
                      sizeof(send_buffer)) == 0 &&
           setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                      sizeof(timeout)) == 0 &&
           setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                      sizeof(timeout)) == 0;
}

// Looks up the first IPv4 address for the host and stores it with the port in m_peer. A failed
// lookup returns before m_peer is touched, so the previous address stays.
bool socket_stream::resolve(const char* host, unsigned short port) {
    if (!host) {
        return false;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        return false;
    }
    memset(&m_peer, 0, sizeof(m_peer));
    m_peer.sin_family = AF_INET;
    m_peer.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    m_peer.sin_port = htons(port);
    freeaddrinfo(found);
    return true;
}

bool socket_stream::connect(const char* host, unsigned short port) {
    const SOCKET sock = own_handle();
    if (sock == INVALID_SOCKET || !resolve(host, port)) {
        return false;
    }
    return ::connect(sock, reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer)) == 0;
}

bool socket_stream::connect_with_timeout(const char* host, unsigned short port) {
    return connect_with_timeout(host, port, kConnectTimeoutMs);
}

bool socket_stream::connect_with_timeout(const char* host, unsigned short port, DWORD timeout_ms) {
    return connect_polled(host, port, timeout_ms, nullptr);
}

bool socket_stream::connect_until_stopped(const char* host, unsigned short port, DWORD timeout_ms,
                                          const StopCheck& stop) {
    return connect_polled(host, port, timeout_ms, stop.stopped ? &stop : nullptr);
}

// Starts a non-blocking connect and waits in select for its outcome. A null stop means one wait
// for the full time; otherwise the wait is cut into slices so the stop is seen soon. On failure
// the reason is left in WSAGetLastError.
bool socket_stream::connect_polled(const char* host, unsigned short port, DWORD timeout_ms,
                                   const StopCheck* stop) {
    const SOCKET sock = own_handle();
    if (sock == INVALID_SOCKET || !resolve(host, port)) {
        return false;
    }
    set_blocking(false);
    bool connected = false;
    int error = 0;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer)) == 0) {
        // WSAEWOULDBLOCK means the connect is under way. Any other error is final and skips the
        // wait, with its code kept for the caller.
        connected = true;
    } else if ((error = WSAGetLastError()) == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        int ready = 0;
        const DWORD started = GetTickCount();
        for (;;) {
            // Without a stop the whole time in one wait; with one, slices of kStopPollMs.
            DWORD slice = timeout_ms;
            if (timeout_ms != INFINITE) {
                // Unsigned subtraction stays right when the tick counter wraps. With a limit of
                // 20000 and 19950 ms spent, the slice is 50; past the limit it is 0 and select
                // only polls.
                const DWORD spent = GetTickCount() - started;
                slice = spent < timeout_ms ? timeout_ms - spent : 0;
            }
            if (stop && slice > kStopPollMs) {
                slice = kStopPollMs;
            }
            // select overwrites both sets with its result, so they are filled again before each
            // wait.
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(sock, &writable);
            FD_SET(sock, &failed);
            // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
            // An INFINITE slice passes a null pointer instead, which waits without limit.
            timeval wait = {LONG(slice / 1000), LONG(slice % 1000 * 1000)};
            ready = select(0, nullptr, &writable, &failed, slice == INFINITE ? nullptr : &wait);
            if (ready != 0) {
                break;
            }
            if (stop && stop->stopped(stop->context)) {
                // Marks the stop as a failure distinct from 0, the time-out, so that the code
                // below reports WSAEINTR and not WSAETIMEDOUT.
                ready = -1;
                WSASetLastError(WSAEINTR);
                break;
            }
            if (timeout_ms != INFINITE && GetTickCount() - started >= timeout_ms) {
                break;
            }
        }
        if (ready > 0) {
            // Writable or in the except set: the pending error tells a refused or failed connect
            // from a made one.
            int pending = 0;
            int size = sizeof(pending);
            if (getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) !=
                0) {
                error = WSAGetLastError();
            } else if (pending != 0 || FD_ISSET(sock, &failed)) {
                error = pending ? pending : WSAECONNREFUSED;
            } else {
                connected = FD_ISSET(sock, &writable) != 0;
            }
        } else {
            error = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
        }
    }
    // Blocking mode comes back on success and failure alike, because the exact sends and receives
    // rely on it. The error is set again afterwards, since this call may change the thread's last
    // error.
    set_blocking(true);
    if (!connected) {
        WSASetLastError(error);
        CVR_LOG_AT(cvr::kLogNormal, "socket_stream::connect_with_timeout",
                   "connect with timeout error: [0x%X]", unsigned(error));
    }
    return connected;
}

int socket_stream::send(const void* data, int length) {
    // The copy keeps the handle open until this send returns, even when another thread closes the
    // socket. Without a handle the first send fails on INVALID_SOCKET.
    const HandlePtr held = current();
    const SOCKET sock = held ? held->socket : INVALID_SOCKET;
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    // One send may accept only part of the data, so the loop goes on from the first unsent byte. A
    // failure returns -1 even if earlier bytes have already gone out.
    while (sent < length) {
        int n = ::send(sock, bytes + sent, length - sent, 0);
        if (n <= 0) {
            CVR_LOG_AT(cvr::kLogNormal, "socket_stream::send", "socket send error: [0x%X]",
                       unsigned(WSAGetLastError()));
            return -1;
        }
        sent += n;
    }
    return length;
}

int socket_stream::recv(void* buffer, int length) {
    return receive(buffer, length, nullptr);
}

int socket_stream::recv_until_stopped(void* buffer, int length, const StopCheck& stop) {
    return receive(buffer, length, stop.stopped ? &stop : nullptr);
}

// Loops until all bytes are in, sorting each failure into a quiet slice, a time-out or a final
// error. Bytes already received stay in the buffer on failure, but their count is not reported.
int socket_stream::receive(void* buffer, int length, const StopCheck* stop) {
    if (length <= 0) {
        return 0;
    }
    const HandlePtr held = current();
    const SOCKET sock = held ? held->socket : INVALID_SOCKET;
    char* bytes = static_cast<char*>(buffer);
    // Read once per call: a change of the flag during a receive takes effect only with the next
    // one.
    const bool tolerant = m_followCommandChannel && CommandChannelInUse();
    cvr::RecvTimeoutRule rule(tolerant);
    int received = 0;
    DWORD quietSince = GetTickCount();
    while (received < length) {
        int n = ::recv(sock, bytes + received, length - received, 0);
        if (n > 0) {
            received += n;
            // Data resets both the rule's view of the silence and the quiet clock, so slow but
            // steady delivery does not add up to a time-out.
            rule.OnData();
            quietSince = GetTickCount();
            continue;
        }
        int error = WSAGetLastError();
        if (stop && n < 0 && error == WSAETIMEDOUT) {
            // A quiet slice: the bytes received so far stay, the stop is looked at.
            if (stop->stopped(stop->context)) {
                return -1;
            }
            // With 100 ms slices and quietMs at 15000, about 150 silent slices pass before the
            // code below treats them as a single time-out. The clock then restarts for the next
            // stretch.
            if (GetTickCount() - quietSince < stop->quietMs) {
                continue;
            }
            quietSince = GetTickCount();
        }
        if (!tolerant) {
            CVR_LOG_AT(cvr::kLogNormal, "socket_stream::recv", "socket recv error: [0x%X]",
                       unsigned(n == 0 ? 0 : error));
            return -1;
        }
        // n == 0 is tested first because an orderly close sets no error, and the last error may be
        // left from an earlier call.
        if (n == 0 || error != WSAETIMEDOUT) {
            // An orderly close before the last byte is a failure too, never a time-out.
            CVR_LOG_AT(cvr::kLogNormal, "socket_stream::recv",
                       "socket recv error non WSAETIMEDOUT");
            return -1;
        }
        CVR_LOG_AT(cvr::kLogNormal, "socket_stream::recv", "socket recv error: WSAETIMEDOUT");
        if (!rule.OnTimeout()) {
            CVR_LOG_AT(cvr::kLogNormal, "socket_stream::recv",
                       "socket recv error WSAETIMEDOUT[15], break");
            return -1;
        }
    }
    return length;
}

namespace {

// 1 readable without a pending error, -1 with one, else the select result (0: the time-out).
int WaitReadable(SOCKET s, DWORD timeoutMs = INFINITE) {
    if (s == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval limit = {static_cast<LONG>(timeoutMs / 1000),
                     static_cast<LONG>(timeoutMs % 1000 * 1000)};
    // Winsock ignores the first argument of select, so 0 will do.
    int ready = select(0, &readable, nullptr, nullptr, timeoutMs == INFINITE ? nullptr : &limit);
    if (ready <= 0) {
        return ready;
    }
    int pending = 0;
    int size = sizeof(pending);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) != 0) {
        // If the pending error cannot be read, the socket still counts as readable and the
        // following receive shows its real state.
        return ready;
    }
    return pending == 0 ? 1 : -1;
}

}  // namespace

int socket_stream::wait_readable() {
    const HandlePtr held = current();
    return WaitReadable(held ? held->socket : INVALID_SOCKET);
}

int socket_stream::block_recv(void* buffer) {
    return block_receive(buffer, nullptr);
}

int socket_stream::block_recv_until_stopped(void* buffer, const StopCheck& stop) {
    return block_receive(buffer, stop.stopped ? &stop : nullptr);
}

// Collects the 64 bytes of a reply, waiting before each receive. If 40 arrive first, the next
// receive asks for 24. A peer's close also makes the socket readable; the receive then returns 0
// and the call fails with -1.
int socket_stream::block_receive(void* buffer, const StopCheck* stop) {
    const HandlePtr held = current();
    const SOCKET sock = held ? held->socket : INVALID_SOCKET;
    char* bytes = static_cast<char*>(buffer);
    int received = 0;
    while (received < kCommandReplySize) {
        // Without a stop the wait is unlimited, so a result of 0 arises only from a slice that ran
        // out.
        const int ready = WaitReadable(sock, stop ? kStopPollMs : INFINITE);
        if (ready == 0 && stop) {
            if (stop->stopped(stop->context)) {
                return -1;
            }
            continue;
        }
        if (ready <= 0) {
            CVR_LOG_AT(cvr::kLogNormal, "socket_stream::block_recv",
                       "socket block wait error: [0x%X]", unsigned(WSAGetLastError()));
            return -1;
        }
        int n = ::recv(sock, bytes + received, kCommandReplySize - received, 0);
        if (n <= 0) {
            CVR_LOG_AT(cvr::kLogNormal, "socket_stream::block_recv",
                       "socket block_recv error: [0x%X]", unsigned(WSAGetLastError()));
            return -1;
        }
        received += n;
    }
    return kCommandReplySize;
}

void socket_stream::set_no_delay() {
    const SOCKET sock = own_handle();
    BOOL on = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

bool socket_stream::set_keep_alive() {
    const SOCKET sock = own_handle();
    tcp_keepalive settings = {};
    settings.onoff = 1;
    // Both times are in milliseconds.
    settings.keepalivetime = 60000;
    settings.keepaliveinterval = 60000;
    DWORD returned = 0;
    return WSAIoctl(sock, SIO_KEEPALIVE_VALS, &settings, sizeof(settings), nullptr, 0, &returned,
                    nullptr, nullptr) == 0;
}

// Sets one limit for both directions; to Winsock 0 means no time-out. recv_until_stopped depends
// on a short value here, since it looks at its stop only after a receive times out.
void socket_stream::set_timeout(DWORD milliseconds) {
    const SOCKET sock = own_handle();
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof(milliseconds));
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof(milliseconds));
}

void socket_stream::set_blocking(bool blocking) {
    const SOCKET sock = own_handle();
    if (sock == INVALID_SOCKET) {
        return;
    }
    u_long non_blocking = blocking ? 0 : 1;
    ioctlsocket(sock, FIONBIO, &non_blocking);
}

bool socket_stream::close() {
    // The exchange lets just one of several concurrent closers get the handle; the others find
    // null and return true. New operations see no socket from this point on.
    HandlePtr handle = std::atomic_exchange(&m_handle, HandlePtr());
    if (!handle) {
        return true;
    }
    // Ends every send and receive in flight; the last of them releases the handle.
    shutdown(handle->socket, SD_BOTH);
    return true;
}
