// SHA-1 (FIPS 180-1) over libcrypto's digest: incremental (init, update, final) and one-shot.
// The context lives on the caller's stack and holds libcrypto's digest state from SHA1Init to
// SHA1Final, which releases it: every SHA1Init is followed by its SHA1Final.
// A digest libcrypto refuses is reported (core/portable/hash_failure.h) and the final or
// one-shot step returns false with an all-zero digest, which the caller must not use.
#pragma once

#include <cstdint>

struct evp_md_ctx_st;

struct SHA1_CTX {
    evp_md_ctx_st* digest;
};

void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const unsigned char* data, unsigned length);
// Writes the digest and releases the state; false (zeros) when libcrypto refused a step.
[[nodiscard]] bool SHA1Final(SHA1_CTX* context, unsigned char digest[20]);
[[nodiscard]] bool SHA1Digest(const unsigned char* data, unsigned length, unsigned char digest[20]);
