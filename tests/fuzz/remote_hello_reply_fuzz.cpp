// The streamer's reply to the hello: only the received bytes are read (the reply lies in a
// buffer of exactly its size), a field not wholly received reads 0, a native size is both
// halves or neither, and the out-status follows the status byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "remote/portable/session_wire.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The big-endian field of `width` bytes at `offset` of the 200-byte reply buffer, or 0 when the
// body of `size` bytes (from offset 4) does not hold all of it.
uint32_t Field(const std::vector<uint8_t>& body, size_t offset, size_t width) {
    const size_t at = offset - cvr::kResponseHeadSize;
    if (at + width > body.size()) {
        return 0;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value = value << 8 | body[at + i];
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> reply(data, data + size);
    cvr::ServerResponse response;
    const int status = cvr::ParseServerResponse(reply.data(), reply.size(), &response);
    FUZZ_CHECK(status == 0 || status == 3 || status == 4 || status == 5);
    FUZZ_CHECK((response.nativeWidth == 0) == (response.nativeHeight == 0));

    cvr::ResponseHead head;
    const bool whole = cvr::ParseResponseHead(reply.data(), reply.size(), &head) &&
                       head.type == 0 && head.length >= 1 && head.length <= cvr::kResponseMaxBody &&
                       size - cvr::kResponseHeadSize >= head.length;
    if (!whole) {
        FUZZ_CHECK(status == 3);
        return 0;
    }
    // The body as announced, in a buffer of its own size.
    const std::vector<uint8_t> body(data + cvr::kResponseHeadSize,
                                    data + cvr::kResponseHeadSize + head.length);
    cvr::ServerResponse fields;
    FUZZ_CHECK(cvr::ParseServerResponseBody(body.data(), body.size(), &fields));
    FUZZ_CHECK(fields.status == Field(body, 4, 1));
    FUZZ_CHECK(fields.channelFlags == Field(body, 5, 1));
    FUZZ_CHECK(fields.platform == Field(body, 6, 2));
    FUZZ_CHECK(fields.capabilities == Field(body, 28, 4));
    FUZZ_CHECK(fields.version == Field(body, 32, 4));
    FUZZ_CHECK(fields.build == Field(body, 36, 4));
    const uint32_t native = Field(body, 40, 4);
    if ((native >> 16) != 0 && (native & 0xFFFF) != 0) {
        FUZZ_CHECK(fields.nativeWidth == native >> 16 && fields.nativeHeight == (native & 0xFFFF));
    } else {
        FUZZ_CHECK(fields.nativeWidth == 0 && fields.nativeHeight == 0);
    }
    FUZZ_CHECK(status == cvr::HelloStatusToExitCode(fields.status));
    FUZZ_CHECK(status == (fields.status == 0   ? 0
                          : fields.status == 1 ? 4
                          : fields.status == 2 ? 5
                                               : 3));
    return 0;
}
