/*
 * Offers a port's addresses as candidates, keeps one connection per remote address, and uses STUN
 * binding requests to learn which connections work. A valid request from the peer makes a
 * connection readable, an answer to its own ping makes it writable, and UpdateState takes both
 * back as time passes without them. A connection whose two states have timed out posts its own
 * deletion, and a port deletes itself once its start-up time is over and its last connection has
 * gone. The port parses STUN for its connections too, so a connection needs its port alive until
 * SignalDestroyed is raised.
 */
#include "session/cvr/p2p/portable/port.h"

#include <algorithm>
#include <cstring>

#include "compat/jingle/portable/socketadapters.h"
#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/p2p/portable/physicalsocketserver.h"

namespace cricket {

namespace {

const char kTag[] = "Port";

// How long readability lasts without a ping from the peer.
const int64_t kConnectionReadTimeout = 30 * 1000;
// How long writability lasts without an answer, in the connecting state.
const int64_t kConnectionWriteTimeout = 15 * 1000;
// How long a writable connection waits for answers before it falls back to connecting...
const int64_t kConnectionWriteConnectTimeout = 5 * 1000;
// ...and how many pings must have gone unanswered by then.
const size_t kConnectionWriteConnectFailures = 5;
// How long a ping waits for its answer.
const int kConnectionResponseTimeout = 5 * 1000;
// The bounds of the round-trip estimate used for the states, and the estimate before any
// answer.
const uint32_t kMinimumRtt = 100;
const uint32_t kMaximumRtt = 3000;
// Starting at the maximum gives a connection that has had no answer yet the longest wait before
// its pings count as failed.
const uint32_t kDefaultRtt = kMaximumRtt;
// The weight of the old estimate against a new sample (3 : 1).
const uint32_t kRttRatio = 3;
// How long a started port lives before it may go for want of connections.
const int kPortTimeoutDelay = 30 * 1000;

// Equal to MSG_DELETE below without a clash: this one is posted to a Port and the other to a
// Connection, and each handles only its own messages.
enum { MSG_CHECKTIMEOUT = 1 };
enum { MSG_DELETE = 1 };

// Indexed by ProtocolType, so the order must stay that of the enum.
const char* const kProtoNames[] = {"udp", "tcp", "ssltcp"};

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

// True once at least `maximum` pings are unanswered and the one that reached that count has had
// its round trip. With a maximum of 5, a fifth ping at 4000 and rtt 2000, it turns true at 6001.
bool TooManyFailures(const std::vector<int64_t>& pings, size_t maximum, uint32_t rtt, int64_t now) {
    if (pings.size() < maximum)
        return false;
    return pings[maximum - 1] + rtt < now;
}

// Measured from the oldest unanswered ping, the list's first entry; with none outstanding there is
// nothing to wait for.
bool TooLongWithoutResponse(const std::vector<int64_t>& pings, int64_t maximum, int64_t now) {
    if (pings.empty())
        return false;
    return pings[0] + maximum < now;
}

// Doubles the estimate to leave room for slow answers, then bounds it: 40 gives 100, 200 gives
// 400, and the starting 3000 stays 3000.
uint32_t ConservativeRttEstimate(uint32_t rtt) {
    return std::max(kMinimumRtt, std::min(kMaximumRtt, 2 * rtt));
}

std::string RouteName(const std::string& name) {
    return name == "rtp" ? "audio" : name;
}

}  // namespace

const char* ProtoToString(ProtocolType proto) {
    return kProtoNames[proto];
}

bool StringToProto(const std::string& text, ProtocolType* proto) {
    // The match is exact and case-sensitive; when nothing matches, the caller's value is left
    // alone.
    for (int i = 0; i <= PROTO_SSLTCP; ++i) {
        if (text == kProtoNames[i]) {
            *proto = static_cast<ProtocolType>(i);
            return true;
        }
    }
    return false;
}

// Gives the average over the whole seconds since the last measurement, and the old figure until a
// full second has passed. The first call only sets the starting point.
size_t RateTracker::bytes_second() {
    const int64_t now = talk_base::TimeMs();
    const size_t total = total_bytes_.load();
    if (last_time_ >= 0) {
        const int64_t delta = now - last_time_;
        if (delta >= 1000) {
            // The part second is carried over to the next measurement with its share of the bytes.
            // For 5000 bytes in 2500 ms, 500 ms and 1000 bytes are held back, and 4000 bytes over
            // 2 s give 2000.
            const int64_t fraction_time = delta % 1000;
            const int64_t seconds = delta / 1000;
            const size_t fraction_bytes =
                size_t((total - last_total_) * uint64_t(fraction_time) / uint64_t(delta));
            bytes_second_ = size_t((total - last_total_ - fraction_bytes) / uint64_t(seconds));
            last_time_ = now - fraction_time;
            last_total_ = total - fraction_bytes;
        }
    } else {
        last_time_ = now;
        last_total_ = total;
    }
    return bytes_second_;
}

std::string DescribeRoute(const Candidate& local, const Candidate& remote) {
    return RouteName(local.name()) + ":" + local.type() + ":" + local.address().ToString() +
           " -> " + RouteName(remote.name()) + ":" + remote.type() + ":" +
           remote.address().ToString();
}

// ---- Port ----

Port::Port(talk_base::Thread* thread, const std::string& type, talk_base::SocketFactory* factory,
           talk_base::Network* network)
    : thread_(thread), factory_(factory), type_(type), network_(network) {
    if (!factory_)
        factory_ = talk_base::PhysicalSocketServer::Ensure(thread_);
    // STUN user names join two fragments with no separator; GetStunMessage splits them by the
    // length of this one, so it must not change once candidates carry it.
    username_frag_ = CreateRandomString(16);
    password_ = CreateRandomString(16);
}

Port::~Port() {
    // Each deletion changes the map: take the list first.
    std::vector<Connection*> list;
    for (auto& entry : connections_)
        list.push_back(entry.second);
    for (Connection* connection : list)
        delete connection;
    // Drops a pending timeout message, which would otherwise reach a deleted port.
    thread_->Clear(this);
}

Connection* Port::GetConnection(const talk_base::SocketAddress& remote) {
    auto it = connections_.find(remote);
    return it == connections_.end() ? nullptr : it->second;
}

void Port::AddAddress(const talk_base::SocketAddress& address, const std::string& protocol,
                      bool final) {
    // The candidate is a snapshot: a later change of the port's name, preference or generation
    // does not reach candidates already added.
    Candidate c;
    c.set_name(name_);
    c.set_type(type_);
    c.set_protocol(protocol);
    c.set_address(address);
    c.set_preference(preference_);
    c.set_username(username_frag_);
    c.set_password(password_);
    c.set_network_name(network_ ? network_->name() : std::string());
    c.set_generation(generation_);
    candidates_.push_back(c);
    if (final)
        SignalAddressReady(this);
}

Connection* Port::ReplaceConnection(const Candidate& remote, CandidateOrigin origin) {
    Connection* old = GetConnection(remote.address());
    // The new one first: the address keeps a connection, so the port does not end for want of
    // connections when the old one goes.
    Connection* made = CreateConnection(remote, origin);
    // If no new connection could be made, the old one stays in service.
    if (made && old && old != made) {
        Log(talk_base::LS_INFO, old->ToString() + ": replaced by " + made->ToString());
        old->SignalDestroyed(old);
        delete old;
    }
    return made;
}

void Port::AddConnection(Connection* connection) {
    // Overwrites an entry for the same address without deleting its connection; ReplaceConnection
    // deals with the old one.
    connections_[connection->remote_candidate().address()] = connection;
    connection->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
    SignalConnectionCreated(this, connection);
}

void Port::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from) {
    // In this mode the listener gets the raw bytes and no STUN handling takes place here.
    if (enable_port_packets_) {
        SignalReadPacket(this, data, size, from);
        return;
    }
    std::unique_ptr<StunMessage> message;
    std::string remote_username;
    if (!GetStunMessage(data, size, from, &message, &remote_username)) {
        Log(talk_base::LS_VERBOSE,
            ToString() + ": a packet that is not STUN from an unknown address " + from.ToString());
    } else if (!message) {
        // dealt with already
    } else if (message->type() == STUN_BINDING_REQUEST) {
        // The port makes no connection by itself: the listener decides, and gets the peer's
        // fragment to tell who is asking.
        SignalUnknownAddress(this, from, *message, remote_username);
    } else {
        // An answer to a check of a connection that went meanwhile.
        Log(talk_base::LS_VERBOSE,
            ToString() + ": an unexpected STUN message from an unknown address " + from.ToString());
    }
}

