// The streamer's reply to the hello.
#include <cstddef>
#include <cstdint>

#include "remote/portable/session_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvr::ServerResponse response;
    const int status = cvr::ParseServerResponse(data, size, &response);
    if (status != 0 && status != 3 && status != 4 && status != 5) {
        __builtin_trap();
    }
    if ((response.nativeWidth == 0) != (response.nativeHeight == 0)) {
        __builtin_trap();
    }
    return 0;
}
