// Session descriptions of the five session types written and parsed back, offers and answers,
// the per-content forms, and the Gingle session messages with their refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/media/portable/media_description.h"

using namespace cricket;

namespace {

using Description = std::unique_ptr<SessionDescription>;
using Element = std::unique_ptr<buzz::XmlElement>;

// "name|type|media type" per content, in order.
std::vector<std::string> Shape(const SessionDescription* description) {
    // The description is dereferenced without a check, so callers must rule out null first. The
    // strings keep the order of contents(), which lets the tests compare order as well as content.
    std::vector<std::string> shape;
    for (const ContentInfo& content : description->contents()) {
        // A content whose description is not a MediaContentDescription ends in "-" instead of a
        // number, so it shows up as a readable mismatch rather than a crash on the null cast
        // result.
        auto* media = dynamic_cast<const MediaContentDescription*>(content.description);
        shape.push_back(content.name + "|" + content.type + "|" +
                        (media ? std::to_string(media->type()) : "-"));
    }
    return shape;
}

// Builds the expected string in the same format as Shape, so the two must change together.
// Item("audio", ns, 0) gives "audio|ns|0", with the media type as its plain enum number.
std::string Item(const std::string& name, const std::string& type, int media) {
    return name + "|" + type + "|" + std::to_string(media);
}

// Written, printed as text, parsed from the text and read back: what the peer sees.
Description ThroughTheWire(const SessionDescription* description, std::string* text) {
    // The writer hands back a raw element that the caller must free, hence the wrapper. A null
    // here means the description has no wire form; the function then returns null and leaves *text
    // untouched.
    Element written(WriteMediaSessionDescription(description));
    if (!written) {
        return nullptr;
    }
    *text = written->Str();
    // Parsing the printed text, not the tree just written, brings namespace declarations and
    // escaping into the check.
    Element parsed(buzz::ParseXml(*text));
    // This has to be EXPECT, as ASSERT macros need a function returning void. If the parse fails,
    // the null element goes on to ParseMediaSessionDescription, which answers with an empty
    // description, so the caller's Shape comparison fails cleanly.
    EXPECT_NE(parsed, nullptr) << *text;
    return Description(ParseMediaSessionDescription(parsed.get()));
}

}  // namespace

// Each row is checked in three stages: the contents of the offer, the exact element text, and the
// contents read back from that text. The last can differ from the first, which is why a row holds
// both lists.
TEST(MediaDescription, EveryOfferIsWrittenAndParsedBackWhole) {
    struct Case {
        const char* type;
        bool video;
        std::vector<std::string> offer;
        std::string text;  // the element on the wire
        std::vector<std::string> parsed;
    };
    // These are std::string copies so that the rows can join them to literals with +.
    const std::string dc = NS_SESSION_DC, rv = NS_SESSION_RV, pv = NS_SESSION_PV;
    const std::vector<Case> cases = {
        {NS_COMMON_SESSION,
         false,
         {Item("Common", NS_COMMON_SESSION, 5), Item("data", NS_CHANNEL_NAME, 6)},
         "<description xmlns=\"Common session\"><data xmlns=\"Channel Name\"/></description>",
         {Item("Common", NS_COMMON_SESSION, 5), Item("data", NS_CHANNEL_NAME, 6)}},
        // The sound session's element carries no attributes, so the peer reads no contents.
        {NS_JINGLE_RTP,
         false,
         {Item("audio", NS_JINGLE_RTP, 0)},
         "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\"/>",
         {}},
        {NS_JINGLE_RTP,
         true,
         {Item("audio", NS_JINGLE_RTP, 0), Item("video", NS_JINGLE_RTP, 1)},
         "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\"/>",
         {}},
        {NS_SESSION_DC,
         false,
         {Item("control", dc, 2)},
         "<description xmlns=\"" + dc + "\"/>",
         {Item("control", dc, 2)}},
        {NS_SESSION_RV,
         false,
         {Item("rvideo", rv, 3)},
         "<description xmlns=\"" + rv + "\"/>",
         {Item("rvideo", rv, 3)}},
        {NS_SESSION_PV,
         true,
         {Item("pvideo", pv, 4)},
         "<description xmlns=\"" + pv + "\"/>",
         {Item("pvideo", pv, 4)}},
        // A type not known gets the two common contents.
        {"urn:example:other",
         false,
         {Item("Common", NS_COMMON_SESSION, 5), Item("data", NS_CHANNEL_NAME, 6)},
         "<description xmlns=\"Common session\"><data xmlns=\"Channel Name\"/></description>",
         {Item("Common", NS_COMMON_SESSION, 5), Item("data", NS_CHANNEL_NAME, 6)}},
    };
    for (const Case& c : cases) {
        // The rows share the same assertion lines, so the trace is what tells which row failed.
        // The video suffix separates the two rows of the sound session type.
        SCOPED_TRACE(std::string(c.type) + (c.video ? " video" : ""));
        // The channel name "data" is passed for every type, but it is expected in the contents
        // only where the common session contents are made. The other rows show that it is left out
        // there.
        Description offer(CreateMediaOffer(c.type, c.video, "data"));
        EXPECT_EQ(Shape(offer.get()), c.offer);
        std::string text;
        Description parsed = ThroughTheWire(offer.get(), &text);
        // Shape below dereferences the result, so a null must end the test here. The remaining
        // rows are then not run.
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(Shape(parsed.get()), c.parsed);
    }
}

