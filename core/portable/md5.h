// MD5 (RFC 1321): incremental (init, update, final) and one-shot. The context lives on the
// caller's stack; nothing allocates.
#pragma once

#include <cstdint>

struct MD5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits absorbed so far, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* data, unsigned length);
// Writes the digest, then clears the whole context.
void MD5Final(unsigned char digest[16], MD5Context* context);
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
void MD5Digest(unsigned char digest[16], const unsigned char* data, unsigned length);
// Writes each byte to standard output as two lower-case hexadecimal digits.
void MD5PrintDigest(const unsigned char* bytes, unsigned count);
