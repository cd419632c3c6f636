/*
 * Turns socket events into packet signals and packet sends into socket writes. On UDP one read
 * yields one packet. On TCP, received bytes gather in in_ until a frame is whole, and outgoing
 * frames wait in out_, from out_pos_ on, until the connection takes them; Send and the connect and
 * write events push them along. The read loops keep a copy of alive_, because a slot they signal
 * may destroy the socket.
 */
#include "compat/jingle/portable/asyncpacketsocket.h"

namespace talk_base {

namespace {

// The largest datagram read.
const size_t kMaxDatagram = 65536;
// Datagrams read for one read event before the loop gets its turn again.
const int kReadsPerEvent = 32;
// Framed bytes kept while the connection takes no more.
const size_t kMaxPendingOutput = 256 * 1024;
const int kListenBacklog = 5;

}  // namespace

AsyncPacketSocket::AsyncPacketSocket(AsyncSocket* socket) : socket_(socket) {}

AsyncPacketSocket::~AsyncPacketSocket() {
    *alive_ = false;
}

// ---- UDP ----

AsyncUDPSocket* AsyncUDPSocket::Create(SocketFactory* factory) {
    AsyncSocket* socket = factory->CreateAsyncSocket(SocketFactory::kDatagram);
    return socket ? new AsyncUDPSocket(socket) : nullptr;
}

AsyncUDPSocket* AsyncUDPSocket::Create(SocketFactory* factory, const SocketAddress& local) {
    std::unique_ptr<AsyncUDPSocket> socket(Create(factory));
    // On a failed bind the unique_ptr frees the socket, so the caller gets either a bound one or
    // null.
    if (!socket || socket->Bind(local) != 0) {
        return nullptr;
    }
    return socket.release();
}

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket) : AsyncPacketSocket(socket) {
    socket_->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
}

int AsyncUDPSocket::Send(const void* data, size_t size) {
    return socket_->Send(data, size);
}

int AsyncUDPSocket::SendTo(const void* data, size_t size, const SocketAddress& address) {
    return socket_->SendTo(data, size, address);
}

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
    std::string buffer(kMaxDatagram, '\0');
    // The copy keeps the flag itself in memory after the socket is gone, so the check below never
    // reads a destroyed member.
    const std::shared_ptr<bool> alive = alive_;
    for (int i = 0; i < kReadsPerEvent; ++i) {
        SocketAddress from;
        const int n = socket->RecvFrom(&buffer[0], buffer.size(), &from);
        // Only a negative result ends the loop: an empty datagram gives 0 and is handed on as a
        // packet of size 0.
        if (n < 0) {
            return;  // nothing more waits, or an error the next send reports
        }
        SignalReadPacket(buffer.data(), size_t(n), from, this);
        if (!*alive) {
            return;  // a slot destroyed this socket
        }
    }
}

// ---- TCP ----

AsyncTCPSocket* AsyncTCPSocket::Create(SocketFactory* factory, bool listen) {
    AsyncSocket* socket = factory->CreateAsyncSocket(SocketFactory::kStream);
    return socket ? new AsyncTCPSocket(socket, listen) : nullptr;
}

AsyncTCPSocket::AsyncTCPSocket(AsyncSocket* socket, bool listen)
    : AsyncPacketSocket(socket), listen_(listen) {
    socket_->SignalConnectEvent.connect(this, &AsyncTCPSocket::OnConnectEvent);
    socket_->SignalReadEvent.connect(this, &AsyncTCPSocket::OnReadEvent);
    socket_->SignalWriteEvent.connect(this, &AsyncTCPSocket::OnWriteEvent);
    socket_->SignalCloseEvent.connect(this, &AsyncTCPSocket::OnCloseEvent);
}

