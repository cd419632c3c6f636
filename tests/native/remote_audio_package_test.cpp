#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/celt/celt.h"
#include "compat/celt/celt_guard.h"
#include "remote/portable/audio_package.h"
#include "tests/peers/call_streamer.h"
#include "tests/peers/streamer_media.h"
#include "tests/peers/tone_fit.h"

namespace {

using cvr::remote::AudioFrameSpan;

TEST(AudioPackage, TcpHeaderIsLittleEndian) {
    const uint8_t bytes[8] = {0x10, 0x02, 0, 0, 0x78, 0x56, 0x34, 0x12};
    const auto header = cvr::remote::DecodeAudioPackageHeader(bytes);
    EXPECT_EQ(header.length, 0x210u);
    EXPECT_EQ(header.timestamp, 0x12345678u);
    uint8_t back[8];
    cvr::remote::EncodeAudioPackageHeader(header, back);
    EXPECT_EQ(memcmp(back, bytes, 8), 0);
}

std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Packages are copied into buffers of exactly their size, so any read past the end is caught by
// the address sanitizer.
TEST(AudioPackage, PeerToPeerFramesAreCheckedAgainstThePackage) {
    const std::vector<uint8_t> a(5, 0xAA), b(3, 0xBB);
    struct Case {
        const char* name;
        std::vector<uint8_t> package;
        int framesPerPackage;
        bool ok;
        int count;
        AudioFrameSpan first, second;
    };
    const Case cases[] = {
        {"one frame is the whole package", a, 1, true, 1, {0, 5}, {}},
        {"empty package", {}, 2, true, 0, {}, {}},
        {"two frames", Join({Le32(5), a, Le32(3), b}), 2, true, 2, {4, 5}, {13, 3}},
        {"two frames, trailing byte",
         Join({Le32(5), a, Le32(3), b, {0}}),
         2,
         true,
         2,
         {4, 5},
         {13, 3}},
        {"two frames, second empty", Join({Le32(5), a, Le32(0)}), 2, true, 2, {4, 5}, {13, 0}},
        {"first length lies", Join({Le32(6), a, Le32(3), b}), 2, false, 0, {}, {}},
        {"first length huge", Join({Le32(0xFFFFFFFF), a}), 2, false, 0, {}, {}},
        {"second length lies", Join({Le32(5), a, Le32(4), b}), 2, false, 0, {}, {}},
        {"second length missing", Join({Le32(5), a}), 2, false, 0, {}, {}},
        {"second length cut", Join({Le32(5), a, {3, 0}}), 2, false, 0, {}, {}},
        {"shorter than a length", {1, 0, 0}, 2, false, 0, {}, {}},
        {"other count: one frame behind its length", Join({Le32(5), a, b}), 3, true, 1, {4, 5}, {}},
        {"other count: length lies", Join({Le32(9), a}), 0, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> exact(
            new uint8_t[c.package.size() + (c.package.empty() ? 1 : 0)]);
        if (!c.package.empty()) {
            memcpy(exact.get(), c.package.data(), c.package.size());
        }
        AudioFrameSpan frames[2];
        int count = -1;
        EXPECT_EQ(cvr::remote::SplitP2PAudioPackage(exact.get(), c.package.size(),
                                                    c.framesPerPackage, frames, &count),
                  c.ok);
        EXPECT_EQ(count, c.count);
        if (c.count >= 1) {
            EXPECT_EQ(frames[0].offset, c.first.offset);
            EXPECT_EQ(frames[0].length, c.first.length);
        }
        if (c.count == 2) {
            EXPECT_EQ(frames[1].offset, c.second.offset);
            EXPECT_EQ(frames[1].length, c.second.length);
        }
    }
}

TEST(AudioPackage, LateRuleWithVideoTimestamps) {
    struct Case {
        uint32_t timestamp, presentation;
        bool inTime;
    };
    const Case cases[] = {
        {1000, 1000, true}, {1000, 1200, true},        {1000, 1201, false},
        {1500, 1000, true}, {0xFFFFFFC0u, 0x40, true}, {0xFFFFFFC0u, 0x100, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cvr::remote::AudioInTimeWithVideo(c.timestamp, c.presentation), c.inTime)
            << c.timestamp << " " << c.presentation;
    }
}

TEST(AudioPackage, LateRuleByArrivalKeepsTheEarliestOffset) {
    cvr::remote::AudioArrivalClock clock;
    // Local clock 5000 ahead of the streamer's; steps of (now, timestamp, in time).
    struct Step {
        uint32_t now, timestamp;
        bool inTime;
    };
    const Step steps[] = {
        {5000, 0, true},     // first package sets the base
        {5150, 0, true},     // 150 ms behind
        {5199, 0, true},     // 199 ms behind
        {5200, 0, false},    // 200 ms behind: late
        {5300, 400, true},   // arrived early: the base moves down by 100
        {5499, 400, true},   // 199 behind the new base
        {5500, 400, false},  // 200 behind it
    };
    for (const Step& s : steps) {
        EXPECT_EQ(clock.InTime(s.now, s.timestamp), s.inTime) << s.now << " " << s.timestamp;
    }
    // Clocks that wrap around keep working.
    cvr::remote::AudioArrivalClock wrapped;
    EXPECT_TRUE(wrapped.InTime(0xFFFFFFF0u, 10));
    EXPECT_TRUE(wrapped.InTime(0x00000050u, 100));
    EXPECT_FALSE(wrapped.InTime(0x00000200u, 100));
}

TEST(AudioPackage, StereoFloatIsWrittenInTheDeviceLayout) {
    const float in[4] = {0.5f, -0.25f, 2.0f, -2.0f};  // two frames, the second clamped
    struct Case {
        const char* name;
        cvr::remote::SampleLayout layout;
        std::vector<uint8_t> expected;
    };
    auto f32 = [](std::initializer_list<float> v) {
        std::vector<uint8_t> out(v.size() * 4);
        size_t i = 0;
        for (float x : v) {
            memcpy(out.data() + 4 * i++, &x, 4);
        }
        return out;
    };
    const Case cases[] = {
        {"float stereo", {2, 32, 32, true}, f32({0.5f, -0.25f, 1.0f, -1.0f})},
        {"float mono", {1, 32, 32, true}, f32({0.125f, 0.0f})},
        {"float 4 channels", {4, 32, 32, true}, f32({0.5f, -0.25f, 0, 0, 1.0f, -1.0f, 0, 0})},
        {"pcm 16", {2, 16, 16, false}, {0x00, 0x40, 0x00, 0xE0, 0xFF, 0x7F, 0x00, 0x80}},
        {"pcm 24",
         {2, 24, 24, false},
         {0x00, 0x00, 0x40, 0x00, 0x00, 0xE0, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}},
        {"pcm 32",
         {2, 32, 32, false},
         {0, 0, 0, 0x40, 0, 0, 0, 0xE0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cvr::remote::SampleLayoutSupported(c.layout));
        ASSERT_EQ(cvr::remote::SampleLayoutFrameBytes(c.layout) * 2, c.expected.size());
        std::vector<uint8_t> out(c.expected.size(), 0xCC);
        cvr::remote::ConvertStereoFloat(in, 2, c.layout, out.data());
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_FALSE(cvr::remote::SampleLayoutSupported({2, 64, 64, true}));
    EXPECT_FALSE(cvr::remote::SampleLayoutSupported({2, 8, 8, false}));
    EXPECT_FALSE(cvr::remote::SampleLayoutSupported({0, 32, 32, true}));
}

TEST(AudioPackage, NaNIsSilenceAndInfinitiesAreClamped) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Frames: (NaN, NaN), (+inf, -inf), (+inf, +inf): the mean of the second is NaN too.
    const float in[6] = {nan, nan, inf, -inf, inf, inf};
    float stereo[6];
    cvr::remote::ConvertStereoFloat(in, 3, {2, 32, 32, true}, reinterpret_cast<uint8_t*>(stereo));
    const float stereoExpected[6] = {0.0f, 0.0f, 1.0f, -1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(stereo[i], stereoExpected[i]) << i;
    }
    float mono[3];
    cvr::remote::ConvertStereoFloat(in, 3, {1, 32, 32, true}, reinterpret_cast<uint8_t*>(mono));
    EXPECT_EQ(mono[0], 0.0f);
    EXPECT_EQ(mono[1], 0.0f);
    EXPECT_EQ(mono[2], 1.0f);
    int16_t pcm[6];
    cvr::remote::ConvertStereoFloat(in, 3, {2, 16, 16, false}, reinterpret_cast<uint8_t*>(pcm));
    const int16_t pcmExpected[6] = {0, 0, 32767, -32768, 32767, 32767};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pcm[i], pcmExpected[i]) << i;
    }
}

TEST(AudioPackage, DecodedSamplesAreLimitedToFullScale) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const float tiny = 1e-40f;  // subnormal
    struct Case {
        float in, out;
    } cases[] = {
        {0.5f, 0.5f},     {-0.25f, -0.25f}, {1.0f, 1.0f},   {-1.0f, -1.0f},
        {0.0f, 0.0f},     {tiny, tiny},     {-tiny, -tiny}, {std::nextafter(1.0f, 2.0f), 1.0f},
        {65536.0f, 1.0f}, {-3e38f, -1.0f},  {inf, 1.0f},    {-inf, -1.0f},
        {nan, 0.0f},      {-nan, 0.0f},
    };
    // Every case at every position of a buffer whose length is no multiple of a vector's.
    constexpr size_t kLength = 19;
    for (const Case& c : cases) {
        for (size_t at = 0; at < kLength; ++at) {
            std::vector<float> samples(kLength, 0.75f);
            samples[at] = c.in;
            cvr::remote::ClampToFullScale(samples.data(), samples.size());
            for (size_t i = 0; i < kLength; ++i) {
                EXPECT_EQ(samples[i], i == at ? c.out : 0.75f) << c.in << " at " << at << ", " << i;
            }
        }
    }
    cvr::remote::ClampToFullScale(nullptr, 0);
}

