// YCbCr 4:2:0 to BGRA: the scalar, SSSE3 and AVX2 paths write the same pixels, each within one
// step of the BT.601 formula, alpha as asked, and nothing outside the picture's rows; a null
// plane, an empty size or too small a step is refused with nothing written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compat/ipp/ippi.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Turns fuzz input into a picture size, row steps, an alpha value and sometimes a missing plane,
// then runs one conversion through each supported path. The first path to succeed is measured
// against floating-point arithmetic and its output kept as the model. Later paths must match that
// model byte for byte. Each target buffer starts out filled with kGuard, which is how a stray
// write shows up.
constexpr uint8_t kGuard = 0xA7;

// Rounds halves up, then clamps to a byte: 254.5 gives 255, while -3.2 floors to -3 and becomes 0.
int Reference(double value) {
    const double rounded = std::floor(value + 0.5);
    return rounded < 0 ? 0 : rounded > 255 ? 255 : int(rounded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // PictureSeeds in fuzz_seeds.cpp writes its values in the order they are drawn here, so
    // reordering these reads changes what those seeds mean.
    const int width = in.ConsumeIntegralInRange<int>(-2, 80);
    const int height = in.ConsumeIntegralInRange<int>(-2, 9);
    // Odd sizes round up: a width of 5 needs 3 chroma columns.
    const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
    const int y_step = width + in.ConsumeIntegralInRange<int>(-2, 7);
    const int c_step = chroma_width + in.ConsumeIntegralInRange<int>(-2, 7);
    const int dst_step = width * 4 + in.ConsumeIntegralInRange<int>(-2, 9);
    const uint8_t alpha = in.ConsumeIntegral<uint8_t>();
    const int null_plane = in.ConsumeIntegralInRange<int>(-1, 3);  // 3: the target

    const bool valid_size = width > 0 && height > 0;
    const bool valid_steps = y_step >= width && c_step >= chroma_width && dst_step >= width * 4;
    // At least one row keeps the buffers non-empty for refused sizes, so only null_plane decides
    // which pointer is null.
    const size_t rows = size_t(height > 0 ? height : 1),
                 crows = size_t(chroma_height > 0 ? chroma_height : 1);
    // Planes of exactly the size the steps describe (a read past them is caught).
    auto plane = [&](int step, size_t count) {
        std::vector<uint8_t> bytes(size_t(step > 0 ? step : 1) * count);
        for (uint8_t& b : bytes) {
            // The provider gives zeros once the input runs out, so short inputs still fill whole
            // planes.
            b = in.ConsumeIntegral<uint8_t>();
        }
        return bytes;
    };
    const std::vector<uint8_t> y = plane(y_step, rows);
    const std::vector<uint8_t> cb = plane(c_step, crows);
    const std::vector<uint8_t> cr = plane(c_step, crows);
    const Ipp8u* src[3] = {y.data(), cb.data(), cr.data()};
    if (null_plane >= 0 && null_plane < 3) {
        src[null_plane] = nullptr;
    }
    int steps[3] = {y_step, c_step, c_step};
    const size_t dst_size = size_t(dst_step > 0 ? dst_step : 1) * rows;

    std::vector<uint8_t> first;
    for (cvr::ipp::Path path :
         {cvr::ipp::Path::kScalar, cvr::ipp::Path::kSsse3, cvr::ipp::Path::kAvx2,
          cvr::ipp::Path::kAvx512, cvr::ipp::Path::kBest}) {
        if (!cvr::ipp::PathSupported(path)) {
            continue;
        }
        std::vector<uint8_t> dst(dst_size, kGuard);
        Ipp8u* target = null_plane == 3 ? nullptr : dst.data();
        const IppStatus status =
            cvr::ipp::YCbCr420ToBgra(path, src, steps, target, dst_step, {width, height}, alpha);
        const bool expect_ok = valid_size && valid_steps && null_plane < 0;
        // Checked both ways: a bad call that succeeds fails here just as a good call that is
        // refused does.
        FUZZ_CHECK((status == ippStsNoErr) == expect_ok);
        if (!expect_ok) {
            for (uint8_t b : dst) {
                FUZZ_CHECK(b == kGuard);
            }
            continue;
        }
        // An accepted picture has at least one pixel, so an empty model can only mean that no path
        // has succeeded yet.
        if (first.empty()) {
            first = dst;
            for (int row = 0; row < height; ++row) {
                for (int x = 0; x < width; ++x) {
                    const double l = 1.164 * (y[size_t(row * y_step + x)] - 16);
                    // One chroma sample serves a 2x2 block: row 3, x 5 reads chroma row 1, column
                    // 2.
                    const double u = cb[size_t(row / 2 * c_step + x / 2)] - 128;
                    const double v = cr[size_t(row / 2 * c_step + x / 2)] - 128;
                    const uint8_t* px = &dst[size_t(row * dst_step + x * 4)];
                    FUZZ_CHECK(std::abs(px[0] - Reference(l + 2.017 * u)) <= 1);
                    FUZZ_CHECK(std::abs(px[1] - Reference(l - 0.813 * v - 0.392 * u)) <= 1);
                    FUZZ_CHECK(std::abs(px[2] - Reference(l + 1.596 * v)) <= 1);
                    FUZZ_CHECK(px[3] == alpha);
                }
                for (int x = width * 4; x < dst_step; ++x) {
                    FUZZ_CHECK(dst[size_t(row * dst_step + x)] == kGuard);
                }
            }
        } else {
            // Compares whole buffers, so the padding already checked in the model is covered for
            // this path too.
            FUZZ_CHECK(dst == first);
        }
    }
    return 0;
}
