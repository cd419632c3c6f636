#include "session/cvr/p2p/portable/relayport.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/base/portable/library_log.h"

namespace cricket {

namespace {

const char kTag[] = "RelayPort";

// How long an allocation lasts before it is made again when the relay names no lifetime (the
// relay's sessions last 15 minutes), and the longest wait whatever it names.
const int kKeepAliveDelay = 10 * 60 * 1000;
// The shortest wait between keep-alives, however little the relay grants.
const int kMinKeepAliveDelay = 1000;
// An allocation refused within this long of its request is tried again at the next keep-alive.
const int64_t kRetryTimeout = 50 * 1000;
// How long a TCP or SSL-TCP address may take to bring an allocation before the next one is
// tried.
const int kSoftConnectTimeoutMs = 3 * 1000;
// Sends of an allocate request: at 0, 200, 400, 800 and 1600 ms; no answer 3.2 s after the
// first gives the address up.
const int kAllocateSends = 5;

// The port's messages (its base uses 1).
enum { MSG_MAKE_ENTRIES = 100, MSG_SESSION_GONE };
// An entry's messages.
enum {
    MSG_SOFT_TIMEOUT = 1,  // the current address's soft time-out
    MSG_FAILED,            // the connection with the given serial failed
};

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

// The wait before the next allocation for a relay that grants `lifetime` seconds (0: none
// named): two thirds of it, so that a lost keep-alive is sent again (its five sends take 3.2 s)
// well before the binding runs out; never longer than the keep-alive of a relay that names
// none, never shorter than kMinKeepAliveDelay.
int KeepAliveDelay(uint32_t lifetime) {
    if (lifetime == 0)
        return kKeepAliveDelay;
    const uint64_t delay = uint64_t(lifetime) * 1000 * 2 / 3;
    return int(std::max<uint64_t>(kMinKeepAliveDelay, std::min<uint64_t>(kKeepAliveDelay, delay)));
}

bool IsErrorResponse(uint16_t type) {
    return type == STUN_BINDING_ERROR_RESPONSE || type == STUN_SHARED_SECRET_ERROR_RESPONSE ||
           type == STUN_ALLOCATE_ERROR_RESPONSE || type == STUN_SEND_ERROR_RESPONSE;
}

std::string DescribeError(const StunMessage& message) {
    int code = 0;
    std::string reason;
    if (!message.GetErrorCode(&code, &reason))
        return "no error code";
    return std::to_string(code) + " '" + reason + "'";
}

uint64_t NextSerial() {
    static std::atomic<uint64_t> serial{0};
    return ++serial;
}

}  // namespace

bool HasRelayMagicCookie(const char* data, size_t size, const std::string& cookie) {
    const size_t at = kStunMessageHeaderSize + 4;
    return size >= at + cookie.size() && std::memcmp(data + at, cookie.data(), cookie.size()) == 0;
}

StunMessage MakeRelayAllocateRequest(const std::string& cookie, const std::string& username) {
    StunMessage request;
    request.SetType(STUN_ALLOCATE_REQUEST);
    request.AddByteString(STUN_ATTR_MAGIC_COOKIE, cookie);
    request.AddByteString(STUN_ATTR_USERNAME, username);
    return request;
}

StunMessage MakeRelaySendRequest(const std::string& cookie, const std::string& username,
                                 const talk_base::SocketAddress& destination, bool lock,
                                 const std::string& data) {
    StunMessage request;
    request.SetType(STUN_SEND_REQUEST);
    request.SetTransactionID(CreateRandomString(kStunTransactionIdLength));
    request.AddByteString(STUN_ATTR_MAGIC_COOKIE, cookie);
    request.AddByteString(STUN_ATTR_USERNAME, username);
    request.AddAddress(STUN_ATTR_DESTINATION_ADDRESS, destination);
    if (lock)
        request.AddUInt32(STUN_ATTR_OPTIONS, 1);
    request.AddByteString(STUN_ATTR_DATA, data);
    return request;
}

bool ReadRelayMessage(const char* data, size_t size, StunMessage* message) {
    return message->Read(data, size) || message->ReadPadded(data, size);
}

bool ReadRelayRefusal(const char* data, size_t size, const std::string& cookie,
                      StunMessage* message) {
    const std::string constant(STUN_MAGIC_COOKIE_VALUE, sizeof STUN_MAGIC_COOKIE_VALUE);
    if (cookie == constant || !HasRelayMagicCookie(data, size, constant))
        return false;
    StunMessage read;
    // The cookie is the constant itself: a longer one that begins with it is no relay's.
    if (!ReadRelayMessage(data, size, &read) || !IsErrorResponse(read.type()) ||
        read.attributes().empty() || read.attributes()[0].type != STUN_ATTR_MAGIC_COOKIE ||
        read.attributes()[0].value != constant) {
        return false;
    }
    int code = 0;
    if (!read.GetErrorCode(&code))
        return false;
    *message = read;
    return true;
}

bool ReadRelayDataIndication(const StunMessage& message, talk_base::SocketAddress* source,
                             std::string* data) {
    uint8_t family = 0;
    return message.GetAddress(STUN_ATTR_SOURCE_ADDRESS2, source, &family) &&
           family == kStunAddressFamilyIPv4 && message.GetByteString(STUN_ATTR_DATA, data);
}

// One way to the relay (an address, its protocol and a socket of its own) for one entry, with
// the allocate requests sent that way.
class RelayConnection : public sigslot::has_slots<> {
public:
    RelayConnection(const ProtocolAddress& address, size_t index,
                    talk_base::AsyncPacketSocket* socket, talk_base::Thread* thread)
        : address_(address),
          index_(index),
          socket_(socket),
          requests_(thread),
          serial_(NextSerial()) {
        requests_.SignalSendPacket.connect(this, &RelayConnection::OnSendPacket);
    }

