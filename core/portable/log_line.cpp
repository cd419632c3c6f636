#include "core/portable/log_line.h"

#include <cstdio>
#include <cstring>

namespace cvr {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0.
int Utf8SequenceLength(const unsigned char* p, int left) {
    unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    int length;
    unsigned lowest_second = 0x80, highest_second = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) {
            lowest_second = 0xA0;  // overlong
        } else if (c == 0xED) {
            highest_second = 0x9F;  // surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) {
            lowest_second = 0x90;
        } else if (c == 0xF4) {
            highest_second = 0x8F;
        }
    } else {
        return 0;
    }
    if (left < length || p[1] < lowest_second || p[1] > highest_second) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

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
        int n = Utf8SequenceLength(p + i, length - i);
        if (n == 0) {
            p[i++] = '?';
        } else {
            i += n;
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
            length += message < capacity - head ? message : capacity - head - 1;
        } else {
            buffer[head] = '\0';
        }
    }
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
