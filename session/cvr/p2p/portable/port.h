// Ports and connections of the peer-to-peer transport, in the libjingle manner.
//
// A Port is one local way of reaching the peer, with sockets of its own: a UDP port (a "local"
// candidate at an adapter's address), a STUN port (a "stun" candidate at the address a STUN
// server saw), a TCP port (a "local" TCP candidate), or a relay port (a "relay" candidate at the
// address a relay server relays for it). Each port has its own user name fragment and password, 16
// random characters each, which its candidates carry. A Connection joins one port to one remote
// candidate: it checks the route with STUN binding requests (pings) whose user name is the
// remote candidate's fragment followed by the port's, keeps its own read and write states, its
// round-trip time and its error, and carries packets once the route works.
//
// Everything here runs on the port's thread (the session manager's worker), except
// Connection::Send and what it calls, which a transport channel's senders may call on any
// thread under the channel's send lock.
//
// Lifetimes: a started port destroys itself 30 s after its start once it has no connections
// (Start); a connection destroys itself once both its read and its write states have timed out.
// Each says so with SignalDestroyed just before it goes. A connection that has not come up (a
// TCP connection still connecting, never pinged) times its writability out 15 s after it was
// made, as unanswered pings would: a connection attempt the network drops goes then, not when
// the system gives it up (127 s and more), and its port with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/asyncpacketsocket.h"
#include "compat/jingle/portable/candidate.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/port_configuration.h"
#include "session/cvr/p2p/portable/stun.h"
#include "session/cvr/p2p/portable/stunrequest.h"

namespace cricket {

class Connection;

// "udp", "tcp", "ssltcp".
const char* ProtoToString(ProtocolType proto);
bool StringToProto(const std::string& text, ProtocolType* proto);

// Bytes in total and per second over the last whole seconds; updated on any thread, read on
// the worker.
class RateTracker {
public:
    size_t total_bytes() const { return total_bytes_.load(); }
    // The rate over the whole seconds since the previous reference point (0 until a second has
    // passed since the first call).
    size_t bytes_second();
    void Update(size_t bytes) { total_bytes_ += bytes; }

private:
    std::atomic<size_t> total_bytes_{0};
    size_t bytes_second_ = 0;
    int64_t last_time_ = -1;
    size_t last_total_ = 0;
};

class Port : public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    // `factory` makes the port's sockets (null: the thread's socket server).
    Port(talk_base::Thread* thread, const std::string& type, talk_base::SocketFactory* factory,
         talk_base::Network* network);
    ~Port() override;

    talk_base::Thread* thread() { return thread_; }
    talk_base::SocketFactory* socket_factory() const { return factory_; }
    // The name of the channel the port serves; its candidates carry it.
    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    // What a peer's checks of this port carry at the start of their user name.
    const std::string& username_fragment() const { return username_frag_; }
    void set_username_fragment(const std::string& username) { username_frag_ = username; }
    const std::string& password() const { return password_; }
    void set_password(const std::string& password) { password_ = password; }
    // In [0, 1]: how much this port is preferred to the channel's others.
    float preference() const { return preference_; }
    void set_preference(float preference) { preference_ = preference; }
    // "local", "stun" or "relay".
    const std::string& type() const { return type_; }
    talk_base::Network* network() { return network_; }
    uint32_t generation() const { return generation_; }
    void set_generation(uint32_t generation) { generation_ = generation; }

    // Finds an address a peer can send to; SignalAddressReady once there is one (the
    // candidates then hold it), SignalAddressError when there will be none.
    virtual void PrepareAddress() = 0;
    sigslot::signal1<Port*> SignalAddressReady;
    sigslot::signal1<Port*> SignalAddressError;
    const std::vector<Candidate>& candidates() const { return candidates_; }

    typedef std::map<talk_base::SocketAddress, Connection*> AddressMap;
    const AddressMap& connections() const { return connections_; }
    Connection* GetConnection(const talk_base::SocketAddress& remote);

