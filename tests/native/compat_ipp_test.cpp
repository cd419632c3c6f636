#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "compat/ipp/ippi.h"

using cvr::ipp::Path;

namespace {

struct Bgr {
    int b, g, r;
};

// The formula as written, in floating point, rounded to nearest.
Bgr Reference(int y, int cb, int cr) {
    auto clamp = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
    double yy = 1.164 * (y - 16);
    return {clamp(yy + 2.017 * (cb - 128)), clamp(yy - 0.813 * (cr - 128) - 0.392 * (cb - 128)),
            clamp(yy + 1.596 * (cr - 128))};
}

struct Planes {
    int width, height, y_step, c_step;
    std::vector<uint8_t> y, cb, cr;
    Planes(int w, int h, int pad)
        : width(w), height(h), y_step(w + pad), c_step((w + 1) / 2 + pad) {
        y.assign(static_cast<size_t>(y_step) * h, 0);
        cb.assign(static_cast<size_t>(c_step) * ((h + 1) / 2), 0);
        cr.assign(cb.size(), 0);
    }
    IppStatus Convert(Path path, uint8_t* dst, int pitch, uint8_t alpha = 0) const {
        const Ipp8u* src[3] = {y.data(), cb.data(), cr.data()};
        int step[3] = {y_step, c_step, c_step};
        return cvr::ipp::YCbCr420ToBgra(path, src, step, dst, pitch, {width, height}, alpha);
    }
};

std::vector<Path> Paths() {
    std::vector<Path> paths;
    for (Path p : {Path::kScalar, Path::kSsse3, Path::kAvx2, Path::kAvx512, Path::kBest})
        if (cvr::ipp::PathSupported(p))
            paths.push_back(p);
    return paths;
}

}  // namespace

TEST(YCbCr420ToBgr, KnownColoursFollowTheFormula) {
    struct Case {
        int y, cb, cr;
        int b, g, r;  // -1: take the reference
    } cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 255, 255, 255},  // white
        {0, 128, 128, 0, 0, 0},          // below black clamps
        {255, 128, 128, 255, 255, 255},  // above white clamps
        {255, 255, 255, 255, 125, 255},  // every term at its top
        {0, 0, 0, 0, 136, 0},            // every term at its bottom
        {255, 0, 255, 20, 225, 255},     // B low, R high
        {0, 255, 0, 238, 36, 0},         // B high, R low
        {81, 90, 240, -1, -1, -1},       // saturated red
        {145, 54, 34, -1, -1, -1},       // saturated green
        {41, 240, 110, -1, -1, -1},      // saturated blue
        {110, 150, 90, 154, 132, 49},    // the test pattern's patch colour
        {126, 128, 128, -1, -1, -1},
    };
    for (Path path : Paths()) {
        for (const auto& c : cases) {
            // 40 x 6: vector columns and a scalar tail both see the colour.
            Planes p(40, 6, 0);
            std::fill(p.y.begin(), p.y.end(), c.y);
            std::fill(p.cb.begin(), p.cb.end(), c.cb);
            std::fill(p.cr.begin(), p.cr.end(), c.cr);
            std::vector<uint8_t> out(40 * 4 * 6, 0xEE);
            ASSERT_EQ(p.Convert(path, out.data(), 160), ippStsNoErr);
            Bgr want = c.b >= 0 ? Bgr{c.b, c.g, c.r} : Reference(c.y, c.cb, c.cr);
            Bgr ref = Reference(c.y, c.cb, c.cr);
            EXPECT_EQ(want.b, ref.b);
            EXPECT_EQ(want.g, ref.g);
            EXPECT_EQ(want.r, ref.r);
            for (int i = 0; i < 40 * 6; ++i) {
                SCOPED_TRACE(testing::Message() << "path " << int(path) << " Y " << c.y << " Cb "
                                                << c.cb << " Cr " << c.cr << " pixel " << i);
                ASSERT_NEAR(out[i * 4 + 0], want.b, 1);
                ASSERT_NEAR(out[i * 4 + 1], want.g, 1);
                ASSERT_NEAR(out[i * 4 + 2], want.r, 1);
                ASSERT_EQ(out[i * 4 + 3], 0);
            }
        }
    }
}

