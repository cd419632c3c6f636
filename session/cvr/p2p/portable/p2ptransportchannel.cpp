#include "session/cvr/p2p/portable/p2ptransportchannel.h"

#include <algorithm>
#include <set>
#include <utility>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/base/portable/library_log.h"

namespace cricket {

namespace {

const char kTag[] = "P2PTransportChannel";

// An option set from another thread, on its way to the worker.
using OptionData = talk_base::TypedMessageData<std::pair<talk_base::Socket::Option, int>>;

// Pinging: 60-byte pings at 10 kbit/s while no connection is writable (every 50 ms), at
// 1 kbit/s once one is (every 480 ms); the best writable connection at least every 900 ms.
const int kPingPacketSize = 60 * 8;
const int kWritableDelay = 1000 * kPingPacketSize / 1000;
const int kUnwritableDelay = 1000 * kPingPacketSize / 10000;
const int64_t kMaxCurrentWritableDelay = 900;
// The least improvement of the round trip, in milliseconds, that is worth a switch.
const double kMinImprovement = 10;
// A new allocation this long after the last one while not writable.
const int kAllocatePeriod = 20 * 1000;

void Log(const std::string& text) {
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kTag, text);
}

std::string Describe(const Candidate& c) {
    return c.name() + ":" + c.type() + ":" + c.address().ToString();
}

// An address no ping may go to: 0.0.0.0 (a packet sent there reaches this computer) or port 0.
// A host name still to be resolved has no address yet and is not unspecified.
bool IsUnspecified(const talk_base::SocketAddress& address) {
    return (address.ip() == 0 && address.hostname().empty()) || address.port() == 0;
}

Port::CandidateOrigin GetOrigin(Port* port, Port* origin_port) {
    if (!origin_port)
        return Port::ORIGIN_MESSAGE;
    return port == origin_port ? Port::ORIGIN_THIS_PORT : Port::ORIGIN_OTHER_PORT;
}

// By the product of the two ends' preferences: positive when a is better.
int CompareConnectionCandidates(const Connection* a, const Connection* b) {
    const double a_pref =
        double(a->local_candidate().preference()) * a->remote_candidate().preference();
    const double b_pref =
        double(b->local_candidate().preference()) * b->remote_candidate().preference();
    if (a_pref > b_pref)
        return 1;
    if (a_pref < b_pref)
        return -1;
    return 0;
}

// By write state (writable first), then by the preferences.
int CompareConnections(const Connection* a, const Connection* b) {
    if (a->write_state() < b->write_state())
        return 1;
    if (a->write_state() > b->write_state())
        return -1;
    return CompareConnectionCandidates(a, b);
}

// Better connections first: then the one with the lower round trip.
bool ConnectionBefore(const Connection* a, const Connection* b) {
    const int cmp = CompareConnections(a, b);
    if (cmp != 0)
        return cmp > 0;
    return a->rtt() < b->rtt();
}

// Whether to move from a to b: b is better, or as good with a round trip not worse by more
// than kMinImprovement.
bool ShouldSwitch(const Connection* a, const Connection* b) {
    if (a == b)
        return false;
    if (!a || !b)
        return true;
    const int cmp = CompareConnections(a, b);
    if (cmp < 0)
        return true;
    if (cmp > 0)
        return false;
    return b->rtt() <= a->rtt() + kMinImprovement;
}

}  // namespace

// ---- Checks from unknown addresses ----

UnknownAddressWait::Answer UnknownAddressWait::LookAt(Request* request) {
    ++request->looks;
    if (checks_->HasRemoteUser(request->remote_username))
        return checks_->CreateConnections(*request) ? kBindingOk : kServerError;
    return request->looks >= kMaxLooks ? kStaleCredentials : kWaiting;
}

bool UnknownAddressWait::Park(const Request& request) {
    Request parked = request;
    parked.looks = 0;
    Answer answer = LookAt(&parked);
    if (answer == kWaiting && parked_.size() >= kMaxParked)
        answer = kStaleCredentials;
    if (answer == kWaiting)
        parked_.push_back(parked);
    else
        checks_->Answered(parked, answer);
    return !parked_.empty();
}

