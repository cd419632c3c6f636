// SHA-1 (FIPS 180-1): incremental (init, update, final) and one-shot. The context lives on the
// caller's stack; nothing allocates.
#pragma once

#include <cstdint>

struct SHA1_CTX {
    uint32_t count[2];  // bits absorbed so far, low word first
    uint32_t state[5];
    unsigned char buffer[64];
};

void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const unsigned char* data, unsigned length);
void SHA1Final(SHA1_CTX* context, unsigned char digest[20]);
// Compresses one 64-byte block into the five chaining words.
void SHA1Transform(uint32_t state[5], const unsigned char block[64]);
void SHA1Digest(const unsigned char* data, unsigned length, unsigned char digest[20]);
