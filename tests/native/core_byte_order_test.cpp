/*
 * Checks that the load and store helpers produce a fixed byte order, and that the test build has
 * AddressSanitizer switched on.
 */
#include "core/portable/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ByteOrder, StoresAndLoadsInBothOrders) {
    uint8_t buffer[8];
    cvr::StoreLE32(buffer, 0x12340001u);
    const uint8_t le[] = {0x01, 0x00, 0x34, 0x12};
    EXPECT_EQ(memcmp(buffer, le, 4), 0);
    EXPECT_EQ(cvr::LoadLE32(buffer), 0x12340001u);
    EXPECT_EQ(cvr::LoadBE32(buffer), 0x01003412u);

    // Only the first two bytes are replaced; the 16-bit loads below read no further.
    cvr::StoreBE16(buffer, 0x1A83);  // 6787
    EXPECT_EQ(buffer[0], 0x1A);
    EXPECT_EQ(buffer[1], 0x83);
    EXPECT_EQ(cvr::LoadBE16(buffer), 6787);
    EXPECT_EQ(cvr::LoadLE16(buffer), 0x831A);

    cvr::StoreLE64(buffer, 0x0102030405060708ull);
    EXPECT_EQ(buffer[0], 0x08);
    EXPECT_EQ(buffer[7], 0x01);
    EXPECT_EQ(cvr::LoadLE64(buffer), 0x0102030405060708ull);

    cvr::StoreBE32(buffer, 0xC612000Au);
    EXPECT_EQ(cvr::LoadBE32(buffer), 0xC612000Au);
    EXPECT_EQ(buffer[0], 0xC6);
}

TEST(ByteOrder, HighBitsDoNotSignExtend) {
    const uint8_t ff[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(cvr::LoadLE32(ff), 0xFFFFFFFFu);
    // The result must compare as 65535; a signed 16-bit return value would arrive here as -1.
    EXPECT_EQ(cvr::LoadBE16(ff), 0xFFFF);
}

// GCC announces the sanitizer with a macro, Clang through __has_feature. That query sits in an
// inner #if because a preprocessor without __has_feature could not parse it.
TEST(Sanitizers, NativeTestsRunUnderAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
    SUCCEED();
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    SUCCEED();
#else
    FAIL() << "native tests must be built with -fsanitize=address";
#endif
#else
    FAIL() << "native tests must be built with -fsanitize=address";
#endif
}

}  // namespace
