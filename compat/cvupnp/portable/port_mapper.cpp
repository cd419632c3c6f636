/*
 * Finds the network's UPnP gateway with miniupnpc and asks it to lead each outside TCP port to
 * this computer. The steps depend on each other: discovery gives the devices, the choice of
 * gateway gives the control URL and possibly the local address, and the mappings need both. The
 * pairs are then added in order, and the first failure removes those already added.
 */
#include "compat/cvupnp/portable/port_mapper.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>
#include <memory>

namespace cvupnp {

namespace {

// A refused mapping: 1000 + its UPnP error code; anything else that failed: kGatewayFailed.
int RefusedCode(int result) {
    // Error 718 gives 1718. Results outside 400 to 999, such as the library's own negative codes,
    // give 6.
    return result >= 400 && result < 1000 ? kRefusedBase + result : kGatewayFailed;
}

// Frees the URLs on whichever return MapPorts takes, provided that valid was set.
struct Gateway {
    UPNPUrls urls{};
    IGDdatas data{};
    bool valid = false;
    ~Gateway() {
        if (valid) {
            FreeUPNPUrls(&urls);
        }
    }
};

}  // namespace

// Text is appended to the report, which is not cleared first.
int MapPorts(const Options& options, std::string* report) {
    int error = 0;
    // A null interface leaves the choice to the library. Otherwise the pointer refers to the
    // string in options, which must stay unchanged during the discovery.
    const char* multicastIf = options.local_ip.empty() ? nullptr : options.local_ip.c_str();
    // No minissdpd: the discovery goes to the network itself.
    std::unique_ptr<UPNPDev, void (*)(UPNPDev*)> devices(
        upnpDiscover(options.discover_ms, multicastIf, "/nonexistent/minissdpd.sock",
                     UPNP_LOCAL_PORT_ANY, 0, 2, &error),
        &freeUPNPDevlist);
    if (!devices) {
        *report += "no UPnP device answered the discovery (error " + std::to_string(error) + ")\n";
        return kNoGateway;
    }
    Gateway gateway;
    char lanAddress[64] = {};
    const int igd = UPNP_GetValidIGD(devices.get(), &gateway.urls, &gateway.data, lanAddress,
                                     sizeof lanAddress);
    // This comes before the next check because a nonzero result other than 1 or 2 returns there,
    // and its URLs still have to be freed.
    gateway.valid = igd != 0;
    if (igd != 1 && igd != 2) {
        *report += "no Internet gateway among the UPnP devices\n";
        return kNoGateway;
    }
    // An address given by the user wins over the one found with the gateway.
    const std::string client = options.local_ip.empty() ? lanAddress : options.local_ip;
    if (client.empty()) {
        *report += "no local address to lead the ports to\n";
        return kNoLocalAddress;
    }
    *report += std::string("gateway ") + gateway.urls.controlURL + ", mapping to " + client + "\n";

    std::vector<std::string> added;
    // Only mappings added in this run are listed. The exit code stays that of the failure that led
    // here.
    auto undo = [&]() {
        for (const std::string& outside : added) {
            UPNP_DeletePortMapping(gateway.urls.controlURL, gateway.data.first.servicetype,
                                   outside.c_str(), "TCP", nullptr);
        }
    };
    for (const PortPair& pair : options.pairs) {
        const std::string outside = std::to_string(pair.outside);
        const std::string local = std::to_string(pair.local);
        // The lease "0" asks for a mapping that does not expire, and the null remote host admits
        // any sender.
        const int r = UPNP_AddPortMapping(gateway.urls.controlURL, gateway.data.first.servicetype,
                                          outside.c_str(), local.c_str(), client.c_str(),
                                          options.description.c_str(), "TCP", nullptr, "0");
        if (r != UPNPCOMMAND_SUCCESS) {
            *report += "mapping " + outside + " -> " + local + " refused: " + std::to_string(r) +
                       " " + strupnperror(r) + "\n";
            undo();
            return RefusedCode(r);
        }
        // Listed before the read-back, so that a failed check removes this mapping too.
        added.push_back(outside);
        *report += "mapped " + outside + " -> " + client + ":" + local + "\n";
        if (!options.check) {
            continue;
        }
        // Zeroed, so that a failed read-back reports empty strings. The port buffer holds "65535"
        // and its terminator.
        char inClient[40] = {}, inPort[6] = {}, desc[80] = {}, enabled[4] = {}, lease[16] = {};
        const int c = UPNP_GetSpecificPortMappingEntry(
            gateway.urls.controlURL, gateway.data.first.servicetype, outside.c_str(), "TCP",
            nullptr, inClient, inPort, desc, enabled, lease);
        // Address and port are compared as text, so the gateway must return them spelled exactly
        // as they were sent.
        if (c != UPNPCOMMAND_SUCCESS || client != inClient || local != inPort) {
            *report += "mapping " + outside + " read back as " + inClient + ":" + inPort + " (" +
                       std::to_string(c) + ")\n";
            undo();
            return kCheckFailed;
        }
    }
    return kMapped;
}

}  // namespace cvupnp
