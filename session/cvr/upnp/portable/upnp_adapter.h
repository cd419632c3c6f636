// One local IPv4 adapter as seen from the internet: TCP-STUN probes find the outside address and
// ports of fresh connections from it; when a NAT stands in the way, the port-mapping tool has it
// forward three outside ports to the three service ports (base, base + 1, base + 2).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"
#include "session/cvr/query/portable/address_list.h"
#include "session/cvr/upnp/portable/stun_probe.h"

// Log codes of the UPnP service.
constexpr unsigned UPNP_ERR_PROCESS = 0xa0040001;
constexpr unsigned UPNP_ERR_MAPPING = 0xa0040009;
constexpr unsigned UPNP_ERR_JINGLE_INFO_TIMEOUT = 0xa0070001;

constexpr uint16_t kDefaultUpnpBasePort = 6783;

// The base of the three service ports: 6783 until the facade sets another value. Constructing an
// adapter leaves it alone.
extern std::atomic<uint16_t> g_upnpBasePort;

// The TCP-STUN servers, probed in list order. Written by the query thread before it starts any
// adapter (and by tests); read by CheckPorts.
void SetTcpStunHosts(const std::vector<talk_base::SocketAddress>& hosts);
std::vector<talk_base::SocketAddress> GetTcpStunHosts();

// Starts the port-mapping tool with `arguments` (MappingToolArguments), waits for it at most
// `timeout_ms` (and ends the wait early when `stop` is set), and returns its exit code: 1 when it
// cannot be started, kMappingToolTimedOut when it did not end in time (it is then ended).
typedef int (*MappingToolRunner)(const std::vector<std::string>& arguments, int timeout_ms,
                                 const std::atomic<bool>* stop);
constexpr int kMappingToolTimedOut = 0x102;
// The programs install the runner that starts the tool from their folder; without one every run
// answers 1 (the tool cannot be started).
void SetMappingToolRunner(MappingToolRunner runner);

class UpnpAdapter {
public:
    enum State { kMade = 0, kProbing = 1, kDone = 2 };

    UpnpAdapter() = default;
    virtual ~UpnpAdapter() = default;
    UpnpAdapter(const UpnpAdapter&) = delete;
    UpnpAdapter& operator=(const UpnpAdapter&) = delete;

    void SetLocalIp(const std::string& ip) { local_ip_ = ip; }
    const std::string& GetLocalIp() const { return local_ip_; }
    const std::string& GetRouterMac() const { return router_mac_; }
    int GetState() const { return state_.load(); }
    static uint16_t GetBasePort() { return g_upnpBasePort.load(); }

    // The result: the outside address of the last successful probe (host byte order) and, once
    // the adapter is public or mapped, its three outside ports.
    UpnpAddressEntry& entry() { return entry_; }

    // Probes and, behind a NAT, maps; true when the adapter is public or mapped.
    bool CheckPorts();
    // Runs the tool for the three outside ports; its exit code (1: it could not be started).
    virtual int RunMappingTool(const uint16_t outside[3]);
    // The exit code of the last tool run (-1 before any).
    int LastToolExitCode() const { return last_tool_exit_code_; }

    // A flag that, once set, ends the probes and the tool's wait early.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    void SetProbeLimits(const StunProbeLimits& limits) { limits_ = limits; }
    void SetToolTimeout(int milliseconds) { tool_timeout_ms_ = milliseconds; }

protected:
    // One TCP-STUN probe of `server` from this adapter.
    virtual bool Probe(const talk_base::SocketAddress& server, uint32_t* address, uint16_t* port);
    bool Stopping() const { return stop_ && stop_->load(); }

private:
    UpnpAddressEntry entry_;
    std::atomic<int> state_{kMade};
    std::string router_mac_;  // never filled
    std::string local_ip_;
    const std::atomic<bool>* stop_ = nullptr;
    StunProbeLimits limits_;
    int tool_timeout_ms_ = 120000;
    int last_tool_exit_code_ = -1;
};
