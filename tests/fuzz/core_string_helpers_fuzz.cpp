// String helpers: URL escapes, numbers, addresses, the scrambler, the profile's binary letters,
// the password rule and the log line, each against the property its callers rely on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compat/utf8/portable/utf8.h"
#include "core/portable/log_line.h"
#include "core/portable/profile_binary.h"
#include "core/portable/string_helpers.h"
#include "remote/portable/discovery_wire.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::u16string Units(const std::string& bytes) {
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
    return out;
}

int FormatLine(char* buffer, int capacity, int level, const char* name, const cvr::LogTime& time,
               const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = cvr::FormatLogLine(buffer, capacity, level, name, time, format, args);
    va_end(args);
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string raw = in.ConsumeRandomLengthString(256);
    const std::u16string text = Units(raw);

    // URL escapes: what is encoded decodes to itself (well-formed text without NUL, which ends
    // the decoded bytes).
    {
        std::u16string plain = text;
        for (char16_t& c : plain) {
            if (c == 0) {
                c = u' ';
            }
        }
        const std::u16string encoded = StrExt::UrlEncode(plain);
        for (char16_t c : encoded) {
            FUZZ_CHECK(c < 0x80);
        }
        if (utf8::IsWellFormedUtf16(plain.data(), plain.size())) {
            FUZZ_CHECK(StrExt::UrlDecode(encoded) == plain);
        }
        // Any text decodes to well-formed text.
        const std::u16string decoded = StrExt::UrlDecode(text);
        FUZZ_CHECK(utf8::IsWellFormedUtf16(decoded.data(), decoded.size()));
    }

    // Numbers.
    {
        const int value = in.ConsumeIntegral<int>();
        const std::u16string decimal = StrExt::IntToString(value);
        FUZZ_CHECK(StrExt::StringToInt(decimal) == value);
        FUZZ_CHECK(StrExt::IsAllDigits(value < 0 ? decimal.substr(1) : decimal));
        std::u16string hex;
        for (int shift = 24; shift >= 0; shift -= 8) {
            hex += StrExt::ByteToHex(int(unsigned(value) >> shift));
        }
        FUZZ_CHECK(hex.size() == 8);
        FUZZ_CHECK(StrExt::HexToInt(hex) == value);
        StrExt::StringToInt(text);  // any text: no overflow trap
        StrExt::HexToInt(text);
    }

    // Addresses: what the strict parser takes, the loose check takes too, and it prints back.
    {
        std::string ascii;
        for (char c : raw) {
            ascii.push_back(c == 0 ? '.' : c);
        }
        uint32_t address = 0;
        if (cvr::ParseIPv4(ascii.c_str(), &address)) {
            FUZZ_CHECK(StrExt::IsIPv4Address(std::u16string(ascii.begin(), ascii.end())));
            uint32_t again = 0;
            FUZZ_CHECK(cvr::ParseIPv4(cvr::FormatIPv4(address).c_str(), &again) &&
                       again == address);
        }
    }

    // Scrambler: two capital letters per character, and back; only the low byte of each
    // character survives.
    {
        const unsigned key = in.ConsumeIntegral<unsigned>();
        std::u16string narrow = text;
        for (char16_t& c : narrow) {
            c = char16_t(c & 0xFF);
        }
        const std::u16string scrambled = ScrambleText(narrow, key);
        FUZZ_CHECK(scrambled.size() == narrow.size() * 2);
        for (char16_t c : scrambled) {
            FUZZ_CHECK(c >= u'A' && c <= u'Z');
        }
        FUZZ_CHECK(UnscrambleText(scrambled, key) == narrow);
        UnscrambleText(text, key);  // any text
    }

    // The profile's binary letters.
    {
        std::vector<uint8_t> bytes;
        const std::string letters =
            EncodeProfileBinary(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        FUZZ_CHECK(letters.size() == raw.size() * 2);
        FUZZ_CHECK(DecodeProfileBinary(letters, &bytes));
        FUZZ_CHECK(std::string(bytes.begin(), bytes.end()) == raw);
        if (DecodeProfileBinary(raw, &bytes)) {
            FUZZ_CHECK(bytes.size() == raw.size() / 2);
            FUZZ_CHECK(EncodeProfileBinary(bytes.data(), bytes.size()) ==
                       raw.substr(0, bytes.size() * 2));
        } else {
            FUZZ_CHECK(bytes.empty());
        }
    }

    // The password rule reads nothing past its count: the text lies in a buffer of exactly
    // that many characters, with no terminator unless the input brought one.
    {
        const int count = int(text.size());
        std::vector<char16_t> exact(text.begin(), text.end());
        const int result = CheckPasswordFormat(count ? exact.data() : u"", count);
        FUZZ_CHECK(result == -2 || result == -3 || result == 0);
        const size_t terminator = text.find(char16_t(0));
        if (result == 0) {
            FUZZ_CHECK(terminator != std::u16string::npos && terminator >= 8 && terminator <= 20);
        }
    }

    // A log line stays inside its buffer, is terminated and is valid UTF-8.
    {
        const int capacity = in.ConsumeIntegralInRange<int>(1, cvr::kLogLineCapacity);
        cvr::LogTime time;
        time.month = in.ConsumeIntegralInRange<int>(-1, 13);
        time.day = in.ConsumeIntegralInRange<int>(-100, 100);
        time.unix_seconds = in.ConsumeIntegral<int64_t>();
        time.milliseconds = in.ConsumeIntegralInRange<int>(-1000, 1000);
        const int level = in.ConsumeIntegralInRange<int>(0, 5);
        const std::string name = in.ConsumeRandomLengthString(16);
        const std::string message = in.ConsumeRemainingBytesAsString();
        std::vector<char> buffer(static_cast<size_t>(capacity));
        const int length = FormatLine(buffer.data(), capacity, level, name.c_str(), time, "%s|%s",
                                      message.c_str(), raw.c_str());
        FUZZ_CHECK(length >= 0 && length < capacity);
        FUZZ_CHECK(buffer[size_t(length)] == '\0');
        FUZZ_CHECK(utf8::IsValid(buffer.data(), size_t(length)));
    }
    return 0;
}
