// Fixed-point form of the BT.601 conversion. Every term is computed in 16-bit lanes with 6
// fractional bits, as (a * b + 2^14) >> 15 with a the centred sample shifted left and b the
// coefficient scaled to 15 bits; the sum is saturated to 16 bits, rounded and clamped. The
// scalar code does the same arithmetic, so every path gives identical pixels, and each result
// is within one step of the exactly rounded formula.
#include "compat/ipp/ippi.h"

#include "compat/ipp/portable/band_pool.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CVR_IPP_X86 1
#endif

namespace {

constexpr int kY = 19071;    // 1.164 / 2, input (Y - 16) << 7
constexpr int kRCr = 26149;  // 1.596 / 2, input (Cr - 128) << 7
constexpr int kGCr = 13320;  // 0.813 / 2, input (Cr - 128) << 7
constexpr int kGCb = 6423;   // 0.392 / 2, input (Cb - 128) << 7
constexpr int kBCb = 16523;  // 2.017 / 4, input (Cb - 128) << 8

inline int MulHrs(int a, int b) {
    return (a * b + 0x4000) >> 15;
}
inline int Sat16(int v) {
    return std::clamp(v, -32768, 32767);
}
inline uint8_t ToByte(int q6) {
    return static_cast<uint8_t>(std::clamp(q6 >> 6, 0, 255));
}

struct ChromaTerms {
    int r, g, b;
};
inline ChromaTerms Terms(int cb, int cr) {
    return {MulHrs((cr - 128) * 128, kRCr),
            MulHrs((cr - 128) * 128, kGCr) + MulHrs((cb - 128) * 128, kGCb),
            MulHrs((cb - 128) * 256, kBCb)};
}
inline void Pixel(int y, const ChromaTerms& c, uint8_t alpha, uint8_t* out) {
    int yt = MulHrs((y - 16) * 128, kY) + 32;
    out[0] = ToByte(Sat16(yt + c.b));
    out[1] = ToByte(Sat16(yt - c.g));
    out[2] = ToByte(Sat16(yt + c.r));
    out[3] = alpha;
}

// Columns [from, width) of one row.
void RowScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, int from,
               int width, uint8_t alpha) {
    for (int x = from; x < width; ++x)
        Pixel(y[x], Terms(cb[x >> 1], cr[x >> 1]), alpha, d + static_cast<size_t>(x) * 4);
}

#ifdef CVR_IPP_X86
__attribute__((target("ssse3"))) int RowSsse3(const uint8_t* y, const uint8_t* cb,
                                              const uint8_t* cr, uint8_t* d, int width,
                                              uint8_t alpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128), c16 = _mm_set1_epi16(16), c32 = _mm_set1_epi16(32);
    const __m128i ky = _mm_set1_epi16(kY), krcr = _mm_set1_epi16(kRCr);
    const __m128i kgcr = _mm_set1_epi16(kGCr), kgcb = _mm_set1_epi16(kGCb);
    const __m128i kbcb = _mm_set1_epi16(kBCb), va = _mm_set1_epi8(static_cast<char>(alpha));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i u = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero),
            c128);
        __m128i v = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero),
            c128);
        __m128i v7 = _mm_slli_epi16(v, 7);
        __m128i rt = _mm_mulhrs_epi16(v7, krcr);
        __m128i gt =
            _mm_add_epi16(_mm_mulhrs_epi16(v7, kgcr), _mm_mulhrs_epi16(_mm_slli_epi16(u, 7), kgcb));
        __m128i bt = _mm_mulhrs_epi16(_mm_slli_epi16(u, 8), kbcb);
        const __m128i r2[2] = {_mm_unpacklo_epi16(rt, rt), _mm_unpackhi_epi16(rt, rt)};
        const __m128i g2[2] = {_mm_unpacklo_epi16(gt, gt), _mm_unpackhi_epi16(gt, gt)};
        const __m128i b2[2] = {_mm_unpacklo_epi16(bt, bt), _mm_unpackhi_epi16(bt, bt)};
        __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        __m128i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            __m128i yw = h ? _mm_unpackhi_epi8(yy, zero) : _mm_unpacklo_epi8(yy, zero);
            __m128i yt =
                _mm_add_epi16(_mm_mulhrs_epi16(_mm_slli_epi16(_mm_sub_epi16(yw, c16), 7), ky), c32);
            r[h] = _mm_srai_epi16(_mm_adds_epi16(yt, r2[h]), 6);
            g[h] = _mm_srai_epi16(_mm_subs_epi16(yt, g2[h]), 6);
            b[h] = _mm_srai_epi16(_mm_adds_epi16(yt, b2[h]), 6);
        }
        __m128i rb = _mm_packus_epi16(r[0], r[1]);
        __m128i gb = _mm_packus_epi16(g[0], g[1]);
        __m128i bb = _mm_packus_epi16(b[0], b[1]);
        __m128i bg_lo = _mm_unpacklo_epi8(bb, gb), bg_hi = _mm_unpackhi_epi8(bb, gb);
        __m128i ra_lo = _mm_unpacklo_epi8(rb, va), ra_hi = _mm_unpackhi_epi8(rb, va);
        __m128i* out = reinterpret_cast<__m128i*>(d + static_cast<size_t>(x) * 4);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(bg_lo, ra_lo));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bg_lo, ra_lo));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bg_hi, ra_hi));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bg_hi, ra_hi));
    }
    return x;
}

