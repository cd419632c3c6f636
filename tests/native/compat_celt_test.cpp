#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "compat/celt/celt.h"

TEST(Celt, ModesTheCoderCannotHandleAreRefused) {
    struct Case {
        int rate, frame;
        bool ok;
    } cases[] = {
        {48000, 480, true},
        {48000, 960, true},
        {32000, 320, true},
        {48000, 120, true},
        {44100, 441, false},
        {48000, 256, false},
        {48000, 512, false},
        {44100, 512, false},
        {48000, 1024, false},
        {0, 480, false},
        {48000, 0, false},
        {-48000, 480, false},
        {48000, -480, false},
        {200000, 2000, false},
        // Frames of 2.5 to 20 ms whose decoder breaks on packets from the network, or whose
        // mode creation frees invalid pointers inside libopus.
        {8000, 80, false},
        {12000, 240, false},
        {16000, 160, false},
        {24000, 480, false},
        {25600, 512, false},
        {8800, 44, false},
        {17600, 44, false},
        {88000, 220, false},
        {48000, 240, true},
        {32000, 640, true},
    };
    for (const auto& c : cases) {
        int error = 12345;
        CELTMode* mode = celt_mode_create(c.rate, c.frame, &error);
        EXPECT_EQ(mode != nullptr, c.ok) << c.rate << "/" << c.frame;
        EXPECT_EQ(error == CELT_OK, c.ok) << c.rate << "/" << c.frame;
        celt_mode_destroy(mode);
    }
    EXPECT_EQ(celt_mode_create(48000, 512, nullptr), nullptr);
}

TEST(Celt, StereoRoundTripKeepsTheSignal) {
    const int rate = 48000, frame = 480;
    int error = 0;
    CELTMode* mode = celt_mode_create(rate, frame, &error);
    ASSERT_NE(mode, nullptr);
    CELTEncoder* enc = celt_encoder_create(mode, 2, &error);
    ASSERT_NE(enc, nullptr);
    CELTDecoder* dec = celt_decoder_create(mode, 2, &error);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(celt_decoder_create(mode, 3, &error), nullptr);
    EXPECT_EQ(error, CELT_BAD_ARG);

    std::vector<celt_int16> pcm(frame * 2), out(frame * 2);
    std::vector<float> outf(frame * 2);
    unsigned char packet[CELT_MAX_FRAME_BYTES];
    double energy_in = 0, energy_out = 0;
    for (int f = 0; f < 20; ++f) {
        for (int i = 0; i < frame; ++i) {
            double t = static_cast<double>(f * frame + i) / rate;
            pcm[i * 2] = static_cast<celt_int16>(8000 * std::sin(2 * M_PI * 440 * t));
            pcm[i * 2 + 1] = static_cast<celt_int16>(8000 * std::sin(2 * M_PI * 660 * t));
        }
        int bytes = celt_encode(enc, pcm.data(), nullptr, packet, 160);
        ASSERT_GT(bytes, 0);
        ASSERT_LE(bytes, 160);
        ASSERT_EQ(celt_decode(dec, packet, bytes, out.data()), CELT_OK);
        if (f >= 5)
            for (int i = 0; i < frame * 2; ++i) {
                energy_in += double(pcm[i]) * pcm[i];
                energy_out += double(out[i]) * out[i];
            }
        ASSERT_EQ(celt_decode_float(dec, packet, bytes, outf.data()), CELT_OK);
        for (float s : outf)
            ASSERT_LE(std::fabs(s), 1.5f);
    }
    // Same loudness within 6 dB.
    EXPECT_GT(energy_out, energy_in * 0.25);
    EXPECT_LT(energy_out, energy_in * 4.0);

    // Bad arguments and damaged input are errors, not crashes.
    EXPECT_LT(celt_decode(dec, packet, 0, out.data()), 0);
    EXPECT_LT(celt_decode(dec, packet, CELT_MAX_FRAME_BYTES + 1, out.data()), 0);
    EXPECT_LT(celt_decode(nullptr, packet, 10, out.data()), 0);
    EXPECT_EQ(celt_decode(dec, nullptr, 0, out.data()), CELT_OK);  // concealment
    EXPECT_LT(celt_encode(enc, pcm.data(), nullptr, packet, 5000), 0);
    EXPECT_LT(celt_encode(enc, pcm.data(), out.data(), packet, 100), 0);

    celt_decoder_destroy(dec);
    celt_encoder_destroy(enc);
    celt_mode_destroy(mode);
}