// An answer takes over the offer's contents of media types 0 to 5 and drops type 6, the channel
// name. For the common session the offer holds types 5 and 6, and the answer keeps just "Common"
// with type 5.
TEST(MediaDescription, AnswersCopyMediaTypesZeroToFiveAndParseBack) {
    struct Case {
        const char* type;
        bool video;
        std::vector<std::string> answer;
        std::string text;
    };
    const std::string dc = NS_SESSION_DC;
    const std::vector<Case> cases = {
        // No channel name in an answer: the element has no child, the peer reads "Common".
        {NS_COMMON_SESSION,
         false,
         {Item("Common", NS_COMMON_SESSION, 5)},
         "<description xmlns=\"Common session\"/>"},
        {NS_JINGLE_RTP,
         true,
         {Item("audio", NS_JINGLE_RTP, 0), Item("video", NS_JINGLE_RTP, 1)},
         "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\"/>"},
        {NS_SESSION_DC, false, {Item("control", dc, 2)}, "<description xmlns=\"" + dc + "\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Description offer(CreateMediaOffer(c.type, c.video, "data"));
        // The answer is declared after the offer, so it is destroyed first and the offer outlives
        // it throughout the checks.
        Description answer(CreateMediaAnswer(offer.get()));
        EXPECT_EQ(Shape(answer.get()), c.answer);
        Element written(WriteMediaSessionDescription(answer.get()));
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->Str(), c.text);
    }
    // This is the text expected for the common answer in the table above. The temporary Element
    // lives until the end of the full expression, so the tree is still valid while it is being
    // parsed.
    Description parsed(ParseMediaSessionDescription(
        Element(buzz::ParseXml("<description xmlns=\"Common session\"/>")).get()));
    EXPECT_EQ(Shape(parsed.get()), std::vector<std::string>{Item("Common", NS_COMMON_SESSION, 5)});
    // Answers order by media type, whatever the offer's order; a null offer answers nothing.
    SessionDescription mixed;
    // The contents go in as video, other, audio, and come out as audio "a" then video "v". The
    // content "x" also has an audio description and stands before "a", but its content type is not
    // a session type, so it is passed over and does not take the audio place.
    mixed.AddContent("v", NS_JINGLE_RTP, new VideoContentDescription);
    mixed.AddContent("x", "urn:example:other", new AudioContentDescription);
    mixed.AddContent("a", NS_JINGLE_RTP, new AudioContentDescription);
    Description answer(CreateMediaAnswer(&mixed));
    // The extra parentheses around the vector are needed because braces do not shield commas from
    // the preprocessor, which would split the list into several macro arguments.
    EXPECT_EQ(Shape(answer.get()),
              (std::vector<std::string>{Item("a", NS_JINGLE_RTP, 0), Item("v", NS_JINGLE_RTP, 1)}));
    // The result is used without a null check, so CreateMediaAnswer must return an empty
    // description for a null offer, not a null pointer.
    EXPECT_TRUE(Description(CreateMediaAnswer(nullptr))->contents().empty());
}