    const ProtocolAddress& protocol_address() const { return address_; }
    // The address's place in the port's list.
    size_t index() const { return index_; }
    talk_base::AsyncPacketSocket* socket() { return socket_.get(); }
    uint64_t serial() const { return serial_; }
    StunRequestManager& requests() { return requests_; }
    // The bytes to the relay (already in its dialect).
    int Send(const void* data, size_t size) {
        return socket_->SendTo(data, size, address_.address);
    }
    int GetError() const { return socket_->GetError(); }

private:
    void OnSendPacket(const void* data, size_t size, StunRequest*) {
        if (Send(data, size) < 0)
            Log(talk_base::LS_VERBOSE, "cannot send to the relay at " +
                                           address_.address.ToString() + ", error " +
                                           std::to_string(socket_->GetError()));
    }

    ProtocolAddress address_;
    size_t index_;
    std::unique_ptr<talk_base::AsyncPacketSocket> socket_;
    StunRequestManager requests_;
    uint64_t serial_;
};

// One allocation of the relay session: its current connection to the relay (the addresses
// tried in turn), the peer it is locked to, and the keep-alives.
class RelayEntry : public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    RelayEntry(RelayPort* port, const talk_base::SocketAddress& destination)
        : port_(port), destination_(destination) {}
    ~RelayEntry() override {
        port_->thread()->Clear(this);
        delete connection_;
    }

    RelayPort* port() { return port_; }
    // Under the port's lock.
    const talk_base::SocketAddress& destination() const { return destination_; }
    void set_destination(const talk_base::SocketAddress& address) { destination_ = address; }
    bool connected() const { return connected_; }
    size_t server_index() const { return server_index_; }
    void set_server_index(size_t index) { server_index_ = index; }

    // Starts the allocation at the current address, unless allocated already.
    void Connect();
    // Sends a packet to `to` through the relay: bare when locked to it, else in a send
    // request (asking for the lock when `to` is this entry's peer). Under the port's lock.
    int SendTo(const void* data, size_t size, const talk_base::SocketAddress& to);
    int GetError() const { return connection_ ? connection_->GetError() : 0; }
    int SetOption(talk_base::Socket::Option option, int value) {
        return connection_ ? connection_->socket()->SetOption(option, value) : 0;
    }

