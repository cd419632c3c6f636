// Discovery replies from the network. The UDP datagram: names and ids stay inside their fields.
// The TCP stream form: fed piece by piece as the socket delivers it (each piece in a buffer of
// exactly the size asked for) it gives the same outcome and record as the reply read whole; a
// piece of the wrong size fails the reply, which then asks for nothing more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "remote/portable/discovery_wire.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvr::ProbeServerRecord record;
    memset(&record, 0, sizeof(record));
    const std::vector<uint8_t> datagram(data, data + size);
    if (cvr::ParseUdpProbeReply(datagram.data(), datagram.size(), &record)) {
        FUZZ_CHECK(size == cvr::kProbeUdpReplySize);
        FUZZ_CHECK(strnlen(record.name, sizeof(record.name)) <= cvr::kProbeNameSize);
        FUZZ_CHECK(strnlen(record.id, sizeof(record.id)) <= 32);
    }

    // The first byte says where the wrong-size piece goes (0: none) and by how much it is off.
    if (size < 1) {
        return 0;
    }
    const size_t wrong_step = data[0] & 7;
    const int off_by = (data[0] & 8) ? 1 : -1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    cvr::ProbeServerRecord whole;
    memset(&whole, 0, sizeof(whole));
    uint16_t whole_type = 0;
    const bool whole_ok = cvr::ParseTcpProbeReply(stream, length, &whole, &whole_type);

    cvr::TcpProbeReply reply;
    size_t offset = 0;
    size_t step = 0;
    bool cut = false;  // the stream ended before the reply
    while (!reply.Complete() && !reply.Failed()) {
        ++step;
        const size_t need = reply.Needed();
        if (step == wrong_step && !(off_by < 0 && need == 0)) {
            const size_t wrong = need + size_t(off_by);  // need - 1 or need + 1
            std::vector<uint8_t> piece(wrong, 0x5A);
            FUZZ_CHECK(!reply.Feed(piece.data(), piece.size()));
            FUZZ_CHECK(reply.Failed() && !reply.Complete() && reply.Needed() == 0);
            FUZZ_CHECK(!reply.Fill(&record));
            return 0;
        }
        if (length - offset < need) {
            cut = true;
            break;
        }
        const std::vector<uint8_t> piece(stream + offset, stream + offset + need);
        reply.Feed(piece.data(), piece.size());
        offset += need;
        FUZZ_CHECK(reply.Complete() || reply.Failed() || reply.Needed() > 0);
    }
    memset(&record, 0, sizeof(record));
    const bool pieces_ok = !cut && reply.Fill(&record);
    FUZZ_CHECK(pieces_ok == whole_ok);
    if (whole_ok) {
        FUZZ_CHECK(whole_type == 0 && reply.Type() == 0);
        FUZZ_CHECK(memcmp(&record, &whole, sizeof(record)) == 0);
        FUZZ_CHECK(strnlen(record.name, sizeof(record.name)) <= cvr::kProbeNameSize);
        FUZZ_CHECK(strnlen(record.id, sizeof(record.id)) <= 32);
    }
    return 0;
}