TEST(MediaDescription, ParsesReceivedElementsByTheirQualifiedName) {
    struct Case {
        std::string xml;
        std::vector<std::string> contents;
    };
    // The element must match in both namespace and local name: session in the common namespace
    // gives nothing, and neither does description in another one. Attributes are matched more
    // loosely, by local name: p:rtp in the namespace urn:p still yields the audio content. The
    // channel content takes its name from the child, so an rvideo child gives a content named
    // "rvideo" of type 6, not a video content.
    const std::vector<Case> cases = {
        // Attributes in document order; values, other attributes and children ignored.
        {"<description xmlns='urn:xmpp:jingle:apps:rtp:1' video_rtp='x' other='1' rtp=''>"
         "<rtp/></description>",
         {Item("video", NS_JINGLE_RTP, 1), Item("audio", NS_JINGLE_RTP, 0)}},
        {"<description xmlns='urn:xmpp:jingle:apps:rtp:1' xmlns:p='urn:p' p:rtp='1'/>",
         {Item("audio", NS_JINGLE_RTP, 0)}},
        // The first child element names the channel; text before it is skipped.
        {"<description xmlns='Common session'>text<rvideo xmlns='Channel Name'/><data/>"
         "</description>",
         {Item("Common", NS_COMMON_SESSION, 5), Item("rvideo", NS_CHANNEL_NAME, 6)}},
        // Other names: a description without contents.
        {"<session xmlns='Common session'><data/></session>", {}},
        {"<description xmlns='urn:example:other'/>", {}},
        {"<description/>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Element element(buzz::ParseXml(c.xml));
        // Guards against a mistake in the table's own XML. Without it a null element would read as
        // an empty description and the rows that expect no contents would pass for the wrong
        // reason.
        ASSERT_NE(element, nullptr);
        Description parsed(ParseMediaSessionDescription(element.get()));
        EXPECT_EQ(Shape(parsed.get()), c.contents);
    }
    // A null element reads as an empty description, which ThroughTheWire also relies on when its
    // parse fails.
    EXPECT_TRUE(Description(ParseMediaSessionDescription(nullptr))->contents().empty());
}

TEST(MediaDescription, WriterAndFinderFollowTheContentTypes) {
    // Only channel-name contents: no element.
    SessionDescription names_only;
    names_only.AddContent("data", NS_CHANNEL_NAME, new ChannelNameContentDescription);
    // The raw result is wrapped so that an element returned by mistake is freed when the check
    // fails.
    EXPECT_EQ(Element(WriteMediaSessionDescription(&names_only)), nullptr);
    EXPECT_EQ(Element(WriteMediaSessionDescription(nullptr)), nullptr);

    // The first content of a session type decides; the last channel name counts.
    SessionDescription mixed;
    // The trace through the writer: "first" is a channel name and cannot choose the element, "x"
    // has an unknown content type despite its control description, and "Common" is the first that
    // counts, so it sets the namespace. "control" comes too late to matter. Of the two channel
    // names, "last" becomes the child element.
    mixed.AddContent("first", NS_CHANNEL_NAME, new ChannelNameContentDescription);
    mixed.AddContent("x", "urn:example:other", new ControlContentDescription);
    mixed.AddContent("Common", NS_COMMON_SESSION, new CommonContentDescription);
    mixed.AddContent("control", NS_SESSION_DC, new ControlContentDescription);
    mixed.AddContent("last", NS_CHANNEL_NAME, new ChannelNameContentDescription);
    Element written(WriteMediaSessionDescription(&mixed));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Str(),
              "<description xmlns=\"Common session\"><last xmlns=\"Channel Name\"/></description>");

    // Contents of other types are not found; the channel name is found as type 6.
    EXPECT_EQ(FindFirstMediaContent(&mixed, MEDIA_TYPE_CONTROL)->name, "control");
    // The finder returns the first match in order, while the writer above used the last channel
    // name. The same description thus gives "first" here and "last" on the wire.
    EXPECT_EQ(FindFirstMediaContent(&mixed, MEDIA_TYPE_CHANNEL_NAME)->name, "first");
    EXPECT_EQ(FindFirstMediaContent(&mixed, MEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(FindFirstMediaContent(nullptr, MEDIA_TYPE_AUDIO), nullptr);
    // This variant returns the media description inside the content rather than the content
    // itself, so the type can be read from it directly.
    EXPECT_EQ(FindFirstMediaDescription(&mixed, MEDIA_TYPE_COMMON)->type(), MEDIA_TYPE_COMMON);
}

TEST(MediaDescription, PerContentFormsWriteAndParseBack) {
    struct Case {
        int protocol;
        int type;
        bool ssrc_set;
        // Rows without a source id hold 0 here because a description whose id was never set is
        // expected to report 0 as well; ssrc_set is what tells the two apart.
        uint32_t ssrc;
        std::string text;
    };
    const std::string dc = NS_SESSION_DC, phone = NS_SESSION_PHONE, video = NS_SESSION_VIDEO,
                      audio = NS_SESSION_AUDIO;
    // A source id of 0 that was set is written as an empty src-id and read back as set to 0,
    // whereas an unset one writes no src-id at all. The value 4294967295 is the largest that fits
    // in uint32_t. In the sound form src-id carries its own audio namespace, while in the video
    // form it inherits that of the description.
    const std::vector<Case> cases = {
        {PROTOCOL_JINGLE, MEDIA_TYPE_AUDIO, false, 0,
         "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\"/>"},
        {PROTOCOL_HYBRID, MEDIA_TYPE_VIDEO, false, 0,
         "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"video\"/>"},
        {PROTOCOL_JINGLE, MEDIA_TYPE_CONTROL, false, 0,
         "<description xmlns=\"" + dc + "\" media=\"control\"/>"},
        {PROTOCOL_GINGLE, MEDIA_TYPE_CONTROL, false, 0,
         "<description xmlns=\"" + dc + "\" media=\"control\"/>"},
        {PROTOCOL_JINGLE, MEDIA_TYPE_RVIDEO, false, 0,
         "<description xmlns=\"" + std::string(NS_SESSION_RV) + "\" media=\"rvideo\"/>"},
        {PROTOCOL_JINGLE, MEDIA_TYPE_PVIDEO, false, 0,
         "<description xmlns=\"" + std::string(NS_SESSION_PV) + "\" media=\"pvideo\"/>"},
        {PROTOCOL_GINGLE, MEDIA_TYPE_AUDIO, false, 0, "<description xmlns=\"" + phone + "\"/>"},
        {PROTOCOL_GINGLE, MEDIA_TYPE_AUDIO, true, 4294967295u,
         "<description xmlns=\"" + phone + "\"><src-id xmlns=\"" + audio +
             "\">4294967295</src-id></description>"},
        {PROTOCOL_GINGLE, MEDIA_TYPE_VIDEO, true, 0,
         "<description xmlns=\"" + video + "\"><src-id/></description>"},
        {PROTOCOL_GINGLE, MEDIA_TYPE_VIDEO, true, 77,
         "<description xmlns=\"" + video + "\"><src-id>77</src-id></description>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<MediaContentDescription> description(NewMediaContentDescription(c.type));
        // The setter is skipped for the other rows because calling it marks the id as set even
        // when the value is 0, which would make the writer add an src-id element.
        if (c.ssrc_set) {
            description->set_ssrc(c.ssrc);
        }
        buzz::XmlElement* raw = nullptr;
        WriteError write_error;
        ASSERT_TRUE(WriteMediaContent(c.protocol, description.get(), &raw, &write_error));
        // Takes ownership of the element returned through the out parameter at once, before any
        // later ASSERT can leave the test.
        Element written(raw);
        EXPECT_EQ(written->Str(), c.text);

        Element parsed_xml(buzz::ParseXml(written->Str()));
        ContentDescription* out = nullptr;
        ParseError parse_error;
        // The Gingle reader knows only the two Gingle namespaces: other kinds are read in the
        // Jingle form.
        const bool gingle = c.protocol == PROTOCOL_GINGLE &&
                            (c.type == MEDIA_TYPE_AUDIO || c.type == MEDIA_TYPE_VIDEO);
        // A control content written under PROTOCOL_GINGLE is read here with PROTOCOL_JINGLE, which
        // works because its text carries the media="control" attribute that the Jingle reader goes
        // by.
        ASSERT_TRUE(ParseMediaContent(gingle ? PROTOCOL_GINGLE : PROTOCOL_JINGLE, parsed_xml.get(),
                                      &out, &parse_error))
            << parse_error.text;
        // Ownership is taken before the cast is checked, so a failing ASSERT below does not leak
        // the object.
        std::unique_ptr<ContentDescription> owned(out);
        auto* media = dynamic_cast<MediaContentDescription*>(out);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->type(), c.type);
        // Comparing the value alone would not tell an unset id from an id set to 0, so the flag is
        // checked too.
        EXPECT_EQ(media->ssrc_set(), c.ssrc_set);
        EXPECT_EQ(media->ssrc(), c.ssrc);
    }
}

TEST(MediaDescription, PerContentFormsRefuseWhatTheyDoNotKnow) {
    struct Case {
        int protocol;
        std::string xml;
        std::string error;
    };
    const std::string phone = NS_SESSION_PHONE, audio = NS_SESSION_AUDIO;
    // The error text carries the offending value, so a missing namespace or an empty media leaves
    // nothing after the colon and space. The source id must be a number in full: 12x is refused,
    // not read as 12, and 4294967296 is refused because it is one above the 32-bit limit. The
    // Jingle rows without a namespace are still refused over their media value.
    const std::vector<Case> cases = {
        {PROTOCOL_GINGLE, "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>",
         "Unknown content type: urn:xmpp:jingle:apps:rtp:1"},
        {PROTOCOL_GINGLE, "<description/>", "Unknown content type: "},
        {PROTOCOL_GINGLE,
         "<description xmlns='" + phone + "'><src-id xmlns='" + audio + "'>12x</src-id>" +
             "</description>",
         "Invalid src-id: 12x"},
        {PROTOCOL_GINGLE,
         "<description xmlns='" + phone + "'><src-id xmlns='" + audio + "'>4294967296</src-id>" +
             "</description>",
         "Invalid src-id: 4294967296"},
        {PROTOCOL_JINGLE, "<description xmlns='urn:xmpp:jingle:apps:rtp:1'/>",
         "description: missing required attribute 'media'"},
        {PROTOCOL_JINGLE, "<description media='common'/>", "Unknown media: common"},
        {PROTOCOL_HYBRID, "<description media=''/>", "Unknown media: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Element element(buzz::ParseXml(c.xml));
        ASSERT_NE(element, nullptr);
        ContentDescription* out = nullptr;
        ParseError error;
        EXPECT_FALSE(ParseMediaContent(c.protocol, element.get(), &out, &error));
        // A refusal must leave the out pointer null, so that a caller has nothing to free after a
        // failure.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(error.text, c.error);
    }
    // A Gingle source id with no id child is fine and leaves the id unset.
    Element plain(buzz::ParseXml("<description xmlns='" + phone + "'><src-id/></description>"));
    ContentDescription* out = nullptr;
    ParseError error;
    ASSERT_TRUE(ParseMediaContent(PROTOCOL_GINGLE, plain.get(), &out, &error));
    std::unique_ptr<ContentDescription> owned(out);
    EXPECT_FALSE(static_cast<MediaContentDescription*>(out)->ssrc_set());

    // These two types exist only in whole session descriptions and have no per-content form in
    // either protocol. The error names the number of the media type, here 5 and 6.
    for (int type : {MEDIA_TYPE_COMMON, MEDIA_TYPE_CHANNEL_NAME}) {
        std::unique_ptr<MediaContentDescription> description(NewMediaContentDescription(type));
        for (int protocol : {PROTOCOL_JINGLE, PROTOCOL_GINGLE}) {
            buzz::XmlElement* raw = nullptr;
            WriteError write_error;
            EXPECT_FALSE(WriteMediaContent(protocol, description.get(), &raw, &write_error));
            // As with the reader, a failed write must leave the out pointer null.
            EXPECT_EQ(raw, nullptr);
            EXPECT_EQ(write_error.text, "Unknown content type: " + std::to_string(type));
        }
    }
    // The media types run from 0 to 6, so 7 is the first value past the end, and the factory
    // answers it with null.
    EXPECT_EQ(NewMediaContentDescription(7), nullptr);
}

TEST(MediaDescription, ParametersKeepCompletePairsAndReadIntegers) {
    buzz::XmlElement parent(buzz::QName(NS_JINGLE_RTP, "payload-type"));
    // A pair needs both a name and a value, so "height" and the nameless "1" are dropped. The
    // values are not checked as numbers at this stage, so "x9" and "99999999999" go through as
    // text.
    WriteMediaParameters({{"width", "640"},
                          {"height", ""},
                          {"", "1"},
                          {"rate", "x9"},
                          {"big", "99999999999"},
                          {"neg", "-3"}},
                         &parent);
    Element again(buzz::ParseXml(parent.Str()));
    const MediaParameters read = ParseMediaParameters(again.get());
    EXPECT_EQ(read, (MediaParameters{
                        {"width", "640"}, {"rate", "x9"}, {"big", "99999999999"}, {"neg", "-3"}}));
    // The last argument is the default, returned when the name is absent or its value is not a
    // usable integer. It is chosen to differ from the stored value, so a wrongly used default
    // would show.
    EXPECT_EQ(FindMediaParameter(read, "width", 1), 640);
    EXPECT_EQ(FindMediaParameter(read, "neg", 1), -3);
    EXPECT_EQ(FindMediaParameter(read, "rate", 1), 1);
    // 99999999999 does not fit in a 32-bit int, so the default comes back instead of a truncated
    // number.
    EXPECT_EQ(FindMediaParameter(read, "big", 1), 1);
    // "height" was never written because its value was empty, so the lookup falls back to the
    // default.
    EXPECT_EQ(FindMediaParameter(read, "height", 7), 7);
}

namespace {

Candidate MakeCandidate(const std::string& name, const std::string& ip, int port,
                        const std::string& type) {
    Candidate candidate;
    candidate.set_name(name);
    uint32_t address = 0;
    // The result of the conversion is not checked, so callers must pass a dotted IPv4 address.
    talk_base::SocketAddress::StringToIP(ip, &address);
    candidate.set_address(talk_base::SocketAddress(address, port));
    // 0.5 has an exact binary form, so printing it and reading it back does not lose precision.
    candidate.set_preference(0.5f);
    candidate.set_username("user+1");
    // The characters & and < must be escaped in an attribute. Written raw, they would make the
    // stanza fail to parse, so this checks the escaping in both directions.
    candidate.set_password("pw&<");
    candidate.set_protocol("udp");
    candidate.set_type(type);
    candidate.set_generation(3);
    candidate.set_network_name("eth0");
    return candidate;
}

}  // namespace

TEST(GingleMessages, EveryMessageIsWrittenAndParsedBack) {
    // The loop depends on INITIATE being the first enum value, REDIRECT the last, and the values
    // between having no gaps. A message type added after REDIRECT would not be covered until this
    // bound is moved.
    for (int type = GingleMessage::INITIATE; type <= GingleMessage::REDIRECT; ++type) {
        SCOPED_TRACE(GingleMessageTypeName(type));
        GingleMessage message;
        message.type = static_cast<GingleMessage::Type>(type);
        message.from = "user@corvane.net/client";
        message.to = "user@corvane.net/streamer";
        message.stanza_id = "17";
        message.sid = "4052881291";
        message.initiator = "user@corvane.net/client";
        // These two types carry a session description. For the others it stays null, and the check
        // further down expects it to be null after parsing too.
        if (type == GingleMessage::INITIATE || type == GingleMessage::ACCEPT) {
            Description offer(CreateMediaOffer(NS_COMMON_SESSION, false, "data"));
            // The message's smart pointer takes over the raw element returned by the writer.
            message.description.reset(WriteMediaSessionDescription(offer.get()));
        }
        if (type == GingleMessage::CANDIDATES || type == GingleMessage::TRANSPORT_INFO) {
            // The last one as a peer may send it, without a type: it is written back without.
            message.candidates = {MakeCandidate("data", "10.1.2.3", 50000, "local"),
                                  MakeCandidate("data", "198.51.100.7", 3478, "relay"),
                                  MakeCandidate("data", "10.1.2.4", 50001, "")};
        }
        if (type == GingleMessage::REDIRECT)
            message.redirect_target = "user@corvane.net/elsewhere";
        Element stanza(WriteGingleMessage(message));
        Element wire(buzz::ParseXml(stanza->Str()));
        ASSERT_NE(wire, nullptr);
        EXPECT_TRUE(IsGingleMessage(wire.get()));
        GingleMessage parsed;
        std::string reason;
        ASSERT_TRUE(ParseGingleMessage(wire.get(), &parsed, &reason)) << reason;
        EXPECT_EQ(parsed.type, message.type);
        EXPECT_EQ(parsed.from, message.from);
        EXPECT_EQ(parsed.to, message.to);
        EXPECT_EQ(parsed.stanza_id, message.stanza_id);
        EXPECT_EQ(parsed.sid, message.sid);
        EXPECT_EQ(parsed.initiator, message.initiator);
        EXPECT_EQ(parsed.redirect_target, message.redirect_target);
        // None of the messages built here offers a transport, so the parser must not set the flag
        // for any type.
        EXPECT_FALSE(parsed.transport_offer);
        // The two pointers can never be equal, since each message owns its own element. What is
        // compared is whether both have one, and then their printed text.
        EXPECT_EQ(parsed.description != nullptr, message.description != nullptr);
        if (message.description) {
            EXPECT_EQ(parsed.description->Str(), message.description->Str());
            EXPECT_EQ(parsed.SessionType(), NS_COMMON_SESSION);
            Description read(ParseMediaSessionDescription(parsed.description.get()));
            EXPECT_EQ(Shape(read.get()),
                      (std::vector<std::string>{Item("Common", NS_COMMON_SESSION, 5),
                                                Item("data", NS_CHANNEL_NAME, 6)}));
        }
        // The loop below indexes both lists by the same position, so a difference in length must
        // end the test before it reads past the end.
        ASSERT_EQ(parsed.candidates.size(), message.candidates.size());
        for (size_t i = 0; i < message.candidates.size(); ++i) {
            const Candidate& a = parsed.candidates[i];
            const Candidate& b = message.candidates[i];
            EXPECT_TRUE(a.IsEquivalent(b)) << a.address().ToString();
            // Name, preference and network name get checks of their own, so that they are covered
            // whatever IsEquivalent compares.
            EXPECT_EQ(a.name(), b.name());
            EXPECT_FLOAT_EQ(a.preference(), b.preference());
            EXPECT_EQ(a.network_name(), b.network_name());
        }
    }
}

TEST(GingleMessages, TheInitiateOnTheWire) {
    // The type is left at its default, which the expected text shows to be initiate. The sender is
    // not set either, and the iq then has no from attribute.
    GingleMessage message;
    message.to = "user@corvane.net/streamer";
    message.stanza_id = "5";
    message.sid = "99";
    message.initiator = "user@corvane.net/client";
    Description offer(CreateMediaOffer(NS_SESSION_RV, false, ""));
    message.description.reset(WriteMediaSessionDescription(offer.get()));
    Element stanza(WriteGingleMessage(message));
    // Comparing the whole string fixes the attribute order and the placing of the namespaces as
    // well as the values, so a reordering in the writer fails here even if the XML means the same.
    EXPECT_EQ(stanza->Str(),
              "<iq xmlns=\"jabber:client\" to=\"user@corvane.net/streamer\" type=\"set\" "
              "id=\"5\"><session xmlns=\"http://www.google.com/session\" type=\"initiate\" "
              "id=\"99\" initiator=\"user@corvane.net/client\">"
              "<description xmlns=\"http://www.google.com/session/rv\"/></session></iq>");
}

TEST(GingleMessages, RefusesWhatASessionCannotActOn) {
    const std::string ns = NS_GINGLE_SESSION;
    // This opening always has type='set', so the row that needs type='get' spells out its own iq.
    const std::string head = "<iq xmlns='jabber:client' type='set' from='a@b.c/d'>";
    // The address is left out so that a row can supply its own. With one added, this is a complete
    // candidate that the parser accepts.
    const std::string candidate =
        "name='rtp' port='5000' preference='1' username='u' password='p' protocol='udp' "
        "generation='0' type='local'";
    // Captures head and ns by reference, so both must stay alive for as long as the rows are being
    // built.
    auto session = [&](const std::string& attrs, const std::string& body) {
        return head + "<session xmlns='" + ns + "' " + attrs + ">" + body + "</session></iq>";
    };
    const std::string ids = "id='1' initiator='a@b.c/d'";
    struct Case {
        std::string xml;
        std::string reason;
    };
    // Ports 0 and 65536 lie just outside the accepted range; port 1 is valid, as the rows using it
    // are refused for later faults. In the 65536 row the first candidate is good and the second is
    // not, so one bad candidate refuses the whole message. "nan" needs its own refusal because
    // common number parsers accept it as a float. Leaving out the preference does not itself cause
    // a refusal: rows without it are refused for their protocol, type or generation.
    const std::vector<Case> cases = {
        {"<iq xmlns='jabber:client' type='get'><session xmlns='" + ns +
             "' type='accept' id='1' initiator='x'/></iq>",
         "not a session message"},
        {head + "<session xmlns='urn:other' type='accept' id='1' initiator='x'/></iq>",
         "not a session message"},
        {session("type='modify' " + ids, ""), "unknown session message type: modify"},
        {session("type='accept' initiator='a@b.c/d'", ""), "session message without a session id"},
        {session("type='accept' id='1' initiator=''", ""), "session message without an initiator"},
        {session("type='initiate' " + ids, "<transport xmlns='urn:x'/>"),
         "initiate without a description"},
        {session("type='transport-accept' " + ids, "<transport xmlns='urn:x'/>"),
         "transport-accept without the peer-to-peer transport"},
        {session("type='redirect' " + ids, "<target/>"), "redirect without a target"},
        {session("type='candidates' " + ids,
                 "<candidate address='1.2.3.4' port='5000' protocol='udp' type='local'/>"),
         "candidate without a name"},
        {session("type='candidates' " + ids,
                 "<candidate name='rtp' address='host.example' port='5000' protocol='udp' "
                 "type='local'/>"),
         "candidate address is not an IPv4 address: host.example"},
        {session("type='candidates' " + ids,
                 "<candidate address='1.2.3.4' " + candidate +
                     "/><candidate name='rtp' "
                     "address='1.2.3.4' port='65536' protocol='udp' type='local'/>"),
         "candidate port out of range: 65536"},
        {session("type='candidates' " + ids,
                 "<candidate name='rtp' address='1.2.3.4' port='0' protocol='udp' "
                 "type='local'/>"),
         "candidate port out of range: 0"},
        {session("type='candidates' " + ids,
                 "<candidate name='rtp' address='1.2.3.4' port='1' preference='nan' "
                 "protocol='udp' type='local'/>"),
         "candidate preference is not a number: nan"},
        {session("type='candidates' " + ids,
                 "<candidate name='rtp' address='1.2.3.4' port='1' protocol='sctp' "
                 "type='local'/>"),
         "candidate protocol unknown: sctp"},
        {session("type='candidates' " + ids,
                 "<candidate name='rtp' address='1.2.3.4' port='1' protocol='udp' type='prflx'/>"),
         "candidate type unknown: prflx"},
        {session("type='candidates' " + ids,
                 "<candidate name='rtp' address='1.2.3.4' port='1' protocol='udp' type='stun' "
                 "generation='-1'/>"),
         "candidate generation is not a number: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Element element(buzz::ParseXml(c.xml));
        ASSERT_NE(element, nullptr);
        GingleMessage parsed;
        std::string reason;
        EXPECT_FALSE(ParseGingleMessage(element.get(), &parsed, &reason));
        // The reason is compared in full, including the offending value, so rewording a message in
        // the parser means changing the table as well.
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_FALSE(IsGingleMessage(nullptr));
}
