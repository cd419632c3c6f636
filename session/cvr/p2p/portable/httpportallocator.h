// Port allocation for the peer-to-peer transports: the STUN servers, relay hosts and relay
// token the Jingle-info answer gave, and per transport channel a session that asks the relay
// hosts over HTTP for a relay (each host at most once, in a random order) and otherwise hands
// out the STUN server alone, so that local and STUN candidates are gathered in every case. The
// configuration it obtains is allocated from as the basic allocator does (basicportallocator.h):
// its ports on every network, in phases.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/network.h"
#include "session/cvr/p2p/portable/port_configuration.h"

namespace cricket {

// Settings of the deployment: the relay host and the STUN host a new allocator starts with (the
// relay host is also the request path's fallback for an empty list). The build's values can be
// replaced with compiler definitions of the same names; until a deployment names its servers
// they lie under ".invalid", which never resolves, so no packet leaves for them.
#ifndef CVR_DEFAULT_RELAY_HOST
#define CVR_DEFAULT_RELAY_HOST "relay.cvr.invalid"
#endif
#ifndef CVR_DEFAULT_STUN_HOST
#define CVR_DEFAULT_STUN_HOST "stun.cvr.invalid"
#endif
constexpr char kDefaultRelayHost[] = CVR_DEFAULT_RELAY_HOST;
constexpr char kDefaultStunHost[] = CVR_DEFAULT_STUN_HOST;
constexpr int kDefaultStunPort = 19302;

struct AllocatorDefaults {
    std::string relay_host = kDefaultRelayHost;
    std::string stun_host = kDefaultStunHost;
    int stun_port = kDefaultStunPort;
};
// The process's current defaults (the build's until set); allocators made later use them.
AllocatorDefaults GetAllocatorDefaults();
void SetAllocatorDefaults(const AllocatorDefaults& defaults);

// Splits "key=value" lines (ending at CR or LF); see HttpPortAllocatorSession::OnRequestDone.
std::map<std::string, std::string> ParseKeyValueMap(const std::string& text);

// One finished relay request: the HTTP status (0 when the exchange itself failed) and the body.
struct HttpResult {
    int status = 0;
    std::string body;
};

// The relay session request on the wire. Run on a thread of its own; the default speaks HTTP/1.1
// over a TCP connection with a 10 s limit per step.
class RelayRequester {
public:
    struct Request {
        std::string host;
        int port = 80;
        std::string path;
        std::string user_agent;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    virtual ~RelayRequester() = default;
    virtual HttpResult Get(const Request& request) = 0;
};
class SocketRelayRequester : public RelayRequester {
public:
    HttpResult Get(const Request& request) override;
};

class HttpPortAllocatorSession;

class HttpPortAllocator : public BasicPortAllocator, public sigslot::has_slots<> {
public:
    // Over the system's network adapters.
    explicit HttpPortAllocator(const std::string& user_agent);
    // Over `network_manager` (not owned).
    HttpPortAllocator(talk_base::NetworkManager* network_manager, const std::string& user_agent);
    ~HttpPortAllocator() override;

    // The call client's Jingle-info answer replaces all three lists, also with empty ones.
    void OnJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                      const std::vector<talk_base::SocketAddress>& stun_hosts) {
        SetStunHosts(stun_hosts);
        SetRelayHosts(relay_hosts);
        SetRelayToken(relay_token);
    }

    // The lists are replaced on the signalling thread and copied into new sessions on the
    // worker: each is read and written under the allocator's lock.
    void SetStunHosts(const std::vector<talk_base::SocketAddress>& hosts) {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        stun_hosts_ = hosts;
    }
    void SetRelayHosts(const std::vector<std::string>& hosts) {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        relay_hosts_ = hosts;
    }
    void SetRelayToken(const std::string& token) {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        relay_token_ = token;
    }
    std::vector<talk_base::SocketAddress> stun_hosts() const {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        return stun_hosts_;
    }
    std::vector<std::string> relay_hosts() const {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        return relay_hosts_;
    }
    std::string relay_token() const {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        return relay_token_;
    }
    const std::string& user_agent() const { return user_agent_; }

    // Where relay requests go: port 80 of the relay host unless set (tests use loopback), and
    // the requester (the socket one unless set; not owned).
    void set_relay_port(int port) { relay_port_ = port; }
    int relay_port() const { return relay_port_; }
    void set_requester(RelayRequester* requester) { requester_ = requester; }
    RelayRequester* requester() { return requester_; }

    // A session on the calling thread with copies of the lists.
    PortAllocatorSession* CreateSession(const std::string& name,
                                        const std::string& session_type) override;
    // The same on `thread` (where it runs and its signal is emitted).
    HttpPortAllocatorSession* CreateSession(const std::string& name,
                                            const std::string& session_type,
                                            talk_base::Thread* thread);

private:
    std::unique_ptr<talk_base::NetworkManager> own_network_manager_;
    mutable std::mutex lists_mutex_;
    std::vector<talk_base::SocketAddress> stun_hosts_;
    std::vector<std::string> relay_hosts_;
    std::string relay_token_;
    std::string user_agent_;
    int relay_port_ = 80;
    SocketRelayRequester socket_requester_;
    RelayRequester* requester_;
};

class HttpPortAllocatorSession : public BasicPortAllocatorSession {
public:
    HttpPortAllocatorSession(HttpPortAllocator* allocator, const std::string& name,
                             const std::string& session_type, talk_base::Thread* thread);
    ~HttpPortAllocatorSession() override;

    // Asks the next relay host, or delivers the STUN-only configuration when every host has
    // been asked. Runs on the session's thread.
    void GetPortConfigurations() override;
    // The relay request's completion, on the session's thread.
    void OnRequestDone(const HttpResult& result);

    // The one configuration of the session's life (then allocated from).
    sigslot::signal2<HttpPortAllocatorSession*, const PortConfiguration&> SignalConfigReady;

    const std::vector<std::string>& relay_hosts() const { return relay_hosts_; }
    int relay_requests() const { return relay_requests_; }
    void OnMessage(talk_base::Message* msg) override;

private:
    struct Pending;

    void Deliver(const PortConfiguration& config);
    talk_base::SocketAddress FirstStun() const;

    std::vector<std::string> relay_hosts_;
    std::vector<talk_base::SocketAddress> stun_hosts_;
    std::string relay_token_;
    std::string user_agent_;
    int relay_port_;
    RelayRequester* requester_;
    int relay_requests_ = 0;
    int max_relay_requests_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace cricket
