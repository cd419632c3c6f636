#include "core/portable/md5.h"

#include <cstdio>
#include <cstring>

#include "core/portable/byte_order.h"

namespace {

inline uint32_t Rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

// Per-round shift amounts and the sine-derived constants of RFC 1321.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = cvr::LoadLE32(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(MD5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->count[0] = context->count[1] = 0;
    memset(context->buffer, 0, sizeof(context->buffer));
}

void MD5Update(MD5Context* context, const unsigned char* data, unsigned length) {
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
        MD5Transform(context->state, context->buffer);
        for (; i + 63 < length; i += 64) {
            MD5Transform(context->state, data + i);
        }
        used = 0;
    }
    memcpy(context->buffer + used, data + i, length - i);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
    unsigned char length_bytes[8];
    cvr::StoreLE32(length_bytes, context->count[0]);
    cvr::StoreLE32(length_bytes + 4, context->count[1]);
    unsigned used = (context->count[0] >> 3) & 63;
    unsigned pad_length = used < 56 ? 56 - used : 120 - used;
    unsigned char padding[64] = {0x80};
    MD5Update(context, padding, pad_length);
    MD5Update(context, length_bytes, 8);
    for (int i = 0; i < 4; ++i) {
        cvr::StoreLE32(digest + 4 * i, context->state[i]);
    }
    memset(context, 0, sizeof(*context));
}

void MD5Digest(unsigned char digest[16], const unsigned char* data, unsigned length) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    MD5Final(digest, &context);
}

void MD5PrintDigest(const unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        printf("%02x", bytes[i]);
    }
}
