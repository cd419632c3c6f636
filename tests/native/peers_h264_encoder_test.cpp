/*
 * Checks the numbered test picture and the H.264 encoder that other tests use as a frame source.
 * The pattern draws a frame number into the luma plane and must read it back from raw luma, from
 * grey BGRA and from decoded video, and must refuse a picture whose number is damaged. The encoder
 * tests feed such pictures through libavcodec's decoder, so the number shows which picture came
 * out and whether it came at once. Sizes of predicted pictures show that the grain texture is hard
 * to compress.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

using cvr::peers::H264Encoder;
using cvr::peers::H264EncoderConfig;
using cvr::peers::I420Picture;
using cvr::peers::TestPattern;

TEST(TestPattern, FrameNumberReadsBackFromLumaAndBgra) {
    TestPattern pattern(320, 240);
    I420Picture picture;
    for (uint32_t n : {0u, 1u, 2u, 255u, 256u, 65537u, TestPattern::kMaxFrameNumber}) {
        pattern.Render(n, &picture);
        // Preset to a value that is not among the tested numbers, so a read that leaves it
        // untouched cannot pass, even for 0.
        uint32_t read = ~0u;
        ASSERT_TRUE(pattern.ReadFromLuma(picture.y.data(), picture.width, &read)) << n;
        EXPECT_EQ(read, n);
        // Grey levels as the conversion would give them: Y 235 -> 255, Y 16 -> 0.
        std::vector<uint8_t> bgra(static_cast<size_t>(320) * 4 * 240);
        for (size_t i = 0; i < picture.y.size(); ++i) {
            // Stretches video range to full range: Y 128 gives 112 * 255 / 219 = 130. The clamp
            // catches luma outside 16 to 235.
            int v = (picture.y[i] - 16) * 255 / 219;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            bgra[i * 4] = bgra[i * 4 + 1] = bgra[i * 4 + 2] = static_cast<uint8_t>(v);
        }
        ASSERT_TRUE(pattern.ReadFromBgra(bgra.data(), 320 * 4, &read));
        EXPECT_EQ(read, n);
    }
}

TEST(TestPattern, DamagedOrForeignPictureIsNotRead) {
    TestPattern pattern(256, 192);
    I420Picture picture;
    pattern.Render(1234, &picture);
    uint32_t read = 0;
    // Flip one number bit: the check bits no longer match.
    int bw = 256 / 8 / 16 * 16;
    // Cells are rounded down to multiples of 16: the width 256 / 8 = 32 stays, the height 192 / 2
    // / 4 = 24 becomes 16. The loop inverts exactly the first cell.
    int bh = 192 / 2 / 4 / 16 * 16;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            picture.y[static_cast<size_t>(y) * 256 + x] ^= 0xFF;
    EXPECT_FALSE(pattern.ReadFromLuma(picture.y.data(), 256, &read));
    std::vector<uint8_t> flat(256 * 192, 16);
    EXPECT_FALSE(pattern.ReadFromLuma(flat.data(), 256, &read));
    // By the same arithmetic a width of 16 gives 16 / 8 = 2, rounded down to 0, which leaves no
    // room for a cell.
    EXPECT_FALSE(TestPattern(16, 16).ReadFromLuma(flat.data(), 16, &read));
}

TEST(TestPattern, PatchHasTheKnownColour) {
    TestPattern pattern(640, 480);
    I420Picture picture;
    pattern.Render(7, &picture);
    auto p = pattern.Patch();
    ASSERT_LE(p.x + p.width, 640);
    ASSERT_LE(p.y + p.height, 480);
    int cx = p.x + p.width / 2, cy = p.y + p.height / 2;
    EXPECT_EQ(picture.y[static_cast<size_t>(cy) * 640 + cx], TestPattern::kPatchY);
    // The chroma planes have half the width and height, so the row stride is 320 and both
    // coordinates are halved.
    EXPECT_EQ(picture.cb[static_cast<size_t>(cy / 2) * 320 + cx / 2], TestPattern::kPatchCb);
    EXPECT_EQ(picture.cr[static_cast<size_t>(cy / 2) * 320 + cx / 2], TestPattern::kPatchCr);
}

// Grain leaves the number grid and the patch as they are, and is new in every frame: an encoder
// cannot predict the lower half from the previous picture, so predicted pictures grow many times
// over those of the flat pattern.
TEST(TestPattern, GrainKeepsGridAndPatchAndDefeatsPrediction) {
    const int w = 320, h = 240;
    TestPattern grain(w, h, TestPattern::Texture::kGrain);
    I420Picture picture, previous;
    for (uint32_t n : {0u, 1u, 65537u}) {
        grain.Render(n, &picture);
        uint32_t read = ~0u;
        ASSERT_TRUE(grain.ReadFromLuma(picture.y.data(), w, &read)) << n;
        EXPECT_EQ(read, n);
        auto p = grain.Patch();
        EXPECT_EQ(picture.y[static_cast<size_t>(p.y + p.height / 2) * w + p.width / 2],
                  TestPattern::kPatchY);
    }
    // Below the patch, every 16 x 16 block changes between two frames beyond the scroll.
    grain.Render(41, &previous);
    grain.Render(42, &picture);
    TestPattern flat(w, h);
    I420Picture flatPicture;
    // The same frame number without grain has the same scroll position, so the pixels that differ
    // are the grain's doing.
    flat.Render(42, &flatPicture);
    const int top = grain.Patch().y + grain.Patch().height;
    // Starts at a block row that lies wholly below the patch: a top of 200 gives 192 + 16 = 208.
    for (int by = top / 16 * 16 + 16; by + 16 <= h; by += 16) {
        for (int bx = 0; bx + 16 <= w; bx += 16) {
            int differing = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x)
                    differing += picture.y[static_cast<size_t>(y) * w + x] !=
                                 flatPicture.y[static_cast<size_t>(y) * w + x];
            // More than 200 of the block's 256 pixels.
            EXPECT_GT(differing, 200) << "block " << bx << "," << by;
        }
    }

    // Adds up the bodies of pictures 1 to 5; picture 0 is the key picture and would blur the
    // comparison. Each texture gets a new encoder, so neither run predicts from the other.
    auto predictedSize = [&](TestPattern::Texture texture) {
        H264Encoder encoder;
        std::string error;
        EXPECT_TRUE(encoder.Open({w, h, 30, 60, 23, 1}, &error)) << error;
        TestPattern pattern(w, h, texture);
        size_t bytes = 0;
        std::vector<uint8_t> body;
        for (uint32_t n = 0; n < 6; ++n) {
            pattern.Render(n, &picture);
            EXPECT_TRUE(encoder.Encode(picture, n == 0, &body, &error)) << error;
            bytes += n == 0 ? 0 : body.size();
        }
        return bytes;
    };
    const size_t flatBytes = predictedSize(TestPattern::Texture::kFlat);
    const size_t grainBytes = predictedSize(TestPattern::Texture::kGrain);
    EXPECT_GT(grainBytes, flatBytes * 5) << "flat " << flatBytes << ", grain " << grainBytes;
}

// Decodes every body on its own; each must give exactly its own picture at once.
TEST(H264Encoder, EveryBodyDecodesToItsOwnPictureWithoutDelay) {
    const int w = 320, h = 240;
    H264Encoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open({w, h, 30, 10, 23, 1}, &error)) << error;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Low delay and a single thread stop the decoder from holding pictures back, so a late picture
    // would be the encoder's doing.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();

    TestPattern pattern(w, h);
    I420Picture picture;
    std::vector<uint8_t> body;
    for (uint32_t n = 100; n < 130; ++n) {
        pattern.Render(n, &picture);
        ASSERT_TRUE(encoder.Encode(picture, n == 100, &body, &error)) << error;
        ASSERT_FALSE(body.empty());
        // Annex-B start code.
        ASSERT_GE(body.size(), 4u);
        EXPECT_TRUE(body[0] == 0 && body[1] == 0 &&
                    (body[2] == 1 || (body[2] == 0 && body[3] == 1)));
        std::vector<uint8_t> padded(body);
        // libavcodec may read beyond the data, so zero bytes follow it; the packet size below
        // leaves them out.
        padded.resize(body.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(body.size());
        ASSERT_EQ(avcodec_send_packet(ctx, packet), 0);
        ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0) << "picture " << n << " delayed";
        EXPECT_EQ(frame->width, w);
        uint32_t read = 0;
        // Decoded rows may be padded, so the stride is the frame's linesize and not the width.
        ASSERT_TRUE(pattern.ReadFromLuma(frame->data[0], frame->linesize[0], &read)) << n;
        EXPECT_EQ(read, n);
        av_frame_unref(frame);
        // EAGAIN means the decoder wants more input: one body gave one picture and no second.
        EXPECT_EQ(avcodec_receive_frame(ctx, frame), AVERROR(EAGAIN));
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

TEST(H264Encoder, RefusesBadSizesAndForeignPictures) {
    H264Encoder encoder;
    std::string error;
    // Both refused sizes have an odd width, which half-width chroma planes cannot match.
    EXPECT_FALSE(encoder.Open({15, 16}, &error));
    EXPECT_FALSE(encoder.Open({321, 240}, &error));
    I420Picture picture;
    picture.Resize(64, 64);
    std::vector<uint8_t> body;
    // No Open has succeeded yet, so there is nothing to encode with. After the valid Open below,
    // the same 64 x 64 picture is refused because it is not 128 x 128.
    EXPECT_FALSE(encoder.Encode(picture, true, &body, &error));
    ASSERT_TRUE(encoder.Open({128, 128}, &error)) << error;
    EXPECT_FALSE(encoder.Encode(picture, true, &body, &error));
}
