// A virtual-clock datagram link between two pseudo-TCP endpoints, each either our
// cricket::PseudoTcp or libnice's PseudoTcpSocket (the interop peer). The link can drop,
// duplicate, delay and reorder packets, deterministically from a seed. Shared by the pseudo-TCP
// tests and the throughput benchmark.
#pragma once

#include <nice/pseudotcp.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "session/cvr/media/portable/pseudotcp.h"

namespace ptcp_sim {

// libnice's pseudo-TCP reads its clock from GLib's monotonic clock (its own time setter is not
// exported). This program's definition of that clock takes the place of GLib's for libnice, so
// that both ends run on the link's virtual milliseconds; 0 means the real clock.
inline uint64_t g_virtual_now_ms = 0;

}  // namespace ptcp_sim

extern "C" gint64 g_get_monotonic_time(void) {
    if (ptcp_sim::g_virtual_now_ms) {
        return gint64(ptcp_sim::g_virtual_now_ms) * 1000;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return gint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace ptcp_sim {

struct LinkConditions {
    double loss = 0;         // chance that a packet is lost
    double duplicate = 0;    // chance that a packet arrives twice
    uint32_t delay_ms = 10;  // one-way delay
    uint32_t jitter_ms = 0;  // extra random delay up to this: packets overtake each other
    uint32_t seed = 1;
};

class Simulation;

// One side of the link.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual void Connect() = 0;
    virtual int Send(const char* data, size_t len) = 0;
    virtual int Recv(char* buf, size_t len) = 0;
    virtual void Packet(const char* data, size_t len) = 0;
    virtual void Clock() = 0;
    // Absolute virtual time of the next clock, or false.
    virtual bool NextClock(uint64_t* when) = 0;
    virtual bool Open() const = 0;
    virtual bool Closed() const = 0;
    virtual void SetMtu(uint16_t mtu) = 0;
    virtual const char* Name() const = 0;

    Simulation* sim = nullptr;
    int side = 0;
};

class Simulation {
public:
    explicit Simulation(const LinkConditions& conditions)
        : conditions_(conditions), rng_(conditions.seed) {}

    uint32_t now() const { return now_; }

    void Attach(Endpoint* a, Endpoint* b) {
        ends_[0] = a;
        ends_[1] = b;
        a->sim = this;
        a->side = 0;
        b->sim = this;
        b->side = 1;
    }

    // Called by an endpoint that writes a packet.
    void Write(int from, const char* data, size_t len) {
        ++packets_written_;
        if (drop_all_ || Chance(conditions_.loss)) {
            ++packets_dropped_;
            return;
        }
        int copies = Chance(conditions_.duplicate) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            uint32_t delay = conditions_.delay_ms;
            if (conditions_.jitter_ms) {
                delay += uint32_t(rng_() % (conditions_.jitter_ms + 1));
            }
            InFlight p;
            p.when = uint64_t(now_) + delay;
            p.serial = serial_++;
            p.to = 1 - from;
            p.bytes.assign(data, data + len);
            queue_.push(std::move(p));
        }
    }

    // Runs events until `done` holds or the virtual time passes `limit_ms`; false on time-out.
    template <class Done>
    bool RunUntil(Done done, uint32_t limit_ms) {
        uint32_t end = now_ + limit_ms;
        uint32_t last = now_;
        uint64_t spins = 0;
        while (!done()) {
            // A clock that asks again and again at the same moment would never end.
            spins = (now_ == last) ? spins + 1 : 0;
            last = now_;
            if (spins > 1000000) {
                return false;
            }
            uint64_t next = uint64_t(end) + 1;
            for (Endpoint* e : ends_) {
                uint64_t when;
                if (e->NextClock(&when)) {
                    next = std::min(next, std::max<uint64_t>(when, now_));
                }
            }
            if (!queue_.empty()) {
                next = std::min(next, std::max<uint64_t>(queue_.top().when, now_));
            }
            if (next > end) {
                return false;
            }
            now_ = uint32_t(next);
            while (!queue_.empty() && queue_.top().when <= now_) {
                InFlight p = queue_.top();
                queue_.pop();
                ends_[p.to]->Packet(p.bytes.data(), p.bytes.size());
            }
            for (Endpoint* e : ends_) {
                uint64_t when;
                if (e->NextClock(&when) && when <= now_) {
                    e->Clock();
                }
            }
            if (pump_) {
                pump_();
            }
        }
        return true;
    }

    void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
    void DropAll(bool drop) { drop_all_ = drop; }
    uint64_t packets_written() const { return packets_written_; }
    uint64_t packets_dropped() const { return packets_dropped_; }

private:
    struct InFlight {
        uint64_t when;
        uint64_t serial;
        int to;
        std::vector<char> bytes;
        bool operator>(const InFlight& o) const {
            return when != o.when ? when > o.when : serial > o.serial;
        }
    };

    bool Chance(double p) {
        return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p;
    }

    LinkConditions conditions_;
    std::mt19937 rng_;
    uint32_t now_ = 1000;  // never 0, which stands for the real clock
    uint64_t serial_ = 0;
    uint64_t packets_written_ = 0;
    uint64_t packets_dropped_ = 0;
    bool drop_all_ = false;
    Endpoint* ends_[2] = {nullptr, nullptr};
    std::priority_queue<InFlight, std::vector<InFlight>, std::greater<InFlight>> queue_;
    std::function<void()> pump_;
};

// Our pseudo-TCP.
class OursEndpoint : public Endpoint, public cricket::IPseudoTcpNotify {
public:
    explicit OursEndpoint(cricket::CVR_BaseChannel* owner = nullptr) : tcp_(this, 0, owner) {}

    void Attach() {
        tcp_.SetClock([this] { return sim->now(); });
    }
    void Connect() override {
        Attach();
        tcp_.Connect();
    }
    int Send(const char* data, size_t len) override { return tcp_.Send(data, len); }
    int Recv(char* buf, size_t len) override { return tcp_.Recv(buf, len); }
    void Packet(const char* data, size_t len) override {
        ++handed_packets;
        handed_bytes += len;
        tcp_.NotifyPacket(data, len);
    }
    void Clock() override { tcp_.NotifyClock(sim->now()); }
    bool NextClock(uint64_t* when) override {
        long timeout = 0;
        if (!tcp_.GetNextClock(sim->now(), timeout)) {
            return false;
        }
        *when = uint64_t(sim->now()) + uint64_t(timeout);
        return true;
    }
    bool Open() const override { return opened; }
    bool Closed() const override { return closed; }
    void SetMtu(uint16_t mtu) override { tcp_.NotifyMTU(mtu); }
    const char* Name() const override { return "ours"; }

    cricket::PseudoTcp& tcp() { return tcp_; }

    void OnTcpOpen(cricket::PseudoTcp*) override { opened = true; }
    void OnTcpReadable(cricket::PseudoTcp*) override { ++readable; }
    void OnTcpWriteable(cricket::PseudoTcp*) override { ++writeable; }
    void OnTcpClosed(cricket::PseudoTcp*, uint32_t error) override {
        closed = true;
        close_error = error;
    }
    WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override {
        if (too_large_above && len > too_large_above) {
            return WR_TOO_LARGE;
        }
        ++packets;
        payload_bytes += len - cricket::PseudoTcp::kHeaderSize;
        if (len > cricket::PseudoTcp::kHeaderSize) {
            ++data_packets;
        }
        sim->Write(side, buffer, len);
        return WR_SUCCESS;
    }

    bool opened = false, closed = false;
    uint32_t close_error = 0;
    int readable = 0, writeable = 0;
    uint64_t packets = 0, data_packets = 0, payload_bytes = 0;
    uint64_t handed_packets = 0, handed_bytes = 0;
    size_t too_large_above = 0;  // the transport refuses packets longer than this (0: none)

private:
    cricket::PseudoTcp tcp_;
};

// libnice's PseudoTcpSocket.
class NiceEndpoint : public Endpoint {
public:
    // Non-zero sizes replace libnice's own receive and send buffer sizes.
    explicit NiceEndpoint(guint rcv_buf = 0, guint snd_buf = 0) {
        PseudoTcpCallbacks callbacks = {this, &Opened, &Readable, &Writable, &ClosedCb, &Write};
        sock_ = pseudo_tcp_socket_new(0, &callbacks);
        if (rcv_buf) {
            g_object_set(sock_, "rcv-buf", rcv_buf, nullptr);
        }
        if (snd_buf) {
            g_object_set(sock_, "snd-buf", snd_buf, nullptr);
        }
    }
    ~NiceEndpoint() override { g_object_unref(sock_); }

    void Connect() override {
        Sync();
        pseudo_tcp_socket_connect(sock_);
    }
    int Send(const char* data, size_t len) override {
        Sync();
        return pseudo_tcp_socket_send(sock_, data, guint32(len));
    }
    int Recv(char* buf, size_t len) override {
        Sync();
        return pseudo_tcp_socket_recv(sock_, buf, len);
    }
    void Packet(const char* data, size_t len) override {
        Sync();
        pseudo_tcp_socket_notify_packet(sock_, data, guint32(len));
    }
    void Clock() override {
        Sync();
        pseudo_tcp_socket_notify_clock(sock_);
    }
    bool NextClock(uint64_t* when) override {
        Sync();
        guint64 timeout = 0;
        if (!pseudo_tcp_socket_get_next_clock(sock_, &timeout)) {
            return false;
        }
        *when = timeout;
        return true;
    }
    bool Open() const override { return opened; }
    bool Closed() const override { return closed; }
    void SetMtu(uint16_t mtu) override {
        Sync();
        pseudo_tcp_socket_notify_mtu(sock_, mtu);
    }
    const char* Name() const override { return "libnice"; }

    bool opened = false, closed = false;

private:
    void Sync() {
        if (sim) {
            g_virtual_now_ms = sim->now();
        }
    }
    static void Opened(PseudoTcpSocket*, gpointer self) {
        static_cast<NiceEndpoint*>(self)->opened = true;
    }
    static void Readable(PseudoTcpSocket*, gpointer) {}
    static void Writable(PseudoTcpSocket*, gpointer) {}
    static void ClosedCb(PseudoTcpSocket*, guint32, gpointer self) {
        static_cast<NiceEndpoint*>(self)->closed = true;
    }
    static PseudoTcpWriteResult Write(PseudoTcpSocket*, const gchar* buffer, guint32 len,
                                      gpointer self) {
        NiceEndpoint* e = static_cast<NiceEndpoint*>(self);
        e->sim->Write(e->side, buffer, len);
        return WR_SUCCESS;
    }

    PseudoTcpSocket* sock_;
};

inline std::unique_ptr<Endpoint> MakeEndpoint(bool ours) {
    if (ours) {
        return std::make_unique<OursEndpoint>();
    }
    return std::make_unique<NiceEndpoint>();
}

inline std::vector<char> Pattern(size_t n, uint32_t seed) {
    std::vector<char> v(n);
    std::mt19937 rng(seed);
    for (auto& c : v) {
        c = char(rng());
    }
    return v;
}

// Moves `a_to_b` from a to b and `b_to_a` from b to a at once, after a connects. The received
// bytes are kept in `received[0]` (at a) and `received[1]` (at b). False (with `why`) when the
// connection does not open or the transfer does not end within the virtual time limit.
struct Transfer {
    std::vector<char> received[2];
    uint32_t elapsed_ms = 0;
    std::string why;

    bool Run(Simulation& sim, Endpoint& a, Endpoint& b, const std::vector<char>& a_to_b,
             const std::vector<char>& b_to_a, uint16_t mtu, uint32_t limit_ms) {
        sim.Attach(&a, &b);
        if (auto* o = dynamic_cast<OursEndpoint*>(&b)) {
            o->Attach();
        }
        if (mtu) {
            a.SetMtu(mtu);
            b.SetMtu(mtu);
        }
        uint32_t start = sim.now();
        a.Connect();
        if (!sim.RunUntil([&] { return a.Open() && b.Open(); }, limit_ms)) {
            why = "the connection did not open";
            return false;
        }
        const std::vector<char>* out[2] = {&a_to_b, &b_to_a};
        // Room for everything up front: growing the buffers would cost more than either stack.
        received[1].reserve(a_to_b.size());
        received[0].reserve(b_to_a.size());
        size_t sent[2] = {0, 0};
        Endpoint* ends[2] = {&a, &b};
        std::vector<char> buf(65536);
        auto pump = [&] {
            for (int i = 0; i < 2; ++i) {
                while (sent[i] < out[i]->size()) {
                    size_t n = std::min<size_t>(out[i]->size() - sent[i], 16384);
                    int r = ends[i]->Send(out[i]->data() + sent[i], n);
                    if (r <= 0) {
                        break;
                    }
                    sent[i] += size_t(r);
                }
                while (true) {
                    int r = ends[i]->Recv(buf.data(), buf.size());
                    if (r <= 0) {
                        break;
                    }
                    received[i].insert(received[i].end(), buf.data(), buf.data() + r);
                }
            }
        };
        sim.SetPump(pump);
        pump();
        bool done = sim.RunUntil(
            [&] {
                return received[1].size() >= a_to_b.size() && received[0].size() >= b_to_a.size();
            },
            limit_ms);
        sim.SetPump(nullptr);
        elapsed_ms = sim.now() - start;
        if (!done) {
            why = "the transfer did not end: " + std::to_string(received[1].size()) + " of " +
                  std::to_string(a_to_b.size()) + " and " + std::to_string(received[0].size()) +
                  " of " + std::to_string(b_to_a.size()) + " bytes arrived";
            return false;
        }
        return true;
    }
};

}  // namespace ptcp_sim
