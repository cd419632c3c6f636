// Wire records of the session protocol with the streamer: the hello and its reply, control and
// command messages, frame requests and frame headers, and the audio format records. Every field
// is stored and loaded through core/portable/byte_order.h; parsers read only the bytes they are
// given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvr {

// ---- ports --------------------------------------------------------------------------------

// Every port of a session is a TCP port. A computer on the local network is reached at its hello
// port and the two after it (the channels at hello + 1, the sound at hello + 2), so its hello
// port must leave room for them: the computer editor accepts only such a port, and the session
// refuses any port out of range before it connects.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
constexpr int kPortsAfterHello = 2;
constexpr int kHighestHelloPort = kHighestPort - kPortsAfterHello;
constexpr bool IsTcpPort(long port) {
    return port >= kLowestPort && port <= kHighestPort;
}
constexpr bool IsHelloPortWithRoom(long port) {
    return port >= kLowestPort && port <= kHighestHelloPort;
}

// ---- hello --------------------------------------------------------------------------------

constexpr size_t kServerHeaderSize = 200;
constexpr size_t kResponseHeadSize = 4;
constexpr size_t kResponseMaxBody = 196;  // the reply is read into the same 200-byte buffer
constexpr size_t kPasswordDigestSize = 20;
static_assert(kResponseHeadSize + kResponseMaxBody == kServerHeaderSize, "hello buffer");

constexpr uint16_t kPlatformWindows = 5;
constexpr uint16_t kPlatformMac = 3;

constexpr uint32_t kClientCapsTcp = 0x112;
constexpr uint32_t kClientCapsP2P = 0x10010C;
constexpr uint32_t kClientCapsCommandChannel = 0x10;

constexpr uint32_t kServerCapVideoTimestamps = 0x2;
constexpr uint32_t kServerCapCommandChannel = 0x10;
constexpr uint32_t kServerCapSyncOverlap = 0x100;

struct ServerHeader {
    uint8_t digest[kPasswordDigestSize] = {};
    uint16_t width = 0;
    uint16_t height = 0;
    bool peerToPeer = false;         // capabilities and platform byte order of the P2P form
    bool useCommandChannel = false;  // P2P only: bit 0x10; the TCP form always carries it
    bool nativeSize = false;         // resolution mode 2
};

// Writes the 200-byte hello.
void BuildServerHeader(const ServerHeader& fields, uint8_t out[kServerHeaderSize]);

struct ResponseHead {
    uint16_t type = 0;
    uint16_t length = 0;
};

// The 4-byte head of a reply (hello or TCP probe). False when fewer than 4 bytes are given.
bool ParseResponseHead(const uint8_t* data, size_t size, ResponseHead* out);

struct ServerResponse {
    uint8_t status = 0;
    uint8_t channelFlags = 0;
    uint16_t platform = 0;
    uint32_t capabilities = 0;
    uint32_t version = 0;
    uint32_t build = 0;
    uint16_t nativeWidth = 0;  // both 0 unless the reply carried a usable native size
    uint16_t nativeHeight = 0;
};

// Parses the body that followed the head (the reply's bytes from offset 4). Fields that lie
// beyond `size` read as zero; a native size with a zero half is dropped. False when the body is
// longer than 196 bytes or too short to hold the status.
bool ParseServerResponseBody(const uint8_t* body, size_t size, ServerResponse* out);

// Hello status to the out-status of the hello: 0 accepted, 4 wrong password, 5 busy, 3 otherwise.
int HelloStatusToExitCode(uint8_t status);

// Whole reply in one buffer (head and body), as the fuzz target and the tests use it. Returns
// the out-status: 0 accepted, 3/4/5 as the hello would.
int ParseServerResponse(const uint8_t* data, size_t size, ServerResponse* out);

// ---- control messages and frame requests ---------------------------------------------------

constexpr size_t kControlMsgSize = 12;

enum ControlType : uint32_t {
    kCtlEmpty = 0,
    kCtlKeyDown = 1,
    kCtlKeyUp = 2,
    kCtlLeftDown = 5,
    kCtlLeftUp = 6,
    kCtlRightDown = 8,
    kCtlRightUp = 9,
    kCtlMouseMove = 10,
    kCtlWheel = 11,
    kCtlCtrlAltDel = 66,
    kCtlDisconnect = 256,
    kCtlFrameRequest = 0x500,
};

struct ControlMsg {
    uint32_t type = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
};

