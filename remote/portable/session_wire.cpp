/*
 * Converts the session's messages between structs and fixed byte layouts, field by field, so
 * neither struct padding nor the machine's byte order reaches the wire. The byte order depends on
 * the message: the opening header, its reply and the audio format package are big-endian, apart
 * from one header field, while control records, tokens, frame headers, commands and the
 * AuthAndConn record are little-endian. The reply parsers check sizes before they read and turn
 * the outcome into a session exit code. The fixed-size decoders check nothing and need a full-size
 * array. No state is kept between calls.
 */
#include "remote/portable/session_wire.h"

#include <cstring>

#include "core/portable/byte_order.h"

namespace cvr {

void BuildServerHeader(const ServerHeader& fields, uint8_t out[kServerHeaderSize]) {
    // Bytes that no line below sets go out as zero.
    memset(out, 0, kServerHeaderSize);
    StoreBE16(out + 0, 2);
    // The length field counts only what follows the head.
    StoreBE16(out + 2, kServerHeaderSize - kResponseHeadSize);
    memcpy(out + 4, fields.digest, kPasswordDigestSize);
    StoreBE16(out + 24, fields.width);
    StoreBE16(out + 26, fields.height);
    uint32_t caps = kClientCapsTcp;
    if (fields.peerToPeer) {
        // The command channel flag matters only for peer-to-peer; over TCP it is ignored.
        caps = kClientCapsP2P | (fields.useCommandChannel ? kClientCapsCommandChannel : 0);
    }
    StoreBE32(out + 28, caps);
    if (fields.peerToPeer) {
        // The platform field is the one whose byte order depends on the transport: little-endian
        // for peer-to-peer, big-endian for TCP.
        StoreLE16(out + 36, kPlatformWindows);
    } else {
        StoreBE16(out + 36, kPlatformWindows);
    }
    out[38] = fields.nativeSize ? 1 : 0;
    // Eight bytes: the seven letters and the terminating zero.
    memcpy(out + 40, "windows", 8);
}

bool ParseResponseHead(const uint8_t* data, size_t size, ResponseHead* out) {
    if (data == nullptr || size < kResponseHeadSize) {
        return false;
    }
    out->type = LoadBE16(data);
    out->length = LoadBE16(data + 2);
    return true;
}

namespace {

// Field of the reply at `offset` (counted from the start of the 200-byte buffer), or 0 when it
// lies beyond the received body.
uint32_t BodyBE32(const uint8_t* body, size_t size, size_t offset) {
    // The offset must not be smaller than the head size, or the subtraction wraps. With a
    // four-byte head, offset 40 is body position 36, so that field needs a body of at least 40
    // bytes.
    const size_t at = offset - kResponseHeadSize;
    return at + 4 <= size ? LoadBE32(body + at) : 0;
}
uint16_t BodyBE16(const uint8_t* body, size_t size, size_t offset) {
    const size_t at = offset - kResponseHeadSize;
    return at + 2 <= size ? LoadBE16(body + at) : 0;
}
uint8_t BodyByte(const uint8_t* body, size_t size, size_t offset) {
    const size_t at = offset - kResponseHeadSize;
    return at < size ? body[at] : 0;
}

}  // namespace

bool ParseServerResponseBody(const uint8_t* body, size_t size, ServerResponse* out) {
    *out = ServerResponse();
    // One byte is enough, as it holds the status; fields behind the received end read as 0. On
    // failure the caller sees a default response, because the reset came first.
    if (size > kResponseMaxBody || size < 1 || body == nullptr) {
        return false;
    }
    out->status = BodyByte(body, size, 4);
    out->channelFlags = BodyByte(body, size, 5);
    out->platform = BodyBE16(body, size, 6);
    out->capabilities = BodyBE32(body, size, 28);
    out->version = BodyBE32(body, size, 32);
    out->build = BodyBE32(body, size, 36);
    const uint32_t native = BodyBE32(body, size, 40);
    // Width is in the high half and height in the low: 0x07800438 is 1920 x 1080. If either is 0,
    // both keep their defaults, so a half-known size is never reported.
    const uint16_t width = uint16_t(native >> 16);
    const uint16_t height = uint16_t(native & 0xFFFF);
    if (width != 0 && height != 0) {
        out->nativeWidth = width;
        out->nativeHeight = height;
    }
    return true;
}

// The results are SessionExitCode values: 4 wrong password, 5 busy, and 3 cannot connect for a
// status not listed here.
int HelloStatusToExitCode(uint8_t status) {
    switch (status) {
        case 0:
            return 0;
        case 1:
            return 4;
        case 2:
            return 5;
        default:
            return 3;
    }
}

int ParseServerResponse(const uint8_t* data, size_t size, ServerResponse* out) {
    *out = ServerResponse();
    ResponseHead head;
    // The head is parsed first, which proves size is at least the head size, so the subtraction
    // below cannot wrap. Bytes behind the announced body are ignored.
    if (!ParseResponseHead(data, size, &head) || head.type != 0 || head.length > kResponseMaxBody ||
        size - kResponseHeadSize < head.length) {
        return 3;
    }
    if (!ParseServerResponseBody(data + kResponseHeadSize, head.length, out)) {
        return 3;
    }
    return HelloStatusToExitCode(out->status);
}

void EncodeControlMsg(const ControlMsg& msg, uint8_t out[kControlMsgSize]) {
    StoreLE32(out + 0, msg.type);
    StoreLE32(out + 4, msg.value1);
    StoreLE32(out + 8, msg.value2);
}

ControlMsg DecodeControlMsg(const uint8_t in[kControlMsgSize]) {
    ControlMsg msg;
    msg.type = LoadLE32(in + 0);
    msg.value1 = LoadLE32(in + 4);
    msg.value2 = LoadLE32(in + 8);
    return msg;
}

void EncodeToken(uint32_t token, uint8_t out[kTokenSize]) {
    StoreLE32(out, token);
}

// The `timestamps` argument must match what the sender writes, since nothing in the header tells
// the two forms apart. kTooLong still leaves the length and timestamp filled in, whereas kShort
// leaves the defaults.
FrameHeaderResult ParseTcpFrameHeader(const uint8_t* data, size_t size, bool timestamps,
                                      TcpFrameHeader* out) {
    *out = TcpFrameHeader();
    if (data == nullptr || size < TcpFrameHeaderSize(timestamps)) {
        return FrameHeaderResult::kShort;
    }
    out->length = LoadLE32(data);
    if (timestamps) {
        out->timestamp = LoadLE32(data + 4);
        out->hasTimestamp = true;
    }
    return out->length > kMaxFrameBody ? FrameHeaderResult::kTooLong : FrameHeaderResult::kOk;
}

void EncodeP2PVideoHeader(const P2PVideoHeader& header, uint8_t out[kP2PVideoHeaderSize]) {
    StoreLE32(out + 0, header.sequence);
    StoreLE32(out + 4, static_cast<uint32_t>(header.length));
    StoreLE32(out + 8, header.reserved1);
    StoreLE32(out + 12, header.reserved2);
}

P2PVideoHeader DecodeP2PVideoHeader(const uint8_t in[kP2PVideoHeaderSize]) {
    P2PVideoHeader header;
    header.sequence = LoadLE32(in + 0);
    // The signed length travels as its 32-bit pattern: -1 is sent as 0xFFFFFFFF and comes back as
    // -1.
    header.length = static_cast<int32_t>(LoadLE32(in + 4));
    header.reserved1 = LoadLE32(in + 8);
    header.reserved2 = LoadLE32(in + 12);
    return header;
}

void EncodeCommandMsg(const CommandMsg& msg, uint8_t out[kCommandMsgSize]) {
    StoreLE16(out + 0, msg.lead);
    StoreLE16(out + 2, msg.id);
    for (size_t i = 0; i < kCommandParams; ++i) {
        // Parameters start behind the two 16-bit fields, so parameter 2 lies at offset 12.
        StoreLE32(out + 4 + 4 * i, msg.params[i]);
    }
}

CommandMsg DecodeCommandMsg(const uint8_t in[kCommandMsgSize]) {
    CommandMsg msg;
    msg.lead = LoadLE16(in + 0);
    msg.id = LoadLE16(in + 2);
    for (size_t i = 0; i < kCommandParams; ++i) {
        msg.params[i] = LoadLE32(in + 4 + 4 * i);
    }
    return msg;
}

CommandMsg MakeCommand(uint16_t id) {
    // The lead field and any parameter that a caller does not set keep the defaults of CommandMsg.
    CommandMsg msg;
    msg.id = id;
    return msg;
}

CommandMsg MakePingCommand(uint32_t sendTimeMs, uint32_t lastPingMs) {
    CommandMsg msg = MakeCommand(kCmdPing);
    msg.params[0] = sendTimeMs;  // offset 4
    msg.params[1] = 0;           // offset 8
    msg.params[2] = lastPingMs;  // offset 12
    return msg;
}

CommandMsg MakeUpdateFpsCommand() {
    CommandMsg msg = MakeCommand(kCmdUpdateFps);
    msg.params[0] = 30;
    msg.params[1] = 30;
    return msg;
}

CommandMsg MakeBlendCursorCommand(bool enable) {
    CommandMsg msg = MakeCommand(kCmdBlendCursor);
    msg.params[0] = enable ? 1 : 0;
    return msg;
}

AudioFormat DecodeAudioFormatPackage(const uint8_t in[kAudioFormatPackageSize]) {
    AudioFormat format;
    format.sampleRate = LoadBE32(in + 0);
    format.channelsField = LoadBE16(in + 4);
    format.frameSize = LoadBE16(in + 6);
    return format;
}

void EncodeAudioFormatPackage(const AudioFormat& format, uint8_t out[kAudioFormatPackageSize]) {
    StoreBE32(out + 0, format.sampleRate);
    StoreBE16(out + 4, format.channelsField);
    StoreBE16(out + 6, format.frameSize);
}

AudioFormat DecodeAuthAndConn(const uint8_t in[kAuthAndConnSize]) {
    AudioFormat format;
    // Bit 0 at offset 4 says whether the format is valid; without it the other fields are not read
    // and a default format is returned.
    if ((LoadLE32(in + 4) & 1) == 0) {
        return format;
    }
    format.sampleRate = LoadLE32(in + 8);
    // The 16-bit fields travel in 32-bit slots here; the upper half is dropped.
    format.channelsField = uint16_t(LoadLE32(in + 12) & 0xFFFF);
    format.frameSize = uint16_t(LoadLE32(in + 16) & 0xFFFF);
    return format;
}

void EncodeAuthAndConn(const AudioFormat& format, bool valid, uint8_t out[kAuthAndConnSize]) {
    memset(out, 0, kAuthAndConnSize);
    // The format is written even when `valid` is false; DecodeAuthAndConn then ignores it.
    StoreLE32(out + 4, valid ? 1 : 0);
    StoreLE32(out + 8, format.sampleRate);
    StoreLE32(out + 12, format.channelsField);
    StoreLE32(out + 16, format.frameSize);
}

namespace {

// Past a run of ':' separators.
const char* SkipSeparators(const char* p) {
    while (*p == ':') {
        ++p;
    }
    return p;
}

// Past one field, up to its separator or the end.
const char* SkipField(const char* p) {
    while (*p != '\0' && *p != ':') {
        ++p;
    }
    return p;
}

}  // namespace

// Tests whether the second colon-separated field is exactly "0001". Leading and repeated colons
// count as one separator, so "::host::0001:x" passes, while "host", "host:" and "host:00010" fail.
bool CheckServerVersionToken(const char* address) {
    if (address == nullptr) {
        return false;
    }
    // Skip the first field and the run of separators behind it.
    const char* p = SkipField(SkipSeparators(address));
    if (*p == '\0') {
        return false;
    }
    const char* start = SkipSeparators(p);
    p = SkipField(start);
    // The length test comes first, so memcmp never reads past the end of a shorter field.
    return p - start == 4 && memcmp(start, "0001", 4) == 0;
}

}  // namespace cvr
