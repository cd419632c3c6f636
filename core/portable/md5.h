// MD5 (RFC 1321) over libcrypto's digest: incremental (init, update, final) and one-shot. The
// context lives on the caller's stack and holds libcrypto's digest state from MD5Init to
// MD5Final, which releases it: every MD5Init is followed by its MD5Final.
// A digest libcrypto refuses (a host may forbid MD5) is reported (core/portable/hash_failure.h)
// and the final or one-shot step returns false with an all-zero digest, which the caller must
// not use.
#pragma once

#include <cstdint>

struct evp_md_ctx_st;

struct MD5Context {
    evp_md_ctx_st* digest;
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* data, unsigned length);
// Writes the digest, then clears the whole context; false (zeros) when libcrypto refused a step.
[[nodiscard]] bool MD5Final(unsigned char digest[16], MD5Context* context);
[[nodiscard]] bool MD5Digest(unsigned char digest[16], const unsigned char* data, unsigned length);
// Writes each byte to standard output as two lower-case hexadecimal digits.
void MD5PrintDigest(const unsigned char* bytes, unsigned count);
