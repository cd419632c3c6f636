/*
 * Fills a buffer from the kernel's random source, using getrandom first on Linux and /dev/urandom
 * elsewhere or when getrandom stops early.
 */
#include "core/portable/random_bytes.h"

#include <cerrno>
#include <cstdio>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace cvr {

bool FillRandomBytes(void* out, size_t count) {
    unsigned char* bytes = static_cast<unsigned char*>(out);
#if defined(__linux__)
    size_t got = 0;
    while (got < count) {
        ssize_t n = getrandom(bytes + got, count - got, 0);
        // A signal may interrupt the call before it delivers anything, so it is repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    if (got == count) {
        return true;
    }
#endif
    // This starts over at the first byte.
    FILE* source = fopen("/dev/urandom", "rb");
    if (!source) {
        return false;
    }
    size_t read = fread(bytes, 1, count, source);
    fclose(source);
    return read == count;
}

}  // namespace cvr
