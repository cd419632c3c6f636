// CString::Format's engine agrees with the C library's snprintf for every conversion both know
// (flags, width and precision from the format or from '*', length modifiers), widths past the
// cap included when they come from '*' (no overflow for INT_MIN); text without '%' comes back
// unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "compat/afx/portable/afx_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Widens char by char, which is a true conversion only for ASCII. The formats, texts and
// characters built here stay within 1 to 127, and the C library's output is ASCII as well.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Formats in two passes: the first call with no buffer returns the length, the second fills a
// buffer one byte longer for the terminator, which the resize then cuts off. A negative length is
// an snprintf failure, so callers must keep widths and precisions from '*' small.
template <typename... Args>
std::string CFormat(const std::string& format, Args... args) {
    const int needed = snprintf(nullptr, 0, format.c_str(), args...);
    FUZZ_CHECK(needed >= 0);
    std::string out(size_t(needed) + 1, '\0');
    snprintf(&out[0], out.size(), format.c_str(), args...);
    out.resize(size_t(needed));
    return out;
}

// Draws up to three flags, repeats allowed, so "--" or "0-0" can come out. The empty check keeps
// set.size() - 1 from wrapping round.
std::string PickFlags(FuzzedDataProvider& in, const char* allowed) {
    std::string flags;
    const std::string set(allowed);
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0 && !set.empty(); --n) {
        flags.push_back(set[in.ConsumeIntegralInRange<size_t>(0, set.size() - 1)]);
    }
    return flags;
}

