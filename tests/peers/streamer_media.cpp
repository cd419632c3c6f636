#include "tests/peers/streamer_media.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "compat/celt/celt.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace {

std::mutex g_videoLock;
std::unique_ptr<cvr::peers::H264Encoder> g_encoder;
std::unique_ptr<cvr::peers::TestPattern> g_pattern;
int g_width = 0;
int g_height = 0;
std::vector<std::vector<uint8_t>> g_cycle;  // frames encoded in advance

}  // namespace

bool UseH264Frames(int width, int height, bool grain, int cycle) {
    std::lock_guard<std::mutex> lock(g_videoLock);
    auto encoder = std::make_unique<cvr::peers::H264Encoder>();
    cvr::peers::H264EncoderConfig config;
    config.width = width;
    config.height = height;
    config.key_interval = cycle > config.key_interval ? cycle : config.key_interval;
    std::string error;
    if (!encoder->Open(config, &error)) {
        fprintf(stderr, "cvr_test_streamer: H.264 encoder: %s\n", error.c_str());
        return false;
    }
    using Texture = cvr::peers::TestPattern::Texture;
    g_pattern = std::make_unique<cvr::peers::TestPattern>(width, height,
                                                          grain ? Texture::kGrain : Texture::kFlat);
    g_width = width;
    g_height = height;
    g_cycle.clear();
    cvr::peers::I420Picture picture;
    for (int n = 0; n < cycle; ++n) {
        g_pattern->Render(uint32_t(n), &picture);
        std::vector<uint8_t> body;
        if (!encoder->Encode(picture, n == 0, &body, &error)) {
            fprintf(stderr, "cvr_test_streamer: encode: %s\n", error.c_str());
            return false;
        }
        g_cycle.push_back(std::move(body));
    }
    g_encoder = std::move(encoder);
    return true;
}

const std::vector<uint8_t>* StoredTestFrame(uint32_t number) {
    std::lock_guard<std::mutex> lock(g_videoLock);
    // The cycle is encoded once before the streamer listens and never changed afterwards.
    return g_cycle.empty() ? nullptr : &g_cycle[number % g_cycle.size()];
}

std::vector<uint8_t> MakeTestFrame(uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(g_videoLock);
        if (!g_cycle.empty()) {
            return g_cycle[number % g_cycle.size()];
        }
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

double AudioTestSample(const AudioTestSignal& signal, int sampleRate, long long index) {
    if (signal.hertz.empty()) {
        return 0.0;
    }
    const double each = signal.amplitude / double(signal.hertz.size());
    double sum = 0.0;
    for (double hertz : signal.hertz) {
        const double cycles = hertz * double(index) / sampleRate;
        sum += each * std::sin(2.0 * M_PI * (cycles - std::floor(cycles)));
    }
    return sum;
}

namespace {

std::mutex g_audioLock;
CELTMode* g_celtMode = nullptr;
CELTEncoder* g_celtEncoder = nullptr;
int g_celtRate = 0;
int g_celtFrame = 0;
AudioTestSignal g_signal;
uint32_t g_nextAudioFrame = 0;

}  // namespace

bool UseCeltAudio(int sampleRate, int frameSize, const AudioTestSignal& signal) {
    std::lock_guard<std::mutex> lock(g_audioLock);
    int error = CELT_OK;
    CELTMode* mode = celt_mode_create(sampleRate, frameSize, &error);
    if (!mode) {
        fprintf(stderr, "cvr_test_streamer: CELT mode %d/%d: %s\n", sampleRate, frameSize,
                celt_strerror(error));
        return false;
    }
    CELTEncoder* encoder = celt_encoder_create(mode, 2, &error);
    if (!encoder) {
        fprintf(stderr, "cvr_test_streamer: CELT encoder: %s\n", celt_strerror(error));
        celt_mode_destroy(mode);
        return false;
    }
    if (g_celtEncoder) {
        celt_encoder_destroy(g_celtEncoder);
        celt_mode_destroy(g_celtMode);
    }
    g_celtMode = mode;  // kept for the life of the process
    g_celtEncoder = encoder;
    g_celtRate = sampleRate;
    g_celtFrame = frameSize;
    g_signal = signal;
    g_nextAudioFrame = 0;
    return true;
}

std::vector<uint8_t> MakeTestAudioFrame(uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(g_audioLock);
        if (g_celtEncoder) {
            if (number != g_nextAudioFrame) {
                celt_encoder_destroy(g_celtEncoder);
                g_celtEncoder = celt_encoder_create(g_celtMode, 2, nullptr);
            }
            g_nextAudioFrame = number + 1;
            std::vector<celt_int16> pcm(size_t(g_celtFrame) * 2);
            for (int i = 0; i < g_celtFrame; ++i) {
                const double v =
                    AudioTestSample(g_signal, g_celtRate, (long long)number * g_celtFrame + i);
                const auto sample = celt_int16(std::lround(v));
                pcm[size_t(i) * 2] = sample;
                pcm[size_t(i) * 2 + 1] = sample;
            }
            std::vector<uint8_t> frame(size_t(g_signal.frameBytes));
            const int bytes = g_celtEncoder ? celt_encode(g_celtEncoder, pcm.data(), nullptr,
                                                          frame.data(), int(frame.size()))
                                            : CELT_ALLOC_FAIL;
            if (bytes > 0) {
                frame.resize(size_t(bytes));
                return frame;
            }
            fprintf(stderr, "cvr_test_streamer: CELT encode: %s\n", celt_strerror(bytes));
        }
    }
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = uint8_t(0xA5 ^ i ^ number);
    }
    return frame;
}