namespace {

// Decodes random packets in one mode; runs in a child process so that a crash, a sanitizer
// report or a hang fails the test instead of ending the run. Exit 0 when every decode returned.
[[noreturn]] void DecodeRandomPackets(int rate, int frame, int channels) {
    alarm(120);  // a hang ends the child with SIGALRM
    int error = 0;
    CELTMode* mode = celt_mode_create(rate, frame, &error);
    CELTDecoder* dec = mode ? celt_decoder_create(mode, channels, &error) : nullptr;
    if (!dec)
        _exit(3);
    std::mt19937 rng(static_cast<unsigned>(rate * 31 + frame * 7 + channels));
    std::vector<float> out(static_cast<size_t>(frame) * channels);
    std::vector<celt_int16> out16(out.size());
    unsigned char packet[CELT_MAX_FRAME_BYTES];
    for (int i = 0; i < 1500; ++i) {
        // Mostly short packets, as the stream carries them, and some of every length.
        const int length = 1 + static_cast<int>(rng() % (i % 3 == 0 ? CELT_MAX_FRAME_BYTES : 24));
        for (int j = 0; j < length; ++j)
            packet[j] = static_cast<unsigned char>(rng());
        if (i % 2)
            (void)celt_decode_float(dec, packet, length, out.data());
        else
            (void)celt_decode(dec, packet, length, out16.data());
    }
    celt_decoder_destroy(dec);
    celt_mode_destroy(mode);
    _exit(0);
}

std::set<std::pair<int, int>> ListedModes() {
    int count = 0;
    const CeltSupportedMode* modes = celt_supported_modes(&count);
    std::set<std::pair<int, int>> listed;
    for (int m = 0; m < count; ++m)
        listed.insert({modes[m].sample_rate, modes[m].frame_size});
    return listed;
}

}  // namespace

// Every accepted mode, mono and stereo, survives random packets; the 48 kHz modes of 2.5, 5,
// 10 and 20 ms are among them.
TEST(Celt, EveryAcceptedModeDecodesRandomPacketsSafely) {
    int count = 0;
    const CeltSupportedMode* modes = celt_supported_modes(&count);
    const std::set<std::pair<int, int>> listed = ListedModes();
    for (int frame : {120, 240, 480, 960})
        EXPECT_EQ(listed.count({48000, frame}), 1u) << frame;
    for (int m = 0; m < count; ++m) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(modes[m].sample_rate) + "/" +
                         std::to_string(modes[m].frame_size) + " channels " +
                         std::to_string(channels));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                DecodeRandomPackets(modes[m].sample_rate, modes[m].frame_size, channels);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        }
    }
}

// Every other mode on a grid of rates and frame sizes is refused before libopus sees it.
TEST(Celt, ModesOutsideTheListAreRefused) {
    const std::set<std::pair<int, int>> listed = ListedModes();
    int refused = 0;
    for (int rate = 4000; rate <= 192000; rate += 400) {
        for (int frame = 20; frame <= 2048; frame += 4) {
            if (listed.count({rate, frame}))
                continue;
            int error = CELT_OK;
            CELTMode* mode = celt_mode_create(rate, frame, &error);
            ASSERT_EQ(mode, nullptr) << rate << "/" << frame;
            ASSERT_EQ(error, CELT_INVALID_MODE) << rate << "/" << frame;
            ++refused;
        }
    }
    EXPECT_GT(refused, 100000);
}
