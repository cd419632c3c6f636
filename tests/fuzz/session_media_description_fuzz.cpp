// The session layer's readers on arbitrary XML: the whole-session description, the per-content
// forms in both dialects and the Gingle session messages. What is read must be written again,
// and what is written must read back the same.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/media/portable/media_description.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Element = std::unique_ptr<buzz::XmlElement>;

// Reduces a description to one "name|type|media type" string per content, in order, so two
// descriptions can be compared with ==. A content called "audio" of type "t" and media type 0
// becomes "audio|t|0". Codecs and SSRCs are left out, so a difference there goes unnoticed here.
std::vector<std::string> Shape(const cricket::SessionDescription& description) {
    std::vector<std::string> shape;
    for (const cricket::ContentInfo& content : description.contents()) {
        // The pointer form of the cast yields null for a content that is not a media one, which
        // the check then reports.
        auto* media = dynamic_cast<const cricket::MediaContentDescription*>(content.description);
        FUZZ_CHECK(media != nullptr);
        shape.push_back(content.name + "|" + content.type + "|" + std::to_string(media->type()));
    }
    return shape;
}

// Takes any element, related or not. The parser has to return an object even for a foreign one,
// since the result is dereferenced without a null test; "nothing found" shows as empty contents.
void CheckDescription(const buzz::XmlElement* element) {
    std::unique_ptr<cricket::SessionDescription> read(
        cricket::ParseMediaSessionDescription(element));
    Element written(cricket::WriteMediaSessionDescription(read.get()));
    // Only a description element of the five types gives contents, and those are written.
    FUZZ_CHECK((written != nullptr) == !read->contents().empty());
    if (!written) {
        return;
    }
    // Going through text rather than reusing the tree also puts escaping and namespace
    // declarations to the test.
    Element wire(buzz::ParseXml(written->Str()));
    FUZZ_CHECK(wire != nullptr);
    std::unique_ptr<cricket::SessionDescription> again(
        cricket::ParseMediaSessionDescription(wire.get()));
    // The sound session's element names no channels: its contents are not on the wire.
    if (written->Name().Namespace() != cricket::NS_JINGLE_RTP) {
        FUZZ_CHECK(Shape(*again) == Shape(*read));
    }
    // The answer only has to be built and written without a crash. Its element may be null, so
    // nothing is asked of it.
    std::unique_ptr<cricket::SessionDescription> answer(cricket::CreateMediaAnswer(read.get()));
    Element answer_xml(cricket::WriteMediaSessionDescription(answer.get()));
    (void)answer_xml;
}

// Round trip of one content, with the same protocol used for reading and writing. A refusal must
// leave the output pointer null and give an error text; a success hands over an object that the
// caller owns.
void CheckContent(const buzz::XmlElement* element, int protocol) {
    cricket::ContentDescription* raw = nullptr;
    cricket::ParseError error;
    if (!cricket::ParseMediaContent(protocol, element, &raw, &error)) {
        FUZZ_CHECK(raw == nullptr && !error.text.empty());
        return;
    }
    std::unique_ptr<cricket::ContentDescription> read(raw);
    // This unchecked cast relies on the parser producing media contents and nothing else.
    auto* media = static_cast<cricket::MediaContentDescription*>(read.get());
    buzz::XmlElement* out = nullptr;
    cricket::WriteError write_error;
    FUZZ_CHECK(cricket::WriteMediaContent(protocol, read.get(), &out, &write_error));
    Element written(out);
    Element wire(buzz::ParseXml(written->Str()));
    FUZZ_CHECK(wire != nullptr);
    cricket::ContentDescription* again_raw = nullptr;
    FUZZ_CHECK(cricket::ParseMediaContent(protocol, wire.get(), &again_raw, &error));
    std::unique_ptr<cricket::ContentDescription> again(again_raw);
    auto* again_media = static_cast<cricket::MediaContentDescription*>(again.get());
    FUZZ_CHECK(again_media->type() == media->type());
    // Compared apart from the value, so that an absent SSRC is not taken for one given as 0.
    FUZZ_CHECK(again_media->ssrc_set() == media->ssrc_set());
    FUZZ_CHECK(again_media->ssrc() == media->ssrc());
}

void CheckMessage(const buzz::XmlElement* element) {
    cricket::GingleMessage message;
    std::string reason;
    if (!cricket::ParseGingleMessage(element, &message, &reason)) {
        FUZZ_CHECK(!reason.empty());
        return;
    }
    Element written(cricket::WriteGingleMessage(message));
    Element wire(buzz::ParseXml(written->Str()));
    FUZZ_CHECK(wire != nullptr);
    cricket::GingleMessage again;
    FUZZ_CHECK(cricket::ParseGingleMessage(wire.get(), &again, &reason));
    FUZZ_CHECK(again.type == message.type && again.sid == message.sid &&
               again.initiator == message.initiator && again.from == message.from);
    // The sizes must agree before the loop, which indexes both lists by the same i.
    FUZZ_CHECK(again.candidates.size() == message.candidates.size());
    for (size_t i = 0; i < message.candidates.size(); ++i) {
        FUZZ_CHECK(again.candidates[i].IsEquivalent(message.candidates[i]));
    }
    if (message.description) {
        FUZZ_CHECK(again.description && again.description->Str() == message.description->Str());
        CheckDescription(message.description.get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input has no terminating zero, so the length is passed; zero bytes inside it are kept.
    Element element(buzz::ParseXml(std::string(reinterpret_cast<const char*>(data), size)));
    if (!element) {
        return 0;
    }
    CheckDescription(element.get());
    CheckContent(element.get(), cricket::PROTOCOL_GINGLE);
    CheckContent(element.get(), cricket::PROTOCOL_JINGLE);
    CheckMessage(element.get());
    // Direct children are tried too, so a description wrapped in an outer element is reached. They
    // stay owned by the root.
    for (const buzz::XmlElement* child = element->FirstElement(); child != nullptr;
         child = element->NextElement(child)) {
        CheckDescription(child);
        CheckContent(child, cricket::PROTOCOL_GINGLE);
    }
    return 0;
}
