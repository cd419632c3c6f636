#include "session/cvr/p2p/portable/p2ptransportchannel.h"

#include <nice/agent.h>

#include <condition_variable>
#include <mutex>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/portable/library_log.h"

namespace cricket {

namespace {

const char kTag[] = "P2PTransportChannel";
// libjingle's preferences of its ports' candidates, by type; the agent's Google-compatible
// priorities of its own candidates are the same in thousandths.
const float kHostPreference = 1.0f;
const float kReflexivePreference = 0.9f;
const float kRelayPreference = 0.5f;
// The largest datagram a UDP route can carry.
const size_t kMaxDatagram = 65507;

void Log(const std::string& text) {
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kTag, text);
}

std::string RouteName(const std::string& name) {
    return name == "rtp" ? "audio" : name;
}

const char* TypeText(NiceCandidateType type) {
    switch (type) {
        case NICE_CANDIDATE_TYPE_HOST:
            return LOCAL_PORT_TYPE;
        case NICE_CANDIDATE_TYPE_RELAYED:
            return RELAY_PORT_TYPE;
        default:
            return STUN_PORT_TYPE;
    }
}

talk_base::SocketAddress AddressOf(const NiceAddress& address) {
    gchar text[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&address, text);
    return talk_base::SocketAddress(std::string(text),
                                    static_cast<int>(nice_address_get_port(&address)));
}

std::string Describe(const Candidate& c) {
    return c.name() + ":" + c.type() + ":" + c.address().ToString();
}

struct PairData : talk_base::MessageData {
    RouteEnd local;
    RouteEnd remote;
};

}  // namespace

float LocalCandidatePreference(const std::string& type) {
    return type == LOCAL_PORT_TYPE   ? kHostPreference
           : type == RELAY_PORT_TYPE ? kRelayPreference
                                     : kReflexivePreference;
}

uint32_t RemoteCandidatePriority(const Candidate& candidate) {
    const float preference = candidate.has_preference()
                                 ? candidate.preference()
                                 : LocalCandidatePreference(candidate.type());
    return static_cast<uint32_t>(preference * 1000.0f + 0.5f);
}

std::string DescribeRoute(const RouteEnd& local, const RouteEnd& remote) {
    return RouteName(local.name) + ":" + local.type + ":" + local.address.ToString() + " -> " +
           RouteName(remote.name) + ":" + remote.type + ":" + remote.address.ToString();
}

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

// ---- The libnice side ----

// Shared between the channel (worker thread) and libnice's callbacks (network thread, or the
// thread that called into the agent). Callbacks only post to the worker; once the channel has
// gone they do nothing, and the agent is torn down on the network thread after that.
struct P2PTransportChannel::Agent {
    std::mutex mutex;
    P2PTransportChannel* owner = nullptr;
    talk_base::Thread* worker = nullptr;
    NiceNetwork* network = nullptr;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    std::string name;
    std::string username;
    std::string password;

