/*
 * Turns usage data into text and decisions without touching the system: callers hand in values and
 * get strings, write lists or verdicts back. Session values become INI writes, and the same INI,
 * read back as an IniDocument, is looked up key by key to fill the CSV rows, so section and key
 * names on both sides have to match. Separate helpers decide whether a session file may be sent
 * now, which old files to drop, how the upload body is built and what the server's reply means. No
 * state is kept between calls.
 */
#include "tracking/portable/usage_records.h"

#include <algorithm>
#include <cstdio>

#include "core/portable/string_helpers.h"

namespace tracking {

namespace {

std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string Decimal(long long value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%lld", value);
    return Ascii(text);
}

// The fallback stands in only for a missing section or key; a key that is present with nothing
// after its equals sign gives the empty text.
std::u16string ValueOr(const IniDocument& ini, const std::u16string& section,
                       const std::u16string& key, const std::u16string& fallback) {
    std::optional<std::u16string> value = IniValue(ini, section, key);
    return value ? *value : fallback;
}

bool IsBoundaryChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Names go between quotes on a header line: a quote would end the name early, and CR or LF would
// end the line and start another header.
bool IsHeaderSafe(const std::string& text) {
    return text.find_first_of("\"\r\n") == std::string::npos;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// CsvSessionRows looks the section up again as kSessionPrefix plus a number counted from 0, so the
// numbers handed in here have to run on without gaps.
std::vector<IniWrite> SessionSectionWrites(int number, const SessionValues& values) {
    const std::u16string section = kSessionPrefix + Decimal(number);
    return {
        {section, u"StartTime", values.startTime}, {section, u"ConnCode", values.connCode},
        {section, u"ServResv", values.servResv},   {section, u"StopTime", values.stopTime},
        {section, kExitCodeKey, values.exitCode},
    };
}

std::vector<IniWrite> OpenCloseWrites(const std::u16string& openTime,
                                      const std::u16string& localResv,
                                      const std::u16string& closeTime) {
    return {
        {kOpenSection, u"OpenTime", openTime},   {kOpenSection, u"OpenCode", u""},
        {kOpenSection, u"LocalResv", localResv}, {kCloseSection, u"CloseTime", closeTime},
        {kCloseSection, u"CloseCode", u""},
    };
}

void ApplyWrites(IniDocument& document, const std::vector<IniWrite>& writes) {
    for (const IniWrite& write : writes) {
        IniSection* section = nullptr;
        // Looked up afresh for each write, because adding a section can move the vector's elements
        // and leave an older pointer dangling.
        for (IniSection& candidate : document.sections) {
            if (candidate.name == write.section) {
                section = &candidate;
                break;
            }
        }
        if (!section) {
            document.sections.push_back(IniSection{write.section, {}});
            section = &document.sections.back();
        }
        bool replaced = false;
        for (IniLine& line : section->lines) {
            if (line.hasEquals && line.key == write.key) {
                line.value = write.value;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            section->lines.push_back(IniLine{write.key, write.value, true});
        }
    }
}

std::string IniText(const IniDocument& document) {
    std::u16string text;
    for (size_t i = 0; i < document.sections.size(); ++i) {
        text += u"[" + document.sections[i].name + u"]\r\n";
        for (const IniLine& line : document.sections[i].lines) {
            text += line.hasEquals ? line.key + u"=" + line.value : line.value;
            text += u"\r\n";
        }
    }
    return StrExt::Utf16ToUtf8(text);
}

bool UsageAllowed(ConsentRead read, uint32_t value) {
    switch (read) {
        case ConsentRead::kMissing:
            return true;
        case ConsentRead::kUnreadable:
            return false;
        case ConsentRead::kValue:
            return value != 0;
    }
    return false;
}

bool IsSessionIniName(const std::u16string& name) {
    // 14 digits and the 4 characters of ".ini" make 18. The length is tested first because
    // compare(14, ...) throws on a name shorter than 14.
    if (name.size() != 18 || name.compare(14, 4, u".ini") != 0) {
        return false;
    }
    for (size_t i = 0; i < 14; ++i) {
        if (name[i] < u'0' || name[i] > u'9') {
            return false;
        }
    }
    return true;
}

std::vector<std::u16string> SessionInisBeyond(std::vector<std::u16string> names, size_t keep) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::u16string& name) { return !IsSessionIniName(name); }),
                names.end());
    // The names left all have 14 digits, so text order is number order and the oldest comes first.
    // Sorting also puts equal names side by side, which unique needs.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.size() <= keep) {
        return {};
    }
    // The early return above keeps this subtraction from going below zero. With 33 different names
    // and keep 30, the list shrinks to its first 3, the oldest.
    names.resize(names.size() - keep);
    return names;
}

