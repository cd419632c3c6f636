// Decode plus conversion of a 1080p H.264 stream against decoding alone, per frame. The stream
// comes from the test streamer's encoder (the moving test pattern, one key picture then
// predicted ones); the decoder is the player's, with its settings: low delay and slice threads
// only (frame threads would hand each picture out several frames late). The flat pattern decodes
// unusually cheaply, so the same pair runs again on the pattern under moving film grain, closer
// to what a desktop with photos or video costs the decoder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "remote/portable/h264_decoder.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace {

constexpr int kW = 1920, kH = 1080, kPitch = kW * 4, kFrames = 60;

std::vector<std::vector<uint8_t>> Encode(bool grain) {
    {
        std::vector<std::vector<uint8_t>> out;
        cvr::peers::H264Encoder encoder;
        std::string error;
        if (!encoder.Open({kW, kH, 30, kFrames, 23, 0}, &error))
            return out;
        cvr::peers::TestPattern pattern(kW, kH);
        cvr::peers::I420Picture picture;
        for (int i = 0; i < kFrames; ++i) {
            pattern.Render(uint32_t(i), &picture);
            if (grain) {
                std::mt19937 rng{uint32_t(i)};
                for (uint8_t& y : picture.y)
                    y = uint8_t(std::clamp(int(y) + int(rng() % 25) - 12, 16, 235));
            }
            std::vector<uint8_t> body;
            if (!encoder.Encode(picture, i == 0, &body, &error))
                return std::vector<std::vector<uint8_t>>();
            out.push_back(std::move(body));
        }
        return out;
    }
}

const std::vector<std::vector<uint8_t>>& Stream(bool grain) {
    static const std::vector<std::vector<uint8_t>> flat = Encode(false);
    static const std::vector<std::vector<uint8_t>> grainy = Encode(true);
    return grain ? grainy : flat;
}

// One frame per iteration, the stream repeated from its key picture.
void Run(benchmark::State& state, bool convert, bool grain) {
    const auto& bodies = Stream(grain);
    cvr::remote::H264Decoder decoder;
    if (bodies.empty() || decoder.Open() != cvr::remote::DecodeOpenResult::kOk) {
        state.SkipWithError("no encoder or decoder");
        return;
    }
    std::vector<uint8_t> surface(static_cast<size_t>(kPitch) * kH);
    size_t next = 0;
    for (auto _ : state) {
        const auto& body = bodies[next];
        next = (next + 1) % bodies.size();
        size_t offset = 0;
        while (offset < body.size()) {
            size_t used = 0;
            bool got = false;
            if (!decoder.Decode(body.data() + offset, body.size() - offset, &used, &got)) {
                state.SkipWithError("decode failed");
                return;
            }
            offset += used;
            if (got && convert &&
                !cvr::remote::ConvertPicture(decoder.picture(), kW, kH, surface.data(), kPitch)) {
                state.SkipWithError("conversion failed");
                return;
            }
        }
        benchmark::DoNotOptimize(surface.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void DecodeOnly(benchmark::State& state) {
    Run(state, false, false);
}
void DecodeAndConvert(benchmark::State& state) {
    Run(state, true, false);
}
void DecodeOnlyGrain(benchmark::State& state) {
    Run(state, false, true);
}
void DecodeAndConvertGrain(benchmark::State& state) {
    Run(state, true, true);
}

}  // namespace

BENCHMARK(DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(DecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(DecodeOnlyGrain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(DecodeAndConvertGrain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_MAIN();