int AsyncTCPSocket::Send(const void* data, size_t size) {
    if (size > kMaxPacketSize) {
        socket_->SetError(Socket::kErrorMessageSize);
        return -1;
    }
    // The lock spans both framing and flushing, so frames from several threads cannot interleave
    // in the stream.
    std::lock_guard<std::mutex> lock(out_mutex_);
    const size_t kept = out_.size() - out_pos_;
    // The two bytes are the length prefix. With 262000 bytes kept, a 200-byte packet would make
    // 262202, over the bound of 262144, and is dropped. Dropping happens before a byte is queued,
    // so the peer never sees half a frame.
    if (kept + 2 + size > kMaxPendingOutput) {
        return int(size);  // dropped, as a full link drops a datagram
    }
    // Bytes already sent are cut off here, before appending, so out_ does not grow with everything
    // ever sent.
    if (out_pos_ > 0) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    // A size of 300 goes out as the bytes 1 and 44, since 1 * 256 + 44 = 300.
    out_ += char(size >> 8);
    out_ += char(size & 0xff);
    out_.append(static_cast<const char*>(data), size);
    if (!FlushLocked() && kept == 0) {
        // Nothing of the packet went and the connection failed: report it.
        out_.clear();
        out_pos_ = 0;
        return -1;
    }
    return int(size);
}

int AsyncTCPSocket::SendTo(const void* data, size_t size, const SocketAddress& address) {
    if (address != GetRemoteAddress()) {
        socket_->SetError(Socket::kErrorNotConnected);
        return -1;
    }
    return Send(data, size);
}

size_t AsyncTCPSocket::pending() const {
    std::lock_guard<std::mutex> lock(out_mutex_);
    return out_.size() - out_pos_;
}

bool AsyncTCPSocket::FlushLocked() {
    while (out_pos_ < out_.size()) {
        const int n = socket_->Send(out_.data() + out_pos_, out_.size() - out_pos_);
        if (n < 0) {
            // Would-block counts as success: the unsent bytes stay in out_ and the next write
            // event resumes at out_pos_.
            return socket_->IsBlocking();
        }
        if (n == 0) {
            return true;
        }
        out_pos_ += size_t(n);
    }
    out_.clear();
    out_pos_ = 0;
    return true;
}

void AsyncTCPSocket::OnConnectEvent(AsyncSocket*) {
    {
        // The inner block releases the lock before SignalConnect, as a slot may call Send, which
        // takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(out_mutex_);
        FlushLocked();
    }
    SignalConnect(this);
}

void AsyncTCPSocket::OnReadEvent(AsyncSocket* socket) {
    if (listen_) {
        SocketAddress from;
        AsyncSocket* accepted = socket->Accept(&from);
        if (!accepted) {
            return;
        }
        // An accepted connection is created with listen false, so its read events carry frames
        // rather than further connections.
        SignalNewConnection(this, new AsyncTCPSocket(accepted, false));
        return;
    }
    char buffer[16384];
    const int n = socket->Recv(buffer, sizeof buffer);
    if (n <= 0) {
        return;  // would block, or the end, which the close event reports
    }
    in_.append(buffer, size_t(n));
    const SocketAddress from = GetRemoteAddress();
    const std::shared_ptr<bool> alive = alive_;
    // One read may hold several frames or only part of one. For the prefix 1, 44 the loop waits
    // until in_ holds 302 bytes; the remainder stays for the next read event.
    while (in_.size() >= 2) {
        const size_t length = (size_t(uint8_t(in_[0])) << 8) | uint8_t(in_[1]);
        if (in_.size() - 2 < length) {
            break;
        }
        // The packet is copied and removed from in_ before the signal, because in_ may no longer
        // exist when the slot returns.
        const std::string packet = in_.substr(2, length);
        in_.erase(0, 2 + length);
        SignalReadPacket(packet.data(), packet.size(), from, this);
        if (!*alive) {
            return;  // a slot destroyed this socket
        }
    }
}

void AsyncTCPSocket::OnWriteEvent(AsyncSocket*) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    FlushLocked();
}

void AsyncTCPSocket::OnCloseEvent(AsyncSocket*, int error) {
    SignalClose(this, error);
}

}  // namespace talk_base
