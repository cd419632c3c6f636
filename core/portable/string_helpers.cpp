/*
 * Converts, splits, quotes, encodes, hashes and checks text; the assertion hook is the only state
 * kept between calls. Larger helpers rest on smaller ones: CsvQuote on Replace, IsIPv4Address on
 * Split and IsAllDigits, UrlDecode on HexToInt. An empty search text or separator goes through
 * ReportAssertion, and the helper then returns a harmless result. ScrambleText and UnscrambleText
 * must advance their key in the same way, or text no longer survives the round trip.
 */
#include "core/portable/string_helpers.h"

#include <atomic>
#include <cstdio>

#include "compat/utf8/portable/utf8.h"
#include "core/portable/md5.h"

namespace {

// Atomic, so a hook can be set while another thread reports.
std::atomic<AssertionHook> g_assertionHook{nullptr};

// The scrambler's multiplier and addend.
constexpr unsigned kScrambleMultiplier = 0x6F35;
constexpr unsigned kScrambleAddend = 0x1D2B;

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    // A value below zero lets HexToInt tell a non-digit from the digit 0.
    return -1;
}

std::u16string Ascii(const char* text) {
    std::u16string out;
    for (; *text; ++text) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended.
        out += char16_t(static_cast<unsigned char>(*text));
    }
    return out;
}

}  // namespace

void SetAssertionHook(AssertionHook hook) {
    g_assertionHook.store(hook);
}

void ReportAssertion(const char* condition, const char* file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    // The pointer is loaded once, so the hook tested is the hook called even if it is replaced
    // meanwhile.
    if (AssertionHook hook = g_assertionHook.load()) {
        hook(condition, file, line);
    }
}

namespace StrExt {

std::string Utf16ToUtf8(const std::u16string& text) {
    return utf8::FromUtf16(text);
}

std::u16string Utf8ToUtf16(const std::string& text) {
    return utf8::ToUtf16(text);
}

std::u16string Md5Hex(const unsigned char* bytes, unsigned count) {
    unsigned char digest[16];
    if (!MD5Digest(digest, bytes, count)) {
        return std::u16string();  // reported; no digest to show
    }
    static const char digits[] = "0123456789abcdef";
    std::u16string out;
    for (unsigned char b : digest) {
        out += char16_t(digits[b >> 4]);
        out += char16_t(digits[b & 15]);
    }
    return out;
}

std::u16string Md5HexOfString(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        // The low byte goes first by arithmetic, not by copying memory, so the digest does not
        // depend on the machine's byte order: "A" gives 0x41 0x00.
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return Md5Hex(reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
}

std::u16string Md5HexOfAnsi(const std::string& text) {
    return Md5Hex(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

// Backslashes are trimmed only at the joint, so those inside either part stay. With an empty
// folder the result starts with the backslash, and with an empty name it ends with it.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
    size_t end = folder.size();
    while (end > 0 && folder[end - 1] == u'\\') {
        --end;
    }
    size_t start = 0;
    while (start < name.size() && name[start] == u'\\') {
        ++start;
    }
    return folder.substr(0, end) + u'\\' + name.substr(start);
}

std::u16string Replace(const std::u16string& text, const std::u16string& find,
                       const std::u16string& replacement) {
    // An empty search text would match without moving forward, and the loop below would never end.
    if (find.empty()) {
        ReportAssertion("!strFind.IsEmpty()", __FILE__, __LINE__);
        return text;
    }
    if (find == replacement) {
        return text;
    }
    std::u16string out;
    size_t from = 0;
    // The search goes on behind the match in the source text, so replacements are not searched
    // again: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at; (at = text.find(find, from)) != std::u16string::npos; from = at + find.size()) {
        out.append(text, from, at - from);
        out += replacement;
    }
    out.append(text, from, std::u16string::npos);
    return out;
}

std::vector<std::u16string> Split(const std::u16string& text, const std::u16string& separator) {
    std::vector<std::u16string> pieces;
    if (separator.empty()) {
        ReportAssertion("false", __FILE__, __LINE__);
        return pieces;
    }
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::u16string::npos;
         from = at + separator.size()) {
        pieces.push_back(text.substr(from, at - from));
    }
    // The rest is added even when empty: "a," split at the comma gives "a" and "", and an empty
    // text gives one empty piece.
    pieces.push_back(text.substr(from));
    return pieces;
}

std::u16string CsvQuote(const std::u16string& field) {
    std::u16string out = Replace(field, u"\"", u"\"\"");
    // The field's own marks are already doubled here, so the enclosing pair stays single: a"b
    // becomes "a""b".
    if (out.find_first_of(u" \n\",") != std::u16string::npos) {
        out = u"\"" + out + u"\"";
    }
    return out;
}

std::u16string UrlEncode(const std::u16string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::u16string out;
    // Encoding works on UTF-8 bytes, so one character can give several escapes: U+00E9 becomes
    // %C3%A9.
    for (unsigned char b : Utf16ToUtf8(text)) {
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '_' || b == '.') {
            out += char16_t(b);
        } else if (b == ' ') {
            out += u'+';
        } else {
            out += u'%';
            out += char16_t(digits[b >> 4]);
            out += char16_t(digits[b & 15]);
        }
    }
    return out;
}

