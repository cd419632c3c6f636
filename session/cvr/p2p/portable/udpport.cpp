/*
 * Serves the remote candidates of a port over a single UDP socket. Init makes and binds the
 * socket, PrepareAddress announces where it ended up, and CreateConnection registers a connection
 * for a remote candidate. Since the socket is shared, OnReadPacket sorts what arrives by the
 * sender's address.
 */
#include "session/cvr/p2p/portable/udpport.h"

#include "session/cvr/base/portable/library_log.h"

namespace cricket {

UDPPort* UDPPort::Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                         talk_base::Network* network, const talk_base::SocketAddress& local) {
    UDPPort* port = new UDPPort(thread, LOCAL_PORT_TYPE, factory, network);
    if (!port->Init(local)) {
        delete port;
        return nullptr;
    }
    return port;
}

UDPPort::UDPPort(talk_base::Thread* thread, const std::string& type,
                 talk_base::SocketFactory* factory, talk_base::Network* network)
    : Port(thread, type, factory, network) {}

UDPPort::~UDPPort() = default;

bool UDPPort::Init(const talk_base::SocketAddress& local) {
    socket_.reset(CreatePacketSocket(PROTO_UDP));
    if (!socket_) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, "Port", ToString() + ": no UDP socket");
        return false;
    }
    if (socket_->Bind(local) < 0) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, "Port",
                                    ToString() + ": UDP bind to " + local.ToString() +
                                        " failed with error " +
                                        std::to_string(socket_->GetError()));
        return false;
    }
    // OnReadPacket is virtual, so a member pointer to it reaches the override of a subclass that
    // sets up its socket through Init.
    socket_->SignalReadPacket.connect(this, &UDPPort::OnReadPacket);
    return true;
}

void UDPPort::PrepareAddress() {
    // The address is read back from the socket, because a bind to port 0 leaves the number to the
    // system.
    AddAddress(socket_->GetLocalAddress(), "udp", true);
}

Connection* UDPPort::CreateConnection(const Candidate& remote, CandidateOrigin) {
    if (remote.protocol() != "udp")
        return nullptr;
    Connection* connection = new ProxyConnection(this, 0, remote);
    AddConnection(connection);
    return connection;
}

int UDPPort::SendTo(const void* data, size_t size, const talk_base::SocketAddress& to, bool) {
    const int sent = socket_->SendTo(data, size, to);
    if (sent < 0)
        error_ = socket_->GetError();
    return sent;
}

int UDPPort::SetOption(talk_base::Socket::Option option, int value) {
    return socket_->SetOption(option, value);
}

void UDPPort::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                           talk_base::AsyncPacketSocket*) {
    // A packet from an address with a connection belongs to that connection; one from elsewhere
    // goes to the port, which is where a peer's first packet from a new address ends up.
    if (Connection* connection = GetConnection(from)) {
        connection->OnReadPacket(data, size);
    } else {
        Port::OnReadPacket(data, size, from);
    }
}

}  // namespace cricket