bool UnknownAddressWait::Look() {
    std::vector<Request> still;
    std::vector<std::pair<Request, Answer>> answered;
    for (Request& request : parked_) {
        Answer answer = LookAt(&request);
        if (answer == kWaiting)
            still.push_back(request);
        else
            answered.emplace_back(request, answer);
    }
    parked_.swap(still);
    for (const auto& a : answered)
        checks_->Answered(a.first, a.second);
    return !parked_.empty();
}

void UnknownAddressWait::Forget(Port* port) {
    parked_.erase(std::remove_if(parked_.begin(), parked_.end(),
                                 [port](const Request& r) { return !port || r.port == port; }),
                  parked_.end());
}

// ---- The channel ----

P2PTransportChannel::P2PTransportChannel(const std::string& name, const std::string& content_type,
                                         PortAllocator* allocator)
    : TransportChannelImpl(name, content_type),
      allocator_(allocator),
      worker_thread_(talk_base::Thread::Current()),
      unknown_(this) {}

P2PTransportChannel::~P2PTransportChannel() {
    {
        talk_base::CritScope lock(&send_lock_);
        best_connection_ = nullptr;
    }
    worker_thread_->Clear(this);
    unknown_.Forget(nullptr);
    // The sessions take their ports, and the ports their connections.
    connections_.clear();
    ports_.clear();
    allocator_sessions_.clear();
}

void P2PTransportChannel::Connect() {
    connect_requested_ = true;
    Allocate();
    thread()->Post(this, MSG_PING);
}

void P2PTransportChannel::Reset() {
    {
        talk_base::CritScope lock(&send_lock_);
        best_connection_ = nullptr;
    }
    unknown_.Forget(nullptr);
    connections_.clear();
    ports_.clear();
    allocator_sessions_.clear();
    remote_candidates_.clear();
    set_readable(false);
    set_writable(false);
    waiting_for_signaling_ = false;
    pinging_started_ = false;
    sort_dirty_ = false;
    was_writable_ = false;
    was_timed_out_ = true;
    relay_refusal_answered_ = false;
    look_pending_ = false;
    thread()->Clear(this);
    if (connect_requested_)
        Allocate();
    thread()->Post(this, MSG_PING);
}

void P2PTransportChannel::Allocate() {
    CancelPendingAllocate();
    waiting_for_signaling_ = true;
    SignalRequestSignaling(this);
}

void P2PTransportChannel::CancelPendingAllocate() {
    thread()->Clear(this, MSG_ALLOCATE);
}

void P2PTransportChannel::OnSignalingReady() {
    if (!waiting_for_signaling_)
        return;
    waiting_for_signaling_ = false;
    AddAllocatorSession(allocator_->CreateSession(name(), content_type()));
    thread()->PostDelayed(kAllocatePeriod, this, MSG_ALLOCATE);
}

void P2PTransportChannel::AddAllocatorSession(PortAllocatorSession* session) {
    // The allocations before this one gather no more (their ports stay until they time out):
    // each would look for new networks four times a second for as long as the channel lives.
    for (auto& older : allocator_sessions_)
        if (older->IsGettingAllPorts())
            older->StopGetAllPorts();
    session->set_generation(uint32_t(allocator_sessions_.size()));
    allocator_sessions_.emplace_back(session);
    // New remote candidates now go to this session's ports only: they replace the older ones.
    ports_.clear();
    if (auto* basic = dynamic_cast<BasicPortAllocatorSession*>(session))
        basic->set_local_addresses(local_addresses_);
    session->SignalPortAllocated.connect(this, &P2PTransportChannel::OnPortAllocated);
    session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
    session->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
    session->GetInitialPorts();
    if (pinging_started_)
        session->StartGetAllPorts();
}