    // The allocate requests' outcomes: an answer naming the relayed address and the lifetime
    // the relay grants (0: none named); a refusal.
    void OnAllocated(const talk_base::SocketAddress& relayed, uint32_t lifetime);
    void OnAllocateRefused();
    void ScheduleKeepAlive();
    // The relay refused an allocation in a way that says the port's session is gone.
    void OnSessionGone(int code, const std::string& reason) { port_->OnSessionGone(code, reason); }
    // The port's relay session is gone: no more allocations, keep-alives or sends.
    void Stop();
    // The connection with that serial failed: on to the next address when it is the current
    // one. Posted, never run inside the failing connection's own request or event.
    void PostFailure(uint64_t serial) {
        port_->thread()->Post(this, MSG_FAILED, new talk_base::TypedMessageData<uint64_t>(serial));
    }

    void OnMessage(talk_base::Message* msg) override;

private:
    void HandleConnectFailure(uint64_t serial);
    // Not allocated any more: the relay's candidate stays, this entry sends nothing until an
    // allocation answers again.
    void Disconnect();
    // The relay refused a message of this entry's that was no allocate request (a send request
    // or a bare packet): it holds no binding for this entry any more.
    void OnRelayRefusal(const StunMessage& message);
    // Asks the relay for the allocation again on the current connection.
    void Reallocate();
    // Makes `made` (null: none) the entry's connection; the old one ends and goes from the loop.
    void ReplaceConnection(RelayConnection* made);
    void OnRelayMessage(const StunMessage& message);
    void OnSocketConnect(talk_base::AsyncTCPSocket* socket);
    void OnSocketClose(talk_base::AsyncTCPSocket* socket, int error);
    void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                      talk_base::AsyncPacketSocket* socket);

    RelayPort* port_;
    // The peer this entry is for (nil: the first entry until the channel first sends).
    talk_base::SocketAddress destination_;
    size_t server_index_ = 0;
    // The place of the address the entry last allocated at (kNotAllocated: none yet), and
    // whether it is being tried once more, its last address having been lost.
    static constexpr size_t kNotAllocated = size_t(-1);
    size_t allocated_index_ = kNotAllocated;
    bool retrying_ = false;
    bool connected_ = false;
    bool locked_ = false;
    // Allocating again after the relay lost the binding, until the answer (port's thread).
    bool reallocating_ = false;
    // The wait before the next keep-alive, from the lifetime of the last answer.
    int keep_alive_delay_ = kKeepAliveDelay;
    RelayConnection* connection_ = nullptr;
    // Packets dropped from senders other than the relay (the first is logged as a warning).
    uint64_t strangers_ = 0;
};

// An allocate request of an entry over one connection, sent five times at most.
class AllocateRequest : public StunRequest {
public:
    AllocateRequest(RelayEntry* entry, RelayConnection* connection)
        : entry_(entry), connection_(connection), start_time_(talk_base::TimeMs()) {}

protected:
    void Prepare(StunMessage* request) override {
        StunMessage made = MakeRelayAllocateRequest(entry_->port()->magic_cookie(),
                                                    entry_->port()->username_fragment());
        for (const StunMessage::Attribute& a : made.attributes())
            request->AddAttribute(a.type, a.value);
        request->SetType(made.type());
    }
    int GetNextDelay() override {
        const int delay = 100 * std::max(1 << count_, 2);
        count_ += 1;
        if (count_ == kAllocateSends)
            timeout_ = true;
        return delay;
    }
    void OnResponse(const StunMessage& response) override {
        talk_base::SocketAddress relayed;
        uint8_t family = 0;
        uint32_t lifetime = 0;
        response.GetUInt32(STUN_ATTR_LIFETIME, &lifetime);
        if (!response.GetAddress(STUN_ATTR_MAPPED_ADDRESS, &relayed, &family)) {
            Log(talk_base::LS_WARNING,
                entry_->port()->ToString() + ": an allocate answer without MAPPED-ADDRESS");
        } else if (family != kStunAddressFamilyIPv4) {
            Log(talk_base::LS_WARNING,
                entry_->port()->ToString() +
                    ": an allocate answer with a relayed address not of IPv4");
        } else {
            entry_->OnAllocated(relayed, lifetime);
        }
        // Allocated again later whatever came: it keeps the relay session.
        entry_->ScheduleKeepAlive();
    }
    void OnErrorResponse(const StunMessage& response) override {
        int code = 0;
        std::string reason;
        const std::string port = entry_->port()->ToString();
        if (response.GetErrorCode(&code, &reason)) {
            Log(talk_base::LS_WARNING, port + ": the relay refused the allocation: " +
                                           std::to_string(code) + " '" + reason + "'");
        } else {
            Log(talk_base::LS_WARNING,
                port + ": the relay refused the allocation without an error code");
        }
        // The relay does not know the session: it allocated for it before and forgot it (a
        // restart, or it ran out), or it refuses the session's first allocation (it restarted
        // between handing the session out and this request, or never took it). No allocation
        // with it will ever be answered.
        if (code == STUN_ERROR_UNAUTHORIZED) {
            entry_->OnSessionGone(code, reason);
            return;
        }
        entry_->OnAllocateRefused();
        if (talk_base::TimeMs() - start_time_ <= kRetryTimeout)
            entry_->ScheduleKeepAlive();
    }
    void OnTimeout() override {
        Log(talk_base::LS_INFO, entry_->port()->ToString() + ": no allocate answer from " +
                                    connection_->protocol_address().address.ToString() + " over " +
                                    ProtoToString(connection_->protocol_address().proto));
        entry_->PostFailure(connection_->serial());
    }

private:
    RelayEntry* entry_;
    RelayConnection* connection_;
    int64_t start_time_;
};

