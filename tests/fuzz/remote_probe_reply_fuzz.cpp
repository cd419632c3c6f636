// Discovery replies from the network: the UDP datagram and the TCP stream form.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "remote/portable/discovery_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvr::ProbeServerRecord record;
    memset(&record, 0, sizeof(record));
    if (cvr::ParseUdpProbeReply(data, size, &record)) {
        if (strnlen(record.name, sizeof(record.name)) > cvr::kProbeNameSize ||
            strnlen(record.id, sizeof(record.id)) > 32) {
            __builtin_trap();
        }
    }
    memset(&record, 0, sizeof(record));
    uint16_t type = 0;
    if (cvr::ParseTcpProbeReply(data, size, &record, &type)) {
        if (type != 0 || strnlen(record.name, sizeof(record.name)) > cvr::kProbeNameSize) {
            __builtin_trap();
        }
    }
    return 0;
}
