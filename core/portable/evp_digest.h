// The incremental digests' common steps over libcrypto's EVP interface (SHA-1, MD5).
#pragma once

#include <openssl/evp.h>

#include <cstring>

namespace cvr {

// A new digest state, or nullptr when libcrypto cannot make one.
inline EVP_MD_CTX* StartDigest(const EVP_MD* type) {
    EVP_MD_CTX* state = EVP_MD_CTX_new();
    if (state && EVP_DigestInit_ex(state, type, nullptr) != 1) {
        EVP_MD_CTX_free(state);
        state = nullptr;
    }
    return state;
}

inline void UpdateDigest(EVP_MD_CTX* state, const unsigned char* data, unsigned length) {
    if (state && length > 0) {
        EVP_DigestUpdate(state, data, length);
    }
}

// Writes `size` bytes of digest (zeros when there is no state) and releases the state.
inline void FinishDigest(EVP_MD_CTX* state, unsigned char* digest, unsigned size) {
    unsigned written = 0;
    if (!state || EVP_DigestFinal_ex(state, digest, &written) != 1 || written != size) {
        memset(digest, 0, size);
    }
    EVP_MD_CTX_free(state);
}

}  // namespace cvr
