/*
 * Turns the command line into Options and builds the texts of the problem report from facts
 * gathered elsewhere. ParseOptions checks the time stamp, which later goes into the subject and
 * the log copy's file name. MakeMailLines sets the order of the report, and MakeMailBody renders
 * those lines either as plain text or already encoded for a link, the form MakeMailtoUrl expects.
 * The functions work on their arguments alone and report bad input through their results.
 */
#include "sendlog/portable/report.h"

#include <climits>
#include <cstring>

#include "core/portable/string_helpers.h"

namespace sendlog {

namespace {

bool IsOptionStart(const std::u16string& arg) {
    return !arg.empty() && (arg[0] == u'-' || arg[0] == u'/');
}

// Widens byte by byte, which is right only for 7-bit ASCII; the callers pass numbers and unit
// names.
std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::strlen(text));
}

}  // namespace

std::u16string TimestampProblem(const std::u16string& timestamp) {
    static const char kPattern[] = "dddd-dd-dd_dd-dd-dd";
    // The pattern has 19 characters; sizeof also counts the terminating zero. The length test
    // comes first, so the loop cannot read past the pattern.
    bool form = timestamp.size() == sizeof(kPattern) - 1;
    for (size_t i = 0; form && i < timestamp.size(); ++i) {
        const char16_t c = timestamp[i];
        form = kPattern[i] == 'd' ? (c >= u'0' && c <= u'9') : c == char16_t(kPattern[i]);
    }
    if (!form) {
        return u"it is not of the form YYYY-MM-DD_hh-mm-ss";
    }
    // Relies on the form check above: the characters read here are known to be digits, and at most
    // four of them cannot overflow an int.
    auto field = [&](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            value = value * 10 + (timestamp[i] - u'0');
        }
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    auto number = [](int value) { return Ascii(std::to_string(value).c_str()); };
    if (year == 0) {
        return u"there is no year 0";
    }
    if (month < 1 || month > 12) {
        return u"there is no month " + number(month);
    }
    // The month must already be known to lie in 1 to 12, as it indexes this table.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year, 1900 is not: "2000-02-29_00-00-00" passes, while the same day of 1900
    // gives "month 2 of 1900 has no day 29".
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > days) {
        return u"month " + number(month) + u" of " + number(year) + u" has no day " + number(day);
    }
    // No lower bound is needed for the time fields, since two digits cannot give a negative
    // number. A leap second written as 60 is refused.
    if (hour > 23) {
        return u"there is no hour " + number(hour);
    }
    if (minute > 59) {
        return u"there is no minute " + number(minute);
    }
    if (second > 59) {
        return u"there is no second " + number(second);
    }
    return std::u16string();
}

bool IsValidTimestamp(const std::u16string& timestamp) {
    return TimestampProblem(timestamp).empty();
}

std::u16string RefusalLine(const std::u16string& timestamp, const std::u16string& problem) {
    return u"Time stamp \"" + timestamp + u"\" refused: " + problem + u".\n";
}

Options ParseOptions(const std::vector<std::u16string>& args) {
    Options options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (!IsOptionStart(arg)) {
            continue;
        }
        // A lone "-" or "/" has no second character; the zero put in its place matches neither
        // option, so it asks for the usage line.
        char16_t key = arg.size() > 1 ? arg[1] : u'\0';
        if (key != u't' && key != u'u') {
            options.usage = true;
            // Returns before the stamp is checked, so `refusal` stays empty when `usage` is set.
            return options;
        }
        // The value is examined again as an argument of its own: the client's "-u" with an
        // empty identity is followed directly by "-t", which then still sets the stamp.
        const std::u16string value = i + 1 < args.size() ? args[i + 1] : std::u16string();
        if (key == u't') {
            options.timestamp = value;
        } else {
            options.identity = value;
        }
    }
    // The stamp names the log copy's file: only a real date and time is taken.
    if (!options.timestamp.empty()) {
        // An option given twice keeps its last value, so the check waits until the arguments are
        // read.
        options.refusal = TimestampProblem(options.timestamp);
    }
    return options;
}

std::u16string UsageLine(const std::u16string& program) {
    return u"Usage: " + program + u" [-u UUID] [-t timestamp string]\n";
}

std::u16string MakeMailSubject(const std::u16string& timestamp) {
    std::u16string text = timestamp;
    const struct {
        char16_t from;
        char16_t to;
    } steps[] = {{u'-', u'/'}, {u'-', u'/'}, {u'_', u' '}, {u'-', u':'}, {u'-', u':'}};
    // The steps run from left to right through the text. In "2010-09-15_14-30-00" they hit
    // positions 4, 7, 10, 13 and 16. The search may resume at the character just replaced, because
    // that one no longer matches the next separator.
    size_t position = 0;
    for (const auto& step : steps) {
        size_t found = text.find(step.from, position);
        if (found == std::u16string::npos) {
            break;
        }
        text[found] = step.to;
        position = found;
    }
    return u"[cvrc-winlog] " + text;
}

std::u16string LogFilePath(const std::u16string& folder, const std::u16string& timestamp) {
    return StrExt::JoinPath(folder, u"[cvrc-winlog] " + timestamp + u".log");
}

