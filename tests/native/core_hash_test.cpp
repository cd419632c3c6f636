/*
 * Checks SHA-1, MD5 and ElfHash against fixed values, and the first two also against OpenSSL.
 * Digests are compared as hexadecimal text, which keeps a mismatch readable. While a
 * RefusedDigests object exists, libcrypto turns digests down, so the failure path can run in the
 * same process as the normal one. Argument order differs between the families: the SHA-1 calls
 * take the digest last, the MD5 calls take it first.
 */
#include "core/portable/elf_hash.h"
#include "core/portable/md5.h"
#include "core/portable/sha1.h"
#include "core/portable/string_helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/native/refused_digests.h"

namespace {

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The pointer is valid only while the string lives. Bytes("abc") inside a call works because the
// temporary lasts until the full expression ends; storing its result would leave it dangling.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Sha1Hex(const std::string& data) {
    unsigned char digest[20];
    EXPECT_TRUE(SHA1Digest(Bytes(data), unsigned(data.size()), digest));
    return Hex(digest, 20);
}

std::string Md5Hex(const std::string& data) {
    unsigned char digest[16];
    EXPECT_TRUE(MD5Digest(digest, Bytes(data), unsigned(data.size())));
    return Hex(digest, 16);
}

TEST(Sha1, PublishedVectors) {
    // The 56-byte text leaves no room in its block for the marker byte and the 8-byte length (56 +
    // 9 = 65), so padding takes a second block. The last input is ten times 64 bytes and ends
    // exactly on a block boundary.
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {[] {
             std::string s;
             for (int i = 0; i < 10; ++i) {
                 s += "0123456701234567012345670123456701234567012345670123456701234567";
             }
             return s;
         }(),
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, as one of the inputs is a million long.
        SCOPED_TRACE(c.data.substr(0, 40));
        EXPECT_EQ(Sha1Hex(c.data), c.digest);
    }
}

TEST(Md5, Rfc1321Suite) {
    const struct {
        const char* data;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Md5Hex(c.data), c.digest);
    }
}

// Any split of the input into updates gives the one-shot digest, across block boundaries;
// OpenSSL serves as the independent reference for lengths around the padding edges.
TEST(Hashes, SplitUpdatesMatchOneShotAndReference) {
    std::mt19937 random(7);
    // Padding needs 9 bytes: 55 + 9 = 64 still fits into one block, 56 spills into a second, and
    // 119 and 120 are the same edge one block later.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        std::string data(length, '\0');
        for (auto& ch : data) {
            ch = char(random());
        }
        unsigned char reference_sha[20], reference_md5[16];
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), reference_sha, nullptr, EVP_sha1(), nullptr),
                  1);
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), reference_md5, nullptr, EVP_md5(), nullptr),
                  1);
        // Cuts at 0 and at the full length make one of the two updates empty, which must not
        // change the digest.
        for (size_t cut : {size_t(0), length / 3, length / 2, length}) {
            SCOPED_TRACE(testing::Message() << length << " cut " << cut);
            SHA1_CTX sha;
            SHA1Init(&sha);
            SHA1Update(&sha, Bytes(data), unsigned(cut));
            SHA1Update(&sha, Bytes(data) + cut, unsigned(length - cut));
            unsigned char sha_digest[20];
            EXPECT_TRUE(SHA1Final(&sha, sha_digest));
            EXPECT_EQ(Hex(sha_digest, 20), Hex(reference_sha, 20));

            MD5Context md5;
            MD5Init(&md5);
            MD5Update(&md5, Bytes(data), unsigned(cut));
            MD5Update(&md5, Bytes(data) + cut, unsigned(length - cut));
            unsigned char md5_digest[16];
            EXPECT_TRUE(MD5Final(md5_digest, &md5));
            EXPECT_EQ(Hex(md5_digest, 16), Hex(reference_md5, 16));
        }
    }
}

