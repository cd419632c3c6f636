/*
 * Composes animation frames onto one pixel array. Canvas clips each frame or fill rectangle
 * through ClipTo before touching pixels; Animation picks the frame and applies its disposal. The
 * two steps are linked by `current` and the saved area: DrawCurrent may save what lies under a
 * frame, and Settle puts it back and drops it. Settle must therefore run before Advance, while
 * `current` still names the frame that was drawn. Nothing here locks, so callers on different
 * threads have to do that.
 */
#include "ui/portable/gif_canvas.h"

#include <algorithm>

#include "ui/portable/gif_reader.h"

namespace gif {

namespace {

struct Clip {
    int x0, y0, x1, y1;  // canvas coordinates, [x0, x1) x [y0, y1)
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Clip ClipTo(int left, int top, int width, int height, int canvas_w, int canvas_h) {
    // The sums are made in 64 bits because left + width could overflow an int. With left -3, width
    // 10 and a canvas 8 wide, the clip is [0, 7); with left 12 it is [12, 8), which counts as
    // empty.
    long long x1 = (long long)(left) + std::max(width, 0);
    long long y1 = (long long)(top) + std::max(height, 0);
    Clip c;
    c.x0 = std::max(left, 0);
    c.y0 = std::max(top, 0);
    c.x1 = int(std::min<long long>(x1, canvas_w));
    c.y1 = int(std::min<long long>(y1, canvas_h));
    return c;
}

}  // namespace

void Canvas::Reset(int width, int height, uint32_t colour) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Both factors are widened first so that the product is not computed in int. Negative sizes
    // have already become 0.
    pixels_.assign(size_t(width_) * size_t(height_), colour);
}

void Canvas::Fill(uint32_t colour) {
    std::fill(pixels_.begin(), pixels_.end(), colour);
}

void Canvas::FillRect(int left, int top, int width, int height, uint32_t colour) {
    Clip c = ClipTo(left, top, width, height, width_, height_);
    for (int y = c.y0; y < c.y1; ++y) {
        std::fill_n(pixels_.begin() + (size_t(y) * size_t(width_) + size_t(c.x0)), c.x1 - c.x0,
                    colour);
    }
}

void Canvas::Draw(const FramePixels& frame) {
    // Rows are indexed below without further checks, so a frame whose pixel count does not match
    // its size is not drawn at all.
    if (frame.argb.size() != size_t(std::max(frame.width, 0)) * size_t(std::max(frame.height, 0))) {
        return;
    }
    Clip c = ClipTo(frame.left, frame.top, frame.width, frame.height, width_, height_);
    for (int y = c.y0; y < c.y1; ++y) {
        const uint32_t* src = &frame.argb[size_t(y - frame.top) * size_t(frame.width)];
        uint32_t* dst = &pixels_[size_t(y) * size_t(width_)];
        for (int x = c.x0; x < c.x1; ++x) {
            uint32_t p = src[x - frame.left];
            if (p >> 24) {
                // There is no blending: a pixel of 0x80112233 is stored as 0xFF112233, and alpha 0
                // leaves the canvas pixel as it was.
                dst[x] = p | 0xFF000000u;
            }
        }
    }
}

std::vector<uint32_t> Canvas::Save(const FramePixels& frame) const {
    Clip c = ClipTo(frame.left, frame.top, frame.width, frame.height, width_, height_);
    std::vector<uint32_t> saved;
    if (c.empty()) {
        return saved;
    }
    // Only the clipped part is kept, packed row after row without gaps. Restore computes the same
    // clip to find where each row belongs.
    saved.reserve(size_t(c.x1 - c.x0) * size_t(c.y1 - c.y0));
    for (int y = c.y0; y < c.y1; ++y) {
        auto row = pixels_.begin() + (size_t(y) * size_t(width_));
        saved.insert(saved.end(), row + c.x0, row + c.x1);
    }
    return saved;
}

void Canvas::Restore(const FramePixels& frame, const std::vector<uint32_t>& saved) {
    Clip c = ClipTo(frame.left, frame.top, frame.width, frame.height, width_, height_);
    // The area must come from Save with the same frame rectangle and canvas size. A different
    // pixel count, as after a Reset to another size, leaves the canvas alone.
    if (c.empty() || saved.size() != size_t(c.x1 - c.x0) * size_t(c.y1 - c.y0)) {
        return;
    }
    auto from = saved.begin();
    for (int y = c.y0; y < c.y1; ++y) {
        std::copy(from, from + (c.x1 - c.x0),
                  pixels_.begin() + (size_t(y) * size_t(width_) + size_t(c.x0)));
        from += c.x1 - c.x0;
    }
}

void Animation::Settle() {
    if (current >= frames.size()) {
        return;
    }
    const FramePixels& f = frames[current];
    if (f.disposal == 2) {
        // Without a saved area, a method 3 frame was not drawn since the last Settle, so there is
        // nothing to undo.
        canvas.FillRect(f.left, f.top, f.width, f.height, background);
    } else if (has_saved_ && f.disposal == 3) {
        canvas.Restore(f, saved_);
    }
    // Dropping the area makes a second Settle harmless for method 3 and keeps old pixels from
    // being put back under a later frame.
    if (has_saved_) {
        saved_.clear();
        has_saved_ = false;
    }
}

bool Animation::DrawCurrent() {
    if (current >= frames.size()) {
        return false;
    }
    const FramePixels& f = frames[current];
    if (f.disposal == 3) {
        // This has to happen before Draw. Calling DrawCurrent twice without Settle would save a
        // canvas that already shows the frame.
        saved_ = canvas.Save(f);
        has_saved_ = true;
    }
    canvas.Draw(f);
    return true;
}

uint32_t Animation::CurrentWaitMs() const {
    return current < frames.size() ? FrameWaitMs(frames[current].delay) : kShortDelayMs;
}

void Animation::Advance() {
    if (frames.empty()) {
        return;
    }
    // With three frames, advancing from 2 reaches 3, which wraps to 0 and clears the canvas for
    // the next round.
    if (++current >= frames.size()) {
        current = 0;
        canvas.Fill(background);
    }
}

}  // namespace gif
