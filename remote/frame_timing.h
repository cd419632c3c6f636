// Timing hooks on a frame's way from the connection to the screen, for the session benchmark
// (bench/): each step is timed only while a benchmark has installed a StageTimer; otherwise a
// hook costs one pointer test.
#pragma once

#include <windows.h>

#include "remote/portable/stage_timer.h"

// Installed by a benchmark before the session starts and removed after it ended.
extern cvr::remote::StageTimer* g_frameStageTimer;

// Times its own life as one sample of `stage`.
class StageClock {
public:
    explicit StageClock(cvr::remote::FrameStage stage) : stage_(stage) {
        if (g_frameStageTimer) {
            QueryPerformanceCounter(&start_);
        }
    }
    ~StageClock() { Stop(); }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;
    // Records the sample now (once).
    void Stop();

private:
    cvr::remote::FrameStage stage_;
    LARGE_INTEGER start_ = {};
};

// Runs `step` and times it as one sample of `stage`; the step's result.
template <typename Step>
auto TimedStage(cvr::remote::FrameStage stage, Step step) -> decltype(step()) {
    StageClock clock(stage);
    return step();
}

// The counter reading when the last byte of the frame of the picture handed over last was read
// (0 when not timed): set by the session loop before it posts the picture, read by the window's
// thread before it gives the hand-off back.
extern LONGLONG g_frameReceivedAt;
// The counter reading now (0 when not timed).
LONGLONG FrameStageNow();
// Records the time since `received` (a reading of g_frameReceivedAt) as one sample of `stage`.
void RecordSince(cvr::remote::FrameStage stage, LONGLONG received);

// Records a value that is not a time (a frame's size).
inline void RecordFrameValue(cvr::remote::FrameStage stage, uint32_t value) {
    if (cvr::remote::StageTimer* timer = g_frameStageTimer) {
        timer->Record(stage, value);
    }
}
