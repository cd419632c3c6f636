// Log lines of the internet layer. They reach output only through an installed sink; the
// client installs none, tests install one to read them.
#pragma once

#include <string>

namespace cvr {

enum LogSeverity { LS_INFO = 1, LS_ERROR = 3 };
typedef void (*TaggedLogSink)(int severity, const std::string& line);

void SetTaggedLogSink(TaggedLogSink sink);
// "0x" with the code in lower-case hexadecimal, then the text.
void LogCode(unsigned code, const char* text);
void LogLine(int severity, const std::string& line);

}  // namespace cvr
