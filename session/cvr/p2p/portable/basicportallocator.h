// Port allocation in the libjingle manner: a transport channel's allocator session makes its
// ports on each of this computer's networks, in phases a second apart, from the configuration
// the session obtained (the STUN server, and relay servers with their credentials).
//
// The phases: UDP (the UDP port, and the STUN port when the configuration names a STUN server),
// relay (a relay port per relay server), TCP (the TCP port), SSL-TCP (only enables SSL-TCP
// candidates of the relay ports). At first only the UDP phase runs; once the channel has heard
// of the peer's candidates (StartGetAllPorts) the others follow, one a second, and the session
// looks for new networks every 250 ms. Phases up to the one that once gave a writable
// connection run at once in later sessions of the allocator. Candidates of a port are handed on
// once its address is ready and its protocol's phase has run.
//
// Everything runs on the session's network thread (the thread it was made on, or the one
// given), where its ports live.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/candidate.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/port.h"
#include "session/cvr/p2p/portable/port_configuration.h"

namespace cricket {

enum {
    PORTALLOCATOR_DISABLE_UDP = 0x01,
    PORTALLOCATOR_DISABLE_STUN = 0x02,
    PORTALLOCATOR_DISABLE_RELAY = 0x04,
    PORTALLOCATOR_DISABLE_TCP = 0x08,
};

// The preferences of the ports' candidates (a relay server's entry adds its own to the relay's).
extern const float PREF_LOCAL_UDP;   // 1.0
extern const float PREF_LOCAL_STUN;  // 0.9
extern const float PREF_LOCAL_TCP;   // 0.8
extern const float PREF_RELAY;       // 0.5

class PortAllocatorSession : public sigslot::has_slots<> {
public:
    explicit PortAllocatorSession(uint32_t flags) : flags_(flags) {}
    ~PortAllocatorSession() override = default;

    uint32_t flags() const { return flags_; }
    // The generation of the candidates this session's ports make.
    uint32_t generation() const { return generation_; }
    void set_generation(uint32_t generation) { generation_ = generation; }

    // Starts the allocation with the first phase.
    virtual void GetInitialPorts() = 0;
    // Runs the other phases too, and keeps looking for new networks.
    virtual void StartGetAllPorts() = 0;
    virtual void StopGetAllPorts() = 0;
    virtual bool IsGettingAllPorts() = 0;

    // A port made for the session, before it prepares its address (it may never get one).
    sigslot::signal2<PortAllocatorSession*, Port*> SignalPortAllocated;
    sigslot::signal2<PortAllocatorSession*, Port*> SignalPortReady;
    sigslot::signal2<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesReady;

private:
    uint32_t flags_;
    uint32_t generation_ = 0;
};

class PortAllocator {
public:
    virtual ~PortAllocator() = default;
    // A session for the channel `name` of a session of `session_type`, on the calling thread.
    virtual PortAllocatorSession* CreateSession(const std::string& name,
                                                const std::string& session_type) = 0;
    uint32_t flags() const { return flags_; }
    void set_flags(uint32_t flags) { flags_ = flags; }

private:
    uint32_t flags_ = 0;
};

class AllocationSequence;

class BasicPortAllocator : public PortAllocator {
public:
    // `network_manager` (not owned) lists the networks; `stun` is the STUN server of its
    // sessions (nil: none). Its sessions use no relay.
    explicit BasicPortAllocator(talk_base::NetworkManager* network_manager,
                                const talk_base::SocketAddress& stun = talk_base::SocketAddress());
    ~BasicPortAllocator() override;

    PortAllocatorSession* CreateSession(const std::string& name,
                                        const std::string& session_type) override;

    talk_base::NetworkManager* network_manager() const { return network_manager_; }
    const talk_base::SocketAddress& stun_address() const { return stun_address_; }
    // The first phase that gave a writable connection so far (-1: none).
    int best_writable_phase() const { return best_writable_phase_; }
    void AddWritablePhase(int phase);
    bool allow_tcp_listen() const { return allow_tcp_listen_; }
    void set_allow_tcp_listen(bool allow) { allow_tcp_listen_ = allow; }

