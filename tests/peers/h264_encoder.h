// H.264 encoder for the test peers: libx264 through libavcodec, tuned for zero latency.
//
// Each Encode call turns one picture into one body: the annex-B NAL units of exactly that
// picture (with SPS and PPS in front of every key picture), ready to be sent as one video frame.
// Constrained baseline profile, no B pictures, no look-ahead: a picture's body comes out of the
// call that took the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peers/test_pattern.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace cvr::peers {

struct H264EncoderConfig {
    int width = 0;
    int height = 0;
    int frames_per_second = 30;
    int key_interval = 60;  // pictures between key pictures
    int quality = 23;       // x264 constant rate factor (lower is better)
    int threads = 1;        // 0: as many as the encoder likes (sliced, still no delay)
};

class H264Encoder {
public:
    H264Encoder() = default;
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // False (and a reason) when the encoder is missing or refuses the settings.
    bool Open(const H264EncoderConfig& config, std::string* error);
    // Encodes a picture of the configured size; key forces a key picture.
    bool Encode(const I420Picture& picture, bool key, std::vector<uint8_t>* body,
                std::string* error);
    void Close();

    bool is_open() const { return context_ != nullptr; }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t next_pts_ = 0;
};

// Bodies of `count` consecutive test pictures numbered from `first`, the first a key picture, from
// an encoder of their own (30 pictures a second, a key every 100, quality 20, one thread). A
// picture that could not be encoded leaves an empty body; *error then holds the first reason.
std::vector<std::vector<uint8_t>> EncodePatternBodies(int width, int height, uint32_t first,
                                                      int count, std::string* error);

}  // namespace cvr::peers
