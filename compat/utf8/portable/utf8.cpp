#include "compat/utf8/portable/utf8.h"

namespace utf8 {

namespace {

bool IsSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

Step DecodeOne(const unsigned char* p, size_t left) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    size_t length;
    uint32_t value;
    // The range the second byte must lie in rules out overlong forms, surrogates and values
    // above U+10FFFF in one place.
    unsigned char lowest = 0x80, highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            lowest = 0xA0;
        } else if (lead == 0xED) {
            highest = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) {
            lowest = 0x90;
        } else if (lead == 0xF4) {
            highest = 0x8F;
        }
    } else {
        return {kReplacement, 1, false};
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= left) {
            return {kReplacement, i, false};
        }
        const unsigned char c = p[i];
        const bool fits = i == 1 ? (c >= lowest && c <= highest) : (c & 0xC0) == 0x80;
        if (!fits) {
            return {kReplacement, i, false};
        }
        value = (value << 6) | (c & 0x3F);
    }
    return {value, length, true};
}

size_t SequenceLength(const unsigned char* p, size_t left) {
    if (left == 0) {
        return 0;
    }
    const Step step = DecodeOne(p, left);
    return step.valid ? step.length : 0;
}

bool IsValid(const char* text, size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;) {
        const size_t n = SequenceLength(p + i, size - i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

void AppendUtf8(std::string* out, uint32_t cp) {
    if (IsSurrogate(cp) || cp > 0x10FFFF) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string* out, uint32_t cp) {
    if (IsSurrogate(cp) || cp > 0x10FFFF) {
        cp = kReplacement;
    }
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(char16_t(0xD800 + (cp >> 10)));
        out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(char16_t(cp));
    }
}

std::u16string ToUtf16(const char* text, size_t size) {
    std::u16string out;
    out.reserve(size);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;) {
        const Step step = DecodeOne(p + i, size - i);
        AppendUtf16(&out, step.code_point);
        i += step.length;
    }
    return out;
}

std::string FromUtf16(const char16_t* text, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        AppendUtf8(&out, c);  // a lone surrogate appends U+FFFD
    }
    return out;
}

bool IsWellFormedUtf16(const char16_t* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (IsSurrogate(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace utf8
