/*
 * Protects a short byte string for the current user, checks that the blob is longer and hides the
 * text, then restores it. It also hands the restore call empty, foreign and altered input, which
 * must fail.
 */
#include "wine_gtest.h"

#include "core/data_protection.h"

namespace {

TEST(DataProtection, RoundTripsAndHidesThePlainBytes) {
    // The zero and 0xFF bytes must survive too; only the six letters are searched for in the blob.
    const std::vector<uint8_t> plain = {'s', 'e', 'c', 'r', 'e', 't', 0, 0xFF};
    std::vector<uint8_t> blob;
    ASSERT_TRUE(ProtectForCurrentUser(plain, &blob));
    EXPECT_GT(blob.size(), plain.size());
    EXPECT_EQ(std::search(blob.begin(), blob.end(), plain.begin(), plain.begin() + 6), blob.end());
    std::vector<uint8_t> back;
    ASSERT_TRUE(UnprotectForCurrentUser(blob, &back));
    EXPECT_EQ(back, plain);
}

TEST(DataProtection, RejectsBytesItDidNotMake) {
    // Starts non-empty, so the empty() check below shows that a refused blob leaves no old bytes.
    std::vector<uint8_t> back = {1};
    EXPECT_FALSE(UnprotectForCurrentUser({}, &back));
    EXPECT_FALSE(UnprotectForCurrentUser({'c', 'G', 'F', 'z', 'c', '3', 'c', '='}, &back));
    EXPECT_TRUE(back.empty());
    std::vector<uint8_t> blob;
    ASSERT_TRUE(ProtectForCurrentUser({'x', 'y'}, &blob));
    blob.back() ^= 0x5A;  // the signature over the blob
    EXPECT_FALSE(UnprotectForCurrentUser(blob, &back));
}

}  // namespace
