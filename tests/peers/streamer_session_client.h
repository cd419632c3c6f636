// The media session client of the streaming end that the test peers play. The client writes its
// sound session's "description" element ("urn:xmpp:jingle:apps:rtp:1") without attributes, and
// the client's parser reads contents only from "rtp" and "video_rtp" attributes; a streamer
// answering that session still carries sound on it. So on this end an RTP description that names
// no content stands for the one content every such session carries: "audio". The answer written
// back is the client's own form (the same empty element), and it hosts (takes a session it did
// not call for); everything else is the client's class unchanged.
#pragma once

#include <utility>

#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/media_session_client.h"

namespace cvr::peers {

class StreamerSessionClient : public cricket::MediaSessionClient {
public:
    template <typename... Args>
    explicit StreamerSessionClient(Args&&... args)
        : cricket::MediaSessionClient(std::forward<Args>(args)...) {
        set_hosting(true);  // a streamer takes the calls it is given
    }

    cricket::SessionDescription* ParseSessionDescription(const buzz::XmlElement* element) override {
        cricket::SessionDescription* description =
            cricket::MediaSessionClient::ParseSessionDescription(element);
        if (description != nullptr && element != nullptr &&
            element->Name() == buzz::QName(cricket::NS_JINGLE_RTP, "description") &&
            description->contents().empty()) {
            description->AddContent("audio", cricket::NS_JINGLE_RTP,
                                    new cricket::AudioContentDescription);
        }
        return description;
    }
};

}  // namespace cvr::peers
