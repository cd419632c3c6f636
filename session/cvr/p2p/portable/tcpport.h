// The TCP port: a listening socket at an adapter's address, announced as a "local" candidate of
// protocol "tcp". Its connections go to a peer's TCP candidates (a connection of its own from
// the adapter's address) or take a connection the peer made to it. Packets and checks travel
// framed (two bytes of length before each), as on the peer's TCP ports.
#pragma once

#include <list>
#include <memory>

#include "session/cvr/p2p/portable/port.h"

namespace cricket {

class TCPConnection;

class TCPPort : public Port {
public:
    // A port listening at `local` (when `allow_listen`), or null when its socket cannot be made
    // or bound. A port given a fixed port number (not 0) only takes incoming connections.
    static TCPPort* Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                           talk_base::Network* network, const talk_base::SocketAddress& local,
                           bool allow_listen);
    ~TCPPort() override;

    void PrepareAddress() override;
    Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
    int SendTo(const void* data, size_t size, const talk_base::SocketAddress& to,
               bool payload) override;
    int SetOption(talk_base::Socket::Option option, int value) override;
    int GetError() override { return error_; }
    const talk_base::SocketAddress& address() const { return address_; }

private:
    friend class TCPConnection;
    struct Incoming {
        talk_base::SocketAddress address;
        std::unique_ptr<talk_base::AsyncTCPSocket> socket;
    };

    TCPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
            talk_base::Network* network, const talk_base::SocketAddress& address,
            bool allow_listen);
    bool Init();
    // The connection that came from `address`, taken out of the list when `take`.
    talk_base::AsyncTCPSocket* GetIncoming(const talk_base::SocketAddress& address, bool take);
    void OnNewConnection(talk_base::AsyncTCPSocket* listener, talk_base::AsyncTCPSocket* socket);
    void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                      talk_base::AsyncPacketSocket* socket);
    void OnIncomingClose(talk_base::AsyncTCPSocket* socket, int error);

    talk_base::SocketAddress address_;
    bool incoming_only_;
    bool allow_listen_;
    std::unique_ptr<talk_base::AsyncTCPSocket> socket_;
    std::list<Incoming> incoming_;
    std::atomic<int> error_{0};
};

class TCPConnection : public Connection {
public:
    // An outgoing connection when `socket` is null, else one over a connection that came in
    // (taken).
    TCPConnection(TCPPort* port, const Candidate& remote,
                  talk_base::AsyncTCPSocket* socket = nullptr);
    ~TCPConnection() override;

    int Send(const void* data, size_t size) override;
    int GetError() override { return error_; }
    talk_base::AsyncTCPSocket* socket() { return socket_.get(); }

private:
    void OnConnect(talk_base::AsyncTCPSocket* socket);
    void OnClose(talk_base::AsyncTCPSocket* socket, int error);
    void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                      talk_base::AsyncPacketSocket* socket);

    std::unique_ptr<talk_base::AsyncTCPSocket> socket_;
    std::atomic<int> error_{0};
};

}  // namespace cricket
