// The internet layer's library log: lines with a severity and a tag. They reach output only
// through an installed sink; the client installs none, tests install one to read the lines.
#pragma once

#include <string>

namespace talk_base {

enum LoggingSeverity { LS_SENSITIVE, LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR };

typedef void (*LibraryLogSink)(LoggingSeverity severity, const std::string& tag,
                               const std::string& text);

// Installs the sink (null removes it); returns the previous one.
LibraryLogSink SetLibraryLogSink(LibraryLogSink sink);

void TaggedLogMessage(LoggingSeverity severity, const std::string& tag, const std::string& text);

}  // namespace talk_base
