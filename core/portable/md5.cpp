/*
 * Binds the shared digest steps to MD5 and its 16-byte size. A state lost in init or update stays
 * null in the context, so later updates do nothing and the final step returns false.
 */
#include "core/portable/md5.h"

#include <cstdio>

#include "core/portable/evp_digest.h"

namespace {
const char kName[] = "MD5";
}  // namespace

void MD5Init(MD5Context* context) {
    context->digest = cvr::StartDigest(EVP_md5(), kName);
}

void MD5Update(MD5Context* context, const unsigned char* data, unsigned length) {
    cvr::UpdateDigest(&context->digest, data, length, kName);
}

bool MD5Final(unsigned char digest[16], MD5Context* context) {
    const bool ok = cvr::FinishDigest(context->digest, digest, 16, kName);
    // FinishDigest has released the state; clearing the pointer keeps a second final from freeing
    // it again.
    memset(context, 0, sizeof(*context));
    return ok;
}

bool MD5Digest(unsigned char digest[16], const unsigned char* data, unsigned length) {
    return cvr::OneShotDigest(EVP_md5(), data, length, digest, 16, kName);
}

void MD5PrintDigest(const unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        printf("%02x", bytes[i]);
    }
}