// Consecutive CELT frames of a stereo tone, made by the test streamer's own encoder (the coder
// predicts each frame from the last, so frames are decoded in the order they were made).
std::vector<std::vector<uint8_t>> EncodeTone(int rate, int frameSize, int count,
                                             const AudioTestSignal& signal = {}) {
    std::vector<std::vector<uint8_t>> frames;
    EXPECT_TRUE(UseCeltAudio(rate, frameSize, signal));
    for (int f = 0; f < count; ++f) {
        frames.push_back(MakeTestAudioFrame(uint32_t(f)));
    }
    return frames;
}

TEST(AudioFrameDecoder, DecodesIntoItsScratchAndAsSixteenBits) {
    cvr::remote::AudioFrameDecoder decoder;
    int stage = 0;
    ASSERT_EQ(decoder.Open(48000, 480, &stage), CELT_OK);
    EXPECT_FALSE(decoder.guards_pitch());
    const auto frames = EncodeTone(48000, 480, 5);
    float peak = 0;
    for (int f = 0; f < 4; ++f) {
        ASSERT_EQ(frames[f].size(), 160u);
        ASSERT_EQ(decoder.DecodeFloat(frames[f].data(), frames[f].size()), CELT_OK);
    }
    for (int i = 0; i < 960; ++i) {
        peak = std::max(peak, std::fabs(decoder.scratch()[i]));
    }
    // The tone's amplitude is 8000 / 32768.
    EXPECT_GT(peak, 0.15f);
    EXPECT_LT(peak, 0.35f);
    std::vector<int16_t> pcm(960);
    EXPECT_EQ(decoder.Decode16(frames[4].data(), frames[4].size(), pcm.data()), CELT_OK);
}

