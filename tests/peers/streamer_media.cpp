#include "tests/peers/streamer_media.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace {

std::mutex g_videoLock;
std::unique_ptr<cvr::peers::H264Encoder> g_encoder;
std::unique_ptr<cvr::peers::TestPattern> g_pattern;
int g_width = 0;
int g_height = 0;

}  // namespace

bool UseH264Frames(int width, int height) {
    std::lock_guard<std::mutex> lock(g_videoLock);
    auto encoder = std::make_unique<cvr::peers::H264Encoder>();
    cvr::peers::H264EncoderConfig config;
    config.width = width;
    config.height = height;
    std::string error;
    if (!encoder->Open(config, &error)) {
        fprintf(stderr, "cvr_test_streamer: H.264 encoder: %s\n", error.c_str());
        return false;
    }
    g_encoder = std::move(encoder);
    g_pattern = std::make_unique<cvr::peers::TestPattern>(width, height);
    g_width = width;
    g_height = height;
    return true;
}

std::vector<uint8_t> MakeTestFrame(uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(g_videoLock);
        if (g_encoder) {
            cvr::peers::I420Picture picture;
            picture.Resize(g_width, g_height);
            g_pattern->Render(number, &picture);
            std::vector<uint8_t> body;
            std::string error;
            // Every session starts with a key picture.
            if (g_encoder->Encode(picture, number == 0, &body, &error)) {
                return body;
            }
            fprintf(stderr, "cvr_test_streamer: encode: %s\n", error.c_str());
        }
    }
    std::vector<uint8_t> body(64);
    body[0] = 'C';
    body[1] = 'V';
    body[2] = 'R';
    body[3] = 'F';
    for (int i = 0; i < 4; ++i) {
        body[4 + i] = uint8_t(number >> (8 * i));
    }
    for (size_t i = 8; i < body.size(); ++i) {
        body[i] = uint8_t(number + i);
    }
    return body;
}

std::vector<uint8_t> MakeTestAudioFrame() {
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = uint8_t(0xA5 ^ i);
    }
    return frame;
}
