/*
 * Formats player log lines and hands them to one process-wide sink, held atomically.
 */
#include "remote/portable/player_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace cvr::remote {

namespace {
std::atomic<PlayerLogSink> g_sink{nullptr};
}

void SetPlayerLogSink(PlayerLogSink sink) {
    g_sink.store(sink);
}

void PlayerLog(const char* format, ...) {
    // Loaded once, so the pointer tested is the one called even if the sink is replaced meanwhile.
    PlayerLogSink sink = g_sink.load();
    if (!sink)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(line);
}

}  // namespace cvr::remote
