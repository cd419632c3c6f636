/*
 * Turns counter readings into microseconds, keeps samples in arrays of fixed size and reduces them
 * to summary figures. Add fills a slot and then publishes the new count, and readers touch only
 * the slots below the count they loaded. A summary works on its own copy, because the percentile
 * search reorders the values it is given.
 */
#include "remote/portable/stage_timer.h"

#include <algorithm>
#include <cmath>

namespace cvr::remote {

const char* FrameStageName(FrameStage stage) {
    switch (stage) {
        case FrameStage::kReceive:
            return "receive";
        case FrameStage::kDecode:
            return "decode";
        case FrameStage::kConvert:
            return "convert";
        case FrameStage::kHandOff:
            return "hand-off";
        case FrameStage::kUnlock:
            return "unlock";
        case FrameStage::kLock:
            return "lock";
        case FrameStage::kStretch:
            return "StretchRect";
        case FrameStage::kPresent:
            return "Present";
        case FrameStage::kLatency:
            return "latency";
        case FrameStage::kFrame:
            return "frame";
        case FrameStage::kFrameBytes:
            return "frame bytes";
        case FrameStage::kCount:
            break;
    }
    return "?";
}

uint32_t NearestRankPercentile(std::vector<uint32_t>* values, double percent) {
    if (values->empty()) {
        return 0;
    }
    const size_t n = values->size();
    percent = std::clamp(percent, 0.0, 100.0);
    // Rank (1-based) = ceil(p/100 * n), at least 1; the product is taken a hair smaller so that
    // a rank that is whole (99 % of 100, 99.9 % of 1000) is not pushed one up by rounding.
    size_t rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(n) - 1e-9));
    // Percent 0 yields rank 0, which is raised to 1, the smallest value. For 50 % of four values,
    // ceil(2 - 1e-9) = 2, so index 1.
    rank = std::clamp<size_t>(rank, 1, n);
    auto at = values->begin() + static_cast<std::ptrdiff_t>(rank - 1);
    // A partial ordering is enough to put the right value at one rank and costs less than a full
    // sort.
    std::nth_element(values->begin(), at, values->end());
    return *at;
}

// Capacity 0 still gets one element, but capacity_ stays 0, so Add drops every sample.
SampleSeries::SampleSeries(size_t capacity)
    : values_(new uint32_t[capacity > 0 ? capacity : 1]), capacity_(capacity) {}

void SampleSeries::Add(uint32_t value) {
    const size_t n = count_.load(std::memory_order_relaxed);
    if (n >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    values_[n] = value;
    // The release pairs with the acquire in count(): a reader that sees n + 1 also sees the value
    // in slot n. Publishing the count first would expose an unwritten slot.
    count_.store(n + 1, std::memory_order_release);
}

std::vector<uint32_t> SampleSeries::Copy(size_t first) const {
    const size_t n = count();
    if (first >= n) {
        return {};
    }
    return std::vector<uint32_t>(values_.get() + first, values_.get() + n);
}

SeriesSummary SampleSeries::Summarize(size_t first) const {
    std::vector<uint32_t> values = Copy(first);
    SeriesSummary out;
    out.count = values.size();
    if (values.empty()) {
        return out;
    }
    for (uint32_t v : values) {
        out.total += v;
        out.max = std::max(out.max, v);
    }
    out.median = NearestRankPercentile(&values, 50);
    out.p99 = NearestRankPercentile(&values, 99);
    return out;
}

StageTimer::StageTimer(size_t framesCapacity) {
    for (auto& series : series_) {
        series = std::make_unique<SampleSeries>(framesCapacity);
    }
}

uint32_t TicksToMicroseconds(int64_t from, int64_t to, int64_t frequency) {
    if (frequency <= 0 || to < from) {
        return 0;
    }
    const uint64_t ticks = static_cast<uint64_t>(to - from);
    const uint64_t f = static_cast<uint64_t>(frequency);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const uint64_t micros = ticks / f * 1000000u + ticks % f * 1000000u / f;
    // At 10000000 ticks a second, 25000005 ticks give 2 * 1000000 + 500000 = 2500000. The cap is
    // reached after about 71 minutes.
    return micros > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(micros);
}

}  // namespace cvr::remote