void P2PTransportChannel::OnPortAllocated(PortAllocatorSession*, Port* port) {
    // Heard from its start: a relay session may be refused before the port is ever ready.
    if (auto* relay = dynamic_cast<RelayPort*>(port))
        relay->SignalSessionGone.connect(this, &P2PTransportChannel::OnRelaySessionGone);
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession*, Port* port) {
    for (const auto& option : options_) {
        if (port->SetOption(option.first, option.second) < 0)
            talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                        port->ToString() + ": option " +
                                            std::to_string(option.first) + " failed, error " +
                                            std::to_string(port->GetError()));
    }
    ports_.push_back(port);
    port->SignalUnknownAddress.connect(this, &P2PTransportChannel::OnUnknownAddress);
    port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
    // A relay port that allocated: a later refusal of a new session's first allocation may be
    // answered at once again.
    if (dynamic_cast<RelayPort*>(port))
        relay_refusal_answered_ = false;
    // Connections from the new port to every remote candidate so far.
    const std::vector<RemoteCandidate> remotes = remote_candidates_;
    for (const RemoteCandidate& remote : remotes)
        CreateConnection(port, remote.candidate, remote.origin_port, false);
    SortConnections();
}

void P2PTransportChannel::OnCandidatesReady(PortAllocatorSession*,
                                            const std::vector<Candidate>& candidates) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        Log("OnCandidatesReady() candidates[" + std::to_string(i) + "], (" +
            Describe(candidates[i]) + ");");
        SignalCandidateReady(this, candidates[i]);
    }
}

void P2PTransportChannel::OnUnknownAddress(Port* port, const talk_base::SocketAddress& address,
                                           const StunMessage& request,
                                           const std::string& remote_username) {
    if (IsUnspecified(address)) {
        // Neither a connection nor an answer: both would go to this computer.
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                    "OnUnknownAddress(" + port->name() + ":" + address.ToString() +
                                        "), unspecified address, check dropped.");
        return;
    }
    UnknownAddressWait::Request parked;
    parked.port = port;
    parked.port_name = port->name();
    parked.source = address;
    parked.message = request;
    parked.remote_username = remote_username;
    if (unknown_.Park(parked))
        LookAgainLater();
}

void P2PTransportChannel::LookAgainLater() {
    if (!look_pending_) {
        look_pending_ = true;
        thread()->PostDelayed(UnknownAddressWait::kLookIntervalMs, this, MSG_LOOK);
    }
}

bool P2PTransportChannel::HasRemoteUser(const std::string& username) {
    for (const RemoteCandidate& remote : remote_candidates_)
        if (remote.candidate.username() == username)
            return true;
    return false;
}

bool P2PTransportChannel::CreateConnections(const UnknownAddressWait::Request& request) {
    for (const RemoteCandidate& remote : remote_candidates_) {
        if (remote.candidate.username() != request.remote_username)
            continue;
        // The candidate the check's user name names, at the address the check came from.
        Candidate from_check = remote.candidate;
        from_check.set_address(request.source);
        return CreateConnections(from_check, request.port, true);
    }
    return false;
}

void P2PTransportChannel::Answered(const UnknownAddressWait::Request& request,
                                   UnknownAddressWait::Answer answer) {
    const std::string head =
        "OnUnknownAddress(" + request.port_name + ":" + request.source.ToString() + "), ";
    switch (answer) {
        case UnknownAddressWait::kBindingOk:
            Log(head + "CreateConnections ok, send binding ok msg.");
            request.port->SendBindingResponse(request.message, request.source);
            SortConnections();
            break;
        case UnknownAddressWait::kStaleCredentials:
            Log(head + "no candidate matching, send binding error msg.");
            request.port->SendBindingErrorResponse(request.message, request.source,
                                                   STUN_ERROR_STALE_CREDENTIALS,
                                                   STUN_ERROR_REASON_STALE_CREDENTIALS);
            break;
        case UnknownAddressWait::kServerError:
            Log(head + "CreateConnections error, send binding error msg.");
            request.port->SendBindingErrorResponse(request.message, request.source,
                                                   STUN_ERROR_SERVER_ERROR,
                                                   STUN_ERROR_REASON_SERVER_ERROR);
            break;
        case UnknownAddressWait::kWaiting:
            break;
    }
}