// What the library refuses fails at the mode with the library's own error; a mode whose
// creation would write past the end of one of the library's tables never reaches it.
TEST(AudioFrameDecoder, ModesTheLibraryRefusesFailAtTheMode) {
    const int modes[][3] = {
        {16000, 320, CELT_BAD_ARG},     {8000, 160, CELT_BAD_ARG},
        {22050, 441, CELT_BAD_ARG},     {48000, 2048, CELT_BAD_ARG},
        {48000, 441, CELT_BAD_ARG},     {192000, 960, CELT_BAD_ARG},
        {0, 480, CELT_BAD_ARG},         {96000, 138, CELT_INVALID_MODE},
        {64000, 92, CELT_INVALID_MODE}, {88200, 104, CELT_INVALID_MODE},
    };
    for (const auto& m : modes) {
        cvr::remote::AudioFrameDecoder decoder;
        int stage = 0;
        EXPECT_EQ(decoder.Open(m[0], m[1], &stage), m[2]) << m[0] << "/" << m[1];
        EXPECT_EQ(stage, 1);
        EXPECT_FALSE(decoder.IsOpen());
        EXPECT_EQ(decoder.DecodeFloat(reinterpret_cast<const uint8_t*>("x"), 1),
                  CELT_INVALID_STATE);
    }
}

