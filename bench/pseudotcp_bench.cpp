// Throughput of our pseudo-TCP against libnice's over the same virtual links, in one run:
// each pairs two connections of one kind (ours with ours, libnice with libnice), moves the same
// bytes one way over the same link (same delay, same losses from the same seed) and reports
//   - protocol throughput: bytes per second of virtual link time (window, recovery, clocks),
//   - processing throughput: bytes per second of real (CPU) time spent running both ends,
// and the ratio ours / libnice of each.
// Then the same pseudo-TCP (ours, with its windows) over two real transports on loopback: our
// peer-to-peer transport channels against a pair of libnice agents in their Google-compatible
// mode (pseudotcp_transport.h); the wall time of moving the bytes gives MB/s.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/pseudotcp_transport.h"
#include "tests/native/pseudotcp_sim.h"

using namespace ptcp_sim;

namespace {

struct Result {
    bool ok = false;
    double virtual_mb_s = 0;
    double cpu_mb_s = 0;
};

// `nice_buffers`: libnice runs with our buffer sizes (32768 receive, 49152 send) instead of its
// own, which shows what the window alone accounts for. The transfer runs `repeats` times: the
// virtual time is the same each time (same seed), the processing time is the fastest run's, so
// that other work on a busy machine counts as little as it can.
Result Measure(bool ours, const LinkConditions& link, size_t bytes, bool nice_buffers = false,
               int repeats = 5) {
    std::vector<char> data = Pattern(bytes, 1);
    Result r;
    double best_wall = 0;
    for (int i = 0; i < repeats; ++i) {
        Simulation sim(link);
        std::unique_ptr<Endpoint> a, b;
        if (nice_buffers) {
            a = std::make_unique<NiceEndpoint>(cricket::PseudoTcp::kReceiveBufferSize,
                                               cricket::PseudoTcp::kSendBufferSize);
            b = std::make_unique<NiceEndpoint>(cricket::PseudoTcp::kReceiveBufferSize,
                                               cricket::PseudoTcp::kSendBufferSize);
        } else {
            a = MakeEndpoint(ours);
            b = MakeEndpoint(ours);
        }
        Transfer t;
        auto start = std::chrono::steady_clock::now();
        bool ran = t.Run(sim, *a, *b, data, {}, 1492, 3600000);
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ran || t.received[1] != data) {
            fprintf(stderr, "%s: %s\n", ours ? "ours" : "libnice",
                    ran ? "the bytes differ" : t.why.c_str());
            return Result();
        }
        if (i == 0 || wall < best_wall) {
            best_wall = wall;
        }
        r.virtual_mb_s = double(bytes) / 1e6 / (t.elapsed_ms / 1000.0);
    }
    r.ok = true;
    r.cpu_mb_s = double(bytes) / 1e6 / best_wall;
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
    printf("%-26s %12s %12s %7s   %12s %12s %7s\n", "link", "ours MB/s", "libnice MB/s", "ratio",
           "ours CPU", "libnice CPU", "ratio");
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
    // The same links, libnice at our buffer sizes: how much of the difference is the window.
    printf("\nlibnice with our buffer sizes (receive %u, send %u), virtual MB/s:\n",
           cricket::PseudoTcp::kReceiveBufferSize, cricket::PseudoTcp::kSendBufferSize);
    for (const Case& c : cases) {
        Result ours = Measure(true, c.link, bytes, false, 1);
        Result nice = Measure(false, c.link, bytes, true, 1);
        if (!ours.ok || !nice.ok) {
            ++failed;
            continue;
        }
        printf("%-26s %12.3f %12.3f %7.2f\n", c.name, ours.virtual_mb_s, nice.virtual_mb_s,
               ours.virtual_mb_s / nice.virtual_mb_s);
    }
    // Over the two transports on loopback, our pseudo-TCP at both ends of each.
    printf("\nour pseudo-TCP over real transports on loopback (best of 3), wall-time MB/s:\n");
    printf("%-26s %12s %12s %7s\n", "transport", "ours", "libnice", "ratio");
    const double over_ours = transport_bench::Measure(true, bytes, 3);
    const double over_nice = transport_bench::Measure(false, bytes, 3);
    if (over_ours <= 0 || over_nice <= 0) {
        ++failed;
    } else {
        printf("%-26s %12.1f %12.1f %7.2f\n", "127.0.0.1, UDP", over_ours, over_nice,
               over_ours / over_nice);
    }
    return failed ? 1 : 0;
}
