/*
 * Follows one offer and answer exchange as a small state machine. An offer moves it from ST_INIT
 * to a pending state, the opposite side's answer takes it to ST_ACTIVE or back to ST_INIT, and
 * received packets are classed by their second byte.
 */
#include "session/cvr/media/portable/rtcp_mux_filter.h"

namespace cricket {

bool RtcpMuxFilter::SetOffer(bool enable, ContentSource source) {
    if (state_ != ST_INIT) {
        return false;
    }
    offer_enable_ = enable;
    state_ = source == CS_LOCAL ? ST_SENTOFFER : ST_RECEIVEDOFFER;
    return true;
}

bool RtcpMuxFilter::SetAnswer(bool enable, ContentSource source) {
    const bool pending = (state_ == ST_SENTOFFER && source == CS_REMOTE) ||
                         (state_ == ST_RECEIVEDOFFER && source == CS_LOCAL);
    if (!pending) {
        return false;
    }
    if (offer_enable_) {
        state_ = enable ? ST_ACTIVE : ST_INIT;
        return true;
    }
    if (enable) {
        return false;
    }
    state_ = ST_INIT;
    return true;
}

bool RtcpMuxFilter::DemuxRtcp(const char* data, size_t len) const {
    if (!IsActive()) {
        return false;
    }
    // The mask drops the top bit: RTCP type 200 (0xC8) gives 72, which lies inside the range.
    const int type = len >= 2 ? static_cast<unsigned char>(data[1]) & 0x7F : 0;
    return type >= 64 && type <= 96;
}

}  // namespace cricket
