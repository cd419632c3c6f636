/*
 * Learns a UDP port's public address by sending binding requests to a STUN server, and keeps
 * asking so that the mapping stays open. PrepareAddress looks up the server's name if needed and
 * sends the first request; packets leave through OnSendPacket, and answers come back through
 * OnReadPacket on the same socket that carries the peer's packets. The first usable answer becomes
 * the port's candidate. Each finished request queues its own successor through requests_, so the
 * chain lives until failures have lasted too long or the port is destroyed.
 */
#include "session/cvr/p2p/portable/stunport.h"

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/base/portable/library_log.h"

namespace cricket {

namespace {

const char kTag[] = "StunPort";
const int kKeepAliveDelay = 10 * 1000;
const int kRetryDelay = 50;
// Limit in milliseconds on how long failures may go on before the chain of requests ends, compared
// with differences of TimeMs.
const int64_t kRetryTimeout = 50 * 1000;

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

}  // namespace

// A binding request to the STUN server.
class StunPortBindingRequest : public StunRequest {
public:
    StunPortBindingRequest(StunPort* port, bool keep_alive, int64_t start_time)
        : port_(port), keep_alive_(keep_alive), start_time_(start_time) {}

protected:
    void Prepare(StunMessage* request) override { request->SetType(STUN_BINDING_REQUEST); }
    void OnResponse(const StunMessage& response) override {
        talk_base::SocketAddress mapped;
        // GetAddress hands over the family byte without judging it, so it is checked here before
        // the address is used.
        uint8_t family = 0;
        if (!response.GetAddress(STUN_ATTR_MAPPED_ADDRESS, &mapped, &family)) {
            Log(talk_base::LS_WARNING, port_->ToString() + ": an answer without MAPPED-ADDRESS");
        } else if (family != kStunAddressFamilyIPv4) {
            Log(talk_base::LS_WARNING, port_->ToString() + ": a mapped address not of IPv4");
        } else {
            port_->OnMappedAddress(mapped);
        }
        // Asked again whatever came: it keeps the NAT's mapping open.
        if (keep_alive_)
            port_->requests_.SendDelayed(
                new StunPortBindingRequest(port_, true, talk_base::TimeMs()), kKeepAliveDelay);
    }
    void OnErrorResponse(const StunMessage& response) override {
        int code = 0;
        std::string reason;
        // The result can be ignored because code and reason keep their initial 0 and empty text
        // when the attribute is missing or too short.
        response.GetErrorCode(&code, &reason);
        Log(talk_base::LS_WARNING, port_->ToString() + ": the STUN server answered error " +
                                       std::to_string(code) + " '" + reason + "'");
        // The port is used again after this signal, so a handler must not destroy it directly.
        port_->SignalAddressError(port_);
        // The old start time is passed on, so repeated failures share one window: with a start at
        // 100000, a failure at 150000 still asks again and one at 150001 ends the chain. A server
        // that answers with an error is asked after the keep-alive delay, a silent one after the
        // shorter retry delay.
        if (keep_alive_ && talk_base::TimeMs() - start_time_ <= kRetryTimeout)
            port_->requests_.SendDelayed(new StunPortBindingRequest(port_, true, start_time_),
                                         kKeepAliveDelay);
    }
    void OnTimeout() override {
        Log(talk_base::LS_WARNING, port_->ToString() + ": no answer from the STUN server " +
                                       port_->server_address().ToString());
        port_->SignalAddressError(port_);
        if (keep_alive_ && talk_base::TimeMs() - start_time_ <= kRetryTimeout)
            port_->requests_.SendDelayed(new StunPortBindingRequest(port_, true, start_time_),
                                         kRetryDelay);
    }

private:
    StunPort* port_;
    bool keep_alive_;
    int64_t start_time_;
};

StunPort* StunPort::Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                           talk_base::Network* network, const talk_base::SocketAddress& local,
                           const talk_base::SocketAddress& server) {
    StunPort* port = new StunPort(thread, factory, network, server);
    // Init can fail, which a constructor could not report by a return value; the port is then
    // deleted here, and the caller gets null with nothing to clean up.
    if (!port->Init(local)) {
        delete port;
        return nullptr;
    }
    return port;
}

StunPort::StunPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                   talk_base::Network* network, const talk_base::SocketAddress& server)
    : UDPPort(thread, STUN_PORT_TYPE, factory, network),
      server_address_(server),
      requests_(thread) {
    // Requests reach the socket only through this signal, so it is connected before any request
    // can be sent.
    requests_.SignalSendPacket.connect(this, &StunPort::OnSendPacket);
}

StunPort::~StunPort() {
    // Waiting requests hold a raw pointer to this port, so they are dropped while it is still
    // whole.
    requests_.Clear();
}

void StunPort::PrepareAddress() {
    if (server_address_.IsUnresolved()) {
        if (resolver_)
            return;  // the lookup runs
        resolver_.reset(new talk_base::AsyncResolver);
        // Connected before Start, so that the end of the lookup cannot be missed.
        resolver_->SignalWorkDone.connect(this, &StunPort::OnResolved);
        if (!resolver_->Start(server_address_)) {
            Log(talk_base::LS_WARNING,
                ToString() + ": cannot look up " + server_address_.hostname());
            SignalAddressError(this);
        }
        return;
    }
    requests_.Send(new StunPortBindingRequest(this, true, talk_base::TimeMs()));
}

void StunPort::OnResolved(talk_base::AsyncResolver* resolver) {
    if (resolver->error() != 0) {
        Log(talk_base::LS_WARNING,
            ToString() + ": the STUN server " + server_address_.hostname() + " has no address");
        SignalAddressError(this);
        return;
    }
    // Replaced before the request is sent, because OnSendPacket takes its destination from here. A
    // later PrepareAddress then finds a resolved address and skips the lookup.
    server_address_ = resolver->address();
    Log(talk_base::LS_INFO, ToString() + ": the STUN server " + server_address_.hostname() +
                                " is " + server_address_.ToString());
    // The start time is taken now, so the time spent on the lookup does not count against the
    // retry window.
    requests_.Send(new StunPortBindingRequest(this, true, talk_base::TimeMs()));
}

void StunPort::OnMappedAddress(const talk_base::SocketAddress& address) {
    // One candidate: later answers only keep the mapping open.
    if (candidates_.empty())
        AddAddress(address, "udp", true);
}

// A failed send is only logged; the request itself is not told of it here.
void StunPort::OnSendPacket(const void* data, size_t size, StunRequest*) {
    if (socket_->SendTo(data, size, server_address_) < 0)
        Log(talk_base::LS_WARNING, ToString() + ": cannot send to the STUN server, error " +
                                       std::to_string(socket_->GetError()));
}

void StunPort::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                            talk_base::AsyncPacketSocket* socket) {
    // The server's answers first (by transaction id), then the peer's packets.
    if (requests_.CheckResponse(data, size))
        return;
    UDPPort::OnReadPacket(data, size, from, socket);
}

}  // namespace cricket
