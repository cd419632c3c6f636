// A moving test picture whose frame number survives H.264 compression.
//
// The upper half of the picture is a grid of 8 x 4 flat blocks, one per bit: 24 bits of the
// frame number and 8 check bits, white (Y 235) for 1 and black (Y 16) for 0. The block edges lie
// on macroblock boundaries whenever the picture is large enough, so a lossy encoder keeps the
// block centres flat. Below the grid sits a patch of one known colour; the rest of the lower half
// is a gradient that scrolls with the frame number, so the stream always carries motion.
//
// With grain, every pixel of the lower half outside the patch also carries noise that is new in
// each frame: no block can be predicted from the previous picture, so an encoder cannot skip any
// (the worst case for the decoder, as a camera picture or a video would be).
#pragma once

#include <cstdint>
#include <vector>

namespace cvr::peers {

// A planar YCbCr 4:2:0 picture with tightly packed rows (chroma planes (w+1)/2 x (h+1)/2).
struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, cb, cr;

    void Resize(int w, int h);
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
};

struct PatchRect {
    int x, y, width, height;
};

class TestPattern {
public:
    // Colour of the patch (BT.601 limited range) and the BGRA value the conversion gives for it.
    static constexpr uint8_t kPatchY = 110, kPatchCb = 150, kPatchCr = 90;
    static constexpr uint8_t kPatchB = 154, kPatchG = 132, kPatchR = 49;
    static constexpr uint32_t kMaxFrameNumber = 0xFFFFFF;

    enum class Texture { kFlat, kGrain };

    // Pictures smaller than 32 x 32 cannot hold the grid; Render then leaves them grey.
    TestPattern(int width, int height, Texture texture = Texture::kFlat);

    void Render(uint32_t frame_number, I420Picture* out) const;

    // Where the known colour sits.
    PatchRect Patch() const;

    // Reads the frame number back from a luma plane or from a 32-bit BGRA picture (rows at
    // `pitch` bytes). False when the check bits do not match (not a test picture, or damaged).
    bool ReadFromLuma(const uint8_t* luma, int stride, uint32_t* frame_number) const;
    bool ReadFromBgra(const uint8_t* bgra, int pitch, uint32_t* frame_number) const;
    // For a picture partly covered (a tool bar over it): true when every bit block whose centre
    // lies outside `hidden` shows the bit of `frame_number` or of its check bits, and at most
    // `max_hidden` blocks lie under `hidden`.
    bool ShowsNumberOutside(const uint8_t* bgra, int pitch, uint32_t frame_number,
                            const PatchRect& hidden, int max_hidden) const;

    int width() const { return width_; }
    int height() const { return height_; }

    // The frame word: 24 bits of the frame number and 8 check bits, one block each.
    static constexpr int kWordBits = 32;
    // The centre of the block that shows bit `bit` of the word; false when the picture is too
    // small to hold the grid.
    bool BitCentre(int bit, int* x, int* y) const;
    // The frame number a word read off a picture carries; false when its check bits do not match.
    static bool NumberOfWord(uint32_t word, uint32_t* frame_number);

private:
    template <typename Sample>
    bool Read(Sample sample, uint32_t* frame_number) const;
    static uint8_t CheckBits(uint32_t value);

    int width_, height_;
    int block_w_, block_h_;
    Texture texture_;
};

}  // namespace cvr::peers