__attribute__((target("avx2"))) int RowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                            uint8_t* d, int width, uint8_t alpha) {
    // 256-bit unpacks work per 128-bit half; widening the chroma with cvtepu8 puts samples
    // 0-7 and 8-15 into the two halves, which is exactly what the halves of the luma unpacks
    // (pixels 0-7 | 16-23 and 8-15 | 24-31) need. Packing restores pixel order.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c128 = _mm256_set1_epi16(128), c16 = _mm256_set1_epi16(16);
    const __m256i c32 = _mm256_set1_epi16(32);
    const __m256i ky = _mm256_set1_epi16(kY), krcr = _mm256_set1_epi16(kRCr);
    const __m256i kgcr = _mm256_set1_epi16(kGCr), kgcb = _mm256_set1_epi16(kGCb);
    const __m256i kbcb = _mm256_set1_epi16(kBCb);
    const __m256i va = _mm256_set1_epi8(static_cast<char>(alpha));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i u = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2))),
            c128);
        __m256i v = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2))),
            c128);
        __m256i v7 = _mm256_slli_epi16(v, 7);
        __m256i rt = _mm256_mulhrs_epi16(v7, krcr);
        __m256i gt = _mm256_add_epi16(_mm256_mulhrs_epi16(v7, kgcr),
                                      _mm256_mulhrs_epi16(_mm256_slli_epi16(u, 7), kgcb));
        __m256i bt = _mm256_mulhrs_epi16(_mm256_slli_epi16(u, 8), kbcb);
        const __m256i r2[2] = {_mm256_unpacklo_epi16(rt, rt), _mm256_unpackhi_epi16(rt, rt)};
        const __m256i g2[2] = {_mm256_unpacklo_epi16(gt, gt), _mm256_unpackhi_epi16(gt, gt)};
        const __m256i b2[2] = {_mm256_unpacklo_epi16(bt, bt), _mm256_unpackhi_epi16(bt, bt)};
        __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        __m256i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            __m256i yw = h ? _mm256_unpackhi_epi8(yy, zero) : _mm256_unpacklo_epi8(yy, zero);
            __m256i yt = _mm256_add_epi16(
                _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(yw, c16), 7), ky), c32);
            r[h] = _mm256_srai_epi16(_mm256_adds_epi16(yt, r2[h]), 6);
            g[h] = _mm256_srai_epi16(_mm256_subs_epi16(yt, g2[h]), 6);
            b[h] = _mm256_srai_epi16(_mm256_adds_epi16(yt, b2[h]), 6);
        }
        __m256i rb = _mm256_packus_epi16(r[0], r[1]);
        __m256i gb = _mm256_packus_epi16(g[0], g[1]);
        __m256i bb = _mm256_packus_epi16(b[0], b[1]);
        __m256i bg_lo = _mm256_unpacklo_epi8(bb, gb), bg_hi = _mm256_unpackhi_epi8(bb, gb);
        __m256i ra_lo = _mm256_unpacklo_epi8(rb, va), ra_hi = _mm256_unpackhi_epi8(rb, va);
        // Pixels 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
        __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo);
        __m256i p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
        __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi);
        __m256i p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
        __m256i* out = reinterpret_cast<__m256i*>(d + static_cast<size_t>(x) * 4);
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}

