// The relay port: candidates at an address of a relay server, for peers that no other route
// reaches. The relay session (user name, password, magic cookie) and the relay's addresses
// come from the session's HTTP answer (httpportallocator.h); the port speaks the session
// library's relay dialect of STUN to them:
//
// - An entry allocates with an allocate request (MAGIC-COOKIE, then USERNAME) to one of the
//   relay's addresses at a time, in the order given (UDP, TCP, SSL-TCP): over UDP the next
//   address is tried when the request's five sends (at 0, 200, 400, 800 and 1600 ms) go
//   unanswered (3.2 s); over TCP and SSL-TCP when the connection fails, closes, or has not
//   brought an answer within the soft time-out of 3 s (the last address keeps its time); a
//   port none of whose addresses allocated says so (SignalAddressError: it will have no
//   candidate; the allocator notes the relay unreachable). The relay's answer names the
//   relayed address, the port's one candidate (protocol "udp", type "relay"), and the
//   lifetime the relay grants (LIFETIME, seconds). Allocations are repeated
//   to keep the binding: after two thirds of that lifetime, at most 10 minutes apart (every 10
//   minutes when the answer names none), at least 1 s apart.
// - Packets to a peer go in send requests (MAGIC-COOKIE, USERNAME, DESTINATION-ADDRESS, DATA);
//   packets from a peer come in data indications (SOURCE-ADDRESS2, DATA). An entry is locked to
//   one peer: the first packet of the channel's own it carries asks for the lock (OPTIONS 1);
//   once the relay has agreed (a send response with OPTIONS 1), packets to and from that peer
//   travel bare. The first entry takes the first peer the channel sends to; each other peer the
//   channel sends to gets an entry of its own (a second allocation of the same relay session
//   over a socket of its own), and until it is allocated its packets go wrapped through the
//   first one.
// - What the relay sends carries the session's cookie at offset 24 (the first attribute's
//   value); anything else on a locked entry is the locked peer's packet, except a refusal worded
//   with the dialect's constant cookie (how the relay answers an address it holds no binding
//   for, whatever the session's cookie). The relay's messages are read in the dialect's form
//   or with attributes padded to whole words (as later relays write them); the port writes the
//   dialect's form. Over UDP an entry hears only the relay's own address: a datagram from any
//   other sender is dropped, whatever it carries.
// - A relay that misbehaves: a refusal of an entry's send request or bare packet means that the
//   relay lost the binding (its restart or expiry): the entry allocates again at once, on the
//   same connection, and keeps its candidate. A data indication from the peer the entry is
//   locked to means that the relay dropped the lock: packets to that peer go in send requests
//   again, asking for the lock, until the relay answers. A closed TCP connection, or a
//   keep-alive that goes unanswered, gives the address up as an allocation that failed does
//   (the next address allocates afresh). When it was the last address and the entry had
//   allocated (a restart closes every TCP connection, and nothing on it says whether the relay
//   still knows the session), the addresses from the one the entry allocated at are tried once
//   more at once: an allocation keeps the session and the candidate; a 401 says the relay forgot
//   the session (below); when none allocates (a failed or closed connection, no answer within
//   the soft time-out or to the five sends), the relay is lost to the session, and the port
//   stops as below. A refused keep-alive leaves the entry unallocated until an allocation is
//   answered again, except a refusal with 401: once the session has allocated, the relay no
//   longer knows the session (a restart forgot it); at the session's first allocation, the
//   relay does not know it (it restarted again between handing the session out and the
//   request, or never took it). No allocation with it will be answered. The port then stops
//   (its connections to the relay closed) and says so (SignalSessionGone); the transport
//   channel gets a new session by allocating again (p2ptransportchannel.h: at once, but not
//   over and over for a relay that refuses every session).
//
// The port lives on its thread (the session manager's worker), except SendTo, which a channel's
// senders call on any thread: the entries' state is kept under the port's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/cvr/p2p/portable/port.h"

namespace cricket {

class RelayEntry;

// Whether the bytes carry `cookie` where relay messages carry it: at offset 24, the value of a
// first attribute after the 20-byte header and its own 4 bytes.
bool HasRelayMagicCookie(const char* data, size_t size, const std::string& cookie);

// The messages of the dialect as a relay port writes them (the cookie, then the user name,
// first): an allocate request, and a send request of `data` to `destination` (with OPTIONS 1
// when `lock`).
StunMessage MakeRelayAllocateRequest(const std::string& cookie, const std::string& username);
StunMessage MakeRelaySendRequest(const std::string& cookie, const std::string& username,
                                 const talk_base::SocketAddress& destination, bool lock,
                                 const std::string& data);
// Reads a relay's message in the dialect's form, or else with attributes padded to whole words.
bool ReadRelayMessage(const char* data, size_t size, StunMessage* message);
// Reads a refusal worded with the dialect's constant cookie (an error response whose first
// attribute is MAGIC-COOKIE with exactly the constant's four bytes, with an ERROR-CODE) for a
// session whose cookie is `cookie`; false when `cookie` is the constant one (its messages are
// read as any). Who sent it is the caller's to check.
bool ReadRelayRefusal(const char* data, size_t size, const std::string& cookie,
                      StunMessage* message);
// Reads a data indication: its peer (SOURCE-ADDRESS2 of IPv4) and the peer's packet (DATA).
// False when the message lacks either.
bool ReadRelayDataIndication(const StunMessage& message, talk_base::SocketAddress* source,
                             std::string* data);

class RelayPort : public Port {
public:
    // A port whose entries bind to `local` (an adapter's address, port 0), for the relay
    // session `username`, `password` and `magic_cookie` (empty: the dialect's constant cookie).
    static RelayPort* Create(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                             talk_base::Network* network, const talk_base::SocketAddress& local,
                             const std::string& username, const std::string& password,
                             const std::string& magic_cookie);
    ~RelayPort() override;

