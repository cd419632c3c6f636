// Mapping ports through the network's UPnP gateway (miniupnpc): discovery from the local address,
// one TCP mapping per pair, an optional read-back of each, and removal of what was added when a
// later mapping fails.
#pragma once

#include <string>

#include "compat/cvupnp/portable/cvupnp_options.h"

namespace cvupnp {

// One of the ExitCode values; `report` receives a line per step for the tool's output.
int MapPorts(const Options& options, std::string* report);

}  // namespace cvupnp
