// Base64Decode on arbitrary text and capacities: never beyond its input or its output, and what
// it accepts encodes back to text that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/portable/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int capacity = data[0];  // small capacities reach the "too small" paths
    const char* text = reinterpret_cast<const char*>(data + 1);
    int length = int(size - 1);
    std::vector<unsigned char> out(size_t(capacity) + 1);  // +1: the guard byte below
    out[size_t(capacity)] = 0xA5;
    int decoded = Base64Decode(text, length, out.data(), capacity);
    if (out[size_t(capacity)] != 0xA5) {
        abort();  // wrote past the capacity it was given
    }
    if (decoded < 0) {
        return 0;
    }
    if (decoded >= capacity || out[size_t(decoded)] != 0) {
        abort();
    }
    std::vector<char> encoded(size_t(Base64EncodedSize(decoded)));
    if (!Base64Encode(out.data(), decoded, encoded.data(), int(encoded.size()))) {
        abort();
    }
    std::vector<unsigned char> again(size_t(decoded) + 1);
    if (Base64Decode(encoded.data(), int(strlen(encoded.data())), again.data(),
                     int(again.size())) != decoded ||
        memcmp(again.data(), out.data(), size_t(decoded)) != 0) {
        abort();
    }
    return 0;
}
