/*
 * Folds a zero-terminated string into a hash below 2^28: "ab" gives 0x61, then 0x610 + 0x62 =
 * 0x672.
 */
#include "core/portable/elf_hash.h"

uint32_t ElfHash(const char* text) {
    uint32_t h = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
        const uint32_t high = h & 0xF0000000u;
        if (high != 0) {
            h ^= high >> 24;
            h &= ~high;
        }
    }
    return h;
}
