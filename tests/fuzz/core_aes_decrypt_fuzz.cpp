// AesDecrypt on arbitrary enciphered data, key sizes and capacities: stays inside its buffers,
// reports length - 16, and the bytes it gives back survive an encrypt/decrypt round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/portable/aes.h"

// Lets the first input byte pick the key length and the second the capacity, and takes the rest as
// sealed data. Whatever decrypts is encrypted again and decrypted once more, and the two plain
// texts must match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) {
        return 0;
    }
    static const int kKeyLengths[] = {16, 24, 32, 128, 192, 256, 20, 40};
    int key_length = kKeyLengths[data[0] % 8];
    int length = int(size) - 2;
    // With 36 sealed bytes the capacity is 20, or 19 when data[1] divides by 3. Below 16 sealed
    // bytes it is negative and is passed on as such.
    int capacity = length - 16 - (data[1] % 3 == 0 ? 1 : 0);  // sometimes one byte short
    static const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                          11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    const unsigned char* sealed = data + 2;
    // The extra last byte is a guard just past the capacity; for a negative capacity it is the
    // whole buffer.
    std::vector<unsigned char> out(size_t(capacity > 0 ? capacity : 0) + 1);
    out.back() = 0xA5;
    int reported = capacity;
    int ok = AesDecrypt(sealed, length, key, key_length, out.data(), &reported);
    // Runs before ok is looked at, so a refused call must also report length - 16.
    if (out.back() != 0xA5 || reported != length - 16) {
        abort();
    }
    if (!ok) {
        return 0;
    }
    std::vector<unsigned char> again(static_cast<size_t>(length));
    int again_length = length;
    if (!AesEncrypt(out.data(), reported, key, key_length, again.data(), &again_length) ||
        again_length != length) {
        abort();
    }
    std::vector<unsigned char> plain(static_cast<size_t>(reported));
    int plain_length = reported;
    if (!AesDecrypt(again.data(), again_length, key, key_length, plain.data(), &plain_length) ||
        memcmp(plain.data(), out.data(), size_t(reported)) != 0) {
        abort();
    }
    return 0;
}
