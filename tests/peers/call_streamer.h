// The streamer's side of a session carried by a peer-to-peer call, as test peers serve it: the
// hello reply and the AuthAndConn record on the control channel, one numbered frame per frame
// request on the video channel, replies to the command messages on the data channel, and the
// sound packages of the sound channel. It knows records, not transports: whatever carries the
// channels (an in-memory call in a test, the media engine's channels in the call peer) hands
// it whole records and sends what it gives back. Its record code is its own, written from the
// protocol tables, so a disagreement with the client's parsers shows up as a failure.
//
// Not thread-safe: the caller serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cvr::peers {

// Channel type numbers of a call.
enum CallChannel { kCallControl = 0, kCallVideo = 1, kCallSound = 2, kCallData = 3 };

constexpr size_t kCallHelloSize = 200;
constexpr size_t kCallControlSize = 12;
constexpr size_t kCallCommandSize = 64;
constexpr size_t kCallVideoHeaderSize = 16;
constexpr uint32_t kCallFrameRequest = 0x500;

struct CallStreamerScript {
    // The hello's status: -1 checks the digest (0 when it matches `password_digest` or no digest
    // is set, 1 otherwise); any other value is sent as it stands.
    int status = -1;
    std::vector<uint8_t> password_digest;  // SHA-1 of the password, 20 bytes, or empty
    uint8_t channel_flags = 0;             // bit 0 cipher, bit 3 two sound frames per package
    uint32_t caps = 0x2;
    uint16_t platform = 5;
    uint16_t reply_type = 0;
    uint16_t reply_length = 40;  // bytes after the reply's 4-byte head (more than 196 is a fault)
    uint32_t native_size = 0;    // width << 16 | height
    bool audio = true;           // AuthAndConn announces sound
    uint32_t audio_rate = 48000;
    uint32_t audio_channels = 2;
    uint32_t audio_frame = 480;
};

class CallStreamer {
public:
    // Bytes for the client on one channel.
    using Output = std::function<void(int channel, const uint8_t* bytes, size_t size)>;
    // The body of frame `number`.
    using FrameSource = std::function<std::vector<uint8_t>(uint32_t number)>;
    // One line per record received and per answer, for the tests to read.
    using Log = std::function<void(const std::string& line)>;

    CallStreamer(const CallStreamerScript& script, Output output,
                 FrameSource frames = &FixtureFrame, Log log = nullptr);

    // The 200-byte hello: the reply (head and `reply_length` bytes) and, when accepted,
    // AuthAndConn. Returns the status sent.
    int OnHello(const uint8_t* hello, size_t size);
    // A 12-byte control message; a frame request is answered with the next frame.
    void OnControl(const uint8_t message[kCallControlSize]);
    // A 64-byte command: PING (1) is answered with its send time, the cursor capability (4)
    // with 1; the others get no reply.
    void OnCommand(const uint8_t message[kCallCommandSize]);

    // One sound package of `frames_per_package` frames (1: the frame alone; 2: each frame behind
    // its 32-bit little-endian length), made from sound frames `first` and `first` + 1.
    static std::vector<uint8_t> SoundPackage(const std::vector<uint8_t>& first,
                                             const std::vector<uint8_t>& second,
                                             int frames_per_package);
    // A fixture frame body: "CVRF", the number (little-endian), zeros to 64 bytes.
    static std::vector<uint8_t> FixtureFrame(uint32_t number);

    uint32_t frames_sent() const { return next_frame_; }
    int frames_per_sound_package() const { return (script_.channel_flags & 0x8) ? 2 : 1; }

private:
    void Send(int channel, const std::vector<uint8_t>& bytes);
    void Say(const std::string& line);

    CallStreamerScript script_;
    Output output_;
    FrameSource frames_;
    Log log_;
    uint32_t next_frame_ = 0;
};

}  // namespace cvr::peers