// _mm512_permutexvar_epi32 with every element selected (its plain form leaves GCC 12 seeing an
// undefined pass-through operand).
__attribute__((target("avx512f"))) inline __m512i Permute32(__m512i index, __m512i a) {
    return _mm512_mask_permutexvar_epi32(a, 0xFFFF, index, a);
}

__attribute__((target("avx512f,avx512bw"))) int RowAvx512(const uint8_t* y, const uint8_t* cb,
                                                          const uint8_t* cr, uint8_t* d, int width,
                                                          uint8_t alpha) {
    // Everything below works per 128-bit lane, as in the 256-bit code, and lane j of the i-th
    // group of four pixels it forms holds the pixels at positions 16j + 4i to 16j + 4i + 3 of the
    // luma it read. Reading the luma with its 4 x 4 blocks of 4-pixel groups transposed (and
    // the chroma with it, in pairs of samples) makes the i-th group hold pixels 16i to 16i + 15
    // in order: the output of one store.
    const __m512i transpose =
        _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i c128 = _mm512_set1_epi16(128), c16 = _mm512_set1_epi16(16);
    const __m512i c32 = _mm512_set1_epi16(32);
    const __m512i ky = _mm512_set1_epi16(kY), krcr = _mm512_set1_epi16(kRCr);
    const __m512i kgcr = _mm512_set1_epi16(kGCr), kgcb = _mm512_set1_epi16(kGCb);
    const __m512i kbcb = _mm512_set1_epi16(kBCb);
    const __m512i va = _mm512_set1_epi8(static_cast<char>(alpha));
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        __m512i u = _mm512_sub_epi16(
            Permute32(transpose, _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                     reinterpret_cast<const __m256i*>(cb + x / 2)))),
            c128);
        __m512i v = _mm512_sub_epi16(
            Permute32(transpose, _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                     reinterpret_cast<const __m256i*>(cr + x / 2)))),
            c128);
        __m512i v7 = _mm512_slli_epi16(v, 7);
        __m512i rt = _mm512_mulhrs_epi16(v7, krcr);
        __m512i gt = _mm512_add_epi16(_mm512_mulhrs_epi16(v7, kgcr),
                                      _mm512_mulhrs_epi16(_mm512_slli_epi16(u, 7), kgcb));
        __m512i bt = _mm512_mulhrs_epi16(_mm512_slli_epi16(u, 8), kbcb);
        const __m512i r2[2] = {_mm512_unpacklo_epi16(rt, rt), _mm512_unpackhi_epi16(rt, rt)};
        const __m512i g2[2] = {_mm512_unpacklo_epi16(gt, gt), _mm512_unpackhi_epi16(gt, gt)};
        const __m512i b2[2] = {_mm512_unpacklo_epi16(bt, bt), _mm512_unpackhi_epi16(bt, bt)};
        __m512i yy = Permute32(transpose, _mm512_loadu_si512(y + x));
        __m512i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            __m512i yw = h ? _mm512_unpackhi_epi8(yy, zero) : _mm512_unpacklo_epi8(yy, zero);
            __m512i yt = _mm512_add_epi16(
                _mm512_mulhrs_epi16(_mm512_slli_epi16(_mm512_sub_epi16(yw, c16), 7), ky), c32);
            r[h] = _mm512_srai_epi16(_mm512_adds_epi16(yt, r2[h]), 6);
            g[h] = _mm512_srai_epi16(_mm512_subs_epi16(yt, g2[h]), 6);
            b[h] = _mm512_srai_epi16(_mm512_adds_epi16(yt, b2[h]), 6);
        }
        __m512i rb = _mm512_packus_epi16(r[0], r[1]);
        __m512i gb = _mm512_packus_epi16(g[0], g[1]);
        __m512i bb = _mm512_packus_epi16(b[0], b[1]);
        __m512i bg_lo = _mm512_unpacklo_epi8(bb, gb), bg_hi = _mm512_unpackhi_epi8(bb, gb);
        __m512i ra_lo = _mm512_unpacklo_epi8(rb, va), ra_hi = _mm512_unpackhi_epi8(rb, va);
        const __m512i o[4] = {
            _mm512_unpacklo_epi16(bg_lo, ra_lo), _mm512_unpackhi_epi16(bg_lo, ra_lo),
            _mm512_unpacklo_epi16(bg_hi, ra_hi), _mm512_unpackhi_epi16(bg_hi, ra_hi)};
        __m512i* out = reinterpret_cast<__m512i*>(d + static_cast<size_t>(x) * 4);
        for (int i = 0; i < 4; ++i)
            _mm512_storeu_si512(out + i, o[i]);
    }
    return x;
}
#endif

