#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compat/celt/celt.h"

TEST(Celt, ModesTheCoderCannotHandleAreRefused) {
    struct Case {
        int rate, frame;
        bool ok;
    } cases[] = {
        {48000, 480, true},   {48000, 960, true},    {32000, 320, true},  {48000, 120, true},
        {44100, 441, false},  {48000, 256, false},   {48000, 512, false}, {44100, 512, false},
        {48000, 1024, false}, {0, 480, false},       {48000, 0, false},   {-48000, 480, false},
        {48000, -480, false}, {200000, 2000, false},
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
