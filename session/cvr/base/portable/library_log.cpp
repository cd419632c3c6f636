/*
 * Passes log lines of information level and above to one process-wide sink, held in an atomic
 * pointer so that it can be exchanged while other threads log.
 */
#include "session/cvr/base/portable/library_log.h"

#include <atomic>
#include <cstdio>

namespace talk_base {

namespace {
std::atomic<LibraryLogSink> g_sink{nullptr};
}

LibraryLogSink SetLibraryLogSink(LibraryLogSink sink) {
    return g_sink.exchange(sink);
}

void TaggedLogMessage(LoggingSeverity severity, const std::string& tag, const std::string& text) {
    if (severity < LS_INFO) {
        return;
    }
    LibraryLogSink sink = g_sink.load();
    if (sink) {
        sink(severity, tag, text);
    }
}

void TaggedLogCode(const std::string& tag, unsigned code, const char* text) {
    char prefix[16];
    // Eight hexadecimal digits, "0x" and the terminator need 11 of the 16 characters.
    snprintf(prefix, sizeof(prefix), "0x%x", code);
    TaggedLogMessage(LS_ERROR, tag, std::string(prefix) + (text ? text : ""));
}

}  // namespace talk_base
