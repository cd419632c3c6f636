/*
 * Carries peer traffic over TCP, with one listening socket per port and one socket per connection.
 * Init binds the listener; PrepareAddress starts listening, when allowed, and announces the
 * address. Sockets that come in wait in incoming_, where the port itself reads them, until
 * CreateConnection finds one whose remote address matches the candidate and hands it to a
 * TCPConnection; without a match the connection dials out. SendTo looks in the same two places,
 * first the connections and then the waiting sockets.
 */
#include "session/cvr/p2p/portable/tcpport.h"

#include "session/cvr/base/portable/library_log.h"

namespace cricket {

namespace {

const char kTag[] = "TCPPort";
const int kListenBacklog = 5;
// Connections that came in and that no connection took yet, at most.
const size_t kMaxIncoming = 32;

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

}  // namespace

TCPPort* TCPPort::Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                         talk_base::Network* network, const talk_base::SocketAddress& local,
                         bool allow_listen) {
    TCPPort* port = new TCPPort(thread, factory, network, local, allow_listen);
    if (!port->Init()) {
        delete port;
        return nullptr;
    }
    return port;
}

TCPPort::TCPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                 talk_base::Network* network, const talk_base::SocketAddress& address,
                 bool allow_listen)
    : Port(thread, LOCAL_PORT_TYPE, factory, network),
      address_(address),
      incoming_only_(address.port() != 0),
      allow_listen_(allow_listen) {}

TCPPort::~TCPPort() = default;

bool TCPPort::Init() {
    socket_.reset(talk_base::AsyncTCPSocket::Create(factory_, true));
    if (!socket_) {
        Log(talk_base::LS_ERROR, ToString() + ": no TCP socket");
        return false;
    }
    if (socket_->Bind(address_) < 0) {
        Log(talk_base::LS_ERROR, ToString() + ": TCP bind to " + address_.ToString() +
                                     " failed with error " + std::to_string(socket_->GetError()));
        return false;
    }
    socket_->SignalNewConnection.connect(this, &TCPPort::OnNewConnection);
    return true;
}

void TCPPort::PrepareAddress() {
    if (!allow_listen_) {
        Log(talk_base::LS_INFO, ToString() + ": not listening");
    } else if (socket_->Listen(kListenBacklog) < 0) {
        Log(talk_base::LS_WARNING,
            ToString() + ": TCP listen failed with error " + std::to_string(socket_->GetError()));
    }
    // Announced all the same: the peer recognises this side's connections by it.
    AddAddress(socket_->GetLocalAddress(), "tcp", true);
}

Connection* TCPPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
    if (remote.protocol() != "tcp" && remote.protocol() != "ssltcp")
        return nullptr;
    // A connection that came in to another port is that port's.
    if (origin == ORIGIN_OTHER_PORT)
        return nullptr;
    // A port created with a fixed number, say 5000, has incoming_only_ set and so dials no
    // candidate that came in a message; one created with port 0 does.
    if (incoming_only_ && origin == ORIGIN_MESSAGE)
        return nullptr;
    // No SSL server side.
    if (remote.protocol() == "ssltcp" && origin == ORIGIN_THIS_PORT)
        return nullptr;
    TCPConnection* connection;
    // The socket leaves incoming_ here, and the port's handlers must come off it before the
    // connection attaches its own. Otherwise a packet would be handled twice, by the port and by
    // the connection.
    if (talk_base::AsyncTCPSocket* socket = GetIncoming(remote.address(), true)) {
        socket->SignalReadPacket.disconnect(this);
        socket->SignalClose.disconnect(this);
        connection = new TCPConnection(this, remote, socket);
    } else {
        connection = new TCPConnection(this, remote);
    }
    AddConnection(connection);
    return connection;
}

int TCPPort::SendTo(const void* data, size_t size, const talk_base::SocketAddress& to, bool) {
    talk_base::AsyncTCPSocket* socket = nullptr;
    if (TCPConnection* connection = static_cast<TCPConnection*>(GetConnection(to))) {
        socket = connection->socket();
    } else {
        // Before a connection exists, an answer to the sender goes back over the socket it came in
        // on. The socket is only borrowed and stays in incoming_.
        socket = GetIncoming(to, false);
    }
    if (!socket) {
        Log(talk_base::LS_WARNING, ToString() + ": nothing to send to " + to.ToString() + " on");
        error_ = talk_base::Socket::kErrorNotConnected;
        return -1;
    }
    const int sent = socket->Send(data, size);
    if (sent < 0)
        error_ = socket->GetError();
    return sent;
}

int TCPPort::SetOption(talk_base::Socket::Option option, int value) {
    return socket_->SetOption(option, value);
}

