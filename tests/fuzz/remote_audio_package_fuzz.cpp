// Audio packages: the peer-to-peer split gives spans that lie inside the package, in order,
// each right behind its length word (or the whole package for one frame a package), and fails
// exactly when a length word or its frame does not fit; converted samples fill exactly their
// buffer and float samples lie in [-1, 1] whatever the decoder produced (NaN, infinities). The
// frames found go to the player's decoder over the CELT 0.7 library, in one of the modes a
// streamer uses (48000/960 with the pitch check at work): finite samples or a refusal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compat/celt/celt.h"
#include "remote/portable/audio_package.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

uint32_t Word(const std::vector<uint8_t>& p, size_t at) {
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
           uint32_t(p[at + 3]) << 24;
}

// The reference rule: is there a whole length-prefixed frame at `at`?
bool FrameAt(const std::vector<uint8_t>& p, size_t at, size_t* end) {
    if (at + 4 > p.size() || Word(p, at) > p.size() - at - 4) {
        return false;
    }
    *end = at + 4 + Word(p, at);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int frames_per_package = in.ConsumeIntegralInRange<int>(0, 4);
    static const int kModes[][2] = {{48000, 480}, {48000, 960}, {44100, 512}, {32000, 256}};
    const auto& mode = kModes[in.ConsumeIntegralInRange<int>(0, 3)];
    const bool split_first = in.ConsumeBool();

    // Conversion: stereo floats, some of them special, into every supported layout.
    {
        static const float kSpecial[] = {NAN,   INFINITY, -INFINITY, 1.0f,
                                         -1.0f, 0.0f,     1e30f,     -1e-30f};
        const size_t frames = in.ConsumeIntegralInRange<size_t>(0, 16);
        std::vector<float> samples(frames * 2);
        for (float& s : samples) {
            s = in.ConsumeBool() ? kSpecial[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                 : in.ConsumeFloatingPoint<float>();
        }
        cvr::remote::SampleLayout layout;
        layout.channels = in.ConsumeIntegralInRange<int>(0, 17);
        layout.isFloat = in.ConsumeBool();
        static const int kBits[] = {8, 16, 24, 32, 64};
        layout.containerBits = kBits[in.ConsumeIntegralInRange<int>(0, 4)];
        layout.validBits = layout.containerBits;
        if (cvr::remote::SampleLayoutSupported(layout)) {
            const size_t bytes = cvr::remote::SampleLayoutFrameBytes(layout) * frames;
            std::vector<uint8_t> out(bytes);  // exactly the size: a write past it is caught
            cvr::remote::ConvertStereoFloat(samples.data(), frames, layout, out.data());
            if (layout.isFloat) {
                for (size_t i = 0; i < bytes; i += 4) {
                    float f;
                    memcpy(&f, &out[i], 4);
                    FUZZ_CHECK(f >= -1.0f && f <= 1.0f);  // false for NaN
                }
            }
        }
    }

    // The package split, the package in a buffer of exactly its size.
    std::vector<uint8_t> package = in.ConsumeRemainingBytes<uint8_t>();
    if (split_first && package.size() >= 4) {
        // Make the first length word plausible so the second frame gets exercised.
        const uint32_t first = package[0] % (package.size() - 3);
        package[0] = uint8_t(first), package[1] = package[2] = package[3] = 0;
    }
    cvr::remote::AudioFrameSpan spans[2];
    int count = -1;
    const bool ok = cvr::remote::SplitP2PAudioPackage(package.data(), package.size(),
                                                      frames_per_package, spans, &count);
    bool expected_ok;
    int expected_count;
    size_t end0 = 0, end1 = 0;
    if (package.empty()) {
        expected_ok = true, expected_count = 0;
    } else if (frames_per_package == 1) {
        expected_ok = true, expected_count = 1;
    } else if (frames_per_package == 2) {
        expected_ok = FrameAt(package, 0, &end0) && FrameAt(package, end0, &end1);
        expected_count = expected_ok ? 2 : 0;
    } else {
        expected_ok = FrameAt(package, 0, &end0);
        expected_count = expected_ok ? 1 : 0;
    }
    FUZZ_CHECK(ok == expected_ok);
    FUZZ_CHECK(count == expected_count);
    if (count >= 1 && frames_per_package == 1) {
        FUZZ_CHECK(spans[0].offset == 0 && spans[0].length == package.size());
    } else if (count >= 1) {
        FUZZ_CHECK(spans[0].offset == 4 && spans[0].length == Word(package, 0));
        FUZZ_CHECK(spans[0].offset + spans[0].length <= package.size());
    }
    if (count == 2) {
        const size_t behind = spans[0].offset + spans[0].length;
        FUZZ_CHECK(spans[1].offset == behind + 4 && spans[1].length == Word(package, behind));
        FUZZ_CHECK(spans[1].offset + spans[1].length <= package.size());
    }
    // The frames through the decoder, in order, as the player plays them.
    static cvr::remote::AudioFrameDecoder* decoders[4] = {};
    const size_t m = size_t(&mode - kModes);
    if (decoders[m] == nullptr) {
        decoders[m] = new cvr::remote::AudioFrameDecoder;  // kept: opening a mode is slow
        int stage = 0;
        FUZZ_CHECK(decoders[m]->Open(mode[0], mode[1], &stage) == CELT_OK);
    }
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> frame(package.begin() + long(spans[i].offset),
                                         package.begin() + long(spans[i].offset + spans[i].length));
        const int rc = decoders[m]->DecodeFloat(frame.data(), frame.size());
        if (rc == CELT_OK) {
            for (int j = 0; j < mode[1] * 2; ++j) {
                FUZZ_CHECK(std::isfinite(decoders[m]->scratch()[j]));
            }
        } else {
            FUZZ_CHECK(rc == CELT_BAD_ARG || rc == CELT_CORRUPTED_DATA);
        }
    }
    return 0;
}
