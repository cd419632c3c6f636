// Reading a TCP-STUN answer from arbitrary bytes: the first 16 bytes are the request's
// transaction id, the rest is the answer. What is read must lie inside the input, and an answer
// written from what was read must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "session/cvr/upnp/portable/stun_probe.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kStunTransactionIdSize) {
        return 0;
    }
    StunTransactionId id;
    memcpy(id.bytes, data, kStunTransactionIdSize);
    const uint8_t* reply = data + kStunTransactionIdSize;
    const size_t replySize = size - kStunTransactionIdSize;
    // The answer is copied so that a read past its end is caught by the sanitizer.
    std::vector<uint8_t> copy(reply, reply + replySize);
    uint32_t address = 0;
    uint16_t port = 0;
    const StunReply result = ParseStunBindingReply(copy.data(), copy.size(), id, &address, &port);
    if (result != StunReply::kShort && result != StunReply::kBadHeader) {
        size_t length = 0;
        FUZZ_CHECK(ReadStunHeaderLength(copy.data(), &length));
        FUZZ_CHECK(kStunHeaderSize + length <= copy.size());
        FUZZ_CHECK(length <= kStunMaxBody);
    }
    if (result != StunReply::kMapped) {
        FUZZ_CHECK(address == 0 && port == 0);
        return 0;
    }
    FUZZ_CHECK(memcmp(copy.data() + 4, id.bytes, kStunTransactionIdSize) == 0);
    // The same address in a fresh answer reads back unchanged.
    std::vector<uint8_t> again = {0x01, 0x01, 0x00, 0x0c};
    again.insert(again.end(), id.bytes, id.bytes + kStunTransactionIdSize);
    const uint8_t attribute[] = {0x00,
                                 0x01,
                                 0x00,
                                 0x08,
                                 0x00,
                                 0x01,
                                 uint8_t(port >> 8),
                                 uint8_t(port),
                                 uint8_t(address >> 24),
                                 uint8_t(address >> 16),
                                 uint8_t(address >> 8),
                                 uint8_t(address)};
    again.insert(again.end(), attribute, attribute + sizeof attribute);
    uint32_t address2 = 0;
    uint16_t port2 = 0;
    FUZZ_CHECK(ParseStunBindingReply(again.data(), again.size(), id, &address2, &port2) ==
               StunReply::kMapped);
    FUZZ_CHECK(address2 == address && port2 == port);
    return 0;
}
