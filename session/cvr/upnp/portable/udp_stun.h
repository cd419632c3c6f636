// The UDP form of the STUN probe, and the packet client it runs over.
//
// talk_base::AsyncUDPSocket is a UDP socket bound to an address of this computer whose reader
// thread emits every datagram it receives. talk_base::TestClient collects a socket's datagrams
// on a thread of its own choosing (the current one by default) and hands them out one at a
// time. TryUDPStun sends binding requests through such a client until an answer comes.
//
// Nothing in the programs makes these: the probe the programs run is the TCP one
// (stun_probe.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/upnp/portable/stun_probe.h"

namespace talk_base {

// A datagram socket that reports what it receives through a signal.
class AsyncPacketSocket {
public:
    virtual ~AsyncPacketSocket() = default;
    // The bytes sent, or -1 (GetError then holds the system's error number).
    virtual int Send(const void* data, size_t size) = 0;
    virtual int SendTo(const void* data, size_t size, const SocketAddress& to) = 0;
    virtual SocketAddress GetLocalAddress() const = 0;
    virtual int GetError() const = 0;

    // Emitted on the socket's reader thread: the socket, the bytes, their sender.
    sigslot::signal4<AsyncPacketSocket*, const char*, size_t, const SocketAddress&,
                     sigslot::multi_threaded_local>
        SignalReadPacket;
};

class AsyncUDPSocket : public AsyncPacketSocket, public Thread, public MessageHandler {
public:
    // Bound to `local` (port 0: any free port) with its reader running; null when the socket
    // cannot be made, bound or read.
    static AsyncUDPSocket* Create(const SocketAddress& local);
    ~AsyncUDPSocket() override;

    // Send needs a peer: Connect names it.
    bool Connect(const SocketAddress& peer);
    int Send(const void* data, size_t size) override;
    int SendTo(const void* data, size_t size, const SocketAddress& to) override;
    SocketAddress GetLocalAddress() const override { return local_; }
    int GetError() const override { return error_.load(); }

    void OnMessage(Message* msg) override;

private:
    enum { MSG_READ = 1 };
    static constexpr int kPollMs = 20;
    static constexpr size_t kMaxDatagram = 64 * 1024;

    explicit AsyncUDPSocket(int fd, const SocketAddress& local);
    // One wait of at most kPollMs; a datagram that came is emitted.
    void ReadOnce();

    int fd_;
    SocketAddress local_;
    bool connected_ = false;
    SocketAddress peer_;
    std::atomic<int> error_{0};
    std::atomic<bool> stop_{false};
    std::vector<char> buffer_;
};

// Collects the datagrams of a socket as Packet records on its thread.
class TestClient : public MessageHandler, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    struct Packet {
        SocketAddress addr;
        std::vector<char> buf;
    };
    static constexpr int kTimeoutMs = 4000;

    // Takes the socket. `thread` null: the current thread (which must be a Thread). A packet
    // waits up to `timeout_ms` in NextPacket.
    explicit TestClient(AsyncPacketSocket* socket, Thread* thread = nullptr,
                        int timeout_ms = kTimeoutMs);
    ~TestClient() override;

    // The oldest packet; when none is queued, the thread's messages are run until one is or
    // the time-out passed. Null when none came.
    std::unique_ptr<Packet> NextPacket();
    // Whether a next packet comes with exactly these bytes; its sender into `addr` when given.
    bool CheckNextPacket(const char* data, size_t size, SocketAddress* addr);
    // Whether no packet comes within the time-out.
    bool CheckNoPacket();

    // The socket's sends. A failing send writes "send: " or "sendto: " and the system's error
    // text to the error stream and ends the process with status 1.
    int Send(const char* data, size_t size);
    int SendTo(const char* data, size_t size, const SocketAddress& to);

    AsyncPacketSocket* socket() const { return socket_.get(); }
    int timeout_ms() const { return timeout_ms_; }

    void OnMessage(Message* msg) override;

private:
    struct PacketMessage : MessageData {
        Packet packet;
    };
    void OnPacket(AsyncPacketSocket* socket, const char* data, size_t size,
                  const SocketAddress& from);

    std::unique_ptr<AsyncPacketSocket> socket_;
    Thread* thread_;
    int timeout_ms_;
    std::deque<std::unique_ptr<Packet>> packets_;  // on the client's thread only
};

}  // namespace talk_base

// The outcome of a UDP binding exchange.
struct UdpStunAnswer {
    StunReply reply = StunReply::kShort;
    uint32_t address = 0;  // host byte order, with reply kMapped
    uint16_t port = 0;
};

// Takes the client's next packet; while none came and fewer than five requests went out, sends
// a fresh binding request to `server` (each with a new transaction id), waits 50 ms and takes
// the next packet. Only a packet from `server` counts; it is parsed against the ids sent, and an
// answer that is not a well-formed reply to one of them (garbage, another id) is refused. False
// when no answer came or it was refused (`answer`, when given, still says why).
bool TryUDPStun(talk_base::TestClient* client, const talk_base::SocketAddress& server,
                UdpStunAnswer* answer);
