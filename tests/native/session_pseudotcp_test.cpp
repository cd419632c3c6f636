// Our pseudo-TCP against libnice's PseudoTcpSocket (a port of the same protocol) and against
// itself, over a virtual-clock link; and its own rules: MTU advice, the step-down of the segment
// size, giving up, the clocks, back-pressure and the statistics.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/portable/byte_order.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/channel_info.h"
#include "tests/native/pseudotcp_sim.h"

using cricket::PseudoTcp;
using namespace ptcp_sim;

namespace {

// Ten minutes on the simulated clock. A run that has not met its condition by then returns false,
// so a stalled connection fails its test instead of looping for ever.
constexpr uint32_t kLimitMs = 600000;  // virtual time

struct LinkCase {
    const char* name;
    LinkConditions link;
    uint16_t mtu;  // advised to both sides; 0: none (libnice then keeps its own 65535)
    size_t bytes;  // each way
};

// The leading values of each link are the share of packets lost, the share duplicated, the one-way
// delay in milliseconds and a spread that reorders packets. Row names become part of the test
// names through CaseName, so they must still differ once punctuation has turned into underscores.
const LinkCase kLinkCases[] = {
    {"lossless", {0, 0, 10, 0, 1}, 1492, 300000},
    {"loss 2%", {0.02, 0, 10, 0, 2}, 1492, 300000},
    {"reordering", {0, 0, 5, 40, 3}, 1492, 200000},
    {"duplication", {0, 0.05, 10, 0, 4}, 1492, 200000},
    {"long delay", {0, 0, 250, 0, 5}, 1492, 200000},
    {"loss, reordering and duplication", {0.02, 0.02, 20, 30, 6}, 1492, 200000},
    {"no MTU advice", {0.02, 0, 10, 0, 7}, 0, 200000},
};

class PseudoTcpInterop : public ::testing::TestWithParam<std::tuple<LinkCase, int>> {};

// Pairings: 0 ours connects to libnice, 1 libnice connects to ours, 2 ours to ours.
TEST_P(PseudoTcpInterop, ByteExactBothWays) {
    const LinkCase& c = std::get<0>(GetParam());
    int pairing = std::get<1>(GetParam());
    Simulation sim(c.link);
    // MakeEndpoint(true) gives our implementation, false gives libnice's. Pairing 0 makes a ours
    // and b libnice's, pairing 1 swaps them, and pairing 2 satisfies both conditions, so both ends
    // are ours.
    auto a = MakeEndpoint(pairing != 1);
    auto b = MakeEndpoint(pairing != 0);
    std::vector<char> a_to_b = Pattern(c.bytes, 11);
    // The two directions carry different patterns and lengths, so mixed-up streams cannot compare
    // equal. With 300000 bytes one way, the other way carries 150007, which is no multiple of the
    // 1376-byte segment and so ends in a short one.
    std::vector<char> b_to_a = Pattern(c.bytes / 2 + 7, 12);
    Transfer t;
    ASSERT_TRUE(t.Run(sim, *a, *b, a_to_b, b_to_a, c.mtu, kLimitMs))
        << c.name << ", " << a->Name() << " -> " << b->Name() << ": " << t.why;
    EXPECT_TRUE(t.received[1] == a_to_b) << c.name << ": bytes at " << b->Name() << " differ";
    EXPECT_TRUE(t.received[0] == b_to_a) << c.name << ": bytes at " << a->Name() << " differ";
    // Without this check a link that dropped nothing would let the loss cases pass without a
    // single retransmission being tried.
    if (c.link.loss > 0) {
        EXPECT_GT(sim.packets_dropped(), 0u) << c.name << ": the link lost nothing";
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each name must
// be unique. "loss 2%" with pairing 0 becomes "loss_2__OursToNice". The cast to uint8_t matters
// because isalnum is undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<LinkCase, int>>& info) {
    static const char* kPair[] = {"OursToNice", "NiceToOurs", "OursToOurs"};
    std::string n = std::get<0>(info.param).name;
    for (char& ch : n) {
        if (!isalnum(uint8_t(ch))) {
            ch = '_';
        }
    }
    return n + "_" + kPair[std::get<1>(info.param)];
}

// Seven links times three pairings give 21 tests.
INSTANTIATE_TEST_SUITE_P(Links, PseudoTcpInterop,
                         ::testing::Combine(::testing::ValuesIn(kLinkCases),
                                            ::testing::Values(0, 1, 2)),
                         CaseName);

// Library log lines, captured.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
void CaptureLog(talk_base::LoggingSeverity, const std::string&, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(text);
}
// Captures library log lines for as long as it lives. The buffer is emptied on entry and the sink
// is set to null on exit, not put back to an earlier one, so two captures must not overlap.
struct LogCapture {
    LogCapture() {
        g_log.clear();
        talk_base::SetLibraryLogSink(&CaptureLog);
    }
    ~LogCapture() { talk_base::SetLibraryLogSink(nullptr); }
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        for (const auto& line : g_log) {
            // The whole line has to match, not a part of it, so the texts in the tests must follow
            // the library's wording to the character, double spaces included.
            if (line == text) {
                return true;
            }
        }
        return false;
    }
};

// Two of our connections, established over a link without delay.
struct Established {
    // The simulation is declared before the endpoints it is attached to, so it is built first and
    // destroyed last.
    Simulation sim{LinkConditions{0, 0, 0, 0, 1}};
    OursEndpoint a, b;
    explicit Established(uint16_t mtu = 0) {
        sim.Attach(&a, &b);
        b.Attach();
        if (mtu) {
            a.SetMtu(mtu);
            b.SetMtu(mtu);
        }
        a.Connect();
        // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor. A test therefore goes on even when the
        // connection did not open.
        EXPECT_TRUE(sim.RunUntil([&] { return a.Open() && b.Open(); }, 10000))
            << "the connection did not open";
    }
};

TEST(PseudoTcp, MtuAdviceSetsTheSegmentSizeAndLogsTheTableEntry) {
    struct Case {
        uint16_t advice;
        int entry;
        uint32_t mss;
    };
    // The entry is the largest table value not above the advice, or 508 when there is none. The
    // segment size comes from the advice itself, less 116 bytes of overhead: 1400 logs entry 1006
    // but gives 1400 - 116 = 1284. When the advice is 116 or less nothing would remain, and the
    // size falls back to 508 - 116 = 392.
    const Case cases[] = {
        {1492, 1492, 1376},
        {1400, 1006, 1284},
        {65535, 65535, 65419},
        {1006, 1006, 890},
        {508, 508, 392},
        {300, 508, 184},
        // An advice that does not hold the packet overhead cannot underflow the segment size.
        {116, 508, 392},
        {100, 508, 392},
        {0, 508, 392},
    };
    for (const Case& c : cases) {
        Established e;
        ASSERT_EQ(1376u, e.a.tcp().mss()) << "the default advice is 1492";
        // Started only after the connection has opened, so the line found below comes from this
        // SetMtu and not from the opening.
        LogCapture log;
        e.a.SetMtu(c.advice);
        EXPECT_EQ(c.mss, e.a.tcp().mss()) << "advice " << c.advice;
        EXPECT_TRUE(log.Has("Adjust MTU --> get" + std::to_string(c.entry) +
                            "  m_mtu_advise:" + std::to_string(c.advice)))
            << "advice " << c.advice;
        // The connection still moves data at that size.
        std::vector<char> data = Pattern(5000, c.advice);
        ASSERT_EQ(5000, e.a.Send(data.data(), data.size()));
        std::vector<char> got(5000);
        size_t n = 0;
        ASSERT_TRUE(e.sim.RunUntil(
            [&] {
                // Recv gives a negative result while nothing is waiting, which must not be added
                // to the unsigned count. Each call asks only for what is still missing, so the
                // buffer cannot overrun. At the smallest size, 184, the 5000 bytes need at least
                // 28 segments.
                int r = e.b.Recv(got.data() + n, got.size() - n);
                n += r > 0 ? size_t(r) : 0;
                return n == got.size();
            },
            60000))
            << "advice " << c.advice << ": " << n << " bytes arrived";
        EXPECT_TRUE(got == data) << "advice " << c.advice;
    }
}

TEST(PseudoTcp, AdviceBeforeTheConnectionOpensTakesEffectWhenItOpens) {
    Simulation sim(LinkConditions{0, 0, 0, 0, 1});
    OursEndpoint a, b;
    sim.Attach(&a, &b);
    b.Attach();
    a.Attach();
    a.SetMtu(1400);
    // Advice given before opening is only remembered: the segment size, congestion window and
    // time-out still have their starting values here.
    EXPECT_EQ(PseudoTcp::kInitialMss, a.tcp().mss());
    EXPECT_EQ(2 * PseudoTcp::kInitialMss, a.tcp().cwnd());
    EXPECT_EQ(PseudoTcp::kDefaultRto, a.tcp().rto());
    LogCapture log;
    a.Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return a.Open() && b.Open(); }, 10000));
    // 1400 - 116. The other side got no advice and so uses the default, 1492 - 116 = 1376: advice
    // is local and is not passed to the peer.
    EXPECT_EQ(1284u, a.tcp().mss());
    EXPECT_EQ(1376u, b.tcp().mss());
    EXPECT_TRUE(log.Has("Adjust MTU from State: TCP_ESTABLISHED 3"))
        << "the listening side logs its entry into the established state";
}