TEST(YCbCr420ToBgr, EveryInputWithinOneStepOfTheFormula) {
    // All 2^24 triples are too many for the sanitizer build; every Y against a lattice of chroma.
    Planes p(256, 2, 0);
    std::vector<uint8_t> out(256 * 4 * 2);
    int exact = 0, total = 0;
    for (int cb = 0; cb < 256; cb += 5)
        for (int cr = 0; cr < 256; cr += 3) {
            for (int y = 0; y < 256; ++y)
                p.y[y] = p.y[256 + y] = static_cast<uint8_t>(y);
            std::fill(p.cb.begin(), p.cb.end(), cb);
            std::fill(p.cr.begin(), p.cr.end(), cr);
            ASSERT_EQ(p.Convert(Path::kBest, out.data(), 1024), ippStsNoErr);
            for (int y = 0; y < 256; ++y) {
                Bgr ref = Reference(y, cb, cr);
                const uint8_t* px = &out[y * 4];
                ASSERT_LE(std::abs(px[0] - ref.b), 1) << y << " " << cb << " " << cr;
                ASSERT_LE(std::abs(px[1] - ref.g), 1) << y << " " << cb << " " << cr;
                ASSERT_LE(std::abs(px[2] - ref.r), 1) << y << " " << cb << " " << cr;
                exact += (px[0] == ref.b) + (px[1] == ref.g) + (px[2] == ref.r);
                total += 3;
            }
        }
    // Off by one only where the formula lands next to a half.
    EXPECT_GT(exact, total * 99 / 100);
}

TEST(YCbCr420ToBgr, PathsAgreeOnOddSizesAndWideRows) {
    std::mt19937 rng(7);
    const int sizes[][2] = {{1, 1},  {3, 3},  {15, 5},  {17, 7},  {31, 2},
                            {33, 9}, {65, 3}, {97, 11}, {127, 3}, {130, 4}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1], pitch = w * 4 + 52;  // pitch beyond width x 4
        Planes p(w, h, 9);
        for (auto* plane : {&p.y, &p.cb, &p.cr})
            for (auto& v : *plane)
                v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> want(static_cast<size_t>(pitch) * h, 0xAB);
        ASSERT_EQ(p.Convert(Path::kScalar, want.data(), pitch), ippStsNoErr);
        // The scalar result follows the formula, each pixel with the chroma of its 2 x 2 block.
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                size_t c = static_cast<size_t>(row / 2) * p.c_step + col / 2;
                Bgr ref =
                    Reference(p.y[static_cast<size_t>(row) * p.y_step + col], p.cb[c], p.cr[c]);
                const uint8_t* px = &want[static_cast<size_t>(row) * pitch + col * 4];
                ASSERT_LE(std::abs(px[0] - ref.b), 1);
                ASSERT_LE(std::abs(px[1] - ref.g), 1);
                ASSERT_LE(std::abs(px[2] - ref.r), 1);
                ASSERT_EQ(px[3], 0);
            }
        // Bytes between the end of a row and the pitch stay untouched.
        for (int row = 0; row < h; ++row)
            for (int i = w * 4; i < pitch; ++i)
                ASSERT_EQ(want[static_cast<size_t>(row) * pitch + i], 0xAB);
        for (Path path : Paths()) {
            std::vector<uint8_t> got(want.size(), 0xAB);
            ASSERT_EQ(p.Convert(path, got.data(), pitch), ippStsNoErr);
            EXPECT_EQ(got, want) << w << "x" << h << " path " << int(path);
        }
    }
}

