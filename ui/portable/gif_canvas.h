// The animation of the animated picture static, on pixels: the canvas, frames decoded at load
// (32-bit pixels, alpha 0 where the frame is transparent) and the GIF89a disposal methods.
// The player's thread and the window's painting share one GifAnimation under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gif {

// 0xAARRGGBB; alpha 0 marks a transparent pixel of a frame.
struct FramePixels {
    int left = 0, top = 0, width = 0, height = 0;
    uint32_t delay = 0;
    uint32_t disposal = 0;
    std::vector<uint32_t> argb;  // width * height
};

class Canvas {
public:
    void Reset(int width, int height, uint32_t colour);
    void Fill(uint32_t colour);
    // Fills the part of (left, top, width, height) that lies on the canvas.
    void FillRect(int left, int top, int width, int height, uint32_t colour);
    // Draws the frame's opaque pixels at its position, clipped to the canvas.
    void Draw(const FramePixels& frame);
    // The canvas area under the frame, and putting it back.
    std::vector<uint32_t> Save(const FramePixels& frame) const;
    void Restore(const FramePixels& frame, const std::vector<uint32_t>& saved);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint32_t>& pixels() const { return pixels_; }
    uint32_t At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }

private:
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};

// The steps of one playing run: settle the frame a stopped run left, draw the current frame,
// wait (the caller), dispose of it, advance; after the last frame the canvas is cleared.
class Animation {
public:
    std::vector<FramePixels> frames;
    Canvas canvas;
    uint32_t background = 0xFFFFFFFFu;
    size_t current = 0;

    // Disposal of the current frame: method 2 clears its rectangle to the background, method 3
    // brings back what was under it (when that was saved); 0 and 1 leave it.
    void Settle();
    // Saves the area under a frame with method 3, then draws the current frame. False when
    // there is no frame to draw.
    bool DrawCurrent();
    // The current frame's wait in milliseconds.
    uint32_t CurrentWaitMs() const;
    // To the next frame; after the last, back to frame 0 with the canvas cleared.
    void Advance();
    bool HasSavedArea() const { return has_saved_; }

private:
    std::vector<uint32_t> saved_;
    bool has_saved_ = false;
};

}  // namespace gif
