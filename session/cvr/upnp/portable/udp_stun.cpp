/*
 * Collects datagrams from a packet socket in a queue and runs a STUN binding exchange over UDP on
 * top of it. OnPacket copies a datagram into a message, the thread's message queue carries it to
 * OnMessage, and NextPacket hands it out. NextPacket runs the thread's messages itself while it
 * waits, so it belongs on the client's thread. TryUDPStun alternates requests and waits until the
 * server answers, then matches the answer against the ids it sent.
 */
#include "session/cvr/upnp/portable/udp_stun.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "session/cvr/base/portable/library_log.h"

namespace talk_base {

// ---- TestClient ----

TestClient::TestClient(AsyncPacketSocket* socket, Thread* thread, int timeout_ms)
    : socket_(socket), thread_(thread ? thread : Thread::Current()), timeout_ms_(timeout_ms) {
    // With `thread` null and no current Thread, thread_ stays null: OnPacket then drops what
    // arrives and NextPacket returns without waiting.
    socket_->SignalReadPacket.connect(this, &TestClient::OnPacket);
}

TestClient::~TestClient() {
    // No packet is emitted or posted once the socket is gone.
    socket_.reset();
    // Messages posted before the socket went may still be queued for this handler; without this
    // the thread would dispatch them to a destroyed object.
    if (thread_ != nullptr) {
        thread_->Clear(this);
    }
}

void TestClient::OnPacket(const char* data, size_t size, const SocketAddress& from,
                          AsyncPacketSocket*) {
    if (thread_ == nullptr) {
        return;
    }
    // The bytes are copied because the message is handled after this call has returned. OnMessage
    // deletes the record.
    auto* message = new PacketMessage;
    message->packet.addr = from;
    message->packet.buf.assign(data, data + size);
    thread_->Post(this, 0, message);
}

void TestClient::OnMessage(Message* msg) {
    auto* message = static_cast<PacketMessage*>(msg->pdata);
    packets_.emplace_back(new Packet(std::move(message->packet)));
    delete message;
    msg->pdata = nullptr;
}

std::unique_ptr<TestClient::Packet> TestClient::NextPacket() {
    if (packets_.empty() && thread_ != nullptr) {
        // The deadline is fixed once, so messages that bring no packet don't extend the wait. With
        // a time-out of 0 the loop ends before a message is run, and only packets already queued
        // are returned.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
        while (packets_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            // One message (or the rest of the wait) at a time, so a packet ends the wait.
            thread_->ProcessMessages(int(std::min<long long>(left.count(), 10)));
        }
    }
    if (packets_.empty()) {
        return nullptr;
    }
    std::unique_ptr<Packet> packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

bool TestClient::CheckNextPacket(const char* data, size_t size, SocketAddress* addr) {
    // The packet is used up even when its bytes differ, and `addr` is filled in that case too.
    std::unique_ptr<Packet> packet = NextPacket();
    if (!packet) {
        return false;
    }
    if (addr != nullptr) {
        *addr = packet->addr;
    }
    return packet->buf.size() == size && std::memcmp(packet->buf.data(), data, size) == 0;
}

bool TestClient::CheckNoPacket() {
    return NextPacket() == nullptr;
}

int TestClient::Send(const char* data, size_t size) {
    const int sent = socket_->Send(data, size);
    if (sent < 0) {
        std::cerr << "send: " << std::strerror(socket_->GetError()) << std::endl;
        std::exit(1);
    }
    return sent;
}

int TestClient::SendTo(const char* data, size_t size, const SocketAddress& to) {
    const int sent = socket_->SendTo(data, size, to);
    if (sent < 0) {
        std::cerr << "sendto: " << std::strerror(socket_->GetError()) << std::endl;
        std::exit(1);
    }
    return sent;
}

}  // namespace talk_base

bool TryUDPStun(talk_base::TestClient* client, const talk_base::SocketAddress& server,
                UdpStunAnswer* answer) {
    constexpr int kMaxRequests = 5;
    constexpr int kPauseMs = 50;
    UdpStunAnswer result;
    std::vector<StunTransactionId> sent;
    // Only the server's packets count; another sender's is dropped and counts as none.
    auto take = [&]() -> std::unique_ptr<talk_base::TestClient::Packet> {
        std::unique_ptr<talk_base::TestClient::Packet> packet = client->NextPacket();
        if (packet && !(packet->addr == server)) {
            talk_base::TaggedLogMessage(
                talk_base::LS_INFO, "UDPStun",
                "a packet from " + packet->addr.ToString() + ", not the server, dropped");
            packet.reset();
        }
        return packet;
    };
    // The first take comes before any request. When nothing arrives, six takes at the default 4000
    // ms and five pauses of 50 ms add up to about 24.25 seconds.
    std::unique_ptr<talk_base::TestClient::Packet> packet = take();
    while (!packet && int(sent.size()) < kMaxRequests) {
        StunTransactionId id;
        if (!NewStunTransactionId(&id)) {
            break;
        }
        // The ids are all kept, since the answer to an earlier request may come after a later one
        // went out.
        sent.push_back(id);
        const std::vector<uint8_t> request = BuildStunBindingRequest(id);
        // Through the socket itself: a lost request is one of the five, not the process's end.
        client->socket()->SendTo(request.data(), request.size(), server);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        packet = take();
    }
    if (!packet) {
        result.reply = StunReply::kShort;
        if (answer != nullptr) {
            *answer = result;
        }
        return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(packet->buf.data());
    result.reply = StunReply::kWrongId;
    // Example: three requests went out and the answer belongs to the second. The first id gives
    // kWrongId, the second gives another result and ends the loop. If no request was sent,
    // kWrongId stands.
    for (const StunTransactionId& id : sent) {
        result.reply =
            ParseStunBindingReply(data, packet->buf.size(), id, &result.address, &result.port);
        if (result.reply != StunReply::kWrongId) {
            break;  // the id matched, or the packet is no answer at all
        }
    }
    if (result.reply != StunReply::kMapped) {
        talk_base::TaggedLogMessage(
            talk_base::LS_INFO, "UDPStun",
            std::string("the answer was refused: ") + StunReplyName(result.reply));
    }
    if (answer != nullptr) {
        *answer = result;
    }
    return result.reply == StunReply::kMapped;
}
