// Arithmetic of the skinned scroll bar: thumb placement, the position a dragged thumb stands
// for, and which part of the bar a point hits. Arrows are 16 pixels high, the thumb 16 wide.
#pragma once

namespace scrollbar {

struct Data {
    int min = 0, max = 0, page = 0, pos = 0;
};

struct Thumb {
    int top = 0, length = 0;  // empty when length is 0 and top is 0
    bool empty() const { return length <= 0; }
};

enum Part { kNone = -1, kLineUp = 1, kLineDown = 2, kThumb = 3, kPageUp = 4, kPageDown = 5 };

constexpr int kArrow = 16;
constexpr int kThumbWidth = 16;

// The thumb for a client `height` and the scroll data: track L = height - 32; length
// L * page / range; step (L - length) * 100 / (range - page) when range > page, else 0;
// top = step * (pos - min) / 100 + 16.
Thumb ThumbFor(int height, const Data& data);
// The position for a thumb whose top is at `y`; 0 when the thumb cannot travel.
int PositionFromThumbTop(int height, const Data& data, int y);
// The part a button press at (x, y) hits on a bar of `width` x `height`.
Part HitPart(int x, int y, int width, int height, const Data& data);
// Whether a held part still repeats with the pointer at (x, y).
bool RepeatApplies(Part part, int x, int y, int width, int height, const Data& data);
// The thumb top for a drag with the pointer at `y`: false when the move is ignored (pointer
// on an arrow) or the top would not change; otherwise the new top clamped to the track.
bool DragTop(int y, int grab_offset, int current_top, int height, const Data& data, int* top);

}  // namespace scrollbar
