// The call streamer (tests/peers/call_streamer.h) against the client's own record readers, over
// an in-memory call: each channel is a byte queue the client side reads exactly, as the media
// engine's receives do. What the streamer writes must be what the session reads.
#include "tests/peers/call_streamer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/portable/sha1.h"
#include "remote/portable/audio_package.h"
#include "remote/portable/h264_decoder.h"
#include "remote/portable/session_wire.h"
#include "tests/peers/test_pattern.h"
#include "tests/peers/h264_encoder.h"

namespace {

using cvr::peers::CallStreamer;
using cvr::peers::CallStreamerScript;

// The client's end of an in-memory call: what the streamer sent, per channel.
struct InMemoryCall {
    // Indexed by channel. The tests read hello replies from 0, frames from 1 and command replies
    // from 3.
    std::deque<uint8_t> to_client[4];
    std::vector<std::string> log;

    // The callback keeps a pointer to this call, so the call must outlive the streamer; each test
    // declares it first. The range checks come before the indexing, and a failed ASSERT leaves the
    // callback with nothing queued.
    CallStreamer::Output Output() {
        return [this](int channel, const uint8_t* bytes, size_t size) {
            ASSERT_GE(channel, 0);
            ASSERT_LT(channel, 4);
            to_client[channel].insert(to_client[channel].end(), bytes, bytes + size);
        };
    }
    CallStreamer::Log Log() {
        return [this](const std::string& line) { log.push_back(line); };
    }
    // Exactly `size` bytes, or false (nothing taken) when fewer are queued.
    bool Read(int channel, void* out, size_t size) {
        std::deque<uint8_t>& q = to_client[channel];
        // The size is checked before anything is copied, so a failed read leaves the queue whole
        // for the emptiness checks that follow it.
        if (q.size() < size) {
            return false;
        }
        std::copy(q.begin(), q.begin() + long(size), static_cast<uint8_t*>(out));
        q.erase(q.begin(), q.begin() + long(size));
        return true;
    }
    // Compares only the start of each line, so a test can name the fields it cares about and leave
    // the rest of the line open.
    bool HasLine(const std::string& prefix) const {
        for (const std::string& line : log) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }
};

// SHA-1 of the password's characters without the terminating zero, always 20 bytes. EXPECT is used
// because ASSERT needs a function that returns void.
std::vector<uint8_t> Digest(const char* password) {
    std::vector<uint8_t> d(20);
    EXPECT_TRUE(SHA1Digest(reinterpret_cast<const unsigned char*>(password),
                           unsigned(strlen(password)), d.data()));
    return d;
}

// The client's peer-to-peer hello for a password.
std::vector<uint8_t> Hello(const char* password) {
    // Both sides go through Digest: this one puts it into the hello, and the scripts that check a
    // password hold the digest of "abc". A different password therefore differs only in these 20
    // bytes.
    cvr::ServerHeader fields;
    const std::vector<uint8_t> d = Digest(password);
    memcpy(fields.digest, d.data(), 20);
    fields.width = 1024;
    fields.height = 768;
    fields.peerToPeer = true;
    fields.useCommandChannel = true;
    std::vector<uint8_t> hello(cvr::kServerHeaderSize);
    cvr::BuildServerHeader(fields, hello.data());
    return hello;
}

// Each case sends one hello and then takes channel 0 apart in the order the session does: a 4-byte
// head, the body it announces, then AuthAndConn where the case expects it. The final emptiness
// check catches surplus bytes, which would shift everything the session reads afterwards.
TEST(CallStreamer, HelloRepliesAsTheSessionReadsThem) {
    struct Case {
        const char* what;
        CallStreamerScript script;
        const char* password;
        int out_status;  // the session's reading of the reply
        bool auth;       // AuthAndConn follows
        uint32_t rate;   // the sound format the session takes from it
    };
    // With no digest in the script any password is accepted; the scripts copied from `checked`
    // accept only "abc".
    CallStreamerScript any;
    CallStreamerScript checked;
    checked.password_digest = Digest("abc");
    CallStreamerScript busy = checked;
    // The status in the script is not the number the session reports: 2 here is expected to come
    // out of ParseServerResponse as 5.
    busy.status = 2;
    CallStreamerScript silent = checked;
    silent.audio = false;
    CallStreamerScript too_long;
    // One more than the 196 body bytes the session has room for. Only the announced length grows:
    // the test takes 196 bytes and still expects AuthAndConn right behind them, with nothing left
    // over.
    too_long.reply_length = 197;
    CallStreamerScript native = checked;
    // The width is in the upper 16 bits and the height in the lower, so shifting right by 16 below
    // gives back 1920.
    native.native_size = 1920u << 16 | 1080u;
    native.channel_flags = 0x09;
    const Case cases[] = {
        {"no password set", any, "whatever", 0, true, 48000},
        {"right password", checked, "abc", 0, true, 48000},
        {"wrong password", checked, "abd", 4, false, 0},
        {"busy", busy, "abc", 5, false, 0},
        {"without sound", silent, "abc", 0, true, 0},
        {"reply too long", too_long, "abc", 3, true, 48000},
        {"native size and flags", native, "abc", 0, true, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InMemoryCall call;
        CallStreamer streamer(c.script, call.Output(), &CallStreamer::FixtureFrame, call.Log());
        const std::vector<uint8_t> hello = Hello(c.password);
        streamer.OnHello(hello.data(), hello.size());
        EXPECT_TRUE(call.HasLine("hello 0002" + std::string("00c4")));

        uint8_t reply[200] = {};
        ASSERT_TRUE(call.Read(0, reply, 4));
        cvr::ResponseHead head;
        ASSERT_TRUE(cvr::ParseResponseHead(reply, 4, &head));
        EXPECT_EQ(head.type, 0);
        // Head and body share the 200-byte buffer, so the body is capped at 200 - 4 = 196. For the
        // announced 197 this keeps the read inside the buffer, while the parser still sees the
        // excessive length in the head.
        const size_t body = std::min<size_t>(head.length, 196);
        ASSERT_TRUE(call.Read(0, reply + 4, body));
        cvr::ServerResponse response;
        EXPECT_EQ(cvr::ParseServerResponse(reply, 4 + body, &response), c.out_status);
        if (c.out_status == 0) {
            EXPECT_EQ(response.channelFlags, c.script.channel_flags);
            EXPECT_EQ(response.platform, 5);
            EXPECT_EQ(response.nativeWidth, c.script.native_size >> 16);
        }
        uint8_t auth[cvr::kAuthAndConnSize];
        // Read's own result is the check: it must fail for a refused hello. Since it also fails on
        // a partial record, the emptiness check at the end is what proves that nothing at all was
        // sent.
        ASSERT_EQ(call.Read(0, auth, sizeof(auth)), c.auth);
        if (c.auth) {
            const cvr::AudioFormat format = cvr::DecodeAuthAndConn(auth);
            EXPECT_EQ(format.sampleRate, c.rate);
            // A rate of 0 means the session gets no sound, so the frame size is checked only for a
            // real format; 480 samples at 48000 Hz are 10 ms.
            if (c.rate != 0) {
                EXPECT_EQ(format.frameSize, 480);
            }
        }
        EXPECT_TRUE(call.to_client[0].empty()) << "more than the reply and AuthAndConn";
    }
}

// A frame leaves only in answer to a frame request; a key event is merely logged. Each request
// must yield one header and one body whose numbers agree, counted from 0.
TEST(CallStreamer, OneNumberedFramePerRequestAndTheOtherControlsLogged) {
    InMemoryCall call;
    CallStreamer streamer(CallStreamerScript(), call.Output(), &CallStreamer::FixtureFrame,
                          call.Log());
    uint8_t message[cvr::kControlMsgSize];
    // The key code is logged in decimal, so 0x41 shows up as 65 in the expected line.
    cvr::EncodeControlMsg({cvr::kCtlKeyDown, 0x41, 0}, message);
    streamer.OnControl(message);
    EXPECT_TRUE(call.to_client[1].empty()) << "a key sent a frame";
    EXPECT_TRUE(call.HasLine("control 1 65 0"));

    for (uint32_t n = 0; n < 5; ++n) {
        cvr::EncodeControlMsg(
            {cvr::kCtlFrameRequest, n == 0 ? cvr::kFirstFrameToken : cvr::kNextFrameToken, 0},
            message);
        streamer.OnControl(message);
        uint8_t header[cvr::kP2PVideoHeaderSize];
        ASSERT_TRUE(call.Read(1, header, sizeof(header)));
        const cvr::P2PVideoHeader h = cvr::DecodeP2PVideoHeader(header);
        EXPECT_EQ(h.sequence, n);
        // The length has to pass the client's own limit before it is used to size the buffer.
        ASSERT_TRUE(cvr::P2PBodyLengthFits(h.length));
        std::vector<uint8_t> body(size_t(h.length));
        ASSERT_TRUE(call.Read(1, body.data(), body.size()));
        // A fixture frame starts with the four characters CVRF and then its number in four bytes;
        // memcpy reads it without relying on alignment.
        EXPECT_EQ(memcmp(body.data(), "CVRF", 4), 0);
        uint32_t number = 0;
        memcpy(&number, body.data() + 4, 4);
        EXPECT_EQ(number, n);
    }
    EXPECT_TRUE(call.HasLine("token 12340001"));
    EXPECT_TRUE(call.HasLine("frame 4 64"));
    // Numbers start at 0, so the last frame is logged as 4 while the count is 5.
    EXPECT_EQ(streamer.frames_sent(), 5u);
}

TEST(CallStreamer, RealPicturesCarryTheirFrameNumber) {
    // A small H.264 stream of the test pattern as the frame source, read back through the
    // client's decoder.
    cvr::peers::H264Encoder encoder;
    cvr::peers::H264EncoderConfig config;
    config.width = 128;
    config.height = 96;
    std::string error;
    ASSERT_TRUE(encoder.Open(config, &error)) << error;
    cvr::peers::TestPattern pattern(config.width, config.height);
    cvr::peers::I420Picture picture;
    // The streamer calls this for each request, and it works on the encoder, pattern and picture
    // by reference, so they must outlive the streamer. Only frame 0 is requested as a key picture;
    // the decoder needs it first, and the later bodies must reach it in order.
    auto frames = [&](uint32_t n) {
        pattern.Render(n, &picture);
        std::vector<uint8_t> body;
        std::string e;
        EXPECT_TRUE(encoder.Encode(picture, n == 0, &body, &e)) << e;
        return body;
    };
    InMemoryCall call;
    CallStreamer streamer(CallStreamerScript(), call.Output(), frames, call.Log());
    cvr::remote::H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    std::vector<uint8_t> surface(size_t(config.width) * 4 * size_t(config.height));
    uint8_t message[cvr::kControlMsgSize];
    for (uint32_t n = 0; n < 3; ++n) {
        // Even the first request carries the next-frame token here, and the numbering must still
        // start at 0.
        cvr::EncodeControlMsg({cvr::kCtlFrameRequest, cvr::kNextFrameToken, 0}, message);
        streamer.OnControl(message);
        uint8_t header[cvr::kP2PVideoHeaderSize];
        ASSERT_TRUE(call.Read(1, header, sizeof(header)));
        const cvr::P2PVideoHeader h = cvr::DecodeP2PVideoHeader(header);
        EXPECT_EQ(h.sequence, n);
        ASSERT_GT(h.length, 4);
        std::vector<uint8_t> body(size_t(h.length));
        ASSERT_TRUE(call.Read(1, body.data(), body.size()));
        // The client's decoder shows the picture with its number.
        body.resize(body.size() + cvr::remote::kDecoderPadding, 0);
        size_t consumed = 0;
        bool got = false;
        // The zero padding lets the decoder read past the end of the data, but it is not part of
        // the picture: the size passed is the length from the header, not that of the enlarged
        // buffer.
        ASSERT_TRUE(decoder.Decode(body.data(), size_t(h.length), &consumed, &got));
        ASSERT_TRUE(got);
        ASSERT_TRUE(cvr::remote::ConvertPicture(decoder.picture(), config.width, config.height,
                                                surface.data(), config.width * 4));
        uint32_t shown = 0;
        // The number is read from the converted pixels, so it matches only if encoding, framing,
        // decoding and colour conversion all kept the picture intact.
        ASSERT_TRUE(pattern.ReadFromBgra(surface.data(), config.width * 4, &shown));
        EXPECT_EQ(shown, n);
    }
    EXPECT_TRUE(call.to_client[1].empty());
}

TEST(CallStreamer, CommandRepliesAndSoundPackages) {
    InMemoryCall call;
    CallStreamer streamer(CallStreamerScript(), call.Output(), &CallStreamer::FixtureFrame,
                          call.Log());
    struct Case {
        cvr::CommandMsg command;
        bool reply;
        uint32_t p0;  // the reply's first parameter
    };
    // Two of the five commands are answered: the cursor capability query with 1, and the ping with
    // its own first parameter, 123456. A reply to one of the others would make Read succeed and
    // fail the case.
    const Case cases[] = {
        {cvr::MakeCommand(cvr::kCmdBlendCursorCap), true, 1},
        {cvr::MakeUpdateFpsCommand(), false, 0},
        {cvr::MakeCommand(cvr::kCmdRoundTrip), false, 0},
        {cvr::MakePingCommand(123456, 7), true, 123456},
        {cvr::MakeBlendCursorCommand(true), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.id);
        uint8_t bytes[cvr::kCommandMsgSize];
        cvr::EncodeCommandMsg(c.command, bytes);
        streamer.OnCommand(bytes);
        uint8_t reply[cvr::kCommandMsgSize];
        ASSERT_EQ(call.Read(3, reply, sizeof(reply)), c.reply);
        if (c.reply) {
            const cvr::CommandMsg r = cvr::DecodeCommandMsg(reply);
            EXPECT_EQ(r.id, c.command.id);
            EXPECT_EQ(r.params[0], c.p0);
        }
        // The space after the id keeps a short id from matching a longer one that starts with the
        // same digits.
        EXPECT_TRUE(call.HasLine("command " + std::to_string(c.command.id) + " "));
    }

    // Sound packages split by the player's own rule, one and two frames a package.
    const std::vector<uint8_t> a(37, 0xA1), b(41, 0xB2);
    // Both frames are handed over each time, but a package of one must hold only the first. Their
    // lengths, 37 and 41, and their fill bytes differ, so a swapped or wrongly split frame shows.
    for (int frames : {1, 2}) {
        SCOPED_TRACE(frames);
        const std::vector<uint8_t> package = CallStreamer::SoundPackage(a, b, frames);
        cvr::remote::AudioFrameSpan spans[2];
        int count = 0;
        ASSERT_TRUE(cvr::remote::SplitP2PAudioPackage(package.data(), package.size(), frames, spans,
                                                      &count));
        ASSERT_EQ(count, frames);
        EXPECT_EQ(spans[0].length, a.size());
        EXPECT_EQ(package[spans[0].offset], 0xA1);
        if (frames == 2) {
            EXPECT_EQ(spans[1].length, b.size());
            // The last byte of the second frame, 40 past its offset.
            EXPECT_EQ(package[spans[1].offset + b.size() - 1], 0xB2);
        }
    }
}

}  // namespace
