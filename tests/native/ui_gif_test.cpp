// The animated picture's GIF block walk, frame files, frame waits and disposal on pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/portable/gif_canvas.h"
#include "tests/native/gif_builder.h"
#include "ui/portable/gif_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(GifBlocks, ClassifiesAndMeasuresEachKind) {
    GifBuilder g(4, 4);
    // Each offset is noted just before its block is appended, so it is where that block starts.
    size_t control = g.bytes.size();
    g.Control(10, 2);
    size_t comment = g.bytes.size();
    g.Comment("hi");
    size_t app = g.bytes.size();
    g.Application();
    size_t image = g.bytes.size();
    g.Image(0, 0, 4, 4, true);
    size_t trailer = g.bytes.size();
    g.Trailer();
    // Taken after the last append, because growing the vector may move its bytes.
    const uint8_t* d = g.bytes.data();
    size_t n = g.bytes.size();
    // Lengths include introducer and terminator. The comment has 2 bytes of introducer, 3 of
    // sub-block (size byte and "hi") and 1 terminator; the image has 11 fixed bytes, a 6-byte
    // local colour table, 3 of sub-block and 1 terminator.
    struct Case {
        size_t offset;
        gif::Block block;
        long long length;
    } cases[] = {
        {control, gif::Block::GraphicControl, 8},   {comment, gif::Block::Comment, 2 + 3 + 1},
        {app, gif::Block::Application, 14 + 4 + 1}, {image, gif::Block::Image, 11 + 6 + 3 + 1},
        {trailer, gif::Block::Trailer, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gif::ClassifyBlock(d, n, c.offset), c.block) << c.offset;
        EXPECT_EQ(gif::BlockLength(d, n, c.offset), c.length) << c.offset;
    }
    // Unknown bytes and offsets past the end.
    Bytes junk = {0x21, 0x77, 0x00, 0x99};
    // 0x21 opens an extension, but its label 0x77 is none of the known kinds. At offset 3 the byte
    // 0x99 opens nothing, and offset 9 lies past the end.
    EXPECT_EQ(gif::ClassifyBlock(junk.data(), junk.size(), 0), gif::Block::Unknown);
    EXPECT_EQ(gif::ClassifyBlock(junk.data(), junk.size(), 3), gif::Block::Unknown);
    EXPECT_EQ(gif::BlockLength(junk.data(), junk.size(), 3), -1);
    EXPECT_EQ(gif::ClassifyBlock(junk.data(), junk.size(), 9), gif::Block::Unknown);
}

TEST(GifBlocks, LengthsThatRunPastTheDataAreRefused) {
    GifBuilder g(4, 4);
    size_t image = g.bytes.size();
    g.Image(0, 0, 4, 4);
    Bytes full = g.bytes;
    // Every cut inside the image block makes it unreadable, never a read past the end.
    for (size_t cut = image; cut < full.size(); ++cut) {
        Bytes part(full.begin(), full.begin() + long(cut));
        EXPECT_EQ(gif::BlockLength(part.data(), part.size(), image), -1) << cut;
    }
    // A sub-block that claims more bytes than there are.
    Bytes chain = {0x05, 0x01, 0x02};
    EXPECT_EQ(gif::SubBlockChainLength(chain.data(), chain.size(), 0), -1);
    // Size byte, two data bytes and the zero terminator make 4.
    Bytes good = {0x02, 0x01, 0x02, 0x00};
    EXPECT_EQ(gif::SubBlockChainLength(good.data(), good.size(), 0), 4);
    // A graphic control extension whose 8 bytes are not all there.
    Bytes gce = {0x21, 0xF9, 0x04, 0x00};
    EXPECT_EQ(gif::BlockLength(gce.data(), gce.size(), 0), -1);
}

