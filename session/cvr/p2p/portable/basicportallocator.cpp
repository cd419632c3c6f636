/*
 * Makes the ports of a transport channel and hands on their candidates as they become usable. The
 * session works by messages to its network thread: a configuration is obtained and stored, then an
 * allocation pass gives each network not yet covered a sequence. A sequence makes ports step by
 * step and passes them to the session, which owns them and listens to their signals. A candidate
 * goes out once its port is ready and its protocol enabled, whichever comes last. Writable
 * connections are noted in the allocator, so that later sequences run early what worked before.
 */
#include "session/cvr/p2p/portable/basicportallocator.h"

#include <algorithm>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/p2p/portable/physicalsocketserver.h"
#include "session/cvr/p2p/portable/relayport.h"
#include "session/cvr/p2p/portable/stunport.h"
#include "session/cvr/p2p/portable/tcpport.h"
#include "session/cvr/p2p/portable/udpport.h"

namespace cricket {

const float PREF_LOCAL_UDP = 1.0f;
const float PREF_LOCAL_STUN = 0.9f;
const float PREF_LOCAL_TCP = 0.8f;
const float PREF_RELAY = 0.5f;

namespace {

const char kTag[] = "BasicPortAllocator";

enum {
    MSG_CONFIG_START = 1,
    MSG_CONFIG_READY,
    MSG_ALLOCATE,
    MSG_ALLOCATION_PHASE,
};

// Between two looks for networks, and between two phases.
const int kAllocateDelay = 250;
const int kAllocationStepDelay = 1000;

// The order of the numbers matters: they index kPhaseNames, give the order within a step, and are
// compared to find the best writable phase, where the lower one wins.
const int PHASE_UDP = 0;
const int PHASE_RELAY = 1;
const int PHASE_TCP = 2;
const int PHASE_SSLTCP = 3;
const int kNumPhases = 4;
const char* const kPhaseNames[kNumPhases] = {"Udp", "Relay", "Tcp", "SslTcp"};

// A configuration on its way to the network thread (deleted with the message when the session
// goes first).
struct ConfigData : talk_base::MessageData {
    std::unique_ptr<PortConfiguration> config;
};

// With these four bits set (0x0F) a sequence would have no port to make. SSL-TCP has no bit, as
// its phase makes no port.
const uint32_t kDisableAllPhases = PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_TCP |
                                   PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY;

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

// The phase that made the port of a local candidate.
int LocalCandidateToPhase(const Candidate& candidate) {
    ProtocolType proto = PROTO_UDP;
    StringToProto(candidate.protocol(), &proto);
    if (candidate.type() == RELAY_PORT_TYPE) {
        // A relay port is made in the relay phase, but its TCP and SSL-TCP candidates go out only
        // with those later phases, so a writable connection over relayed TCP counts as phase 2,
        // not 1.
        return proto == PROTO_UDP ? PHASE_RELAY : proto == PROTO_TCP ? PHASE_TCP : PHASE_SSLTCP;
    }
    if (candidate.type() == LOCAL_PORT_TYPE && proto == PROTO_TCP)
        return PHASE_TCP;
    return PHASE_UDP;
}

}  // namespace

// Makes the ports of one network in phases.
class AllocationSequence : public talk_base::MessageHandler {
public:
    // Step 0 runs inside the constructor, so the session receives ports and protocols from a
    // sequence that is not in sequences_ yet; it may store or compare the pointer, but not look it
    // up there.
    AllocationSequence(BasicPortAllocatorSession* session, talk_base::Network* network,
                       PortConfiguration* config, uint32_t flags)
        : session_(session), network_(network), ip_(network->ip()), config_(config), flags_(flags) {
        // Phases up to the best writable one so far run in step 0, the others one a step.
        const int last_in_step_zero = std::max(0, session->allocator()->best_writable_phase());
        // With a best phase of 2 (TCP) the steps are 0, 0, 0, 1, so only SSL-TCP waits; with -1
        // (none yet) they are 0, 1, 2, 3.
        for (int phase = 0; phase < kNumPhases; ++phase)
            step_of_phase_[phase] = std::max(0, phase - last_in_step_zero);
        // running_ is still false here, so the first ports are made without a timer for the next
        // step; Start sets that.
        RunStep();
    }
    ~AllocationSequence() override { session_->network_thread()->Clear(this); }

