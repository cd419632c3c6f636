// What a session's audio player decoded (integrate_audio_player::set_decoded_tap), compared with
// the tones the test streamer encoded (tests/peers/streamer_media.h: amplitude 8000 in all).
#pragma once

#include "wine_gtest.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/peers/tone_fit.h"

// The left channel in 16-bit units, and of both channels the largest magnitude (full scale 1)
// and the samples beyond full scale or not numbers, gathered on the player's thread: read them
// once the player has stopped.
struct DecodedSound {
    std::vector<double> left;
    double peak = 0.0;
    long beyondFullScale = 0;

    static void Tap(void* context, const float* stereo, const int16_t* pcm, int frames) {
        auto* self = static_cast<DecodedSound*>(context);
        for (int i = 0; i < frames; ++i) {
            self->left.push_back(stereo ? stereo[2 * i] * 32768.0 : pcm[2 * i]);
        }
        for (int i = 0; i < frames * 2; ++i) {
            const double s = stereo ? double(stereo[i]) : pcm[i] / 32768.0;
            if (!(s >= -1.0 && s <= 1.0)) {
                ++self->beyondFullScale;  // NaN fails both comparisons
            } else if (std::fabs(s) > self->peak) {
                self->peak = std::fabs(s);
            }
        }
    }

    // Nothing went to the output beyond full scale (or as a NaN or an infinity).
    void ExpectWithinFullScale() const {
        printf("[ PEAK     ] %.3f of full scale, %ld samples beyond\n", peak, beyondFullScale);
        EXPECT_FALSE(left.empty());
        EXPECT_EQ(beyondFullScale, 0);
        EXPECT_LE(peak, 1.0);
    }

    // Sound that came whole (a TCP stream decoded from its first frame): signal-to-noise above
    // what the codec gives at 160 bytes a frame (less a margin), each tone at its amplitude, a
    // single tone at its frequency. The first frames (the coder's warm-up) are left out.
    void ExpectTones(int rate, int frameSize, const std::vector<double>& hertz) const {
        ASSERT_GT(left.size(), size_t(frameSize) * 20);
        const std::vector<double> settled(left.begin() + frameSize * 4, left.end());
        const cvr::peers::ToneFit fit = cvr::peers::FitTones(settled, rate, hertz);
        printf("[ SNR      ] %d/%d, %zu tones: %.1f dB\n", rate, frameSize, hertz.size(),
               fit.snrDb);
        EXPECT_GT(fit.snrDb, 25.0);
        const double each = 8000.0 / double(hertz.size());
        for (double a : fit.amplitude) {
            EXPECT_NEAR(a, each, each * 0.15);
        }
        if (hertz.size() == 1) {
            EXPECT_NEAR(fit.zeroCrossingHz, hertz[0], hertz[0] * 0.01);
        }
    }

    // Sound joined in the middle of a call's stream, which may lose a package that comes too
    // late: after `warmUp` frames (the decoder's band energies start from silence), at least
    // 80 % of the frames carry the tones (each frame fitted on its own, 20 dB and more).
    void ExpectTonesByFrame(int rate, int frameSize, const std::vector<double>& hertz,
                            int warmUp) const {
        ASSERT_GT(left.size(), size_t(frameSize) * size_t(warmUp + 20));
        const std::vector<double> settled(left.begin() + long(frameSize) * warmUp, left.end());
        const cvr::peers::FramesFit fit = cvr::peers::FitTonesByFrame(
            settled, rate, frameSize, hertz, 8000.0 / double(hertz.size()), 20.0);
        printf("[ SNR      ] %d/%d: %zu of %zu frames carry the tones, median %.1f dB\n", rate,
               frameSize, fit.carrying, fit.frames, fit.medianSnrDb);
        EXPECT_GE(fit.carrying * 10, fit.frames * 8);
    }
};