bool Port::GetStunMessage(const char* data, size_t size, const talk_base::SocketAddress& from,
                          std::unique_ptr<StunMessage>* message, std::string* remote_username) {
    // Three outcomes: false means not STUN; true with an empty message means STUN that needs
    // nothing more from the caller; true with a message means a checked request or answer, with
    // the peer's fragment in remote_username.
    message->reset();
    std::unique_ptr<StunMessage> stun(new StunMessage);
    size_t used = 0;
    // Bytes left over after the message mean that this is not a STUN packet, even if its start
    // could be read as one.
    if (!stun->Read(data, size, &used) || used != size)
        return false;
    std::string username;
    const bool has_username = stun->GetByteString(STUN_ATTR_USERNAME, &username);
    // What remains for the peer's fragment. With a fragment of 16 here, a user name of 28 leaves
    // 12 and a missing one gives -16; a negative value must be caught before the cuts below.
    const int remote_length = int(has_username ? username.size() : 0) - int(username_frag_.size());
    if (stun->type() == STUN_BINDING_REQUEST) {
        if (remote_length < 0) {
            Log(talk_base::LS_WARNING,
                ToString() + ": a STUN request without a user name from " + from.ToString());
            return true;  // not answered
        }
        // In a request the receiver's fragment comes first, so this port's own must stand at the
        // front.
        if (username.compare(0, username_frag_.size(), username_frag_) != 0) {
            Log(talk_base::LS_WARNING,
                ToString() + ": a STUN request with a wrong user name from " + from.ToString());
            SendBindingErrorResponse(*stun, from, STUN_ERROR_BAD_REQUEST,
                                     STUN_ERROR_REASON_BAD_REQUEST);
            return true;
        }
        *remote_username = username.substr(username_frag_.size());
    } else if (stun->type() == STUN_BINDING_RESPONSE ||
               stun->type() == STUN_BINDING_ERROR_RESPONSE) {
        if (remote_length < 0) {
            // A late second answer of a STUN server (its requests carry no user name).
            return true;
        }
        // An answer repeats the user name of this port's own request, where the peer's fragment
        // came first, so here the port's own must stand at the end.
        if (username.compare(size_t(remote_length), username_frag_.size(), username_frag_) != 0) {
            Log(talk_base::LS_WARNING,
                ToString() + ": a STUN answer with a wrong user name from " + from.ToString());
            return true;
        }
        *remote_username = username.substr(0, size_t(remote_length));
        if (stun->type() == STUN_BINDING_ERROR_RESPONSE) {
            int code = 0;
            std::string reason;
            if (!stun->GetErrorCode(&code, &reason)) {
                return true;  // an error answer without its error: dropped
            }
            // The error is only logged here; the message still goes to the caller, so that the
            // ping it answers can be told.
            Log(talk_base::LS_WARNING, ToString() + ": STUN binding error " + std::to_string(code) +
                                           " '" + reason + "' from " + from.ToString());
        }
    } else {
        Log(talk_base::LS_WARNING, ToString() + ": a STUN packet of type " +
                                       std::to_string(stun->type()) + " from " + from.ToString());
        return true;
    }
    *message = std::move(stun);
    return true;
}