    void Post(uint32_t id, talk_base::MessageData* data) {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner)
            worker->Post(owner, id, data);
        else
            delete data;
    }

    Candidate ToCandidate(const NiceCandidate* c) const {
        Candidate candidate;
        candidate.set_name(name);
        candidate.set_protocol("udp");
        candidate.set_address(AddressOf(c->addr));
        candidate.set_type(TypeText(c->type));
        candidate.set_preference(LocalCandidatePreference(candidate.type()));
        candidate.set_username(c->username ? c->username : username);
        candidate.set_password(c->password ? c->password : password);
        return candidate;
    }

    static void OnNewCandidate(NiceAgent*, NiceCandidate* c, gpointer self) {
        // Session messages carry IPv4 candidates only, and a peer refuses a message holding
        // another form (with every candidate in it): IPv6 addresses are not announced.
        if (nice_address_ip_version(&c->addr) != 4)
            return;
        Agent* a = static_cast<Agent*>(self);
        a->Post(MSG_LOCAL_CANDIDATE, new talk_base::TypedMessageData<Candidate>(a->ToCandidate(c)));
    }
    static void OnGatheringDone(NiceAgent*, guint, gpointer self) {
        static_cast<Agent*>(self)->Post(MSG_GATHERING_DONE, nullptr);
    }
    static void OnState(NiceAgent*, guint, guint, guint state, gpointer self) {
        static_cast<Agent*>(self)->Post(
            MSG_STATE, new talk_base::TypedMessageData<int>(static_cast<int>(state)));
    }
    static void OnPair(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r,
                       gpointer self) {
        Agent* a = static_cast<Agent*>(self);
        PairData* data = new PairData;
        data->local = RouteEnd{a->name, TypeText(l->type), AddressOf(l->addr)};
        data->remote = RouteEnd{a->name, TypeText(r->type), AddressOf(r->addr)};
        a->Post(MSG_SELECTED_PAIR, data);
    }
    static void OnRemoteCandidate(NiceAgent*, NiceCandidate* c, gpointer self) {
        // libnice reports here the addresses it learned from checks (peer-reflexive).
        if (c->type != NICE_CANDIDATE_TYPE_PEER_REFLEXIVE)
            return;
        Agent* a = static_cast<Agent*>(self);
        Candidate candidate = a->ToCandidate(c);
        candidate.set_username(c->username ? c->username : "");
        a->Post(MSG_PEER_ADDRESS, new talk_base::TypedMessageData<Candidate>(candidate));
    }
    static void OnReceive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
        static_cast<Agent*>(self)->Post(
            MSG_PACKET, new talk_base::TypedMessageData<std::string>(std::string(buf, len)));
    }

    static gboolean TearDown(gpointer self) {
        Agent* a = static_cast<Agent*>(self);
        g_signal_handlers_disconnect_by_data(a->agent, a);
        nice_agent_attach_recv(a->agent, a->stream, 1, a->network->context(), nullptr, nullptr);
        nice_agent_remove_stream(a->agent, a->stream);
        g_object_unref(a->agent);
        a->agent = nullptr;
        return G_SOURCE_REMOVE;
    }
};

P2PTransportChannel::P2PTransportChannel(const std::string& name, const std::string& content_type,
                                         talk_base::Thread* worker, NiceNetwork* network,
                                         const P2PTransportOptions& options)
    : TransportChannelImpl(name, content_type),
      worker_(worker),
      agent_(std::make_shared<Agent>()),
      options_(options),
      unknown_(this) {
    Agent* a = agent_.get();
    a->owner = this;
    a->worker = worker;
    a->network = network;
    a->name = name;
    a->agent = nice_agent_new(network->context(), NICE_COMPATIBILITY_GOOGLE);
    // No port mapping requests from here: the system maps its ports with its own tool.
    g_object_set(a->agent, "upnp", FALSE, "controlling-mode", options.controlling ? TRUE : FALSE,
                 nullptr);
    const talk_base::SocketAddress& stun = options.config.stun_address;
    if (stun.ip() != 0 && stun.port() != 0)
        g_object_set(a->agent, "stun-server", stun.IPAsString().c_str(), "stun-server-port",
                     static_cast<guint>(stun.port()), nullptr);
    for (const std::string& local : options.local_addresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, local.c_str()))
            nice_agent_add_local_address(a->agent, &address);
    }
    a->stream = nice_agent_add_stream(a->agent, 1);
    nice_agent_set_stream_name(a->agent, a->stream, "application");
    for (const PortConfiguration::RelayServer& relay : options.config.relays) {
        for (const ProtocolAddress& port : relay.ports) {
            NiceRelayType type = port.proto == PROTO_UDP   ? NICE_RELAY_TYPE_TURN_UDP
                                 : port.proto == PROTO_TCP ? NICE_RELAY_TYPE_TURN_TCP
                                                           : NICE_RELAY_TYPE_TURN_TLS;
            nice_agent_set_relay_info(a->agent, a->stream, 1, port.address.IPAsString().c_str(),
                                      port.address.port(), options.config.username.c_str(),
                                      options.config.password.c_str(), type);
        }
    }
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (nice_agent_get_local_credentials(a->agent, a->stream, &ufrag, &pwd)) {
        a->username = ufrag ? ufrag : "";
        a->password = pwd ? pwd : "";
    }
    g_free(ufrag);
    g_free(pwd);
    g_signal_connect(a->agent, "new-candidate-full", G_CALLBACK(&Agent::OnNewCandidate), a);
    g_signal_connect(a->agent, "candidate-gathering-done", G_CALLBACK(&Agent::OnGatheringDone), a);
    g_signal_connect(a->agent, "component-state-changed", G_CALLBACK(&Agent::OnState), a);
    g_signal_connect(a->agent, "new-selected-pair-full", G_CALLBACK(&Agent::OnPair), a);
    g_signal_connect(a->agent, "new-remote-candidate-full", G_CALLBACK(&Agent::OnRemoteCandidate),
                     a);
    nice_agent_attach_recv(a->agent, a->stream, 1, network->context(), &Agent::OnReceive, a);
}

