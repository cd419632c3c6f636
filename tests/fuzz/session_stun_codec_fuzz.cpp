// Reading STUN messages (the peer-to-peer transport's and the relay's) from arbitrary bytes. A
// message that reads lies inside the input and writes back as the very bytes it came from; each
// of its attributes, taken by its typed value and written again, reads back the same value; and
// the message made that way reads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session/cvr/p2p/portable/stun.h"
#include "tests/fuzz/fuzz_check.h"

using cricket::StunMessage;

namespace {

// The same attribute written again from its typed value, when its type has one.
void AddTyped(const StunMessage& from, const StunMessage::Attribute& a, StunMessage* to) {
    talk_base::SocketAddress address;
    uint8_t family = 0;
    uint32_t value = 0;
    int code = 0;
    std::string reason;
    std::vector<uint16_t> types;
    if (from.GetAddress(a.type, &address, &family)) {
        to->AddAddress(a.type, address, family);
    } else if (from.GetUInt32(a.type, &value)) {
        to->AddUInt32(a.type, value);
    } else if (a.type == cricket::STUN_ATTR_ERROR_CODE && from.GetErrorCode(&code, &reason)) {
        to->AddErrorCode(code, reason);
    } else if (a.type == cricket::STUN_ATTR_UNKNOWN_ATTRIBUTES &&
               from.GetUnknownAttributes(&types)) {
        to->AddUnknownAttributes(types);
    } else {
        to->AddByteString(a.type, a.value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so that a read past its end is caught by the sanitizer.
    std::vector<char> copy(data, data + size);
    StunMessage message;
    size_t used = 0;
    if (!message.Read(copy.data(), copy.size(), &used)) {
        return 0;
    }
    FUZZ_CHECK(used >= cricket::kStunMessageHeaderSize && used <= size);
    FUZZ_CHECK(message.length() == used - cricket::kStunMessageHeaderSize);
    FUZZ_CHECK(message.Write() == std::string(copy.data(), used));

    // Rebuilt from the typed values of its first attributes of each type (the getters read the
    // first of a type), one attribute at a time.
    for (const StunMessage::Attribute& a : message.attributes()) {
        if (message.Get(a.type) != &a) {
            continue;
        }
        StunMessage one;
        one.SetType(message.type());
        FUZZ_CHECK(one.SetTransactionID(message.transaction_id()));
        AddTyped(message, a, &one);
        StunMessage again;
        FUZZ_CHECK(again.Read(one.Write()));
        FUZZ_CHECK(again.type() == message.type());
        FUZZ_CHECK(again.transaction_id() == message.transaction_id());
        FUZZ_CHECK(again.attributes().size() == 1);
        talk_base::SocketAddress x, y;
        uint8_t fx = 0, fy = 0;
        uint32_t vx = 0, vy = 0;
        int cx = 0, cy = 0;
        std::string rx, ry;
        std::vector<uint16_t> tx, ty;
        if (message.GetAddress(a.type, &x, &fx)) {
            FUZZ_CHECK(again.GetAddress(a.type, &y, &fy) && x == y && fx == fy);
        } else if (message.GetUInt32(a.type, &vx)) {
            FUZZ_CHECK(again.GetUInt32(a.type, &vy) && vx == vy);
        } else if (a.type == cricket::STUN_ATTR_ERROR_CODE && message.GetErrorCode(&cx, &rx)) {
            FUZZ_CHECK(again.GetErrorCode(&cy, &ry) && cx == cy && rx == ry);
        } else if (a.type == cricket::STUN_ATTR_UNKNOWN_ATTRIBUTES &&
                   message.GetUnknownAttributes(&tx)) {
            FUZZ_CHECK(again.GetUnknownAttributes(&ty) && tx == ty);
        } else {
            FUZZ_CHECK(again.attributes()[0] == a);
        }
    }
    return 0;
}
