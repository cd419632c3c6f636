// Packet sockets over the non-blocking sockets of socketserver.h, in the libjingle manner: a
// UDP socket hands on each datagram it reads; a TCP socket frames each packet with its length
// (two bytes, most significant first) and hands on each whole packet it reads, so that a TCP
// connection carries the same packets as a UDP port. Their events come on the socket server's
// thread. Sends may come from other threads too (a transport channel's senders): a TCP
// socket's output is kept under a lock of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketserver.h"

namespace talk_base {

class AsyncPacketSocket : public sigslot::has_slots<> {
public:
    // Takes the socket.
    explicit AsyncPacketSocket(AsyncSocket* socket);
    ~AsyncPacketSocket() override;
    AsyncPacketSocket(const AsyncPacketSocket&) = delete;
    AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;

    SocketAddress GetLocalAddress() const { return socket_->GetLocalAddress(); }
    SocketAddress GetRemoteAddress() const { return socket_->GetRemoteAddress(); }
    int Bind(const SocketAddress& address) { return socket_->Bind(address); }
    int Connect(const SocketAddress& address) { return socket_->Connect(address); }
    // The packet's bytes when it went (or, for TCP, was taken whole), else -1 with the error set.
    virtual int Send(const void* data, size_t size) = 0;
    virtual int SendTo(const void* data, size_t size, const SocketAddress& address) = 0;
    int Close() { return socket_->Close(); }
    int GetError() const { return socket_->GetError(); }
    void SetError(int error) { socket_->SetError(error); }
    int SetOption(Socket::Option option, int value) { return socket_->SetOption(option, value); }
    AsyncSocket::ConnState GetState() const { return socket_->GetState(); }

    // One packet: its bytes, their count, where it came from, and this socket.
    sigslot::signal4<const char*, size_t, const SocketAddress&, AsyncPacketSocket*>
        SignalReadPacket;

protected:
    std::unique_ptr<AsyncSocket> socket_;
    // False once the socket is destroyed: a read loop stops when a slot destroyed it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class AsyncUDPSocket : public AsyncPacketSocket {
public:
    // A datagram socket from the factory, or null.
    static AsyncUDPSocket* Create(SocketFactory* factory);
    // The same bound to `local` (port 0: any free one), or null when it cannot be bound.
    static AsyncUDPSocket* Create(SocketFactory* factory, const SocketAddress& local);
    explicit AsyncUDPSocket(AsyncSocket* socket);

    int Send(const void* data, size_t size) override;
    int SendTo(const void* data, size_t size, const SocketAddress& address) override;

private:
    void OnReadEvent(AsyncSocket* socket);
};

class AsyncTCPSocket : public AsyncPacketSocket {
public:
    // The largest packet a frame carries.
    static constexpr size_t kMaxPacketSize = 65535;

    // A stream socket from the factory, or null; `listen` makes it a listening one (after
    // Bind: Listen), whose connections come through SignalNewConnection.
    static AsyncTCPSocket* Create(SocketFactory* factory, bool listen);
    AsyncTCPSocket(AsyncSocket* socket, bool listen);

    int Listen(int backlog) { return socket_->Listen(backlog); }
    // Frames the packet. A packet that the connection cannot take now is kept while the kept
    // bytes stay under a bound, else dropped (reported as sent: the transport above recovers
    // lost packets, as it does on UDP).
    int Send(const void* data, size_t size) override;
    // Sends to the connection's peer only.
    int SendTo(const void* data, size_t size, const SocketAddress& address) override;
    // Bytes framed but not yet taken by the connection.
    size_t pending() const;

    sigslot::signal1<AsyncTCPSocket*> SignalConnect;
    sigslot::signal2<AsyncTCPSocket*, int> SignalClose;
    // A connection that came to a listening socket (the slot owns it).
    sigslot::signal2<AsyncTCPSocket*, AsyncTCPSocket*> SignalNewConnection;

private:
    // Hands kept bytes to the connection; called with the output lock held. Returns false on
    // an error other than would-block.
    bool FlushLocked();
    void OnConnectEvent(AsyncSocket* socket);
    void OnReadEvent(AsyncSocket* socket);
    void OnWriteEvent(AsyncSocket* socket);
    void OnCloseEvent(AsyncSocket* socket, int error);

    bool listen_;
    std::string in_;
    mutable std::mutex out_mutex_;
    std::string out_;
    size_t out_pos_ = 0;
};

}  // namespace talk_base
