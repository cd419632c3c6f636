/*
 * Checks how frame stage times are gathered and summarised: tick readings become microseconds, a
 * bounded series keeps samples in arrival order, and percentiles go by nearest rank, so a
 * non-empty set yields one of its own values and not an interpolation. StageTimer keeps the stages
 * in separate series, which one thread may fill while another copies them.
 */
#include "remote/portable/stage_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace cvr::remote {
namespace {

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v(to - from + 1);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// The rank is percent times count over 100, rounded up and counted from 1. For 101 values at 99
// percent that is 99.99, so rank 100. Percent 0 still takes rank 1, and an empty set gives 0.
TEST(StageTimer, NearestRankPercentiles) {
    struct {
        const char* name;
        std::vector<uint32_t> values;
        double percent;
        uint32_t expected;
    } cases[] = {
        {"no values", {}, 50, 0},
        {"one value", {7}, 50, 7},
        {"one value, 99th", {7}, 99, 7},
        {"median of an even count is the lower middle", {4, 1, 3, 2}, 50, 2},
        {"median of an odd count", {5, 1, 4, 2, 3}, 50, 3},
        {"99th of 1..100", Range(1, 100), 99, 99},
        {"99th of 1..1000", Range(1, 1000), 99, 990},
        {"99th of 1..101 rounds the rank up", Range(1, 101), 99, 100},
        {"99th of ten values is the largest", Range(1, 10), 99, 10},
        {"100th is the largest", Range(1, 50), 100, 50},
        {"0th is the smallest", Range(3, 50), 0, 3},
        {"fraction of a percent", Range(1, 1000), 99.9, 999},
        {"repeated values", {2, 2, 2, 9}, 50, 2},
        {"out of range is clamped", Range(1, 10), 150, 10},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> shuffled = c.values;
        // Unsorted input shows that the function orders the values itself; the fixed seed makes a
        // failure repeatable.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
        EXPECT_EQ(NearestRankPercentile(&shuffled, c.percent), c.expected);
    }
}

TEST(StageTimer, SeriesSummaryAndCapacity) {
    SampleSeries series(5);
    EXPECT_EQ(series.Summarize().count, 0u);
    // The first five samples are kept; 99 and 98 are just counted as dropped, so the maximum stays
    // 50.
    for (uint32_t v : {30u, 10u, 50u, 20u, 40u, 99u, 98u}) {
        series.Add(v);
    }
    EXPECT_EQ(series.count(), 5u);
    EXPECT_EQ(series.dropped(), 2u);  // past the capacity
    SeriesSummary all = series.Summarize();
    EXPECT_EQ(all.count, 5u);
    EXPECT_EQ(all.median, 30u);
    EXPECT_EQ(all.p99, 50u);
    EXPECT_EQ(all.max, 50u);
    EXPECT_EQ(all.total, 150u);
    // From the third sample on: 50, 20, 40.
    SeriesSummary later = series.Summarize(2);
    EXPECT_EQ(later.count, 3u);
    EXPECT_EQ(later.median, 40u);
    // A start past the end gives an empty summary, not a wrapped-around count.
    EXPECT_EQ(series.Summarize(9).count, 0u);
}

// One thread appends while another reads: every read sees a prefix of what was written.
TEST(StageTimer, ReadsWhileOneThreadRecords) {
    constexpr uint32_t kSamples = 20000;
    StageTimer timer(kSamples);
    std::thread writer([&] {
        for (uint32_t i = 0; i < kSamples; ++i) {
            timer.Record(FrameStage::kDecode, i);
        }
    });
    size_t reads = 0;
    for (;;) {
        std::vector<uint32_t> seen = timer.Series(FrameStage::kDecode).Copy();
        for (size_t i = 0; i < seen.size(); ++i) {
            // Each sample equals its index, so a gap or a reordered sample shows up as a mismatch.
            ASSERT_EQ(seen[i], i);
        }
        ++reads;
        // A full copy is reachable because the capacity equals the number of samples written.
        if (seen.size() == kSamples) {
            break;
        }
    }
    writer.join();
    EXPECT_GE(reads, 1u);
    EXPECT_EQ(timer.Series(FrameStage::kPresent).count(), 0u);
}

// Scaling a raw reading near 2^50 by a million would overflow 64 bits, so the difference has to
// come first: 2500 ticks at 1 GHz give 2. INT64_MAX ticks at that rate are about 9.2e15 us, hence
// the cap at UINT32_MAX.
TEST(StageTimer, TicksToMicroseconds) {
    struct {
        int64_t from, to, frequency;
        uint32_t expected;
    } cases[] = {
        {0, 10000000, 10000000, 1000000},                              // one second at 10 MHz
        {100, 135, 10000000, 3},                                       // 3.5 us rounds down
        {0, 1, 3, 333333},                                             // a slow counter
        {5, 4, 1000, 0},                                               // backwards
        {0, 100, 0, 0},                                                // no frequency
        {0, INT64_MAX, 1000000000, UINT32_MAX},                        // saturates
        {int64_t(1) << 50, (int64_t(1) << 50) + 2500, 1000000000, 2},  // large readings
    };
    for (auto& c : cases) {
        EXPECT_EQ(TicksToMicroseconds(c.from, c.to, c.frequency), c.expected)
            << c.from << " .. " << c.to << " at " << c.frequency;
    }
}

// A stage added before kCount fails here while its name is still the "?" placeholder.
TEST(StageTimer, EveryStageHasAName) {
    for (int s = 0; s < static_cast<int>(FrameStage::kCount); ++s) {
        EXPECT_STRNE(FrameStageName(static_cast<FrameStage>(s)), "?") << s;
    }
}

}  // namespace
}  // namespace cvr::remote
