/*
 * Exercises the AES block functions and the message form built on them, using known vectors and
 * OpenSSL's CBC as references. A sealed message is 16 bytes longer than its plaintext: from 16
 * bytes up it is CBC with ciphertext stealing behind a clear IV, while shorter data has a form of
 * its own. Encrypt and Decrypt wrap the calls and check result and length, which leaves the tests
 * to compare bytes. Two return conventions meet here: key setup and block calls give 0 on success,
 * AesEncrypt and AesDecrypt give 1.
 */
#include "core/portable/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits at a time, so an odd last digit is dropped; std::stoi throws if a pair cannot
// be read as a number.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The cast wraps values modulo 256, which long inputs rely on: with start 7, index 248 holds 255
// and index 249 holds 0.
Bytes Counting(int n, int start = 0) {
    Bytes out(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        out[size_t(i)] = (unsigned char)(start + i);
    }
    return out;
}

Bytes Encrypt(const Bytes& data, const Bytes& key, int key_length) {
    // Eight bytes more than needed are offered, so the length check proves that the call replaces
    // the capacity with the real size: 20 bytes of data offer 44 and must report 36.
    Bytes out(data.size() + 16 + 8, 0xEE);
    int length = int(out.size());
    EXPECT_EQ(
        AesEncrypt(data.data(), int(data.size()), key.data(), key_length, out.data(), &length), 1);
    EXPECT_EQ(length, int(data.size()) + 16);
    out.resize(size_t(length));
    return out;
}

Bytes Decrypt(const Bytes& data, const Bytes& key, int key_length) {
    // As large as the sealed message, hence 16 bytes more than the plaintext needs; length goes in
    // as that capacity and comes back as the plaintext size.
    Bytes out(data.size(), 0xEE);
    int length = int(out.size());
    EXPECT_EQ(
        AesDecrypt(data.data(), int(data.size()), key.data(), key_length, out.data(), &length), 1);
    EXPECT_EQ(length, int(data.size()) - 16);
    out.resize(size_t(length));
    return out;
}

// OpenSSL, used only here, as the independent reference for the CBC part.
Bytes ReferenceCbc(const Bytes& key, const Bytes& iv, const Bytes& plain, bool encrypt) {
    // Sizes other than 16 and 24 fall through to AES-256, which reads 32 key bytes, so callers
    // must pass 16, 24 or 32 bytes of key and a 16-byte IV.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    // With padding off, output and input are equally long, and the input must be whole 16-byte
    // blocks or EVP_CipherFinal_ex fails. With padding on, encryption would add bytes and
    // decryption would try to strip some that are no padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(plain.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + tail));
    return out;
}

// The range is not checked: from + count must not exceed b.size().
Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + long(from), b.begin() + long(from + count));
}

TEST(AesBlock, Fips197AppendixCVectors) {
    const struct {
        int key_bytes;
        const char* cipher;
    } cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {32, "8ea2b7ca516745bfeafc49904b496089"}};
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_bytes);
        Bytes key = Counting(c.key_bytes);
        AesKeySchedule enc, dec;
        // This schedule gets its key length in bytes and the next one in bits, so both ways of
        // stating it are covered for each key size.
        ASSERT_EQ(AesSetEncryptKey(key.data(), c.key_bytes, &enc), 0);
        ASSERT_EQ(AesSetDecryptKey(key.data(), c.key_bytes * 8, &dec), 0);
        // 16, 24 and 32 key bytes give 10, 12 and 14 rounds; for example 24 / 4 + 6 = 12.
        EXPECT_EQ(enc.rounds, c.key_bytes / 4 + 6);
        unsigned char block[16];
        ASSERT_EQ(AesEncryptBlock(plain.data(), block, &enc), 0);
        EXPECT_EQ(Bytes(block, block + 16), FromHex(c.cipher));
        ASSERT_EQ(AesDecryptBlock(block, block, &dec), 0);  // in place
        EXPECT_EQ(Bytes(block, block + 16), plain);
    }
    // Fips-197 appendix B.
    Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    AesKeySchedule enc;
    ASSERT_EQ(AesSetEncryptKey(key.data(), 128, &enc), 0);
    unsigned char block[16];
    AesEncryptBlock(FromHex("3243f6a8885a308d313198a2e0370734").data(), block, &enc);
    EXPECT_EQ(Bytes(block, block + 16), FromHex("3925841d02dc09fbdc118597196a0b32"));
}

