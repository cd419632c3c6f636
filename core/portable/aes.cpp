#include "core/portable/aes.h"

#include "core/portable/random_bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace {

// The number of key bytes for a key length given in bytes or bits, or 0.
int KeyBytes(int key_length) {
    switch (key_length) {
        case 16:
        case 128:
            return 16;
        case 24:
        case 192:
            return 24;
        case 32:
        case 256:
            return 32;
        default:
            return 0;
    }
}

bool ValidRounds(const AesKeySchedule* schedule) {
    return schedule && (schedule->rounds == 10 || schedule->rounds == 12 || schedule->rounds == 14);
}

void Xor(uint8_t* out, const uint8_t* a, const uint8_t* b, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = a[i] ^ b[i];
    }
}

// The form's argument checks shared by both directions. Writes the needed length to
// *out_length and returns false when the call cannot go on.
bool CheckArguments(const unsigned char* data, long long result_length, const unsigned char* key,
                    int key_length, const unsigned char* out, int* out_length,
                    bool input_long_enough) {
    if (result_length > 0x7fffffffLL || result_length < -0x80000000LL) {
        return false;  // not representable: nothing to report
    }
    int capacity = *out_length;
    *out_length = int(result_length);
    return capacity >= result_length && data && input_long_enough && key && key_length % 8 == 0 &&
           out;
}

// The block cipher of one key: libcrypto's AES in ECB mode without padding (with the CPU's AES
// instructions where it has them, constant time either way). One context serves every block of
// a call.
class BlockCipher {
public:
    BlockCipher(const AesKeySchedule* schedule, bool encrypt) {
        if (!ValidRounds(schedule)) {
            return;
        }
        const EVP_CIPHER* cipher = schedule->rounds == 10   ? EVP_aes_128_ecb()
                                   : schedule->rounds == 12 ? EVP_aes_192_ecb()
                                                            : EVP_aes_256_ecb();
        context_ = EVP_CIPHER_CTX_new();
        if (!context_ ||
            EVP_CipherInit_ex(context_, cipher, nullptr, schedule->round_keys, nullptr,
                              encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(context_, 0) != 1) {
            EVP_CIPHER_CTX_free(context_);
            context_ = nullptr;
        }
    }
    ~BlockCipher() { EVP_CIPHER_CTX_free(context_); }
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    bool ready() const { return context_ != nullptr; }
    // One block; `in` and `out` may be the same.
    bool Block(const unsigned char in[16], unsigned char out[16]) {
        unsigned char result[16];
        int produced = 0;
        if (!context_ || EVP_CipherUpdate(context_, result, &produced, in, 16) != 1 ||
            produced != 16) {
            return false;
        }
        memcpy(out, result, 16);
        OPENSSL_cleanse(result, sizeof(result));
        return true;
    }

private:
    EVP_CIPHER_CTX* context_ = nullptr;
};

}  // namespace

int AesSetEncryptKey(const unsigned char* key, int key_length, AesKeySchedule* schedule) {
    const int key_bytes = KeyBytes(key_length);
    if (!key_bytes || !key || !schedule) {
        return 1;
    }
    // libcrypto expands the key itself: the schedule keeps the key, which is also the start of
    // the expanded schedule, and the round count that names the key size.
    memset(schedule->round_keys, 0, sizeof(schedule->round_keys));
    memcpy(schedule->round_keys, key, size_t(key_bytes));
    schedule->rounds = key_bytes / 4 + 6;
    return 0;
}

int AesSetDecryptKey(const unsigned char* key, int key_length, AesKeySchedule* schedule) {
    return AesSetEncryptKey(key, key_length, schedule);
}

int AesEncryptBlock(const unsigned char in[16], unsigned char out[16],
                    const AesKeySchedule* schedule) {
    BlockCipher cipher(schedule, true);
    return cipher.Block(in, out) ? 0 : 1;
}

int AesDecryptBlock(const unsigned char in[16], unsigned char out[16],
                    const AesKeySchedule* schedule) {
    BlockCipher cipher(schedule, false);
    return cipher.Block(in, out) ? 0 : 1;
}

