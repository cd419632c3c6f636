/*
 * Hands log lines to one process-wide sink held in an atomic pointer, and drops them while none is
 * set.
 */
#include "session/cvr/portable/tagged_log.h"

#include <atomic>
#include <cstdio>

namespace cvr {

namespace {
std::atomic<TaggedLogSink> g_sink{nullptr};
}  // namespace

void SetTaggedLogSink(TaggedLogSink sink) {
    g_sink.store(sink);
}

void LogLine(int severity, const std::string& line) {
    // The sink is loaded once, so a change from another thread cannot make it null between the
    // test and the call.
    if (TaggedLogSink sink = g_sink.load()) {
        sink(severity, line);
    }
}

void LogCode(unsigned code, const char* text) {
    char prefix[16];
    snprintf(prefix, sizeof(prefix), "0x%x", code);
    LogLine(LS_ERROR, std::string(prefix) + text);
}

}  // namespace cvr
