// The image-processing call the video player uses: planar YCbCr 4:2:0 (ITU-R BT.601, limited
// range) to 32-bit B, G, R, A pixels.
#pragma once

#include <cstdint>

typedef uint8_t Ipp8u;
typedef int IppStatus;

struct IppiSize {
    int width;
    int height;
};

enum : IppStatus {
    ippStsNoErr = 0,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
    ippStsStepErr = -14,
};

// pSrc: Y (full size), Cb and Cr (half width and height, rounded up), each with its row step in
// srcStep. Writes roiSize.width x roiSize.height pixels B, G, R, aval into pDst, rows dstStep
// bytes apart:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.392 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.017 (Cb - 128)
// each rounded and clamped to 0..255. Steps too small for the width give ippStsStepErr, an
// empty or negative size ippStsSizeErr, a null plane ippStsNullPtrErr; nothing is written then.
IppStatus ippiYCbCr420ToBGR_8u_P3C4R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                     IppiSize roiSize, Ipp8u aval);

namespace cvr::ipp {
class BandPool;

// The code paths of the conversion; all give identical pixels. kBest is what the call above uses.
enum class Path { kScalar, kSsse3, kAvx2, kAvx512, kBest };
bool PathSupported(Path path);
// The conversion on one path; ippStsNoErr only when the path is supported and the call is valid.
IppStatus YCbCr420ToBgra(Path path, const Ipp8u* const src[3], const int step[3], Ipp8u* dst,
                         int dst_step, IppiSize size, Ipp8u alpha);
// The conversion of ippiYCbCr420ToBGR_8u_P3C4R with the rows split into `bands` bands (see
// BandRow; 0: four per thread of the pool, one without workers) that the pool's workers and the
// calling thread convert at once; without a pool, or a pool without workers, all on the calling
// thread. The same bytes and status as the one call.
IppStatus YCbCr420ToBgraBands(BandPool* pool, int bands, const Ipp8u* const src[3],
                              const int step[3], Ipp8u* dst, int dst_step, IppiSize size,
                              Ipp8u alpha);
}  // namespace cvr::ipp
