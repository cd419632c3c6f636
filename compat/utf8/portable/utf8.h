// The one UTF-8 / UTF-16 codec of the tree. Strict: overlong forms, encoded surrogates and values
// above U+10FFFF are not UTF-8. Every ill-formed piece of input reads as one U+FFFD per maximal
// subpart (the longest start of a well-formed sequence, or one byte), so a cut sequence never
// swallows the character after it; a lone surrogate in UTF-16 writes as U+FFFD.
// Depends on nothing but the standard library, so every layer may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf8 {

constexpr uint32_t kReplacement = 0xFFFD;

// One step of decoding at `p` with `left` bytes available (left > 0).
struct Step {
    uint32_t code_point;  // kReplacement when !valid
    size_t length;        // bytes taken: the sequence, or the maximal subpart (>= 1)
    bool valid;
};
Step DecodeOne(const unsigned char* p, size_t left);

// The length (1-4) of the well-formed sequence at `p`, or 0 when none starts there.
size_t SequenceLength(const unsigned char* p, size_t left);

bool IsValid(const char* text, size_t size);
inline bool IsValid(const std::string& text) {
    return IsValid(text.data(), text.size());
}

// UTF-8 to UTF-16, ill-formed pieces as U+FFFD.
std::u16string ToUtf16(const char* text, size_t size);
inline std::u16string ToUtf16(const std::string& text) {
    return ToUtf16(text.data(), text.size());
}

// UTF-16 to UTF-8, lone surrogates as U+FFFD; the result is always valid UTF-8.
std::string FromUtf16(const char16_t* text, size_t size);
inline std::string FromUtf16(const std::u16string& text) {
    return FromUtf16(text.data(), text.size());
}

// Appends one scalar value; surrogates and values above U+10FFFF append U+FFFD.
void AppendUtf8(std::string* out, uint32_t code_point);
void AppendUtf16(std::u16string* out, uint32_t code_point);

// True when every surrogate in the text is part of a pair.
bool IsWellFormedUtf16(const char16_t* text, size_t size);

}  // namespace utf8
