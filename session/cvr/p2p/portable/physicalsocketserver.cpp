/*
 * Turns non-blocking system sockets into talk_base sockets whose connect, read, write and close
 * events are signals. Wait builds a poll set from what each registered socket waits for, sleeps,
 * and hands the answers to Dispatch, which raises the signals on the waiting thread. Sockets
 * register when built and leave when destroyed; as a handler may destroy sockets, pointers
 * gathered before poll are checked by id before use. A send that finds no room calls WakeUp, since
 * a poll already running knows only the old set. The mutex guards the socket list and is released
 * before poll and before any signal.
 */
#include "session/cvr/p2p/portable/physicalsocketserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/posix/portable/system_socket.h"

namespace talk_base {

namespace {

// Folds the errno values callers test for into the interface's own codes and passes the others
// through, so an error here can be either kind. A connect still in progress counts as would-block.
int SocketError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
            return Socket::kErrorWouldBlock;
        case EMSGSIZE:
            return Socket::kErrorMessageSize;
        case ENOTCONN:
            return Socket::kErrorNotConnected;
        default:
            return error;
    }
}

sockaddr_in ToSystem(const SocketAddress& address) {
    return cvr::sys::IPv4Address(address.ip(), address.port());
}

SocketAddress FromSystem(const sockaddr_in& address) {
    // The fields are in network order, so reading them byte by byte gives the same number on any
    // processor: port bytes 31 and 144 make 31 * 256 + 144 = 8080.
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&address.sin_addr);
    const uint8_t* port = reinterpret_cast<const uint8_t*>(&address.sin_port);
    return SocketAddress(
        uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3],
        int(port[0]) << 8 | port[1]);
}

}  // namespace

// The descriptor is the socket's for the socket's whole life. Senders on other threads (Send,
// SendTo) take it without a lock, and the worker may close the socket at any moment for its own
// events; were the close to give the number back to the system, the system could hand it to a
// new socket or file before a sender's send, and the bytes would go there. So a close shuts the
// connection down (a later send fails as on a closed connection) and ends the socket's events,
// and the number goes back only when the socket is destroyed, when its owner has made sure that
// no sender can reach it any more (a transport channel under its send lock, a relay port under
// its own).
class PhysicalSocket : public AsyncSocket {
public:
    PhysicalSocket(PhysicalSocketServer* server, int fd, SocketFactory::Type type, ConnState state)
        : server_(server), fd_(fd), type_(type), state_(state) {
        // From here on Wait can see the socket, so this comes after the fields are set.
        server_->Add(this);
    }
    ~PhysicalSocket() override {
        // The order matters: shut down, leave the server's list, and only then give the number
        // back, so that no later Wait polls a descriptor the system may have reused.
        Close();
        server_->Remove(this);
        close(fd_);
    }