// ---- RelayEntry ----

void RelayEntry::Connect() {
    if (connected_ || port_->session_gone())
        return;
    // The time-out of an address given up already must not cut the next one short.
    port_->thread()->Clear(this, MSG_SOFT_TIMEOUT);
    const ProtocolAddress* address = port_->ServerAddress(server_index_);
    if (!address && allocated_index_ != kNotAllocated) {
        // The relay's last address was lost after the entry had allocated: a TCP connection
        // closed (as a relay's restart closes them all, with no answer that says whether the
        // session is still known), or a keep-alive went unanswered. The addresses from the one
        // it allocated at are tried once more: an allocation keeps the session and its
        // candidate; a 401 says the relay forgot the session, and if none allocates, the relay
        // is lost to the session: either ends the port, and the channel gets a new session at
        // once. (Addresses are only ever added: the one it allocated at is still there.)
        const ProtocolAddress* allocated = port_->ServerAddress(allocated_index_);
        if (retrying_) {
            port_->OnRelayLost(connection_ ? connection_->protocol_address() : *allocated);
            return;
        }
        retrying_ = true;
        server_index_ = allocated_index_;
        address = allocated;
        const std::string where =
            std::string(ProtoToString(address->proto)) + " at " + address->address.ToString();
        Log(talk_base::LS_WARNING, port_->ToString() +
                                       ": the relay's last address is lost; trying " + where +
                                       " once more, where it allocated");
    }
    if (!address) {
        Log(talk_base::LS_WARNING, port_->ToString() + ": no more relay addresses to try");
        // The port will have no address.
        if (!port_->ready())
            port_->SignalAddressError(port_);
        return;
    }
    Log(talk_base::LS_INFO, port_->ToString() + ": connecting to the relay over " +
                                ProtoToString(address->proto) + " at " +
                                address->address.ToString());
    talk_base::AsyncPacketSocket* socket = port_->CreatePacketSocket(address->proto);
    if (socket && socket->Bind(port_->local_address()) < 0) {
        Log(talk_base::LS_WARNING, port_->ToString() + ": relay socket bind failed with error " +
                                       std::to_string(socket->GetError()));
        delete socket;
        socket = nullptr;
    }
    RelayConnection* made =
        socket ? new RelayConnection(*address, server_index_, socket, port_->thread()) : nullptr;
    ReplaceConnection(made);
    if (!made) {
        // On to the next address.
        PostFailure(0);
        return;
    }
    socket->SignalReadPacket.connect(this, &RelayEntry::OnReadPacket);
    for (const auto& option : port_->options())
        socket->SetOption(option.first, option.second);
    if (address->proto == PROTO_TCP || address->proto == PROTO_SSLTCP) {
        auto* tcp = static_cast<talk_base::AsyncTCPSocket*>(socket);
        tcp->SignalConnect.connect(this, &RelayEntry::OnSocketConnect);
        tcp->SignalClose.connect(this, &RelayEntry::OnSocketClose);
        port_->thread()->PostDelayed(kSoftConnectTimeoutMs, this, MSG_SOFT_TIMEOUT);
        if (tcp->Connect(address->address) < 0 &&
            tcp->GetError() != talk_base::Socket::kErrorWouldBlock) {
            Log(talk_base::LS_WARNING, port_->ToString() + ": cannot connect to the relay, error " +
                                           std::to_string(tcp->GetError()));
            PostFailure(made->serial());
        }
    } else {
        made->requests().Send(new AllocateRequest(this, made));
    }
}

