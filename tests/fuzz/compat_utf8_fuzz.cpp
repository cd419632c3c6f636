// UTF-8: every reader of the tree agrees with a reference decoder written from the definition
// (validity and decoded text), nothing decodes to a lone surrogate, and every encoder writes
// valid UTF-8 that reads back as the text it came from.
#include <cstdint>
#include <string>

#include "compat/afx/portable/afx_text.h"
#include "compat/utf8/portable/utf8.h"
#include "core/portable/config_ini.h"
#include "core/portable/log_line.h"
#include "core/portable/string_helpers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The definition, spelt differently from the codec: a sequence is its lead's length of bytes,
// the continuation bits make a value, and the value must be a scalar value that needs exactly
// that many bytes. Returns false at the first ill-formed byte.
bool ReferenceDecode(const std::string& bytes, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const size_t length = lead < 0x80       ? 1
                              : lead >> 5 == 6  ? 2
                              : lead >> 4 == 14 ? 3
                              : lead >> 3 == 30 ? 4
                                                : 0;
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if (c >> 6 != 2) {
                return false;
            }
            value = value << 6 | (c & 0x3F);
        }
        const size_t needed = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        if (needed != length || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
            return false;
        }
        if (value >= 0x10000) {
            out->push_back(char16_t(0xD7C0 + (value >> 10)));
            out->push_back(char16_t(0xDC00 | (value & 0x3FF)));
        } else {
            out->push_back(char16_t(value));
        }
        i += length;
    }
    return true;
}

bool NoLoneSurrogate(const std::u16string& text) {
    return utf8::IsWellFormedUtf16(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Reading.
    std::u16string reference;
    const bool valid = ReferenceDecode(bytes, &reference);
    const std::u16string decoded = utf8::ToUtf16(bytes);
    FUZZ_CHECK(utf8::IsValid(bytes) == valid);
    FUZZ_CHECK(NoLoneSurrogate(decoded));
    if (valid) {
        FUZZ_CHECK(decoded == reference);
        FUZZ_CHECK(decoded.find(char16_t(0xFFFD)) == std::u16string::npos ||
                   bytes.find("\xEF\xBF\xBD") != std::string::npos);
        FUZZ_CHECK(utf8::FromUtf16(decoded) == bytes);
    } else {
        FUZZ_CHECK(decoded.find(char16_t(0xFFFD)) != std::u16string::npos);
    }
    FUZZ_CHECK(StrExt::Utf8ToUtf16(bytes) == decoded);
    FUZZ_CHECK(afx_text::FromUtf8(bytes) == decoded);
    // Bad bytes never swallow good ones: what the codec decodes, re-encoded, holds every ASCII
    // byte of the input in order.
    std::string ascii_in, ascii_out;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            ascii_in.push_back(c);
        }
    }
    for (char16_t c : decoded) {
        if (c < 0x80) {
            ascii_out.push_back(char(c));
        }
    }
    FUZZ_CHECK(ascii_in == ascii_out);

    // config.ini without a byte-order mark reads its values as UTF-8.
    // (Bytes that end a line or are trimmed from a value are left out.)
    if (bytes.find_first_of(std::string("\r\n\0 \t\v\f", 7)) == std::string::npos) {
        const std::string file = "[s]\nk=" + bytes + "x\n";
        const IniDocument document =
            ParseIni(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        FUZZ_CHECK(document.sections.size() == 1 && document.sections[0].lines.size() == 1);
        FUZZ_CHECK(document.sections[0].lines[0].value == decoded + u"x");
    }

    // The log keeps valid text as it is and makes any text valid.
    std::string line = bytes;
    if (!line.empty()) {
        cvr::ReplaceInvalidUtf8(&line[0], int(line.size()));
    }
    FUZZ_CHECK(utf8::IsValid(line));
    FUZZ_CHECK((line == bytes) == valid);

    // Writing: the same bytes taken as UTF-16 code units.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units.push_back(char16_t(data[i] | data[i + 1] << 8));
    }
    const std::string written = utf8::FromUtf16(units);
    FUZZ_CHECK(utf8::IsValid(written));
    FUZZ_CHECK(StrExt::Utf16ToUtf8(units) == written);
    FUZZ_CHECK(afx_text::ToUtf8(units) == written);
    const std::u16string back = utf8::ToUtf16(written);
    if (NoLoneSurrogate(units)) {
        FUZZ_CHECK(back == units);
    } else {
        FUZZ_CHECK(back.size() <= units.size() && NoLoneSurrogate(back));
    }
    return 0;
}
