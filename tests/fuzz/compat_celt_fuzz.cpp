// The CELT stand-in: a mode is either refused or decodes any packet to finite samples, in mono
// and in stereo, through the player's own decoder (stereo float and 16-bit) and the plain calls.
// The first six bytes choose the mode (sample rate, frame size); the rest is the packet.
// CVR_CELT_FUZZ_MODES=48k keeps to the four 48 kHz modes (2.5, 5, 10, 20 ms).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/celt/celt.h"
#include "remote/portable/audio_package.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool Only48k() {
    static const bool only = [] {
        const char* modes = getenv("CVR_CELT_FUZZ_MODES");
        return modes && strcmp(modes, "48k") == 0;
    }();
    return only;
}

void CheckFinite(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(std::isfinite(samples[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    int32_t rate;
    int frame_size;
    if (Only48k()) {
        static const int kSizes[] = {120, 240, 480, 960};
        rate = 48000;
        frame_size = kSizes[data[0] & 3];
    } else {
        // Mostly the usual rates, sometimes any value at all.
        static const int32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
        const uint32_t raw_rate = uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                  uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        rate = (data[4] & 0x80) ? int32_t(raw_rate) : kRates[raw_rate & 7];
        frame_size = int(data[4] & 0x7F) << 8 | data[5];  // 0 .. 32767
    }
    const uint8_t* packet = data + 6;
    const int length = int(size - 6);
    const std::vector<uint8_t> exact(packet, packet + length);  // a read past it is caught

    // The player's decoder: stereo.
    cvr::remote::AudioFrameDecoder player;
    int stage = 0;
    if (player.Open(rate, frame_size, &stage) == CELT_OK) {
        FUZZ_CHECK(player.frame_size() == frame_size);
        const int rc = player.DecodeFloat(exact.data(), exact.size());
        if (rc == CELT_OK) {
            CheckFinite(player.scratch(), size_t(frame_size) * 2);
        }
        std::vector<int16_t> pcm(size_t(frame_size) * 2);
        player.Decode16(exact.data(), exact.size(), pcm.data());
    }

    // The plain calls, mono and stereo.
    int error = 0;
    CELTMode* mode = celt_mode_create(rate, frame_size, &error);
    FUZZ_CHECK((mode != nullptr) == (error == CELT_OK));
    if (!mode) {
        FUZZ_CHECK(!player.IsOpen());
        return 0;
    }
    for (int channels : {1, 2}) {
        CELTDecoder* decoder = celt_decoder_create(mode, channels, &error);
        FUZZ_CHECK(decoder != nullptr);
        std::vector<float> samples(size_t(frame_size) * size_t(channels));
        if (celt_decode_float(decoder, exact.data(), length, samples.data()) == CELT_OK) {
            CheckFinite(samples.data(), samples.size());
        }
        std::vector<int16_t> pcm(size_t(frame_size) * size_t(channels));
        celt_decode(decoder, exact.data(), length, pcm.data());
        celt_decoder_destroy(decoder);
    }
    celt_mode_destroy(mode);
    return 0;
}
