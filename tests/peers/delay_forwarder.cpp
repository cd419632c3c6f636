// The delaying and losing link of the namespace tests: a middle namespace routes what it
// forwards into a TUN device (policy routing: "ip rule add iif <link> lookup N", table N
// "default dev <tun>"), and this program reads each packet from the TUN, drops it with the given
// probability or holds it for the given delay, then writes it back; a packet written back
// enters the namespace as if it came in on the TUN and is routed on by the main table.
//   delay_forwarder TUN DELAY_MS LOSS_PERCENT SEED STATS_FILE
// Makes the TUN device TUN (IPv4 packets, no packet information) in the caller's namespace,
// prints "ready" once it is open (the caller then sets it up and routes through it), and runs
// until SIGTERM or SIGINT. Every packet is held DELAY_MS from its arrival (so both directions
// through the namespace get DELAY_MS each), in arrival order; each is dropped independently
// with probability LOSS_PERCENT / 100 (fractions allowed), drawn from a generator seeded with
// SEED. What is held is bounded (kMaxHeldBytes): a packet that would exceed it is dropped and
// counted apart, as a full router queue would. On its way out (and on SIGUSR1) it writes
// "read N forwarded N dropped N overflow N failed N" to STATS_FILE (failed: writes the TUN
// refused).
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

const size_t kMaxPacket = 65536;
const size_t kMaxHeldBytes = 32 * 1024 * 1024;

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_report = 0;

void OnStop(int) {
    g_stop = 1;
}
void OnReport(int) {
    g_report = 1;
}

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Held {
    int64_t due_ns;
    std::vector<char> bytes;
};

struct Counts {
    uint64_t read = 0, forwarded = 0, dropped = 0, overflow = 0, failed = 0;
};

bool WriteStats(const std::string& path, const Counts& c) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(
        f, "read %llu forwarded %llu dropped %llu overflow %llu failed %llu\n",
        static_cast<unsigned long long>(c.read), static_cast<unsigned long long>(c.forwarded),
        static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.overflow),
        static_cast<unsigned long long>(c.failed));
    bool ok = std::fclose(f) == 0;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

int OpenTun(const std::string& name) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        close(fd);
        return -1;
    }
    // Reads never wait: the loop waits in poll.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: delay_forwarder TUN DELAY_MS LOSS_PERCENT SEED STATS_FILE\n");
        return 2;
    }
    const std::string tun_name = argv[1];
    char* end = nullptr;
    const double delay_ms = std::strtod(argv[2], &end);
    if (*end != '\0' || delay_ms < 0 || delay_ms > 10000) {
        std::fprintf(stderr, "delay_forwarder: the delay is not 0 to 10000 ms: %s\n", argv[2]);
        return 2;
    }
    const double loss = std::strtod(argv[3], &end);
    if (*end != '\0' || loss < 0 || loss > 100) {
        std::fprintf(stderr, "delay_forwarder: the loss is not 0 to 100 percent: %s\n", argv[3]);
        return 2;
    }
    const unsigned long seed = std::strtoul(argv[4], &end, 10);
    if (*end != '\0') {
        std::fprintf(stderr, "delay_forwarder: the seed is not a number: %s\n", argv[4]);
        return 2;
    }
    const std::string stats_path = argv[5];
    const int64_t delay_ns = static_cast<int64_t>(delay_ms * 1e6);

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnReport;
    sigaction(SIGUSR1, &sa, nullptr);

    int fd = OpenTun(tun_name);
    if (fd < 0) {
        std::fprintf(stderr, "delay_forwarder: cannot make the TUN device %s: %s\n",
                     tun_name.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::mt19937_64 random(seed);
    std::bernoulli_distribution lose(loss / 100.0);
    std::deque<Held> held;
    size_t held_bytes = 0;
    Counts counts;
    std::vector<char> buffer(kMaxPacket);

    while (!g_stop) {
        if (g_report) {
            g_report = 0;
            WriteStats(stats_path, counts);
        }
        // Wait for a packet, or until the first held one is due.
        timespec wait{};
        timespec* timeout = nullptr;
        if (!held.empty()) {
            int64_t left = held.front().due_ns - NowNs();
            if (left < 0)
                left = 0;
            wait.tv_sec = left / 1000000000;
            wait.tv_nsec = left % 1000000000;
            timeout = &wait;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ppoll(&p, 1, timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "delay_forwarder: poll: %s\n", std::strerror(errno));
            break;
        }
        if (ready > 0 && (p.revents & POLLIN)) {
            // Take what is waiting (bounded, so that due packets are not held up behind a
            // flood).
            for (int i = 0; i < 256; ++i) {
                ssize_t n = read(fd, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                ++counts.read;
                if (lose(random)) {
                    ++counts.dropped;
                    continue;
                }
                if (held_bytes + size_t(n) > kMaxHeldBytes) {
                    ++counts.overflow;
                    continue;
                }
                held.push_back(Held{NowNs() + delay_ns,
                                    std::vector<char>(buffer.begin(), buffer.begin() + n)});
                held_bytes += size_t(n);
            }
        }
        const int64_t now = NowNs();
        while (!held.empty() && held.front().due_ns <= now) {
            const std::vector<char>& bytes = held.front().bytes;
            // A TUN write takes the whole packet or fails; either way it leaves the queue.
            if (write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()))
                ++counts.forwarded;
            else
                ++counts.failed;
            held_bytes -= bytes.size();
            held.pop_front();
        }
    }
    close(fd);
    if (!WriteStats(stats_path, counts)) {
        std::fprintf(stderr, "delay_forwarder: cannot write %s\n", stats_path.c_str());
        return 1;
    }
    return 0;
}