void P2PTransportChannel::OnCandidate(const Candidate& candidate) {
    if (IsUnspecified(candidate.address())) {
        talk_base::TaggedLogMessage(
            talk_base::LS_WARNING, kTag,
            "OnCandidate(" + Describe(candidate) + "), unspecified address, candidate refused.");
        return;
    }
    CreateConnections(candidate, nullptr, false);
    SortConnections();
}

bool P2PTransportChannel::CreateConnections(const Candidate& remote, Port* origin_port,
                                            bool readable) {
    // A connection from every port that can reach the candidate and has none to its address;
    // the origin port always gets its own, even when it is no longer among the current ports.
    bool created = false;
    const std::vector<Port*> ports = ports_;
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        if (CreateConnection(*it, remote, origin_port, readable) && *it == origin_port)
            created = true;
    }
    if (origin_port && std::find(ports.begin(), ports.end(), origin_port) == ports.end()) {
        if (CreateConnection(origin_port, remote, origin_port, readable))
            created = true;
    }
    RememberRemoteCandidate(remote, origin_port);
    return created;
}

bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& remote, Port* origin_port,
                                           bool readable) {
    Connection* connection = port->GetConnection(remote.address());
    const Port::CandidateOrigin origin = GetOrigin(port, origin_port);
    if (connection && remote.generation() > connection->remote_candidate().generation()) {
        // The peer allocated again, and a newer candidate of its is where an older one was (a
        // relay's relayed address serves each of its sessions). The peer's checks name the
        // newer one, which the older one's connection would refuse (400), and the older one's
        // route is gone: a connection to the newer candidate takes its place.
        const std::string old = connection->ToString();
        connection = port->ReplaceConnection(remote, origin);
        if (!connection)
            return false;
        Log(old + " goes: the newer candidate " + Describe(remote) + " (generation " +
            std::to_string(remote.generation()) + ") takes its address");
        AttachConnection(connection, origin);
    } else if (connection) {
        // A duplicate is fine; a candidate that changes an existing connection's is not.
        if (!remote.IsEquivalent(connection->remote_candidate()))
            return false;
    } else {
        connection = port->CreateConnection(remote, origin);
        if (!connection)
            return false;
        AttachConnection(connection, origin);
    }
    // Made for a check from the peer: readable from it.
    if (readable)
        connection->ReceivedPing();
    return true;
}

void P2PTransportChannel::AttachConnection(Connection* connection, Port::CandidateOrigin origin) {
    connections_.push_back(connection);
    connection->SignalReadPacket.connect(this, &P2PTransportChannel::OnReadPacket);
    connection->SignalStateChange.connect(this, &P2PTransportChannel::OnConnectionStateChange);
    connection->SignalDestroyed.connect(this, &P2PTransportChannel::OnConnectionDestroyed);
    talk_base::TaggedLogMessage(talk_base::LS_VERBOSE, kTag,
                                connection->ToString() + ": created with origin " +
                                    std::to_string(origin) + " (" +
                                    std::to_string(connections_.size()) + " in all)");
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& remote, Port* origin_port) {
    // A newer generation makes the older ones useless.
    remote_candidates_.erase(std::remove_if(remote_candidates_.begin(), remote_candidates_.end(),
                                            [&remote](const RemoteCandidate& r) {
                                                return r.candidate.generation() <
                                                       remote.generation();
                                            }),
                             remote_candidates_.end());
    for (const RemoteCandidate& r : remote_candidates_)
        if (r.candidate.IsEquivalent(remote))
            return;
    remote_candidates_.push_back(RemoteCandidate{remote, origin_port});
    Log("RememberRemoteCandidate(" + Describe(remote) + ");");
    // The peer is there: every phase of the newest allocation now (older ones were stopped).
    if (!pinging_started_) {
        pinging_started_ = true;
        if (!allocator_sessions_.empty() && !allocator_sessions_.back()->IsGettingAllPorts())
            allocator_sessions_.back()->StartGetAllPorts();
    }
}

