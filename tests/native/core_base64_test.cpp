/*
 * Checks Base64 encoding and strict decoding against known pairs and at the edges of the buffers.
 * Both directions end their output with a zero byte, which counts towards the capacity but not
 * towards the length the decoder returns. A refused call leaves the first byte of the buffer as it
 * was; the encoder answers false, the decoder -1.
 */
#include "core/portable/base64.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <string>

namespace {

std::string Encode(const std::string& bytes) {
    // Enough for the text of 45 bytes at most: 4 * 15 + 1 = 61.
    char out[64];
    EXPECT_TRUE(Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                             int(bytes.size()), out, sizeof(out)));
    return out;
}

TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Encode(c.plain), c.text);
        unsigned char out[16];
        memset(out, 0xAA, sizeof(out));
        int n = Base64Decode(c.text, int(strlen(c.text)), out, sizeof(out));
        ASSERT_EQ(n, int(strlen(c.plain)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.plain);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(Base64, EncodeRefusesTooSmallABuffer) {
    const unsigned char data[] = {1, 2, 3, 4};
    char out[9];
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(Base64EncodedSize(4), 9);
    EXPECT_FALSE(Base64Encode(data, 4, out, 8));
    EXPECT_EQ(out[0], 'x');
    EXPECT_TRUE(Base64Encode(data, 4, out, 9));
    EXPECT_STREQ(out, "AQIDBA==");

    // Sizes of the largest lengths do not wrap, so the capacity check still refuses (the data
    // is never read when the buffer is too small).
    EXPECT_EQ(Base64EncodedSize(INT_MAX), 4 * ((int64_t(INT_MAX) + 2) / 3) + 1);
    // The size for INT_MAX is 4 * 715827883 + 1 = 2863311533, beyond the range of int, so size and
    // capacity have to be compared in 64 bits.
    EXPECT_GT(Base64EncodedSize(INT_MAX - 1), int64_t(INT_MAX));
    EXPECT_FALSE(Base64Encode(data, INT_MAX - 1, out, int(sizeof(out))));
    EXPECT_FALSE(Base64Encode(data, INT_MAX, out, INT_MAX));
    EXPECT_EQ(out[0], 'A');
}

TEST(Base64, DecodeRejectsWhatIsNotBase64) {
    // Covers foreign characters, a line end, and padding that is short, surplus or misplaced. A
    // lone Z carries 6 bits, too few for a byte.
    const char* bad[] = {"Zm9v!", "Zg=", "Z", "Zm=v", "=Zm9", "Zg===", "Zm9v\n", "Zm\x80v"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        unsigned char out[16] = {0x55};
        EXPECT_EQ(Base64Decode(text, int(strlen(text)), out, sizeof(out)), -1);
        EXPECT_EQ(out[0], 0x55);
    }
}

TEST(Base64, DecodeStaysInsideItsInputAndOutput) {
    // Only the first four characters are given; the rest must not be read.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 4, nullptr, 0), -1);
    unsigned char out[4];
    // Three bytes and the terminator fill the buffer exactly; the comparison over 4 bytes includes
    // that zero.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 4, out, 4), 3);
    EXPECT_EQ(memcmp(out, "foo", 4), 0);
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, out, 4), -1);  // needs 7
    EXPECT_EQ(Base64Decode("Zm9", 3, out, 4), 2);        // unpadded tail
    EXPECT_EQ(Base64Decode("x", 0, out, 4), 0);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
