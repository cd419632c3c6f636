/*
 * Turns bytes into Base64 text and back on the caller's buffers. Both directions finish their size
 * and argument checks before the first write. One alphabet table serves both: encoding indexes it
 * with six-bit values, and decoding searches it for a character's position.
 */
#include "core/portable/base64.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position of c in the alphabet, or -1. '=' is not in the table, so padding in the middle of a
// text makes the decode fail.
int ValueOf(unsigned char c) {
    const char* found = c ? static_cast<const char*>(memchr(kAlphabet, c, 64)) : nullptr;
    return found ? int(found - kAlphabet) : -1;
}

}  // namespace

int64_t Base64EncodedSize(int length) {
    // Widening to 64 bits keeps the sum and the product from overflowing near INT_MAX. Four bytes
    // give 4 * (6 / 3) + 1 = 9.
    return length <= 0 ? 1 : 4 * ((int64_t(length) + 2) / 3) + 1;
}

bool Base64Encode(const unsigned char* data, int length, char* out, int capacity) {
    if (!out || capacity < Base64EncodedSize(length) || (length > 0 && !data)) {
        return false;
    }
    int o = 0;
    int i = 0;
    for (; length - i >= 3; i += 3) {
        unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out[o++] = kAlphabet[b2 & 63];
    }
    int rest = length > 0 ? length - i : 0;
    if (rest == 1) {
        unsigned b0 = data[i];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[(b0 & 3) << 4];
        out[o++] = '=';
        out[o++] = '=';
    } else if (rest == 2) {
        unsigned b0 = data[i], b1 = data[i + 1];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[(b1 & 15) << 2];
        out[o++] = '=';
    }
    out[o] = '\0';
    return true;
}

int Base64Decode(const char* text, int length, unsigned char* out, int capacity) {
    if (!out || capacity < 1) {
        return -1;
    }
    if (length <= 0) {
        out[0] = 0;
        return 0;
    }
    if (!text) {
        return -1;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    // Padding: at most two '=' and only at the very end of a four-character group.
    int padding = 0;
    while (padding < 2 && length - padding > 0 && in[length - padding - 1] == '=') {
        ++padding;
    }
    int data_chars = length - padding;
    if (padding && length % 4 != 0) {
        return -1;
    }
    if (data_chars % 4 == 1) {
        return -1;  // one character cannot carry a whole byte
    }
    // Two leftover characters give one byte and three give two: seven characters decode to 3 + 2 =
    // 5 bytes.
    int decoded = data_chars / 4 * 3 + (data_chars % 4 ? data_chars % 4 - 1 : 0);
    if (capacity < decoded + 1) {
        return -1;
    }
    // Checks every character before the first write, so bad text leaves the output untouched.
    for (int i = 0; i < data_chars; ++i) {
        if (ValueOf(in[i]) < 0) {
            return -1;
        }
    }
    int o = 0;
    unsigned accumulator = 0;
    int bits = 0;
    for (int i = 0; i < data_chars; ++i) {
        // Old bits may shift out at the top of the unsigned value; the cast below keeps just the
        // eight wanted.
        accumulator = (accumulator << 6) | unsigned(ValueOf(in[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<unsigned char>(accumulator >> bits);
        }
    }
    out[o] = 0;
    return o;
}
