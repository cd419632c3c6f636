#include "core/portable/md5.h"

#include <cstdio>

#include "core/portable/evp_digest.h"

void MD5Init(MD5Context* context) {
    context->digest = cvr::StartDigest(EVP_md5());
}

void MD5Update(MD5Context* context, const unsigned char* data, unsigned length) {
    cvr::UpdateDigest(context->digest, data, length);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
    cvr::FinishDigest(context->digest, digest, 16);
    memset(context, 0, sizeof(*context));
}

void MD5Digest(unsigned char digest[16], const unsigned char* data, unsigned length) {
    unsigned written = 0;
    if (EVP_Digest(data, length, digest, &written, EVP_md5(), nullptr) != 1 || written != 16) {
        memset(digest, 0, 16);
    }
}

void MD5PrintDigest(const unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        printf("%02x", bytes[i]);
    }
}