void Port::SendBindingResponse(const StunMessage& request, const talk_base::SocketAddress& to) {
    std::string username;
    // Without a user name to repeat, the peer could not match the answer, so none is sent and the
    // connection is not marked readable either.
    if (!request.GetByteString(STUN_ATTR_USERNAME, &username))
        return;
    StunMessage response;
    response.SetType(STUN_BINDING_RESPONSE);
    response.SetTransactionID(request.transaction_id());
    response.AddByteString(STUN_ATTR_USERNAME, username);
    // Tells the peer the address its request was seen to come from.
    response.AddAddress(STUN_ATTR_MAPPED_ADDRESS, to);
    const std::string bytes = response.Write();
    SendTo(bytes.data(), bytes.size(), to, false);
    // A valid check came: its connection (made before this answer) is readable now.
    if (Connection* connection = GetConnection(to))
        connection->ReceivedPing();
}

void Port::SendBindingErrorResponse(const StunMessage& request, const talk_base::SocketAddress& to,
                                    int code, const std::string& reason) {
    // As with a normal answer, a request without a user name gets no reply.
    std::string username;
    if (!request.GetByteString(STUN_ATTR_USERNAME, &username))
        return;
    StunMessage response;
    response.SetType(STUN_BINDING_ERROR_RESPONSE);
    response.SetTransactionID(request.transaction_id());
    response.AddByteString(STUN_ATTR_USERNAME, username);
    response.AddErrorCode(code, reason);
    const std::string bytes = response.Write();
    SendTo(bytes.data(), bytes.size(), to, false);
}