talk_base::AsyncTCPSocket* TCPPort::GetIncoming(const talk_base::SocketAddress& address,
                                                bool take) {
    for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
        if (it->address == address) {
            // release() empties the unique_ptr, so the erase below drops the entry without
            // destroying the socket, and the caller becomes its owner. Without take, the pointer
            // is good only while the entry stays in the list.
            talk_base::AsyncTCPSocket* socket = take ? it->socket.release() : it->socket.get();
            if (take)
                incoming_.erase(it);
            return socket;
        }
    }
    return nullptr;
}

void TCPPort::OnNewConnection(talk_base::AsyncTCPSocket*, talk_base::AsyncTCPSocket* socket) {
    // With 32 sockets waiting, the 33rd pushes out the first, and erasing that entry destroys its
    // socket. The cap bounds how many sockets can pile up from hosts whose candidate never
    // arrives.
    if (incoming_.size() >= kMaxIncoming) {
        incoming_.pop_front();  // the oldest untaken one goes
    }
    Incoming incoming;
    incoming.address = socket->GetRemoteAddress();
    incoming.socket.reset(socket);
    socket->SignalReadPacket.connect(this, &TCPPort::OnReadPacket);
    socket->SignalClose.connect(this, &TCPPort::OnIncomingClose);
    Log(talk_base::LS_INFO, ToString() + ": a connection from " + incoming.address.ToString());
    incoming_.push_back(std::move(incoming));
}

// Serves sockets that no connection has taken yet, so the packet goes to the port's general
// handling together with its sender's address.
void TCPPort::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                           talk_base::AsyncPacketSocket*) {
    Port::OnReadPacket(data, size, from);
}

// Only waiting sockets reach this handler, since CreateConnection disconnects it from those it
// takes.
void TCPPort::OnIncomingClose(talk_base::AsyncTCPSocket* socket, int) {
    for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
        if (it->socket.get() == socket) {
            // Destroyed from the loop's message, not inside its own event.
            thread_->Dispose(it->socket.release());
            incoming_.erase(it);
            return;
        }
    }
}

TCPConnection::TCPConnection(TCPPort* port, const Candidate& remote,
                             talk_base::AsyncTCPSocket* socket)
    : Connection(port, 0, remote), socket_(socket) {
    const bool outgoing = !socket_;
    if (outgoing) {
        socket_.reset(static_cast<talk_base::AsyncTCPSocket*>(
            port->CreatePacketSocket(remote.protocol() == "ssltcp" ? PROTO_SSLTCP : PROTO_TCP)));
    }
    // Reached only when making an outgoing socket failed. The object still exists, but without a
    // socket and marked as timed out, and its Send fails with the would-block error.
    if (!socket_) {
        set_connected(false);
        write_state_ = STATE_WRITE_TIMEOUT;
        return;
    }
    socket_->SignalReadPacket.connect(this, &TCPConnection::OnReadPacket);
    socket_->SignalClose.connect(this, &TCPConnection::OnClose);
    // A socket that came in is already connected, so only a dialled one starts as unconnected and
    // waits for OnConnect. The handlers are attached before Connect so that no event of it is
    // missed.
    if (outgoing) {
        set_connected(false);
        socket_->SignalConnect.connect(this, &TCPConnection::OnConnect);
        // Port 0 lets the system pick a free local port, while the ip keeps the connection on the
        // adapter's address; the listener already holds the port's own number.
        socket_->Bind(talk_base::SocketAddress(port->address_.ip(), 0));
        if (socket_->Connect(remote.address()) < 0) {
            talk_base::TaggedLogMessage(
                talk_base::LS_WARNING, kTag,
                ToString() + ": cannot connect to " + remote.address().ToString());
        }
    }
}

TCPConnection::~TCPConnection() = default;

int TCPConnection::Send(const void* data, size_t size) {
    // Data is held back until the connection has become writable. TCPPort::SendTo uses the socket
    // directly, without this test, and so can carry packets before that.
    if (write_state() != STATE_WRITABLE || !socket_) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    const int sent = socket_->Send(data, size);
    if (sent < 0) {
        error_ = socket_->GetError();
    } else {
        send_rate_tracker_.Update(size_t(sent));
    }
    return sent;
}

void TCPConnection::OnConnect(talk_base::AsyncTCPSocket*) {
    talk_base::TaggedLogMessage(
        talk_base::LS_INFO, kTag,
        ToString() + ": connected to " + remote_candidate().address().ToString());
    set_connected(true);
}

void TCPConnection::OnClose(talk_base::AsyncTCPSocket*, int error) {
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kTag,
                                ToString() + ": closed with error " + std::to_string(error));
    set_connected(false);
    set_write_state(STATE_WRITE_TIMEOUT);
}

void TCPConnection::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress&,
                                 talk_base::AsyncPacketSocket*) {
    Connection::OnReadPacket(data, size);
}

}  // namespace cricket