std::optional<std::u16string> IniValue(const IniDocument& document, const std::u16string& section,
                                       const std::u16string& key) {
    for (const IniSection& candidate : document.sections) {
        if (candidate.name != section) {
            continue;
        }
        for (const IniLine& line : candidate.lines) {
            if (line.hasEquals && line.key == key) {
                return line.value.substr(0, kMaxIniValue);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

int CountSessionSections(const IniDocument& document) {
    const std::u16string prefix = kSessionPrefix;
    int count = 0;
    for (const IniSection& section : document.sections) {
        if (section.name.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

std::u16string CsvLine(const std::vector<std::u16string>& fields) {
    std::u16string line;
    for (const std::u16string& field : fields) {
        line += u"\"" + field + u"\",";
    }
    // Each field leaves a comma behind it, so the last one is taken off. Without fields there is
    // nothing to remove and the line is just the line feed.
    if (!line.empty()) {
        line.pop_back();
    }
    return line + u"\n";
}

std::optional<std::u16string> CsvHeaderLine(const MachineFacts& facts) {
    if (facts.macs.empty()) {
        return std::nullopt;
    }
    // The machine's identity is the digest of its adapters: without it there is no header.
    const std::u16string identity = StrExt::Md5HexOfString(facts.macs);
    if (identity.empty()) {
        return std::nullopt;
    }
    const int32_t megahertz =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(facts.clockHz / 1000000)));
    return CsvLine({u"RMUSE", u"0001", u"CVRD00", facts.version, identity, facts.vendor,
                    Decimal(facts.family), Decimal(megahertz), facts.gpu, facts.board, u"Win",
                    facts.windowsVersion, facts.systemWidth, facts.locale, facts.time});
}

// The result column is fixed text. The time shows as 0 when a run ended before its open and close
// sections were stored.
std::u16string CsvOpenRow(const IniDocument& ini) {
    return CsvLine({u"CVR", u"Open", ValueOr(ini, kOpenSection, u"OpenTime", u"0"), u"Success",
                    ValueOr(ini, kOpenSection, u"LocalResv", u""), u"", u""});
}

std::vector<std::u16string> CsvSessionRows(const IniDocument& ini) {
    std::vector<std::u16string> rows;
    const int sessions = CountSessionSections(ini);
    const std::u16string localResv = ValueOr(ini, kOpenSection, u"LocalResv", u"");
    // Sections are asked for by number, not in file order. With Session-0 and Session-1 the count
    // is 2 and four rows come out, a start and a stop for each.
    for (int n = 0; n < sessions; ++n) {
        const std::u16string section = kSessionPrefix + Decimal(n);
        const std::u16string start = ValueOr(ini, section, u"StartTime", u"");
        const std::u16string stop = ValueOr(ini, section, u"StopTime", u"");
        const std::u16string connCode = ValueOr(ini, section, u"ConnCode", u"");
        const std::u16string exitCode = ValueOr(ini, section, kExitCodeKey, u"");
        const std::u16string servResv = ValueOr(ini, section, u"ServResv", u"");
        // Only the exact text 0 counts as Success; a missing code reads as empty, so it is
        // reported as Error with an empty last column.
        rows.push_back(
            CsvLine({u"Session", u"Start", start, connCode == u"0" ? u"Success" : u"Error",
                     localResv, servResv, connCode}));
        rows.push_back(CsvLine({u"Session", u"Stop", stop, exitCode == u"0" ? u"Success" : u"Error",
                                localResv, servResv, exitCode}));
    }
    return rows;
}

std::u16string CsvCloseRow(const IniDocument& ini) {
    return CsvLine({u"CVR", u"Close", ValueOr(ini, kCloseSection, u"CloseTime", u"0"), u"Success",
                    ValueOr(ini, kOpenSection, u"LocalResv", u""), u"", u""});
}

// A sign alone, a space or trailing text gives 0. DecideAttempt takes 0 for a date long past, so
// an unreadable entry starts a new count rather than blocking the file.
int64_t ParseSentDate(const std::u16string& text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at >= text.size()) {
        return 0;
    }
    uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < u'0' || text[at] > u'9') {
            return 0;
        }
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[at] - u'0');
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) {
            return 0;
        }
    }
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

LimitDecision DecideAttempt(int64_t sentDate, int sentCount, int64_t now) {
    LimitDecision decision;
    // Written without overflow: sentDate <= now - a day.
    if (sentDate > now || sentDate <= now - kSecondsPerDay) {
        decision.attempt = true;
        decision.reset = true;
        decision.count = 0;
        return decision;
    }
    // A negative count is taken as 0, so it cannot add extra attempts. Counts 0, 1 and 2 allow the
    // attempt and 3 blocks it.
    decision.count = sentCount < 0 ? 0 : sentCount;
    decision.attempt = decision.count < kMaxAttemptsPerDay;
    return decision;
}

std::string BoundaryFromGuid(uint32_t data1, uint16_t data2, uint16_t data3,
                             const uint8_t data4[8]) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(data1), static_cast<unsigned>(data2),
                  static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3], data4[4],
                  data4[5], data4[6], data4[7]);
    return text;
}

