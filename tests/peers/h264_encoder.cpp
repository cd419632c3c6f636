/*
 * Wraps a libavcodec H.264 encoder so that one picture in gives one body out. Open checks the
 * size, sets up the context and allocates one frame and one packet, which every Encode reuses: it
 * copies the planes in, sends the frame and drains the packets into the body. Close undoes all of
 * it and also serves as the cleanup of a failed Open. EncodePatternBodies drives an encoder of its
 * own over a run of rendered test pictures.
 */
#include "tests/peers/h264_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace cvr::peers {

namespace {
std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}
}  // namespace

H264Encoder::~H264Encoder() {
    Close();
}

void H264Encoder::Close() {
    // The libav free functions accept null and reset the pointer to null, so Close may be repeated
    // or run on a half-built encoder, and is_open() is false afterwards.
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    next_pts_ = 0;
}

bool H264Encoder::Open(const H264EncoderConfig& config, std::string* error) {
    Close();
    // Even sizes are needed because 4:2:0 chroma has half the width and height of luma.
    if (config.width < 16 || config.height < 16 || config.width % 2 || config.height % 2) {
        *error = "picture size must be even and at least 16 x 16";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = "libx264 encoder not available";
        return false;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        *error = "out of memory";
        Close();
        return false;
    }
    context_->width = config.width;
    context_->height = config.height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which is why next_pts_ simply counts up by one.
    context_->time_base = AVRational{1, config.frames_per_second};
    context_->framerate = AVRational{config.frames_per_second, 1};
    context_->gop_size = config.key_interval;
    context_->max_b_frames = 0;
    context_->thread_count = config.threads;
    // These are libx264's private options and must be set before avcodec_open2, which reads them.
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context_->priv_data, "profile", "baseline", 0);
    av_opt_set_double(context_->priv_data, "crf", config.quality, 0);
    // Annex-B with parameter sets in the stream: no global header.
    int rc = avcodec_open2(context_, codec, nullptr);
    if (rc < 0) {
        *error = AvError("avcodec_open2", rc);
        Close();
        return false;
    }
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = config.width;
    frame_->height = config.height;
    // Needs the format and size set just above; 0 lets the library choose the alignment, so rows
    // may be longer than the picture is wide.
    rc = av_frame_get_buffer(frame_, 0);
    if (rc < 0) {
        *error = AvError("av_frame_get_buffer", rc);
        Close();
        return false;
    }
    return true;
}

bool H264Encoder::Encode(const I420Picture& picture, bool key, std::vector<uint8_t>* body,
                         std::string* error) {
    body->clear();
    if (!context_) {
        *error = "encoder not open";
        return false;
    }
    if (picture.width != context_->width || picture.height != context_->height) {
        *error = "picture size differs from the encoder's";
        return false;
    }
    // The encoder may still hold a reference to the last picture's buffer. This call then gives
    // the frame a new one, so the data pointers must be read after it.
    int rc = av_frame_make_writable(frame_);
    if (rc < 0) {
        *error = AvError("av_frame_make_writable", rc);
        return false;
    }
    // Source rows are packed, destination rows are pitch bytes apart: with w 100 and pitch 128,
    // row 2 is copied from offset 200 to offset 256.
    auto copy_plane = [](const std::vector<uint8_t>& src, int w, int h, uint8_t* dst, int pitch) {
        for (int row = 0; row < h; ++row)
            std::memcpy(dst + static_cast<size_t>(row) * pitch, &src[static_cast<size_t>(row) * w],
                        w);
    };
    copy_plane(picture.y, picture.width, picture.height, frame_->data[0], frame_->linesize[0]);
    copy_plane(picture.cb, picture.ChromaWidth(), picture.ChromaHeight(), frame_->data[1],
               frame_->linesize[1]);
    copy_plane(picture.cr, picture.ChromaWidth(), picture.ChromaHeight(), frame_->data[2],
               frame_->linesize[2]);
    frame_->pts = next_pts_++;
    // Set on every call because the frame is reused; otherwise one forced key picture would make
    // all later ones key too. NONE leaves the choice to the encoder.
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame_->key_frame = key ? 1 : 0;

    rc = avcodec_send_frame(context_, frame_);
    if (rc < 0) {
        *error = AvError("avcodec_send_frame", rc);
        return false;
    }
    // Without delay every picture gives its packet at once; collect whatever is ready.
    for (;;) {
        rc = avcodec_receive_packet(context_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            *error = AvError("avcodec_receive_packet", rc);
            return false;
        }
        body->insert(body->end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
    }
    // A picture without a packet counts as a failure, since its bytes would otherwise land in a
    // later picture's body.
    if (body->empty()) {
        *error = "encoder held the picture back";
        return false;
    }
    return true;
}

std::vector<std::vector<uint8_t>> EncodePatternBodies(int width, int height, uint32_t first,
                                                      int count, std::string* error) {
    error->clear();
    std::string reason;
    auto note = [&] {
        if (error->empty()) {
            *error = reason;
        }
    };
    H264Encoder encoder;
    // A failed Open does not end the run: each Encode then fails as well, and the caller still
    // gets count bodies, all empty. note keeps the first reason, so "encoder not open" does not
    // replace the cause.
    if (!encoder.Open({width, height, 30, 100, 20, 1}, &reason)) {
        note();
    }
    TestPattern pattern(width, height);
    I420Picture picture;
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < count; ++i) {
        // With first 10 and count 3 this renders pictures 10, 11 and 12, and 10 is the forced key
        // picture.
        pattern.Render(first + i, &picture);
        std::vector<uint8_t> body;
        if (!encoder.Encode(picture, i == 0, &body, &reason)) {
            note();
        }
        bodies.push_back(body);
    }
    return bodies;
}

}  // namespace cvr::peers
