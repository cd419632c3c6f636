/*
 * Checks the text form of binary profile values, in which A to P stand for 0 to 15, in both
 * directions.
 */
#include "core/portable/profile_binary.h"

#include <gtest/gtest.h>

namespace {

TEST(ProfileBinary, TwoLettersPerByteLowNibbleFirst) {
    // 0x1F becomes "PB": the low nibble 15 gives P first, then the high nibble 1 gives B.
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{0x1F, 0xA0}, "PBAK"},
        {{0x00, 0xFF, 0x5A}, "AAPPKF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EncodeProfileBinary(c.bytes.data(), c.bytes.size()), c.text);
        // Starts with a stray byte to show that decoding replaces the old content.
        std::vector<uint8_t> back = {9};
        EXPECT_TRUE(DecodeProfileBinary(c.text, &back));
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(ProfileBinary, DecodeIgnoresAnOddLetterAndRefusesOthers) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(DecodeProfileBinary("PBA", &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>({0x1F}));
    for (const char* bad : {"PQ", "ab", "A@", "PB A"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeProfileBinary(bad, &bytes));
        EXPECT_TRUE(bytes.empty());
    }
}

}  // namespace
