// The descriptions of a media session: the content description classes (one per kind of
// channel a session carries), the session description that owns an ordered list of contents,
// the offer and answer of each session type, and the XML forms: the whole-session
// "description" element of the session messages and the per-content forms.
//
// Session types and content types are texts; the session type is also the namespace of the
// session's "description" element. Three of our own content types and three per-content
// namespaces live under the chat provider's web host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compat/jingle/portable/xmlelement.h"

namespace cricket {

// The five session types.
extern const char NS_COMMON_SESSION[];  // "Common session"
extern const char NS_JINGLE_RTP[];      // "urn:xmpp:jingle:apps:rtp:1"
extern const char NS_SESSION_DC[];      // control channel "control"
extern const char NS_SESSION_RV[];      // control channel "rvideo"
extern const char NS_SESSION_PV[];      // video channel "pvideo"
// The content type of the channel-name content, and the namespace of its element.
extern const char NS_CHANNEL_NAME[];  // "Channel Name"
// Per-content Gingle forms only.
extern const char NS_SESSION_PHONE[];
extern const char NS_SESSION_VIDEO[];
extern const char NS_SESSION_AUDIO[];

enum MediaType {
    MEDIA_TYPE_AUDIO = 0,
    MEDIA_TYPE_VIDEO = 1,
    MEDIA_TYPE_CONTROL = 2,
    MEDIA_TYPE_RVIDEO = 3,
    MEDIA_TYPE_PVIDEO = 4,
    MEDIA_TYPE_COMMON = 5,
    MEDIA_TYPE_CHANNEL_NAME = 6,
};

class ContentDescription {
public:
    virtual ~ContentDescription() = default;
};

class MediaContentDescription : public ContentDescription {
public:
    virtual int type() const = 0;

    uint32_t ssrc() const { return ssrc_; }
    bool ssrc_set() const { return ssrc_set_; }
    void set_ssrc(uint32_t ssrc) {
        ssrc_ = ssrc;
        ssrc_set_ = true;
    }
    bool rtcp_mux() const { return rtcp_mux_; }
    void set_rtcp_mux(bool mux) { rtcp_mux_ = mux; }
    bool rtp_headers_disabled() const { return rtp_headers_disabled_; }
    void set_rtp_headers_disabled(bool disabled) { rtp_headers_disabled_ = disabled; }

private:
    uint32_t ssrc_ = 0;
    bool ssrc_set_ = false;
    bool rtcp_mux_ = false;
    bool rtp_headers_disabled_ = false;
};

class MediaContentDescriptionImpl : public MediaContentDescription {};

template <int kType>
class TypedContentDescription : public MediaContentDescriptionImpl {
public:
    int type() const override { return kType; }
};

class AudioContentDescription : public TypedContentDescription<MEDIA_TYPE_AUDIO> {};
class VideoContentDescription : public TypedContentDescription<MEDIA_TYPE_VIDEO> {};
class ControlContentDescription : public TypedContentDescription<MEDIA_TYPE_CONTROL> {};
class RVideoContentDescription : public TypedContentDescription<MEDIA_TYPE_RVIDEO> {};
class PVideoContentDescription : public TypedContentDescription<MEDIA_TYPE_PVIDEO> {};
class CommonContentDescription : public TypedContentDescription<MEDIA_TYPE_COMMON> {};
class ChannelNameContentDescription : public TypedContentDescription<MEDIA_TYPE_CHANNEL_NAME> {};

// A new description of the class that reports the media type; null for any other number.
MediaContentDescription* NewMediaContentDescription(int media_type);

struct ContentInfo {
    std::string name;
    std::string type;
    const ContentDescription* description;
};

// An ordered list of contents; owns their descriptions.
class SessionDescription {
public:
    SessionDescription() = default;
    ~SessionDescription();
    SessionDescription(const SessionDescription&) = delete;
    SessionDescription& operator=(const SessionDescription&) = delete;

    // Takes the description.
    void AddContent(const std::string& name, const std::string& type,
                    const ContentDescription* description);
    const std::vector<ContentInfo>& contents() const { return contents_; }
    const ContentInfo* GetContentByName(const std::string& name) const;

private:
    std::vector<ContentInfo> contents_;
};

// The first content of one of the five session types or "Channel Name" whose description
// reports the media type; null when there is none or `description` is null.
const ContentInfo* FindFirstMediaContent(const SessionDescription* description, int media_type);
// The description of that content as a media description, or null.
const MediaContentDescription* FindFirstMediaDescription(const SessionDescription* description,
                                                         int media_type);

// Whether the text is one of the five session types.
bool IsMediaSessionType(const std::string& session_type);

// The offer of a session type: its contents with new descriptions; "Common session" (and any
// type not known) gives "Common" and the channel-name content named `channel_name`.
SessionDescription* CreateMediaOffer(const std::string& session_type, bool video,
                                     const std::string& channel_name);
// The answer: for each media type 0 to 5 the first such content of the offer, same name and
// type, new description of the same class. The channel name is not copied.
SessionDescription* CreateMediaAnswer(const SessionDescription* offer);

// The "description" element of a session message, in the namespace of the first content of a
// session type; a "Common session" element holds one empty element named after the channel
// (none when the description has no channel name). Null when no content has a session type.
buzz::XmlElement* WriteMediaSessionDescription(const SessionDescription* description);
// The received "description" element. Any other name gives a description without contents; a
// "Common session" element without a child element gives "Common" alone.
SessionDescription* ParseMediaSessionDescription(const buzz::XmlElement* element);

// The per-content forms.
enum SignalingProtocol { PROTOCOL_JINGLE = 0, PROTOCOL_GINGLE = 1, PROTOCOL_HYBRID = 2 };

struct ParseError {
    std::string text;
};
struct WriteError {
    std::string text;
};

// On success *out is a new description owned by the caller.
bool ParseMediaContent(int protocol, const buzz::XmlElement* element, ContentDescription** out,
                       ParseError* error);
// On success *out is a new element owned by the caller.
bool WriteMediaContent(int protocol, const ContentDescription* description, buzz::XmlElement** out,
                       WriteError* error);

// Digits only (no sign, no space), at most `max`; the session messages read numbers this way.
bool ParseUnsignedDecimal(const std::string& text, uint32_t max, uint32_t* out);

// ("urn:xmpp:jingle:apps:rtp:1", "parameter") elements with "name" and "value".
using MediaParameters = std::vector<std::pair<std::string, std::string>>;
// The pairs of the element's parameter children whose name and value are both non-empty.
MediaParameters ParseMediaParameters(const buzz::XmlElement* parent);
void WriteMediaParameters(const MediaParameters& parameters, buzz::XmlElement* parent);
// The value of the named parameter as a decimal integer, or `fallback` when it is absent or not
// a number in the range of int.
int FindMediaParameter(const MediaParameters& parameters, const std::string& name, int fallback);

}  // namespace cricket