std::string MultipartBody(const std::string& boundary,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::vector<FilePart>& files) {
    // A usable boundary yields at least the closing delimiter, so an empty result can only mean
    // that the input was refused.
    if (boundary.empty() || boundary.size() > 70) {
        return std::string();
    }
    for (char c : boundary) {
        if (!IsBoundaryChar(c)) {
            return std::string();
        }
    }
    std::string body;
    const std::string delimiter = "--" + boundary + "\r\n";
    for (const auto& field : fields) {
        if (!IsHeaderSafe(field.first)) {
            return std::string();
        }
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + field.first + "\"\r\n";
        body += "\r\n";
        body += field.second + "\r\n";
    }
    for (const FilePart& file : files) {
        if (!IsHeaderSafe(file.field) || !IsHeaderSafe(file.fileName)) {
            return std::string();
        }
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + file.field + "\"; filename=\"" +
                file.fileName + "\"\r\n";
        body += "\r\n";
        body += file.bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

ReplyVerdict JudgeReply(int status, const std::string& body) {
    // Tested before the status, so a failed request with no body is kEmpty too, not kRetry.
    if (body.empty()) {
        return ReplyVerdict::kEmpty;
    }
    if (status != 200 || body.size() > kMaxReplyBytes) {
        return ReplyVerdict::kRetry;
    }
    size_t begin = 0;
    size_t end = body.size();
    while (begin < end && IsSpace(body[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(body[end - 1])) {
        --end;
    }
    size_t at = begin;
    // One sign is accepted. After trimming, "+12" is kSent, while "-0", "12a" and blanks alone are
    // kRetry.
    if (at < end && (body[at] == '-' || body[at] == '+')) {
        ++at;
    }
    if (at == end) {
        return ReplyVerdict::kRetry;
    }
    bool nonZero = false;
    for (; at < end; ++at) {
        if (body[at] < '0' || body[at] > '9') {
            return ReplyVerdict::kRetry;
        }
        // Digits are only checked for being non-zero, never added up to a number, so a long reply
        // cannot overflow.
        nonZero = nonZero || body[at] != '0';
    }
    return nonZero ? ReplyVerdict::kSent : ReplyVerdict::kRetry;
}

// Works on a local result and copies it out only on success, so a refused address leaves the
// target as it was. The scheme is matched in lower case only and sets the default port, 80 or 443.
bool ParseUploadUrl(const std::u16string& url, UploadTarget* target) {
    UploadTarget result;
    size_t at;
    if (url.compare(0, 7, u"http://") == 0) {
        at = 7;
    } else if (url.compare(0, 8, u"https://") == 0) {
        at = 8;
        result.secure = true;
        result.port = 443;
    } else {
        return false;
    }
    const size_t hostEnd = url.find_first_of(u":/?#", at);
    result.host =
        url.substr(at, hostEnd == std::u16string::npos ? std::u16string::npos : hostEnd - at);
    if (result.host.empty()) {
        return false;
    }
    // Only ASCII letters, digits, dots and hyphens pass, which also turns away user names before
    // an at sign and bracketed IPv6 hosts.
    for (char16_t c : result.host) {
        const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                        (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-';
        if (!ok) {
            return false;
        }
    }
    at = hostEnd;
    if (at != std::u16string::npos && url[at] == u':') {
        ++at;
        int port = 0;
        size_t digits = 0;
        // Six digits at most keep port within int; 999999 then fails the range test. A seventh
        // digit is left over and fails the test for a slash below.
        while (at < url.size() && url[at] >= u'0' && url[at] <= u'9' && digits < 6) {
            port = port * 10 + (url[at] - u'0');
            ++at;
            ++digits;
        }
        if (digits == 0 || port < 1 || port > 65535) {
            return false;
        }
        result.port = port;
        if (at == url.size()) {
            at = std::u16string::npos;
        }
    }
    if (at != std::u16string::npos) {
        // A query straight after the host is refused; it needs a slash before it. Behind the slash
        // a query stays part of the object.
        if (url[at] != u'/') {
            return false;
        }
        result.object = url.substr(at);
        if (result.object.find_first_of(u"#\r\n ") != std::u16string::npos) {
            return false;
        }
    }
    *target = result;
    return true;
}

}  // namespace tracking
