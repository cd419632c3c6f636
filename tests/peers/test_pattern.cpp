/*
 * Draws numbered test pictures and reads the number back from their pixels. Render paints a 32-bit
 * word as black and white blocks in the upper half: the low 24 bits hold the frame number and the
 * top 8 a hash of it. The readers sample the same block centres, rebuild the word and accept it
 * only if the hash agrees. Below the grid lie a moving gradient, optional grain and a solid patch.
 * Drawing and reading share the block geometry fixed in the constructor, so a picture must be read
 * at the size it was drawn.
 */
#include "tests/peers/test_pattern.h"

#include <algorithm>
#include <cstring>

namespace cvr::peers {

namespace {
// Columns times rows must stay 32, one block for each bit of the word.
constexpr int kColumns = 8;
constexpr int kRows = 4;
constexpr uint8_t kWhite = 235, kBlack = 16, kNeutral = 128;

// Block size along one axis: a multiple of 16 when there is room for it.
int BlockSize(int room) {
    // Multiples of 16 put block edges on H.264 macroblock edges: room 90 gives 80, while room 12
    // stays 12.
    return room >= 16 ? room / 16 * 16 : room;
}

// Grain of one pixel in one frame: -16 .. 15, new in every frame.
int Grain(uint32_t x, uint32_t y, uint32_t frame) {
    // Purely a function of position and frame, so the same frame always gets the same grain. The
    // top five bits of the hash, 0 to 31, are shifted down by 16.
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ frame * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<int>(h >> 27) - 16;
}
}  // namespace

// Overwrites every sample, so a reused picture keeps nothing of its last frame.
void I420Picture::Resize(int w, int h) {
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * h, kBlack);
    cb.assign(static_cast<size_t>(ChromaWidth()) * ChromaHeight(), kNeutral);
    cr.assign(cb.size(), kNeutral);
}

// Negative sizes become 0. At 1280x720 the blocks are 160x80, and the grid takes the top 320 rows.
TestPattern::TestPattern(int width, int height, Texture texture)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      block_w_(BlockSize(width_ / kColumns)),
      block_h_(BlockSize(height_ / 2 / kRows)),
      texture_(texture) {}

// Checks for one expected number when a rectangle covers part of the grid. Blocks whose centre is
// covered are skipped and counted, and one wrong visible block fails the check. The limit on
// covered blocks stops a mostly hidden grid from passing.
bool TestPattern::ShowsNumberOutside(const uint8_t* bgra, int pitch, uint32_t frame_number,
                                     const PatchRect& hidden, int max_hidden) const {
    if (block_w_ < 4 || block_h_ < 4)
        return false;
    const uint32_t value = frame_number & kMaxFrameNumber;
    const uint32_t word = value | uint32_t{CheckBits(value)} << 24;
    int covered = 0;
    for (int bit = 0; bit < kColumns * kRows; ++bit) {
        int cx = (bit % kColumns) * block_w_ + block_w_ / 2;
        int cy = (bit / kColumns) * block_h_ + block_h_ / 2;
        if (cx >= hidden.x && cx < hidden.x + hidden.width && cy >= hidden.y &&
            cy < hidden.y + hidden.height) {
            ++covered;
            continue;
        }
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const uint8_t* p =
                    bgra + static_cast<size_t>(cy + dy) * pitch + static_cast<size_t>(cx + dx) * 4;
                sum += (p[0] + p[1] + p[2]) / 3;
            }
        }
        if ((sum / 9 >= 128) != (((word >> bit) & 1) != 0))
            return false;
    }
    return covered <= max_hidden;
}

uint8_t TestPattern::CheckBits(uint32_t value) {
    // A small hash of the 24 number bits: neighbouring numbers differ in many check bits.
    uint32_t h = (value & kMaxFrameNumber) * 0x9E3779B1u;
    // The XOR makes number 0 hash to 0xA5, so an all-black grid, which reads as word 0, is
    // rejected.
    return static_cast<uint8_t>((h >> 24) ^ 0xA5);
}

bool TestPattern::BitCentre(int bit, int* x, int* y) const {
    // With 160x80 blocks, bit 9 is column 1, row 1, centred at 240, 120. On failure the outputs
    // are left untouched.
    if (block_w_ < 4 || block_h_ < 4 || bit < 0 || bit >= kColumns * kRows)
        return false;
    *x = (bit % kColumns) * block_w_ + block_w_ / 2;
    *y = (bit / kColumns) * block_h_ + block_h_ / 2;
    return true;
}

bool TestPattern::NumberOfWord(uint32_t word, uint32_t* frame_number) {
    const uint32_t value = word & kMaxFrameNumber;
    if ((word >> 24) != CheckBits(value))
        return false;
    *frame_number = value;
    return true;
}

PatchRect TestPattern::Patch() const {
    int top = kRows * block_h_;
    // Sits directly under the grid at the left edge. The minimum of 2 covers at least one chroma
    // sample.
    return {0, top, std::max(block_w_ * 2, 2), std::max(block_h_ * 2, 2)};
}