    enum CandidateOrigin { ORIGIN_THIS_PORT, ORIGIN_OTHER_PORT, ORIGIN_MESSAGE };
    // A new connection to the candidate, or null when this port cannot reach it that way.
    virtual Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) = 0;
    // A new connection to `remote` in place of the one at its address, which goes at once
    // (SignalDestroyed, then deleted); null, with the old connection kept, when this port
    // cannot reach the candidate.
    Connection* ReplaceConnection(const Candidate& remote, CandidateOrigin origin);
    sigslot::signal2<Port*, Connection*> SignalConnectionCreated;

    // Sends to an address (`payload`: the packet is the channel's, not a check).
    virtual int SendTo(const void* data, size_t size, const talk_base::SocketAddress& to,
                       bool payload) = 0;

    // A binding request whose user name starts with this port's fragment came from an address
    // that has no connection: the port, the address, the request and the rest of its user name
    // (the asking port's fragment). The listener answers it with one of the two sends below
    // (after making the connection, for a binding response).
    sigslot::signal4<Port*, const talk_base::SocketAddress&, const StunMessage&, const std::string&>
        SignalUnknownAddress;
    void SendBindingResponse(const StunMessage& request, const talk_base::SocketAddress& to);
    void SendBindingErrorResponse(const StunMessage& request, const talk_base::SocketAddress& to,
                                  int code, const std::string& reason);

    virtual int SetOption(talk_base::Socket::Option option, int value) = 0;
    virtual int GetError() = 0;

    // A packet socket of the protocol, from the port's factory, or null.
    talk_base::AsyncPacketSocket* CreatePacketSocket(ProtocolType proto);

    // Every packet then goes to SignalReadPacket instead of the connections.
    void EnablePortPackets() { enable_port_packets_ = true; }
    sigslot::signal4<Port*, const char*, size_t, const talk_base::SocketAddress&> SignalReadPacket;

    // The port's use has begun: 30 s from now it destroys itself once it has no connections.
    void Start();
    // Signals SignalDestroyed and deletes the port.
    void Destroy();
    sigslot::signal1<Port*> SignalDestroyed;

    void OnMessage(talk_base::Message* msg) override;
    // "Port[" name ":" type ":" network "]".
    std::string ToString() const;

protected:
    // Adds a candidate at that address; `final` says it is the port's last (ready).
    void AddAddress(const talk_base::SocketAddress& address, const std::string& protocol,
                    bool final);
    void AddConnection(Connection* connection);
    // A packet from an address without a connection: an authenticated binding request is
    // reported as an unknown address, anything else dropped.
    void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from);
    // Reads a whole STUN message for this port. False when the bytes are not one. True with
    // `message` empty when it was STUN but is dealt with here (dropped, or answered with an
    // error); true with the message and the rest of its user name when it is a binding request
    // whose user name starts with this port's fragment, or a binding answer whose user name
    // ends with it.
    bool GetStunMessage(const char* data, size_t size, const talk_base::SocketAddress& from,
                        std::unique_ptr<StunMessage>* message, std::string* remote_username);

    talk_base::Thread* thread_;
    talk_base::SocketFactory* factory_;
    std::string type_;
    talk_base::Network* network_;
    uint32_t generation_ = 0;
    std::string name_;
    std::string username_frag_;
    std::string password_;
    float preference_ = -1;
    std::vector<Candidate> candidates_;
    AddressMap connections_;
    enum Lifetime { LT_PRESTART, LT_PRETIMEOUT, LT_POSTTIMEOUT } lifetime_ = LT_PRESTART;
    bool enable_port_packets_ = false;

    friend class Connection;

private:
    void OnConnectionDestroyed(Connection* connection);
    // Destroys the port once its lifetime has passed and it has no connections.
    void CheckTimeout();
};

// The description of a connection's route for the connection text: its two ends as
// "name:type:address" (a candidate named "rtp" shows as "audio"), joined by " -> ".
std::string DescribeRoute(const Candidate& local, const Candidate& remote);