// Known sound from the streamer's encoder goes through the client's package reading (the TCP
// header, or the peer-to-peer package with one or two frames) and its decoder, float and 16-bit,
// and comes out as the tones that went in. The threshold is what the codec gives at 160 bytes a
// frame (128 kbit/s at 48000/480): 28.6 to 41.3 dB measured over this table; the ratios are
// printed.
TEST(AudioPath, StreamerSoundComesOutAtEveryRateAndFrameSize) {
    struct Signal {
        const char* name;
        std::vector<double> hertz;
    };
    const Signal signals[] = {{"sine", {1000.0}}, {"chord", {440.0, 554.37, 659.26}}};
    const int rates[] = {32000, 44100, 48000};
    const int frameSizes[] = {256, 480, 512};
    constexpr int kFrames = 60, kSkip = 4;  // the first frames carry the coder's warm-up
    constexpr double kMinSnrDb = 25.0;
    for (const Signal& sig : signals) {
        for (int rate : rates) {
            for (int frameSize : frameSizes) {
                for (int perPackage : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << sig.name << " " << rate << "/" << frameSize
                                                    << ", " << perPackage << " a package");
                    AudioTestSignal signal;
                    signal.hertz = sig.hertz;
                    const auto frames = EncodeTone(rate, frameSize, kFrames, signal);
                    cvr::remote::AudioFrameDecoder floats, shorts;
                    int stage = 0;
                    ASSERT_EQ(floats.Open(rate, frameSize, &stage), CELT_OK);
                    ASSERT_EQ(shorts.Open(rate, frameSize, &stage), CELT_OK);
                    std::vector<double> left, right;
                    std::vector<int16_t> pcm(size_t(frameSize) * 2);
                    auto play = [&](const uint8_t* data, size_t length, int index) {
                        ASSERT_EQ(floats.DecodeFloat(data, length), CELT_OK);
                        ASSERT_EQ(shorts.Decode16(data, length, pcm.data()), CELT_OK);
                        if (index < kSkip) {
                            return;
                        }
                        for (int i = 0; i < frameSize; ++i) {
                            left.push_back(floats.scratch()[2 * i] * 32768.0);
                            right.push_back(pcm[size_t(2 * i + 1)]);
                        }
                    };
                    for (int f = 0; f < kFrames; f += perPackage) {
                        if (perPackage == 1) {
                            // TCP: header, then the frame.
                            uint8_t header[cvr::remote::kAudioHeaderSize];
                            cvr::remote::EncodeAudioPackageHeader(
                                {uint32_t(frames[f].size()), uint32_t(f * 10)}, header);
                            const auto h = cvr::remote::DecodeAudioPackageHeader(header);
                            ASSERT_EQ(h.length, frames[f].size());
                            play(frames[f].data(), h.length, f);
                            continue;
                        }
                        // Peer-to-peer: the streamer's two-frame package, split by the client.
                        const auto package =
                            cvr::peers::CallStreamer::SoundPackage(frames[f], frames[f + 1], 2);
                        AudioFrameSpan spans[2];
                        int count = 0;
                        ASSERT_TRUE(cvr::remote::SplitP2PAudioPackage(
                            package.data(), package.size(), 2, spans, &count));
                        ASSERT_EQ(count, 2);
                        for (int i = 0; i < 2; ++i) {
                            play(package.data() + spans[i].offset, spans[i].length, f + i);
                        }
                    }
                    const double each = 8000.0 / double(sig.hertz.size());
                    for (const auto* channel : {&left, &right}) {
                        const cvr::peers::ToneFit fit =
                            cvr::peers::FitTones(*channel, rate, sig.hertz);
                        printf("[ SNR      ] %s %d/%d %d a package: %.1f dB\n", sig.name, rate,
                               frameSize, perPackage, fit.snrDb);
                        EXPECT_GT(fit.snrDb, kMinSnrDb);
                        for (double a : fit.amplitude) {
                            EXPECT_NEAR(a, each, each * 0.15);
                        }
                        if (sig.hertz.size() == 1) {
                            EXPECT_NEAR(fit.zeroCrossingHz, sig.hertz[0], sig.hertz[0] * 0.01);
                        }
                    }
                }
            }
        }
    }
}