    // Adds to `flags` what this sequence already makes or will make, so that a new one does only
    // the rest. The ip_ copied at construction shows whether the network's address has changed
    // since.
    void DisableEquivalentPhases(talk_base::Network* network, PortConfiguration* config,
                                 uint32_t* flags) {
        if (network != network_ || ip_ != network->ip())
            return;  // another network, or its address changed: nothing is covered
        *flags |= PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_TCP;
        if (config_ && config) {
            if (config_->stun_address == config->stun_address)
                *flags |= PORTALLOCATOR_DISABLE_STUN;
            // Relays are not compared: a sequence with any relay entry covers the relay phase for
            // later configurations too.
            if (!config_->relays.empty())
                *flags |= PORTALLOCATOR_DISABLE_RELAY;
        }
    }
    void Start() {
        running_ = true;
        session_->network_thread()->PostDelayed(kAllocationStepDelay, this, MSG_ALLOCATION_PHASE);
    }
    // step_ is kept, so a later Start goes on with the next phase instead of beginning again.
    void Stop() {
        running_ = false;
        session_->network_thread()->Clear(this, MSG_ALLOCATION_PHASE);
    }
    void OnMessage(talk_base::Message*) override { RunStep(); }
    bool ProtocolEnabled(ProtocolType proto) const {
        return std::find(protocols_.begin(), protocols_.end(), proto) != protocols_.end();
    }

private:
    void RunStep() {
        for (int phase = 0; phase < kNumPhases; ++phase) {
            if (step_of_phase_[phase] != step_)
                continue;
            Log(talk_base::LS_INFO, network_->ToString() + ": allocation phase " +
                                        kPhaseNames[phase] + " (step " + std::to_string(step_) +
                                        ")");
            switch (phase) {
                case PHASE_UDP:
                    // Ports first, then the protocol: a port ready by then has its candidates sent
                    // by EnableProtocol, one that gets ready later by OnAddressReady, so none are
                    // lost or repeated.
                    CreateUDPPorts();
                    CreateStunPorts();
                    EnableProtocol(PROTO_UDP);
                    break;
                case PHASE_RELAY:
                    // Enables nothing itself. UDP was enabled in step 0, so relayed UDP candidates
                    // go out as soon as the port is ready, while relayed TCP and SSL-TCP ones wait
                    // for phases 2 and 3.
                    CreateRelayPorts();
                    break;
                case PHASE_TCP:
                    CreateTCPPorts();
                    EnableProtocol(PROTO_TCP);
                    break;
                case PHASE_SSLTCP:
                    EnableProtocol(PROTO_SSLTCP);
                    break;
            }
        }
        ++step_;
        if (running_)
            session_->network_thread()->PostDelayed(kAllocationStepDelay, this,
                                                    MSG_ALLOCATION_PHASE);
    }
    void EnableProtocol(ProtocolType proto) {
        if (!ProtocolEnabled(proto)) {
            protocols_.push_back(proto);
            session_->OnProtocolEnabled(this, proto);
        }
    }
    talk_base::SocketAddress Local() const { return talk_base::SocketAddress(ip_, 0); }
    void CreateUDPPorts() {
        if (flags_ & PORTALLOCATOR_DISABLE_UDP)
            return;
        if (Port* port = UDPPort::Create(session_->network_thread(), nullptr, network_, Local()))
            session_->AddAllocatedPort(port, this, PREF_LOCAL_UDP);
    }
    void CreateTCPPorts() {
        if (flags_ & PORTALLOCATOR_DISABLE_TCP)
            return;
        if (Port* port = TCPPort::Create(session_->network_thread(), nullptr, network_, Local(),
                                         session_->allocator()->allow_tcp_listen()))
            session_->AddAllocatedPort(port, this, PREF_LOCAL_TCP);
    }
    void CreateStunPorts() {
        if ((flags_ & PORTALLOCATOR_DISABLE_STUN) || !config_ || config_->stun_address.IsNil())
            return;
        if (Port* port = StunPort::Create(session_->network_thread(), nullptr, network_, Local(),
                                          config_->stun_address))
            session_->AddAllocatedPort(port, this, PREF_LOCAL_STUN);
    }
    void CreateRelayPorts() {
        if ((flags_ & PORTALLOCATOR_DISABLE_RELAY) || !config_ || config_->relays.empty())
            return;
        // A port per relay entry, with the relay session's credentials; its addresses are
        // tried in turn, and its candidate takes the entry's preference on top of the relay's.
        for (const PortConfiguration::RelayServer& relay : config_->relays) {
            RelayPort* port =
                RelayPort::Create(session_->network_thread(), nullptr, network_, Local(),
                                  config_->username, config_->password, config_->magic_cookie);
            // Named and preferred before its addresses are prepared.
            session_->AddAllocatedPort(port, this, PREF_RELAY + relay.preference, false);
            for (const ProtocolAddress& address : relay.ports)
                port->AddServerAddress(address);
            port->PrepareAddress();
        }
    }