talk_base::AsyncPacketSocket* Port::CreatePacketSocket(ProtocolType proto) {
    switch (proto) {
        case PROTO_UDP:
            return talk_base::AsyncUDPSocket::Create(factory_);
        case PROTO_TCP:
            return talk_base::AsyncTCPSocket::Create(factory_, false);
        case PROTO_SSLTCP:
            // The same framing over a stream that opens with the pseudo-SSL handshake.
            if (talk_base::AsyncSocket* socket =
                    factory_->CreateAsyncSocket(talk_base::SocketFactory::kStream))
                return new talk_base::AsyncTCPSocket(new talk_base::AsyncSSLSocket(socket), false);
            break;
    }
    // Reached when the stream could not be created or the protocol is unknown; failures of the two
    // plain kinds return directly, without this log line.
    Log(talk_base::LS_WARNING, ToString() + ": no sockets of protocol " + ProtoToString(proto));
    return nullptr;
}

void Port::Start() {
    // Only the first call starts the clock. Until it runs out the port stays even with no
    // connections, which gives the peer time to make one.
    if (lifetime_ == LT_PRESTART) {
        lifetime_ = LT_PRETIMEOUT;
        thread_->PostDelayed(kPortTimeoutDelay, this, MSG_CHECKTIMEOUT);
    }
}

void Port::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == MSG_CHECKTIMEOUT && lifetime_ == LT_PRETIMEOUT) {
        lifetime_ = LT_POSTTIMEOUT;
        // The port may be deleted inside this call, so nothing may follow it.
        CheckTimeout();
    }
}

void Port::OnConnectionDestroyed(Connection* connection) {
    auto it = connections_.find(connection->remote_candidate().address());
    // After a replacement the address already belongs to the new connection; comparing the pointer
    // keeps that entry when the old one goes.
    if (it != connections_.end() && it->second == connection)
        connections_.erase(it);
    CheckTimeout();
}

void Port::Destroy() {
    Log(talk_base::LS_INFO, ToString() + ": destroyed");
    // Listeners are told while the port is still whole; the pointer is dead once this method
    // returns.
    SignalDestroyed(this);
    delete this;
}

// Ends the port only when the start-up time is over and no connection is left. A caller must not
// touch the port afterwards.
void Port::CheckTimeout() {
    if (lifetime_ == LT_POSTTIMEOUT && connections_.empty())
        Destroy();
}

