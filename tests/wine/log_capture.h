// Keeping what a test's code hands to the log: a logger for g_logManager that stores each
// message, formatted, as one string. Add it with g_logManager.AddLogger (which takes it over) and
// end with g_logManager.RemoveAll() before the lines go out of scope.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"

class CaptureLogger : public CLogger {
public:
    explicit CaptureLogger(std::vector<std::string>* lines) : CLogger("test"), m_lines(lines) {}
    int Open(const WCHAR*) override { return 0; }
    int Write(int, const char* format, va_list args) override {
        char text[1024];
        vsnprintf(text, sizeof(text), format, args);
        m_lines->push_back(text);
        return 0;
    }

private:
    std::vector<std::string>* m_lines;
};

// How many lines hold `text`.
inline int LogCount(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines) {
        n += line.find(text) != std::string::npos;
    }
    return n;
}
