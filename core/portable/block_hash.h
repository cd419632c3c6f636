// The absorbing step shared by the 64-byte-block hashes (SHA-1, MD5): a 64-bit bit count held as
// two 32-bit words, low word first, and a block buffer that is compressed whenever it fills.
#pragma once

#include <cstdint>
#include <cstring>

namespace cvr {

template <typename Context, typename Transform>
void AbsorbBlocks(Context* context, const unsigned char* data, unsigned length,
                  Transform transform) {
    if (length == 0) {
        return;
    }
    unsigned used = (context->count[0] >> 3) & 63;
    uint32_t bits_low = uint32_t(length) << 3;
    context->count[0] += bits_low;
    if (context->count[0] < bits_low) {
        ++context->count[1];
    }
    context->count[1] += uint32_t(length >> 29);

    // 64-bit positions: near 4 GiB the sums below would wrap in 32 bits.
    const uint64_t total = length;
    uint64_t i = 0;
    if (used + total >= 64) {
        i = 64 - used;
        memcpy(context->buffer + used, data, size_t(i));
        transform(context->state, context->buffer);
        for (; i + 63 < total; i += 64) {
            transform(context->state, data + i);
        }
        used = 0;
    }
    memcpy(context->buffer + used, data + i, size_t(total - i));
}

}  // namespace cvr