TEST(YCbCr420ToBgr, PathsAgreeWhateverTheDestinationsAlignment) {
    // Surfaces hand out lines at any alignment, and a pitch need not be a multiple of the
    // vector size: every path writes the same pixels for each, and nothing else.
    std::mt19937 rng(11);
    struct Case {
        int width, height, offset, pitch_extra;
    } cases[] = {
        {1920, 6, 0, 0},   // a surface's rows: every line aligned
        {1920, 6, 4, 0},   // every line one pixel off
        {1920, 6, 16, 0},  // every line 16 bytes off, as a heap block's start can be
        {1920, 4, 8, 0},   // two pixels off
        {200, 5, 48, 0},   // a few pixels before the first boundary
        {70, 3, 16, 0},    // one 512-bit step and a tail, off a boundary
        {1920, 7, 0, 32},  // pitch a multiple of 32 but not 64, odd height
        {1920, 5, 0, 16},  // pitch a multiple of 16 only
        {1920, 5, 0, 4},   // pitch of whole pixels, aligned only now and then
        {130, 9, 0, 56},   // two columns after the last whole 512-bit step
        {127, 4, 60, 0},   // odd width, start just short of a boundary
        {64, 3, 0, 0},     // exactly one 512-bit step, odd height
        {1440, 3, 16, 0},  // half a 512-bit step after the last whole one
        {1367, 4, 4, 0},   // odd width: the last vector starts on an even column
        {33, 3, 2, 3},     // start and pitch not even whole pixels
        {1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        Planes p(c.width, c.height, 5);
        for (auto* plane : {&p.y, &p.cb, &p.cr})
            for (auto& v : *plane)
                v = static_cast<uint8_t>(rng());
        const int pitch = (c.width * 4 + 63) / 64 * 64 + c.pitch_extra;
        const size_t bytes = static_cast<size_t>(pitch) * c.height + 64;
        std::vector<uint8_t> want_buf(bytes + 128, 0xC3);
        uint8_t* want = want_buf.data() + (64 - reinterpret_cast<uintptr_t>(want_buf.data()) % 64);
        ASSERT_EQ(p.Convert(Path::kScalar, want + c.offset, pitch), ippStsNoErr);
        for (Path path : Paths()) {
            std::vector<uint8_t> got_buf(bytes + 128, 0xC3);
            uint8_t* got = got_buf.data() + (64 - reinterpret_cast<uintptr_t>(got_buf.data()) % 64);
            ASSERT_EQ(p.Convert(path, got + c.offset, pitch), ippStsNoErr);
            // The whole buffer, so bytes before the first line, between lines and after the last
            // are compared too (all 0xC3 in the scalar result).
            EXPECT_TRUE(std::equal(got, got + bytes, want))
                << c.width << "x" << c.height << " offset " << c.offset << " pitch " << pitch
                << " path " << int(path);
        }
    }
}

TEST(YCbCr420ToBgr, AlphaValueIsWritten) {
    Planes p(48, 2, 0);
    std::vector<uint8_t> out(48 * 4 * 2, 0);
    for (Path path : Paths()) {
        ASSERT_EQ(p.Convert(path, out.data(), 48 * 4, 0x7F), ippStsNoErr);
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ(out[i * 4 + 3], 0x7F);
    }
}

TEST(YCbCr420ToBgr, InvalidCallsFailWithoutWriting) {
    Planes p(32, 4, 0);
    std::vector<uint8_t> out(32 * 4 * 4, 0x55);
    const Ipp8u* src[3] = {p.y.data(), p.cb.data(), p.cr.data()};
    const Ipp8u* null_src[3] = {p.y.data(), nullptr, p.cr.data()};
    struct Case {
        const Ipp8u** src;
        int step[3];
        uint8_t* dst;
        int pitch;
        IppiSize size;
        IppStatus want;
    } cases[] = {
        {src, {32, 16, 16}, out.data(), 128, {32, 4}, ippStsNoErr},
        {null_src, {32, 16, 16}, out.data(), 128, {32, 4}, ippStsNullPtrErr},
        {src, {32, 16, 16}, nullptr, 128, {32, 4}, ippStsNullPtrErr},
        {src, {32, 16, 16}, out.data(), 128, {0, 4}, ippStsSizeErr},
        {src, {32, 16, 16}, out.data(), 128, {32, -1}, ippStsSizeErr},
        {src, {31, 16, 16}, out.data(), 128, {32, 4}, ippStsStepErr},
        {src, {32, 15, 16}, out.data(), 128, {32, 4}, ippStsStepErr},
        {src, {32, 16, 16}, out.data(), 127, {32, 4}, ippStsStepErr},
    };
    for (const auto& c : cases) {
        std::fill(out.begin(), out.end(), 0x55);
        int step[3] = {c.step[0], c.step[1], c.step[2]};
        EXPECT_EQ(ippiYCbCr420ToBGR_8u_P3C4R(c.src, step, c.dst, c.pitch, c.size, 0), c.want);
        if (c.want != ippStsNoErr) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
        }
    }
}