std::vector<Candidate> P2PTransportChannel::remote_candidates() const {
    std::vector<Candidate> list;
    for (const RemoteCandidate& r : remote_candidates_)
        list.push_back(r.candidate);
    return list;
}

int P2PTransportChannel::SendPacket(const char* data, size_t len) {
    // Tested without the lock: no best connection, nothing to send on.
    if (!best_connection_.load()) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    talk_base::CritScope lock(&send_lock_);
    Connection* best = best_connection_.load();
    if (!best) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    const int sent = best->Send(data, len);
    if (sent < 1)
        error_ = best->GetError();
    return sent;
}

int P2PTransportChannel::SetOption(talk_base::Socket::Option opt, int value) {
    if (!worker_thread_->IsCurrent()) {
        worker_thread_->Post(this, MSG_SET_OPTION, new OptionData({opt, value}));
        return 0;
    }
    auto it = options_.find(opt);
    if (it != options_.end() && it->second == value)
        return 0;
    options_[opt] = value;
    for (Port* port : ports_) {
        if (port->SetOption(opt, value) < 0)
            talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                        port->ToString() + ": option " + std::to_string(opt) +
                                            " failed, error " + std::to_string(port->GetError()));
    }
    return 0;
}

bool P2PTransportChannel::GetConnectionInfos(ConnectionInfos* infos) {
    infos->clear();
    Connection* best = best_connection_.load();
    for (Connection* connection : connections_) {
        ConnectionInfo info;
        info.best_connection = connection == best;
        info.readable = connection->read_state() == Connection::STATE_READABLE;
        info.writable = connection->write_state() == Connection::STATE_WRITABLE;
        info.timeout = connection->write_state() == Connection::STATE_WRITE_TIMEOUT;
        info.new_connection = !connection->reported();
        connection->set_reported(true);
        info.rtt = connection->rtt();
        info.sent_total_bytes = connection->sent_total_bytes();
        info.sent_bytes_second = connection->sent_bytes_second();
        info.recv_total_bytes = connection->recv_total_bytes();
        info.recv_bytes_second = connection->recv_bytes_second();
        info.local_candidate = connection->local_candidate();
        info.remote_candidate = connection->remote_candidate();
        info.est_quality = connection->port()->network()->quality();
        infos->push_back(info);
    }
    return !infos->empty();
}

void P2PTransportChannel::UpdateConnectionStates() {
    const int64_t now = talk_base::TimeMs();
    const std::vector<Connection*> list = connections_;
    for (Connection* connection : list)
        connection->UpdateState(now);
}

void P2PTransportChannel::RequestSort() {
    if (!sort_dirty_) {
        worker_thread_->Post(this, MSG_SORT);
        sort_dirty_ = true;
    }
}

void P2PTransportChannel::SortConnections() {
    UpdateConnectionStates();
    sort_dirty_ = false;
    std::set<talk_base::Network*> networks;
    for (Connection* connection : connections_)
        networks.insert(connection->port()->network());
    // Among equally preferred writable connections the one with the lowest round trip comes
    // first: the only one worth a switch.
    std::stable_sort(connections_.begin(), connections_.end(), ConnectionBefore);
    Connection* top = connections_.empty() ? nullptr : connections_[0];
    if (ShouldSwitch(best_connection_.load(), top))
        SwitchBestConnectionTo(top);
    // On each network, the connections no better than its writable best are pruned; those
    // preferred to it stay in case they turn writable, and other networks are other paths.
    for (talk_base::Network* network : networks) {
        Connection* premier = GetBestConnectionOnNetwork(network);
        if (!premier || premier->write_state() != Connection::STATE_WRITABLE)
            continue;
        for (Connection* connection : connections_) {
            if (connection != premier && connection->port()->network() == network &&
                CompareConnectionCandidates(premier, connection) >= 0)
                connection->Prune();
        }
    }
    int writable = 0, connecting = 0;
    for (Connection* connection : connections_) {
        if (connection->write_state() == Connection::STATE_WRITABLE)
            ++writable;
        else if (connection->write_state() == Connection::STATE_WRITE_CONNECT)
            ++connecting;
    }
    if (writable > 0)
        HandleWritable();
    else if (connecting > 0)
        HandleNotWritable();
    else
        HandleAllTimedOut();
    UpdateChannelState();
}