// Sends one segment into a link that loses everything and counts the retransmission time-outs.
struct BlackHole : Established {
    explicit BlackHole(uint16_t mtu) : Established(mtu) {
        // The link goes dead only after the base class has opened the connection. The packet count
        // is taken at this point so that the handshake can be subtracted later.
        sim.DropAll(true);
        sent_before = a.data_packets;
        // These 1000 bytes fit one segment at advice 1492 (1376 bytes), which the count of 60 in
        // the give-up test relies on. At advice 1006 (890 bytes) they need two.
        std::vector<char> data = Pattern(1000, 1);
        EXPECT_EQ(1000, a.Send(data.data(), data.size()));
    }
    // Stops at exactly this record size. The record also shrinks, when old stamps leave it or the
    // segment size steps down, so the size may be reached from a reset as well as by plain growth.
    bool RunToTimeouts(size_t record) {
        return sim.RunUntil([&] { return a.tcp().retransmit_record_size() == record; }, kLimitMs);
    }
    uint64_t sent_before = 0;
};

TEST(PseudoTcp, ThirtyFirstTimeoutWithinAMinuteStepsTheSegmentSizeDown) {
    struct Case {
        uint16_t advice;
        uint32_t mss_before, mss_after;
        size_t record_after;  // time stamps kept after the 31st time-out
    };
    const Case cases[] = {
        {1492, 1376, 1006, 1},  // next table entry, taken as it is (no overhead subtracted)
        {1006, 890, 508, 1},
        {508, 392, 392, 31},  // no step below 508
    };
    for (const Case& c : cases) {
        BlackHole h(c.advice);
        ASSERT_TRUE(h.RunToTimeouts(30)) << "advice " << c.advice;
        EXPECT_EQ(c.mss_before, h.a.tcp().mss()) << "advice " << c.advice;
        EXPECT_LE(h.a.tcp().rto(), PseudoTcp::kRtoCap);
        // From 30 stamps the next time-out leads to one of two sizes: 1 when the step-down cleared
        // the record and kept the newest stamp, or 31 when there was no smaller entry to step to.
        // Waiting for either lets one loop serve all the cases.
        ASSERT_TRUE(h.sim.RunUntil(
            [&] {
                size_t n = h.a.tcp().retransmit_record_size();
                return n == 1 || n == 31;
            },
            kLimitMs));
        EXPECT_EQ(c.mss_after, h.a.tcp().mss()) << "advice " << c.advice;
        EXPECT_EQ(c.record_after, h.a.tcp().retransmit_record_size()) << "advice " << c.advice;
        EXPECT_FALSE(h.a.Closed());
    }
}

