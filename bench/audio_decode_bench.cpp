// Decoding one audio package (a 10 ms CELT frame, 48000/480 stereo, as the test streamer sends
// them) into the scratch buffer and converting it to a float stereo mix format, against the
// package's play time. The counter share_of_play_time is wall time / play time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "compat/celt/celt.h"
#include "remote/portable/audio_package.h"

namespace {

constexpr int kRate = 48000, kFrameSize = 480, kPackages = 100;

std::vector<std::vector<uint8_t>> Packages() {
    std::vector<std::vector<uint8_t>> out;
    int error = 0;
    CELTMode* mode = celt_mode_create(kRate, kFrameSize, &error);
    CELTEncoder* encoder = mode ? celt_encoder_create(mode, 2, &error) : nullptr;
    if (!encoder) {
        if (mode)
            celt_mode_destroy(mode);
        return out;
    }
    std::vector<int16_t> pcm(kFrameSize * 2);
    for (int f = 0; f < kPackages; ++f) {
        for (int i = 0; i < kFrameSize; ++i) {
            const double t = double(f) * kFrameSize + i;
            pcm[i * 2] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * t / kRate));
            pcm[i * 2 + 1] = int16_t(6000 * std::sin(2 * M_PI * 660.0 * t / kRate));
        }
        std::vector<uint8_t> frame(256);
        const int bytes = celt_encode(encoder, pcm.data(), nullptr, frame.data(), 256);
        if (bytes <= 0)
            break;
        frame.resize(size_t(bytes));
        out.push_back(frame);
    }
    celt_encoder_destroy(encoder);
    celt_mode_destroy(mode);
    return out;
}

void DecodePackage(benchmark::State& state) {
    const auto packages = Packages();
    cvr::remote::AudioFrameDecoder decoder;
    int stage = 0;
    if (packages.size() != kPackages || decoder.Open(kRate, kFrameSize, &stage) != CELT_OK) {
        state.SkipWithError("no coder");
        return;
    }
    const cvr::remote::SampleLayout layout{2, 32, 32, true};
    std::vector<uint8_t> device(cvr::remote::SampleLayoutFrameBytes(layout) * kFrameSize);
    size_t next = 0;
    for (auto _ : state) {
        const auto& p = packages[next];
        next = (next + 1) % packages.size();
        if (decoder.DecodeFloat(p.data(), p.size()) != CELT_OK) {
            state.SkipWithError("decode failed");
            return;
        }
        cvr::remote::ConvertStereoFloat(decoder.scratch(), kFrameSize, layout, device.data());
        benchmark::DoNotOptimize(device.data());
    }
    const double playSeconds = double(kFrameSize) / kRate;
    state.counters["share_of_play_time"] =
        benchmark::Counter(double(state.iterations()) * playSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(DecodePackage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
