/*
 * Each byte becomes a pair of letters and each pair becomes a byte again, the low half first in
 * both directions.
 */
#include "core/portable/profile_binary.h"

std::string EncodeProfileBinary(const uint8_t* bytes, size_t length) {
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += char('A' + (bytes[i] & 0x0F));
        text += char('A' + (bytes[i] >> 4));
    }
    return text;
}

bool DecodeProfileBinary(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    const size_t count = text.size() / 2;
    bytes->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int low = text[2 * i] - 'A';
        const int high = text[2 * i + 1] - 'A';
        // Both halves are checked before they are joined, and a bad letter also discards the bytes
        // decoded before it.
        if (low < 0 || low > 15 || high < 0 || high > 15) {
            bytes->clear();
            return false;
        }
        bytes->push_back(uint8_t(low | (high << 4)));
    }
    return true;
}
