// Throughput of our pseudo-TCP against libnice's over the same virtual links, in one run:
// each pairs two connections of one kind (ours with ours, libnice with libnice), moves the same
// bytes one way over the same link (same delay, same losses from the same seed) and reports
//   - protocol throughput: bytes per second of virtual link time (window, recovery, clocks),
//   - processing throughput: bytes per second of real (CPU) time spent running both ends,
// and the ratio ours / libnice of each.
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/native/pseudotcp_sim.h"

using namespace ptcp_sim;

namespace {

struct Result {
    bool ok = false;
    double virtual_mb_s = 0;
    double cpu_mb_s = 0;
};

Result Measure(bool ours, const LinkConditions& link, size_t bytes) {
    Simulation sim(link);
    auto a = MakeEndpoint(ours);
    auto b = MakeEndpoint(ours);
    std::vector<char> data = Pattern(bytes, 1);
    Transfer t;
    auto start = std::chrono::steady_clock::now();
    Result r;
    r.ok = t.Run(sim, *a, *b, data, {}, 1492, 3600000) && t.received[1] == data;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok) {
        fprintf(stderr, "%s: %s\n", ours ? "ours" : "libnice", t.why.c_str());
        return r;
    }
    r.virtual_mb_s = double(bytes) / 1e6 / (t.elapsed_ms / 1000.0);
    r.cpu_mb_s = double(bytes) / 1e6 / wall;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t bytes = argc > 1 ? size_t(std::stoul(argv[1])) : size_t(8) << 20;
    struct Case {
        const char* name;
        LinkConditions link;
    } cases[] = {
        {"lossless, 10 ms one way", {0, 0, 10, 0, 1}},
        {"2 % loss, 10 ms one way", {0.02, 0, 10, 0, 2}},
    };
    printf("%zu bytes one way, MTU 1492, both ends of one kind\n", bytes);
    printf("%-26s %12s %12s %7s   %12s %12s %7s\n", "link", "ours MB/s", "libnice MB/s",
           "ratio", "ours CPU", "libnice CPU", "ratio");
    printf("%-26s %12s %12s %7s   %12s %12s %7s\n", "", "(virtual)", "(virtual)", "", "MB/s",
           "MB/s", "");
    int failed = 0;
    for (const Case& c : cases) {
        Result ours = Measure(true, c.link, bytes);
        Result nice = Measure(false, c.link, bytes);
        if (!ours.ok || !nice.ok) {
            ++failed;
            continue;
        }
        printf("%-26s %12.3f %12.3f %7.2f   %12.1f %12.1f %7.2f\n", c.name, ours.virtual_mb_s,
               nice.virtual_mb_s, ours.virtual_mb_s / nice.virtual_mb_s, ours.cpu_mb_s,
               nice.cpu_mb_s, ours.cpu_mb_s / nice.cpu_mb_s);
    }
    return failed ? 1 : 0;
}
