/*
 * Binds the shared digest helpers to SHA-1, in steps through a context or in one call.
 */
#include "core/portable/sha1.h"

#include "core/portable/evp_digest.h"

namespace {
const char kName[] = "SHA-1";
}  // namespace

void SHA1Init(SHA1_CTX* context) {
    context->digest = cvr::StartDigest(EVP_sha1(), kName);
}

void SHA1Update(SHA1_CTX* context, const unsigned char* data, unsigned length) {
    cvr::UpdateDigest(&context->digest, data, length, kName);
}

bool SHA1Final(SHA1_CTX* context, unsigned char digest[20]) {
    const bool ok = cvr::FinishDigest(context->digest, digest, 20, kName);
    // FinishDigest has taken over the state, so the pointer is cleared to keep it from being used
    // again.
    context->digest = nullptr;
    return ok;
}

bool SHA1Digest(const unsigned char* data, unsigned length, unsigned char digest[20]) {
    return cvr::OneShotDigest(EVP_sha1(), data, length, digest, 20, kName);
}