    // The relay's addresses, tried in the order added.
    void AddServerAddress(const ProtocolAddress& address);
    const ProtocolAddress* ServerAddress(size_t index) const;
    size_t server_address_count() const { return server_addresses_.size(); }
    const std::string& magic_cookie() const { return magic_cookie_; }
    bool HasMagicCookie(const char* data, size_t size) const {
        return HasRelayMagicCookie(data, size, magic_cookie_);
    }
    // Whether an allocation has given the port its candidate.
    bool ready() const { return ready_; }
    // Whether the port's relay session carries nothing more (SignalSessionGone).
    bool session_gone() const { return session_gone_; }
    // Whether it was gone before it ever allocated: the relay refused its first allocation.
    bool session_refused() const { return session_refused_; }
    // How many entries (allocations) the port has.
    size_t entry_count() const;

    // Starts the first entry's allocation.
    void PrepareAddress() override;
    // Connections to UDP candidates (others only when they came to this port itself), never to
    // another relay candidate.
    Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
    int SendTo(const void* data, size_t size, const talk_base::SocketAddress& to,
               bool payload) override;
    int SetOption(talk_base::Socket::Option option, int value) override;
    int GetError() override { return error_; }

    // An address given up: its connection failed or closed, its allocation went unanswered, or
    // its soft time-out passed (SignalSoftTimeout first).
    sigslot::signal1<const ProtocolAddress&> SignalConnectFailure;
    sigslot::signal1<const ProtocolAddress&> SignalSoftTimeout;
    // The relay refused an allocation with 401 after it had allocated with the port's session:
    // it no longer knows the session (it restarted and forgot it, or the session ran out); or
    // it refused the session's first allocation with 401 (session_refused: it restarted
    // between handing the session out and the request, or never took the session); or an
    // entry that had allocated lost the relay's last address and none of its addresses
    // allocated when tried once more: the relay is lost to the session. The port stops (no
    // allocations, keep-alives or sends; its connections to the relay are closed, also one still
    // coming up; its candidate names a session nobody serves) and says so once, from its
    // thread's loop: a new session is the owner's to get.
    sigslot::signal1<RelayPort*> SignalSessionGone;

    void OnMessage(talk_base::Message* msg) override;

private:
    friend class RelayEntry;
    typedef std::vector<std::pair<talk_base::Socket::Option, int>> OptionList;

    RelayPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
              talk_base::Network* network, const talk_base::SocketAddress& local,
              const std::string& username, const std::string& password,
              const std::string& magic_cookie);
    // A packet of the peer at `remote`, out of the relay's wrapping.
    void OnRelayedPacket(const char* data, size_t size, const talk_base::SocketAddress& remote);
    // The relayed address of an allocation: the candidate, once per address.
    void AddExternalAddress(const ProtocolAddress& address);
    // An allocation refused with `code` (401): the session is gone, or was refused before it
    // ever allocated.
    void OnSessionGone(int code, const std::string& reason);
    // An entry that had allocated lost the relay's last address and tried its addresses once
    // more in vain (`address` the last one tried): the relay is lost to the session.
    void OnRelayLost(const ProtocolAddress& address);
    // Stops the port and says so (SignalSessionGone), `why` in its log line.
    void StopForNewSession(const std::string& why);
    void SetReady();
    const OptionList& options() const { return options_; }
    const talk_base::SocketAddress& local_address() const { return local_; }

    talk_base::SocketAddress local_;
    std::string magic_cookie_;
    std::deque<ProtocolAddress> server_addresses_;
    bool ready_ = false;
    // Set on the port's thread, read there and by SendTo under `mutex_`.
    bool session_gone_ = false;
    bool session_refused_ = false;
    OptionList options_;
    std::atomic<int> error_{0};
    // The entries and each one's destination, lock, connection and socket are changed under it
    // (on the port's thread) and read under it by SendTo.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<RelayEntry>> entries_;
    // Destinations whose entry is to be made on the port's thread (under `mutex_`).
    std::vector<talk_base::SocketAddress> entries_wanted_;
};

}  // namespace cricket