int RelayEntry::SendTo(const void* data, size_t size, const talk_base::SocketAddress& to) {
    if (!connection_)
        return 0;
    if (locked_ && destination_ == to)
        return connection_->Send(data, size);
    // Not kept for another send: a late packet is of no use, the next one goes anyway.
    const StunMessage request =
        MakeRelaySendRequest(port_->magic_cookie(), port_->username_fragment(), to,
                             destination_ == to, std::string(static_cast<const char*>(data), size));
    const std::string bytes = request.Write();
    return connection_->Send(bytes.data(), bytes.size());
}

void RelayEntry::OnAllocated(const talk_base::SocketAddress& relayed, uint32_t lifetime) {
    const int delay = KeepAliveDelay(lifetime);
    const std::string how = ProtoToString(connection_->protocol_address().proto);
    if (!connected_ || reallocating_ || delay != keep_alive_delay_) {
        Log(talk_base::LS_INFO,
            port_->ToString() +
                (connected_ ? ": the relay allocated again over " : ": relay allocation over ") +
                how + " gives " + relayed.ToString() + ", " +
                (lifetime ? "lifetime " + std::to_string(lifetime) + " s"
                          : std::string("no lifetime named")) +
                ", kept alive every " + std::to_string(delay) + " ms");
    }
    // Allocated: the soft time-out has done its work.
    port_->thread()->Clear(this, MSG_SOFT_TIMEOUT);
    keep_alive_delay_ = delay;
    reallocating_ = false;
    // At this address now (also after the last one's soft time-out, which moved the index on).
    server_index_ = connection_->index();
    allocated_index_ = server_index_;
    retrying_ = false;
    {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        connected_ = true;
    }
    port_->AddExternalAddress(ProtocolAddress(relayed, PROTO_UDP));
    port_->SetReady();
}

void RelayEntry::OnAllocateRefused() {
    if (!connected_)
        return;
    Log(talk_base::LS_WARNING, port_->ToString() +
                                   ": the relay no longer allocates for this entry; it sends "
                                   "nothing until the relay allocates again");
    Disconnect();
}

void RelayEntry::ScheduleKeepAlive() {
    if (connection_)
        connection_->requests().SendDelayed(new AllocateRequest(this, connection_),
                                            keep_alive_delay_);
}

void RelayEntry::Disconnect() {
    reallocating_ = false;
    std::lock_guard<std::mutex> lock(port_->mutex_);
    connected_ = false;
    locked_ = false;
}

void RelayEntry::Stop() {
    Disconnect();
    port_->thread()->Clear(this);
    // The connection goes too: nothing it brings (a TCP connection coming up late, a packet)
    // makes the entry send, and its socket is closed.
    ReplaceConnection(nullptr);
}

void RelayEntry::ReplaceConnection(RelayConnection* made) {
    RelayConnection* old = connection_;
    {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        connection_ = made;
        // A new way to the relay is no longer locked to any peer.
        locked_ = false;
    }
    if (!old)
        return;
    // Its requests end now; it goes from the loop, out of whatever event called this.
    old->requests().Clear();
    old->socket()->SignalReadPacket.disconnect(this);
    if (auto* tcp = dynamic_cast<talk_base::AsyncTCPSocket*>(old->socket())) {
        tcp->SignalConnect.disconnect(this);
        tcp->SignalClose.disconnect(this);
    }
    port_->thread()->Dispose(old);
}

void RelayEntry::Reallocate() {
    {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        locked_ = false;
    }
    reallocating_ = true;
    // The keep-alive waiting goes: the new allocation's answer schedules the next one.
    connection_->requests().Clear();
    connection_->requests().Send(new AllocateRequest(this, connection_));
}