void TestPattern::Render(uint32_t frame_number, I420Picture* out) const {
    out->Resize(width_, height_);
    const int cw = out->ChromaWidth();
    // Too small for a readable grid: luma turns flat grey and chroma stays neutral from Resize.
    if (block_w_ < 4 || block_h_ < 4) {
        std::fill(out->y.begin(), out->y.end(), kNeutral);
        return;
    }
    // Scrolling gradient everywhere first.
    for (int row = 0; row < height_; ++row) {
        uint8_t* line = &out->y[static_cast<size_t>(row) * width_];
        // Luma stays within 16 to 235, and the gradient moves 4 pixels left each frame.
        for (int col = 0; col < width_; ++col)
            line[col] = static_cast<uint8_t>(16 + ((col + row + frame_number * 4) % 220));
    }
    for (int row = 0; row < out->ChromaHeight(); ++row) {
        for (int col = 0; col < cw; ++col) {
            out->cb[static_cast<size_t>(row) * cw + col] =
                static_cast<uint8_t>(64 + ((col * 2 + frame_number * 2) % 128));
            out->cr[static_cast<size_t>(row) * cw + col] = static_cast<uint8_t>(64 + (row % 128));
        }
    }
    // Takes luma coordinates, clips at the right and bottom edges, and halves them for chroma,
    // rounding odd sizes up.
    auto fill = [&](int x0, int y0, int w, int h, uint8_t yv, uint8_t cbv, uint8_t crv) {
        for (int row = y0; row < std::min(y0 + h, height_); ++row)
            std::memset(&out->y[static_cast<size_t>(row) * width_ + x0], yv,
                        std::min(w, width_ - x0));
        for (int row = y0 / 2; row < std::min((y0 + h + 1) / 2, out->ChromaHeight()); ++row) {
            int n = std::min((w + 1) / 2, cw - x0 / 2);
            std::memset(&out->cb[static_cast<size_t>(row) * cw + x0 / 2], cbv, n);
            std::memset(&out->cr[static_cast<size_t>(row) * cw + x0 / 2], crv, n);
        }
    };
    // Applied below the grid only. Gradient plus grain spans 0 to 250, so the byte cannot wrap.
    if (texture_ == Texture::kGrain) {
        for (int row = kRows * block_h_; row < height_; ++row) {
            uint8_t* line = &out->y[static_cast<size_t>(row) * width_];
            for (int col = 0; col < width_; ++col)
                line[col] = static_cast<uint8_t>(line[col] + Grain(col, row, frame_number));
        }
    }
    // The grid covers the whole upper half so that nothing moving touches its blocks.
    fill(0, 0, width_, kRows * block_h_, kBlack, kNeutral, kNeutral);
    uint32_t value = frame_number & kMaxFrameNumber;
    uint32_t word = value | (static_cast<uint32_t>(CheckBits(value)) << 24);
    // Bit 0 is the top left block, counting along rows. Number 5 whitens blocks 0 and 2 of the top
    // row; zero bits keep the black background.
    for (int bit = 0; bit < kColumns * kRows; ++bit) {
        if (word & (1u << bit))
            fill((bit % kColumns) * block_w_, (bit / kColumns) * block_h_, block_w_, block_h_,
                 kWhite, kNeutral, kNeutral);
    }
    // Painted last, so neither gradient nor grain alters the patch colour.
    PatchRect p = Patch();
    fill(p.x, p.y, p.width, p.height, kPatchY, kPatchCb, kPatchCr);
}

template <typename Sample>
bool TestPattern::Read(Sample sample, uint32_t* frame_number) const {
    // From 4 pixels up, the 3x3 sample stays inside its block: in a block of 4 it covers offsets 1
    // to 3.
    if (block_w_ < 4 || block_h_ < 4)
        return false;
    uint32_t word = 0;
    for (int bit = 0; bit < kColumns * kRows; ++bit) {
        // Mean of a small square in the block's centre, away from its edges.
        int cx = (bit % kColumns) * block_w_ + block_w_ / 2;
        int cy = (bit / kColumns) * block_h_ + block_h_ / 2;
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += sample(cx + dx, cy + dy);
        // 128 lies near the middle between black 16 and white 235, which leaves room for coding
        // error.
        if (sum / 9 >= 128)
            word |= 1u << bit;
    }
    uint32_t value = word & kMaxFrameNumber;
    // A damaged grid or another picture is mostly caught here, and the output is then not written.
    if ((word >> 24) != CheckBits(value))
        return false;
    *frame_number = value;
    return true;
}

bool TestPattern::ReadFromLuma(const uint8_t* luma, int stride, uint32_t* frame_number) const {
    return Read([&](int x, int y) { return int{luma[static_cast<size_t>(y) * stride + x]}; },
                frame_number);
}

bool TestPattern::ReadFromBgra(const uint8_t* bgra, int pitch, uint32_t* frame_number) const {
    return Read(
        [&](int x, int y) {
            // Grid blocks are grey, so the plain mean of the three colour bytes serves as
            // brightness; the fourth byte is ignored.
            const uint8_t* p = bgra + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
            return (p[0] + p[1] + p[2]) / 3;
        },
        frame_number);
}

}  // namespace cvr::peers
