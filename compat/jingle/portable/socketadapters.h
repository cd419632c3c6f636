// The session library's pseudo-SSL stream ("SSL-TCP"): a TCP connection that opens with a fixed
// handshake that looks like SSL to the middle boxes on the way (port 443 is often the only one
// a firewall or proxy lets out), then carries its bytes in the clear. The client sends one fixed
// SSL 2.0 CLIENT-HELLO as soon as the connection stands and waits for one fixed TLS 1.0
// SERVER-HELLO; only then is the stream connected for its user, and the bytes after the hello
// are the user's. Any other answer closes it. No encryption and no certificate are involved:
// relays reached this way see and send the same bytes as over plain TCP.
//
// The hellos are the library's bytes (its AsyncSSLSocket and AsyncSSLServerSocket), so that its
// relays take us for one of their own clients.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compat/jingle/portable/socketserver.h"

namespace talk_base {

// The client's hello and the server's answer, byte for byte.
extern const uint8_t kSslTcpClientHello[72];
extern const uint8_t kSslTcpServerHello[79];

// A stream socket that speaks the handshake over another (taken) before it reports the
// connection. Until then sends would block (the packet socket above keeps what it is given and
// sends it once connected), and what arrives is the handshake's.
class AsyncSSLSocket : public AsyncSocket {
public:
    explicit AsyncSSLSocket(AsyncSocket* socket);
    ~AsyncSSLSocket() override;

    SocketAddress GetLocalAddress() const override { return socket_->GetLocalAddress(); }
    SocketAddress GetRemoteAddress() const override { return socket_->GetRemoteAddress(); }
    int Bind(const SocketAddress& address) override { return socket_->Bind(address); }
    int Connect(const SocketAddress& address) override;
    int Send(const void* data, size_t size) override;
    int SendTo(const void* data, size_t size, const SocketAddress& address) override;
    int Recv(void* buffer, size_t size) override;
    int RecvFrom(void* buffer, size_t size, SocketAddress* from) override;
    // A server side is not spoken here: a listening SSL-TCP socket refuses.
    int Listen(int backlog) override;
    AsyncSocket* Accept(SocketAddress* from) override;
    int Close() override;
    int GetError() const override { return socket_->GetError(); }
    void SetError(int error) override { socket_->SetError(error); }
    ConnState GetState() const override;
    int SetOption(Option option, int value) override { return socket_->SetOption(option, value); }

    // Whether the server's hello has come.
    bool handshake_done() const { return state_ == kOpen; }

private:
    enum State { kIdle, kConnecting, kHelloSent, kOpen, kClosed };

    void OnConnectEvent(AsyncSocket* socket);
    void OnReadEvent(AsyncSocket* socket);
    void OnWriteEvent(AsyncSocket* socket);
    void OnCloseEvent(AsyncSocket* socket, int error);
    // Sends what is left of the client's hello; false on a failure other than would-block.
    bool SendHello();
    // Reads the server's hello; once it is whole, opens the stream (or closes it on a wrong one).
    void ReadHello();

    std::unique_ptr<AsyncSocket> socket_;
    // Changed on the socket server's thread, read by senders on theirs (Send).
    std::atomic<State> state_{kIdle};
    size_t hello_sent_ = 0;
    // The server's hello as it comes (only its bytes are read before the stream opens).
    std::string in_;
};

}  // namespace talk_base
