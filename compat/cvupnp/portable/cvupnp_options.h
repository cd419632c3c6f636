// The port-mapping tool's command line and exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvupnp {

// Exit codes.
enum ExitCode {
    kMapped = 0,          // the three mappings are in place
    kUsage = 2,           // the command line is not understood
    kNoGateway = 3,       // no UPnP gateway answered the discovery
    kCheckFailed = 4,     // -c: a mapping read back does not lead to this computer's port
    kNoLocalAddress = 5,  // no -m and the gateway's discovery gave no local address
    kGatewayFailed = 6,   // the gateway's answer could not be read (not a UPnP error code)
    kRefusedBase = 1000,  // 1000 + the UPnP error code with which the gateway refused a mapping
};

extern const char kUsageText[];

struct PortPair {
    uint16_t local = 0;    // the service port on this computer
    uint16_t outside = 0;  // the gateway's outside port that is to lead to it
};

struct Options {
    bool check = false;    // -c: read every mapping back after adding it
    std::string local_ip;  // -m: the local address (mapping target, multicast interface)
    std::vector<PortPair> pairs;
    int discover_ms = 2000;  // -d: how long to wait for the gateway's discovery answers
    std::string description = "cvupnp";
};

// False with `error` set when the arguments (without the program name) are not understood.
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);

}  // namespace cvupnp
