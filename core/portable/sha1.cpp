#include "core/portable/sha1.h"

#include <cstring>

#include "core/portable/byte_order.h"

namespace {

inline uint32_t Rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

}  // namespace

void SHA1Transform(uint32_t state[5], const unsigned char block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = cvr::LoadBE32(block + 4 * i);
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SHA1Init(SHA1_CTX* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    context->count[0] = context->count[1] = 0;
    memset(context->buffer, 0, sizeof(context->buffer));
}

void SHA1Update(SHA1_CTX* context, const unsigned char* data, unsigned length) {
    if (length == 0) {
        return;
    }
    unsigned used = (context->count[0] >> 3) & 63;
    uint32_t bits_low = uint32_t(length) << 3;
    context->count[0] += bits_low;
    if (context->count[0] < bits_low) {
        ++context->count[1];
    }
    context->count[1] += uint32_t(length >> 29);

    unsigned i = 0;
    if (used + length >= 64) {
        i = 64 - used;
        memcpy(context->buffer + used, data, i);
        SHA1Transform(context->state, context->buffer);
        for (; i + 63 < length; i += 64) {
            SHA1Transform(context->state, data + i);
        }
        used = 0;
    }
    memcpy(context->buffer + used, data + i, length - i);
}

void SHA1Final(SHA1_CTX* context, unsigned char digest[20]) {
    unsigned char length_bytes[8];
    cvr::StoreBE32(length_bytes, context->count[1]);
    cvr::StoreBE32(length_bytes + 4, context->count[0]);
    const unsigned char pad_start = 0x80;
    const unsigned char zero = 0;
    SHA1Update(context, &pad_start, 1);
    while ((context->count[0] & 511) != 448) {
        SHA1Update(context, &zero, 1);
    }
    SHA1Update(context, length_bytes, 8);
    for (int i = 0; i < 5; ++i) {
        cvr::StoreBE32(digest + 4 * i, context->state[i]);
    }
    memset(context, 0, sizeof(*context));
}

void SHA1Digest(const unsigned char* data, unsigned length, unsigned char digest[20]) {
    SHA1_CTX context;
    SHA1Init(&context);
    SHA1Update(&context, data, length);
    SHA1Final(&context, digest);
}