TEST(PseudoTcp, TimeoutsFurtherApartThanAMinuteDoNotStepDown) {
    BlackHole h(1492);
    ASSERT_TRUE(h.RunToTimeouts(20));
    // Let the link carry the segment, then wait more than a minute before the next losses.
    h.sim.DropAll(false);
    ASSERT_TRUE(h.sim.RunUntil(
        [&] {
            return h.b.tcp().State() == PseudoTcp::TCP_ESTABLISHED &&
                   h.b.Recv(std::vector<char>(1000).data(), 1000) > 0;
        },
        kLimitMs));
    // A condition that is never true makes RunUntil use up its whole time and return false. The
    // tests use this to let virtual time pass, here 61 s, so that the first 20 stamps are over a
    // minute old.
    ASSERT_FALSE(h.sim.RunUntil([] { return false; }, 61000));
    h.sim.DropAll(true);
    std::vector<char> data = Pattern(500, 2);
    ASSERT_EQ(500, h.a.Send(data.data(), data.size()));
    // Eleven is chosen against the 20 earlier time-outs: had the old stamps still counted, 20 + 11
    // would make the 31st and the segment size would have stepped down to 1006.
    ASSERT_TRUE(h.RunToTimeouts(11)) << "the old time stamps leave the record";
    EXPECT_EQ(1376u, h.a.tcp().mss());
}