std::string Port::ToString() const {
    return "Port[" + name_ + ":" + type_ + ":" + (network_ ? network_->ToString() : "") + "]";
}

// ---- Connection ----

// A ping of a connection: one binding request, sent once, that times out after 5 s.
class ConnectionRequest : public StunRequest {
public:
    explicit ConnectionRequest(Connection* connection) : connection_(connection) {}

protected:
    void Prepare(StunMessage* request) override {
        request->SetType(STUN_BINDING_REQUEST);
        // The receiver's fragment first, then the sender's: with "abcd" from the peer and "wxyz"
        // here it is "abcdwxyz". The peer checks the front, and this port checks the end of the
        // answer.
        request->AddByteString(STUN_ATTR_USERNAME, connection_->remote_candidate().username() +
                                                       connection_->port()->username_fragment());
    }
    void OnResponse(const StunMessage& response) override {
        connection_->OnConnectionRequestResponse(response, Elapsed());
    }
    void OnErrorResponse(const StunMessage& response) override {
        connection_->OnConnectionRequestErrorResponse(response, Elapsed());
    }
    int GetNextDelay() override {
        // Marking the request as timed out already makes this delay its last: a lost ping is not
        // repeated, and the next Ping sends a new one.
        timeout_ = true;
        return kConnectionResponseTimeout;
    }

private:
    Connection* connection_;
};

Connection::Connection(Port* port, size_t index, const Candidate& remote)
    : port_(port),
      thread_(port->thread()),
      local_candidate_index_(index),
      remote_candidate_(remote),
      requests_(port->thread()),
      rtt_(kDefaultRtt),
      created_(talk_base::TimeMs()) {
    // Pings go out through this slot, so the requests need not know the port or the remote
    // address.
    requests_.SignalSendPacket.connect(this, &Connection::OnSendStunPacket);
}

Connection::~Connection() {
    // The port may have gone already: it goes with its last connection, from inside that
    // connection's end (OnMessage).
    requests_.Clear();
    thread_->Clear(this);
}

const Candidate& Connection::local_candidate() const {
    static const Candidate none;
    // The index is looked up on each call, so the port must be alive; an index out of range gives
    // an empty candidate.
    if (local_candidate_index_ < port_->candidates().size())
        return port_->candidates()[local_candidate_index_];
    return none;
}

void Connection::set_read_state(ReadState value) {
    // Only a real change is signalled. Both setters then check whether the connection has timed
    // out in both directions.
    if (value == read_state_)
        return;
    read_state_ = value;
    SignalStateChange(this);
    CheckTimeout();
}

// Follows the same steps as the read state; the deletion it may lead to is posted, so the
// connection is still alive when this returns.
void Connection::set_write_state(WriteState value) {
    if (value == write_state_.load())
        return;
    write_state_ = value;
    SignalStateChange(this);
    CheckTimeout();
}

void Connection::OnSendStunPacket(const void* data, size_t size, StunRequest*) {
    port_->SendTo(data, size, remote_candidate_.address(), false);
}

