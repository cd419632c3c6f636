// This computer's networks as the port allocator sees them: one per network adapter with an
// IPv4 address (loopback aside), named after the adapter, in the libjingle manner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talk_base {

class Network {
public:
    Network(const std::string& name, uint32_t ip) : name_(name), ip_(ip) {}
    const std::string& name() const { return name_; }
    // The adapter's address (host byte order); it may change while the adapter stays.
    uint32_t ip() const { return ip_; }
    void set_ip(uint32_t ip) { ip_ = ip; }
    // The estimated quality of the network (1: good); nothing measures it here.
    double quality() const { return 1.0; }
    // "Net[" name ":" address "]".
    std::string ToString() const;

private:
    std::string name_;
    uint32_t ip_;
};

class NetworkManager {
public:
    virtual ~NetworkManager() = default;
    // The networks as they stand now. A network keeps its object (and pointer) for the
    // manager's life; its address follows the adapter's. False when they cannot be listed.
    bool GetNetworks(std::vector<Network*>* networks);

protected:
    // The adapters with their addresses (name, address in host byte order).
    virtual bool ListAdapters(std::vector<std::pair<std::string, uint32_t>>* adapters) = 0;

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Network>> networks_;
};

// The system's adapters that are up and have an IPv4 address other than loopback.
class BasicNetworkManager : public NetworkManager {
protected:
    bool ListAdapters(std::vector<std::pair<std::string, uint32_t>>* adapters) override;
};

}  // namespace talk_base
