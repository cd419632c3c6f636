/*
 * Builds one log line in the caller's buffer: the head first, the message behind it, then a pass
 * over the finished bytes that replaces what is not UTF-8. Nothing is shared between calls. The
 * buffer's capacity bounds every step, so a long line is cut rather than refused.
 */
#include "core/portable/log_line.h"

#include <cstdio>
#include <cstring>

#include "compat/utf8/portable/utf8.h"

namespace cvr {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void CopyLogName(char* out, const char* name) {
    int i = 0;
    for (; name && name[i] && i < kLogNameLength; ++i) {
        out[i] = name[i];
    }
    out[i] = '\0';
}

void ReplaceInvalidUtf8(char* text, int length) {
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    for (int i = 0; i < length;) {
        size_t n = utf8::SequenceLength(p + i, size_t(length - i));
        // Only one byte is given up here, so a valid sequence starting at the very next byte is
        // still kept.
        if (n == 0) {
            p[i++] = '?';
        } else {
            i += int(n);
        }
    }
}

int FormatLogLine(char* buffer, int capacity, int level, const char* name, const LogTime& time,
                  const char* format, va_list args) {
    if (!buffer || capacity <= 0) {
        return 0;
    }
    char short_name[kLogNameLength + 1];
    CopyLogName(short_name, name);
    int head;
    if (level == kLogTiming) {
        head = snprintf(buffer, size_t(capacity), "<%d> %010lld.%03d [%8s]:", level,
                        static_cast<long long>(time.unix_seconds), time.milliseconds, short_name);
    } else {
        const char* month = time.month >= 1 && time.month <= 12 ? kMonths[time.month - 1] : "???";
        head = snprintf(buffer, size_t(capacity), "<%d>%s %2d %02d:%02d:%02d [%8s]:", level, month,
                        time.day, time.hour, time.minute, time.second, short_name);
    }
    if (head < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // snprintf returns the length it wanted, not what it stored; the clamp keeps the offset on the
    // terminator.
    if (head >= capacity) {
        head = capacity - 1;
    }
    int length = head;
    if (format && head < capacity - 1) {
        va_list copy;
        va_copy(copy, args);
        int message = vsnprintf(buffer + head, size_t(capacity - head), format, copy);
        va_end(copy);
        if (message > 0) {
            // With capacity 1024, head 30 and a 2000-byte message, 993 bytes fit and length
            // becomes 1023.
            length += message < capacity - head ? message : capacity - head - 1;
        } else {
            buffer[head] = '\0';
        }
    }
    // This must follow the cut: a character split by truncation turns into '?', and the length
    // stays the same.
    ReplaceInvalidUtf8(buffer, length);
    return length;
}

std::u16string DebugSwitchPath(const std::u16string& log_path) {
    size_t slash = log_path.rfind(u'\\');
    if (slash == std::u16string::npos) {
        return std::u16string();
    }
    return log_path.substr(0, slash) + u"\\debug.mvx";
}

}  // namespace cvr
