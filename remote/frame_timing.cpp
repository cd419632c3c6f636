/*
 * Takes performance-counter readings around the steps of a frame's way and hands the elapsed
 * microseconds to the installed timer; without one, readings stay 0 and nothing is recorded.
 */
#include "remote/frame_timing.h"

cvr::remote::StageTimer* g_frameStageTimer = nullptr;
LONGLONG g_frameReceivedAt = 0;

namespace {
LONGLONG Frequency() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f = {};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return frequency;
}
}  // namespace

void StageClock::Stop() {
    // Zero means timing was off at construction or the sample is already recorded, so the
    // destructor adds nothing after an explicit Stop.
    if (start_.QuadPart == 0) {
        return;
    }
    RecordSince(stage_, start_.QuadPart);
    start_.QuadPart = 0;
}

LONGLONG FrameStageNow() {
    LARGE_INTEGER now = {};
    if (g_frameStageTimer) {
        QueryPerformanceCounter(&now);
    }
    return now.QuadPart;
}

void RecordSince(cvr::remote::FrameStage stage, LONGLONG received) {
    cvr::remote::StageTimer* timer = g_frameStageTimer;
    if (!timer || received == 0) {
        return;
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    timer->Record(stage, cvr::remote::TicksToMicroseconds(received, now.QuadPart, Frequency()));
}