std::u16string UrlDecode(const std::u16string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'+') {
            bytes += ' ';
        } else if (c == u'%') {
            // Both characters are consumed even if HexToInt stops early: "%4G" gives the byte 4,
            // and "%ZZ" gives a zero byte, which ends the text below.
            size_t digits = text.size() - i - 1 < 2 ? text.size() - i - 1 : 2;
            bytes += char(HexToInt(text.substr(i + 1, digits)) & 0xFF);
            i += digits;
        } else if (c >= 0x2D) {
            bytes += char(c & 0xFF);
        }
    }
    // The bytes are text: a zero byte ends it.
    size_t end = bytes.find('\0');
    if (end != std::string::npos) {
        bytes.resize(end);
    }
    return Utf8ToUtf16(bytes);
}

bool IsAllDigits(const std::u16string& text) {
    if (text.empty()) {
        return false;
    }
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

int StringToInt(const std::u16string& text) {
    size_t i = 0;
    bool negative = !text.empty() && text[0] == u'-';
    if (negative) {
        i = 1;
    }
    // Unsigned arithmetic wraps where signed overflow would be undefined. A text without leading
    // digits gives 0.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10u + uint32_t(text[i] - u'0');
    }
    if (negative) {
        value = 0u - value;
    }
    return int(value);
}

int HexToInt(const std::u16string& text) {
    uint32_t value = 0;
    for (char16_t c : text) {
        int digit = HexValue(c);
        if (digit < 0) {
            break;
        }
        // "FF" gives 15, then 15 * 16 + 15 = 255; after eight digits the highest ones are shifted
        // out.
        value = (value << 4) | uint32_t(digit);
    }
    return int(value);
}

std::u16string IntToString(int value) {
    char buffer[16];
    snprintf(buffer, sizeof(buffer), "%d", value);
    return Ascii(buffer);
}

std::u16string ByteToHex(int value) {
    char buffer[4];
    snprintf(buffer, sizeof(buffer), "%02X", unsigned(value) & 0xFF);
    return Ascii(buffer);
}

bool IsIPv4Address(const std::u16string& text) {
    std::vector<std::u16string> pieces = Split(text, u".");
    if (pieces.size() != 4) {
        return false;
    }
    for (const std::u16string& piece : pieces) {
        // Split keeps empty pieces, so "1..2.3" does have four, and the empty one fails here.
        // Leading zeros are accepted and read as decimal.
        if (!IsAllDigits(piece)) {
            return false;
        }
        unsigned value = 0;
        for (char16_t c : piece) {
            value = value * 10 + unsigned(c - u'0');
            if (value > 255) {
                return false;  // before it could grow any further
            }
        }
    }
    return true;
}

}  // namespace StrExt

int ClassifyPasswordChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
        return 1;
    }
    if (c >= u'0' && c <= u'9') {
        return 2;
    }
    static const char16_t kSpecial[] = u"/()$&@\".,!'[]{}#%^*_\\|~<>";
    for (const char16_t* p = kSpecial; *p; ++p) {
        if (*p == c) {
            return 3;
        }
    }
    return 0;
}

int CheckPasswordFormat(const char16_t* text, int max_count) {
    if (!text) {
        return -1;
    }
    int length = 0;
    // The count is tested before the character is read. With max_count 8, eight letters stop the
    // loop at 8 and give -2, whatever follows them.
    while (length < max_count && text[length]) {
        ++length;
    }
    // A text without its terminator inside the count is longer than the count allows: its
    // length is unknown and nothing past the count may be read.
    if (length < 8 || length > 20 || length == max_count) {
        return -2;
    }
    bool letter = false, digit = false;
    for (int i = 0; i < length; ++i) {
        int kind = ClassifyPasswordChar(text[i]);
        if (kind == 0) {
            return -3;
        }
        letter = letter || kind == 1;
        digit = digit || kind == 2;
    }
    // Special characters are allowed but not required, and they replace neither the letter nor the
    // digit.
    return letter && digit ? 0 : -3;
}

std::u16string ScrambleText(const std::u16string& text, unsigned key) {
    key &= 0xFFFF;
    std::u16string out;
    for (char16_t c : text) {
        // With key 0x1234, "A" (0x41) is combined with 0x12 to 0x53, which is 83 = 3 * 26 + 5 and
        // is written as "DF".
        unsigned s = unsigned(c) ^ (key >> 8);
        // The next key depends on the scrambled byte, which UnscrambleText can recover from the
        // two letters, so both sides stay in step. Changing this formula or its constants makes
        // text scrambled earlier unreadable.
        key = (((s & 0xFF) + key) * kScrambleMultiplier + kScrambleAddend) & 0xFFFF;
        unsigned b = s & 0xFF;
        out += char16_t(u'A' + b / 26);
        out += char16_t(u'A' + b % 26);
    }
    return out;
}

std::u16string UnscrambleText(const std::u16string& text, unsigned key) {
    key &= 0xFFFF;
    std::u16string out;
    // A trailing odd letter is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned v = (unsigned(text[i] - u'A') * 26u + unsigned(text[i + 1] - u'A')) & 0xFFFF;
        // The key is used before it advances, as in ScrambleText: "DF" gives 83 (0x53), and
        // combining it with 0x12 returns 0x41.
        out += char16_t(v ^ (key >> 8));
        key = (((v & 0xFF) + key) * kScrambleMultiplier + kScrambleAddend) & 0xFFFF;
    }
    return out;
}