void Connection::OnReadPacket(const char* data, size_t size) {
    std::unique_ptr<StunMessage> message;
    std::string remote_username;
    const talk_base::SocketAddress& from = remote_candidate_.address();
    if (!port_->GetStunMessage(data, size, from, &message, &remote_username)) {
        // Not STUN: the channel's packet, once the peer has shown it owns this address.
        if (read_state_ == STATE_READABLE) {
            // Data counts only while the connection is readable, since the address alone does not
            // show who sent it; otherwise it is dropped.
            recv_rate_tracker_.Update(size);
            SignalReadPacket(this, data, size);
            // Traffic from the peer shows that the path may work again, so a timed-out connection
            // goes back to connecting. A pruned one was given up on purpose and stays so.
            if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT)
                set_write_state(STATE_WRITE_CONNECT);
        } else {
            Log(talk_base::LS_VERBOSE, ToString() + ": a packet before any check came");
        }
    } else if (!message) {
        // dealt with by the port
    } else if (remote_username != remote_candidate_.username()) {
        Log(talk_base::LS_WARNING, ToString() + ": a STUN packet for another connection");
        // Only a request is refused with an answer; a wrong answer is dropped, as replying to it
        // could start a pointless exchange.
        if (message->type() == STUN_BINDING_REQUEST)
            port_->SendBindingErrorResponse(*message, from, STUN_ERROR_BAD_REQUEST,
                                            STUN_ERROR_REASON_BAD_REQUEST);
    } else if (message->type() == STUN_BINDING_REQUEST) {
        port_->SendBindingResponse(*message, from);  // readable now
        if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT)
            set_write_state(STATE_WRITE_CONNECT);
    } else {
        // Finds the ping this answers; that request then calls back into this connection with the
        // elapsed time.
        requests_.CheckResponse(*message);
    }
}

void Connection::Prune() {
    if (!pruned_) {
        pruned_ = true;
        // Forgets the outstanding pings, so that a late answer cannot make the pruned connection
        // writable again. The object lives on until reading times out too.
        requests_.Clear();
        set_write_state(STATE_WRITE_TIMEOUT);
    }
}