TEST(GifReader, FramesWithDelaysDisposalsAndPlacement) {
    GifBuilder g(20, 10);
    // A control extension applies to the image after it. The comment stands between the first
    // image and the second control, and must disturb neither.
    g.Application().Control(10, 2).Image(1, 2, 5, 6).Comment("x").Control(3, 3).Image(0, 0, 20, 10);
    g.Image(4, 4, 2, 2).Trailer();  // no control extension
    gif::Info info;
    ASSERT_TRUE(gif::ReadGif(g.bytes.data(), g.bytes.size(), &info));
    EXPECT_EQ(info.width, 20);
    EXPECT_EQ(info.height, 10);
    EXPECT_EQ(info.global_table_size, 6u);
    EXPECT_EQ(info.frame_count, 3u);
    ASSERT_EQ(info.frames.size(), 3u);
    EXPECT_EQ(info.frames[0].delay, 10u);
    EXPECT_EQ(info.frames[0].disposal, 2u);
    EXPECT_EQ(info.frames[0].left, 1);
    EXPECT_EQ(info.frames[0].top, 2);
    EXPECT_EQ(info.frames[0].width, 5);
    EXPECT_EQ(info.frames[0].height, 6);
    EXPECT_EQ(info.frames[1].disposal, 3u);
    // The third image has no control extension and must not inherit the delay of 3 from the frame
    // before.
    EXPECT_EQ(info.frames[2].delay, gif::kNoDelay);

    // The frame file: header, a logical screen of the frame's size, the global table, the
    // frame's blocks (control extension included) with the image at (0, 0), the trailer.
    Bytes file = gif::BuildFrameFile(g.bytes.data(), g.bytes.size(), info, info.frames[0]);
    // Header and screen 13, colour table 6, control extension 8, image 15, trailer 1: 43 bytes.
    ASSERT_EQ(file.size(), 13u + 6u + 8u + 15u + 1u);
    // The screen size at bytes 6 to 9 is now that of the frame, 5 by 6, instead of 20 by 10.
    EXPECT_EQ(file[6], 5);
    EXPECT_EQ(file[8], 6);
    // Byte 19 is 13 + 6, the end of the table; the image follows the 8-byte control extension at
    // 27.
    EXPECT_EQ(file[19], 0x21);
    EXPECT_EQ(file[20], 0xF9);
    EXPECT_EQ(file[27], 0x2C);
    // Left and top were 1 and 2 in the source. They have to be zeroed, or the image would lie
    // partly outside its smaller screen.
    for (int i = 28; i < 32; ++i)
        EXPECT_EQ(file[i], 0) << i;
    EXPECT_EQ(file[32], 5);
    EXPECT_EQ(file.back(), 0x3B);
    gif::Info inner;
    // The built file must itself be a readable GIF.
    ASSERT_TRUE(gif::ReadGif(file.data(), file.size(), &inner));
    EXPECT_EQ(inner.frame_count, 1u);
}

TEST(GifReader, OneImageIsStillAndDamagedFilesStopAtTheDamage) {
    GifBuilder one(8, 8);
    one.Control(10, 0).Image(0, 0, 8, 8).Trailer();
    gif::Info info;
    ASSERT_TRUE(gif::ReadGif(one.bytes.data(), one.bytes.size(), &info));
    EXPECT_EQ(info.frame_count, 1u);
    // A still picture is counted but gets no frame entries, so callers must not index frames on
    // the strength of frame_count alone.
    EXPECT_TRUE(info.frames.empty());

    // Two good frames, then a frame cut in the middle: the good ones are kept.
    GifBuilder cut(8, 8);
    cut.Image(0, 0, 8, 8).Image(0, 0, 8, 8).Control(1, 0).Image(0, 0, 8, 8);
    // Takes the last image's two data bytes and its terminator, leaving a sub-block size with
    // nothing behind it.
    cut.bytes.resize(cut.bytes.size() - 3);
    // info still holds the previous result, so a count of exactly 2 also shows that ReadGif starts
    // afresh.
    ASSERT_TRUE(gif::ReadGif(cut.bytes.data(), cut.bytes.size(), &info));
    EXPECT_EQ(info.frame_count, 2u);
    EXPECT_EQ(info.frames.size(), 2u);

    struct Bad {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"header only", Bytes{'G', 'I', 'F', '8', '9', 'a'}},
        {"table past the end", GifBuilder(4, 4).bytes},
        {"no frames", GifBuilder(4, 4).Trailer().bytes},
        {"empty screen", GifBuilder(0, 4).Image(0, 0, 1, 1).Trailer().bytes},
        {"huge screen", GifBuilder(60000, 60000).Image(0, 0, 1, 1).Trailer().bytes},
    };
    // 15 bytes keep the 13 of header and screen and only 2 of the 6 table bytes. The index ties
    // this line to the third row above.
    bad[2].bytes.resize(15);
    for (const Bad& b : bad) {
        EXPECT_FALSE(gif::ReadGif(b.bytes.data(), b.bytes.size(), &info)) << b.what;
    }
}

TEST(GifReader, FrameCountIsCapped) {
    GifBuilder g(2, 2);
    // Fifty frames over the limit: the surplus is dropped and the read still succeeds.
    for (size_t i = 0; i < gif::kMaxFrames + 50; ++i) {
        g.Control(0, 0).Image(0, 0, 2, 2);
    }
    g.Trailer();
    gif::Info info;
    ASSERT_TRUE(gif::ReadGif(g.bytes.data(), g.bytes.size(), &info));
    EXPECT_EQ(info.frame_count, gif::kMaxFrames);
    EXPECT_EQ(info.frames.size(), gif::kMaxFrames);
}

