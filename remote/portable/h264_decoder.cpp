/*
 * Cuts H.264 bytes into access units, decodes one unit per call and converts the picture to 32-bit
 * pixels. Open must succeed before Decode, which gets the unit's length from
 * FirstAccessUnitLength, copies the unit into a padded buffer and passes it through libavcodec.
 * The decoded frame is reused, so a picture must be converted before the next Decode or Close.
 */
#include "remote/portable/h264_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "compat/ipp/ippi.h"

static_assert(cvr::remote::kDecoderPadding >= AV_INPUT_BUFFER_PADDING_SIZE,
              "frame buffers must keep the decoder's padding");

namespace cvr::remote {

namespace {

// Position of the next start code (00 00 01) at or after from, or size.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return size;
}

}  // namespace

// A cut is possible only after a slice, so parameter sets ahead of the first slice stay in its
// unit. In 00 00 00 01 65 88 00 00 00 01 41 9A the code at 1 starts a slice of type 5; the code at
// 7 starts one of type 1 whose next byte, 9A, has its top bit set, so the result is 6.
size_t FirstAccessUnitLength(const uint8_t* data, size_t size) {
    bool seen_slice = false;
    size_t pos = NextStartCode(data, size, 0);
    while (pos < size) {
        size_t header = pos + 3;
        if (header >= size)
            break;
        // A four-byte start code begins one byte earlier.
        size_t unit_start = (pos > 0 && data[pos - 1] == 0) ? pos - 1 : pos;
        int type = data[header] & 0x1F;
        bool slice = type == 1 || type == 5;
        if (seen_slice) {
            // first_mb_in_slice is Exp-Golomb coded and 0 is the single bit 1, so a set top bit
            // behind the header byte marks a picture's first slice; a clear one continues the
            // picture.
            bool new_picture = type == 9 || type == 7 || type == 8 || type == 6 ||
                               (slice && header + 1 < size && (data[header + 1] & 0x80));
            if (new_picture)
                return unit_start;
        }
        seen_slice = seen_slice || slice;
        pos = NextStartCode(data, size, header);
    }
    return size;
}

H264Decoder::~H264Decoder() {
    Close();
}

void H264Decoder::Close() {
    // These calls accept null and reset the pointer to null, so Close may run before Open or
    // twice.
    avcodec_free_context(&context_);
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    have_picture_ = false;
}

DecodeOpenResult H264Decoder::Open() {
    Close();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return DecodeOpenResult::kNoDecoder;
    context_ = avcodec_alloc_context3(codec);
    if (!context_)
        return DecodeOpenResult::kNoContext;
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!picture_ || !packet_) {
        Close();
        return DecodeOpenResult::kNoFrame;
    }
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Slice threads only: frame threads would hold each picture back behind later ones.
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = 0;
    // A stream that claims a larger picture is refused instead of making the decoder allocate
    // gigabytes of reference pictures.
    context_->max_pixels = kMaxDecodedPixels;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        Close();
        return DecodeOpenResult::kOpenFailed;
    }
    return DecodeOpenResult::kOk;
}

bool H264Decoder::Decode(const uint8_t* data, size_t size, size_t* consumed, bool* got_picture) {
    *consumed = 0;
    *got_picture = false;
    // The size cap keeps the length within the int that packet_->size takes.
    if (!context_ || !data || size == 0 || size > (1u << 30))
        return false;
    size_t length = FirstAccessUnitLength(data, size);
    unit_.assign(data, data + length);
    // assign has just set the size to length, so the bytes added here are fresh zeros even after a
    // longer unit.
    unit_.resize(length + kDecoderPadding, 0);
    packet_->data = unit_.data();
    packet_->size = static_cast<int>(length);
    int rc = avcodec_send_packet(context_, packet_);
    // The packet carries no buffer reference, so libavcodec copied the bytes when sending; this
    // resets the fields and leaves unit_ alone.
    av_packet_unref(packet_);
    if (rc < 0)
        return false;
    *consumed = length;
    av_frame_unref(picture_);
    have_picture_ = false;
    rc = avcodec_receive_frame(context_, picture_);
    // The unit was accepted but no picture is ready: success without a picture, and picture()
    // stays null.
    if (rc == AVERROR(EAGAIN))
        return true;
    if (rc < 0)
        return false;
    // Errors the decoder concealed still give a picture; only a hard error fails.
    have_picture_ = true;
    *got_picture = true;
    return true;
}

bool ConvertPicture(const AVFrame* picture, int width, int height, uint8_t* bits, int pitch,
                    int* status, cvr::ipp::BandPool* pool) {
    int result = ippStsNoErr;
    if (!picture || !bits) {
        result = ippStsNullPtrErr;
    } else if (width <= 0 || height <= 0 || picture->width < width || picture->height < height) {
        result = ippStsSizeErr;
    } else if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) {
        result = kConvertFormatUnsupported;
    } else {
        const Ipp8u* src[3] = {picture->data[0], picture->data[1], picture->data[2]};
        int step[3] = {picture->linesize[0], picture->linesize[1], picture->linesize[2]};
        // Without a pool (or its workers) this is the one call over the whole picture.
        result = cvr::ipp::YCbCr420ToBgraBands(pool, 0, src, step, bits, pitch,
                                               IppiSize{width, height}, 0);
    }
    if (status)
        *status = result;
    return result == ippStsNoErr;
}

}  // namespace cvr::remote