TEST(AesBlock, SchedulesRefuseOtherLengthsAndRoundCounts) {
    Bytes key = Counting(40);
    AesKeySchedule schedule;
    // None of these is a valid size in bytes (16, 24, 32) or in bits (128, 192, 256). The key has
    // only 40 bytes, so taking 64 or 127 as a byte count would read past its end.
    for (int length : {0, 8, 20, 40, 64, 127, -16}) {
        EXPECT_EQ(AesSetEncryptKey(key.data(), length, &schedule), 1) << length;
        EXPECT_EQ(AesSetDecryptKey(key.data(), length, &schedule), 1) << length;
    }
    ASSERT_EQ(AesSetEncryptKey(key.data(), 16, &schedule), 0);
    // A good schedule is spoiled by hand: 11 lies between the valid counts 10 and 12, and both
    // directions must refuse it.
    schedule.rounds = 11;
    unsigned char block[16] = {};
    EXPECT_EQ(AesEncryptBlock(block, block, &schedule), 1);
    EXPECT_EQ(AesDecryptBlock(block, block, &schedule), 1);
}

TEST(AesForm, LengthsRoundTripForAllKeySizes) {
    for (int key_bytes : {16, 24, 32}) {
        Bytes key = Counting(key_bytes, 100);
        // 1, 2 and 15 take the short form, 16, 32, 48 and 64 are whole blocks, and the others end
        // in a partial block.
        for (int n : {1, 2, 15, 16, 17, 20, 31, 32, 33, 47, 48, 64, 100, 1000}) {
            SCOPED_TRACE(testing::Message() << key_bytes << " bytes key, n=" << n);
            Bytes plain = Counting(n, 7);
            Bytes sealed = Encrypt(plain, key, key_bytes);
            EXPECT_EQ(sealed.size(), size_t(n + 16));
            EXPECT_EQ(Decrypt(sealed, key, key_bytes * 8), plain);
        }
    }
}

TEST(AesForm, CbcPartMatchesTheReference) {
    // The fixed seed repeats the same keys and plaintexts in each run. The IV is not under the
    // test's control and has to be read back from the sealed message.
    std::mt19937 random(11);
    for (int key_bytes : {16, 24, 32}) {
        Bytes key(static_cast<size_t>(key_bytes), 0);
        for (auto& b : key) {
            b = (unsigned char)random();
        }
        // Lengths start at 16 because a smaller n makes full 0, and the slice offsets below would
        // go negative.
        for (int n : {16, 20, 31, 32, 33, 47, 48, 79, 80, 257}) {
            SCOPED_TRACE(testing::Message() << key_bytes << " bytes key, n=" << n);
            Bytes plain(static_cast<size_t>(n), 0);
            for (auto& b : plain) {
                b = (unsigned char)random();
            }
            Bytes sealed = Encrypt(plain, key, key_bytes);
            Bytes iv = Slice(sealed, 0, 16);
            // For n = 20, full is 1 and rest is 4. The padded 32 bytes encrypt to C1 and D, head
            // is empty, and the message is IV, D and 4 bytes of C1: 16 + 16 + 4 = 36 bytes. For n
            // = 47, C1 is the head, followed by D and 15 bytes of C2.
            int full = n / 16, rest = n % 16;
            // CBC of the zero-padded input gives C1 .. Cm and, for a partial last block, the
            // stolen block D as its next block.
            Bytes padded = plain;
            padded.resize(size_t((full + (rest ? 1 : 0)) * 16), 0);
            Bytes cbc = ReferenceCbc(key, iv, padded, true);
            Bytes expected = iv;
            if (rest == 0) {
                expected.insert(expected.end(), cbc.begin(), cbc.end());
            } else {
                Bytes head = Slice(cbc, 0, size_t(16 * (full - 1)));
                // D goes before the shortened Cm. The bytes cut from Cm are not lost: decrypting D
                // gives them back, since the padding XORed with them was zero.
                Bytes d = Slice(cbc, size_t(16 * full), 16);
                Bytes cm = Slice(cbc, size_t(16 * (full - 1)), size_t(rest));
                expected.insert(expected.end(), head.begin(), head.end());
                expected.insert(expected.end(), d.begin(), d.end());
                expected.insert(expected.end(), cm.begin(), cm.end());
            }
            EXPECT_EQ(sealed, expected);
        }
    }
}

TEST(AesForm, ShortFormKeepsTheFirstIvBytesInTheClear) {
    Bytes key = Counting(16);
    for (int n : {1, 7, 15}) {
        SCOPED_TRACE(n);
        Bytes plain = Counting(n, 200);
        Bytes sealed = Encrypt(plain, key, 16);
        ASSERT_EQ(sealed.size(), size_t(n + 16));
        // The enciphered block sits right behind the n clear IV bytes.
        Bytes block = ReferenceCbc(key, Bytes(16, 0), Slice(sealed, size_t(n), 16), false);
        for (int i = 0; i < n; ++i) {
            // The zero IV reduces CBC decryption of one block to the bare block cipher. For n = 7,
            // bytes 9 to 15 of the result must be the seven plaintext bytes XORed with the seven
            // clear IV bytes.
            EXPECT_EQ(block[size_t(16 - n + i)], plain[size_t(i)] ^ sealed[size_t(i)]);
        }
    }
}

