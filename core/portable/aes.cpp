#include "core/portable/aes.h"

#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace {

const uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

inline uint8_t Xtime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t result = 0;
    while (b) {
        if (b & 1) {
            result ^= a;
        }
        a = Xtime(a);
        b >>= 1;
    }
    return result;
}

// The inverse S-box and the products the inverse column mixing needs, built once.
struct InverseTables {
    uint8_t sbox[256];
    uint8_t mul9[256], mul11[256], mul13[256], mul14[256];
    InverseTables() {
        for (int i = 0; i < 256; ++i) {
            sbox[kSbox[i]] = uint8_t(i);
            mul9[i] = Multiply(uint8_t(i), 9);
            mul11[i] = Multiply(uint8_t(i), 11);
            mul13[i] = Multiply(uint8_t(i), 13);
            mul14[i] = Multiply(uint8_t(i), 14);
        }
    }
};
const InverseTables kInverse;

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

void AddRoundKey(uint8_t state[16], const uint8_t* key) {
    for (int i = 0; i < 16; ++i) {
        state[i] ^= key[i];
    }
}

void Xor(uint8_t* out, const uint8_t* a, const uint8_t* b, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = a[i] ^ b[i];
    }
}

bool FillRandom(unsigned char* out, size_t count) {
#if defined(__linux__)
    size_t got = 0;
    while (got < count) {
        ssize_t n = getrandom(out + got, count - got, 0);
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    if (got == count) {
        return true;
    }
#endif
    FILE* source = fopen("/dev/urandom", "rb");
    if (!source) {
        return false;
    }
    size_t read = fread(out, 1, count, source);
    fclose(source);
    return read == count;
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

}  // namespace

int AesSetEncryptKey(const unsigned char* key, int key_length, AesKeySchedule* schedule) {
    int nk_bytes = KeyBytes(key_length);
    if (!nk_bytes || !key || !schedule) {
        return 1;
    }
    int nk = nk_bytes / 4;
    int rounds = nk + 6;
    uint8_t* w = schedule->round_keys;
    memcpy(w, key, size_t(nk_bytes));
    uint8_t rcon = 1;
    for (int i = nk; i < 4 * (rounds + 1); ++i) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            uint8_t first = t[0];
            t[0] = uint8_t(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            rcon = Xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            for (auto& b : t) {
                b = kSbox[b];
            }
        }
        for (int j = 0; j < 4; ++j) {
            w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
        }
    }
    schedule->rounds = rounds;
    return 0;
}

int AesSetDecryptKey(const unsigned char* key, int key_length, AesKeySchedule* schedule) {
    // The inverse cipher below runs the encryption schedule backwards.
    return AesSetEncryptKey(key, key_length, schedule);
}

int AesEncryptBlock(const unsigned char in[16], unsigned char out[16],
                    const AesKeySchedule* schedule) {
    if (!ValidRounds(schedule)) {
        return 1;
    }
    uint8_t s[16];
    memcpy(s, in, 16);
    AddRoundKey(s, schedule->round_keys);
    for (int round = 1; round <= schedule->rounds; ++round) {
        for (auto& b : s) {
            b = kSbox[b];
        }
        // Shift rows: the state is column-major, byte (row r, column c) at 4c + r.
        uint8_t t[16];
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                t[4 * c + r] = s[4 * ((c + r) % 4) + r];
            }
        }
        if (round != schedule->rounds) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = t + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                col[0] = a0 ^ all ^ Xtime(a0 ^ a1);
                col[1] = a1 ^ all ^ Xtime(a1 ^ a2);
                col[2] = a2 ^ all ^ Xtime(a2 ^ a3);
                col[3] = a3 ^ all ^ Xtime(a3 ^ a0);
            }
        }
        memcpy(s, t, 16);
        AddRoundKey(s, schedule->round_keys + 16 * round);
    }
    memcpy(out, s, 16);
    return 0;
}

int AesDecryptBlock(const unsigned char in[16], unsigned char out[16],
                    const AesKeySchedule* schedule) {
    if (!ValidRounds(schedule)) {
        return 1;
    }
    uint8_t s[16];
    memcpy(s, in, 16);
    AddRoundKey(s, schedule->round_keys + 16 * schedule->rounds);
    for (int round = schedule->rounds - 1; round >= 0; --round) {
        uint8_t t[16];
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                t[4 * ((c + r) % 4) + r] = s[4 * c + r];
            }
        }
        for (int i = 0; i < 16; ++i) {
            s[i] = kInverse.sbox[t[i]];
        }
        AddRoundKey(s, schedule->round_keys + 16 * round);
        if (round != 0) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = s + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                const InverseTables& m = kInverse;
                col[0] = m.mul14[a0] ^ m.mul11[a1] ^ m.mul13[a2] ^ m.mul9[a3];
                col[1] = m.mul9[a0] ^ m.mul14[a1] ^ m.mul11[a2] ^ m.mul13[a3];
                col[2] = m.mul13[a0] ^ m.mul9[a1] ^ m.mul14[a2] ^ m.mul11[a3];
                col[3] = m.mul11[a0] ^ m.mul13[a1] ^ m.mul9[a2] ^ m.mul14[a3];
            }
        }
    }
    memcpy(out, s, 16);
    return 0;
}

bool AesRandomIv(unsigned char iv[16]) {
    if (FillRandom(iv, 16)) {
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
        AesEncryptBlock(block, out + length, &schedule);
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
        AesEncryptBlock(block, last, &schedule);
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
        AesEncryptBlock(block, o, &schedule);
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
    int n = length - 16;
    const uint8_t* iv = data;
    if (length < 32) {
        uint8_t block[16];
        AesDecryptBlock(data + n, block, &schedule);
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
        AesDecryptBlock(ct + 16 * i, block, &schedule);
        Xor(out + 16 * i, block, chain, 16);
        chain = ct + 16 * i;
    }
    if (rest > 0) {
        const uint8_t* d = ct + 16 * plain_cbc;
        const uint8_t* tail = d + 16;  // Cm[0..r-1]
        uint8_t x[16];
        AesDecryptBlock(d, x, &schedule);
        uint8_t cm[16];
        memcpy(cm, tail, size_t(rest));
        memcpy(cm + rest, x + rest, size_t(16 - rest));
        uint8_t block[16];
        AesDecryptBlock(cm, block, &schedule);
        Xor(out + 16 * plain_cbc, block, chain, 16);
        Xor(out + 16 * full, x, tail, rest);
    }
    return 1;
}
