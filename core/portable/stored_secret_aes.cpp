/*
 * Runs the AES helpers under the built-in key, so both directions agree on key and length.
 */
#include "core/portable/stored_secret_aes.h"

#include <cstring>

#include "core/portable/aes.h"
#include "core/portable/product_settings.h"

namespace {

const unsigned char* Key() {
    return reinterpret_cast<const unsigned char*>(cvr::kStoredSecretKey);
}
int KeyLength() {
    // The terminator is not part of the key: the 17-byte array gives length 16, which selects
    // AES-128.
    return int(strlen(cvr::kStoredSecretKey));
}

}  // namespace

int EncryptStoredSecret(const unsigned char* data, int length, unsigned char* out,
                        int* out_length) {
    return AesEncrypt(data, length, Key(), KeyLength(), out, out_length) ? 1 : 0;
}

int DecryptStoredSecret(const unsigned char* data, int length, unsigned char* out,
                        int* out_length) {
    return AesDecrypt(data, length, Key(), KeyLength(), out, out_length) ? 1 : 0;
}
