// Per-frame timings of a session's stages, for measuring where a frame's time goes: each stage
// keeps one sample per frame (microseconds, or bytes for the frame size) in a series of fixed
// capacity, and reports its median and 99th percentile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cvr::remote {

// The steps a frame passes through, in order, and two spans over several of them. Receive,
// decode and convert run on the session loop's thread; the rest on the session window's thread,
// which unlocks the filled surface, locks the next one, stretches the filled one onto the back
// buffer and presents it.
enum class FrameStage {
    kReceive,     // reading the frame from the connection
    kDecode,      // decoding its picture
    kConvert,     // converting the picture into the locked surface
    kHandOff,     // waiting for the window to take the picture
    kUnlock,      // unlocking the filled surface
    kLock,        // locking the next surface
    kStretch,     // StretchRect onto the back buffer
    kPresent,     // Present
    kLatency,     // from the frame's last byte read to its picture's Present returning
    kFrame,       // the session loop's whole turn for one frame, from its read to its hand-off
    kFrameBytes,  // the frame's size in bytes (not a time)
    kCount
};

const char* FrameStageName(FrameStage stage);

// The value at `percent` (0..100) of `values` by the nearest-rank rule: the smallest value with
// at least `percent` % of the values at or below it (the 50th of 1, 2, 3, 4 is 2; the 99th of
// 1..100 is 99; the 100th is the largest). 0 for no values. `values` is reordered.
uint32_t NearestRankPercentile(std::vector<uint32_t>* values, double percent);

struct SeriesSummary {
    size_t count = 0;
    uint32_t median = 0;
    uint32_t p99 = 0;
    uint32_t max = 0;
    uint64_t total = 0;
};

// Samples of one value, appended by one thread and read by any: a fixed array and a published
// count, so that reading while samples arrive needs no lock. Samples past the capacity are
// counted as dropped.
class SampleSeries {
public:
    explicit SampleSeries(size_t capacity);
    void Add(uint32_t value);
    size_t count() const { return count_.load(std::memory_order_acquire); }
    size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // The samples so far (or those from `first` on).
    std::vector<uint32_t> Copy(size_t first = 0) const;
    SeriesSummary Summarize(size_t first = 0) const;

private:
    std::unique_ptr<uint32_t[]> values_;
    size_t capacity_;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> dropped_{0};
};

// One series per stage; each stage is written by one thread only.
class StageTimer {
public:
    explicit StageTimer(size_t framesCapacity);
    void Record(FrameStage stage, uint32_t value) { Series(stage).Add(value); }
    SampleSeries& Series(FrameStage stage) { return *series_[static_cast<size_t>(stage)]; }
    const SampleSeries& Series(FrameStage stage) const {
        return *series_[static_cast<size_t>(stage)];
    }

private:
    std::unique_ptr<SampleSeries> series_[static_cast<size_t>(FrameStage::kCount)];
};

// Microseconds between two readings of a counter that runs at `frequency` ticks a second
// (saturating at the largest 32-bit value; 0 for a reading that goes backwards or no frequency).
uint32_t TicksToMicroseconds(int64_t from, int64_t to, int64_t frequency);

}  // namespace cvr::remote
