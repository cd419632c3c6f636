// SHA-1 (FIPS 180-1) over libcrypto's digest: incremental (init, update, final) and one-shot.
// The context lives on the caller's stack and holds libcrypto's digest state from SHA1Init to
// SHA1Final, which releases it: every SHA1Init is followed by its SHA1Final.
#pragma once

#include <cstdint>

struct evp_md_ctx_st;

struct SHA1_CTX {
    evp_md_ctx_st* digest;
};

void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const unsigned char* data, unsigned length);
// Writes the digest (zeros when libcrypto could not start one) and releases the state.
void SHA1Final(SHA1_CTX* context, unsigned char digest[20]);
void SHA1Digest(const unsigned char* data, unsigned length, unsigned char digest[20]);