// Runs `body` in a child process; true when the child ended normally with status 0.
template <typename F>
bool SurvivesInChild(F body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Random frames in modes whose pitch predictor has no room: the library crashes on those that
// ask for it, so the decoder keeps them away (an error, logged by the player) and plays the rest.
TEST(AudioFrameDecoder, FramesThatWouldCrashTheLibraryAreKeptFromIt) {
    const int modes[][2] = {{48000, 960}, {48000, 1024}, {44100, 900}, {32000, 686}};
    for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << m[0] << "/" << m[1]);
        EXPECT_TRUE(SurvivesInChild([&] {
            cvr::remote::AudioFrameDecoder decoder;
            int stage = 0;
            if (decoder.Open(m[0], m[1], &stage) != CELT_OK || !decoder.guards_pitch()) {
                _exit(2);
            }
            std::mt19937 random{uint32_t(m[1])};
            std::vector<int16_t> pcm(size_t(m[1]) * 2);
            int refused = 0, played = 0;
            for (int i = 0; i < 400; ++i) {
                std::vector<uint8_t> frame(1 + random() % 300);
                for (uint8_t& b : frame) {
                    b = uint8_t(random());
                }
                const int rc = i % 2 ? decoder.DecodeFloat(frame.data(), frame.size())
                                     : decoder.Decode16(frame.data(), frame.size(), pcm.data());
                if (rc == CELT_CORRUPTED_DATA) {
                    ++refused;
                } else if (rc == CELT_OK) {
                    ++played;
                } else {
                    _exit(3);
                }
            }
            // About 5 of 16 random frames ask for the pitch predictor.
            _exit(refused > 60 && played > 200 ? 0 : 4);
        }));
    }
}

// Every one-byte frame, in modes where some of them make the library read raw bits from before
// the frame's start and abort, and in the usual mode: refused before the library, not a crash.
TEST(AudioFrameDecoder, OneByteFramesAreKeptFromTheLibrary) {
    const int modes[][2] = {{96000, 1024}, {64000, 928}, {80000, 960}, {48000, 480}};
    for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << m[0] << "/" << m[1]);
        EXPECT_TRUE(SurvivesInChild([&] {
            cvr::remote::AudioFrameDecoder decoder;
            int stage = 0;
            if (decoder.Open(m[0], m[1], &stage) != CELT_OK) {
                _exit(2);
            }
            std::vector<int16_t> pcm(size_t(m[1]) * 2);
            for (int value = 0; value < 256; ++value) {
                const uint8_t frame[1] = {uint8_t(value)};
                if (decoder.DecodeFloat(frame, 1) != CELT_CORRUPTED_DATA ||
                    decoder.Decode16(frame, 1, pcm.data()) != CELT_CORRUPTED_DATA) {
                    _exit(3);
                }
            }
            _exit(0);
        }));
    }
}

// The frames the library's own encoder writes in those modes never ask for the predictor, so
// the check costs a real stream nothing (the sound: a chord with pulses).
TEST(AudioFrameDecoder, TheEncodersFramesPassThePitchCheck) {
    const int modes[][3] = {{48000, 960, 0}, {48000, 1024, 0}, {32000, 686, 0}, {44100, 900, 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << m[0] << "/" << m[1]);
        int error = 0;
        CELTMode* mode = celt_mode_create(m[0], m[1], &error);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(cvr::celt::PitchFitsMode(mode), m[2] == 1);
        CELTEncoder* encoder = celt_encoder_create(mode, 2, &error);
        std::vector<int16_t> pcm(size_t(m[1]) * 2);
        int withPitch = 0;
        for (int f = 0; f < 200; ++f) {
            for (int i = 0; i < m[1]; ++i) {
                const long n = long(f) * m[1] + i;
                const double t = double(n) / m[0];
                const double v = 0.3 * std::sin(2 * M_PI * 220 * t) +
                                 0.2 * std::sin(2 * M_PI * 330 * t) +
                                 (n % (m[0] / 150) < 3 ? 0.5 : 0.0);
                pcm[size_t(2 * i)] = pcm[size_t(2 * i + 1)] = int16_t(12000 * v);
            }
            uint8_t frame[160];
            ASSERT_EQ(celt_encode(encoder, pcm.data(), nullptr, frame, 160), 160);
            withPitch += cvr::celt::FrameUsesPitch(frame, 160);
        }
        EXPECT_EQ(withPitch, 0);
        celt_encoder_destroy(encoder);
        celt_mode_destroy(mode);
    }
}

