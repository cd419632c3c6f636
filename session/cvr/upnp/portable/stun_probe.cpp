/*
 * Asks a STUN server over TCP which outside address and port it sees for this host. TryTCPStunOnce
 * runs the whole probe in order: bind, connect, send the request, read the header, read the body
 * it announces, parse. The socket is non-blocking and its waits go through WaitReady, which
 * watches both the deadline and the stop flag. Building and parsing messages is kept apart from
 * the socket work and needs only byte buffers.
 */
#include "session/cvr/upnp/portable/stun_probe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/posix/portable/system_socket.h"

namespace {

// STUN fields are in network byte order: the bytes 0x12 0x34 give 0x1234.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

using Clock = std::chrono::steady_clock;

// The socket calls go through core's system-socket helper: in a Winelib program a call by name
// would reach Winsock with this code's POSIX arguments.
int SocketError(int fd, int* error) {
    // The return value tells whether the option could be read, and the error written out tells how
    // the connect ended, so a caller has to check both.
    socklen_t size = sizeof *error;
    return cvr::sys::GetOption(fd, SOL_SOCKET, SO_ERROR, error, &size);
}

// The socket, closed on every way out.
class Socket {
public:
    Socket() : fd_(cvr::sys::Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits until the socket is ready for `events`, in slices of at most 50 ms so that a stop is
// seen; false when the deadline passed or the stop flag was set.
bool WaitReady(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* stop) {
    for (;;) {
        if (stop && stop->load()) {
            return false;
        }
        // The time left is cut to whole milliseconds, so less than one counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int slice = static_cast<int>(std::min<long long>(left.count(), 50));
        const int n = ::poll(&p, 1, slice);
        // An error or hang-up on the socket also ends the poll with a positive count. True
        // therefore means that the next call will not block, and that call or SO_ERROR reports the
        // failure.
        if (n > 0) {
            return true;
        }
        // After an interruption or an empty slice the loop goes round again and works out the time
        // left anew, so interruptions do not extend the deadline.
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads exactly `size` bytes before the deadline.
bool ReadExactly(int fd, uint8_t* out, size_t size, Clock::time_point deadline,
                 const std::atomic<bool>* stop) {
    size_t got = 0;
    // A size of 0 succeeds without touching the socket, which is what happens for an answer with
    // an empty body.
    while (got < size) {
        if (!WaitReady(fd, POLLIN, deadline, stop)) {
            return false;
        }
        // One call may return only part of the data, so the loop adds up the pieces. A result of 0
        // means the server closed the connection before everything had arrived.
        const ssize_t n = cvr::sys::Recv(fd, out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
    }
    return true;
}

// Returns false in every case, so that a failing step can set the text and leave in one statement.
bool Fail(std::string* why, const char* text) {
    if (why) {
        *why = text;
    }
    return false;
}

}  // namespace

bool NewStunTransactionId(StunTransactionId* id) {
    size_t got = 0;
    // The system call may be interrupted or give fewer bytes than asked for. When false is
    // returned the id may be partly filled and must not be used.
    while (got < sizeof id->bytes) {
        const ssize_t n = ::getrandom(id->bytes + got, sizeof id->bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> BuildStunBindingRequest(const StunTransactionId& id) {
    std::vector<uint8_t> request(kStunHeaderSize, 0);
    request[0] = kStunBindingRequest >> 8;
    request[1] = kStunBindingRequest & 0xff;
    // Bytes 2 and 3: no attributes.
    std::memcpy(&request[4], id.bytes, kStunTransactionIdSize);
    return request;
}

bool ReadStunHeaderLength(const uint8_t* header, size_t* bodyLength) {
    // The first four bytes are read without a size check, so the caller must already hold them.
    const uint16_t type = Get16(header);
    const size_t length = Get16(header + 2);
    if ((type & 0xc000) != 0 || length % 4 != 0 || length > kStunMaxBody) {
        return false;
    }
    *bodyLength = length;
    return true;
}

const char* StunReplyName(StunReply reply) {
    switch (reply) {
        case StunReply::kMapped:
            return "mapped";
        case StunReply::kShort:
            return "short";
        case StunReply::kBadHeader:
            return "bad header";
        case StunReply::kWrongId:
            return "wrong transaction id";
        case StunReply::kBadAttribute:
            return "bad attribute";
        case StunReply::kNoMappedAddress:
            return "no mapped address";
    }
    return "?";
}

StunReply ParseStunBindingReply(const uint8_t* data, size_t size, const StunTransactionId& id,
                                uint32_t* address, uint16_t* port) {
    if (size < kStunHeaderSize) {
        return StunReply::kShort;
    }
    size_t length = 0;
    if (!ReadStunHeaderLength(data, &length)) {
        return StunReply::kBadHeader;
    }
    // The subtraction cannot wrap, since the size was checked against the header above. Bytes
    // beyond the announced length are ignored.
    if (size - kStunHeaderSize < length) {
        return StunReply::kShort;
    }
    if (std::memcmp(data + 4, id.bytes, kStunTransactionIdSize) != 0) {
        return StunReply::kWrongId;
    }
    const uint8_t* p = data + kStunHeaderSize;
    const uint8_t* end = p + length;
    // The results are handed out only once the whole answer has been read.
    bool found = false;
    uint32_t mappedAddress = 0;
    uint16_t mappedPort = 0;
    // A body of 12 bytes can hold one IPv4 mapped address: 4 bytes of type and length, then 8 of
    // value. An empty body skips the loop and ends as kNoMappedAddress.
    while (p < end) {
        if (end - p < 4) {
            return StunReply::kBadAttribute;
        }
        const uint16_t type = Get16(p);
        const size_t attrLength = Get16(p + 2);
        // Values are padded to a multiple of 4 while the length field gives the unpadded size: 5
        // becomes (5 + 3) with the low two bits cleared, which is 8, and 8 stays 8.
        const size_t padded = (attrLength + 3) & ~size_t(3);
        p += 4;
        // The check covers the padding too, so the step to the next attribute cannot pass the end,
        // and the 8 bytes read below lie inside the message.
        if (static_cast<size_t>(end - p) < padded) {
            return StunReply::kBadAttribute;
        }
        // The first IPv4 MAPPED-ADDRESS counts: one zero byte, family 1, port, address.
        if (!found && type == kStunMappedAddress && attrLength >= 8 && p[1] == 0x01) {
            mappedPort = Get16(p + 2);
            mappedAddress = Get32(p + 4);
            found = true;
        }
        // The walk goes on after a match, so a broken attribute further back still rejects the
        // whole answer.
        p += padded;
    }
    if (!found) {
        return StunReply::kNoMappedAddress;
    }
    *address = mappedAddress;
    *port = mappedPort;
    return StunReply::kMapped;
}

bool TryTCPStunOnce(const std::string& localIp, const talk_base::SocketAddress& server,
                    uint32_t* address, uint16_t* port, const StunProbeLimits& limits,
                    const std::atomic<bool>* stop, std::string* why) {
    Socket socket;
    if (socket.fd() < 0) {
        return Fail(why, " Create socket error on TryTCPStunOnce");
    }
    // Without O_NONBLOCK the connect call could block past the deadline and would not notice a
    // stop.
    const int flags = ::fcntl(socket.fd(), F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return Fail(why, " Create socket error on TryTCPStunOnce");
    }
    if (!localIp.empty()) {
        uint32_t ip = 0;
        if (!talk_base::SocketAddress::StringToIP(localIp, &ip)) {
            return Fail(why, " bind socket error on TryTCPStunOnce");
        }
        const sockaddr_in local = cvr::sys::IPv4Address(ip, 0);
        if (cvr::sys::Bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) !=
            0) {
            return Fail(why, " bind socket error on TryTCPStunOnce");
        }
    }
    // Servers come resolved (the query thread looks the names up when it makes the list).
    if (server.ip() == 0 || server.port() == 0) {
        return Fail(why, " connect tcpstun error on TryTCPStunOnce");
    }
    const sockaddr_in remote = cvr::sys::IPv4Address(server.ip(), server.port());
    // The deadline is taken before the call, so time spent in connect itself counts.
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(limits.connect_ms);
    if (cvr::sys::Connect(socket.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) !=
        0) {
        // An interrupted connect carries on in the background like one in progress, so it is
        // waited for and not called again.
        if (errno != EINPROGRESS && errno != EINTR) {
            return Fail(why, " connect tcpstun error on TryTCPStunOnce");
        }
        int error = 0;
        // A socket also becomes writable when the connect has failed; only a pending error of 0
        // shows that the connection stands.
        if (!WaitReady(socket.fd(), POLLOUT, connectDeadline, stop) ||
            SocketError(socket.fd(), &error) != 0 || error != 0) {
            return Fail(why, " connect tcpstun error on TryTCPStunOnce");
        }
    }

    StunTransactionId id;
    if (!NewStunTransactionId(&id)) {
        return Fail(why, " connect tcpstun error on TryTCPStunOnce");
    }
    const std::vector<uint8_t> request = BuildStunBindingRequest(id);
    size_t sent = 0;
    while (sent < request.size()) {
        // Sending draws on what is left of the connect time and gets no allowance of its own.
        if (!WaitReady(socket.fd(), POLLOUT, connectDeadline, stop)) {
            return Fail(why, " connect tcpstun error on TryTCPStunOnce");
        }
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE could end the process.
        const ssize_t n =
            cvr::sys::Send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return Fail(why, " connect tcpstun error on TryTCPStunOnce");
        }
    }

    // Header and body share this one deadline, so a server that sends slowly cannot gain time by
    // splitting its answer.
    const auto replyDeadline = Clock::now() + std::chrono::milliseconds(limits.reply_ms);
    uint8_t reply[kStunHeaderSize + kStunMaxBody];
    size_t length = 0;
    if (!ReadExactly(socket.fd(), reply, kStunHeaderSize, replyDeadline, stop)) {
        return Fail(why, " read tcpstun error on TryTCPStunOnce");
    }
    // This has to come before the body is read: it caps the length at kStunMaxBody, 1004 bytes,
    // which together with the header just fills the 1024-byte buffer.
    if (!ReadStunHeaderLength(reply, &length)) {
        return Fail(why, " read tcpstun error on TryTCPStunOnce: not a STUN answer");
    }
    if (!ReadExactly(socket.fd(), reply + kStunHeaderSize, length, replyDeadline, stop)) {
        return Fail(why, " read tcpstun error on TryTCPStunOnce");
    }
    // The caller's address and port are passed straight on, as the parser writes them only when it
    // returns kMapped.
    const StunReply parsed =
        ParseStunBindingReply(reply, kStunHeaderSize + length, id, address, port);
    if (parsed != StunReply::kMapped) {
        if (why) {
            *why = std::string(" read tcpstun error on TryTCPStunOnce: ") + StunReplyName(parsed);
        }
        return false;
    }
    return true;
}
