// Pseudo-TCP segments from a peer, any bytes at all, handed to an established connection between
// its own traffic: the connection stays within its bounds (receive ring, send buffer, clock,
// time-out and segment size limits) and, when the stray segments leave it open, still carries
// the bytes its real peer sends: with no stray segment of its own conversation, the reader gets
// exactly a prefix of what the peer sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "session/cvr/media/portable/pseudotcp.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using cricket::PseudoTcp;

struct Side : cricket::IPseudoTcpNotify {
    std::vector<std::vector<char>>* outbox = nullptr;
    bool open = false, closed = false;
    void OnTcpOpen(PseudoTcp*) override { open = true; }
    void OnTcpReadable(PseudoTcp*) override {}
    void OnTcpWriteable(PseudoTcp*) override {}
    void OnTcpClosed(PseudoTcp*, uint32_t) override { closed = true; }
    WriteResult TcpWritePacket(PseudoTcp*, const char* buffer, size_t len) override {
        FUZZ_CHECK(len >= PseudoTcp::kHeaderSize && len <= PseudoTcp::kMaxPacket);
        outbox->emplace_back(buffer, buffer + len);
        return WR_SUCCESS;
    }
};

uint32_t g_now;

void Deliver(std::vector<std::vector<char>>& box, PseudoTcp& to) {
    std::vector<std::vector<char>> packets;
    packets.swap(box);
    for (auto& p : packets) {
        to.NotifyPacket(p.data(), p.size());
    }
}

void CheckBounds(PseudoTcp& tcp) {
    long timeout = -1;
    if (tcp.GetNextClock(g_now, timeout)) {
        FUZZ_CHECK(timeout >= 0 && timeout <= 60000);
    }
    FUZZ_CHECK(tcp.rto() >= 250 && tcp.rto() <= 3000);
    FUZZ_CHECK(tcp.mss() > 0 && tcp.mss() <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    g_now = 1000;
    std::vector<std::vector<char>> to_a, to_b;
    Side sa, sb;
    sa.outbox = &to_b;
    sb.outbox = &to_a;
    PseudoTcp a(&sa, 0, nullptr), b(&sb, 0, nullptr);
    a.SetClock([] { return g_now; });
    b.SetClock([] { return g_now; });
    a.Connect();
    for (int i = 0; i < 4; ++i) {  // the listening side opens on the delayed acknowledgement
        Deliver(to_b, b);
        Deliver(to_a, a);
        g_now += 100;
        a.NotifyClock(g_now);
        b.NotifyClock(g_now);
    }
    FUZZ_CHECK(sa.open && sb.open);

    std::vector<char> sent, got;
    std::vector<char> buf(70000);
    uint32_t counter = 0;
    bool stray = false;  // a segment of this conversation came from elsewhere
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {  // a stray segment for b
                uint16_t len = in.ConsumeIntegralInRange<uint16_t>(0, 2000);
                std::vector<char> seg = in.ConsumeBytes<char>(len);
                if (in.ConsumeBool() && seg.size() >= 4) {
                    seg[0] = seg[1] = seg[2] = seg[3] = 0;  // our conversation
                }
                if (seg.size() >= PseudoTcp::kHeaderSize && !seg[0] && !seg[1] && !seg[2] &&
                    !seg[3]) {
                    stray = true;
                }
                b.NotifyPacket(seg.data(), seg.size());
                break;
            }
            case 1: {  // a writes
                size_t n = in.ConsumeIntegralInRange<size_t>(1, 5000);
                std::vector<char> chunk(n);
                for (char& c : chunk) {
                    c = char(counter++ * 31);
                }
                int r = a.Send(chunk.data(), chunk.size());
                if (r > 0) {
                    sent.insert(sent.end(), chunk.begin(), chunk.begin() + r);
                    counter -= uint32_t(n - size_t(r));
                }
                break;
            }
            case 2:  // time passes
                g_now += in.ConsumeIntegralInRange<uint32_t>(0, 4000);
                a.NotifyClock(g_now);
                b.NotifyClock(g_now);
                break;
            case 3:
                b.NotifyMTU(in.ConsumeIntegral<uint16_t>());
                break;
        }
        Deliver(to_b, b);
        Deliver(to_a, a);
        int r;
        while ((r = b.Recv(buf.data(), buf.size())) > 0) {
            FUZZ_CHECK(r <= int(PseudoTcp::kReceiveBufferSize));
            got.insert(got.end(), buf.data(), buf.data() + r);
        }
        CheckBounds(a);
        CheckBounds(b);
    }
    if (!stray) {
        // Only the real peer spoke: what arrived is what it sent, in order.
        FUZZ_CHECK(got.size() <= sent.size());
        FUZZ_CHECK(std::equal(got.begin(), got.end(), sent.begin()));
    }
    return 0;
}
