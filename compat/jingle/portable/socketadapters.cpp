#include "compat/jingle/portable/socketadapters.h"

#include <cstring>

namespace talk_base {

// clang-format off

// SSL 2.0 record header (two bytes, top bit set: a 70-byte record), CLIENT-HELLO, version 3.1,
// 45 bytes of cipher specs, no session id, a 16-byte challenge; then the specs and the
// challenge.
const uint8_t kSslTcpClientHello[72] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10,
    0x01, 0x00, 0x80, 0x03, 0x00, 0x80, 0x07, 0x00, 0xc0, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80,
    0x04, 0x00, 0x80, 0x00, 0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a, 0x00, 0xfe, 0xfe,
    0x00, 0x00, 0x09, 0x00, 0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06,
    0x1f, 0x17, 0x0c, 0xa6, 0x2f, 0x00, 0x78, 0xfc, 0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea,
};

// A TLS 1.0 handshake record of 74 bytes holding a SERVER-HELLO of 70: version 3.1, 32 bytes of
// server random, a 32-byte session id, cipher suite 0x0004, no compression.
const uint8_t kSslTcpServerHello[79] = {
    0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01,
    0x42, 0x85, 0x45, 0xa7, 0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f,
    0xc6, 0x5a, 0xca, 0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f,
    0x20,
    0x0e, 0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34, 0x5c,
    0x00, 0x04, 0x00,
};

// clang-format on

AsyncSSLSocket::AsyncSSLSocket(AsyncSocket* socket) : socket_(socket) {
    socket_->SignalConnectEvent.connect(this, &AsyncSSLSocket::OnConnectEvent);
    socket_->SignalReadEvent.connect(this, &AsyncSSLSocket::OnReadEvent);
    socket_->SignalWriteEvent.connect(this, &AsyncSSLSocket::OnWriteEvent);
    socket_->SignalCloseEvent.connect(this, &AsyncSSLSocket::OnCloseEvent);
}

AsyncSSLSocket::~AsyncSSLSocket() = default;

int AsyncSSLSocket::Connect(const SocketAddress& address) {
    state_ = kConnecting;
    const int result = socket_->Connect(address);
    if (result < 0 && !socket_->IsBlocking())
        state_ = kClosed;
    return result;
}

int AsyncSSLSocket::Send(const void* data, size_t size) {
    const State state = state_;
    if (state != kOpen) {
        socket_->SetError(state == kClosed || state == kIdle ? kErrorNotConnected
                                                             : kErrorWouldBlock);
        return -1;
    }
    return socket_->Send(data, size);
}

int AsyncSSLSocket::SendTo(const void* data, size_t size, const SocketAddress&) {
    return Send(data, size);
}

int AsyncSSLSocket::Recv(void* buffer, size_t size) {
    if (state_ != kOpen) {
        socket_->SetError(kErrorWouldBlock);
        return -1;
    }
    return socket_->Recv(buffer, size);
}

int AsyncSSLSocket::RecvFrom(void* buffer, size_t size, SocketAddress* from) {
    const int n = Recv(buffer, size);
    if (n >= 0 && from)
        *from = GetRemoteAddress();
    return n;
}

int AsyncSSLSocket::Listen(int) {
    socket_->SetError(kErrorNotConnected);
    return -1;
}

AsyncSocket* AsyncSSLSocket::Accept(SocketAddress*) {
    return nullptr;
}

int AsyncSSLSocket::Close() {
    state_ = kClosed;
    in_.clear();
    return socket_->Close();
}

AsyncSocket::ConnState AsyncSSLSocket::GetState() const {
    switch (state_) {
        case kOpen:
            return CS_CONNECTED;
        case kConnecting:
        case kHelloSent:
            return CS_CONNECTING;
        default:
            return CS_CLOSED;
    }
}

bool AsyncSSLSocket::SendHello() {
    while (hello_sent_ < sizeof kSslTcpClientHello) {
        const int n = socket_->Send(kSslTcpClientHello + hello_sent_,
                                    sizeof kSslTcpClientHello - hello_sent_);
        if (n < 0)
            return socket_->IsBlocking();
        hello_sent_ += size_t(n);
    }
    return true;
}

void AsyncSSLSocket::OnConnectEvent(AsyncSocket*) {
    if (state_ != kConnecting)
        return;
    state_ = kHelloSent;
    if (!SendHello()) {
        const int error = socket_->GetError();
        Close();
        SignalCloseEvent(this, error);
    }
}

void AsyncSSLSocket::OnWriteEvent(AsyncSocket*) {
    if (state_ == kHelloSent) {
        if (!SendHello()) {
            const int error = socket_->GetError();
            Close();
            SignalCloseEvent(this, error);
        }
        return;
    }
    if (state_ == kOpen)
        SignalWriteEvent(this);
}

void AsyncSSLSocket::OnReadEvent(AsyncSocket*) {
    if (state_ == kOpen) {
        SignalReadEvent(this);
        return;
    }
    if (state_ == kHelloSent)
        ReadHello();
}

void AsyncSSLSocket::ReadHello() {
    // Only the hello's bytes: what follows stays in the socket for the stream's reader.
    char buffer[sizeof kSslTcpServerHello];
    const size_t want = sizeof kSslTcpServerHello - in_.size();
    const int n = socket_->Recv(buffer, want);
    if (n <= 0)
        return;  // would block, or the end, which the close event reports
    in_.append(buffer, size_t(n));
    if (std::memcmp(in_.data(), kSslTcpServerHello, in_.size()) != 0) {
        // Not the server's hello: nothing of this stream is ours to read.
        Close();
        socket_->SetError(kErrorNotConnected);
        SignalCloseEvent(this, kErrorNotConnected);
        return;
    }
    if (in_.size() < sizeof kSslTcpServerHello)
        return;
    in_.clear();
    state_ = kOpen;
    // Bytes that came after the hello are still the socket's: they raise a read event of their
    // own once the user is connected.
    SignalConnectEvent(this);
}

void AsyncSSLSocket::OnCloseEvent(AsyncSocket*, int error) {
    state_ = kClosed;
    SignalCloseEvent(this, error);
}

}  // namespace talk_base
