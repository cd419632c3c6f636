/*
 * Pins down the bytes of the session messages, so that a builder or parser change which alters the
 * exchange with the other end fails here. Many expected bytes are literals, since a round trip
 * alone would pass with a wrong byte order. That order differs by message: the hello, its reply
 * and the audio format package are big-endian, while control messages, tokens, TCP frame headers
 * and commands are little-endian. The tests share no state; those on hello replies draw on one
 * helper, Reply.
 */
#include "remote/portable/session_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace cvr;

TEST(SessionWire, TcpHelloHeaderLayout) {
    ServerHeader fields;
    for (size_t i = 0; i < kPasswordDigestSize; ++i) {
        fields.digest[i] = uint8_t(0xA0 + i);
    }
    fields.width = 1024;
    fields.height = 768;
    fields.nativeSize = true;
    uint8_t out[kServerHeaderSize];
    // With this filler, a byte that BuildServerHeader fails to write shows up as 0xEE; the zero
    // check on the tail depends on it.
    memset(out, 0xEE, sizeof(out));
    BuildServerHeader(fields, out);

    const uint8_t head[] = {0x00, 0x02, 0x00, 0xC4};
    EXPECT_EQ(memcmp(out, head, 4), 0);
    EXPECT_EQ(memcmp(out + 4, fields.digest, 20), 0);
    const uint8_t size[] = {0x04, 0x00, 0x03, 0x00};
    EXPECT_EQ(memcmp(out + 24, size, 4), 0);
    // Byte 38, the last 0x01, is set because nativeSize is on; the peer-to-peer test leaves that
    // field alone and expects 0 there.
    const uint8_t caps[] = {0x00, 0x00, 0x01, 0x12, 0, 0, 0, 0, 0x00, 0x05, 0x01, 0x00};
    EXPECT_EQ(memcmp(out + 28, caps, sizeof(caps)), 0);
    EXPECT_EQ(memcmp(out + 40, "windows\0", 8), 0);
    for (size_t i = 48; i < kServerHeaderSize; ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
}

TEST(SessionWire, PeerToPeerHelloCapabilitiesAndPlatformOrder) {
    // The command channel adds bit 0x10 to the last capability byte: 0x0C becomes 0x1C.
    struct Case {
        bool command;
        uint8_t caps[4];
    } cases[] = {
        {false, {0x00, 0x10, 0x01, 0x0C}},
        {true, {0x00, 0x10, 0x01, 0x1C}},
    };
    for (const Case& c : cases) {
        ServerHeader fields;
        fields.peerToPeer = true;
        fields.useCommandChannel = c.command;
        uint8_t out[kServerHeaderSize];
        BuildServerHeader(fields, out);
        EXPECT_EQ(memcmp(out + 28, c.caps, 4), 0) << c.command;
        EXPECT_EQ(out[36], 0x05);  // little-endian on this transport
        EXPECT_EQ(out[37], 0x00);
        EXPECT_EQ(out[38], 0);
    }
}

// Builds a 4-byte big-endian head and a body of `length` bytes. Offsets count from the head, so
// the capabilities at 28 need a 28-byte body and the native size at 40 needs 40 bytes. Whatever
// lies past the end is dropped, which lets tests ask for short replies.
std::vector<uint8_t> Reply(uint16_t type, uint16_t length, uint8_t status, uint32_t caps,
                           uint32_t native) {
    std::vector<uint8_t> r(4 + length, 0);
    r[0] = uint8_t(type >> 8);
    r[1] = uint8_t(type);
    r[2] = uint8_t(length >> 8);
    r[3] = uint8_t(length);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            if (at + i < r.size()) {
                r[at + i] = uint8_t(v >> (24 - 8 * i));
            }
        }
    };
    if (length >= 1) {
        r[4] = status;
    }
    if (length >= 4) {
        r[6] = 0;
        r[7] = 5;
    }
    put32(28, caps);
    put32(40, native);
    return r;
}