void RelayEntry::OnRelayRefusal(const StunMessage& message) {
    if (!connected_) {
        Log(talk_base::LS_VERBOSE,
            port_->ToString() + ": a relay refusal while not allocated: " + DescribeError(message));
        return;
    }
    // One allocation at a time: the refusals of what was sent meanwhile say nothing new.
    if (reallocating_)
        return;
    Log(talk_base::LS_WARNING, port_->ToString() + ": the relay refused this entry's packet (" +
                                   DescribeError(message) +
                                   "): it has lost the allocation; allocating again");
    Reallocate();
}

void RelayEntry::HandleConnectFailure(uint64_t serial) {
    // Only the current connection's failure counts: an older one has been replaced already.
    if (serial != 0 && (!connection_ || connection_->serial() != serial))
        return;
    if (connection_)
        port_->SignalConnectFailure(connection_->protocol_address());
    // Whatever the relay allocated over it went with it: the next address allocates afresh.
    Disconnect();
    ++server_index_;
    Connect();
}

void RelayEntry::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == MSG_FAILED) {
        std::unique_ptr<talk_base::TypedMessageData<uint64_t>> data(
            static_cast<talk_base::TypedMessageData<uint64_t>*>(msg->pdata));
        HandleConnectFailure(data->data());
        return;
    }
    if (msg->message_id != MSG_SOFT_TIMEOUT)
        return;
    if (!connection_) {
        HandleConnectFailure(0);
        return;
    }
    const ProtocolAddress address = connection_->protocol_address();
    Log(talk_base::LS_WARNING, port_->ToString() + ": the relay over " +
                                   ProtoToString(address.proto) + " at " +
                                   address.address.ToString() + " did not allocate within " +
                                   std::to_string(kSoftConnectTimeoutMs) + " ms");
    port_->SignalSoftTimeout(address);
    HandleConnectFailure(connection_->serial());
}

void RelayEntry::OnSocketConnect(talk_base::AsyncTCPSocket* socket) {
    Log(talk_base::LS_INFO,
        port_->ToString() + ": connected to the relay at " + socket->GetRemoteAddress().ToString());
    // Only the current connection of an entry still allocating asks (a stopped port's
    // connection is gone, but its event may be on its way).
    if (connected_ || port_->session_gone() || !connection_ || connection_->socket() != socket)
        return;
    connection_->requests().Send(new AllocateRequest(this, connection_));
}

void RelayEntry::OnSocketClose(talk_base::AsyncTCPSocket* socket, int error) {
    Log(talk_base::LS_WARNING,
        port_->ToString() + ": the relay connection closed, error " + std::to_string(error));
    if (connection_ && connection_->socket() == socket)
        PostFailure(connection_->serial());
}

void RelayEntry::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                              talk_base::AsyncPacketSocket* socket) {
    if (!connection_ || socket != connection_->socket()) {
        Log(talk_base::LS_WARNING, port_->ToString() + ": a packet on an old relay socket");
        return;
    }
    // Over UDP anyone may send to the entry's socket; only the relay's own address speaks for
    // the relay (a stream is the relay's by its connection). Another sender's refusal would
    // have the entry allocate again, its data indication would unlock it, its bare packet would
    // pass for the locked peer's.
    const ProtocolAddress& relay = connection_->protocol_address();
    if (relay.proto == PROTO_UDP &&
        (from.ip() != relay.address.ip() || from.port() != relay.address.port())) {
        Log(strangers_++ == 0 ? talk_base::LS_WARNING : talk_base::LS_VERBOSE,
            port_->ToString() + ": dropped a packet from " + from.ToString() +
                ", which is not the relay at " + relay.address.ToString());
        return;
    }
    StunMessage message;
    if (port_->HasMagicCookie(data, size)) {
        if (!ReadRelayMessage(data, size, &message)) {
            Log(talk_base::LS_INFO, port_->ToString() + ": a relay packet that is not STUN");
            return;
        }
        OnRelayMessage(message);
        return;
    }
    // The relay words a refusal to an address it holds no binding for with the constant
    // cookie, whatever the session's: also the relay's.
    if (ReadRelayRefusal(data, size, port_->magic_cookie(), &message)) {
        OnRelayMessage(message);
        return;
    }
    // Without the cookie: the relay forwards the locked peer's packet bare.
    talk_base::SocketAddress peer;
    bool locked;
    {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        locked = locked_;
        peer = destination_;
    }
    if (locked) {
        port_->OnRelayedPacket(data, size, peer);
    } else {
        Log(talk_base::LS_WARNING, port_->ToString() + ": a bare packet on an unlocked entry");
    }
}

