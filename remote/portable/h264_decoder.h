// H.264 decoding for the video player: libavcodec in low-delay mode, one access unit per call.
//
// A video frame from the streamer may hold several pictures. Decode takes the bytes from the
// read position, finds where the first access unit ends (annex-B start codes, a new picture
// starting at an access unit delimiter, parameter set, SEI or a slice with first_mb_in_slice 0),
// decodes exactly that unit and says how many bytes it used and whether a picture came out, so
// that the caller converts and presents each picture before it decodes the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace cvr::ipp {
class BandPool;
}

namespace cvr::remote {

// Bytes of zero padding a frame buffer keeps behind its data for the decoder's readers.
constexpr size_t kDecoderPadding = 64;

// The largest picture decoded (7680 x 4320); the decoder refuses larger ones.
constexpr int64_t kMaxDecodedPixels = int64_t(7680) * 4320;

// Length of the first access unit in data[0, size); size when the unit runs to the end.
size_t FirstAccessUnitLength(const uint8_t* data, size_t size);

enum class DecodeOpenResult { kOk, kNoDecoder, kNoContext, kNoFrame, kOpenFailed };

class H264Decoder {
public:
    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    DecodeOpenResult Open();
    // False on a decoder error. consumed > 0 whenever size > 0.
    bool Decode(const uint8_t* data, size_t size, size_t* consumed, bool* got_picture);
    // The last decoded picture (planes owned by the decoder), or null.
    const AVFrame* picture() const { return have_picture_ ? picture_ : nullptr; }
    void Close();

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> unit_;  // the unit being decoded, followed by zero padding
    bool have_picture_ = false;
};

// Converts the picture's top-left width x height area into 32-bit B, G, R, 0 pixels at bits
// with rows pitch bytes apart. False (nothing written) when there is no picture, its format is
// not 4:2:0, it is smaller than the area, or the target is missing or too narrow. `status`
// (when given) gets the reason: ippStsNoErr, ippStsNullPtrErr (no picture or target),
// ippStsSizeErr (an empty area or a picture smaller than it), kConvertFormatUnsupported, or
// what the conversion itself returned (ippStsStepErr for a narrow target). With a pool, its
// workers and the calling thread convert bands of rows at once (the same bytes).
constexpr int kConvertFormatUnsupported = 1;
bool ConvertPicture(const AVFrame* picture, int width, int height, uint8_t* bits, int pitch,
                    int* status = nullptr, cvr::ipp::BandPool* pool = nullptr);

}  // namespace cvr::remote
