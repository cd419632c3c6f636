#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/celt/celt.h"
#include "remote/portable/audio_package.h"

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

// Consecutive CELT frames of a stereo tone (the coder predicts each frame from the last, so
// frames are decoded in the order they were made).
std::vector<std::vector<uint8_t>> EncodeTone(int rate, int frameSize, int count) {
    int error = 0;
    CELTMode* mode = celt_mode_create(rate, frameSize, &error);
    EXPECT_NE(mode, nullptr);
    CELTEncoder* encoder = celt_encoder_create(mode, 2, &error);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < count; ++f) {
        std::vector<int16_t> pcm(size_t(frameSize) * 2);
        for (int i = 0; i < frameSize; ++i) {
            pcm[size_t(i) * 2] = pcm[size_t(i) * 2 + 1] =
                int16_t(8000 * std::sin(2 * M_PI * 440.0 * (f * frameSize + i) / rate));
        }
        std::vector<uint8_t> frame(256);
        const int bytes =
            celt_encode(encoder, pcm.data(), nullptr, frame.data(), int(frame.size()));
        EXPECT_GT(bytes, 0);
        frame.resize(size_t(bytes > 0 ? bytes : 0));
        frames.push_back(frame);
    }
    celt_encoder_destroy(encoder);
    celt_mode_destroy(mode);
    return frames;
}

TEST(AudioFrameDecoder, DecodesIntoItsScratchAndAsSixteenBits) {
    cvr::remote::AudioFrameDecoder decoder;
    int stage = 0;
    ASSERT_EQ(decoder.Open(48000, 480, &stage), CELT_OK);
    const auto frames = EncodeTone(48000, 480, 5);
    float peak = 0;
    for (int f = 0; f < 4; ++f) {
        ASSERT_FALSE(frames[f].empty());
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
    EXPECT_NE(decoder.DecodeFloat(frames[0].data(), 0), CELT_OK);
    EXPECT_NE(decoder.DecodeFloat(frames[0].data(), cvr::remote::kAudioReceiveBuffer + 1), CELT_OK);
}

TEST(AudioFrameDecoder, ModesTheCoderCannotTakeFailAtTheMode) {
    for (int frameSize : {256, 512, 1024}) {
        cvr::remote::AudioFrameDecoder decoder;
        int stage = 0;
        EXPECT_EQ(decoder.Open(48000, frameSize, &stage), CELT_INVALID_MODE) << frameSize;
        EXPECT_EQ(stage, 1);
        EXPECT_FALSE(decoder.IsOpen());
        EXPECT_EQ(decoder.DecodeFloat(reinterpret_cast<const uint8_t*>("x"), 1),
                  CELT_INVALID_STATE);
    }
}

}  // namespace