void RelayEntry::OnRelayMessage(const StunMessage& message) {
    if (connection_->requests().CheckResponse(message))
        return;
    if (IsErrorResponse(message.type())) {
        OnRelayRefusal(message);
        return;
    }
    if (message.type() == STUN_SEND_RESPONSE) {
        uint32_t options = 0;
        if (message.GetUInt32(STUN_ATTR_OPTIONS, &options) && (options & 1)) {
            std::lock_guard<std::mutex> lock(port_->mutex_);
            if (!locked_)
                Log(talk_base::LS_INFO,
                    port_->ToString() + ": locked to " + destination_.ToString());
            locked_ = true;
        }
        return;
    }
    if (message.type() != STUN_DATA_INDICATION) {
        Log(talk_base::LS_INFO,
            port_->ToString() + ": a relay message of type " + std::to_string(message.type()));
        return;
    }
    talk_base::SocketAddress source;
    std::string packet;
    if (!ReadRelayDataIndication(message, &source, &packet)) {
        Log(talk_base::LS_INFO, port_->ToString() + ": a data indication without its peer or data");
        return;
    }
    {
        // The relay wraps the locked peer's packets only once it no longer holds the lock:
        // packets to that peer go in send requests again, the next asking for the lock.
        std::lock_guard<std::mutex> lock(port_->mutex_);
        if (locked_ && source == destination_) {
            locked_ = false;
            Log(talk_base::LS_WARNING, port_->ToString() + ": the relay wraps " +
                                           source.ToString() +
                                           "'s packets: it dropped the lock; asking again");
        }
    }
    port_->OnRelayedPacket(packet.data(), packet.size(), source);
}

// ---- RelayPort ----

RelayPort* RelayPort::Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                             talk_base::Network* network, const talk_base::SocketAddress& local,
                             const std::string& username, const std::string& password,
                             const std::string& magic_cookie) {
    return new RelayPort(thread, factory, network, local, username, password, magic_cookie);
}

RelayPort::RelayPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                     talk_base::Network* network, const talk_base::SocketAddress& local,
                     const std::string& username, const std::string& password,
                     const std::string& magic_cookie)
    : Port(thread, RELAY_PORT_TYPE, factory, network), local_(local), magic_cookie_(magic_cookie) {
    // The relay session's credentials are the candidate's: a peer's checks of the relayed
    // address name the session, which is how the relay knows whose they are.
    set_username_fragment(username);
    set_password(password);
    if (magic_cookie_.empty())
        magic_cookie_.assign(STUN_MAGIC_COOKIE_VALUE, sizeof STUN_MAGIC_COOKIE_VALUE);
    entries_.emplace_back(new RelayEntry(this, talk_base::SocketAddress()));
}

RelayPort::~RelayPort() {
    // The connections go with their port: its base takes them first.
    thread_->Clear(this);
    std::vector<std::unique_ptr<RelayEntry>> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries.swap(entries_);
    }
}

void RelayPort::AddServerAddress(const ProtocolAddress& address) {
    server_addresses_.push_back(address);
}

const ProtocolAddress* RelayPort::ServerAddress(size_t index) const {
    return index < server_addresses_.size() ? &server_addresses_[index] : nullptr;
}

size_t RelayPort::entry_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void RelayPort::AddExternalAddress(const ProtocolAddress& address) {
    const std::string protocol = ProtoToString(address.proto);
    for (const Candidate& c : candidates_) {
        if (c.address() == address.address && c.protocol() == protocol)
            return;
    }
    AddAddress(address.address, protocol, false);
}

void RelayPort::SetReady() {
    if (!ready_) {
        ready_ = true;
        SignalAddressReady(this);
    }
}

void RelayPort::PrepareAddress() {
    ready_ = false;
    entries_[0]->Connect();
}

Connection* RelayPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
    // A session the relay no longer knows carries nothing.
    if (session_gone_)
        return nullptr;
    if (remote.protocol() != "udp" && origin != ORIGIN_THIS_PORT)
        return nullptr;
    // A relay does not reach a relay.
    if (remote.type() == type())
        return nullptr;
    size_t index = 0;
    for (size_t i = 0; i < candidates_.size(); ++i) {
        if (candidates_[i].protocol() == remote.protocol()) {
            index = i;
            break;
        }
    }
    Connection* connection = new ProxyConnection(this, index, remote);
    AddConnection(connection);
    return connection;
}

