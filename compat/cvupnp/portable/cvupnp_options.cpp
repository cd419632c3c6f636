/*
 * Turns the command line into Options, or into an error text for the user. Options are read one by
 * one up to -a; what follows it is taken as port pairs only. The first mistake ends the parse, and
 * the options may then be partly filled, so they are of use only after a true result.
 */
#include "compat/cvupnp/portable/cvupnp_options.h"

#include <arpa/inet.h>
#include <cstdlib>

namespace cvupnp {

const char kUsageText[] =
    "usage: cvupnp.exe [-c] [-m LOCAL_ADDRESS] [-d MILLISECONDS] -a LOCAL_PORT OUTSIDE_PORT "
    "[LOCAL_PORT OUTSIDE_PORT ...]\n"
    "Has the network's UPnP gateway lead each OUTSIDE_PORT (TCP) to LOCAL_PORT of this "
    "computer.\n"
    "  -c  check: read every mapping back from the gateway after adding it\n"
    "  -m  the local IPv4 address the mappings lead to; the discovery is sent from it\n"
    "  -d  how long to wait for the gateway's discovery answers (default 2000)\n"
    "exit codes:\n"
    "  0     the mappings are in place\n"
    "  2     the command line is not understood\n"
    "  3     no UPnP gateway answered\n"
    "  4     a mapping read back does not lead to this computer\n"
    "  5     no local address is known\n"
    "  6     the gateway's answer could not be read\n"
    "  1000+N  the gateway refused a mapping with UPnP error code N\n"
    "Mappings added before a failure are removed again.\n";

namespace {

bool ParseNumber(const std::string& text, long low, long high, long* value) {
    // At most six characters keep strtol far from overflow. Leading zeros count too: "000080"
    // gives 80, while "0000080" is refused.
    if (text.empty() || text.size() > 6) {
        return false;
    }
    // strtol alone would accept "+80", " 80" or "80x"; checking for digits first rules these out.
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    *value = strtol(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    *options = Options();
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-c") {
            options->check = true;
        } else if (a == "-m" || a == "-d") {
            if (i + 1 >= arguments.size()) {
                *error = a + " needs a value";
                return false;
            }
            // Stepping over the value here keeps the loop from reading it as an option. In "-m -c"
            // the "-c" is taken as the address and refused.
            const std::string& value = arguments[++i];
            if (a == "-m") {
                in_addr parsed;
                // The parsed address serves only as a check; the text itself is kept.
                if (inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
                    *error = "not an IPv4 address: " + value;
                    return false;
                }
                options->local_ip = value;
            } else {
                long ms = 0;
                if (!ParseNumber(value, 1, 60000, &ms)) {
                    *error = "not a wait from 1 to 60000 milliseconds: " + value;
                    return false;
                }
                options->discover_ms = static_cast<int>(ms);
            }
        } else if (a == "-a") {
            // The break skips the loop's own increment, so i is moved past -a by hand to the first
            // port.
            ++i;
            break;
        } else {
            *error = "unknown option: " + a;
            return false;
        }
    }
    // Without -a the loop ends with i at the size, so left is 0 and the same error covers it. For
    // "-c -a 80 8080", i is 2 and left is 2.
    const size_t left = arguments.size() >= i ? arguments.size() - i : 0;
    if (left == 0 || left % 2 != 0) {
        *error = "-a needs pairs of LOCAL_PORT OUTSIDE_PORT";
        return false;
    }
    for (; i < arguments.size(); i += 2) {
        long local = 0, outside = 0;
        if (!ParseNumber(arguments[i], 1, 65535, &local) ||
            !ParseNumber(arguments[i + 1], 1, 65535, &outside)) {
            *error = "not a port from 1 to 65535: " + arguments[i] + " " + arguments[i + 1];
            return false;
        }
        // The range check above makes the casts to 16 bits lossless.
        options->pairs.push_back({static_cast<uint16_t>(local), static_cast<uint16_t>(outside)});
    }
    return true;
}

}  // namespace cvupnp
