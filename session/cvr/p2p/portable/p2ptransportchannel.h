// The peer-to-peer transport channel in the libjingle manner: an allocator session gathers the
// channel's ports (UDP, STUN, TCP, relay), their candidates go to the peer through
// the session's signalling (SignalCandidateReady), and the peer's candidates (OnCandidate) give a
// connection per (port, remote candidate). Connections are pinged on the library's schedule
// (every 50 ms while the channel is not writable, every 480 ms once it is, the best connection
// at least every 900 ms), sorted by write state, by the product of the two ends' preferences
// and by round trip, and the best one carries the channel's packets. Each side chooses its own
// best connection; there are no roles. A channel that is not writable 20 s after an
// allocation, that loses writability, or whose connections have all timed out, allocates again;
// a new allocation stops the gathering of the ones before it, whose ports go when they time out
// (libjingle lets each look for new networks four times a second for as long as the channel
// lives: a channel that cannot reach its peer for an hour would keep some 200 of them looking).
//
// Beyond the library's channel: each time a connection becomes the best writable one,
// SignalConnectionText names its route once ("name:type:address -> name:type:address", with
// "audio" for a candidate named "rtp"); SendPacket may be called on any thread and runs under
// the send lock, which the worker also takes when the best connection changes or goes; a check
// from an address for which no remote candidate names the check's user is looked at again every
// 50 ms from a timer (30 looks), then answered 430 "STALE CREDENTIALS", or with a binding
// response once its candidate came (500 "SERVER ERROR" when no connection could be made); a
// remote candidate at 0.0.0.0 or port 0, and a check said to come from there (as a relay may
// say), are refused with a log line, since a ping or an answer sent there reaches this computer;
// a newer candidate (a higher generation) at the address of an older candidate's connection
// replaces that connection (libjingle keeps the older one and refuses the newer, whose checks the
// older connection then answers 400: where a relay's one relayed address serves the peer's old
// and new relay sessions, neither end moved until the next allocation, 20 s on);
// a relay port whose relay no longer knows its session, refused the session's first allocation,
// or is lost to it after it had allocated (RelayPort::SignalSessionGone), loses its connections at
// once, and unless another route is writable the channel allocates again at once, so that a new
// allocation's relay port gets a new session from the relay hosts (as a channel that loses
// writability would, 5 s or more later; libjingle's port waits for its keep-alive, 10 minutes,
// and its channel allocates every 20 s); where the session asked for at once after a refused
// one is refused in turn (no relay port of the channel allocated since), or the refused port is
// of an older allocation than the newest, the channel does not allocate at once: a relay that
// refuses every session costs one session request more than the 20 s period, never a loop; and
// candidate handling, the unknown-address answers and the connection text are logged.
//
// Everything but SendPacket runs on the worker thread, where the channel was made.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/port.h"
#include "session/cvr/p2p/portable/relayport.h"

namespace cricket {

// Checks from unknown addresses, parked until a remote candidate with the check's user name
// arrives or the looks run out. Runs on one thread; the owner calls Look from a timer.
class UnknownAddressWait {
public:
    static constexpr int kLookIntervalMs = 50;
    static constexpr int kMaxLooks = 30;
    // Checks parked at most; one more is answered at once as if its looks had run out.
    static constexpr size_t kMaxParked = 64;

    enum Answer { kWaiting, kBindingOk, kStaleCredentials, kServerError };
    struct Request {
        Port* port = nullptr;
        std::string port_name;
        talk_base::SocketAddress source;
        StunMessage message;
        std::string remote_username;
        int looks = 0;
    };
    struct Checks {
        // Whether a remote candidate names the user.
        virtual bool HasRemoteUser(const std::string& username) = 0;
        // Makes the connections for the request; false when none could be made.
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
    // Forgets the requests of a port that goes.
    void Forget(Port* port);
    size_t parked() const { return parked_.size(); }

private:
    Answer LookAt(Request* request);

