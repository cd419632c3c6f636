/*
 * Passes log lines to a single process-wide sink and drops them while none is set.
 */
#include "session/cvr/portable/library_log.h"

#include <atomic>

namespace talk_base {

namespace {
std::atomic<LibraryLogSink> g_sink{nullptr};
}

LibraryLogSink SetLibraryLogSink(LibraryLogSink sink) {
    return g_sink.exchange(sink);
}

void TaggedLogMessage(LoggingSeverity severity, const std::string& tag, const std::string& text) {
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the sink.
    LibraryLogSink sink = g_sink.load();
    if (sink) {
        sink(severity, tag, text);
    }
}

}  // namespace talk_base