P2PTransportChannel::~P2PTransportChannel() {
    {
        std::lock_guard<std::mutex> lock(agent_->mutex);
        agent_->owner = nullptr;
    }
    worker_->Clear(this);
    // The agent's callbacks run on the network thread: it is torn down there, and this waits.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        Agent* agent;
    } done;
    done.agent = agent_.get();
    g_main_context_invoke(
        agent_->network->context(),
        [](gpointer p) -> gboolean {
            Done* d = static_cast<Done*>(p);
            Agent::TearDown(d->agent);
            std::lock_guard<std::mutex> lock(d->mutex);
            d->done = true;
            d->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        &done);
    std::unique_lock<std::mutex> lock(done.mutex);
    done.cv.wait(lock, [&done] { return done.done; });
}

int P2PTransportChannel::SendPacket(const char* data, size_t len) {
    // Tested without the lock: no best connection, nothing to send on.
    if (!sendable_) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    talk_base::CritScope lock(&send_lock_);
    if (!sendable_) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    if (len > kMaxDatagram) {
        error_ = talk_base::Socket::kErrorMessageSize;
        return -1;
    }
    gint sent = nice_agent_send(agent_->agent, agent_->stream, 1, static_cast<guint>(len), data);
    if (sent < 1) {
        error_ = talk_base::Socket::kErrorWouldBlock;
        return -1;
    }
    sent_bytes_ += size_t(sent);
    return sent;
}

int P2PTransportChannel::SetOption(talk_base::Socket::Option, int) {
    // libnice keeps its own sockets; the options that channels set (don't fragment) need no
    // action on them.
    return 0;
}

int P2PTransportChannel::GetError() {
    return error_;
}

bool P2PTransportChannel::GetConnectionInfos(ConnectionInfos* infos) {
    infos->clear();
    if (!has_best_) {
        return false;
    }
    const int64_t now = talk_base::TimeMs();
    const size_t sent = sent_bytes_.load();
    ConnectionInfo info;
    info.best_connection = true;
    info.writable = writable();
    info.readable = readable();
    info.new_connection = !best_reported_;
    info.sent_total_bytes = sent;
    info.recv_total_bytes = recv_bytes_;
    if (last_info_ms_ != 0 && now > last_info_ms_) {
        info.sent_bytes_second = size_t((sent - last_sent_) * 1000 / size_t(now - last_info_ms_));
        info.recv_bytes_second =
            size_t((recv_bytes_ - last_recv_) * 1000 / size_t(now - last_info_ms_));
    }
    for (auto side : {std::make_pair(&best_local_, &info.local_candidate),
                      std::make_pair(&best_remote_, &info.remote_candidate)}) {
        side.second->set_name(side.first->name);
        side.second->set_type(side.first->type);
        side.second->set_address(side.first->address);
    }
    info.est_quality = info.writable ? 1.0 : 0.0;
    infos->push_back(info);
    best_reported_ = true;
    last_info_ms_ = now;
    last_sent_ = sent;
    last_recv_ = recv_bytes_;
    return true;
}

void P2PTransportChannel::Connect() {
    SignalRequestSignaling(this);
    nice_agent_gather_candidates(agent_->agent, agent_->stream);
}

void P2PTransportChannel::Reset() {
    {
        talk_base::CritScope lock(&send_lock_);
        sendable_ = false;
        has_best_ = false;
    }
    remote_candidates_.clear();
    nice_agent_restart_stream(agent_->agent, agent_->stream);
    set_readable(false);
    set_writable(false);
}

