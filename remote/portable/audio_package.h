// The audio player's portable parts: the TCP package header, the frames inside a peer-to-peer
// sound package, the rule that drops packages arriving too late for the picture, and the CELT
// decoder with its conversion into the output device's sample format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CELTMode;
struct CELTDecoder;

namespace cvr::remote {

// ---- packages -------------------------------------------------------------------------------

constexpr size_t kAudioHeaderSize = 8;
constexpr size_t kAudioReceiveBuffer = 2048;

// TCP: u32 data length, u32 timestamp (the streamer's clock, ms), little-endian.
struct AudioPackageHeader {
    uint32_t length = 0;
    uint32_t timestamp = 0;
};
AudioPackageHeader DecodeAudioPackageHeader(const uint8_t in[kAudioHeaderSize]);
void EncodeAudioPackageHeader(const AudioPackageHeader& header, uint8_t out[kAudioHeaderSize]);

// One CELT frame inside a package: offset and length in bytes.
struct AudioFrameSpan {
    size_t offset = 0;
    size_t length = 0;
};

// The frames of one peer-to-peer sound package of `size` bytes. One frame per package: the whole
// package. Two: u32 length 1, frame 1, u32 length 2, frame 2. Any other count: u32 length, then
// one frame. Every inner length is checked against the package before anything is read behind
// it: false (no frame) when a length or its frame does not fit. `count` gets 1 or 2; an empty
// package gives true with count 0.
bool SplitP2PAudioPackage(const uint8_t* data, size_t size, int framesPerPackage,
                          AudioFrameSpan frames[2], int* count);

// ---- the late-package rule ------------------------------------------------------------------

constexpr int32_t kAudioLateLimitMs = 200;

// With video timestamps: in time while timestamp + 200 >= the shown picture's presentation time
// (both on the streamer's clock; compared modulo 2^32).
bool AudioInTimeWithVideo(uint32_t timestamp, uint32_t presentationTime);

// Without video timestamps: the offset between arrival (the local clock) and the streamer's
// timestamp is tracked; the smallest offset seen is the base and a package more than 200 ms
// behind it is late.
class AudioArrivalClock {
public:
    // `now` is the local arrival time in ms.
    bool InTime(uint32_t now, uint32_t timestamp);
    void Reset() {
        started_ = false;
        base_ = 0;
    }

private:
    bool started_ = false;
    uint32_t base_ = 0;
};

// ---- decoding -------------------------------------------------------------------------------

// The device's sample layout: interleaved, `channels` per frame, float32 or signed integer PCM
// of 16, 24 or 32 bits in containers of `containerBits`.
struct SampleLayout {
    int channels = 2;
    int containerBits = 32;
    int validBits = 32;
    bool isFloat = true;
};

// Limits decoded samples to full scale in place: above 1 is 1, below -1 is -1, NaN is silence
// (0). The decoder bounds nothing: a damaged or foreign frame decodes to samples far beyond full
// scale (CELT reports no damaged frame), so every decoded float frame passes through this before
// it is measured or played. Four samples at a time where the processor has SSE2.
void ClampToFullScale(float* samples, size_t count);

// True when ConvertStereoFloat can write the layout.
bool SampleLayoutSupported(const SampleLayout& layout);
// Bytes of one frame of the layout.
size_t SampleLayoutFrameBytes(const SampleLayout& layout);
// Writes `frames` stereo float frames (in [-1, 1], clamped; NaN as silence) as the layout into
// out, which holds frames x SampleLayoutFrameBytes bytes. Mono takes the mean of both sides;
// channels beyond the second are silent.
void ConvertStereoFloat(const float* in, size_t frames, const SampleLayout& layout, uint8_t* out);

// A CELT decoder for one session: two channels, frame size samples per channel. What would make
// the library corrupt memory or abort (compat/celt/celt_guard.h) never reaches it: a mode whose
// creation writes past a table is refused with CELT_INVALID_MODE; a frame of one byte, and in a
// mode that leaves the pitch predictor no room a frame that asks for it, are refused with
// CELT_CORRUPTED_DATA. The library's encoder writes neither of those frames, so no real stream
// loses sound by it.
class AudioFrameDecoder {
public:
    AudioFrameDecoder() = default;
    ~AudioFrameDecoder() { Close(); }
    AudioFrameDecoder(const AudioFrameDecoder&) = delete;
    AudioFrameDecoder& operator=(const AudioFrameDecoder&) = delete;

    // The CELT result of the mode, then of the decoder; *stage = 1 for the mode, 2 for the
    // decoder (for the log). 0 when both are ready.
    int Open(int sampleRate, int frameSize, int* stage);
    void Close();
    bool IsOpen() const { return decoder_ != nullptr; }
    int frame_size() const { return frameSize_; }
    // True when frames asking for the pitch predictor are kept from the library.
    bool guards_pitch() const { return guardPitch_; }

    // Decodes one frame (1 to kAudioReceiveBuffer bytes) into the scratch buffer (frame size x
    // 2 floats, within full scale: ClampToFullScale); the CELT result.
    int DecodeFloat(const uint8_t* data, size_t length);
    const float* scratch() const { return scratch_.data(); }
    // Decodes one frame as 16-bit stereo into pcm (frame size x 2 samples); the CELT result.
    int Decode16(const uint8_t* data, size_t length, int16_t* pcm);

private:
    // CELT_OK when the frame may go to the library.
    int Check(const uint8_t* data, size_t length) const;

    CELTMode* mode_ = nullptr;
    CELTDecoder* decoder_ = nullptr;
    int frameSize_ = 0;
    bool guardPitch_ = false;
    std::vector<float> scratch_;
};

}  // namespace cvr::remote
