// Reading STUN messages (the peer-to-peer transport's and the relay's) from arbitrary bytes. A
// message that reads lies inside the input and writes back as the very bytes it came from; each
// of its attributes, taken by its typed value and written again, reads back the same value; and
// the message made that way reads again. Relay messages besides: a message whose first
// attribute is a MAGIC-COOKIE is seen to carry that cookie where the relay port looks for it; a
// data indication's peer and packet, and a send request's cookie, user name, destination, lock
// and data, written again by the relay port's writers, read back the same. The padded form
// (ReadPadded) and the relay port's reading of a refusal with the constant cookie besides.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session/cvr/p2p/portable/relayport.h"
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

    // The padded form: a message that reads lies inside the input; one whose attributes are all
    // whole words reads the same in the unpadded form. A refusal with the constant cookie is
    // read for a session of another cookie, or not, without harm; one that is read opens with
    // exactly the constant's four bytes and has its error code.
    StunMessage padded;
    size_t padded_used = 0;
    if (padded.ReadPadded(copy.data(), copy.size(), &padded_used)) {
        FUZZ_CHECK(padded_used >= cricket::kStunMessageHeaderSize && padded_used <= size);
        bool whole_words = true;
        for (const StunMessage::Attribute& a : padded.attributes())
            whole_words = whole_words && a.value.size() % 4 == 0;
        if (whole_words) {
            StunMessage plain;
            size_t plain_used = 0;
            FUZZ_CHECK(plain.Read(copy.data(), copy.size(), &plain_used));
            FUZZ_CHECK(plain_used == padded_used && plain.attributes() == padded.attributes());
        }
    }
    StunMessage refusal;
    int code = 0;
    if (cricket::ReadRelayRefusal(copy.data(), copy.size(), "k3Pq9Zt7", &refusal)) {
        FUZZ_CHECK(refusal.GetErrorCode(&code));
        FUZZ_CHECK(!refusal.attributes().empty() &&
                   refusal.attributes()[0].type == cricket::STUN_ATTR_MAGIC_COOKIE &&
                   refusal.attributes()[0].value ==
                       std::string(cricket::STUN_MAGIC_COOKIE_VALUE,
                                   sizeof cricket::STUN_MAGIC_COOKIE_VALUE));
    }

    StunMessage message;
    size_t used = 0;
    if (!message.Read(copy.data(), copy.size(), &used)) {
        return 0;
    }
    FUZZ_CHECK(used >= cricket::kStunMessageHeaderSize && used <= size);
    FUZZ_CHECK(message.length() == used - cricket::kStunMessageHeaderSize);
    FUZZ_CHECK(message.Write() == std::string(copy.data(), used));

    // The relay's reading of the same bytes.
    if (!message.attributes().empty() &&
        message.attributes()[0].type == cricket::STUN_ATTR_MAGIC_COOKIE) {
        FUZZ_CHECK(cricket::HasRelayMagicCookie(copy.data(), used, message.attributes()[0].value));
    }
    talk_base::SocketAddress peer, peer_again;
    std::string packet, packet_again;
    if (message.type() == cricket::STUN_DATA_INDICATION &&
        cricket::ReadRelayDataIndication(message, &peer, &packet)) {
        StunMessage again;
        again.SetType(cricket::STUN_DATA_INDICATION);
        again.AddAddress(cricket::STUN_ATTR_SOURCE_ADDRESS2, peer);
        again.AddByteString(cricket::STUN_ATTR_DATA, packet);
        StunMessage read;
        FUZZ_CHECK(read.Read(again.Write()));
        FUZZ_CHECK(cricket::ReadRelayDataIndication(read, &peer_again, &packet_again));
        FUZZ_CHECK(peer_again == peer && packet_again == packet);
    }
    std::string cookie, user;
    uint32_t options = 0;
    if (message.type() == cricket::STUN_SEND_REQUEST &&
        message.GetByteString(cricket::STUN_ATTR_MAGIC_COOKIE, &cookie) &&
        message.GetByteString(cricket::STUN_ATTR_USERNAME, &user) &&
        message.GetAddress(cricket::STUN_ATTR_DESTINATION_ADDRESS, &peer) &&
        message.GetByteString(cricket::STUN_ATTR_DATA, &packet)) {
        const bool lock = message.GetUInt32(cricket::STUN_ATTR_OPTIONS, &options);
        const StunMessage made = cricket::MakeRelaySendRequest(cookie, user, peer, lock, packet);
        const std::string bytes = made.Write();
        StunMessage read;
        FUZZ_CHECK(read.Read(bytes));
        FUZZ_CHECK(cricket::HasRelayMagicCookie(bytes.data(), bytes.size(), cookie));
        std::string c, u;
        FUZZ_CHECK(read.GetByteString(cricket::STUN_ATTR_MAGIC_COOKIE, &c) && c == cookie);
        FUZZ_CHECK(read.GetByteString(cricket::STUN_ATTR_USERNAME, &u) && u == user);
        FUZZ_CHECK(read.GetAddress(cricket::STUN_ATTR_DESTINATION_ADDRESS, &peer_again) &&
                   peer_again == peer);
        FUZZ_CHECK(read.GetByteString(cricket::STUN_ATTR_DATA, &packet_again) &&
                   packet_again == packet);
        FUZZ_CHECK(read.GetUInt32(cricket::STUN_ATTR_OPTIONS, &options) == lock);
    }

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
