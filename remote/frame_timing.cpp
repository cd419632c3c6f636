#include "remote/frame_timing.h"

cvr::remote::StageTimer* g_frameStageTimer = nullptr;

void StageClock::Stop() {
    if (start_.QuadPart == 0) {
        return;
    }
    cvr::remote::StageTimer* timer = g_frameStageTimer;
    if (timer) {
        static const LONGLONG frequency = [] {
            LARGE_INTEGER f = {};
            QueryPerformanceFrequency(&f);
            return f.QuadPart;
        }();
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        timer->Record(stage_,
                      cvr::remote::TicksToMicroseconds(start_.QuadPart, now.QuadPart, frequency));
    }
    start_.QuadPart = 0;
}
