// The port-mapping tool: cvupnp.exe [-c] [-m LOCAL_ADDRESS] -a LOCAL_PORT OUTSIDE_PORT ...
#include <cstdio>
#include <string>
#include <vector>

#include "compat/cvupnp/portable/cvupnp_options.h"
#include "compat/cvupnp/portable/port_mapper.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    cvupnp::Options options;
    std::string error;
    if (!cvupnp::ParseOptions(arguments, &options, &error)) {
        fprintf(stderr, "cvupnp: %s\n%s", error.c_str(), cvupnp::kUsageText);
        return cvupnp::kUsage;
    }
    std::string report;
    const int code = cvupnp::MapPorts(options, &report);
    fputs(report.c_str(), stdout);
    // The printed line keeps the whole code. Where a parent process sees only the low eight bits
    // of the exit status, as is usual on POSIX systems, 1718 would arrive as 182.
    fprintf(stdout, "cvupnp: exit code %d\n", code);
    return code;
}
