// The program log's line format and its file rules, free of any Windows header.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace cvr {

constexpr int kLogLineCapacity = 1024;  // one line, terminator included
constexpr int kLogNameLength = 8;       // a longer logger name keeps its first eight characters
constexpr uint64_t kLogWrapOffset = 0x100000;

enum LogLevel { kLogNormal = 1, kLogDebug = 3, kLogTiming = 4 };

// The moment a line is written: local calendar time for the ordinary head, Unix time with
// milliseconds for the timing head.
struct LogTime {
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int64_t unix_seconds = 0;
    int milliseconds = 0;
};

// Copies at most kLogNameLength characters of `name` into `out` (kLogNameLength + 1 bytes).
void CopyLogName(char* out, const char* name);

// Writes the line head and the formatted message into `buffer` (`capacity` bytes), cut so that
// both fit; bytes that are not UTF-8 become '?'. Returns the length of the line.
int FormatLogLine(char* buffer, int capacity, int level, const char* name, const LogTime& time,
                  const char* format, va_list args);

// Debug lines are written only when the debug switch was found when the log was opened.
inline bool LogLevelIsWritten(int level, bool debug_switch) {
    return level != kLogDebug || debug_switch;
}

// After a line the file position moves back to the start once it is beyond 1 MiB.
inline bool LogShouldWrap(uint64_t position) {
    return position > kLogWrapOffset;
}

// Replaces every byte that is not part of a well-formed UTF-8 sequence with '?', in place.
void ReplaceInvalidUtf8(char* text, int length);

// The debug switch beside a log file: the folder before the path's last backslash joined with
// "debug.mvx"; empty when the path has no backslash.
std::u16string DebugSwitchPath(const std::u16string& log_path);

}  // namespace cvr