    // None of these pointers is owned. The session deletes its sequences before its
    // configurations, so config_ stays valid here; it may be null, and then no STUN or relay port
    // is made.
    BasicPortAllocatorSession* session_;
    talk_base::Network* network_;
    uint32_t ip_;
    PortConfiguration* config_;
    bool running_ = false;
    int step_ = 0;
    int step_of_phase_[kNumPhases];
    uint32_t flags_;
    std::vector<ProtocolType> protocols_;
};

// ---- BasicPortAllocator ----

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager,
                                       const talk_base::SocketAddress& stun)
    : network_manager_(network_manager), stun_address_(stun) {}

BasicPortAllocator::~BasicPortAllocator() = default;

PortAllocatorSession* BasicPortAllocator::CreateSession(const std::string& name,
                                                        const std::string& session_type) {
    return new BasicPortAllocatorSession(this, name, session_type);
}

// Keeps the lowest phase seen: after 2 and then 0 it holds 0, and a later 1 changes nothing. The
// -1 needs its own test, being lower than any phase.
void BasicPortAllocator::AddWritablePhase(int phase) {
    if (best_writable_phase_ == -1 || phase < best_writable_phase_)
        best_writable_phase_ = phase;
}

void BasicPortAllocator::NoteRelayReachable(bool reachable, const std::string& why) {
    // The state changes under the lock, but the text is logged outside it. A first success logs
    // nothing, as only a return from unreachable is news; a first failure does log.
    RelayState was;
    {
        std::lock_guard<std::mutex> lock(relay_mutex_);
        was = relay_state_;
        relay_state_ = reachable ? kRelayReachable : kRelayUnreachable;
    }
    if (!reachable && was != kRelayUnreachable) {
        Log(talk_base::LS_WARNING, "the relay is unreachable: " + why +
                                       "; channels gather no relay candidate until it allocates "
                                       "again");
    } else if (reachable && was == kRelayUnreachable) {
        Log(talk_base::LS_INFO, "the relay is reachable again: " + why);
    }
}

// ---- BasicPortAllocatorSession ----

BasicPortAllocatorSession::BasicPortAllocatorSession(BasicPortAllocator* allocator,
                                                     const std::string& name,
                                                     const std::string& session_type,
                                                     talk_base::Thread* network_thread)
    : PortAllocatorSession(allocator->flags()),
      allocator_(allocator),
      name_(name),
      session_type_(session_type),
      network_thread_(network_thread ? network_thread : talk_base::Thread::Current()) {}

BasicPortAllocatorSession::~BasicPortAllocatorSession() {
    if (network_thread_)
        network_thread_->Clear(this);
    // The ports (and their connections) first, then the sequences that made them.
    std::vector<PortData> ports;
    // The list is emptied before the deletions: a port that signals its destruction then finds
    // nothing in OnPortDestroyed, instead of erasing from the list being walked.
    ports.swap(ports_);
    for (PortData& data : ports)
        delete data.port;
    // Before the configurations, to which the sequences hold plain pointers.
    sequences_.clear();
    configs_.clear();
}

void BasicPortAllocatorSession::set_local_addresses(const std::vector<std::string>& addresses) {
    fixed_networks_.clear();
    // Set from the list as given, not from what parses: if no text is a usable address, the
    // session has no networks and does not fall back to the manager's.
    use_fixed_networks_ = !addresses.empty();
    for (const std::string& text : addresses) {
        uint32_t ip = 0;
        if (talk_base::SocketAddress::StringToIP(text, &ip) && ip != 0)
            fixed_networks_.emplace_back(new talk_base::Network(text, ip));
    }
}

bool BasicPortAllocatorSession::GetNetworks(std::vector<talk_base::Network*>* networks) {
    if (use_fixed_networks_) {
        networks->clear();
        for (auto& network : fixed_networks_)
            networks->push_back(network.get());
        return true;
    }
    return allocator_->network_manager() && allocator_->network_manager()->GetNetworks(networks);
}

std::vector<Port*> BasicPortAllocatorSession::ports() const {
    std::vector<Port*> list;
    for (const PortData& data : ports_)
        list.push_back(data.port);
    return list;
}

