// The log sender's command line and the problem-report mail it builds, free of any Windows
// header. Wide text is UTF-16 in std::u16string.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sendlog {

// What the command line asked for.
struct Options {
    bool usage = false;        // a bad option: print the usage line, exit with 1
    std::u16string identity;   // "-u": the bug serial number, empty when not given
    std::u16string timestamp;  // "-t": the log copy's stamp; empty when none was given (no log)
    std::u16string refusal;    // why the stamp given cannot be used; empty when it can
};

// Reads the arguments after the program's name. "-x"/"/x": only the second character counts;
// "t" and "u" take the next argument as their value (empty when there is none), and that value
// is examined again as an argument of its own ("-u -t <stamp>": identity "-t", and the stamp is
// set). Any other option asks for the usage line. A missing or empty time stamp is no fault (the
// report then has no log); one that is not a real date and time in the form
// "%04d-%02d-%02d_%02d-%02d-%02d" is refused, with the reason in `refusal`.
Options ParseOptions(const std::vector<std::u16string>& args);

// Empty when `timestamp` is a real date and time written as four digits, '-', two, '-', two,
// '_', two, '-', two, '-', two (and nothing else, so that the stamp can stand in a file name);
// otherwise what is wrong with it, in words ("there is no month 13").
std::u16string TimestampProblem(const std::u16string& timestamp);
bool IsValidTimestamp(const std::u16string& timestamp);

// The line that refuses a time stamp: Time stamp "<stamp>" refused: <problem>. (and a new line)
std::u16string RefusalLine(const std::u16string& timestamp, const std::u16string& problem);

// "Usage: %s [-u UUID] [-t timestamp string]\n" with the program's name.
std::u16string UsageLine(const std::u16string& program);

// "[cvrc-winlog] " and the time stamp with its separators turned into a date and a time:
// "2010-09-15_14-30-00" gives "[cvrc-winlog] 2010/09/15 14:30:00". A stamp that lacks a
// separator keeps the rest as it is.
std::u16string MakeMailSubject(const std::u16string& timestamp);

// The log copy's path: folder, '\', "[cvrc-winlog] <stamp>.log".
std::u16string LogFilePath(const std::u16string& folder, const std::u16string& timestamp);

// The facts the report shows (gathered by WMI).
struct SystemFacts {
    std::vector<std::u16string> processors;  // "Name" of each Win32_Processor row
    std::vector<std::u16string> capacities;  // "Capacity" of each Win32_PhysicalMemory row, bytes
    std::u16string os;                       // caption, one blank, architecture
    std::u16string location;                 // the time zone's caption
};

// The three texts of the string table (101, 102, 103); a missing one repeats the text before it
// (an empty line for the first).
struct ReportTexts {
    std::optional<std::u16string> describe;
    std::optional<std::u16string> note;
    std::optional<std::u16string> support;
};

enum class BodyForm {
    kText,    // lines end with "\n" (Simple MAPI, console)
    kMailto,  // each line percent-encoded and ended with "%0D%0A" (a mailto: link)
};

// The body's lines in order, without separators. Without a log (`withLog` false: no time stamp
// was given) a last line says that nothing is attached (kNoLogLine).
std::vector<std::u16string> MakeMailLines(const SystemFacts& facts, const ReportTexts& texts,
                                          const std::u16string& identity,
                                          const std::u16string& version, bool withLog = true);
std::u16string MakeMailBody(const SystemFacts& facts, const ReportTexts& texts,
                            const std::u16string& identity, const std::u16string& version,
                            BodyForm form, bool withLog = true);
extern const char16_t kNoLogLine[];

// The memory line's value: the capacities summed (each read like _wtoi64), then "bytes", "KB"
// or "MB" (at most two divisions by 1024). "[RAM]: %llu %s".
std::u16string RamLine(const std::vector<std::u16string>& capacities);
// _wtoi64: leading blanks, an optional sign, decimal digits; saturates instead of overflowing.
long long ParseInt64(const std::u16string& text);

// Percent-encoding of the UTF-8 bytes (RFC 3986 unreserved characters kept, and those of
// `keep`), upper-case hexadecimal.
std::u16string PercentEncode(const std::u16string& text, const char* keep = "");

// "mailto:<recipient>?subject=<subject>&body=<body>" (RFC 6068): the recipient and the subject
// are encoded here; the body must already be in the kMailto form.
std::u16string MakeMailtoUrl(const std::u16string& recipient, const std::u16string& subject,
                             const std::u16string& mailto_body);

// Caption of Win32_OperatingSystem with trailing CR, LF and blanks removed.
std::u16string TrimTrailingBlanks(const std::u16string& text);

// The product version "%u.%u.%u.%u" from the two 32-bit halves of the version resource.
std::u16string VersionText(unsigned ms, unsigned ls);

// What Simple MAPI's result means for the caller: 0 handled (sent, cancelled by the user, log-on
// failed), -1 fall back to the mailto: link.
inline int MapiResultToStatus(unsigned long result) {
    return (result == 0 || result == 1 || result == 3) ? 0 : -1;
}

}  // namespace sendlog