// Converts whole vectors of one row's columns from the start; the column where it stopped.
// Every path's vector width divides kSpan, so a call for kSpan columns converts them all.
constexpr int kSpan = 64;
using RowFn = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, uint8_t);

// Null for the scalar path; false when the processor lacks the path's instructions.
bool VectorRows(cvr::ipp::Path path, RowFn* rows) {
    using cvr::ipp::Path;
    *rows = nullptr;
    switch (path) {
        case Path::kScalar:
            return true;
#ifdef CVR_IPP_X86
        case Path::kSsse3:
            __builtin_cpu_init();
            *rows = RowSsse3;
            return __builtin_cpu_supports("ssse3");
        case Path::kAvx2:
            __builtin_cpu_init();
            *rows = RowAvx2;
            return __builtin_cpu_supports("avx2");
        case Path::kAvx512:
            __builtin_cpu_init();
            *rows = RowAvx512;
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        case Path::kBest:
            return VectorRows(Path::kAvx512, rows) || VectorRows(Path::kAvx2, rows) ||
                   VectorRows(Path::kSsse3, rows) || VectorRows(Path::kScalar, rows);
#else
        case Path::kBest:
            return true;
        default:
            return false;
#endif
    }
    return false;
}

RowFn BestRows() {
    RowFn rows = nullptr;
    VectorRows(cvr::ipp::Path::kBest, &rows);
    return rows;
}

// The rows of the one call (the best path there is).
RowFn DefaultRows() {
    static const RowFn rows = BestRows();
    return rows;
}

IppStatus Check(const Ipp8u* const src[3], const int step[3], const Ipp8u* dst, int dst_step,
                IppiSize size) {
    if (!src || !step || !src[0] || !src[1] || !src[2] || !dst)
        return ippStsNullPtrErr;
    if (size.width <= 0 || size.height <= 0 || size.width > (1 << 28) / 4)
        return ippStsSizeErr;
    const int chroma_width = (size.width + 1) / 2;
    if (step[0] < size.width || step[1] < chroma_width || step[2] < chroma_width ||
        dst_step < size.width * 4)
        return ippStsStepErr;
    return ippStsNoErr;
}