void P2PTransportChannel::SwitchBestConnectionTo(Connection* connection) {
    {
        talk_base::CritScope lock(&send_lock_);
        best_connection_ = connection;
    }
    if (!connection)
        return;
    Log("New best connection: " + connection->ToString());
    if (connection->write_state() == Connection::STATE_WRITABLE) {
        EmitConnectionText();
    } else {
        connection_text_sent_ = false;
    }
    SignalRouteChange(this, connection->remote_candidate().address());
}

void P2PTransportChannel::EmitConnectionText() {
    connection_text_sent_ = true;
    const std::string text = best_route();
    SignalConnectionText(text);
    Log(text);
}

std::string P2PTransportChannel::best_route() const {
    Connection* best = best_connection_.load();
    return best ? best->DescribeRoute() : std::string();
}

void P2PTransportChannel::UpdateChannelState() {
    bool readable = false;
    for (Connection* connection : connections_)
        if (connection->read_state() == Connection::STATE_READABLE)
            readable = true;
    set_readable(readable);
}

void P2PTransportChannel::HandleWritable() {
    if (!writable()) {
        for (auto& session : allocator_sessions_)
            if (session->IsGettingAllPorts())
                session->StopGetAllPorts();
        CancelPendingAllocate();
    }
    was_writable_ = true;
    was_timed_out_ = false;
    set_writable(true);
}

void P2PTransportChannel::HandleNotWritable() {
    if (was_writable_) {
        // Writable before: a new allocation at once.
        was_writable_ = false;
        Allocate();
    }
    was_timed_out_ = false;
    set_writable(false);
}

void P2PTransportChannel::HandleAllTimedOut() {
    // Starts true, so that no allocation begins while the first one builds up.
    if (!was_timed_out_)
        Allocate();
    was_timed_out_ = true;
    was_writable_ = false;
    set_writable(false);
}

Connection* P2PTransportChannel::GetBestConnectionOnNetwork(talk_base::Network* network) {
    Connection* best = best_connection_.load();
    if (best && best->port()->network() == network)
        return best;
    for (Connection* connection : connections_)
        if (connection->port()->network() == network)
            return connection;
    return nullptr;
}

void P2PTransportChannel::OnPing() {
    UpdateConnectionStates();
    if (Connection* connection = FindNextPingableConnection())
        connection->Ping(talk_base::TimeMs());
    thread()->PostDelayed(writable() ? kWritableDelay : kUnwritableDelay, this, MSG_PING);
}

bool P2PTransportChannel::IsPingable(Connection* connection) {
    if (!connection->connected())
        return false;
    if (writable()) {
        // Only the connections that could be better: those not pruned.
        return connection->write_state() != Connection::STATE_WRITE_TIMEOUT;
    }
    // Everything that might work, also a pruned connection the peer still uses.
    return connection->write_state() != Connection::STATE_WRITE_TIMEOUT ||
           connection->read_state() != Connection::STATE_READ_TIMEOUT;
}

Connection* P2PTransportChannel::FindNextPingableConnection() {
    const int64_t now = talk_base::TimeMs();
    Connection* best = best_connection_.load();
    if (best && best->write_state() == Connection::STATE_WRITABLE &&
        best->last_ping_sent() + kMaxCurrentWritableDelay <= now)
        return best;
    Connection* oldest = nullptr;
    int64_t oldest_time = INT64_MAX;
    for (Connection* connection : connections_) {
        if (IsPingable(connection) && connection->last_ping_sent() < oldest_time) {
            oldest_time = connection->last_ping_sent();
            oldest = connection;
        }
    }
    return oldest;
}

