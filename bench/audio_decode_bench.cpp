// Decoding one audio package (a CELT 0.7 frame of 160 bytes, stereo, as the test streamer sends
// them) into the scratch buffer and converting it to a float stereo mix format, against the
// package's play time. The counter share_of_play_time is wall time / play time. The argument is
// the frame size at 48 kHz: 480 (10 ms) and 960 (20 ms, a mode whose frames also pass the pitch
// check before they reach the library). ClampFrame is the limit to full scale alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "compat/celt/celt.h"
#include "remote/portable/audio_package.h"

namespace {

constexpr int kRate = 48000, kPackages = 100;

std::vector<std::vector<uint8_t>> Packages(int frameSize) {
    std::vector<std::vector<uint8_t>> out;
    int error = 0;
    CELTMode* mode = celt_mode_create(kRate, frameSize, &error);
    CELTEncoder* encoder = mode ? celt_encoder_create(mode, 2, &error) : nullptr;
    if (!encoder) {
        if (mode)
            celt_mode_destroy(mode);
        return out;
    }
    std::vector<int16_t> pcm(size_t(frameSize) * 2);
    for (int f = 0; f < kPackages; ++f) {
        for (int i = 0; i < frameSize; ++i) {
            const double t = double(f) * frameSize + i;
            pcm[i * 2] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * t / kRate));
            pcm[i * 2 + 1] = int16_t(6000 * std::sin(2 * M_PI * 660.0 * t / kRate));
        }
        std::vector<uint8_t> frame(160);
        const int bytes = celt_encode(encoder, pcm.data(), nullptr, frame.data(), 160);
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
    const int frameSize = int(state.range(0));
    const auto packages = Packages(frameSize);
    cvr::remote::AudioFrameDecoder decoder;
    int stage = 0;
    if (packages.size() != kPackages || decoder.Open(kRate, frameSize, &stage) != CELT_OK) {
        state.SkipWithError("no coder");
        return;
    }
    const cvr::remote::SampleLayout layout{2, 32, 32, true};
    std::vector<uint8_t> device(cvr::remote::SampleLayoutFrameBytes(layout) * frameSize);
    size_t next = 0;
    for (auto _ : state) {
        const auto& p = packages[next];
        next = (next + 1) % packages.size();
        if (decoder.DecodeFloat(p.data(), p.size()) != CELT_OK) {
            state.SkipWithError("decode failed");
            return;
        }
        cvr::remote::ConvertStereoFloat(decoder.scratch(), frameSize, layout, device.data());
        benchmark::DoNotOptimize(device.data());
    }
    const double playSeconds = double(frameSize) / kRate;
    state.counters["share_of_play_time"] =
        benchmark::Counter(double(state.iterations()) * playSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The limit to full scale alone, which every decoded frame passes (included above): one frame
// of noise that runs far beyond full scale, frame size x 2 samples.
void ClampFrame(benchmark::State& state) {
    const size_t samples = size_t(state.range(0)) * 2;
    std::vector<float> noise(samples);
    for (size_t i = 0; i < samples; ++i) {
        noise[i] = float(std::sin(double(i) * 0.37) * 3.0);
    }
    std::vector<float> frame(samples);
    for (auto _ : state) {
        frame = noise;
        cvr::remote::ClampToFullScale(frame.data(), frame.size());
        benchmark::DoNotOptimize(frame.data());
    }
}

}  // namespace

BENCHMARK(DecodePackage)->Arg(480)->Arg(960)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ClampFrame)->Arg(480)->Arg(960)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