TEST(SessionWire, HelloReplyOutcomes) {
    // Status 1 maps to 4 and 2 to 5; status 9 and the malformed replies end in 3. Length 197 is
    // refused although all its bytes are present, and the truncated stream promises 40 body bytes
    // but carries one.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int outStatus;
    } cases[] = {
        {"accepted", Reply(0, 40, 0, 0x12, 0), 0},
        {"wrong password", Reply(0, 40, 1, 0, 0), 4},
        {"busy", Reply(0, 40, 2, 0, 0), 5},
        {"other status", Reply(0, 40, 9, 0, 0), 3},
        {"type 1", Reply(1, 40, 0, 0, 0), 3},
        {"length 197", Reply(0, 197, 0, 0, 0), 3},
        {"empty body", Reply(0, 0, 0, 0, 0), 3},
        {"truncated stream", std::vector<uint8_t>{0, 0, 0, 40, 0}, 3},
        {"head only", std::vector<uint8_t>{0, 0}, 3},
    };
    for (const Case& c : cases) {
        ServerResponse response;
        EXPECT_EQ(ParseServerResponse(c.bytes.data(), c.bytes.size(), &response), c.outStatus)
            << c.what;
    }
}

TEST(SessionWire, ReplyFieldsBeyondTheBodyReadAsZero) {
    // A body that stops before the capabilities: the rest of a reused buffer must not leak in.
    std::vector<uint8_t> buffer(200, 0xFF);
    const std::vector<uint8_t> reply = Reply(0, 8, 0, 0, 0);
    memcpy(buffer.data(), reply.data(), reply.size());
    ServerResponse response;
    // The call passes all 200 bytes, so the parser has to stop at the 8 the head announces, not at
    // the buffer size.
    ASSERT_EQ(ParseServerResponse(buffer.data(), buffer.size(), &response), 0);
    EXPECT_EQ(response.capabilities, 0u);
    EXPECT_EQ(response.nativeWidth, 0);
    EXPECT_EQ(response.version, 0u);
    EXPECT_EQ(response.platform, 5);
}

// One 32-bit field carries both sizes: 0x07800438 splits into 0x0780 (1920) and 0x0438 (1080). If
// either half is zero, both come back as zero.
TEST(SessionWire, NativeSizeNeedsBothHalves) {
    struct Case {
        uint32_t field;
        uint16_t width, height;
    } cases[] = {
        {0x07800438, 1920, 1080},
        {0x00000438, 0, 0},
        {0x07800000, 0, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> reply = Reply(0, 60, 0, 0x2, c.field);
        ServerResponse response;
        ASSERT_EQ(ParseServerResponse(reply.data(), reply.size(), &response), 0);
        EXPECT_EQ(response.nativeWidth, c.width) << std::hex << c.field;
        EXPECT_EQ(response.nativeHeight, c.height) << std::hex << c.field;
        EXPECT_EQ(response.capabilities, 0x2u);
    }
}

TEST(SessionWire, ControlAndTokenAreLittleEndian) {
    uint8_t out[kControlMsgSize];
    EncodeControlMsg({kCtlFrameRequest, kNextFrameToken, 0}, out);
    // Three 32-bit words, low byte first: 0x0500, 0x12340000 and 0. The first-frame token below
    // differs in its lowest bit.
    const uint8_t expected[] = {0x00, 0x05, 0, 0, 0x00, 0x00, 0x34, 0x12, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, expected, sizeof(expected)), 0);
    const ControlMsg back = DecodeControlMsg(out);
    EXPECT_EQ(back.type, uint32_t(kCtlFrameRequest));
    EXPECT_EQ(back.value1, kNextFrameToken);

    uint8_t token[kTokenSize];
    EncodeToken(kFirstFrameToken, token);
    const uint8_t first[] = {0x01, 0x00, 0x34, 0x12};
    EXPECT_EQ(memcmp(token, first, 4), 0);
}

TEST(SessionWire, TcpFrameHeader) {
    const uint8_t plain[] = {0x10, 0x00, 0x00, 0x00};
    const uint8_t stamped[] = {0x00, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00};
    const uint8_t oversize[] = {0x01, 0x00, 0x10, 0x00};
    TcpFrameHeader h;
    EXPECT_EQ(ParseTcpFrameHeader(plain, 4, false, &h), FrameHeaderResult::kOk);
    EXPECT_EQ(h.length, 16u);
    EXPECT_FALSE(h.hasTimestamp);
    // The same 4 bytes are too few once a timestamp is expected, since that form takes 8.
    EXPECT_EQ(ParseTcpFrameHeader(plain, 4, true, &h), FrameHeaderResult::kShort);
    EXPECT_EQ(ParseTcpFrameHeader(stamped, 8, true, &h), FrameHeaderResult::kOk);
    EXPECT_EQ(h.length, kMaxFrameBody);  // exactly the frame buffer
    EXPECT_EQ(h.timestamp, 3u);
    EXPECT_EQ(ParseTcpFrameHeader(oversize, 4, false, &h), FrameHeaderResult::kTooLong);
    const uint8_t zero[] = {0, 0, 0, 0};
    EXPECT_EQ(ParseTcpFrameHeader(zero, 4, false, &h), FrameHeaderResult::kOk);
    EXPECT_EQ(h.length, 0u);
}

