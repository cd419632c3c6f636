// The UDP port: one UDP socket at an adapter's address, announced as a "local" candidate, with a
// connection per remote UDP candidate.
#pragma once

#include <memory>

#include "session/cvr/p2p/portable/port.h"

namespace cricket {

class UDPPort : public Port {
public:
    // A port bound to `local` (port 0: any), or null when the socket cannot be made or bound.
    static UDPPort* Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                           talk_base::Network* network, const talk_base::SocketAddress& local);
    ~UDPPort() override;

    void PrepareAddress() override;
    Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
    int SendTo(const void* data, size_t size, const talk_base::SocketAddress& to,
               bool payload) override;
    int SetOption(talk_base::Socket::Option option, int value) override;
    int GetError() override { return error_; }
    talk_base::SocketAddress GetLocalAddress() const { return socket_->GetLocalAddress(); }

protected:
    UDPPort(talk_base::Thread* thread, const std::string& type, talk_base::SocketFactory* factory,
            talk_base::Network* network);
    bool Init(const talk_base::SocketAddress& local);
    // A packet on the port's socket.
    virtual void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                              talk_base::AsyncPacketSocket* socket);

    std::unique_ptr<talk_base::AsyncPacketSocket> socket_;
    std::atomic<int> error_{0};
};

}  // namespace cricket
