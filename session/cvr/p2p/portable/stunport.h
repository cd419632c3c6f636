// The STUN port: a UDP socket of its own that asks a STUN server which address it is seen
// from, and announces that address as a "stun" candidate. The server may be given by host name:
// the port looks it up first (on a thread of its own). Once it has its address, the port asks
// again every 10 s, which keeps a NAT's mapping of the socket open; a request that times out is
// sent again after 50 ms, for up to 50 s from the first.
#pragma once

#include <memory>

#include "session/cvr/p2p/portable/asyncresolver.h"
#include "session/cvr/p2p/portable/udpport.h"

namespace cricket {

class StunPort : public UDPPort {
public:
    // A port bound to `local`, asking `server`; null when its socket cannot be made or bound.
    static StunPort* Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                            talk_base::Network* network, const talk_base::SocketAddress& local,
                            const talk_base::SocketAddress& server);
    ~StunPort() override;

    void PrepareAddress() override;
    const talk_base::SocketAddress& server_address() const { return server_address_; }

private:
    friend class StunPortBindingRequest;
    StunPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
             talk_base::Network* network, const talk_base::SocketAddress& server);
    void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                      talk_base::AsyncPacketSocket* socket) override;
    void OnSendPacket(const void* data, size_t size, StunRequest* request);
    void OnResolved(talk_base::AsyncResolver* resolver);
    // The server's answer: the candidate (once).
    void OnMappedAddress(const talk_base::SocketAddress& address);

    talk_base::SocketAddress server_address_;
    StunRequestManager requests_;
    std::unique_ptr<talk_base::AsyncResolver> resolver_;
};

}  // namespace cricket
