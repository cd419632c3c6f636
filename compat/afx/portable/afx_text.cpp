/*
 * Treats std::u16string as the working text type and supplies comparison, replacement, trimming,
 * UTF-8 conversion and printf-style formatting over it. The editing helpers change the caller's
 * string in place, while the conversions and formatting return new strings. Format only wraps
 * FormatV, which parses the UTF-16 format itself. Strings, characters and pointers are padded here
 * by AppendPadded; integers and floating-point values get a rebuilt narrow conversion that
 * AppendPrintf hands to snprintf. Case folding touches ASCII letters only, and lengths, widths and
 * precisions count UTF-16 units, not code points.
 */
#include "compat/afx/portable/afx_text.h"

#include <cstdint>
#include <cstdio>

#include "compat/utf8/portable/utf8.h"

namespace afx_text {

// A null pointer counts as empty text. The result is in char16_t units, so a surrogate pair adds
// two.
size_t Length(const char16_t* text) {
    if (!text) {
        return 0;
    }
    size_t n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

int Compare(const std::u16string& a, const std::u16string& b) {
    // compare() promises only a sign, so the result is narrowed to exactly -1, 0 or 1. Ordering is
    // by code unit, which puts surrogates (0xD800 to 0xDFFF) below units from 0xE000 up.
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

char16_t ToLowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
char16_t ToUpperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Compares the common prefix after folding, then lets the shorter string sort first. Folding to
// lower case rather than upper affects order: '_' (0x5F) sorts before 'A', because 'A' is compared
// as 'a' (0x61).
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ToLowerAscii(a[i]);
        char16_t y = ToLowerAscii(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

int Replace(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    // An empty pattern is found at every position, so the loop below would never run out of
    // matches.
    if (from.empty()) {
        return 0;
    }
    int count = 0;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != npos) {
        text.replace(pos, from.size(), to);
        // Resuming after the inserted text keeps a replacement that contains the pattern from
        // being matched again: "a" to "aa" in "aba" gives "aabaa" and a count of 2.
        pos += to.size();
        ++count;
    }
    return count;
}

void TrimLeft(std::u16string& text, const std::u16string& set) {
    size_t first = text.find_first_not_of(set);
    // npos means that every unit belongs to the set, or that the text is empty; the whole string
    // is then erased.
    text.erase(0, first == npos ? text.size() : first);
}

void TrimRight(std::u16string& text, const std::u16string& set) {
    size_t last = text.find_last_not_of(set);
    // The last kept unit stays, so erasing starts one after it: for "ab" plus two blanks, last is
    // 1 and the erase begins at 2.
    text.erase(last == npos ? 0 : last + 1);
}

const std::u16string& Blanks() {
    static const std::u16string blanks = u" \t\r\n\v\f";
    return blanks;
}

std::u16string FromUtf8(const std::string& text) {
    return utf8::ToUtf16(text);
}

std::string ToUtf8(const std::u16string& text) {
    return utf8::FromUtf16(text);
}

namespace {

void AppendAscii(std::u16string& out, const char* text) {
    for (; *text; ++text) {
        // Going through unsigned char stops a negative char from being sign-extended: byte 0xE9
        // must become 0x00E9, not 0xFFE9.
        out.push_back(static_cast<unsigned char>(*text));
    }
}

// Widths and precisions above this are taken as this.
constexpr int kMaxWidth = 4096;

// Appends what the C library's snprintf makes of one conversion, at whatever length it has (a
// wide field or a long %f is never cut).
template <typename T>
void AppendPrintf(std::u16string& out, const char* conversion, T value) {
    char first_try[128];
    // The return value excludes the terminator, so 127 characters still fit the stack buffer,
    // while 128 need the second pass with 129 bytes. Formatting twice is possible because the
    // argument is already held in value; a va_list could not simply be read again.
    const int needed = snprintf(first_try, sizeof first_try, conversion, value);
    if (needed < 0) {
        return;
    }
    if (size_t(needed) < sizeof first_try) {
        AppendAscii(out, first_try);
        return;
    }
    std::string large(size_t(needed) + 1, '\0');
    snprintf(&large[0], large.size(), conversion, value);
    large.resize(size_t(needed));
    AppendAscii(out, large.c_str());
}

// Pads `piece` to `width` (left-justified with '-').
void AppendPadded(std::u16string& out, const std::u16string& piece, int width, bool left) {
    // An absent width arrives as -1 and gives no padding. Testing width > 0 first also keeps a
    // negative number from turning into a huge size_t.
    size_t pad = (width > 0 && size_t(width) > piece.size()) ? size_t(width) - piece.size() : 0;
    if (!left) {
        out.append(pad, u' ');
    }
    out += piece;
    if (left) {
        out.append(pad, u' ');
    }
}

}  // namespace

// Walks the format once, reading each conversion in the order flags, width, precision, length,
// type. Arguments are taken from args in that same order, so a '*' width or precision must be
// fetched before the value it applies to. A null format yields an empty string.
std::u16string FormatV(const char16_t* format, va_list args) {
    std::u16string out;
    if (!format) {
        return out;
    }
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        // Kept so that an unknown or unfinished conversion can be copied to the output as written.
        const char16_t* start = p++;
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        std::string flags;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            flags.push_back(char(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            // A negative width means '-' and its magnitude; INT_MIN has none as an int.
            const int given = va_arg(args, int);
            if (given < 0) {
                flags.push_back('-');
                width = given < -kMaxWidth ? kMaxWidth : -given;
            } else {
                width = given > kMaxWidth ? kMaxWidth : given;
            }
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            width = 0;
            while (*p >= u'0' && *p <= u'9') {
                width = width * 10 + (*p++ - u'0');
                // Clamping after every digit keeps the next multiplication small, at most 4096 *
                // 10 + 9, so a long run of digits cannot overflow int.
                if (width > kMaxWidth) {
                    width = kMaxWidth;
                }
            }
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            // A '.' without digits means precision 0, which makes "%.s" print nothing. A negative
            // '*' precision instead goes back to -1, as if none had been given.
            precision = 0;
            if (*p == u'*') {
                const int given = va_arg(args, int);
                precision = given < 0 ? -1 : (given > kMaxWidth ? kMaxWidth : given);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p++ - u'0');
                    if (precision > kMaxWidth) {
                        precision = kMaxWidth;
                    }
                }
            }
        }
        enum { kDefault, kShort, kLong, kLongLong, kSize } length = kDefault;
        if (*p == u'h') {
            length = kShort;
            ++p;
            if (*p == u'h') {
                ++p;
            }
        } else if (*p == u'l') {
            length = kLong;
            ++p;
            if (*p == u'l') {
                length = kLongLong;
                ++p;
            }
        } else if (*p == u'w') {
            length = kLong;
            ++p;
        } else if (*p == u'z') {
            length = kSize;
            ++p;
        } else if (*p == u'I') {
            // The checks run left to right and stop at the first mismatch, so p[2] is not read
            // when p[1] is the terminator. A bare 'I' selects the pointer-sized types, as 'z'
            // does.
            if (p[1] == u'6' && p[2] == u'4') {
                length = kLongLong;
                p += 3;
            } else if (p[1] == u'3' && p[2] == u'2') {
                length = kLong;
                p += 3;
            } else {
                length = kSize;
                ++p;
            }
        }
        char16_t conv = *p;
        if (!conv) {
            // The format ended inside a conversion. Its text is echoed, and the break leaves the
            // outer loop, since there is nothing more to parse.
            out.append(start, p);
            break;
        }
        ++p;
        bool left = flags.find('-') != std::string::npos;
        switch (conv) {
            case u's':
            case u'S': {
                // Plain 's' takes UTF-16 and plain 'S' takes a narrow string; 'h' makes 's' narrow
                // and 'l' makes 'S' wide. The choice fixes the pointer type read from args, so it
                // must match what callers pass.
                bool narrow = (conv == u'S') ? length != kLong : length == kShort;
                std::u16string piece;
                if (narrow) {
                    const char* s = va_arg(args, const char*);
                    piece = FromUtf8(s ? s : "(null)");
                } else {
                    const char16_t* s = va_arg(args, const char16_t*);
                    piece = s ? std::u16string(s) : u"(null)";
                }
                // Precision is applied after the whole string has been read and converted. The
                // argument therefore needs a terminator even when a precision is given, and the
                // limit counts UTF-16 units, not UTF-8 bytes.
                if (precision >= 0 && piece.size() > size_t(precision)) {
                    piece.resize(size_t(precision));
                }
                AppendPadded(out, piece, width, left);
                break;
            }
            case u'c':
            case u'C': {
                // Character arguments are promoted to int when passed through an ellipsis, so int
                // is the type to read for both widths.
                int value = va_arg(args, int);
                bool narrow = (conv == u'C') ? length != kLong : length == kShort;
                std::u16string piece(
                    1, narrow ? char16_t(static_cast<unsigned char>(value)) : char16_t(value));
                AppendPadded(out, piece, width, left);
                break;
            }
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                bool is_signed = conv == u'd' || conv == u'i';
                // Builds a narrow equivalent with '*' already resolved: "%-*I64d" with a width
                // argument of 8 becomes "%-8lld".
                std::string conversion = "%" + flags;
                if (width >= 0) {
                    conversion += std::to_string(width);
                }
                if (precision >= 0) {
                    conversion += "." + std::to_string(precision);
                }
                if (length == kLongLong || length == kSize) {
                    conversion += "ll";
                    conversion.push_back(char(conv));
                    if (is_signed) {
                        // The argument is read at its own type and then widened, so that it
                        // matches the "ll" in the conversion.
                        long long v = length == kSize ? (long long)va_arg(args, ptrdiff_t)
                                                      : va_arg(args, long long);
                        AppendPrintf(out, conversion.c_str(), v);
                    } else {
                        unsigned long long v = length == kSize
                                                   ? (unsigned long long)va_arg(args, size_t)
                                                   : va_arg(args, unsigned long long);
                        AppendPrintf(out, conversion.c_str(), v);
                    }
                } else {
                    // 'l' is 32-bit as on Windows; the argument slot is read whole and cut.
                    conversion.push_back(char(conv));
                    long long raw = length == kLong ? (long long)va_arg(args, long)
                                                    : (long long)va_arg(args, int);
                    if (is_signed) {
                        // The cut sets the printed value: 65535 prints as -1 with "%hd" and as
                        // 65535 with "%hu".
                        int v = length == kShort ? int(short(raw)) : int(int32_t(raw));
                        AppendPrintf(out, conversion.c_str(), v);
                    } else {
                        unsigned v =
                            length == kShort ? unsigned(uint16_t(raw)) : unsigned(uint32_t(raw));
                        AppendPrintf(out, conversion.c_str(), v);
                    }
                }
                break;
            }
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G': {
                std::string conversion = "%" + flags;
                if (width >= 0) {
                    conversion += std::to_string(width);
                }
                if (precision >= 0) {
                    conversion += "." + std::to_string(precision);
                }
                conversion.push_back(char(conv));
                // A float passed through an ellipsis arrives as double, so one read serves both.
                AppendPrintf(out, conversion.c_str(), va_arg(args, double));
                break;
            }
            case u'p': {
                char buffer[64];
                // Pointers print as at least sixteen upper-case hex digits, zero-filled, so null
                // gives sixteen zeros. Of the parsed options, only width and '-' have an effect
                // here.
                snprintf(buffer, sizeof buffer, "%016llX",
                         (unsigned long long)(uintptr_t)va_arg(args, void*));
                AppendPadded(out, FromUtf8(buffer), width, left);
                break;
            }
            default:
                // An unknown type is echoed from its '%' on and takes no value from args, though a
                // '*' in it has already consumed one.
                out.append(start, p);
                break;
        }
    }
    return out;
}

std::u16string Format(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = FormatV(format, args);
    va_end(args);
    return out;
}

}  // namespace afx_text
