// Bytes from the system's cryptographic random source, for keys, initialisation vectors,
// transaction ids and the credentials of network candidates.
#pragma once

#include <cstddef>

namespace cvr {

// Fills `out` with `count` random bytes; false when the source gives fewer (then `out` holds
// whatever was read).
bool FillRandomBytes(void* out, size_t count);

}  // namespace cvr
