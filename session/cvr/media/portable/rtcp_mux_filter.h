// RTCP multiplexing of an RTP channel: whether RTCP shares the RTP transport, negotiated by an
// offer and its answer, and how a packet on the shared transport is told to be RTCP. The filter
// counts as active from its own offer on (so packets may be multiplexed before the answer).
#pragma once

#include <cstddef>

namespace cricket {

// The largest RTP or RTCP packet a channel carries either way.
constexpr size_t kMaxRtpPacketLen = 2048;

enum ContentAction { CA_OFFER, CA_ANSWER, CA_UPDATE };
enum ContentSource { CS_LOCAL, CS_REMOTE };

class RtcpMuxFilter {
public:
    enum State { ST_INIT = 0, ST_SENTOFFER = 1, ST_RECEIVEDOFFER = 2, ST_ACTIVE = 3 };

    State state() const { return state_; }
    bool IsActive() const { return state_ == ST_SENTOFFER || state_ == ST_ACTIVE; }

    // Only in ST_INIT: keeps the offer's flag; false (nothing changed) in any other state.
    bool SetOffer(bool enable, ContentSource source);
    // Only for the other side's answer to a pending offer. An answer that enables multiplexing
    // after an offer that did not is refused and changes nothing.
    bool SetAnswer(bool enable, ContentSource source);

    // While active: a packet whose second byte's low seven bits lie from 64 to 96 (a packet
    // shorter than two bytes counts as 0).
    bool DemuxRtcp(const char* data, size_t len) const;

private:
    State state_ = ST_INIT;
    bool offer_enable_ = false;
};

}  // namespace cricket