// The body limit is inclusive: 0x100000 bytes fit and one more does not.
TEST(SessionWire, PeerToPeerVideoHeaderLengths) {
    uint8_t out[kP2PVideoHeaderSize];
    EncodeP2PVideoHeader({7, -1, 0, 0}, out);
    P2PVideoHeader back = DecodeP2PVideoHeader(out);
    EXPECT_EQ(back.sequence, 7u);
    EXPECT_FALSE(P2PBodyLengthFits(back.length));
    EXPECT_TRUE(P2PBodyLengthFits(0x100000));
    EXPECT_FALSE(P2PBodyLengthFits(0x100001));
}

TEST(SessionWire, CommandMessages) {
    uint8_t out[kCommandMsgSize];
    EncodeCommandMsg(MakePingCommand(0x11223344, 17), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 0);
    // Parameters start at byte 4 as 32-bit words: 0x11223344, then 0, then 17.
    const uint8_t time[] = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 17, 0, 0, 0};
    EXPECT_EQ(memcmp(out + 4, time, sizeof(time)), 0);
    // `out` starts uninitialised, so the encoder itself must clear the unused parameters.
    for (size_t i = 16; i < kCommandMsgSize; ++i) {
        ASSERT_EQ(out[i], 0);
    }
    EncodeCommandMsg(MakeUpdateFpsCommand(), out);
    EXPECT_EQ(DecodeCommandMsg(out).params[0], 30u);
    EXPECT_EQ(DecodeCommandMsg(out).params[1], 30u);
    EncodeCommandMsg(MakeBlendCursorCommand(true), out);
    EXPECT_EQ(DecodeCommandMsg(out).id, kCmdBlendCursor);
    EXPECT_EQ(DecodeCommandMsg(out).params[0], 1u);
}

TEST(SessionWire, AudioFormatRecords) {
    const uint8_t package[] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02, 0x01, 0xE0};
    AudioFormat f = DecodeAudioFormatPackage(package);
    EXPECT_EQ(f.sampleRate, 48000u);
    EXPECT_EQ(f.frameSize, 480);

    // This record is little-endian: 44 AC at byte 8 is 0xAC44, or 44100. The nonzero bytes 14 and
    // 18 show that the upper halves of the channel and frame size words are ignored.
    uint8_t record[kAuthAndConnSize] = {0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0,    0,    0,    0x44, 0xAC,
                                        0,    0,    0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00};
    f = DecodeAuthAndConn(record);
    EXPECT_EQ(f.sampleRate, 44100u);
    EXPECT_EQ(f.channelsField, 2);  // low 16 bits only
    EXPECT_EQ(f.frameSize, 0x200);
    // Passing false zeroes the rate and frame size despite the 44100 and 512 supplied, and
    // overwrites the old values in `record`.
    EncodeAuthAndConn({44100, 2, 512}, false, record);
    f = DecodeAuthAndConn(record);
    EXPECT_EQ(f.sampleRate, 0u);
    EXPECT_EQ(f.frameSize, 0);
}

// The second non-empty part between colons must be exactly 0001. "::pc::0001" holds because empty
// parts are skipped, while in ":0001" the 0001 counts as the first part.
TEST(SessionWire, ServerVersionToken) {
    struct Case {
        const char* address;
        bool holds;
    } cases[] = {
        {"pc:0001:abc", true}, {"::pc::0001", true}, {"pc:0002:abc", false}, {"pc:00011", false},
        {"pc", false},         {"", false},          {":0001", false},       {"a:0001", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckServerVersionToken(c.address), c.holds) << c.address;
    }
    EXPECT_FALSE(CheckServerVersionToken(nullptr));
}

}  // namespace
