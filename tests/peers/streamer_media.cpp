/*
 * Makes the encoded video and audio frames that the test streamer sends. The two setup functions
 * configure process-wide state, and the frame functions then turn a frame number into bytes. Video
 * comes from a stored cycle if there is one, else from the live encoder, else from a small
 * synthetic body. Audio goes through one shared encoder that synthesises tones and compresses
 * them, also with a synthetic fallback. Each side has its own mutex, so sound never waits for a
 * picture being encoded.
 */
#include "tests/peers/streamer_media.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "compat/celt/celt.h"
#include "compat/celt/celt_guard.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace {

// Guards all the video state below and is held through a live encode, so encodes run one at a
// time.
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
    // A cycle longer than the configured interval raises it, so the interval alone asks for no
    // second key picture inside the cycle.
    config.key_interval = cycle > config.key_interval ? cycle : config.key_interval;
    std::string error;
    if (!encoder->Open(config, &error)) {
        fprintf(stderr, "cvr_test_streamer: H.264 encoder: %s\n", error.c_str());
        return false;
    }
    using Texture = cvr::peers::TestPattern::Texture;
    // State is replaced only from here on: an encoder that fails to open leaves the earlier setup
    // in place.
    g_pattern = std::make_unique<cvr::peers::TestPattern>(width, height,
                                                          grain ? Texture::kGrain : Texture::kFlat);
    g_width = width;
    g_height = height;
    g_cycle.clear();
    cvr::peers::I420Picture picture;
    for (int n = 0; n < cycle; ++n) {
        g_pattern->Render(uint32_t(n), &picture);
        std::vector<uint8_t> body;
        // Only frame 0 is forced to be a key picture, and later ones may be predicted from it, so
        // wrapping from the last stored frame to the first restarts decoding cleanly.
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
    // The lock covers the lookup only. The returned pointer outlives it, so UseH264Frames, which
    // clears the vector, must not run while a caller still holds one.
    std::lock_guard<std::mutex> lock(g_videoLock);
    // The cycle is encoded once before the streamer listens and never changed afterwards.
    return g_cycle.empty() ? nullptr : &g_cycle[number % g_cycle.size()];
}

std::vector<uint8_t> MakeTestFrame(uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(g_videoLock);
        // With 30 stored frames, number 65 returns a copy of frame 5.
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
    // Reached without an encoder, and also after a failed live encode.
    std::vector<uint8_t> body(64);
    body[0] = 'C';
    body[1] = 'V';
    body[2] = 'R';
    body[3] = 'F';
    // Number 0x01020304 is stored as 04 03 02 01.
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
    // Sharing the amplitude keeps the sum within it: two tones at 8000 get 4000 each.
    const double each = signal.amplitude / double(signal.hertz.size());
    double sum = 0.0;
    for (double hertz : signal.hertz) {
        // Only the fraction of a cycle reaches sin, which keeps precision at large indexes: 440 Hz
        // at 48000, index 150, is 1.375 cycles, used as 0.375.
        const double cycles = hertz * double(index) / sampleRate;
        sum += each * std::sin(2.0 * M_PI * (cycles - std::floor(cycles)));
    }
    return sum;
}

TestAudioEncoder::~TestAudioEncoder() {
    Close();
}

// The encoder was created from the mode, so it goes first. Nulling both pointers makes repeated
// calls harmless.
void TestAudioEncoder::Close() {
    if (encoder_ != nullptr) {
        celt_encoder_destroy(encoder_);
        encoder_ = nullptr;
    }
    if (mode_ != nullptr) {
        celt_mode_destroy(mode_);
        mode_ = nullptr;
    }
}

bool TestAudioEncoder::Open(int sampleRate, int frameSize, const AudioTestSignal& signal) {
    Close();
    // Must precede celt_mode_create, since the check exists to keep bad sizes away from the
    // library.
    if (!cvr::celt::ModeCanBeCreated(sampleRate, frameSize)) {
        fprintf(stderr, "cvr_test_streamer: CELT mode %d/%d would corrupt the library's memory\n",
                sampleRate, frameSize);
        return false;
    }
    int error = CELT_OK;
    mode_ = celt_mode_create(sampleRate, frameSize, &error);
    if (mode_ == nullptr) {
        fprintf(stderr, "cvr_test_streamer: CELT mode %d/%d: %s\n", sampleRate, frameSize,
                celt_strerror(error));
        return false;
    }
    encoder_ = celt_encoder_create(mode_, 2, &error);
    if (encoder_ == nullptr) {
        fprintf(stderr, "cvr_test_streamer: CELT encoder: %s\n", celt_strerror(error));
        Close();
        return false;
    }
    sampleRate_ = sampleRate;
    frameSize_ = frameSize;
    signal_ = signal;
    next_ = 0;
    return true;
}

std::vector<uint8_t> TestAudioEncoder::Frame(uint32_t number) {
    // A skipped or repeated number would not match the encoder's prediction state, so a fresh
    // encoder is made from the same mode.
    if (encoder_ != nullptr && number != next_) {
        celt_encoder_destroy(encoder_);
        encoder_ = celt_encoder_create(mode_, 2, nullptr);
    }
    if (encoder_ != nullptr) {
        next_ = number + 1;
        std::vector<celt_int16> pcm(size_t(frameSize_) * 2);
        for (int i = 0; i < frameSize_; ++i) {
            // Widened before multiplying: frame 10000000 of 512 samples starts beyond the 32-bit
            // range.
            const double v =
                AudioTestSample(signal_, sampleRate_, (long long)number * frameSize_ + i);
            pcm[size_t(i) * 2] = pcm[size_t(i) * 2 + 1] = celt_int16(std::lround(v));
        }
        // The buffer size is the byte budget given to the encoder; the frame is then cut to the
        // length it reports.
        std::vector<uint8_t> frame(size_t(signal_.frameBytes));
        const int bytes =
            celt_encode(encoder_, pcm.data(), nullptr, frame.data(), int(frame.size()));
        if (bytes > 0) {
            frame.resize(size_t(bytes));
            return frame;
        }
        fprintf(stderr, "cvr_test_streamer: CELT encode: %s\n", celt_strerror(bytes));
    }
    // Number 1 gives A4, A5, A6 as the first bytes.
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = uint8_t(0xA5 ^ i ^ number);
    }
    return frame;
}

namespace {

std::mutex g_audioLock;
TestAudioEncoder g_audio;

}  // namespace

bool UseCeltAudio(int sampleRate, int frameSize, const AudioTestSignal& signal) {
    std::lock_guard<std::mutex> lock(g_audioLock);
    return g_audio.Open(sampleRate, frameSize, signal);
}

std::vector<uint8_t> MakeTestAudioFrame(uint32_t number) {
    std::lock_guard<std::mutex> lock(g_audioLock);
    return g_audio.Frame(number);
}
