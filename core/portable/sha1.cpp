#include "core/portable/sha1.h"

#include "core/portable/evp_digest.h"

void SHA1Init(SHA1_CTX* context) {
    context->digest = cvr::StartDigest(EVP_sha1());
}

void SHA1Update(SHA1_CTX* context, const unsigned char* data, unsigned length) {
    cvr::UpdateDigest(context->digest, data, length);
}

void SHA1Final(SHA1_CTX* context, unsigned char digest[20]) {
    cvr::FinishDigest(context->digest, digest, 20);
    context->digest = nullptr;
}

void SHA1Digest(const unsigned char* data, unsigned length, unsigned char digest[20]) {
    unsigned written = 0;
    if (EVP_Digest(data, length, digest, &written, EVP_sha1(), nullptr) != 1 || written != 20) {
        memset(digest, 0, 20);
    }
}
