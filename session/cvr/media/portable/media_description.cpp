/*
 * Builds, searches and converts the list of contents that make up a media session. Offers and
 * received XML both become a SessionDescription, which owns the descriptions added to it;
 * CreateMediaAnswer derives a fresh list from an offer, and WriteMediaSessionDescription turns a
 * list back into XML. The content type text ties these together: it is the XML namespace on
 * writing and selects the contents on parsing. ParseMediaContent and WriteMediaContent are a
 * separate path that handles one description at a time and reports failure through an optional
 * error object. Newly created objects returned by raw pointer belong to the caller.
 */
#include "session/cvr/media/portable/media_description.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "session/cvr/base/portable/service_settings.h"

namespace cricket {

// The namespaces below are joined from adjacent string literals at compile time, so
// CVR_PROVIDER_WEB_HOST has to be a literal macro and not a variable.
#define CVR_GINGLE_PREFIX "http://" CVR_PROVIDER_WEB_HOST

// Const objects at namespace scope have internal linkage by default; the extern declarations in
// the header, included above, are what make these visible to other translation units.
const char NS_COMMON_SESSION[] = "Common session";
const char NS_JINGLE_RTP[] = "urn:xmpp:jingle:apps:rtp:1";
const char NS_SESSION_DC[] = CVR_GINGLE_PREFIX "/session/dc";
const char NS_SESSION_RV[] = CVR_GINGLE_PREFIX "/session/rv";
const char NS_SESSION_PV[] = CVR_GINGLE_PREFIX "/session/pv";
const char NS_CHANNEL_NAME[] = "Channel Name";
const char NS_SESSION_PHONE[] = CVR_GINGLE_PREFIX "/session/phone";
const char NS_SESSION_VIDEO[] = CVR_GINGLE_PREFIX "/session/video";
const char NS_SESSION_AUDIO[] = CVR_GINGLE_PREFIX "/session/audio";

namespace {

const char kDescription[] = "description";
const char kSrcId[] = "src-id";
const char kMedia[] = "media";
const char kParameter[] = "parameter";

// Gives the value of the "media" attribute for types 0 to 4 and null for any other number.
// WriteMediaContent relies on that null to refuse types that have no per-content form, such as
// MEDIA_TYPE_COMMON.
const char* JingleMediaName(int type) {
    switch (type) {
        case MEDIA_TYPE_AUDIO:
            return "audio";
        case MEDIA_TYPE_VIDEO:
            return "video";
        case MEDIA_TYPE_CONTROL:
            return "control";
        case MEDIA_TYPE_RVIDEO:
            return "rvideo";
        case MEDIA_TYPE_PVIDEO:
            return "pvideo";
        default:
            return nullptr;
    }
}

// Must cover the same types as JingleMediaName: WriteMediaContent tests only the name for null and
// then uses this namespace without a check.
const char* JingleMediaNamespace(int type) {
    switch (type) {
        case MEDIA_TYPE_AUDIO:
        case MEDIA_TYPE_VIDEO:
            return NS_JINGLE_RTP;
        case MEDIA_TYPE_CONTROL:
            return NS_SESSION_DC;
        case MEDIA_TYPE_RVIDEO:
            return NS_SESSION_RV;
        case MEDIA_TYPE_PVIDEO:
            return NS_SESSION_PV;
        default:
            return nullptr;
    }
}

// Wider than IsMediaSessionType by the channel-name type, so that searches can find that content
// although it never decides the namespace of a session element.
bool IsContentTypeOfMedia(const std::string& type) {
    return IsMediaSessionType(type) || type == NS_CHANNEL_NAME;
}

// Gingle: the source id child (ns, "src-id") read into the description when present.
bool ReadGingleSourceId(const buzz::XmlElement* element, const char* ns,
                        MediaContentDescription* description, ParseError* error) {
    // An absent child is not an error: the description keeps ssrc_set() false, which differs from
    // a child with empty text, which sets id 0.
    const buzz::XmlElement* child = element->FirstNamed(buzz::QName(ns, kSrcId));
    if (child == nullptr) {
        return true;
    }
    // The writer leaves the text out for id 0.
    uint32_t id = 0;
    // Empty text skips the parser, which would reject it, and leaves the id at 0. Text such as
    // "12a" or "4294967296" fails the whole read.
    if (!child->BodyText().empty() && !ParseUnsignedDecimal(child->BodyText(), UINT32_MAX, &id)) {
        if (error) {
            error->text = "Invalid src-id: " + child->BodyText();
        }
        return false;
    }
    description->set_ssrc(id);
    return true;
}

// Mirrors ReadGingleSourceId so that the three states survive a round trip: unset writes no child,
// 0 writes an empty child, and 7 writes a child with the text "7".
void WriteGingleSourceId(const MediaContentDescription* description, const char* ns,
                         buzz::XmlElement* element) {
    if (!description->ssrc_set()) {
        return;
    }
    auto* child = new buzz::XmlElement(buzz::QName(ns, kSrcId));
    if (description->ssrc() != 0) {
        child->SetBodyText(std::to_string(description->ssrc()));
    }
    element->AddElement(child);
}

}  // namespace

bool ParseUnsignedDecimal(const std::string& text, uint32_t max, uint32_t* out) {
    // Ten digits are enough for the largest uint32_t, 4294967295, and keep the sum below at
    // 9999999999 or less, so the 64-bit value cannot overflow. Leading zeros count towards the
    // ten.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // The range is checked before the narrowing cast: with max UINT32_MAX, "4294967296" is refused
    // here instead of wrapping to 0. The output is written on success only.
    if (value > max) {
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

MediaContentDescription* NewMediaContentDescription(int media_type) {
    switch (media_type) {
        case MEDIA_TYPE_AUDIO:
            return new AudioContentDescription;
        case MEDIA_TYPE_VIDEO:
            return new VideoContentDescription;
        case MEDIA_TYPE_CONTROL:
            return new ControlContentDescription;
        case MEDIA_TYPE_RVIDEO:
            return new RVideoContentDescription;
        case MEDIA_TYPE_PVIDEO:
            return new PVideoContentDescription;
        case MEDIA_TYPE_COMMON:
            return new CommonContentDescription;
        case MEDIA_TYPE_CHANNEL_NAME:
            return new ChannelNameContentDescription;
        default:
            return nullptr;
    }
}

// Deleting through the base pointer works because ContentDescription has a virtual destructor. A
// description must therefore be added to one session only, and only once.
SessionDescription::~SessionDescription() {
    for (ContentInfo& content : contents_) {
        delete content.description;
    }
}

// Growing the vector can move its elements, so ContentInfo pointers obtained earlier from
// GetContentByName or FindFirstMediaContent must not be used after this call.
void SessionDescription::AddContent(const std::string& name, const std::string& type,
                                    const ContentDescription* description) {
    contents_.push_back(ContentInfo{name, type, description});
}

// Names are not required to be unique; with duplicates the content added first is returned.
const ContentInfo* SessionDescription::GetContentByName(const std::string& name) const {
    for (const ContentInfo& content : contents_) {
        if (content.name == name) {
            return &content;
        }
    }
    return nullptr;
}

bool IsMediaSessionType(const std::string& type) {
    return type == NS_JINGLE_RTP || type == NS_SESSION_RV || type == NS_SESSION_PV ||
           type == NS_SESSION_DC || type == NS_COMMON_SESSION;
}

const ContentInfo* FindFirstMediaContent(const SessionDescription* description, int media_type) {
    if (description == nullptr) {
        return nullptr;
    }
    for (const ContentInfo& content : description->contents()) {
        if (!IsContentTypeOfMedia(content.type)) {
            continue;
        }
        // The list holds plain ContentDescription pointers, so one that is not a media
        // description, or is null, gives null here and is passed over.
        auto* media = dynamic_cast<const MediaContentDescription*>(content.description);
        if (media != nullptr && media->type() == media_type) {
            return &content;
        }
    }
    return nullptr;
}

const MediaContentDescription* FindFirstMediaDescription(const SessionDescription* description,
                                                         int media_type) {
    const ContentInfo* content = FindFirstMediaContent(description, media_type);
    // No second check is needed for this cast, because FindFirstMediaContent returns only contents
    // whose description passed its dynamic_cast.
    return content ? static_cast<const MediaContentDescription*>(content->description) : nullptr;
}

// The video flag matters only for NS_JINGLE_RTP and the channel name only for the final branch;
// the other session types ignore both.
SessionDescription* CreateMediaOffer(const std::string& session_type, bool video,
                                     const std::string& channel_name) {
    auto* offer = new SessionDescription;
    if (session_type == NS_SESSION_DC) {
        offer->AddContent("control", NS_SESSION_DC, new ControlContentDescription);
    } else if (session_type == NS_SESSION_RV) {
        offer->AddContent("rvideo", NS_SESSION_RV, new RVideoContentDescription);
    } else if (session_type == NS_SESSION_PV) {
        offer->AddContent("pvideo", NS_SESSION_PV, new PVideoContentDescription);
    } else if (session_type == NS_JINGLE_RTP) {
        offer->AddContent("audio", NS_JINGLE_RTP, new AudioContentDescription);
        if (video) {
            offer->AddContent("video", NS_JINGLE_RTP, new VideoContentDescription);
        }
    } else {
        // Order matters: "Common" comes first and the channel name travels as the name of the
        // second content, where WriteMediaSessionDescription picks it up.
        offer->AddContent("Common", NS_COMMON_SESSION, new CommonContentDescription);
        offer->AddContent(channel_name, NS_CHANNEL_NAME, new ChannelNameContentDescription);
    }
    return offer;
}

// Contents come out in media type order, not in the order of the offer: an offer listing video
// then audio is answered with audio then video. A null offer gives an empty answer, since each
// search returns null.
SessionDescription* CreateMediaAnswer(const SessionDescription* offer) {
    auto* answer = new SessionDescription;
    // Stopping at MEDIA_TYPE_COMMON, which is 5, is what leaves out the channel-name content, type
    // 6. NewMediaContentDescription has a class for each number in this range, so it does not
    // return null here.
    for (int type = MEDIA_TYPE_AUDIO; type <= MEDIA_TYPE_COMMON; ++type) {
        const ContentInfo* content = FindFirstMediaContent(offer, type);
        if (content != nullptr) {
            answer->AddContent(content->name, content->type, NewMediaContentDescription(type));
        }
    }
    return answer;
}

buzz::XmlElement* WriteMediaSessionDescription(const SessionDescription* description) {
    if (description == nullptr) {
        return nullptr;
    }
    // Collected in a pass of its own because the channel-name content normally follows "Common",
    // and the second loop returns as soon as it meets a session type. If there are several, the
    // last name wins.
    std::string channel_name;
    for (const ContentInfo& content : description->contents()) {
        if (content.type == NS_CHANNEL_NAME) {
            channel_name = content.name;
        }
    }
    for (const ContentInfo& content : description->contents()) {
        if (!IsMediaSessionType(content.type)) {
            continue;
        }
        auto* element = new buzz::XmlElement(buzz::QName(content.type, kDescription), true);
        // An element needs a name: an answer, which carries no channel name, writes no child.
        if (content.type == NS_COMMON_SESSION && !channel_name.empty()) {
            element->AddElement(new buzz::XmlElement(buzz::QName(NS_CHANNEL_NAME, channel_name)));
        }
        // One element stands for the whole session, so later contents are not visited. An offer of
        // audio and video gives a single element, in the NS_JINGLE_RTP namespace.
        return element;
    }
    return nullptr;
}

// Does not return null: a missing element, a wrong name or an unknown namespace all give a
// description with no contents, so callers have to test contents() to detect failure.
SessionDescription* ParseMediaSessionDescription(const buzz::XmlElement* element) {
    auto* description = new SessionDescription;
    if (element == nullptr || element->Name().LocalPart() != kDescription) {
        return description;
    }
    const std::string& ns = element->Name().Namespace();
    if (ns == NS_SESSION_DC) {
        description->AddContent("control", NS_SESSION_DC, new ControlContentDescription);
    } else if (ns == NS_SESSION_RV) {
        description->AddContent("rvideo", NS_SESSION_RV, new RVideoContentDescription);
    } else if (ns == NS_SESSION_PV) {
        description->AddContent("pvideo", NS_SESSION_PV, new PVideoContentDescription);
    } else if (ns == NS_JINGLE_RTP) {
        // The contents are derived from attribute names alone; values are not read here.
        // Attributes "rtp" and "video_rtp" give audio and video in attribute order, and an element
        // with neither gives no contents.
        for (const auto& attr : element->Attrs()) {
            if (attr.first.LocalPart() == "rtp") {
                description->AddContent("audio", NS_JINGLE_RTP, new AudioContentDescription);
            } else if (attr.first.LocalPart() == "video_rtp") {
                description->AddContent("video", NS_JINGLE_RTP, new VideoContentDescription);
            }
        }
    } else if (ns == NS_COMMON_SESSION) {
        description->AddContent("Common", NS_COMMON_SESSION, new CommonContentDescription);
        // The channel name is carried as the local name of the first child element; its namespace
        // and any further children are not looked at.
        const buzz::XmlElement* child = element->FirstElement();
        if (child != nullptr && !child->Name().LocalPart().empty()) {
            description->AddContent(child->Name().LocalPart(), NS_CHANNEL_NAME,
                                    new ChannelNameContentDescription);
        }
    }
    return description;
}

// The output is cleared first, so it is null after every failure, and the error object may be null
// when the caller does not want the text.
bool ParseMediaContent(int protocol, const buzz::XmlElement* element, ContentDescription** out,
                       ParseError* error) {
    *out = nullptr;
    if (element == nullptr) {
        if (error) {
            error->text = "No content element";
        }
        return false;
    }
    if (protocol == PROTOCOL_GINGLE) {
        const std::string& ns = element->Name().Namespace();
        // Held by a unique_ptr so that the early return for a bad src-id below also deletes the
        // description; release() hands it over on success.
        std::unique_ptr<MediaContentDescription> description;
        // The namespace of the src-id child is not always that of its parent: a phone element
        // carries it in the audio namespace, a video element in its own. WriteMediaContent uses
        // the same pairs.
        const char* id_ns = nullptr;
        if (ns == NS_SESSION_PHONE) {
            description.reset(new AudioContentDescription);
            id_ns = NS_SESSION_AUDIO;
        } else if (ns == NS_SESSION_VIDEO) {
            description.reset(new VideoContentDescription);
            id_ns = NS_SESSION_VIDEO;
        } else {
            if (error) {
                error->text = "Unknown content type: " + ns;
            }
            return false;
        }
        if (!ReadGingleSourceId(element, id_ns, description.get(), error)) {
            return false;
        }
        *out = description.release();
        return true;
    }
    // PROTOCOL_JINGLE and any other value that is not PROTOCOL_GINGLE come here, where the "media"
    // attribute alone picks the class.
    const buzz::QName media_attr(kMedia);
    if (!element->HasAttr(media_attr)) {
        if (error) {
            error->text = "description: missing required attribute 'media'";
        }
        return false;
    }
    const std::string& media = element->Attr(media_attr);
    // The range must stay within the types JingleMediaName knows, since comparing a std::string
    // with a null pointer is undefined. "rvideo", for example, matches at type 3.
    for (int type = MEDIA_TYPE_AUDIO; type <= MEDIA_TYPE_PVIDEO; ++type) {
        if (media == JingleMediaName(type)) {
            *out = NewMediaContentDescription(type);
            return true;
        }
    }
    if (error) {
        error->text = "Unknown media: " + media;
    }
    return false;
}

bool WriteMediaContent(int protocol, const ContentDescription* description, buzz::XmlElement** out,
                       WriteError* error) {
    *out = nullptr;
    auto* media = dynamic_cast<const MediaContentDescription*>(description);
    // A null description or one that is not a media description becomes -1, which has no name and
    // so ends in the same error as types 5 and 6.
    const int type = media ? media->type() : -1;
    const char* name = JingleMediaName(type);
    if (name == nullptr) {
        if (error) {
            error->text = "Unknown content type: " + std::to_string(type);
        }
        return false;
    }
    if (protocol == PROTOCOL_GINGLE && type == MEDIA_TYPE_AUDIO) {
        auto* element = new buzz::XmlElement(buzz::QName(NS_SESSION_PHONE, kDescription), true);
        WriteGingleSourceId(media, NS_SESSION_AUDIO, element);
        *out = element;
        return true;
    }
    if (protocol == PROTOCOL_GINGLE && type == MEDIA_TYPE_VIDEO) {
        auto* element = new buzz::XmlElement(buzz::QName(NS_SESSION_VIDEO, kDescription), true);
        WriteGingleSourceId(media, NS_SESSION_VIDEO, element);
        *out = element;
        return true;
    }
    // Reached by audio and video outside PROTOCOL_GINGLE, and by control, rvideo and pvideo under
    // every protocol. No source id is written in this form.
    auto* element =
        new buzz::XmlElement(buzz::QName(JingleMediaNamespace(type), kDescription), true);
    element->SetAttr(buzz::QName(kMedia), name);
    *out = element;
    return true;
}

MediaParameters ParseMediaParameters(const buzz::XmlElement* parent) {
    MediaParameters parameters;
    if (parent == nullptr) {
        return parameters;
    }
    const buzz::QName name(NS_JINGLE_RTP, kParameter);
    for (const buzz::XmlElement* child = parent->FirstNamed(name); child != nullptr;
         child = parent->NextNamed(child, name)) {
        const std::string& key = child->Attr(buzz::QName("name"));
        const std::string& value = child->Attr(buzz::QName("value"));
        if (!key.empty() && !value.empty()) {
            parameters.emplace_back(key, value);
        }
    }
    return parameters;
}

// Pairs are written as they are, without the test for empty texts that ParseMediaParameters
// applies, so a pair with an empty value does not come back on reading.
void WriteMediaParameters(const MediaParameters& parameters, buzz::XmlElement* parent) {
    for (const auto& parameter : parameters) {
        auto* child = new buzz::XmlElement(buzz::QName(NS_JINGLE_RTP, kParameter));
        child->SetAttr(buzz::QName("name"), parameter.first);
        child->SetAttr(buzz::QName("value"), parameter.second);
        parent->AddElement(child);
    }
}

// The first parameter with the name decides. If its value is not a usable number the fallback is
// returned at once, without trying a later duplicate.
int FindMediaParameter(const MediaParameters& parameters, const std::string& name, int fallback) {
    for (const auto& parameter : parameters) {
        if (parameter.first != name) {
            continue;
        }
        const char* text = parameter.second.c_str();
        char* end = nullptr;
        // strtol reports overflow only through errno and does not clear it on success, so an older
        // error would otherwise make a valid number look bad.
        errno = 0;
        const long value = strtol(text, &end, 10);
        // Catches, in turn, no digits at all, trailing characters as in "12ms", overflow of long,
        // and values that fit a 64-bit long but not an int. Leading spaces and a sign are accepted
        // by strtol, so " -5" gives -5.
        if (end == text || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) {
            return fallback;
        }
        return static_cast<int>(value);
    }
    return fallback;
}

}  // namespace cricket