void P2PTransportChannel::OnConnectionStateChange(Connection* connection) {
    // Sorted from the loop: this may run inside a sort.
    RequestSort();
    if (connection->write_state() == Connection::STATE_WRITABLE &&
        connection == best_connection_.load() && !connection_text_sent_)
        EmitConnectionText();
}

void P2PTransportChannel::OnConnectionDestroyed(Connection* connection) {
    auto it = std::find(connections_.begin(), connections_.end(), connection);
    if (it != connections_.end())
        connections_.erase(it);
    talk_base::TaggedLogMessage(
        talk_base::LS_INFO, kTag,
        "removed a connection (" + std::to_string(connections_.size()) + " left)");
    if (best_connection_.load() == connection) {
        SwitchBestConnectionTo(nullptr);
        RequestSort();
    }
}

void P2PTransportChannel::OnPortDestroyed(Port* port) {
    auto it = std::find(ports_.begin(), ports_.end(), port);
    if (it != ports_.end())
        ports_.erase(it);
    // No later connection may name the port as the one a check came to.
    for (RemoteCandidate& remote : remote_candidates_)
        if (remote.origin_port == port)
            remote.origin_port = nullptr;
    unknown_.Forget(port);
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kTag,
                                "removed a port (" + std::to_string(ports_.size()) + " left)");
}

void P2PTransportChannel::OnRelaySessionGone(RelayPort* port) {
    // The port's candidate names a relay session that the relay no longer knows: nothing
    // reaches it any more and nothing goes out through it. Its connections go now rather than
    // after their time-outs (seconds of a call lost), and a new allocation, whose relay port
    // gets a session of its own from the relay hosts as every allocation does, starts at once
    // unless another route carries the channel. (A port refused at its first allocation has no
    // connections: it never got ready.)
    bool other_writable = false;
    const std::vector<Connection*> list = connections_;
    for (Connection* connection : list) {
        if (connection->port() == port)
            connection->Destroy();
        else if (connection->write_state() == Connection::STATE_WRITABLE)
            other_writable = true;
    }
    const bool refused = port->session_refused();
    if (other_writable) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                    port->ToString() +
                                        ": its relay session is gone; another route is writable: "
                                        "no new allocation now");
    } else if (refused && port->generation() + 1 < allocator_sessions_.size()) {
        // A port of an older allocation: the newest one has its own relay session.
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                    port->ToString() +
                                        ": its relay session was refused at its first "
                                        "allocation; a newer allocation is on its way: no new "
                                        "allocation now");
    } else if (refused && relay_refusal_answered_) {
        // The new session asked for at once after a refusal was refused in turn, and no relay
        // port allocated since: a relay that refuses every session gets the channel's period,
        // not a session request after each refusal.
        talk_base::TaggedLogMessage(
            talk_base::LS_WARNING, kTag,
            port->ToString() +
                ": its relay session was refused at its first allocation, as the one asked for "
                "at once before it: no new allocation at once; the next comes within " +
                std::to_string(kAllocatePeriod / 1000) + " s");
    } else {
        relay_refusal_answered_ = refused;
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                    port->ToString() +
                                        ": its relay session is gone: allocating again for a new "
                                        "relay session");
        Allocate();
        // The sort that the connections' end brings must not allocate once more.
        was_writable_ = false;
        was_timed_out_ = true;
    }
    RequestSort();
}

void P2PTransportChannel::OnReadPacket(Connection*, const char* data, size_t len) {
    SignalReadPacket(this, data, len);
}

void P2PTransportChannel::OnMessage(talk_base::Message* msg) {
    switch (msg->message_id) {
        case MSG_SORT:
            SortConnections();
            break;
        case MSG_PING:
            OnPing();
            break;
        case MSG_ALLOCATE:
            Allocate();
            break;
        case MSG_LOOK:
            look_pending_ = false;
            if (unknown_.Look())
                LookAgainLater();
            break;
        case MSG_SET_OPTION: {
            auto* option = static_cast<OptionData*>(msg->pdata);
            SetOption(option->data().first, option->data().second);
            delete option;
            break;
        }
    }
}

}  // namespace cricket