TEST(PseudoTcp, GivesUpAfterSixtyTransmissionsEstablishedAndThirtyBefore) {
    {
        BlackHole h(1492);
        ASSERT_TRUE(h.sim.RunUntil([&] { return h.a.Closed(); }, kLimitMs));
        EXPECT_EQ(uint32_t(PseudoTcp::kErrConnAborted), h.a.close_error);
        EXPECT_EQ(PseudoTcp::kErrConnAborted, h.a.tcp().GetError());
        // The 60 include the first transmission, so there are 59 retransmissions.
        EXPECT_EQ(60u, h.a.data_packets - h.sent_before) << "one segment, sent 60 times";
        EXPECT_EQ(PseudoTcp::TCP_CLOSED, h.a.tcp().State());
    }
    {
        Simulation sim(LinkConditions{0, 0, 0, 0, 1});
        OursEndpoint a, b;
        sim.Attach(&a, &b);
        // Dropping starts before Connect, so no handshake has to be subtracted from the 30 packets
        // below.
        sim.DropAll(true);
        a.Connect();
        ASSERT_TRUE(sim.RunUntil([&] { return a.Closed(); }, kLimitMs));
        EXPECT_EQ(uint32_t(PseudoTcp::kErrConnAborted), a.close_error);
        EXPECT_EQ(30u, a.data_packets) << "the connect segment, sent 30 times";
    }
}

TEST(PseudoTcp, RetransmissionTimeoutBounds) {
    Established e;
    // A round trip of 0 ms: the floor.
    std::vector<char> data = Pattern(100, 3);
    ASSERT_EQ(100, e.a.Send(data.data(), data.size()));
    // The time-out leaves its default once a round trip has been measured, and the value it takes
    // first is the one checked.
    ASSERT_TRUE(e.sim.RunUntil([&] { return e.a.tcp().rto() != PseudoTcp::kDefaultRto; }, 5000));
    EXPECT_EQ(PseudoTcp::kMinRto, e.a.tcp().rto());
    // Long round trips: never above the cap.
    Simulation slow(LinkConditions{0, 0, 2000, 0, 1});
    OursEndpoint a, b;
    Transfer t;
    ASSERT_TRUE(t.Run(slow, a, b, Pattern(20000, 4), {}, 0, kLimitMs)) << t.why;
    EXPECT_EQ(PseudoTcp::kRtoCap, a.tcp().rto());
}