void BasicPortAllocatorSession::GetInitialPorts() {
    if (!network_thread_)
        network_thread_ = talk_base::Thread::Current();
    talk_base::PhysicalSocketServer::Ensure(network_thread_);
    // Set before the message is posted, since OnConfigReady makes ports only when it is set.
    ports_requested_ = true;
    network_thread_->Post(this, MSG_CONFIG_START);
}

void BasicPortAllocatorSession::StartGetAllPorts() {
    running_ = true;
    started_ = true;
    // Before the first pass nothing is posted here: OnAllocate will find running_ set and begin
    // the 250 ms round itself, and a message from both would make two rounds.
    if (allocation_started_)
        network_thread_->PostDelayed(kAllocateDelay, this, MSG_ALLOCATE);
    for (auto& sequence : sequences_)
        sequence->Start();
    for (PortData& data : ports_)
        data.port->Start();
}

// Ends the search for networks and the later phases but leaves the ports alone. A configuration
// that arrives afterwards still gets one pass, with only step 0 of its sequences.
void BasicPortAllocatorSession::StopGetAllPorts() {
    running_ = false;
    network_thread_->Clear(this, MSG_ALLOCATE);
    for (auto& sequence : sequences_)
        sequence->Stop();
}

void BasicPortAllocatorSession::OnMessage(talk_base::Message* msg) {
    switch (msg->message_id) {
        case MSG_CONFIG_START:
            GetPortConfigurations();
            break;
        case MSG_CONFIG_READY: {
            std::unique_ptr<ConfigData> data(static_cast<ConfigData*>(msg->pdata));
            OnConfigReady(data->config.release());
            break;
        }
        case MSG_ALLOCATE:
            OnAllocate();
            break;
    }
}

void BasicPortAllocatorSession::GetPortConfigurations() {
    ConfigReady(new PortConfiguration(allocator_->stun_address(), "", "", ""));
}

void BasicPortAllocatorSession::ConfigReady(PortConfiguration* config) {
    auto* data = new ConfigData;
    data->config.reset(config);
    network_thread_->Post(this, MSG_CONFIG_READY, data);
}

void BasicPortAllocatorSession::OnConfigReady(PortConfiguration* config) {
    // Older configurations stay in the list, as sequences made from them still point to them.
    if (config)
        configs_.emplace_back(config);
    // A configuration asked for by itself (not by GetInitialPorts) makes no ports.
    if (ports_requested_)
        network_thread_->Post(this, MSG_ALLOCATE);
}

// Runs after a configuration and, while running, every 250 ms. Take one network, a STUN server, no
// relay and session flags 0: the first pass has 0x04 and makes a sequence; in the next, that
// sequence adds 0x01, 0x08 and 0x02, which gives 0x0F, and the network is skipped.
void BasicPortAllocatorSession::OnAllocate() {
    std::vector<talk_base::Network*> networks;
    if (!GetNetworks(&networks)) {
        Log(talk_base::LS_ERROR, "the networks cannot be listed");
    } else if (networks.empty()) {
        Log(talk_base::LS_WARNING, "this computer has no networks: no ports");
    } else {
        for (talk_base::Network* network : networks) {
            PortConfiguration* config = configs_.empty() ? nullptr : configs_.back().get();
            uint32_t flags = this->flags();
            // What the configuration cannot provide is marked as disabled. Otherwise a missing
            // relay would not count as covered, the flags would not reach 0x0F, and each pass
            // would add another sequence to the same network.
            if (!config || config->stun_address.IsNil())
                flags |= PORTALLOCATOR_DISABLE_STUN;
            if (!config || config->relays.empty())
                flags |= PORTALLOCATOR_DISABLE_RELAY;
            DisableEquivalentPhases(network, config, &flags);
            if ((flags & kDisableAllPhases) == kDisableAllPhases)
                continue;
            sequences_.emplace_back(new AllocationSequence(this, network, config, flags));
            if (running_)
                sequences_.back()->Start();
        }
    }
    // Also set after a failure or an empty list, so that the networks are looked for again 250 ms
    // later when running.
    allocation_started_ = true;
    if (running_)
        network_thread_->PostDelayed(kAllocateDelay, this, MSG_ALLOCATE);
}

void BasicPortAllocatorSession::DisableEquivalentPhases(talk_base::Network* network,
                                                        PortConfiguration* config,
                                                        uint32_t* flags) {
    for (size_t i = 0; i < sequences_.size() && (*flags & kDisableAllPhases) != kDisableAllPhases;
         ++i)
        sequences_[i]->DisableEquivalentPhases(network, config, flags);
}