void P2PTransportChannel::OnSignalingReady() {
    signaling_ready_ = true;
    std::vector<Candidate> waiting;
    waiting.swap(unsignalled_);
    for (const Candidate& candidate : waiting)
        SignalCandidateReady(this, candidate);
}

void P2PTransportChannel::OnCandidate(const Candidate& candidate) {
    for (const Candidate& known : remote_candidates_)
        if (known.IsEquivalent(candidate))
            return;
    RememberRemoteCandidate(candidate);
    if (unknown_.parked() != 0)
        unknown_.Look();
    // This channel's ports are UDP ports: a TCP or SSL-TCP candidate gives them no connection,
    // as the peer's own UDP ports make none from it.
    if (candidate.protocol() != "udp")
        return;
    // A candidate whose address the agent learned from the peer's checks already is known to
    // it; handing it over again trips libnice (0.1.21) on a pair it has chosen.
    // Its credentials still reach the agent, which then answers the checks it has parked.
    if (AgentKnowsAddress(candidate.address())) {
        nice_agent_set_remote_credentials(agent_->agent, agent_->stream,
                                          candidate.username().c_str(),
                                          candidate.password().c_str());
        // The route to that address now names the candidate's own type.
        if (has_best_ && best_remote_.address == candidate.address() &&
            best_remote_.type != candidate.type()) {
            best_remote_.type = candidate.type();
            if (connection_text_sent_) {
                std::string text = DescribeRoute(best_local_, best_remote_);
                SignalConnectionText(text);
                Log(text);
            }
        }
        return;
    }
    NiceCandidateType type = candidate.type() == LOCAL_PORT_TYPE ? NICE_CANDIDATE_TYPE_HOST
                             : candidate.type() == RELAY_PORT_TYPE
                                 ? NICE_CANDIDATE_TYPE_RELAYED
                                 : NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
    NiceCandidate* c = nice_candidate_new(type);
    c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    c->stream_id = agent_->stream;
    c->component_id = 1;
    // The peer's preference orders its candidates (1.0 host, 0.9 reflexive, 0.5 relay, as this
    // side's own); without one the type gives it.
    c->priority = RemoteCandidatePriority(candidate);
    std::string foundation = candidate.type() + candidate.address().ToString();
    g_strlcpy(c->foundation, foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
    if (!nice_address_set_from_string(&c->addr, candidate.address().IPAsString().c_str())) {
        nice_candidate_free(c);
        return;
    }
    nice_address_set_port(&c->addr, candidate.address().port());
    c->username = g_strdup(candidate.username().c_str());
    c->password = g_strdup(candidate.password().c_str());
    if (remote_candidates_.size() == 1)
        nice_agent_set_remote_credentials(agent_->agent, agent_->stream,
                                          candidate.username().c_str(),
                                          candidate.password().c_str());
    GSList* list = g_slist_append(nullptr, c);
    nice_agent_set_remote_candidates(agent_->agent, agent_->stream, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

bool P2PTransportChannel::AgentKnowsAddress(const talk_base::SocketAddress& address) {
    GSList* known = nice_agent_get_remote_candidates(agent_->agent, agent_->stream, 1);
    bool found = false;
    for (GSList* i = known; i; i = i->next) {
        const NiceCandidate* c = static_cast<const NiceCandidate*>(i->data);
        if (AddressOf(c->addr) == address)
            found = true;
    }
    g_slist_free_full(known, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return found;
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& candidate) {
    remote_candidates_.push_back(candidate);
    Log("RememberRemoteCandidate(" + Describe(candidate) + ");");
}

void P2PTransportChannel::OnLocalCandidate(const Candidate& candidate) {
    Log("OnCandidatesReady() candidates[" + std::to_string(local_candidates_.size()) + "], (" +
        Describe(candidate) + ");");
    local_candidates_.push_back(candidate);
    if (signaling_ready_)
        SignalCandidateReady(this, candidate);
    else
        unsignalled_.push_back(candidate);
}

void P2PTransportChannel::OnComponentState(int state) {
    component_state_ = state;
    bool working = state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
    set_readable(working);
    set_writable(working);
    OnConnectionStateChange();
}

void P2PTransportChannel::SwitchBestConnectionTo(const RouteEnd& local, const RouteEnd& remote) {
    {
        talk_base::CritScope lock(&send_lock_);
        best_local_ = local;
        best_remote_ = remote;
        has_best_ = true;
        sendable_ = true;
    }
    best_reported_ = false;
    Log("New best connection: " + DescribeRoute(local, remote));
    if (writable()) {
        connection_text_sent_ = true;
        std::string text = DescribeRoute(local, remote);
        SignalConnectionText(text);
        Log(text);
    } else {
        connection_text_sent_ = false;
    }
    SignalRouteChange(this, remote.address);
}

void P2PTransportChannel::OnConnectionStateChange() {
    if (writable() && has_best_ && !connection_text_sent_) {
        connection_text_sent_ = true;
        std::string text = DescribeRoute(best_local_, best_remote_);
        SignalConnectionText(text);
        Log(text);
    }
}

std::string P2PTransportChannel::best_route() const {
    return has_best_ ? DescribeRoute(best_local_, best_remote_) : std::string();
}

void P2PTransportChannel::OnPeerAddress(const Candidate& candidate) {
    for (const Candidate& known : remote_candidates_)
        if (known.address() == candidate.address())
            return;
    UnknownAddressWait::Request request;
    request.port_name = name();
    request.source = candidate.address();
    request.remote_username = candidate.username();
    if (unknown_.Park(request) && !look_pending_) {
        look_pending_ = true;
        worker_->PostDelayed(UnknownAddressWait::kLookIntervalMs, this, MSG_LOOK);
    }
}

bool P2PTransportChannel::HasRemoteUser(const std::string& username) {
    for (const Candidate& known : remote_candidates_)
        if (username.empty() || known.username() == username)
            return true;
    return false;
}

bool P2PTransportChannel::CreateConnections(const UnknownAddressWait::Request&) {
    // libnice has made the pair from the checked address already.
    return true;
}

void P2PTransportChannel::Answered(const UnknownAddressWait::Request& request,
                                   UnknownAddressWait::Answer answer) {
    std::string head =
        "OnUnknownAddress(" + request.port_name + ":" + request.source.ToString() + "), ";
    switch (answer) {
        case UnknownAddressWait::kBindingOk:
            Log(head + "CreateConnections ok, send binding ok msg.");
            break;
        case UnknownAddressWait::kStaleCredentials:
            Log(head + "no candidate matching, send binding error msg.");
            break;
        case UnknownAddressWait::kServerError:
            Log(head + "CreateConnections error, send binding error msg.");
            break;
        case UnknownAddressWait::kWaiting:
            break;
    }
}

void P2PTransportChannel::OnMessage(talk_base::Message* msg) {
    switch (msg->message_id) {
        case MSG_LOCAL_CANDIDATE:
            OnLocalCandidate(
                static_cast<talk_base::TypedMessageData<Candidate>*>(msg->pdata)->data());
            break;
        case MSG_GATHERING_DONE:
            break;
        case MSG_STATE:
            OnComponentState(static_cast<talk_base::TypedMessageData<int>*>(msg->pdata)->data());
            break;
        case MSG_SELECTED_PAIR: {
            PairData* pair = static_cast<PairData*>(msg->pdata);
            // libnice calls a remote end it first met in the peer's checks peer-reflexive;
            // once the peer's candidate for that address is known, its type is the one shown.
            for (const Candidate& known : remote_candidates_) {
                if (known.protocol() == "udp" && known.address() == pair->remote.address) {
                    pair->remote.type = known.type();
                    break;
                }
            }
            SwitchBestConnectionTo(pair->local, pair->remote);
            break;
        }
        case MSG_PACKET: {
            const std::string& packet =
                static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata)->data();
            recv_bytes_ += packet.size();
            SignalReadPacket(this, packet.data(), packet.size());
            break;
        }
        case MSG_PEER_ADDRESS:
            OnPeerAddress(static_cast<talk_base::TypedMessageData<Candidate>*>(msg->pdata)->data());
            break;
        case MSG_LOOK:
            look_pending_ = false;
            if (unknown_.Look()) {
                look_pending_ = true;
                worker_->PostDelayed(UnknownAddressWait::kLookIntervalMs, this, MSG_LOOK);
            }
            break;
    }
    delete msg->pdata;
}

}  // namespace cricket
