/*
 * Base-class defaults that refuse an offer or answer; including the full description type lets
 * delete run its destructor.
 */
#include "session/cvr/media/portable/channel_session.h"

#include "session/cvr/media/portable/media_description.h"

namespace cricket {

const std::string Session::empty_;

bool Session::Initiate(const std::string&, SessionDescription* offer) {
    delete offer;
    return false;
}

bool Session::Accept(SessionDescription* answer) {
    delete answer;
    return false;
}

}  // namespace cricket
