/*
 * Checks the traffic counters and the status line that Tick builds from them. Frames and bytes add
 * up between ticks; Tick prints the current figure with its minimum, average and maximum in
 * brackets, then starts the next second from zero. The tests call Init and then Reset before
 * counting anything.
 */
#include "remote/portable/stream_statistics.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using cvr::StreamStatistics;

TEST(StreamStatistics, PingAccounting) {
    StreamStatistics s;
    s.Init(true);
    s.Reset(true);
    s.AddPingAnswer(1000, 1000);  // 0 ms: counts for minimum and average, never the maximum
    EXPECT_EQ(s.pingMin(), 0u);
    EXPECT_EQ(s.pingMax(), 0u);
    s.AddPingAnswer(2030, 2000);
    s.AddPingAnswer(3010, 3000);
    EXPECT_EQ(s.pingMin(), 0u);
    EXPECT_EQ(s.pingMax(), 30u);
    EXPECT_EQ(s.pingCount(), 3u);
    EXPECT_EQ(s.pingTotal(), 40u);
    EXPECT_EQ(s.lastPing(), 10u);
    // Wrap-around of the millisecond clock still yields the elapsed time.
    s.AddPingAnswer(5, 0xFFFFFFFBu);
    // Modulo 2^32, 5 minus 0xFFFFFFFB is 10.
    EXPECT_EQ(s.lastPing(), 10u);
}

TEST(StreamStatistics, TickLineWithAndWithoutCommandConnections) {
    StreamStatistics s;
    s.Init(true);
    s.Reset(true);
    for (int i = 0; i < 25; ++i) {
        s.AddFrame();
    }
    s.AddBytes(2048);
    s.SetRoundTripStart(100);
    s.SetRoundTripEnd(140);
    s.AddPingAnswer(520, 500);
    EXPECT_EQ(s.Tick("LAN"),
              "CVRW FPS:25(25<25<25), BPS:2.00KB(2.00KB<2.00KB<2.00KB), RTT:40(40<40<40), "
              "PING:20(20<20<20), FFMPEG, LAN");
    // Next second: nothing arrived; the round trip was consumed.
    EXPECT_EQ(s.Tick("LAN"),
              "CVRW FPS:0(0<12<25), BPS:0.00KB(2.00KB<1.00KB<2.00KB), RTT:0(40<40<40), "
              "PING:20(20<20<20), FFMPEG, LAN");
    // The idle second pulled the frame minimum to 0 and the average to 25 / 2, cut to 12, but left
    // the byte minimum at 2.00KB. It added no round-trip sample, so the count stays at 1.
    EXPECT_EQ(s.rttCount(), 1u);

    // After Reset(false) the line has no RTT or PING part.
    s.Reset(false);
    s.AddFrame();
    EXPECT_EQ(s.Tick("UPNP"), "CVRW FPS:1(1<1<1), BPS:0.00KB(0.00KB<0.00KB<0.00KB), FFMPEG, UPNP");
}

TEST(StreamStatistics, CountersSurviveConcurrentWriters) {
    StreamStatistics s;
    s.Init(false);
    s.Reset(true);
    std::thread frames([&] {
        for (int i = 0; i < 10000; ++i) {
            s.AddFrame();
        }
    });
    std::thread bytes([&] {
        for (int i = 0; i < 10000; ++i) {
            s.AddBytes(1);
        }
    });
    // Joining first puts all 10000 additions into one tick; 10000 / 1024 rounds to 9.77.
    frames.join();
    bytes.join();
    const std::string line = s.Tick("LAN");
    EXPECT_NE(line.find("FPS:10000("), std::string::npos) << line;
    EXPECT_NE(line.find("BPS:9.77KB("), std::string::npos) << line;
}

}  // namespace