TEST(PseudoTcp, IdleConnectionIsWokenEvery500Ms) {
    Established e;
    ASSERT_FALSE(e.sim.RunUntil([] { return false; }, 2000));  // let every acknowledgement go
    long timeout = 0;
    ASSERT_TRUE(e.a.tcp().GetNextClock(e.sim.now(), timeout));
    EXPECT_EQ(500, timeout);
    e.a.tcp().Close(true);
    EXPECT_FALSE(e.a.tcp().GetNextClock(e.sim.now(), timeout)) << "no clock after a forced close";
}

TEST(PseudoTcp, EveryInOrderSegmentReportsReadable) {
    Established e;
    for (int i = 1; i <= 3; ++i) {
        std::vector<char> data = Pattern(100, i);
        ASSERT_EQ(100, e.a.Send(data.data(), data.size()));
        // The notice has to come although earlier bytes are still unread. A connection that
        // reported only the change from empty to readable would stop at 1.
        ASSERT_TRUE(e.sim.RunUntil([&] { return e.b.readable == i; }, 5000))
            << "segment " << i << " was not reported; the reader has read nothing";
    }
    std::vector<char> got(1000);
    EXPECT_EQ(300, e.b.Recv(got.data(), got.size()));
}

TEST(PseudoTcp, FullSendBufferRefusesAndReportsWriteableOnceDrained) {
    Established e;
    std::vector<char> data = Pattern(200000, 5);
    size_t accepted = 0;
    // The reader reads nothing: the receive window and then the send buffer fill up.
    for (int round = 0; round < 100; ++round) {
        // Send may read up to 16384 bytes from this position, so the pattern must stay longer than
        // what both buffers can take plus one such block. Enlarging the buffers means enlarging
        // the pattern.
        int r = e.a.Send(data.data() + accepted, 16384);
        if (r < 0) {
            break;
        }
        accepted += size_t(r);
        // 50 ms let segments reach the peer and their acknowledgements free room, so that the loop
        // ends only when both buffers are full.
        e.sim.RunUntil([] { return false; }, 50);
    }
    ASSERT_EQ(-1, e.a.Send(data.data() + accepted, 100));
    EXPECT_EQ(PseudoTcp::kErrWouldBlock, e.a.tcp().GetError());
    // The send buffer is full; the peer's ring holds the rest (up to its size).
    EXPECT_GT(accepted, size_t(PseudoTcp::kSendBufferSize));
    EXPECT_LE(accepted, size_t(PseudoTcp::kSendBufferSize + PseudoTcp::kReceiveBufferSize));
    std::vector<char> got;
    std::vector<char> buf(4096);
    ASSERT_TRUE(e.sim.RunUntil(
        [&] {
            int r;
            // Emptying the peer's buffer reopens its window. The sender can then move data out of
            // its own buffer, which brings the writeable notice.
            while ((r = e.b.Recv(buf.data(), buf.size())) > 0) {
                got.insert(got.end(), buf.data(), buf.data() + r);
            }
            return e.a.writeable > 0;
        },
        60000))
        << "no writeable notice after the reader drained";
    // The run stops at the notice, so not all accepted bytes need have arrived. Only those
    // received are compared, as a prefix of the pattern.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST(PseudoTcp, StatisticsGoToTheOwnersChannelInfo) {
    struct Channel : cricket::CVR_BaseChannel {
        int Write(const void*, int) override { return 0; }
        int Read(void*, int) override { return 0; }
    } owner;
    // Heavy loss: some losses are found by the retransmission clock, not only by duplicates.
    Simulation sim(LinkConditions{0.2, 0, 10, 0, 9});
    OursEndpoint a(&owner);
    NiceEndpoint b;
    Transfer t;
    std::vector<char> data = Pattern(100000, 6);
    ASSERT_TRUE(t.Run(sim, a, b, data, Pattern(30000, 7), 1492, kLimitMs)) << t.why;
    // Five more seconds let the last acknowledgements and retransmissions pass before the
    // endpoint's own counts are compared with the channel's.
    ASSERT_TRUE(sim.RunUntil([] { return false; }, 5000) == false);
    const cricket::ChannelInfo& info = owner.info();
    EXPECT_EQ(int32_t(a.packets), info.packets_sent);
    EXPECT_EQ(int32_t(a.payload_bytes), info.bytes_sent);
    // Retransmitted payload counts again, so the total may exceed the 100000 bytes of data but not
    // fall below them.
    EXPECT_GE(info.bytes_sent, 100000);
    EXPECT_EQ(int32_t(a.handed_packets), info.packets_received);
    EXPECT_EQ(int32_t(a.handed_bytes), info.bytes_received);
    EXPECT_GT(info.lost_or_retransmitted, 0) << "20 % loss needs retransmission time-outs";
    // The link delays each packet by 10 ms each way, so no round trip can be shorter than 20 ms.
    EXPECT_GE(info.rtt_ms, 20);
    EXPECT_LT(info.rtt_ms, 1500);
}

