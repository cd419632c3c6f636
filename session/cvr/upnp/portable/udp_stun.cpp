#include "session/cvr/upnp/portable/udp_stun.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/posix/portable/system_socket.h"
#include "session/cvr/portable/library_log.h"

namespace talk_base {

namespace {

// (By hand: ntohl and ntohs are names Winsock exports too.)
SocketAddress FromSockaddr(const sockaddr_in& a) {
    const auto* ip = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
    const auto* port = reinterpret_cast<const uint8_t*>(&a.sin_port);
    return SocketAddress(
        uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3],
        int(port[0]) << 8 | port[1]);
}

}  // namespace

// ---- AsyncUDPSocket ----

AsyncUDPSocket* AsyncUDPSocket::Create(const SocketAddress& local) {
    const int fd = cvr::sys::Socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return nullptr;
    }
    const sockaddr_in bind_to = cvr::sys::IPv4Address(local.ip(), local.port());
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (cvr::sys::Bind(fd, reinterpret_cast<const sockaddr*>(&bind_to), sizeof bind_to) != 0 ||
        cvr::sys::LocalAddress(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* socket = new AsyncUDPSocket(fd, FromSockaddr(bound));
    if (!socket->Start()) {
        delete socket;
        return nullptr;
    }
    socket->Post(socket, MSG_READ);
    return socket;
}

AsyncUDPSocket::AsyncUDPSocket(int fd, const SocketAddress& local)
    : fd_(fd), local_(local), buffer_(kMaxDatagram) {}

AsyncUDPSocket::~AsyncUDPSocket() {
    stop_ = true;
    Stop();
    Clear(this);
    ::close(fd_);
}

bool AsyncUDPSocket::Connect(const SocketAddress& peer) {
    peer_ = peer;
    connected_ = true;
    return true;
}

int AsyncUDPSocket::Send(const void* data, size_t size) {
    if (!connected_) {
        error_ = ENOTCONN;
        return -1;
    }
    return SendTo(data, size, peer_);
}

int AsyncUDPSocket::SendTo(const void* data, size_t size, const SocketAddress& to) {
    const sockaddr_in address = cvr::sys::IPv4Address(to.ip(), to.port());
    const ssize_t sent = cvr::sys::SendTo(
        fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) {
        error_ = errno;
        return -1;
    }
    return static_cast<int>(sent);
}

void AsyncUDPSocket::OnMessage(Message* msg) {
    if (msg->message_id != MSG_READ || stop_) {
        return;
    }
    ReadOnce();
    if (!stop_) {
        Post(this, MSG_READ);  // one wait per message: a Stop is seen between two
    }
}

void AsyncUDPSocket::ReadOnce() {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, kPollMs) <= 0 || !(wait.revents & POLLIN)) {
        return;
    }
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = cvr::sys::RecvFrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) {
        error_ = errno;
        return;
    }
    SignalReadPacket(this, buffer_.data(), size_t(got), FromSockaddr(from));
}

// ---- TestClient ----

TestClient::TestClient(AsyncPacketSocket* socket, Thread* thread, int timeout_ms)
    : socket_(socket), thread_(thread ? thread : Thread::Current()), timeout_ms_(timeout_ms) {
    socket_->SignalReadPacket.connect(this, &TestClient::OnPacket);
}

TestClient::~TestClient() {
    // No packet is emitted or posted once the socket is gone.
    socket_.reset();
    if (thread_ != nullptr) {
        thread_->Clear(this);
    }
}

void TestClient::OnPacket(AsyncPacketSocket*, const char* data, size_t size,
                          const SocketAddress& from) {
    if (thread_ == nullptr) {
        return;
    }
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
    std::unique_ptr<talk_base::TestClient::Packet> packet = take();
    while (!packet && int(sent.size()) < kMaxRequests) {
        StunTransactionId id;
        if (!NewStunTransactionId(&id)) {
            break;
        }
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