void Connection::Destroy() {
    // With both states timed out, the setters post the deletion, so the caller may still use the
    // connection until that message runs.
    set_read_state(STATE_READ_TIMEOUT);
    set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::UpdateState(int64_t now) {
    // A ping at 0 keeps the connection readable up to 29999; at 30000 it times out.
    if (read_state_ == STATE_READABLE && last_ping_received_ + kConnectionReadTimeout <= now)
        set_read_state(STATE_READ_TIMEOUT);
    // Before turning unwritable a number of pings must have failed and a time passed (with
    // room for their answers); before timing out a longer time.
    const uint32_t rtt = ConservativeRttEstimate(rtt_);
    // Both tests must hold. With pings at 0, 1000, 2000, 3000 and 4000 and an estimate of 1000,
    // doubled to 2000, the time test holds from 5001 but the fifth ping has its chance until 6000,
    // so the state falls at 6001.
    if (write_state_ == STATE_WRITABLE &&
        TooManyFailures(pings_since_last_response_, kConnectionWriteConnectFailures, rtt, now) &&
        TooLongWithoutResponse(pings_since_last_response_, kConnectionWriteConnectTimeout, now))
        set_write_state(STATE_WRITE_CONNECT);
    // Checked after the step above, so one late call can take a connection from writable through
    // connecting to timed out.
    if (write_state_ == STATE_WRITE_CONNECT &&
        TooLongWithoutResponse(pings_since_last_response_, kConnectionWriteTimeout, now))
        set_write_state(STATE_WRITE_TIMEOUT);
    // Never pinged while it has not come up: its attempt counts as the pings' time would.
    if (write_state_ == STATE_WRITE_CONNECT && !connected_ &&
        created_ + kConnectionWriteTimeout < now)
        set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::Ping(int64_t now) {
    last_ping_sent_ = now;
    // The time is noted before sending, so a ping that fails to leave also counts as unanswered.
    // The list is cleared by the next good answer.
    pings_since_last_response_.push_back(now);
    requests_.Send(new ConnectionRequest(this));
}

void Connection::ReceivedPing() {
    // The time is set before the state, so that a handler of the state change that calls
    // UpdateState does not see the old one and time the connection out again.
    last_ping_received_ = talk_base::TimeMs();
    set_read_state(STATE_READABLE);
}

std::string Connection::DescribeRoute() const {
    return cricket::DescribeRoute(local_candidate(), remote_candidate_);
}

std::string Connection::ToString() const {
    const Candidate& l = local_candidate();
    const Candidate& r = remote_candidate_;
    // The three marks before the estimate stand for connected, readable and writable: "CRW|250"
    // works both ways, and "C-w|3000" is connected, not readable, and still trying to write.
    const char read = read_state_ == STATE_READABLE ? 'R' : '-';
    const char write = write_state_ == STATE_WRITABLE        ? 'W'
                       : write_state_ == STATE_WRITE_CONNECT ? 'w'
                                                             : '-';
    return "Conn[" + std::to_string(l.generation()) + ":" + l.name() + ":" + l.type() + ":" +
           l.protocol() + ":" + l.address().ToString() + "->" + r.name() + ":" + r.type() + ":" +
           r.protocol() + ":" + r.address().ToString() + "|" + (connected_ ? 'C' : '-') + read +
           write + "|" + std::to_string(rtt_) + "]";
}

void Connection::OnConnectionRequestResponse(const StunMessage& response, int64_t rtt) {
    // The answer's user name ends with this port's fragment (the port checked it) and is longer.
    std::string username;
    if (response.type() != STUN_BINDING_RESPONSE ||
        !response.GetByteString(STUN_ATTR_USERNAME, &username) ||
        username.size() <= port_->username_fragment().size())
        return;
    // One good answer is enough to make the connection writable from either of the other write
    // states, and it excuses all earlier pings that got none.
    set_write_state(STATE_WRITABLE);
    pings_since_last_response_.clear();
    // Moves a quarter of the way to the new sample: from 3000, a 200 ms answer gives (3 * 3000 +
    // 200) / 4 = 2300. A negative sample, as from a clock set back, counts as zero.
    rtt_ = uint32_t((kRttRatio * rtt_ + uint32_t(std::max<int64_t>(0, rtt))) / (kRttRatio + 1));
}

void Connection::OnConnectionRequestErrorResponse(const StunMessage& response, int64_t) {
    int code = STUN_ERROR_GLOBAL_FAILURE;
    response.GetErrorCode(&code);
    // These four codes leave the write state as it is. The ping still counts as unanswered, so a
    // peer that keeps sending them times out in the end.
    if (code == STUN_ERROR_UNKNOWN_ATTRIBUTE || code == STUN_ERROR_SERVER_ERROR ||
        code == STUN_ERROR_UNAUTHORIZED || code == STUN_ERROR_STALE_CREDENTIALS) {
        return;  // the peer may take the next ping
    }
    Log(talk_base::LS_WARNING,
        ToString() + ": STUN error " + std::to_string(code) + " answered a ping; route given up");
    set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::CheckTimeout() {
    if (read_state_ == STATE_READ_TIMEOUT && write_state_ == STATE_WRITE_TIMEOUT &&
        !delete_posted_) {
        delete_posted_ = true;
        // Posted rather than done here, because the callers are still running inside this
        // connection and go on using it.
        thread_->Post(this, MSG_DELETE);
    }
}

void Connection::OnMessage(talk_base::Message* msg) {
    if (msg->message_id != MSG_DELETE)
        return;
    // A state may have come back meanwhile (a ping): then the connection stays.
    if (read_state_ != STATE_READ_TIMEOUT || write_state_ != STATE_WRITE_TIMEOUT) {
        delete_posted_ = false;
        return;
    }
    // Logged before the signal: the text needs the port, and the signal may delete the port when
    // this was its last connection.
    Log(talk_base::LS_INFO, ToString() + ": deleted");
    SignalDestroyed(this);
    delete this;
}

ProxyConnection::ProxyConnection(Port* port, size_t index, const Candidate& remote)
    : Connection(port, index, remote) {}

int ProxyConnection::Send(const void* data, size_t size) {
    // Stricter than connecting: until an answer has come, data is refused as would-block, so the
    // sender can try again later.
    if (write_state() != STATE_WRITABLE) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    const int sent = port_->SendTo(data, size, remote_candidate_.address(), true);
    // Zero counts as a failure here too: the port's error is kept and the rate is left alone.
    if (sent <= 0) {
        error_ = port_->GetError();
    } else {
        send_rate_tracker_.Update(size_t(sent));
    }
    return sent;
}

}  // namespace cricket
