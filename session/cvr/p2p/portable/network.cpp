/*
 * Lists the computer's IPv4 interfaces and keeps one lasting Network object for each name.
 * GetNetworks has ListAdapters fill a local list first, then, under the mutex, matches it by name
 * with the objects it holds, so a pointer is reused only while the name stays the same.
 */
#include "session/cvr/p2p/portable/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "compat/jingle/portable/socketaddress.h"

namespace talk_base {

std::string Network::ToString() const {
    return "Net[" + name_ + ":" + SocketAddress::IPToString(ip_) + "]";
}

bool NetworkManager::GetNetworks(std::vector<Network*>* networks) {
    std::vector<std::pair<std::string, uint32_t>> adapters;
    if (!ListAdapters(&adapters)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    networks->clear();
    for (const auto& adapter : adapters) {
        // A new name gets an empty pointer here, filled below; entries are never erased, so
        // pointers handed out earlier outlive their adapter.
        std::unique_ptr<Network>& network = networks_[adapter.first];
        if (!network) {
            network.reset(new Network(adapter.first, adapter.second));
        } else {
            network->set_ip(adapter.second);
        }
        networks->push_back(network.get());
    }
    return true;
}

bool BasicNetworkManager::ListAdapters(std::vector<std::pair<std::string, uint32_t>>* adapters) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test comes first.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const uint8_t* b = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        const uint32_t ip =
            uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (ip == 0) {
            continue;
        }
        // One network per adapter: a second address of an adapter gets a name of its own.
        std::string name = i->ifa_name;
        for (const auto& known : *adapters) {
            if (known.first == name) {
                name += ":" + SocketAddress::IPToString(ip);
                break;
            }
        }
        adapters->emplace_back(name, ip);
    }
    freeifaddrs(list);
    return true;
}

}  // namespace talk_base
