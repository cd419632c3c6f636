// Frame headers of both transports: the TCP header is short exactly when fewer bytes than its
// size arrived, what it accepts fits the frame buffer and writes back to the same bytes, and
// the peer-to-peer header's length check admits only lengths the frame buffer takes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "remote/portable/session_wire.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The TCP frame header: what is accepted is re-encoded to the same bytes.
    for (bool timestamps : {false, true}) {
        const size_t header_size = cvr::TcpFrameHeaderSize(timestamps);
        const std::vector<uint8_t> in(data, data + (size < header_size ? size : header_size));
        cvr::TcpFrameHeader header;
        const cvr::FrameHeaderResult result =
            cvr::ParseTcpFrameHeader(in.data(), in.size(), timestamps, &header);
        FUZZ_CHECK((result == cvr::FrameHeaderResult::kShort) == (size < header_size));
        FUZZ_CHECK(result != cvr::FrameHeaderResult::kTooLong ||
                   header.length > cvr::kMaxFrameBody);
        if (result == cvr::FrameHeaderResult::kOk) {
            FUZZ_CHECK(header.length <= cvr::kMaxFrameBody);
            FUZZ_CHECK(header.hasTimestamp == timestamps);
            uint8_t again[8] = {};
            cvr::EncodeToken(header.length, again);  // the length goes out as a token would
            cvr::EncodeToken(header.timestamp, again + 4);
            FUZZ_CHECK(memcmp(again, in.data(), header_size) == 0);
        }
    }
    if (size >= cvr::kP2PVideoHeaderSize) {
        const cvr::P2PVideoHeader header = cvr::DecodeP2PVideoHeader(data);
        FUZZ_CHECK(!cvr::P2PBodyLengthFits(header.length) ||
                   (header.length >= 0 && uint32_t(header.length) <= cvr::kMaxFrameBody));
    }
    return 0;
}