void BasicPortAllocatorSession::AddAllocatedPort(Port* port, AllocationSequence* sequence,
                                                 float preference, bool prepare_address) {
    if (!port)
        return;
    // The port is given its values, listed and connected before PrepareAddress, so that one that
    // is ready at once is found by OnAddressReady with everything in place.
    port->set_name(name_);
    port->set_preference(preference);
    port->set_generation(generation());
    ports_.push_back(PortData{port, sequence, false});
    port->SignalAddressReady.connect(this, &BasicPortAllocatorSession::OnAddressReady);
    port->SignalConnectionCreated.connect(this, &BasicPortAllocatorSession::OnConnectionCreated);
    port->SignalDestroyed.connect(this, &BasicPortAllocatorSession::OnPortDestroyed);
    if (port->type() == RELAY_PORT_TYPE)
        port->SignalAddressError.connect(this, &BasicPortAllocatorSession::OnRelayAddressError);
    Log(talk_base::LS_INFO, port->ToString() + ": added to the allocation");
    SignalPortAllocated(this, port);
    if (prepare_address)
        port->PrepareAddress();
    // Its lifetime runs (it goes once it has no connections), also when the session's
    // configuration came after the session was stopped.
    if (started_)
        port->Start();
}

void BasicPortAllocatorSession::OnAddressReady(Port* port) {
    auto it = std::find_if(ports_.begin(), ports_.end(),
                           [port](const PortData& d) { return d.port == port; });
    // A port becomes ready once; acting on a repeated signal would send its candidates again.
    if (it == ports_.end() || it->ready)
        return;
    it->ready = true;
    AllocationSequence* sequence = it->sequence;
    if (port->type() == RELAY_PORT_TYPE && !port->candidates().empty())
        allocator_->NoteRelayReachable(true, port->ToString() + " allocated at the relay (" +
                                                 port->candidates()[0].address().ToString() + ")");
    SignalPortReady(this, port);
    // Only the candidates whose protocol's phase has run.
    std::vector<Candidate> candidates;
    // A relay port that gets ready in phase 1 with UDP and TCP candidates sends the UDP one now;
    // the TCP one follows from OnProtocolEnabled in phase 2.
    for (const Candidate& c : port->candidates()) {
        ProtocolType proto;
        if (StringToProto(c.protocol(), &proto) && sequence->ProtocolEnabled(proto))
            candidates.push_back(c);
    }
    if (!candidates.empty())
        SignalCandidatesReady(this, candidates);
}

void BasicPortAllocatorSession::OnRelayAddressError(Port* port) {
    allocator_->NoteRelayReachable(
        false, port->ToString() + " allocated at none of the relay's addresses");
}

// The other half of OnAddressReady: sends this protocol's candidates from those ports of the
// sequence that were ready before it was enabled. Ports not ready yet are left to OnAddressReady.
void BasicPortAllocatorSession::OnProtocolEnabled(AllocationSequence* sequence,
                                                  ProtocolType proto) {
    std::vector<Candidate> candidates;
    for (const PortData& data : ports_) {
        if (!data.ready || data.sequence != sequence)
            continue;
        for (const Candidate& c : data.port->candidates()) {
            ProtocolType p;
            if (StringToProto(c.protocol(), &p) && p == proto)
                candidates.push_back(c);
        }
    }
    if (!candidates.empty())
        SignalCandidatesReady(this, candidates);
}

// The entry is dropped without a delete, as the port is already going; left in, it would be
// deleted again by the destructor. Its sequence stays, so the network still counts as covered and
// the port is not made anew.
void BasicPortAllocatorSession::OnPortDestroyed(Port* port) {
    auto it = std::find_if(ports_.begin(), ports_.end(),
                           [port](const PortData& d) { return d.port == port; });
    if (it != ports_.end())
        ports_.erase(it);
}

void BasicPortAllocatorSession::OnConnectionCreated(Port*, Connection* connection) {
    connection->SignalStateChange.connect(this,
                                          &BasicPortAllocatorSession::OnConnectionStateChange);
}

// The phase comes from the local candidate, since it is the phase of this side's port that later
// sequences run early. Sequences already made keep their steps.
void BasicPortAllocatorSession::OnConnectionStateChange(Connection* connection) {
    if (connection->write_state() == Connection::STATE_WRITABLE)
        allocator_->AddWritablePhase(LocalCandidateToPhase(connection->local_candidate()));
}

}  // namespace cricket