void EncodeControlMsg(const ControlMsg& msg, uint8_t out[kControlMsgSize]);
ControlMsg DecodeControlMsg(const uint8_t in[kControlMsgSize]);

constexpr uint32_t kFirstFrameToken = 0x12340001;
constexpr uint32_t kNextFrameToken = 0x12340000;
constexpr size_t kTokenSize = 4;

void EncodeToken(uint32_t token, uint8_t out[kTokenSize]);

// ---- video frames -------------------------------------------------------------------------

constexpr uint32_t kMaxFrameBody = 0x100000;  // the frame buffer without its padding
constexpr size_t kFrameBufferPadding = 8;

struct TcpFrameHeader {
    uint32_t length = 0;
    uint32_t timestamp = 0;
    bool hasTimestamp = false;
};

// Bytes of the TCP frame header: 4, or 8 with video timestamps.
inline size_t TcpFrameHeaderSize(bool timestamps) {
    return timestamps ? 8 : 4;
}

enum class FrameHeaderResult { kOk, kShort, kTooLong };

// Parses the TCP frame header from `size` bytes. kShort when fewer than the header's bytes are
// given, kTooLong when the body would not fit the frame buffer.
FrameHeaderResult ParseTcpFrameHeader(const uint8_t* data, size_t size, bool timestamps,
                                      TcpFrameHeader* out);

constexpr size_t kP2PVideoHeaderSize = 16;

struct P2PVideoHeader {
    uint32_t sequence = 0;
    int32_t length = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
};

void EncodeP2PVideoHeader(const P2PVideoHeader& header, uint8_t out[kP2PVideoHeaderSize]);
P2PVideoHeader DecodeP2PVideoHeader(const uint8_t in[kP2PVideoHeaderSize]);
// A peer-to-peer body length the frame buffer can take (negative and oversize ones cannot).
inline bool P2PBodyLengthFits(int32_t length) {
    return length >= 0 && static_cast<uint32_t>(length) <= kMaxFrameBody;
}

// ---- command messages ---------------------------------------------------------------------

constexpr size_t kCommandMsgSize = 64;
constexpr size_t kCommandParams = 15;

enum CommandId : uint16_t {
    kCmdRoundTrip = 0,
    kCmdPing = 1,
    kCmdUpdateFps = 2,
    kCmdBlendCursor = 3,
    kCmdBlendCursorCap = 4,
};

struct CommandMsg {
    uint16_t lead = 0;  // must be 0
    uint16_t id = 0;
    uint32_t params[kCommandParams] = {};
};

void EncodeCommandMsg(const CommandMsg& msg, uint8_t out[kCommandMsgSize]);
CommandMsg DecodeCommandMsg(const uint8_t in[kCommandMsgSize]);

CommandMsg MakePingCommand(uint32_t sendTimeMs, uint32_t lastPingMs);
CommandMsg MakeCommand(uint16_t id);  // round trip, blend capability; no parameters
CommandMsg MakeUpdateFpsCommand();
CommandMsg MakeBlendCursorCommand(bool enable);

// ---- audio format records -----------------------------------------------------------------

constexpr size_t kAudioFormatPackageSize = 8;
constexpr size_t kAuthAndConnSize = 20;
constexpr size_t kAudioPackageHeaderSize = 8;
constexpr uint32_t kMaxAudioFrame = 2048;

struct AudioFormat {
    uint32_t sampleRate = 0;     // 0: no audio
    uint16_t channelsField = 0;  // carried over from the wire, not used by the player
    uint16_t frameSize = 0;      // CELT samples per channel
};

AudioFormat DecodeAudioFormatPackage(const uint8_t in[kAudioFormatPackageSize]);
void EncodeAudioFormatPackage(const AudioFormat& format, uint8_t out[kAudioFormatPackageSize]);
// The audio fields of an AuthAndConn record; an all-zero format when its flag bit 0 is clear.
AudioFormat DecodeAuthAndConn(const uint8_t in[kAuthAndConnSize]);
void EncodeAuthAndConn(const AudioFormat& format, bool valid, uint8_t out[kAuthAndConnSize]);

// ---- peer-to-peer address tokens ----------------------------------------------------------

// True when the second field of an XMPP address, fields separated by runs of ':' (leading ':'
// skipped), is "0001": the streamer's version token for the command channel.
bool CheckServerVersionToken(const char* address);

}  // namespace cvr
