// The usage records without the system: the session INI's writes, the usage CSV built from a
// session INI, the daily limit of "SendControl.ini", the upload's multipart body and the verdict
// on the server's reply. Wide text is UTF-16; the Win32 side converts to the ANSI code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/portable/config_ini.h"

namespace tracking {

constexpr char16_t kSessionPrefix[] = u"Session-";
constexpr char16_t kOpenSection[] = u"CVR_OPEN";
constexpr char16_t kCloseSection[] = u"CVR_CLOSE";
// The exit-code key is spelt so in every session INI and in every reader.
constexpr char16_t kExitCodeKey[] = u"ExitCdoe";
constexpr char16_t kSendControlName[] = u"SendControl.ini";
constexpr char16_t kCsvName[] = u"UserPinData.csv";
// Values read back from a session INI keep at most this many characters.
constexpr size_t kMaxIniValue = 31;

// One private-profile write, in the order the tracker makes them.
struct IniWrite {
    std::u16string section;
    std::u16string key;
    std::u16string value;
    bool operator==(const IniWrite& o) const {
        return section == o.section && key == o.key && value == o.value;
    }
};

// The values of the session that just ended.
struct SessionValues {
    std::u16string startTime;
    std::u16string connCode = u"0";
    std::u16string servResv;
    std::u16string stopTime;
    std::u16string exitCode = u"0";
};

// "Session-<number>" with its five keys: StartTime, ConnCode, ServResv, StopTime, ExitCdoe.
std::vector<IniWrite> SessionSectionWrites(int number, const SessionValues& values);
// "CVR_OPEN" (OpenTime, OpenCode empty, LocalResv), then "CVR_CLOSE" (CloseTime, CloseCode empty).
std::vector<IniWrite> OpenCloseWrites(const std::u16string& openTime,
                                      const std::u16string& localResv,
                                      const std::u16string& closeTime);
// Applies writes as the private-profile functions do: a new section goes at the end, a new key
// at the end of its section, an existing key keeps its place and takes the new value.
void ApplyWrites(IniDocument& document, const std::vector<IniWrite>& writes);
// "[section]" lines and "key=value" lines, each ending in CR LF, as the system's private-profile
// functions write a new file.
std::string IniText(const IniDocument& document);

// The user's usage-data choice, "AllowUsageTracking": a missing key or value means yes (the
// setting's default), a value that cannot be read means no, otherwise non-zero means yes. With
// no, sessions are not recorded and nothing is uploaded.
enum class ConsentRead { kMissing, kUnreadable, kValue };
bool UsageAllowed(ConsentRead read, uint32_t value);

// A session INI's own name: 14 decimal digits followed by ".ini".
bool IsSessionIniName(const std::u16string& name);
// Earlier runs' session INIs kept for the upload: a server that never takes them must not let
// them pile up.
constexpr size_t kMaxPendingSessionInis = 30;
// The session INI names of `names` beyond the `keep` newest (the names are the runs' start
// times), oldest first; other names are not counted.
std::vector<std::u16string> SessionInisBeyond(std::vector<std::u16string> names, size_t keep);

// The value of key in section (the first of each), cut to kMaxIniValue characters.
std::optional<std::u16string> IniValue(const IniDocument& document, const std::u16string& section,
                                       const std::u16string& key);
// The number of "Session-" sections.
int CountSessionSections(const IniDocument& document);

// The machine and program facts of the CSV's header line.
struct MachineFacts {
    std::u16string version;
    std::u16string macs;  // the first physical adapter's MAC address without colons
    std::u16string vendor;
    int family = 0;
    int64_t clockHz = 0;
    std::u16string gpu;
    std::u16string board;
    std::u16string windowsVersion;  // "6.1w"
    std::u16string systemWidth;     // "64" or "32"
    std::u16string locale;
    std::u16string time;
};

// One CSV line: every field in double quotes (a quote inside is left as it is), comma-separated,
// ending in a line feed.
std::u16string CsvLine(const std::vector<std::u16string>& fields);
// The header line; nothing when the MAC text is empty or its digest cannot be made (no machine
// id).
std::optional<std::u16string> CsvHeaderLine(const MachineFacts& facts);
// The program-start row, each session's start and stop rows, the program-end row.
std::u16string CsvOpenRow(const IniDocument& ini);
std::vector<std::u16string> CsvSessionRows(const IniDocument& ini);
std::u16string CsvCloseRow(const IniDocument& ini);

// "SendControl.ini": at most three attempts per session INI until a day has passed since the
// last one.
constexpr int64_t kSecondsPerDay = 86400;
constexpr int kMaxAttemptsPerDay = 3;
// "SentDate" as written ("%I64d"); 0 when missing or not a decimal number.
int64_t ParseSentDate(const std::u16string& text);
struct LimitDecision {
    bool attempt = false;  // false: the limit is reached, change nothing
    bool reset = false;    // write SentDate = now and SentCount = 0 first
    int count = 0;         // attempts counted before this one
};
// A day or more since SentDate, or a SentDate in the future (the clock went back), resets the
// count; otherwise a count of three or more blocks the attempt.
LimitDecision DecideAttempt(int64_t sentDate, int sentCount, int64_t now);

// "%08x%04x%04x%02x..." of a GUID: 32 lower-case hexadecimal digits.
std::string BoundaryFromGuid(uint32_t data1, uint16_t data2, uint16_t data3,
                             const uint8_t data4[8]);
struct FilePart {
    std::string field;
    std::string fileName;  // the file's base name
    std::string bytes;
};
// The multipart/form-data body: each field part, then each file part, then the closing
// delimiter; names and values are already in the code page that goes on the wire. Empty when
// the boundary is unusable (not 1 to 70 of [0-9A-Za-z]) or a name holds a quote, CR or LF.
std::string MultipartBody(const std::string& boundary,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::vector<FilePart>& files);

// What a reply to the upload means.
enum class ReplyVerdict {
    kEmpty,  // nothing came back: nothing deleted
    kRetry,  // zero, not a number, or not a 200 answer: the CSV goes, the session INI stays
    kSent,   // a 200 answer whose body is a non-zero number: everything goes
};
// The reply body is bounded: more than this is not a number.
constexpr size_t kMaxReplyBytes = 4096;
ReplyVerdict JudgeReply(int status, const std::string& body);

// The upload address: "http://host[:port][/object]" (or https). False for anything else.
struct UploadTarget {
    std::u16string host;
    int port = 80;
    std::u16string object = u"/";
    bool secure = false;
};
bool ParseUploadUrl(const std::u16string& url, UploadTarget* target);

}  // namespace tracking