// Frames from a broken or hostile sender: refused before the library, or decoded to some sound
// without harm (the library reports no damaged frame; the player plays what comes out).
TEST(AudioFrameDecoder, BadFramesFailOrDecodeWithoutHarm) {
    const auto frames = EncodeTone(48000, 480, 2);
    std::vector<uint8_t> random(700);
    std::mt19937 generator(7);
    for (uint8_t& b : random) {
        b = uint8_t(generator());
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int expected;
    };
    const Case cases[] = {
        {"empty", {}, CELT_BAD_ARG},
        {"over 2048 bytes", std::vector<uint8_t>(2049, 0x5A), CELT_BAD_ARG},
        {"2048 bytes", std::vector<uint8_t>(2048, 0x5A), CELT_OK},
        {"one byte", {0x80}, CELT_CORRUPTED_DATA},
        {"two bytes", {0x80, 0x01}, CELT_OK},
        {"truncated", std::vector<uint8_t>(frames[1].begin(), frames[1].begin() + 40), CELT_OK},
        {"random bytes", random, CELT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvr::remote::AudioFrameDecoder decoder;
        int stage = 0;
        ASSERT_EQ(decoder.Open(48000, 480, &stage), CELT_OK);
        ASSERT_EQ(decoder.DecodeFloat(frames[0].data(), frames[0].size()), CELT_OK);
        // An exact copy: a read past the end would be caught in our code.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.frame.size() + 1]);
        if (!c.frame.empty()) {
            memcpy(exact.get(), c.frame.data(), c.frame.size());
        }
        EXPECT_EQ(decoder.DecodeFloat(c.frame.empty() ? nullptr : exact.get(), c.frame.size()),
                  c.expected);
        if (c.expected == CELT_OK) {
            int beyond = 0;
            for (int i = 0; i < 960; ++i) {
                EXPECT_TRUE(std::isfinite(decoder.scratch()[i]));
                beyond += std::fabs(decoder.scratch()[i]) > 1.0f ? 1 : 0;
            }
            EXPECT_EQ(beyond, 0) << "samples beyond full scale";
        }
    }
}

// A stream of random bytes, as a foreign or broken sender sends it, decodes to full-scale noise
// at the most: the library's own output for such frames reaches far beyond full scale.
TEST(AudioFrameDecoder, RandomFramesStayWithinFullScale) {
    struct Mode {
        int rate, frameSize;
    } modes[] = {{48000, 480}, {44100, 512}, {32000, 256}, {96000, 960}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::to_string(m.rate) + "/" + std::to_string(m.frameSize));
        cvr::remote::AudioFrameDecoder decoder;
        int stage = 0;
        ASSERT_EQ(decoder.Open(m.rate, m.frameSize, &stage), CELT_OK);
        std::mt19937 generator(uint32_t(m.rate + m.frameSize));
        std::vector<uint8_t> frame(160);
        size_t beyond = 0, decoded = 0;
        for (int f = 0; f < 300; ++f) {
            for (uint8_t& b : frame) {
                b = uint8_t(generator());
            }
            if (decoder.DecodeFloat(frame.data(), frame.size()) != CELT_OK) {
                continue;  // refused before the library (the pitch check)
            }
            ++decoded;
            for (int i = 0; i < m.frameSize * 2; ++i) {
                const float s = decoder.scratch()[i];
                if (!(s >= -1.0f && s <= 1.0f)) {
                    ++beyond;
                }
            }
        }
        EXPECT_GT(decoded, 0u);
        EXPECT_EQ(beyond, 0u) << "samples beyond full scale in " << decoded << " frames";
    }
}

}  // namespace
