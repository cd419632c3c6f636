// Frame headers of both transports.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "remote/portable/session_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool timestamps : {false, true}) {
        cvr::TcpFrameHeader header;
        const cvr::FrameHeaderResult result =
            cvr::ParseTcpFrameHeader(data, size, timestamps, &header);
        if (result == cvr::FrameHeaderResult::kOk && header.length > cvr::kMaxFrameBody) {
            __builtin_trap();
        }
    }
    if (size >= cvr::kP2PVideoHeaderSize) {
        const cvr::P2PVideoHeader header = cvr::DecodeP2PVideoHeader(data);
        if (cvr::P2PBodyLengthFits(header.length) &&
            (header.length < 0 || uint32_t(header.length) > cvr::kMaxFrameBody)) {
            __builtin_trap();
        }
    }
    return 0;
}