TEST(GifTiming, DelaysGetAFloorAndACeiling) {
    // Delays are hundredths of a second, so 25 gives 250 ms. Below 5 the wait is 100 ms, not 50,
    // and from 6000 on it stays at 60000. 0xFFFF and kNoDelay get the 100 ms default rather than
    // the ceiling.
    struct Case {
        uint32_t delay, ms;
    } cases[] = {
        {0, 100},      {4, 100},      {5, 50},         {10, 100},     {25, 250},
        {6000, 60000}, {6001, 60000}, {0xFFFE, 60000}, {0xFFFF, 100}, {gif::kNoDelay, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(gif::FrameWaitMs(c.delay), c.ms) << c.delay;
    }
}

gif::FramePixels Solid(int left, int top, int w, int h, uint32_t colour, uint32_t disposal) {
    gif::FramePixels f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    f.disposal = disposal;
    // The pixel count has to equal width times height, since Draw skips a frame where it does not.
    f.argb.assign(size_t(w * h), colour);
    return f;
}

// Alpha is the top byte; FF is opaque.
const uint32_t kBg = 0xFFEEEEEE, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

TEST(GifAnimation, DisposalMethods) {
    // 0 and 1 leave the frame in place, 2 fills its area with the background and 3 puts back what
    // it covered.
    for (uint32_t disposal : {0u, 1u, 2u, 3u}) {
        gif::Animation a;
        a.background = kBg;
        a.canvas.Reset(4, 4, kBg);
        a.frames.push_back(Solid(0, 0, 4, 4, kBlue, 0));
        a.frames.push_back(Solid(1, 1, 2, 2, kRed, disposal));
        // The order for each frame is draw, settle, advance: Settle applies the disposal of the
        // frame still current, so it must come before Advance.
        a.DrawCurrent();
        a.Settle();
        a.Advance();
        ASSERT_TRUE(a.DrawCurrent());
        EXPECT_EQ(a.canvas.At(1, 1), kRed);
        a.Settle();
        uint32_t expected = disposal == 2 ? kBg : (disposal == 3 ? kBlue : kRed);
        EXPECT_EQ(a.canvas.At(1, 1), expected) << disposal;
        // This pixel lies outside the 2 by 2 frame at (1, 1), so no disposal may touch it.
        EXPECT_EQ(a.canvas.At(0, 0), kBlue) << disposal;
        // Settle must also let go of the saved pixels, or a later frame could restore an outdated
        // area.
        EXPECT_FALSE(a.HasSavedArea());
    }
}

TEST(GifAnimation, WrapClearsTheCanvasAndTransparentPixelsShowThrough) {
    gif::Animation a;
    a.background = kBg;
    a.canvas.Reset(3, 1, kBg);
    gif::FramePixels f = Solid(0, 0, 3, 1, kRed, 1);
    f.argb[1] = 0;  // transparent
    a.frames.push_back(f);
    a.frames.push_back(Solid(1, 0, 1, 1, kBlue, 1));
    a.DrawCurrent();
    EXPECT_EQ(a.canvas.At(1, 0), kBg);
    a.Advance();
    a.DrawCurrent();
    EXPECT_EQ(a.canvas.At(1, 0), kBlue);
    // Advancing from the last frame returns to frame 0 and clears the canvas, so the blue pixel
    // does not show through the transparent one on the next round.
    a.Advance();
    EXPECT_EQ(a.current, 0u);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(a.canvas.At(x, 0), kBg);
}

TEST(GifAnimation, FramesOutsideTheCanvasAreClipped) {
    gif::Canvas c;
    c.Reset(4, 4, kBg);
    // Columns 2 to 6 and rows 3 to 7 are asked for; only (2, 3) and (3, 3) are on the canvas,
    // hence two saved pixels.
    gif::FramePixels f = Solid(2, 3, 5, 5, kRed, 3);
    std::vector<uint32_t> saved = c.Save(f);
    EXPECT_EQ(saved.size(), 2u);
    c.Draw(f);
    EXPECT_EQ(c.At(3, 3), kRed);
    EXPECT_EQ(c.At(1, 3), kBg);
    // saved holds only the clipped pixels, so it must go back with the same frame and canvas size.
    c.Restore(f, saved);
    EXPECT_EQ(c.At(3, 3), kBg);
    c.Draw(Solid(-10, -10, 3, 3, kRed, 0));
    c.FillRect(-100, -100, 50, 50, kBlue);
    // 3 + 0x7FFFFFFF does not fit in an int, so the far edge must be clipped without that sum
    // overflowing. Just the corner pixel is filled.
    c.FillRect(3, 3, 0x7FFFFFFF, 0x7FFFFFFF, kBlue);
    EXPECT_EQ(c.At(3, 3), kBlue);
    EXPECT_EQ(c.At(0, 0), kBg);
    gif::FramePixels broken = Solid(0, 0, 2, 2, kRed, 0);
    broken.argb.resize(3);
    c.Draw(broken);  // pixel count does not match the size: nothing drawn
    EXPECT_EQ(c.At(0, 0), kBg);
}

}  // namespace