long long ParseInt64(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    unsigned long long value = 0;
    // The negative range reaches one further than the positive one, so the magnitude is collected
    // unsigned against a limit of its own.
    const unsigned long long limit = negative ? 0x8000000000000000ull : LLONG_MAX;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        unsigned digit = unsigned(text[i] - u'0');
        // Tests before multiplying, so the value never passes the limit. With the positive limit
        // 9223372036854775807 and 922337203685477580 read so far, a next digit 7 still fits, while
        // 8 saturates.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // 2^63 has no positive long long, so it cannot be converted and negated like the other
        // values.
        return value == 0x8000000000000000ull ? LLONG_MIN : -(long long)value;
    }
    return (long long)value;
}

std::u16string RamLine(const std::vector<std::u16string>& capacities) {
    long long sum = 0;
    for (const auto& capacity : capacities) {
        long long value = ParseInt64(capacity);
        // On overflow the builtin stores the wrapped sum, which is replaced by the nearer limit.
        // Both operands then have the same sign, so the sign of `value` tells which limit.
        if (__builtin_add_overflow(sum, value, &sum)) {
            sum = value > 0 ? LLONG_MAX : LLONG_MIN;
        }
    }
    const char* unit = "bytes";
    // Exactly 1024 stays "1024 bytes", and the divisions drop remainders. Two capacities of
    // 8589934592 add up to 17179869184 and give "16384 MB".
    if (sum > 1024) {
        sum /= 1024;
        unit = "KB";
        if (sum > 1024) {
            sum /= 1024;
            unit = "MB";
        }
    }
    return u"[RAM]: " + Ascii(std::to_string((unsigned long long)sum).c_str()) + u" " + Ascii(unit);
}

const char16_t kNoLogLine[] =
    u"[Log]: none attached (the report was started without a log time stamp)";

std::vector<std::u16string> MakeMailLines(const SystemFacts& facts, const ReportTexts& texts,
                                          const std::u16string& identity,
                                          const std::u16string& version, bool withLog) {
    std::vector<std::u16string> lines;
    lines.push_back(u"[Problem description]:");
    // One reusable line text: a string that cannot be loaded repeats the one before it.
    std::u16string resource_line;
    for (const auto* text : {&texts.describe, &texts.note, &texts.support}) {
        if (*text) {
            resource_line = **text;
        }
        lines.push_back(resource_line);
    }
    lines.push_back(u"[Bug SN]: " + identity);
    lines.push_back(u"[Software Version]: " + version);
    // One processor shares the line with its label; several follow the label on lines of their
    // own, and none leaves the label alone.
    if (facts.processors.size() == 1) {
        lines.push_back(u"[CPU]: " + facts.processors[0]);
    } else {
        lines.push_back(u"[CPU]: ");
        lines.insert(lines.end(), facts.processors.begin(), facts.processors.end());
    }
    lines.push_back(RamLine(facts.capacities));
    lines.push_back(u"[OS]: " + facts.os);
    lines.push_back(u"[Location]: " + facts.location);
    if (!withLog) {
        lines.push_back(kNoLogLine);
    }
    return lines;
}

std::u16string MakeMailBody(const SystemFacts& facts, const ReportTexts& texts,
                            const std::u16string& identity, const std::u16string& version,
                            BodyForm form, bool withLog) {
    std::u16string body;
    for (const auto& line : MakeMailLines(facts, texts, identity, version, withLog)) {
        if (form == BodyForm::kText) {
            body += line + u"\n";
        } else {
            // The line break is added after encoding; encoded with the line, its percent signs
            // would become "%25".
            body += PercentEncode(line) + u"%0D%0A";
        }
    }
    return body;
}

std::u16string PercentEncode(const std::u16string& text, const char* keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    // The bytes must be unsigned: a negative char would give a negative index into kHex. U+00E9 is
    // the bytes C3 A9 and becomes "%C3%A9".
    for (unsigned char byte : StrExt::Utf16ToUtf8(text)) {
        // strchr also finds the terminating zero of `keep`, so a zero byte is excluded first and
        // gets encoded.
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                     byte == '~' || (byte != 0 && std::strchr(keep, byte) != nullptr);
        if (plain) {
            out += char16_t(byte);
        } else {
            out += u'%';
            out += char16_t(kHex[byte >> 4]);
            out += char16_t(kHex[byte & 15]);
        }
    }
    return out;
}

std::u16string MakeMailtoUrl(const std::u16string& recipient, const std::u16string& subject,
                             const std::u16string& mailto_body) {
    // '&', '?' and '=' are not kept in the recipient or subject, so neither can start a new field
    // of the link. The body goes in as it is, because a second encoding would spoil it.
    return u"mailto:" + PercentEncode(recipient, "@!$'*+,;:") + u"?subject=" +
           PercentEncode(subject) + u"&body=" + mailto_body;
}

std::u16string TrimTrailingBlanks(const std::u16string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == 13 || text[end - 1] == 10 || text[end - 1] == 32)) {
        --end;
    }
    return text.substr(0, end);
}

std::u16string VersionText(unsigned ms, unsigned ls) {
    std::string text = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                       std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    return Ascii(text.c_str());
}

}  // namespace sendlog
