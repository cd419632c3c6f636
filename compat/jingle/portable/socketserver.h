// Non-blocking sockets whose readiness a thread's message loop serves, in the libjingle manner.
//
// A SocketServer makes sockets (SocketFactory) and waits for them: a Thread that has one waits
// for its next message inside SocketServer::Wait, which runs the events of its sockets (the
// sockets' signals) on that thread and returns when a message may be due (WakeUp, or the time
// the thread gave). So a socket's owner sees its events on the thread that runs its messages,
// with no thread of its own.
//
// Errors are the socket layer's numbers: Socket::kErrorWouldBlock for a call that would block,
// Socket::kErrorMessageSize for a datagram too large; other failures carry the system's number.
#pragma once

#include <cstddef>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"

namespace talk_base {

class AsyncSocket : public Socket, public sigslot::has_slots<> {
public:
    enum ConnState { CS_CLOSED, CS_CONNECTING, CS_CONNECTED };

    ~AsyncSocket() override = default;

    virtual SocketAddress GetLocalAddress() const = 0;
    // The peer of a connected stream socket (or of a datagram socket given one by Connect).
    virtual SocketAddress GetRemoteAddress() const = 0;
    // 0, or -1 with the error set.
    virtual int Bind(const SocketAddress& address) = 0;
    // Starts a connection: 0 when it stands or goes on in the background (a stream socket then
    // emits SignalConnectEvent, or SignalCloseEvent when it fails).
    virtual int Connect(const SocketAddress& address) = 0;
    // The bytes sent (a stream socket may take fewer than given), or -1 with the error set.
    virtual int Send(const void* data, size_t size) = 0;
    virtual int SendTo(const void* data, size_t size, const SocketAddress& address) = 0;
    // The bytes read, 0 at a stream's end, or -1 with the error set (would-block when nothing
    // waits).
    virtual int Recv(void* buffer, size_t size) = 0;
    virtual int RecvFrom(void* buffer, size_t size, SocketAddress* from) = 0;
    virtual int Listen(int backlog) = 0;
    // A connection that came to a listening socket (the caller owns it), or null.
    virtual AsyncSocket* Accept(SocketAddress* from) = 0;
    virtual int Close() = 0;
    virtual int GetError() const = 0;
    virtual void SetError(int error) = 0;
    virtual ConnState GetState() const = 0;
    // 0, or -1 with the error set.
    virtual int SetOption(Option option, int value) = 0;
    // Whether the last failure was only that the call would block.
    bool IsBlocking() const { return GetError() == kErrorWouldBlock; }

    // Readable, or a connection to accept.
    sigslot::signal1<AsyncSocket*> SignalReadEvent;
    // Writable again after a send that would block.
    sigslot::signal1<AsyncSocket*> SignalWriteEvent;
    sigslot::signal1<AsyncSocket*> SignalConnectEvent;
    // The connection ended (0: the peer closed it) or could not be made (the error).
    sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

class SocketFactory {
public:
    enum Type { kDatagram, kStream };
    virtual ~SocketFactory() = default;
    // A new IPv4 socket (the caller owns it), or null.
    virtual AsyncSocket* CreateAsyncSocket(Type type) = 0;
};

class SocketServer : public SocketFactory {
public:
    static constexpr int kForever = -1;
    // Waits up to `cms` milliseconds (kForever: until woken) for the events of the sockets,
    // runs them on the calling thread and returns; returns early on WakeUp.
    virtual bool Wait(int cms, bool process_io) = 0;
    // Ends a Wait in progress, or the next one at once; any thread may call it.
    virtual void WakeUp() = 0;
};

}  // namespace talk_base