// Sixteen is the shortest length outside the short form, and with no partial block nothing is
// stolen.
TEST(AesForm, SixteenBytesAreOneCbcBlock) {
    Bytes key = Counting(32);
    Bytes plain = Counting(16, 50);
    Bytes sealed = Encrypt(plain, key, 256);
    EXPECT_EQ(Slice(sealed, 16, 16), ReferenceCbc(key, Slice(sealed, 0, 16), plain, true));
}

TEST(AesForm, FreshIvEachTime) {
    Bytes key = Counting(16);
    Bytes plain = Counting(20);
    Bytes a = Encrypt(plain, key, 16);
    Bytes b = Encrypt(plain, key, 16);
    EXPECT_NE(a, b);
    EXPECT_NE(Slice(a, 0, 16), Slice(b, 0, 16));
    EXPECT_EQ(Decrypt(a, key, 16), plain);
    EXPECT_EQ(Decrypt(b, key, 16), plain);
    unsigned char iv1[16], iv2[16];
    ASSERT_TRUE(AesRandomIv(iv1));
    ASSERT_TRUE(AesRandomIv(iv2));
    EXPECT_NE(memcmp(iv1, iv2, 16), 0);
}

TEST(AesForm, KeyLengthInBytesOrBitsSelectsTheSameCipher) {
    Bytes key = Counting(16);
    Bytes plain = Counting(40);
    EXPECT_EQ(Decrypt(Encrypt(plain, key, 16), key, 128), plain);
    EXPECT_EQ(Decrypt(Encrypt(plain, key, 128), key, 16), plain);
}

TEST(AesForm, ArgumentChecksAndReportedLengths) {
    Bytes key = Counting(32);
    Bytes data = Counting(40);
    unsigned char out[128];
    struct Case {
        const char* what;
        bool encrypt;
        const unsigned char* data;
        int length;
        const unsigned char* key;
        int key_length;
        unsigned char* out;
        // Handed over through the length variable; reported is what that same variable must hold
        // after the call.
        int capacity;
        int result;
        int reported;
    };
    // The length is worked out from the input even when the call fails: -5 + 16 reports 11, and 3
    // - 16 reports -13. A caller has to look at the result before using the length.
    const Case cases[] = {
        {"encrypt ok", true, data.data(), 20, key.data(), 16, out, 36, 1, 36},
        {"encrypt one short", true, data.data(), 20, key.data(), 16, out, 35, 0, 36},
        {"encrypt nothing", true, data.data(), 0, key.data(), 16, out, 128, 0, 16},
        {"encrypt negative", true, data.data(), -5, key.data(), 16, out, 128, 0, 11},
        {"encrypt null data", true, nullptr, 20, key.data(), 16, out, 128, 0, 36},
        {"encrypt null key", true, data.data(), 20, nullptr, 16, out, 128, 0, 36},
        {"encrypt null out", true, data.data(), 20, key.data(), 16, nullptr, 128, 0, 36},
        {"encrypt key 20", true, data.data(), 20, key.data(), 20, out, 128, 0, 36},
        {"encrypt key 40", true, data.data(), 20, key.data(), 40, out, 128, 0, 36},
        {"decrypt ok", false, data.data(), 40, key.data(), 16, out, 24, 1, 24},
        {"decrypt one short", false, data.data(), 40, key.data(), 16, out, 23, 0, 24},
        {"decrypt 16 bytes", false, data.data(), 16, key.data(), 16, out, 128, 0, 0},
        {"decrypt 3 bytes", false, data.data(), 3, key.data(), 16, out, 128, 0, -13},
        {"decrypt null data", false, nullptr, 40, key.data(), 16, out, 128, 0, 24},
        {"decrypt null key", false, data.data(), 40, nullptr, 16, out, 128, 0, 24},
        {"decrypt null out", false, data.data(), 40, key.data(), 16, nullptr, 128, 0, 24},
        {"decrypt key 20", false, data.data(), 40, key.data(), 20, out, 128, 0, 24},
        {"decrypt key 40", false, data.data(), 40, key.data(), 40, out, 128, 0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refilled for each case, because a successful one leaves its output behind and would
        // upset the check of out[0] after a later failure.
        memset(out, 0xCC, sizeof(out));
        int length = c.capacity;
        int result = c.encrypt ? AesEncrypt(c.data, c.length, c.key, c.key_length, c.out, &length)
                               : AesDecrypt(c.data, c.length, c.key, c.key_length, c.out, &length);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(length, c.reported);
        if (result == 0) {
            EXPECT_EQ(out[0], 0xCC);  // no output on failure
        }
    }
    // Without a length pointer the call knows no capacity, so it must fail although its other
    // arguments are good.
    EXPECT_EQ(AesEncrypt(data.data(), 20, key.data(), 16, out, nullptr), 0);
    EXPECT_EQ(AesDecrypt(data.data(), 40, key.data(), 16, out, nullptr), 0);
}

}  // namespace