TEST(Hashes, TwoUpdatesEqualOneAndMd5FinalClearsTheContext) {
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    MD5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, Bytes("a"), 1);
    MD5Update(&md5, Bytes("bc"), 2);
    unsigned char digest[16];
    EXPECT_TRUE(MD5Final(digest, &md5));
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    // The context is compared over its whole size, so MD5Final has to clear every byte and not
    // just the state words. This is asked of MD5 only; the SHA-1 half below checks the digest
    // alone.
    std::vector<unsigned char> zero(sizeof(md5), 0);
    EXPECT_EQ(memcmp(&md5, zero.data(), sizeof(md5)), 0);

    SHA1_CTX sha;
    SHA1Init(&sha);
    SHA1Update(&sha, Bytes("a"), 1);
    SHA1Update(&sha, Bytes("bc"), 2);
    unsigned char sha_digest[20];
    EXPECT_TRUE(SHA1Final(&sha, sha_digest));
    EXPECT_EQ(Hex(sha_digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A digest libcrypto refuses fails every form of both hashes, each failure told once with
// libcrypto's own reason; no stale digest is left in the caller's buffer, and the hexadecimal
// form gives no text. Once libcrypto serves again, so do the hashes.
TEST(Hashes, ARefusedDigestFailsAndSaysWhy) {
    struct Case {
        const char* name;
        const char* expected_start;
        // Both hashes get the 20-byte buffer, of which MD5 uses 16.
        std::function<bool(unsigned char*)> run;  // into a 20-byte buffer
    } cases[] = {
        {"SHA1Digest", "SHA-1 failed at digest: error:",
         [](unsigned char* d) { return SHA1Digest(Bytes("abc"), 3, d); }},
        {"MD5Digest", "MD5 failed at digest: error:",
         [](unsigned char* d) { return MD5Digest(d, Bytes("abc"), 3); }},
        {"SHA1 steps", "SHA-1 failed at init: error:",
         [](unsigned char* d) {
             // The refusal comes at init, but only the final call's answer is returned. The
             // failure therefore has to be carried through the update to SHA1Final, and the later
             // steps must not add a second report.
             SHA1_CTX sha;
             SHA1Init(&sha);
             SHA1Update(&sha, Bytes("abc"), 3);
             return SHA1Final(&sha, d);
         }},
        {"MD5 steps", "MD5 failed at init: error:",
         [](unsigned char* d) {
             MD5Context md5;
             MD5Init(&md5);
             MD5Update(&md5, Bytes("abc"), 3);
             return MD5Final(d, &md5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The enclosing braces end this object's life before the second run of the same
            // function, which must then succeed.
            RefusedDigests refused;
            unsigned char digest[20];
            // A non-zero fill, so that the zeros expected below can only come from the failing
            // call.
            memset(digest, 0xA5, sizeof(digest));
            EXPECT_FALSE(c.run(digest));
            const std::vector<std::string> reports = RefusedDigests::Reports();
            ASSERT_EQ(reports.size(), 1u);
            // Calling rfind with position 0 tests for a prefix: it finds the text at the very
            // start or not at all.
            EXPECT_EQ(reports[0].rfind(c.expected_start, 0), 0u) << reports[0];
            EXPECT_NE(reports[0].find("unsupported"), std::string::npos) << reports[0];
            // "SHA1Digest" and "SHA1 steps" give 20, the two MD5 names 16. The bytes behind an MD5
            // digest keep their fill and are left out of the comparison.
            const size_t size = std::string(c.name).rfind("SHA1", 0) == 0 ? 20 : 16;
            EXPECT_EQ(Hex(digest, size), std::string(2 * size, '0'));
        }
        unsigned char digest[20];
        EXPECT_TRUE(c.run(digest));
    }
    // Exactly one report is expected below although the loop has caused four, so reports must not
    // carry over from one object to the next.
    RefusedDigests refused;
    EXPECT_EQ(StrExt::Md5HexOfAnsi("abc"), u"");
    EXPECT_EQ(RefusedDigests::Reports().size(), 1u);
}

TEST(Md5, PrintDigestWritesLowerCaseHexOnly) {
    // 00 and 0F show that leading zeros are kept, AB that letters come out in lower case. No
    // separator or line end may be printed.
    const unsigned char bytes[] = {0x00, 0xAB, 0x0F};
    testing::internal::CaptureStdout();
    MD5PrintDigest(bytes, 3);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "00ab0f");
}

}  // namespace

// For "ab" the hash is 0x61 * 16 + 0x62 = 0x672. In "\x80\xff" the first byte counts as -128,
// giving 0xFFFFFF80; folding the top four bits down and clearing them leaves 0x0FFFFF70. The next
// byte gives 0xFFFFF700 - 1 = 0xFFFFF6FF, folded to 0x0FFFF60F. With unsigned bytes the same text
// would end at 0x8FF, so the character type must not change.
TEST(ElfHash, BytesAreTakenAsSigned) {
    struct Case {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"", 0x0},
        {"a", 0x61},
        {"ab", 0x672},
        {"Server-0", 0xc9cc290},
        {"__corvane_src_mutex__", 0x5c9e21f},  // long enough to fold the top bits
        {"\xe9t\xe9", 0xfff2fd9},              // bytes above 0x7F count as negative
        {"\x80\xff", 0xffff60f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ElfHash(c.text), c.hash) << c.text;
    }
}