class Connection : public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    enum ReadState {
        STATE_READABLE = 0,      // a ping came lately
        STATE_READ_TIMEOUT = 1,  // none for a while
    };
    enum WriteState {
        STATE_WRITABLE = 0,       // pings were answered lately
        STATE_WRITE_CONNECT = 1,  // some went unanswered, or none yet
        STATE_WRITE_TIMEOUT = 2,  // many went unanswered
    };

    ~Connection() override;

    Port* port() { return port_; }
    const Port* port() const { return port_; }
    virtual const Candidate& local_candidate() const;
    const Candidate& remote_candidate() const { return remote_candidate_; }
    ReadState read_state() const { return read_state_; }
    WriteState write_state() const { return write_state_.load(); }
    // False only for a TCP connection still connecting (or closed).
    bool connected() const { return connected_; }
    // The round-trip estimate in milliseconds.
    uint32_t rtt() const { return rtt_; }

    size_t sent_total_bytes() { return send_rate_tracker_.total_bytes(); }
    size_t sent_bytes_second() { return send_rate_tracker_.bytes_second(); }
    size_t recv_total_bytes() { return recv_rate_tracker_.total_bytes(); }
    size_t recv_bytes_second() { return recv_rate_tracker_.bytes_second(); }

    sigslot::signal1<Connection*> SignalStateChange;
    // The connection is about to delete itself.
    sigslot::signal1<Connection*> SignalDestroyed;

    // Sends a packet once the route is writable: its bytes, or -1 with GetError.
    virtual int Send(const void* data, size_t size) = 0;
    virtual int GetError() = 0;
    sigslot::signal3<Connection*, const char*, size_t> SignalReadPacket;

    // A packet from the remote candidate's address.
    void OnReadPacket(const char* data, size_t size);
    // No longer wanted: stops its checks and lets it time out unless the peer keeps using it.
    bool pruned() const { return pruned_; }
    void Prune();
    // Times both states out, so that the connection goes.
    void Destroy();
    // Brings the states up to date with the time (milliseconds of the channel's clock).
    void UpdateState(int64_t now);
    int64_t last_ping_sent() const { return last_ping_sent_; }
    void Ping(int64_t now);
    // A valid ping came: readable now.
    void ReceivedPing();

    // The route as the connection text shows it (DescribeRoute).
    std::string DescribeRoute() const;
    // "Conn[" generation ":" local end "->" remote end "|" states "|" rtt "]".
    std::string ToString() const;

    bool reported() const { return reported_; }
    void set_reported(bool reported) { reported_ = reported; }

    void OnMessage(talk_base::Message* msg) override;

protected:
    Connection(Port* port, size_t index, const Candidate& remote);

    void set_read_state(ReadState value);
    void set_write_state(WriteState value);
    void set_connected(bool value) { connected_ = value; }
    // Destroys the connection (posted) once both states have timed out.
    void CheckTimeout();
    void OnSendStunPacket(const void* data, size_t size, StunRequest* request);
    void OnConnectionRequestResponse(const StunMessage& response, int64_t rtt);
    void OnConnectionRequestErrorResponse(const StunMessage& response, int64_t rtt);

    Port* port_;
    talk_base::Thread* thread_;
    size_t local_candidate_index_;
    Candidate remote_candidate_;
    ReadState read_state_ = STATE_READ_TIMEOUT;
    std::atomic<WriteState> write_state_{STATE_WRITE_CONNECT};
    std::atomic<bool> connected_{true};
    bool pruned_ = false;
    StunRequestManager requests_;
    uint32_t rtt_;
    int64_t created_;
    int64_t last_ping_sent_ = 0;
    int64_t last_ping_received_ = 0;
    std::vector<int64_t> pings_since_last_response_;
    RateTracker recv_rate_tracker_;
    RateTracker send_rate_tracker_;
    bool reported_ = false;
    bool delete_posted_ = false;

    friend class Port;
    friend class ConnectionRequest;
};

// A connection whose packets go through its port's socket.
class ProxyConnection : public Connection {
public:
    ProxyConnection(Port* port, size_t index, const Candidate& remote);
    int Send(const void* data, size_t size) override;
    int GetError() override { return error_; }

private:
    std::atomic<int> error_{0};
};

}  // namespace cricket
