// The internet layer's one log: lines with a severity and a tag, for the XMPP engine, the bridge
// and the media channels alike. They reach output only through an installed sink; the Windows
// bridge installs one that hands them to the program log as "(tag) text", tests install their
// own to read the lines.
#pragma once

#include <string>

namespace talk_base {

enum LoggingSeverity { LS_SENSITIVE, LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR };

typedef void (*LibraryLogSink)(LoggingSeverity severity, const std::string& tag,
                               const std::string& text);

// Installs the sink (null removes it); returns the previous one.
LibraryLogSink SetLibraryLogSink(LibraryLogSink sink);

// Hands the line to the sink. Sensitive and verbose lines never reach it.
void TaggedLogMessage(LoggingSeverity severity, const std::string& tag, const std::string& text);

// An error line with its log code: "0x", the code in lower-case hexadecimal, then the text.
void TaggedLogCode(const std::string& tag, unsigned code, const char* text);

}  // namespace talk_base