IppStatus Convert(const Ipp8u* const src[3], const int step[3], Ipp8u* dst, int dst_step,
                  IppiSize size, Ipp8u alpha, RowFn vector_row) {
    IppStatus status = Check(src, step, dst, dst_step, size);
    if (status != ippStsNoErr)
        return status;
    // One row after the other, each to its end, even though two rows share their chroma: when
    // the output is not in the caches, stores that alternate between two rows (two lines far
    // apart, each waiting to be read for ownership) make the conversion twice as slow as
    // writing one line after the next.
    for (int row = 0; row < size.height; ++row) {
        const uint8_t* y = src[0] + static_cast<ptrdiff_t>(row) * step[0];
        const uint8_t* cb = src[1] + static_cast<ptrdiff_t>(row / 2) * step[1];
        const uint8_t* cr = src[2] + static_cast<ptrdiff_t>(row / 2) * step[2];
        uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dst_step;
        int done = vector_row ? vector_row(y, cb, cr, d, size.width, alpha) : 0;
        // The columns after the last whole vector: one more vector over the row's last kSpan
        // columns (from an even one, so that the chroma stays in step). It writes the columns
        // it shares with the vector before it a second time, with the same bytes.
        if (done < size.width && vector_row && size.width >= kSpan) {
            const int last = (size.width - kSpan) & ~1;
            done = last + vector_row(y + last, cb + last / 2, cr + last / 2,
                                     d + static_cast<size_t>(last) * 4, kSpan, alpha);
        }
        RowScalar(y, cb, cr, d, done, size.width, alpha);
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiYCbCr420ToBGR_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                     IppiSize roiSize, Ipp8u aval) {
    return Convert(pSrc, srcStep, pDst, dstStep, roiSize, aval, DefaultRows());
}

namespace cvr::ipp {
bool PathSupported(Path path) {
    RowFn rows;
    return VectorRows(path, &rows);
}

IppStatus YCbCr420ToBgra(Path path, const Ipp8u* const src[3], const int step[3], Ipp8u* dst,
                         int dst_step, IppiSize size, Ipp8u alpha) {
    RowFn rows;
    if (!VectorRows(path, &rows))
        return ippStsSizeErr;
    return Convert(src, step, dst, dst_step, size, alpha, rows);
}

IppStatus YCbCr420ToBgraBands(BandPool* pool, int bands, const Ipp8u* const src[3],
                              const int step[3], Ipp8u* dst, int dst_step, IppiSize size,
                              Ipp8u alpha) {
    IppStatus status = Check(src, step, dst, dst_step, size);
    if (status != ippStsNoErr)
        return status;
    // Smaller bands than one per thread: a thread the scheduler holds back (the machine is
    // shared with the decoder and the drawing) delays the picture by one small band only.
    constexpr int kBandsPerThread = 4;
    if (bands <= 0)
        bands = pool && pool->workers() > 0 ? (pool->workers() + 1) * kBandsPerThread : 1;
    if (bands == 1)
        return Convert(src, step, dst, dst_step, size, alpha, DefaultRows());
    struct Job {
        const Ipp8u* const* src;
        const int* step;
        Ipp8u* dst;
        int dst_step;
        IppiSize size;
        Ipp8u alpha;
        int bands;
    } job{src, step, dst, dst_step, size, alpha, bands};
    auto convert_band = [](void* arg, int band) {
        const Job& j = *static_cast<const Job*>(arg);
        const int first = BandRow(j.size.height, j.bands, band);
        const int rows = BandRow(j.size.height, j.bands, band + 1) - first;
        if (rows <= 0)
            return;
        // The band's first row is even: its chroma row is first / 2, as in the one call.
        const Ipp8u* planes[3] = {j.src[0] + static_cast<ptrdiff_t>(first) * j.step[0],
                                  j.src[1] + static_cast<ptrdiff_t>(first / 2) * j.step[1],
                                  j.src[2] + static_cast<ptrdiff_t>(first / 2) * j.step[2]};
        Convert(planes, j.step, j.dst + static_cast<ptrdiff_t>(first) * j.dst_step, j.dst_step,
                IppiSize{j.size.width, rows}, j.alpha, DefaultRows());
    };
    if (pool) {
        pool->Run(bands, convert_band, &job);
    } else {
        for (int band = 0; band < bands; ++band)
            convert_band(&job, band);
    }
    return ippStsNoErr;
}
}  // namespace cvr::ipp
