// The peer-to-peer transport channel: one libnice agent in its Google-compatible mode (host,
// STUN and relay candidates, connectivity checks, the choice of the best pair) behind libjingle's
// transport channel. Candidates are exchanged through the session's signalling
// (SignalCandidateReady out, OnCandidate in); packets, state changes and candidates reach the
// channel's users on the worker thread; SendPacket may be called on any thread and runs under
// the send lock.
//
// Each time a connection becomes the best writable one, SignalConnectionText names its route
// once ("name:type:address -> name:type:address", with "audio" for candidates named "rtp").
// A check from an address that no remote candidate names is parked and looked at again every
// 50 ms from a timer on the worker thread; after 30 looks it is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/p2p/portable/nice_network.h"
#include "session/cvr/p2p/portable/port_configuration.h"

namespace cricket {

// One side of a connection as the route text shows it.
struct RouteEnd {
    std::string name;
    std::string type;
    talk_base::SocketAddress address;
};
// The connection text of a route (Connection::DescribeRoute).
std::string DescribeRoute(const RouteEnd& local, const RouteEnd& remote);

// The preference this side announces for a candidate of its own of the given type ("local",
// "stun", "relay"): libjingle's port preferences, so that a peer orders this side's candidates
// as it orders its own.
float LocalCandidatePreference(const std::string& type);
// The priority the agent gives a remote UDP candidate: its preference in thousandths (the scale
// of the agent's own candidates; an announced 0 ranks it last, as libjingle's product of the two
// ends' preferences does), or its type's preference when it came without one.
uint32_t RemoteCandidatePriority(const Candidate& candidate);

// Checks from unknown addresses, parked until a remote candidate with the check's user name
// arrives or the looks run out. Runs on one thread; the owner calls Look from a timer.
class UnknownAddressWait {
public:
    static constexpr int kLookIntervalMs = 50;
    static constexpr int kMaxLooks = 30;

    enum Answer { kWaiting, kBindingOk, kStaleCredentials, kServerError };
    struct Request {
        std::string port_name;
        talk_base::SocketAddress source;
        std::string remote_username;
        int looks = 0;
    };
    // Whether a remote candidate names the user; whether connections could be made.
    struct Checks {
        virtual bool HasRemoteUser(const std::string& username) = 0;
        virtual bool CreateConnections(const Request& request) = 0;
        // The answer the request has been given; the request is forgotten after it.
        virtual void Answered(const Request& request, Answer answer) = 0;
        virtual ~Checks() = default;
    };

    explicit UnknownAddressWait(Checks* checks) : checks_(checks) {}
    // Takes the request with a first look; true when it stays parked (the owner then calls
    // Look after kLookIntervalMs).
    bool Park(const Request& request);
    // One more look at every parked request; true while some stay parked.
    bool Look();
    size_t parked() const { return parked_.size(); }

private:
    // Looks once; the answer, or kWaiting.
    Answer LookAt(Request* request);

    Checks* checks_;
    std::vector<Request> parked_;
};

struct P2PTransportOptions {
    // Local addresses to gather on (dotted text); empty: every adapter but loopback.
    std::vector<std::string> local_addresses;
    // The STUN server and relays of the allocation (a nil STUN address: none).
    PortConfiguration config;
    // Which side decides the nominated pair.
    bool controlling = false;
};

class P2PTransportChannel : public TransportChannelImpl,
                            public talk_base::MessageHandler,
                            private UnknownAddressWait::Checks {
public:
    // `worker` is where signals are emitted and where the channel is destroyed; `network` runs
    // the agent and outlives the channel.
    P2PTransportChannel(const std::string& name, const std::string& content_type,
                        talk_base::Thread* worker, NiceNetwork* network,
                        const P2PTransportOptions& options);
    ~P2PTransportChannel() override;

    int SendPacket(const char* data, size_t len) override;
    int SetOption(talk_base::Socket::Option opt, int value) override;
    int GetError() override;
    // One entry, the best connection, once there is one: its two ends, its state and the bytes
    // sent and received on the channel (in total and per second since the previous call).
    bool GetConnectionInfos(ConnectionInfos* infos) override;
    void Connect() override;
    void Reset() override;
    void OnSignalingReady() override;
    void OnCandidate(const Candidate& candidate) override;

    void OnMessage(talk_base::Message* msg) override;

    const std::vector<Candidate>& remote_candidates() const { return remote_candidates_; }
    // The route of the best connection; empty while there is none.
    std::string best_route() const;

private:
    enum {
        MSG_LOCAL_CANDIDATE = 1,
        MSG_GATHERING_DONE,
        MSG_STATE,
        MSG_SELECTED_PAIR,
        MSG_PACKET,
        MSG_PEER_ADDRESS,
        MSG_LOOK,
    };
    struct Agent;  // the libnice side, shared with the network thread's callbacks

    bool HasRemoteUser(const std::string& username) override;
    bool CreateConnections(const UnknownAddressWait::Request& request) override;
    void Answered(const UnknownAddressWait::Request& request,
                  UnknownAddressWait::Answer answer) override;

    void OnLocalCandidate(const Candidate& candidate);
    void OnComponentState(int state);
    void SwitchBestConnectionTo(const RouteEnd& local, const RouteEnd& remote);
    void OnConnectionStateChange();
    void OnPeerAddress(const Candidate& candidate);
    void RememberRemoteCandidate(const Candidate& candidate);
    bool AgentKnowsAddress(const talk_base::SocketAddress& address);

    talk_base::Thread* worker_;
    std::shared_ptr<Agent> agent_;
    P2PTransportOptions options_;
    std::vector<Candidate> local_candidates_;
    std::vector<Candidate> remote_candidates_;
    bool signaling_ready_ = false;
    std::vector<Candidate> unsignalled_;
    int component_state_ = 0;
    bool has_best_ = false;
    RouteEnd best_local_;
    RouteEnd best_remote_;
    // True while the text of the current best connection has been emitted.
    bool connection_text_sent_ = false;
    UnknownAddressWait unknown_;
    bool look_pending_ = false;
    // Serialises senders around the best connection; the worker takes it when the best
    // connection changes or goes.
    talk_base::CriticalSection send_lock_;
    std::atomic<bool> sendable_{false};
    int error_ = 0;
    // Byte counts for the connection infos: sent on any thread, received on the worker.
    std::atomic<size_t> sent_bytes_{0};
    size_t recv_bytes_ = 0;
    // The previous GetConnectionInfos (worker thread): its time and counts, and whether the
    // current best connection has been reported.
    int64_t last_info_ms_ = 0;
    size_t last_sent_ = 0;
    size_t last_recv_ = 0;
    bool best_reported_ = false;
};

}  // namespace cricket