bool AesRandomIv(unsigned char iv[16]) {
    if (cvr::FillRandomBytes(iv, 16)) {
        return true;
    }
    memset(iv, 0, 16);
    return false;
}

int AesEncrypt(const unsigned char* data, int length, const unsigned char* key, int key_length,
               unsigned char* out, int* out_length) {
    if (!out_length) {
        return 0;
    }
    if (!CheckArguments(data, (long long)length + 16, key, key_length, out, out_length,
                        length > 0)) {
        return 0;
    }
    AesKeySchedule schedule;
    if (AesSetEncryptKey(key, key_length, &schedule) != 0) {
        return 0;
    }
    BlockCipher cipher(&schedule, true);
    OPENSSL_cleanse(&schedule, sizeof(schedule));
    if (!cipher.ready()) {
        return 0;
    }
    uint8_t iv[16];
    if (!AesRandomIv(iv)) {
        return 0;
    }
    if (length < 16) {
        // Short form: the first n IV bytes in the clear, the rest only inside the block.
        uint8_t block[16];
        memcpy(block, iv + length, size_t(16 - length));
        Xor(block + 16 - length, data, iv, length);
        memcpy(out, iv, size_t(length));
        if (!cipher.Block(block, out + length)) {
            return 0;
        }
        return 1;
    }
    memcpy(out, iv, 16);
    int full = length / 16;
    int rest = length % 16;
    const uint8_t* chain = iv;
    uint8_t* o = out + 16;
    uint8_t last[16];  // C of the last full block
    for (int i = 0; i < full; ++i) {
        uint8_t block[16];
        Xor(block, data + 16 * i, chain, 16);
        if (!cipher.Block(block, last)) {
            return 0;
        }
        if (i + 1 < full || rest == 0) {
            memcpy(o, last, 16);
            chain = o;
            o += 16;
        }
    }
    if (rest > 0) {
        uint8_t block[16];
        memcpy(block, last, 16);
        Xor(block, data + 16 * full, last, rest);
        if (!cipher.Block(block, o)) {
            return 0;
        }
        memcpy(o + 16, last, size_t(rest));
    }
    return 1;
}

int AesDecrypt(const unsigned char* data, int length, const unsigned char* key, int key_length,
               unsigned char* out, int* out_length) {
    if (!out_length) {
        return 0;
    }
    if (!CheckArguments(data, (long long)length - 16, key, key_length, out, out_length,
                        length > 16)) {
        return 0;
    }
    AesKeySchedule schedule;
    if (AesSetDecryptKey(key, key_length, &schedule) != 0) {
        return 0;
    }
    BlockCipher cipher(&schedule, false);
    OPENSSL_cleanse(&schedule, sizeof(schedule));
    if (!cipher.ready()) {
        return 0;
    }
    int n = length - 16;
    const uint8_t* iv = data;
    if (length < 32) {
        uint8_t block[16];
        if (!cipher.Block(data + n, block)) {
            return 0;
        }
        Xor(out, block + 16 - n, iv, n);
        return 1;
    }
    const uint8_t* ct = data + 16;
    int full = n / 16;
    int rest = n % 16;
    int plain_cbc = rest == 0 ? full : full - 1;  // blocks deciphered in plain CBC order
    const uint8_t* chain = iv;
    for (int i = 0; i < plain_cbc; ++i) {
        uint8_t block[16];
        if (!cipher.Block(ct + 16 * i, block)) {
            return 0;
        }
        Xor(out + 16 * i, block, chain, 16);
        chain = ct + 16 * i;
    }
    if (rest > 0) {
        const uint8_t* d = ct + 16 * plain_cbc;
        const uint8_t* tail = d + 16;  // Cm[0..r-1]
        uint8_t x[16];
        if (!cipher.Block(d, x)) {
            return 0;
        }
        uint8_t cm[16];
        memcpy(cm, tail, size_t(rest));
        memcpy(cm + rest, x + rest, size_t(16 - rest));
        uint8_t block[16];
        if (!cipher.Block(cm, block)) {
            return 0;
        }
        Xor(out + 16 * plain_cbc, block, chain, 16);
        Xor(out + 16 * full, x, tail, rest);
    }
    return 1;
}
