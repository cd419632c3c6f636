// The incremental digests' common steps over libcrypto's EVP interface (SHA-1, MD5). Every step
// that libcrypto refuses is reported (core/portable/hash_failure.h) and leaves no state behind,
// so that the final step fails.
#pragma once

#include <openssl/evp.h>

#include <cstring>

namespace cvr {

// Tells the hook that `digest` failed at `step`, with the errors libcrypto queued for it.
void ReportDigestFailure(const char* digest, const char* step);

// A new digest state, or nullptr (reported) when libcrypto cannot make one.
inline EVP_MD_CTX* StartDigest(const EVP_MD* type, const char* name) {
    EVP_MD_CTX* state = EVP_MD_CTX_new();
    if (!state || EVP_DigestInit_ex(state, type, nullptr) != 1) {
        ReportDigestFailure(name, "init");
        EVP_MD_CTX_free(state);
        state = nullptr;
    }
    return state;
}

// Absorbs the bytes; a refused update (reported) releases the state.
inline void UpdateDigest(EVP_MD_CTX** state, const unsigned char* data, unsigned length,
                         const char* name) {
    if (*state && length > 0 && EVP_DigestUpdate(*state, data, length) != 1) {
        ReportDigestFailure(name, "update");
        EVP_MD_CTX_free(*state);
        *state = nullptr;
    }
}

// Writes `size` bytes of digest and releases the state; false with zeros when there is no state
// (its failure was reported when it went) or the final step fails (reported).
inline bool FinishDigest(EVP_MD_CTX* state, unsigned char* digest, unsigned size,
                         const char* name) {
    unsigned written = 0;
    bool ok = state != nullptr;
    if (ok && (EVP_DigestFinal_ex(state, digest, &written) != 1 || written != size)) {
        ReportDigestFailure(name, "final");
        ok = false;
    }
    if (!ok) {
        memset(digest, 0, size);
    }
    EVP_MD_CTX_free(state);
    return ok;
}

// The one-shot form.
inline bool OneShotDigest(const EVP_MD* type, const unsigned char* data, unsigned length,
                          unsigned char* digest, unsigned size, const char* name) {
    unsigned written = 0;
    if (EVP_Digest(data, length, digest, &written, type, nullptr) != 1 || written != size) {
        ReportDigestFailure(name, "digest");
        memset(digest, 0, size);
        return false;
    }
    return true;
}

}  // namespace cvr