    SocketAddress GetLocalAddress() const override {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (closed_ || cvr::sys::LocalAddress(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return SocketAddress();
        return FromSystem(a);
    }
    SocketAddress GetRemoteAddress() const override {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (closed_ || cvr::sys::PeerAddress(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return SocketAddress();
        return FromSystem(a);
    }
    int Bind(const SocketAddress& address) override {
        if (Refused())
            return -1;
        const sockaddr_in a = ToSystem(address);
        return Result(cvr::sys::Bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    }
    int Connect(const SocketAddress& address) override {
        // An unresolved address has no IP to connect to, so it is refused before any system call.
        if (address.IsUnresolved()) {
            error_ = EADDRNOTAVAIL;
            return -1;
        }
        if (Refused())
            return -1;
        const sockaddr_in a = ToSystem(address);
        if (cvr::sys::Connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            state_ = CS_CONNECTED;
            return 0;
        }
        // Both an immediate and a pending connection return 0, and the state tells them apart. A
        // pending one is settled in Dispatch, when poll reports the descriptor writable or failed.
        if (errno == EINPROGRESS && type_ == SocketFactory::kStream) {
            state_ = CS_CONNECTING;
            server_->WakeUp();  // watch for the connection from now on
            return 0;
        }
        error_ = SocketError(errno);
        return -1;
    }
    int Send(const void* data, size_t size) override {
        if (Refused())
            return -1;
        // Without MSG_NOSIGNAL, sending on a stream whose peer has gone would raise SIGPIPE, which
        // by default ends the process; with it the send just fails with an error.
        return Sent(cvr::sys::Send(fd_, data, size, MSG_NOSIGNAL));
    }
    int SendTo(const void* data, size_t size, const SocketAddress& address) override {
        if (Refused())
            return -1;
        const sockaddr_in a = ToSystem(address);
        return Sent(cvr::sys::SendTo(fd_, data, size, MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&a), sizeof a));
    }
    int Recv(void* buffer, size_t size) override {
        if (Refused())
            return -1;
        const ssize_t n = cvr::sys::Recv(fd_, buffer, size, 0);
        if (n < 0) {
            error_ = SocketError(errno);
            return -1;
        }
        // Zero bytes mean the end only on a stream: a datagram can be empty, and a read into an
        // empty buffer also returns zero.
        if (n == 0 && type_ == SocketFactory::kStream && size > 0) {
            ended_ = true;  // the close event follows the read event
        }
        return int(n);
    }
    int RecvFrom(void* buffer, size_t size, SocketAddress* from) override {
        if (Refused())
            return -1;
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n =
            cvr::sys::RecvFrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&a), &length);
        if (n < 0) {
            error_ = SocketError(errno);
            return -1;
        }
        if (from) {
            *from = FromSystem(a);
        }
        return int(n);
    }
    int Listen(int backlog) override {
        if (Refused())
            return -1;
        if (Result(cvr::sys::Listen(fd_, backlog)) != 0)
            return -1;
        // A listening socket shares CS_CONNECTING with an outgoing connection; this flag makes
        // Interest wait for input and keeps Dispatch from treating the socket as a connect
        // attempt.
        listening_ = true;
        state_ = CS_CONNECTING;
        return 0;
    }
    AsyncSocket* Accept(SocketAddress* from) override {
        if (Refused())
            return nullptr;
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // On Linux an accepted descriptor does not inherit the listener's non-blocking mode, so
        // both flags are asked for again.
        const int fd = cvr::sys::Accept(fd_, reinterpret_cast<sockaddr*>(&a), &length,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            error_ = SocketError(errno);
            return nullptr;
        }
        if (from) {
            *from = FromSystem(a);
        }
        return new PhysicalSocket(server_, fd, SocketFactory::kStream, CS_CONNECTED);
    }
    // Ends the connection and the socket's events; the descriptor stays (see the class).
    int Close() override {
        // The exchange lets only the first call shut down, so the destructor may call Close again.
        // Datagram sockets have no connection to end; their senders are stopped by the flag alone.
        if (!closed_.exchange(true) && type_ == SocketFactory::kStream)
            cvr::sys::Shutdown(fd_, SHUT_RDWR);
        state_ = CS_CLOSED;
        return 0;
    }
    int GetError() const override { return error_; }
    void SetError(int error) override { error_ = error; }
    ConnState GetState() const override { return state_; }
    int SetOption(Option option, int value) override {
        int level, name, v = value;
        switch (option) {
            case OPT_DONTFRAGMENT:
                level = IPPROTO_IP;
                name = IP_MTU_DISCOVER;
                v = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
                break;
            case OPT_RCVBUF:
                level = SOL_SOCKET;
                name = SO_RCVBUF;
                break;
            case OPT_SNDBUF:
                level = SOL_SOCKET;
                name = SO_SNDBUF;
                break;
            case OPT_NODELAY:
                // The option means nothing to a datagram socket, so it succeeds there without a
                // system call.
                if (type_ != SocketFactory::kStream)
                    return 0;
                level = IPPROTO_TCP;
                name = TCP_NODELAY;
                break;
            default:
                return -1;
        }
        if (Refused())
            return -1;
        return Result(cvr::sys::SetOption(fd_, level, name, &v, sizeof v));
    }

    // The poll events this socket waits for (0: none).
    short Interest() const {
        // A new stream starts as CS_CLOSED and so stays out of the poll set until Connect or
        // Listen. Polling it would report a hang-up at once, even with no events asked for.
        if (closed_ || state_ == CS_CLOSED)
            return 0;
        // The system reports a finished connect, good or bad, as writability.
        if (state_ == CS_CONNECTING && !listening_)
            return POLLOUT;
        short events = POLLIN;
        // Asked for only after a send found no room. A socket with room is writable all the time,
        // so asking always would make every poll return at once.
        if (want_write_)
            events |= POLLOUT;
        return events;
    }

    // Runs the socket's events for poll's answer. A handler may destroy the socket: after each
    // signal the server (not this socket) is asked whether it still serves it.
    void Dispatch(PhysicalSocketServer* server, short revents, uint64_t id) {
        if (state_ == CS_CONNECTING && !listening_) {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
                return;
            int error = 0;
            socklen_t size = sizeof error;
            // SO_ERROR holds the outcome of the connect, and reading it clears it; zero means the
            // connection is up.
            cvr::sys::GetOption(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0) {
                state_ = CS_CONNECTED;
                SignalConnectEvent(this);
            } else {
                error_ = SocketError(error);
                // Closing before the signal lets the handler find a closed socket and delete it;
                // nothing touches the socket afterwards. The signal carries the system's errno,
                // while GetError gives the translated code.
                Close();
                SignalCloseEvent(this, error);
            }
            return;
        }
        // For a listener the read event means a connection to accept, so the handling of a
        // stream's end below must not apply to it.
        const bool stream = type_ == SocketFactory::kStream && !listening_;
        // Errors and hang-ups also go through the read event, so that the handler can take the
        // remaining bytes and its Recv can meet the end.
        if (revents & (POLLIN | POLLERR | POLLHUP)) {
            SignalReadEvent(this);
            if (!server->Has(this, id))
                return;
            // Recv sets ended_ inside the handler above. With POLLIN and a Recv of 0, the socket
            // closes and signals error 0, an orderly end. If the handler closed the socket itself,
            // no close event follows.
            if (stream && state_ != CS_CLOSED && (ended_ || (revents & POLLERR))) {
                int error = 0;
                if (!ended_) {
                    socklen_t size = sizeof error;
                    cvr::sys::GetOption(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
                    error_ = SocketError(error);
                }
                Close();
                SignalCloseEvent(this, error);
                return;
            }
        }
        // The wish is cleared before the signal, so a send in the handler that blocks again can
        // set it anew; clearing it afterwards would lose that.
        if ((revents & POLLOUT) && want_write_.exchange(false)) {
            SignalWriteEvent(this);
        }
    }

    int fd() const { return fd_; }
    // Set by Add, counting from 1. It tells this socket from a later one built at the same
    // address.
    uint64_t id = 0;

private:
    // True, with the not-connected error, once the socket is closed.
    bool Refused() {
        if (!closed_)
            return false;
        error_ = kErrorNotConnected;
        return true;
    }
    int Result(int result) {
        if (result != 0)
            error_ = SocketError(errno);
        return result;
    }
    int Sent(ssize_t n) {
        if (n >= 0)
            return int(n);
        error_ = SocketError(errno);
        // Only the send that first finds the socket full wakes the server. The running poll does
        // not watch for room yet; further blocked sends change nothing until Dispatch clears the
        // flag.
        if (error_ == kErrorWouldBlock && !want_write_.exchange(true))
            server_->WakeUp();  // wait for room from now on
        return -1;
    }

    PhysicalSocketServer* server_;
    const int fd_;
    // This flag, the state, the error and the write wish are atomic because senders on other
    // threads use them; the two plain flags below belong to the serving thread.
    std::atomic<bool> closed_{false};
    SocketFactory::Type type_;
    std::atomic<ConnState> state_;
    std::atomic<int> error_{0};
    std::atomic<bool> want_write_{false};
    bool listening_ = false;
    bool ended_ = false;
};

PhysicalSocketServer::PhysicalSocketServer() {
    // Non-blocking, so that the read in Wait can never hang. On failure the descriptor is
    // negative, which Ensure checks.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

PhysicalSocketServer::~PhysicalSocketServer() {
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(Type type) {
    const int fd = cvr::sys::Socket(
        AF_INET, (type == kStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // A datagram socket needs no connection and counts as connected at once, so the next Wait
    // already watches it.
    return new PhysicalSocket(this, fd, type,
                              type == kStream ? AsyncSocket::CS_CLOSED : AsyncSocket::CS_CONNECTED);
}

void PhysicalSocketServer::Add(PhysicalSocket* socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    socket->id = ++next_id_;
    sockets_.push_back(socket);
}

void PhysicalSocketServer::Remove(PhysicalSocket* socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
        if (*it == socket) {
            sockets_.erase(it);
            return;
        }
    }
}

bool PhysicalSocketServer::Has(PhysicalSocket* socket, uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer may be dangling, so it is only compared; the id is read from the list's own
    // entry, which is alive.
    for (PhysicalSocket* s : sockets_) {
        if (s == socket)
            return s->id == id;
    }
    return false;
}

void PhysicalSocketServer::WakeUp() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0) {
        // The counter keeps a wake-up that comes before poll starts: that poll returns at once.
        // Several calls before the next read merge into one.
        ssize_t written = write(wake_fd_, &one, sizeof one);
        (void)written;  // a full counter already wakes the waiter
    }
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
    std::vector<pollfd> fds;
    std::vector<std::pair<PhysicalSocket*, uint64_t>> watched;
    // Slot 0 is the wake-up descriptor, so fds[i] belongs to watched[i - 1]. Without process_io it
    // is the only one polled.
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    if (process_io) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (PhysicalSocket* s : sockets_) {
            const short events = s->Interest();
            if (events == 0)
                continue;
            fds.push_back(pollfd{s->fd(), events, 0});
            watched.emplace_back(s, s->id);
        }
    }
    const int n = poll(fds.data(), fds.size(), cms < 0 ? -1 : cms);
    if (n <= 0)
        return true;  // the time ran out, or a signal came: the loop looks again
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        // Reading sets the counter back to zero; left unread, it would make every later poll
        // return immediately.
        ssize_t got = read(wake_fd_, &count, sizeof count);
        (void)got;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        PhysicalSocket* socket = watched[i - 1].first;
        const uint64_t id = watched[i - 1].second;
        // A handler run earlier in this loop may have destroyed this socket, so each one is looked
        // up just before its turn.
        if (Has(socket, id))
            socket->Dispatch(this, fds[i].revents, id);
    }
    return true;
}

SocketServer* PhysicalSocketServer::Ensure(Thread* thread) {
    if (SocketServer* server = thread->socketserver())
        return server;
    auto* server = new PhysicalSocketServer;
    if (server->wake_fd_ < 0) {
        delete server;
        return nullptr;
    }
    // If the thread does not take the new server, it is deleted and the result is whatever server
    // the thread has.
    if (!thread->set_socketserver(server))
        delete server;
    return thread->socketserver();
}

}  // namespace talk_base
