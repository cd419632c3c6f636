// Conversion of a 1920 x 1080 picture into a surface-sized buffer: ours against libswscale,
// libyuv and a plain copy of the output size (the memory-bandwidth floor). Each runs twice: with
// the picture and the output left in the caches by the previous round, and "Cold", with both
// pushed out of them before every round, as in a session, where decoding and presenting run
// between two conversions. "OursThreads/n" is ours with the rows split over n worker threads
// and the calling thread, as the video player does. "OursWidth/w" is ours on a picture w pixels
// wide, a width that is not a multiple of the widest vector.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>

#include "compat/ipp/ippi.h"
#include "compat/ipp/portable/band_pool.h"
#include "tests/native/jingle_test_support.h"

namespace {

constexpr int kW = 1920, kH = 1080, kPitch = kW * 4;

// The output starts where the bits of a locked 1920 x 1080 surface started under Wine's
// Direct3D: 80 bytes past a page, so every line starts 16 bytes past a cache line.
struct Surface {
    static constexpr size_t kSize = static_cast<size_t>(kPitch) * kH, kOffset = 80;
    std::unique_ptr<uint8_t, decltype(&std::free)> block{
        static_cast<uint8_t*>(std::aligned_alloc(4096, kSize + 4096)), &std::free};
    uint8_t* data() const { return block.get() + kOffset; }
    size_t size() const { return kSize; }
};

struct Picture {
    std::vector<uint8_t> y, u, v;
    Surface out;
    explicit Picture(int w = kW) : y(w * kH), u((w + 1) / 2 * kH / 2), v(u.size()) {
        std::mt19937 rng(1);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p)
                b = static_cast<uint8_t>(rng());
        std::memset(out.data(), 0, out.size());
    }
};

// Writes a buffer larger than the caches, outside the timing, so that the next round finds its
// data in memory only.
void EvictCaches(benchmark::State& state) {
    static std::vector<uint8_t> scratch(64 << 20);
    state.PauseTiming();
    for (size_t i = 0; i < scratch.size(); i += 64)
        scratch[i] = static_cast<uint8_t>(scratch[i] + 1);
    benchmark::DoNotOptimize(scratch.data());
    state.ResumeTiming();
}

// kWidth: the full width, or one that is not a multiple of the widest vector (on a surface of
// the full pitch).
template <bool kCold, int kWidth = kW>
void Ours(benchmark::State& state) {
    Picture p(kWidth);
    const Ipp8u* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    int step[3] = {kWidth, (kWidth + 1) / 2, (kWidth + 1) / 2};
    for (auto _ : state) {
        if (kCold)
            EvictCaches(state);
        ippiYCbCr420ToBGR_8u_P3C4R(src, step, p.out.data(), kPitch, {kWidth, kH}, 0);
        benchmark::DoNotOptimize(p.out.data());
    }
}

template <bool kCold>
void OursThreads(benchmark::State& state) {
    Picture p;
    const Ipp8u* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    int step[3] = {kW, kW / 2, kW / 2};
    cvr::ipp::BandPool pool;
    if (!pool.Start(static_cast<int>(state.range(0)), &PlainThreadStarter)) {
        state.SkipWithError("no workers");
        return;
    }
    for (auto _ : state) {
        if (kCold)
            EvictCaches(state);
        cvr::ipp::YCbCr420ToBgraBands(&pool, 0, src, step, p.out.data(), kPitch, {kW, kH}, 0);
        benchmark::DoNotOptimize(p.out.data());
    }
}

void Swscale(benchmark::State& state) {
    Picture p;
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGR0, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    int step[3] = {kW, kW / 2, kW / 2};
    uint8_t* dst[1] = {p.out.data()};
    int dst_step[1] = {kPitch};
    for (auto _ : state) {
        sws_scale(sws, src, step, 0, kH, dst, dst_step);
        benchmark::DoNotOptimize(p.out.data());
    }
    sws_freeContext(sws);
}

template <bool kCold>
void Libyuv(benchmark::State& state) {
    Picture p;
    for (auto _ : state) {
        if (kCold)
            EvictCaches(state);
        libyuv::I420ToARGB(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, p.out.data(),
                           kPitch, kW, kH);
        benchmark::DoNotOptimize(p.out.data());
    }
}

template <bool kCold>
void Memcpy(benchmark::State& state) {
    Picture p;
    std::vector<uint8_t> from(p.out.size(), 1);
    for (auto _ : state) {
        if (kCold)
            EvictCaches(state);
        std::memcpy(p.out.data(), from.data(), p.out.size());
        benchmark::DoNotOptimize(p.out.data());
    }
}

}  // namespace

BENCHMARK(Ours<false>)->Name("Ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Swscale)->Unit(benchmark::kMicrosecond);
BENCHMARK(Libyuv<false>)->Name("Libyuv")->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy<false>)->Name("Memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours<false, 1440>)->Name("OursWidth/1440")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours<false, 1366>)->Name("OursWidth/1366")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours<true>)->Name("OursCold")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursThreads<false>)
    ->Name("OursThreads")
    ->DenseRange(1, 4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(OursThreads<true>)
    ->Name("OursThreadsCold")
    ->DenseRange(1, 4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Libyuv<true>)->Name("LibyuvCold")->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy<true>)->Name("MemcpyCold")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