TEST(PseudoTcp, RefusedPacketsAndResetsAndCallsOutOfTurn) {
    struct Channel : cricket::CVR_BaseChannel {
        int Write(const void*, int) override { return 0; }
        int Read(void*, int) override { return 0; }
    } owner;
    OursEndpoint a(&owner);
    EXPECT_EQ(-1, a.tcp().Send("x", 1));
    EXPECT_EQ(PseudoTcp::kErrNotConnected, a.tcp().GetError());
    char buf[8];
    EXPECT_EQ(-1, a.tcp().Recv(buf, sizeof(buf)));
    EXPECT_EQ(PseudoTcp::kErrNotConnected, a.tcp().GetError());

    // One byte more than the largest accepted packet, 65535. The size is checked before the packet
    // is counted, whereas the 23-byte one below is counted first and then refused for lacking a
    // full 24-byte header.
    std::vector<char> big(65536);
    EXPECT_FALSE(a.tcp().NotifyPacket(big.data(), big.size()));
    EXPECT_EQ(0, owner.info().packets_received) << "a refused packet counts nothing";
    EXPECT_FALSE(a.tcp().NotifyPacket(big.data(), 23)) << "shorter than the header";
    EXPECT_EQ(1, owner.info().packets_received);

    Established e;
    EXPECT_EQ(-1, e.a.tcp().Connect());
    EXPECT_EQ(PseudoTcp::kErrInvalid, e.a.tcp().GetError());
    // A bare header of zeros. The conversation number ends at byte 3 and is 0 for this connection;
    // the flags are in byte 13. A packet with another number is refused and must leave the
    // connection open.
    uint8_t seg[24] = {};
    seg[3] = 9;  // another conversation
    EXPECT_FALSE(e.a.tcp().NotifyPacket(reinterpret_cast<char*>(seg), sizeof(seg)));
    EXPECT_FALSE(e.a.Closed());
    seg[3] = 0;
    seg[13] = 0x04;  // reset
    e.a.tcp().NotifyPacket(reinterpret_cast<char*>(seg), sizeof(seg));
    EXPECT_TRUE(e.a.Closed());
    EXPECT_EQ(uint32_t(PseudoTcp::kErrConnReset), e.a.close_error);
    EXPECT_EQ(-1, e.a.Send("x", 1));
}

TEST(PseudoTcp, PacketTooLargeForThePathStepsTheTableDown) {
    Simulation sim(LinkConditions{0, 0, 5, 0, 1});
    OursEndpoint a, b;
    a.too_large_above = 1100;  // fits 1006, not 1492
    Transfer t;
    std::vector<char> data = Pattern(50000, 8);
    ASSERT_TRUE(t.Run(sim, a, b, data, {}, 0, kLimitMs)) << t.why;
    EXPECT_TRUE(t.received[1] == data);
    // 1006 - 116 = 890: this path subtracts the overhead, unlike the step-down after time-outs,
    // which takes 1006 as the segment size.
    EXPECT_EQ(1006u - PseudoTcp::kPacketOverhead, a.tcp().mss());
}

}  // namespace