// Builds one conversion twice, once in each side's spelling, formats the same value with both and
// compares the results.
void OneConversion(FuzzedDataProvider& in) {
    enum Kind { kInt, kUnsigned, kShort, kLongLong, kFloat, kString, kNarrowString, kChar };
    const Kind kind = Kind(in.ConsumeIntegralInRange<int>(0, 7));
    // Indexed by Kind, so the order must match the enum. Strings and characters get only '-',
    // since C leaves '0' and '#' undefined for them.
    static const char* const kFlags[] = {"-+ 0", "-#0", "-+ 0", "-+ 0", "-+ #0", "-", "-", "-"};
    const std::string flags = PickFlags(in, kFlags[kind]);

    // Width and precision: none, digits, or '*' with any int.
    std::string conversion = flags;
    int star_width = 0, star_precision = 0;
    bool has_star_width = false, has_star_precision = false;
    // Stays true while width and precision are within 4096. Past that, the C library's result is
    // no longer the measure and only the loose check at the end applies.
    bool comparable = true;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 1:
            conversion += std::to_string(in.ConsumeIntegralInRange<int>(0, 5000));
            // Skips the flags to read the width back: "-04500" with flags "-0" gives 4500, which
            // is not comparable.
            comparable = comparable && std::stoi(conversion.substr(flags.size())) <= 4096;
            break;
        case 2:
            has_star_width = true;
            // A negative width from '*' means left-justified in its absolute value, and INT_MIN
            // has no positive counterpart in int. The values ±4097 lie just past the cap.
            star_width = in.ConsumeBool()
                             ? in.ConsumeIntegralInRange<int>(-300, 300)
                             : in.PickValueInArray({INT_MIN, INT_MIN + 1, -4097, 4097, INT_MAX});
            conversion += "*";
            comparable = comparable && star_width >= -4096 && star_width <= 4096;
            break;
    }
    // (A precision for %c means nothing to the C library.)
    switch (kind == kChar ? 0 : in.ConsumeIntegralInRange<int>(0, 2)) {
        case 1: {
            const int precision = in.ConsumeIntegralInRange<int>(0, 400);
            conversion += "." + std::to_string(precision);
            break;
        }
        case 2:
            has_star_precision = true;
            // C treats a negative precision as absent, so INT_MIN and -1 remain comparable, while
            // 4097 and INT_MAX do not.
            star_precision = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-50, 400)
                                              : in.PickValueInArray({INT_MIN, -1, 4097, INT_MAX});
            conversion += ".*";
            comparable = comparable && star_precision <= 4096;
            break;
    }

    std::string c_format = "%" + conversion, our_format = "%" + conversion;
    std::string expected;
    std::u16string ours;
    // Calls both with the optional '*' arguments in front of the value.
    auto both = [&](auto value, auto our_value) {
        if (has_star_width && has_star_precision) {
            // The '*' arguments go in the order width, precision, value. When not comparable,
            // snprintf is not called at all: a width of INT_MAX could make it fail or demand a
            // huge buffer.
            expected = comparable ? CFormat(c_format, star_width, star_precision, value) : "";
            ours =
                afx_text::Format(Widen(our_format).c_str(), star_width, star_precision, our_value);
        } else if (has_star_width) {
            expected = comparable ? CFormat(c_format, star_width, value) : "";
            ours = afx_text::Format(Widen(our_format).c_str(), star_width, our_value);
        } else if (has_star_precision) {
            expected = comparable ? CFormat(c_format, star_precision, value) : "";
            ours = afx_text::Format(Widen(our_format).c_str(), star_precision, our_value);
        } else {
            // Without '*' the C library can run every time, as a width in digits is at most 5000.
            // Its result is ignored if not comparable.
            expected = CFormat(c_format, value);
            ours = afx_text::Format(Widen(our_format).c_str(), our_value);
        }
    };
    static const char kIntConversions[] = "di";
    static const char kUnsignedConversions[] = "uxXo";
    static const char kFloatConversions[] = "efgEG";
    switch (kind) {
        case kInt: {
            const char conv = kIntConversions[in.ConsumeIntegralInRange<int>(0, 1)];
            const bool l = in.ConsumeBool();  // %ld is 32-bit here, as on Windows
            c_format += conv;
            our_format += std::string(l ? "l" : "") + conv;
            const int value = in.ConsumeIntegral<int>();
            if (l) {
                both(value, long(value));
            } else {
                both(value, value);
            }
            break;
        }
        case kUnsigned: {
            const char conv = kUnsignedConversions[in.ConsumeIntegralInRange<int>(0, 3)];
            c_format += conv;
            our_format += conv;
            const unsigned value = in.ConsumeIntegral<unsigned>();
            both(value, value);
            break;
        }
        case kShort: {
            c_format += "hd";
            our_format += "hd";
            // The full int is passed on purpose: "hd" must cut it to 16 bits on both sides, so
            // 65537 prints as 1.
            const int value = in.ConsumeIntegral<int>();
            both(value, value);
            break;
        }
        case kLongLong: {
            const bool i64 = in.ConsumeBool();
            c_format += "lld";
            // "I64d" is the Microsoft spelling of "lld", so only our side gets it.
            our_format += i64 ? "I64d" : "lld";
            const long long value = in.ConsumeIntegral<long long>();
            both(value, value);
            break;
        }
        case kFloat: {
            const char conv = kFloatConversions[in.ConsumeIntegralInRange<int>(0, 4)];
            c_format += conv;
            our_format += conv;
            const double value = in.ConsumeFloatingPoint<double>();
            both(value, value);
            break;
        }
        case kString:
        case kNarrowString: {
            std::string text = in.ConsumeRandomLengthString(40);
            for (char& c : text) {
                // Maps 0 to 1, 126 to 127 and 255 to 2. A NUL would end the text early, and a byte
                // above 127 would not survive Widen.
                c = char(1 + (static_cast<unsigned char>(c) % 127));  // ASCII without NUL
            }
            c_format += "s";
            if (kind == kString) {
                our_format += "s";
                // Named so that the buffer outlives the call, which receives only a pointer to it.
                const std::u16string wide = Widen(text);
                both(text.c_str(), wide.c_str());
            } else {
                our_format += "hs";
                both(text.c_str(), text.c_str());
            }
            break;
        }
        case kChar: {
            const int value = in.ConsumeIntegralInRange<int>(1, 127);
            c_format += "c";
            our_format += in.ConsumeBool() ? "c" : "hc";
            both(value, value);
            break;
        }
    }
    if (comparable) {
        FUZZ_CHECK(ours == Widen(expected));
    } else {
        // Beyond the cap: a field at least the cap wide.
        const bool wide = has_star_width && (star_width < -4096 || star_width > 4096);
        // For example, a '*' width of -4097 must still give at least 4096 units. With an oversized
        // precision or a width in digits, the test is only that Format returns.
        FUZZ_CHECK(!wide || ours.size() >= 4096);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Text without '%' is copied as it stands (up to its terminator).
    std::u16string plain;
    for (int n = in.ConsumeIntegralInRange<int>(0, 64); n > 0; --n) {
        const char16_t c = in.ConsumeIntegral<char16_t>();
        // A '%' would start a conversion, and a zero would end the text at c_str(), making the
        // result shorter than plain.
        if (c != u'%' && c != 0) {
            plain.push_back(c);
        }
    }
    FUZZ_CHECK(afx_text::Format(plain.c_str()) == plain);
    // Ends because each conversion consumes input; once the bytes run out midway, the provider
    // hands out fallback values.
    while (in.remaining_bytes() > 0) {
        OneConversion(in);
    }
    return 0;
}
