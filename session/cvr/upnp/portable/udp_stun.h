// The UDP form of the STUN probe, and the packet client it runs over.
//
// talk_base::TestClient collects the datagrams of a packet socket (asyncpacketsocket.h, served
// by a thread's socket server) on a thread of its own choosing (the current one by default) and
// hands them out one at a time. TryUDPStun sends binding requests through such a client until
// an answer comes.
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

#include "compat/jingle/portable/asyncpacketsocket.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/upnp/portable/stun_probe.h"

namespace talk_base {

// Collects the datagrams of a socket as Packet records on its thread.
class TestClient : public MessageHandler, public sigslot::has_slots<> {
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

    // The oldest packet; when none is queued, the thread's messages (and, when the socket is
    // served by that thread's socket server, its events) are run until one is or the time-out
    // passed. Null when none came.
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
    void OnPacket(const char* data, size_t size, const SocketAddress& from,
                  AsyncPacketSocket* socket);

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
