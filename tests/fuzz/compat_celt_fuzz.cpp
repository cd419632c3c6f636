// The CELT 0.7 library behind the player's decoder: a mode is either refused or decodes any
// frame to finite samples, float and 16-bit, in stereo, with the modes and frames that would
// corrupt or crash the library (compat/celt/celt_guard.h) kept from it. The first six bytes choose
// the mode (sample rate, frame size); the rest is the frame. CVR_CELT_FUZZ_MODES=48k keeps to 48
// kHz modes of 256, 480, 512 and 960 samples (the last with the pitch check at work).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/celt/celt.h"
#include "compat/celt/celt_guard.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    int32_t rate;
    int frame_size;
    if (Only48k()) {
        static const int kSizes[] = {256, 480, 512, 960};
        rate = 48000;
        frame_size = kSizes[data[0] & 3];
    } else {
        // Mostly rates and frame sizes the library takes, sometimes any value at all.
        static const int32_t kRates[] = {32000, 44100, 48000, 96000, 8000, 16000, 22050, 24000};
        const uint32_t raw_rate = uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                  uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        rate = (data[4] & 0x80) ? int32_t(raw_rate) : kRates[raw_rate & 7];
        const int raw_frame = int(data[4] & 0x3F) << 8 | data[5];
        frame_size = (data[4] & 0x40) ? raw_frame : 64 + 2 * (raw_frame % 481);
    }
    const uint8_t* frame = data + 6;
    const size_t length = size - 6;
    const std::vector<uint8_t> exact(frame, frame + length);  // a read past it is caught

    cvr::remote::AudioFrameDecoder player;
    int stage = 0;
    const int opened = player.Open(rate, frame_size, &stage);
    // The library's own answer, where asking cannot corrupt its memory.
    int error = 0;
    const bool creatable = cvr::celt::ModeCanBeCreated(rate, frame_size);
    CELTMode* mode = creatable ? celt_mode_create(rate, frame_size, &error) : nullptr;
    FUZZ_CHECK(!creatable || (mode != nullptr) == (error == CELT_OK));
    FUZZ_CHECK((opened == CELT_OK) == (mode != nullptr));
    FUZZ_CHECK(creatable || opened == CELT_INVALID_MODE);
    if (mode) {
        FUZZ_CHECK(player.guards_pitch() == !cvr::celt::PitchFitsMode(mode));
        celt_mode_destroy(mode);
    }
    if (opened != CELT_OK) {
        FUZZ_CHECK(stage == 1 && !player.IsOpen());
        return 0;
    }
    FUZZ_CHECK(player.frame_size() == frame_size);
    const int rc = player.DecodeFloat(exact.data(), exact.size());
    if (rc == CELT_OK) {
        for (int i = 0; i < frame_size * 2; ++i) {
            FUZZ_CHECK(std::isfinite(player.scratch()[i]));
        }
    } else {
        FUZZ_CHECK(rc == CELT_BAD_ARG || rc == CELT_CORRUPTED_DATA);
    }
    std::vector<int16_t> pcm(size_t(frame_size) * 2);
    FUZZ_CHECK(player.Decode16(exact.data(), exact.size(), pcm.data()) == rc);
    return 0;
}