    Checks* checks_;
    std::vector<Request> parked_;
};

class P2PTransportChannel : public TransportChannelImpl,
                            public talk_base::MessageHandler,
                            private UnknownAddressWait::Checks {
public:
    // Made on the worker thread; `allocator` (not owned) outlives the channel.
    P2PTransportChannel(const std::string& name, const std::string& content_type,
                        PortAllocator* allocator);
    ~P2PTransportChannel() override;

    // Ports only on these addresses (dotted IPv4) instead of on every network; set before
    // Connect.
    void set_local_addresses(const std::vector<std::string>& addresses) {
        local_addresses_ = addresses;
    }

    int SendPacket(const char* data, size_t len) override;
    // Kept for the channel's ports, now and later. The ports live on the worker thread: from
    // another thread (a channel's connect on the signalling thread) the option goes to the
    // worker as a message and 0 is returned, as it is on the worker.
    int SetOption(talk_base::Socket::Option opt, int value) override;
    int GetError() override { return error_; }
    // One entry per connection, as a connection monitor reports them.
    bool GetConnectionInfos(ConnectionInfos* infos) override;
    void Connect() override;
    void Reset() override;
    void OnSignalingReady() override;
    void OnCandidate(const Candidate& candidate) override;

    void OnMessage(talk_base::Message* msg) override;

    const std::vector<Connection*>& connections() const { return connections_; }
    Connection* best_connection() const { return best_connection_.load(); }
    // The remote candidates heard of (from signalling, and those that checks made).
    std::vector<Candidate> remote_candidates() const;
    // The route of the best connection; empty while there is none.
    std::string best_route() const;

private:
    enum { MSG_SORT = 1, MSG_PING, MSG_ALLOCATE, MSG_LOOK, MSG_SET_OPTION };
    // A remote candidate and the port that learned it from a check (null: from signalling).
    struct RemoteCandidate {
        Candidate candidate;
        Port* origin_port;
    };

    talk_base::Thread* thread() { return worker_thread_; }
    void Allocate();
    void CancelPendingAllocate();
    void AddAllocatorSession(PortAllocatorSession* session);
    void OnPortAllocated(PortAllocatorSession* session, Port* port);
    void OnPortReady(PortAllocatorSession* session, Port* port);
    void OnCandidatesReady(PortAllocatorSession* session, const std::vector<Candidate>& candidates);
    void OnUnknownAddress(Port* port, const talk_base::SocketAddress& address,
                          const StunMessage& request, const std::string& remote_username);
    bool CreateConnections(const Candidate& remote, Port* origin_port, bool readable);
    // A connection from the port to the candidate, unless the port has one to it; a newer
    // generation's candidate replaces the connection of an older one at its address.
    bool CreateConnection(Port* port, const Candidate& remote, Port* origin_port, bool readable);
    // Takes a new connection into the channel's list and signals.
    void AttachConnection(Connection* connection, Port::CandidateOrigin origin);
    void RememberRemoteCandidate(const Candidate& remote, Port* origin_port);
    void UpdateConnectionStates();
    void RequestSort();
    void SortConnections();
    void SwitchBestConnectionTo(Connection* connection);
    void EmitConnectionText();
    void UpdateChannelState();
    void HandleWritable();
    void HandleNotWritable();
    void HandleAllTimedOut();
    Connection* GetBestConnectionOnNetwork(talk_base::Network* network);
    void OnPing();
    bool IsPingable(Connection* connection);
    Connection* FindNextPingableConnection();
    void OnConnectionStateChange(Connection* connection);
    void OnConnectionDestroyed(Connection* connection);
    void OnPortDestroyed(Port* port);
    // A relay port whose relay forgot its session, refused it, or is lost to it
    // (RelayPort::SignalSessionGone).
    void OnRelaySessionGone(RelayPort* port);
    void OnReadPacket(Connection* connection, const char* data, size_t len);
    void LookAgainLater();

    // UnknownAddressWait::Checks
    bool HasRemoteUser(const std::string& username) override;
    bool CreateConnections(const UnknownAddressWait::Request& request) override;
    void Answered(const UnknownAddressWait::Request& request,
                  UnknownAddressWait::Answer answer) override;

    PortAllocator* allocator_;
    talk_base::Thread* worker_thread_;
    std::vector<std::string> local_addresses_;
    bool connect_requested_ = false;
    bool waiting_for_signaling_ = false;
    std::atomic<int> error_{0};
    std::vector<std::unique_ptr<PortAllocatorSession>> allocator_sessions_;
    std::vector<Port*> ports_;
    std::vector<Connection*> connections_;
    std::atomic<Connection*> best_connection_{nullptr};
    std::vector<RemoteCandidate> remote_candidates_;
    bool pinging_started_ = false;
    bool sort_dirty_ = false;
    bool was_writable_ = false;
    bool was_timed_out_ = true;
    // A relay session refused at its first allocation made the channel allocate at once, and
    // no relay port has allocated since.
    bool relay_refusal_answered_ = false;
    std::map<talk_base::Socket::Option, int> options_;
    // True while the text of the current best connection has been emitted.
    bool connection_text_sent_ = false;
    UnknownAddressWait unknown_;
    bool look_pending_ = false;
    // Serialises senders around the best connection; the worker takes it when the best
    // connection changes or goes.
    talk_base::CriticalSection send_lock_;
};

}  // namespace cricket
