/*
 * Turns each received record into reply bytes and hands them straight to the output callback, so
 * every answer goes out before the handler returns. A hello is answered on the control channel, a
 * frame request on the video channel and a command on the data channel. The script fixes what the
 * hello answers say, and the only state that changes between calls is the frame counter. No
 * handler checks that a hello came first or was accepted; that order is left to the caller.
 */
#include "tests/peers/call_streamer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace cvr::peers {

namespace {

// Byte order of the records (the streamer's own helpers).
void PutBE16(uint8_t* p, uint16_t v) {
    // The hello reply is written high byte first, unlike the records after it, which are
    // little-endian.
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t GetLE32(const uint8_t* p) {
    // Each byte is widened before its shift, since a promoted int could overflow when a byte of
    // 0x80 or more moves up 24 bits.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t GetLE16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

CallStreamer::CallStreamer(const CallStreamerScript& script, Output output, FrameSource frames,
                           Log log)
    : script_(script),
      output_(std::move(output)),
      frames_(std::move(frames)),
      log_(std::move(log)) {}

int CallStreamer::OnHello(const uint8_t* hello, size_t size) {
    std::string hex;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(byte, sizeof(byte), "%02x", hello[i]);
        hex += byte;
    }
    Say("hello " + hex);
    int status = script_.status;
    if (status < 0) {
        // The digest is compared with hello bytes 4 to 23, hence the minimum size of 24. A shorter
        // hello, or a scripted digest that is not 20 bytes long, gives status 1 without reading
        // past the end.
        const bool digest_ok =
            script_.password_digest.empty() ||
            (size >= 24 && script_.password_digest.size() == 20 &&
             std::equal(script_.password_digest.begin(), script_.password_digest.end(), hello + 4));
        status = digest_ok ? 0 : 1;
    }
    uint8_t reply[kCallHelloSize] = {};
    PutBE16(reply, script_.reply_type);
    PutBE16(reply + 2, script_.reply_length);
    reply[4] = uint8_t(status);
    reply[5] = script_.channel_flags;
    PutBE16(reply + 6, script_.platform);
    PutBE32(reply + 28, script_.caps);
    PutBE32(reply + 40, script_.native_size);
    // Only the bytes sent are capped, while the length field keeps the script's value. With 40, 44
    // bytes go out and the native size at offset 40 just fits; with 36 it is cut off.
    const size_t body = std::min<size_t>(script_.reply_length, kCallHelloSize - 4);
    Send(kCallControl, std::vector<uint8_t>(reply, reply + 4 + body));
    Say("hello-reply status " + std::to_string(status));
    // A refused hello gets the reply alone. The audio format is filled in even when the sound flag
    // is 0.
    if (status == 0) {
        uint8_t auth[20] = {};  // reserved, sound flag, rate, channels, frame size
        PutLE32(auth + 4, script_.audio ? 1 : 0);
        PutLE32(auth + 8, script_.audio_rate);
        PutLE32(auth + 12, script_.audio_channels);
        PutLE32(auth + 16, script_.audio_frame);
        Send(kCallControl, std::vector<uint8_t>(auth, auth + sizeof(auth)));
        Say("auth-and-conn sound " + std::to_string(script_.audio ? 1 : 0));
    }
    return status;
}

void CallStreamer::OnControl(const uint8_t message[kCallControlSize]) {
    const uint32_t kind = GetLE32(message), value1 = GetLE32(message + 4),
                   value2 = GetLE32(message + 8);
    if (kind != kCallFrameRequest) {
        Say("control " + std::to_string(kind) + " " + std::to_string(value1) + " " +
            std::to_string(value2));
        return;
    }
    char token[16];
    snprintf(token, sizeof(token), "%08x", value1);
    Say(std::string("token ") + token);
    // The frame source must be callable, as it is not tested for empty the way the output and log
    // are.
    const std::vector<uint8_t> body = frames_(next_frame_);
    // Header and body go as one record, so that no reader sees half a frame.
    std::vector<uint8_t> frame(kCallVideoHeaderSize + body.size(), 0);
    PutLE32(frame.data(), next_frame_);
    PutLE32(frame.data() + 4, uint32_t(body.size()));
    std::copy(body.begin(), body.end(), frame.begin() + kCallVideoHeaderSize);
    Send(kCallVideo, frame);
    Say("frame " + std::to_string(next_frame_) + " " + std::to_string(body.size()));
    // Numbers start at 0, so after the increment the counter is also the count of frames sent.
    ++next_frame_;
}

void CallStreamer::OnCommand(const uint8_t message[kCallCommandSize]) {
    const uint16_t id = GetLE16(message + 2);
    const uint32_t p0 = GetLE32(message + 4);
    Say("command " + std::to_string(id) + " " + std::to_string(p0));
    uint8_t reply[kCallCommandSize] = {};
    // One byte is enough for the id, because only 1 and 4 get as far as being sent.
    reply[2] = uint8_t(id);
    if (id == 1) {
        PutLE32(reply + 4, p0);  // the echoed send time
    } else if (id == 4) {
        PutLE32(reply + 4, 1);
    } else {
        return;
    }
    Send(kCallData, std::vector<uint8_t>(reply, reply + sizeof(reply)));
}

std::vector<uint8_t> CallStreamer::SoundPackage(const std::vector<uint8_t>& first,
                                                const std::vector<uint8_t>& second,
                                                int frames_per_package) {
    // Any count other than 2 yields the first frame alone and ignores the second.
    if (frames_per_package != 2) {
        return first;
    }
    std::vector<uint8_t> package(8 + first.size() + second.size());
    PutLE32(package.data(), uint32_t(first.size()));
    std::copy(first.begin(), first.end(), package.begin() + 4);
    // The second length follows the first frame unaligned: with frames of 3 and 5 bytes it sits at
    // offset 7, its data at 11, and the package is 16 bytes.
    PutLE32(package.data() + 4 + first.size(), uint32_t(second.size()));
    std::copy(second.begin(), second.end(), package.begin() + 8 + long(first.size()));
    return package;
}

std::vector<uint8_t> CallStreamer::FixtureFrame(uint32_t number) {
    std::vector<uint8_t> body(64, 0);
    memcpy(body.data(), "CVRF", 4);
    PutLE32(body.data() + 4, number);
    return body;
}

void CallStreamer::Send(int channel, const std::vector<uint8_t>& bytes) {
    if (output_) {
        // The pointer is into the caller's temporary vector, so an output that keeps the bytes
        // must copy them.
        output_(channel, bytes.data(), bytes.size());
    }
}

void CallStreamer::Say(const std::string& line) {
    if (log_) {
        log_(line);
    }
}

}  // namespace cvr::peers