    // What the sessions' allocations found of the relay, from any thread: reachable once a
    // relay port allocated; unreachable when no relay host gave a relay session, or a relay
    // port allocated at none of the relay's addresses. Logged when it changes ("the relay is
    // unreachable: ...", "the relay is reachable again: ..."), not at each allocation: a
    // channel that cannot reach the relay allocates again and again (every 20 s at most).
    void NoteRelayReachable(bool reachable, const std::string& why);

protected:
    void set_network_manager(talk_base::NetworkManager* manager) { network_manager_ = manager; }

private:
    talk_base::NetworkManager* network_manager_;
    talk_base::SocketAddress stun_address_;
    int best_writable_phase_ = -1;
    bool allow_tcp_listen_ = true;
    enum RelayState { kRelayUnknown, kRelayReachable, kRelayUnreachable };
    std::mutex relay_mutex_;
    RelayState relay_state_ = kRelayUnknown;  // under relay_mutex_
};

class BasicPortAllocatorSession : public PortAllocatorSession, public talk_base::MessageHandler {
public:
    // `network_thread` null: the calling thread.
    BasicPortAllocatorSession(BasicPortAllocator* allocator, const std::string& name,
                              const std::string& session_type,
                              talk_base::Thread* network_thread = nullptr);
    ~BasicPortAllocatorSession() override;

    BasicPortAllocator* allocator() { return allocator_; }
    const std::string& name() const { return name_; }
    const std::string& session_type() const { return session_type_; }
    talk_base::Thread* network_thread() { return network_thread_; }

    // Ports only on these addresses (dotted IPv4; each its own network, named by it), instead
    // of every network the manager lists. Set before GetInitialPorts.
    void set_local_addresses(const std::vector<std::string>& addresses);

    void GetInitialPorts() override;
    void StartGetAllPorts() override;
    void StopGetAllPorts() override;
    bool IsGettingAllPorts() override { return running_; }

    // Obtains the configuration and hands it to ConfigReady (at once here: the allocator's STUN
    // server, no relay). Ports are made from it once GetInitialPorts asked for them.
    virtual void GetPortConfigurations();

    void OnMessage(talk_base::Message* msg) override;

    // The session's ports (ready or not).
    std::vector<Port*> ports() const;

protected:
    // A configuration to allocate from (taken); ports are then made from the newest.
    void ConfigReady(PortConfiguration* config);

private:
    friend class AllocationSequence;
    struct PortData {
        Port* port;
        AllocationSequence* sequence;
        bool ready;
    };

    void OnConfigReady(PortConfiguration* config);
    void OnAllocate();
    void DisableEquivalentPhases(talk_base::Network* network, PortConfiguration* config,
                                 uint32_t* flags);
    // Takes the port; `prepare_address` false leaves the address for the caller to prepare.
    void AddAllocatedPort(Port* port, AllocationSequence* sequence, float preference,
                          bool prepare_address = true);
    void OnAddressReady(Port* port);
    // A relay port that allocated at none of the relay's addresses.
    void OnRelayAddressError(Port* port);
    void OnProtocolEnabled(AllocationSequence* sequence, ProtocolType proto);
    void OnPortDestroyed(Port* port);
    void OnConnectionCreated(Port* port, Connection* connection);
    void OnConnectionStateChange(Connection* connection);
    bool GetNetworks(std::vector<talk_base::Network*>* networks);

    BasicPortAllocator* allocator_;
    std::string name_;
    std::string session_type_;
    talk_base::Thread* network_thread_;
    std::vector<std::unique_ptr<talk_base::Network>> fixed_networks_;
    bool use_fixed_networks_ = false;
    bool ports_requested_ = false;
    bool allocation_started_ = false;
    bool running_ = false;
    // StartGetAllPorts came once: ports made later are started too, also after a stop.
    bool started_ = false;
    std::vector<std::unique_ptr<PortConfiguration>> configs_;
    std::vector<std::unique_ptr<AllocationSequence>> sequences_;
    std::vector<PortData> ports_;
};

}  // namespace cricket
