/*
 * Decides whether a remote party may start a session, holding to one peer: the first one admitted
 * while hosting is stored as the peer for later comparison.
 */
#include "session/cvr/media/portable/session_admission.h"

namespace cricket {

SessionAdmission::Verdict SessionAdmission::Admit(const std::string& remote, bool channel_live) {
    const buzz::Jid jid(remote);
    if (!jid.IsValid()) {
        return REJECT_BAD_JID;
    }
    if (!has_peer() && !hosting_) {
        return REJECT_NOT_CALLED;
    }
    if (has_peer() && jid != peer_) {
        return REJECT_OTHER_PEER;
    }
    if (channel_live) {
        return REJECT_CHANNEL_LIVE;
    }
    if (!has_peer()) {
        // Set only after every check has passed, so a rejected request cannot claim the place:
        // while hosting without a peer, a live channel gives REJECT_CHANNEL_LIVE and peer_ is
        // unchanged.
        peer_ = jid;
    }
    return ADMIT;
}

const char* AdmissionVerdictName(SessionAdmission::Verdict verdict) {
    switch (verdict) {
        case SessionAdmission::ADMIT:
            return "admit";
        case SessionAdmission::REJECT_BAD_JID:
            return "bad JID";
        case SessionAdmission::REJECT_OTHER_PEER:
            return "other peer";
        case SessionAdmission::REJECT_CHANNEL_LIVE:
            return "channel live";
        case SessionAdmission::REJECT_NOT_CALLED:
            return "not called";
    }
    return "?";
}

}  // namespace cricket