int RelayPort::SendTo(const void* data, size_t size, const talk_base::SocketAddress& to,
                      bool payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry for that peer; the first entry takes the first peer the channel sends to.
    RelayEntry* entry = nullptr;
    for (auto& e : entries_) {
        if (e->destination().IsNil() && payload) {
            e->set_destination(to);
            entry = e.get();
            break;
        }
        if (e->destination() == to) {
            entry = e.get();
            break;
        }
    }
    // A peer of its own: its entry is made on the port's thread, and the first entry carries
    // its packets meanwhile.
    if (!entry && payload && !session_gone_ &&
        std::find(entries_wanted_.begin(), entries_wanted_.end(), to) == entries_wanted_.end()) {
        if (entries_wanted_.empty())
            thread_->Post(this, MSG_MAKE_ENTRIES);
        entries_wanted_.push_back(to);
    }
    if (!entry || !entry->connected()) {
        entry = entries_[0].get();
        if (!entry->connected()) {
            error_ = talk_base::Socket::kErrorWouldBlock;
            return -1;
        }
    }
    if (entry->SendTo(data, size, to) <= 0) {
        error_ = entry->GetError();
        return -1;
    }
    // The caller counts its own bytes, not the wrapping's.
    return int(size);
}

void RelayPort::OnSessionGone(int code, const std::string& reason) {
    const std::string refusal = "(" + std::to_string(code) + " '" + reason + "')";
    if (ready_) {
        StopForNewSession("the relay no longer knows its relay session " + refusal);
        return;
    }
    session_refused_ = true;
    StopForNewSession("the relay refused the relay session's first allocation " + refusal +
                      ": it does not know the session");
}

void RelayPort::OnRelayLost(const ProtocolAddress& address) {
    StopForNewSession("the relay is lost over " + std::string(ProtoToString(address.proto)) +
                      " at " + address.address.ToString() +
                      " (its addresses tried once more after the session had allocated)");
}

void RelayPort::StopForNewSession(const std::string& why) {
    if (session_gone_)
        return;
    Log(talk_base::LS_WARNING,
        ToString() + ": " + why + ": the port carries nothing more; a new session is needed");
    std::vector<RelayEntry*> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session_gone_ = true;
        entries_wanted_.clear();
        for (auto& entry : entries_)
            entries.push_back(entry.get());
    }
    for (RelayEntry* entry : entries)
        entry->Stop();
    // Said from the loop, out of the relay's answer that brought it.
    thread_->Post(this, MSG_SESSION_GONE);
}

void RelayPort::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == MSG_SESSION_GONE) {
        SignalSessionGone(this);
        return;
    }
    if (msg->message_id != MSG_MAKE_ENTRIES) {
        Port::OnMessage(msg);
        return;
    }
    std::vector<talk_base::SocketAddress> wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted.swap(entries_wanted_);
    }
    for (const talk_base::SocketAddress& to : wanted) {
        bool known = false;
        size_t first_index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& e : entries_)
                known = known || e->destination() == to;
            first_index = entries_[0]->server_index();
        }
        if (known)
            continue;
        // It starts with the address the first entry has come to.
        auto* entry = new RelayEntry(this, to);
        entry->set_server_index(first_index);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.emplace_back(entry);
        }
        Log(talk_base::LS_INFO, ToString() + ": a relay entry of its own for " + to.ToString());
        entry->Connect();
    }
}

int RelayPort::SetOption(talk_base::Socket::Option option, int value) {
    int result = 0;
    for (auto& entry : entries_) {
        if (entry->SetOption(option, value) < 0) {
            result = -1;
            error_ = entry->GetError();
        }
    }
    options_.emplace_back(option, value);
    return result;
}

void RelayPort::OnRelayedPacket(const char* data, size_t size,
                                const talk_base::SocketAddress& remote) {
    if (Connection* connection = GetConnection(remote)) {
        connection->OnReadPacket(data, size);
    } else {
        Port::OnReadPacket(data, size, remote);
    }
}

}  // namespace cricket
