// The CELT 0.7 library as the client and the test streamer call it, and the checks the project
// puts in front of its decoder (compat/celt/celt_guard.h).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compat/celt/celt.h"
#include "compat/celt/celt_guard.h"

namespace {

TEST(Celt, TheLibraryTakesRatesOf32To96KilohertzAndEvenFramesOf64To1024) {
    struct Case {
        int rate, frame;
        bool ok;
    } cases[] = {
        {48000, 480, true},  {48000, 512, true},   {44100, 512, true},   {32000, 256, true},
        {48000, 960, true},  {96000, 1024, true},  {32000, 64, true},    {44100, 441, false},
        {48000, 62, false},  {48000, 1026, false}, {48000, 2048, false}, {31999, 256, false},
        {96001, 480, false}, {16000, 320, false},  {8000, 160, false},   {0, 480, false},
        {48000, 0, false},   {-48000, 480, false}, {48000, -480, false},
    };
    for (const auto& c : cases) {
        int error = 12345;
        CELTMode* mode = celt_mode_create(c.rate, c.frame, &error);
        EXPECT_EQ(mode != nullptr, c.ok) << c.rate << "/" << c.frame;
        EXPECT_EQ(error, c.ok ? CELT_OK : CELT_BAD_ARG) << c.rate << "/" << c.frame;
        if (mode) {
            celt_int32 value = 0;
            EXPECT_EQ(celt_mode_info(mode, CELT_GET_FRAME_SIZE, &value), CELT_OK);
            EXPECT_EQ(value, c.frame);
            celt_mode_destroy(mode);
        }
    }
    EXPECT_EQ(celt_mode_create(48000, 2048, nullptr), nullptr);
    EXPECT_STREQ(celt_strerror(CELT_BAD_ARG), "invalid argument");
}

TEST(Celt, StereoRoundTripKeepsTheSignal) {
    const int rate = 48000, frame = 480;
    int error = 0;
    CELTMode* mode = celt_mode_create(rate, frame, &error);
    ASSERT_NE(mode, nullptr);
    CELTEncoder* enc = celt_encoder_create(mode, 2, &error);
    CELTDecoder* dec = celt_decoder_create(mode, 2, &error);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(celt_decoder_create(mode, 3, &error), nullptr);
    EXPECT_EQ(error, CELT_BAD_ARG);
    std::vector<celt_int16> pcm(frame * 2), out(frame * 2);
    std::vector<float> outf(frame * 2);
    // 1 kHz left, 1.5 kHz right; the last frames are compared after the coder settled, with the
    // decoder's delay found by search.
    std::vector<double> sent, got;
    for (int f = 0; f < 20; ++f) {
        for (int i = 0; i < frame; ++i) {
            const double t = double(f * frame + i) / rate;
            pcm[i * 2] = static_cast<celt_int16>(8000 * std::sin(2 * M_PI * 1000 * t));
            pcm[i * 2 + 1] = static_cast<celt_int16>(8000 * std::sin(2 * M_PI * 1500 * t));
            sent.push_back(pcm[i * 2]);
        }
        unsigned char packet[160];
        ASSERT_EQ(celt_encode(enc, pcm.data(), nullptr, packet, 160), 160);
        ASSERT_EQ(celt_decode(dec, packet, 160, out.data()), CELT_OK);
        for (int i = 0; i < frame; ++i) {
            got.push_back(out[i * 2]);
        }
    }
    double best = -1000;
    for (size_t delay = 0; delay < 1024; ++delay) {
        double signal = 0, noise = 0;
        for (size_t n = 10 * frame; n + delay < got.size(); ++n) {
            signal += sent[n] * sent[n];
            noise += (got[n + delay] - sent[n]) * (got[n + delay] - sent[n]);
        }
        best = std::max(best, 10 * std::log10(signal / (noise + 1e-9)));
    }
    printf("[ SNR      ] 48000/480, 160 bytes a frame: %.1f dB\n", best);
    EXPECT_GT(best, 20.0);
    // Concealment of a lost frame, and the errors the library does report.
    EXPECT_EQ(celt_decode(dec, nullptr, 0, out.data()), CELT_OK);
    EXPECT_EQ(celt_decode_float(dec, nullptr, 0, outf.data()), CELT_OK);
    unsigned char packet[4] = {1, 2, 3, 4};
    EXPECT_EQ(celt_decode(dec, packet, -1, out.data()), CELT_BAD_ARG);
    EXPECT_EQ(celt_decode(dec, packet, 4, nullptr), CELT_BAD_ARG);
    celt_decoder_destroy(dec);
    celt_encoder_destroy(enc);
    celt_mode_destroy(mode);
}

// The modes whose creation writes one value past the end of the library's allocation table
// (each was seen with valgrind: "Invalid write of size 2" inside celt_mode_create; the others
// here were seen clean), and the modes the library itself refuses, which build nothing.
TEST(CeltGuard, ModesWhoseCreationWritesPastATableAreKnown) {
    struct Case {
        int rate, frame;
        bool creatable;
    } cases[] = {
        {96000, 138, false}, {64000, 92, false},  {88200, 104, false}, {91041, 92, false},
        {55998, 66, false},  {70677, 124, false}, {48000, 480, true},  {44100, 512, true},
        {32000, 256, true},  {48000, 64, true},   {95930, 136, true},  {95930, 140, true},
        {95890, 138, true},  {96000, 1024, true}, {16000, 320, true},  {96000, 139, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cvr::celt::ModeCanBeCreated(c.rate, c.frame), c.creatable)
            << c.rate << "/" << c.frame;
    }
}

TEST(CeltGuard, ThePitchPredictorFitsWhereFrameAndOverlapStayUnder1024) {
    struct Case {
        int rate, frame;
        bool fits;
    } cases[] = {
        {48000, 480, true},  {48000, 512, true},  {44100, 512, true},   {32000, 256, true},
        {48000, 684, true},  {48000, 896, true},  {32000, 686, false},  {48000, 692, false},
        {44100, 900, false}, {48000, 960, false}, {96000, 1024, false},
    };
    for (const auto& c : cases) {
        CELTMode* mode = celt_mode_create(c.rate, c.frame, nullptr);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(cvr::celt::PitchFitsMode(mode), c.fits) << c.rate << "/" << c.frame;
        celt_mode_destroy(mode);
    }
    EXPECT_FALSE(cvr::celt::PitchFitsMode(nullptr));
}

// Decodes `frame` twice with a fresh stereo decoder of the mode in a child process; true when the
// child came through.
bool LibrarySurvives(int rate, int frameSize, const std::vector<uint8_t>& frame) {
    const pid_t child = fork();
    if (child == 0) {
        // A crash ends the child at once, without the sanitizer's report.
        struct sigaction quit = {};
        quit.sa_handler = [](int) { _exit(77); };
        for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) {
            sigaction(signal, &quit, nullptr);
        }
        CELTMode* mode = celt_mode_create(rate, frameSize, nullptr);
        CELTDecoder* decoder = celt_decoder_create(mode, 2, nullptr);
        std::vector<float> out(size_t(frameSize) * 2);
        celt_decode_float(decoder, frame.data(), int(frame.size()), out.data());
        celt_decode_float(decoder, frame.data(), int(frame.size()), out.data());
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The flag reading agrees with the library: where the predictor has no room, every random frame
// read as asking for it brings the library down, and no other frame does. About 5 of 16 random
// frames ask for it (a first symbol of 1 in 4, or 2 then 2).
TEST(CeltGuard, FramesReadAsAskingForPitchAreExactlyThoseThatCrashTheLibrary) {
    std::mt19937 random(11);
    for (const auto& mode : {std::pair<int, int>{48000, 960}, {44100, 900}}) {
        int pitch = 0;
        for (int i = 0; i < 120; ++i) {
            std::vector<uint8_t> frame(1 + random() % 200);
            for (uint8_t& b : frame) {
                b = uint8_t(random());
            }
            const bool usesPitch = cvr::celt::FrameUsesPitch(frame.data(), frame.size());
            pitch += usesPitch;
            EXPECT_EQ(LibrarySurvives(mode.first, mode.second, frame), !usesPitch)
                << mode.first << "/" << mode.second << " frame " << i;
        }
        EXPECT_GT(pitch, 20);
        EXPECT_LT(pitch, 60);
    }
    // Too short to hold the flags: the missing bytes read as zeros.
    EXPECT_FALSE(cvr::celt::FrameUsesPitch(nullptr, 0));
    const uint8_t one[1] = {0x40};
    EXPECT_EQ(cvr::celt::FrameUsesPitch(one, 1), LibrarySurvives(48000, 960, {0x40}) == false);
}

}  // namespace
