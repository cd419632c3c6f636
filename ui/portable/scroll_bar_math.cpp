/*
 * Converts between scroll positions and pixels of a vertical scroll bar and decides which part a
 * point hits. ThumbFor derives the thumb from the height and the scroll data, and the other
 * functions call it afresh instead of keeping state. Their answers therefore follow the data
 * passed in, so a caller must hand over the current position each time.
 */
#include "ui/portable/scroll_bar_math.h"

namespace scrollbar {

Thumb ThumbFor(int height, const Data& data) {
    long long track = (long long)(height)-2 * kArrow;
    if (track <= 0) {
        return Thumb();
    }
    long long range = (long long)(data.max) - data.min;
    // Equal limits would otherwise divide by zero below.
    if (range == 0) {
        range = 1;
    }
    unsigned long long urange = (unsigned long long)(range);
    unsigned long long page = (unsigned long long)(unsigned(data.page));
    long long length = (long long)((unsigned long long)(track)*page / urange);
    long long step = 0;
    if (range > data.page) {
        long long travel = track - length;
        // Pixels per position, scaled by 100 to keep two decimals in whole numbers. With a track
        // of 200, a range of 100 and a page of 20, the length is 40 and the step 160 * 100 / 80 =
        // 200, so a position 50 above min puts the top 100 pixels below the arrow. When the page
        // covers the range, the step stays 0 and the thumb rests at the top.
        step = travel > 0 ? travel * 100 / (range - data.page) : 0;
    }
    Thumb thumb;
    thumb.top = int(step * ((long long)(data.pos) - data.min) / 100 + kArrow);
    thumb.length = int(length);
    return thumb;
}

int PositionFromThumbTop(int height, const Data& data, int y) {
    Thumb thumb = ThumbFor(height, data);
    long long travel = (long long)(height)-2 * kArrow - thumb.length;
    if (thumb.empty() || travel <= 0) {
        return 0;
    }
    // The percentage is whole, so a range of 1000 is reached in steps of 10.
    long long percent = ((long long)(y)-kArrow) * 100 / travel;
    return int(data.min + percent * ((long long)(data.max) - data.min) / 100);
}

Part HitPart(int x, int y, int width, int height, const Data& data) {
    if (x < 0 || x >= width || y < 0 || y >= height) {
        return kNone;
    }
    // The arrows are tested before the thumb is computed, so they respond even when there is no
    // thumb.
    if (y < kArrow) {
        return kLineUp;
    }
    if (y >= height - kArrow) {
        return kLineDown;
    }
    Thumb thumb = ThumbFor(height, data);
    if (thumb.empty()) {
        return kNone;
    }
    if (y < thumb.top) {
        return kPageUp;
    }
    if (y >= thumb.top + thumb.length) {
        return kPageDown;
    }
    // Beside the thumb, at its height, nothing is hit; the arrow and page areas take the full
    // width.
    return x < kThumbWidth ? kThumb : kNone;
}

bool RepeatApplies(Part part, int x, int y, int width, int height, const Data& data) {
    bool inside = x >= 0 && x < width && y >= 0 && y < height;
    bool in_track = inside && y >= kArrow && y < height - kArrow;
    Thumb thumb = ThumbFor(height, data);
    switch (part) {
        case kLineUp:
            return inside && y < kArrow;
        case kLineDown:
            return inside && y >= height - kArrow;
        case kPageUp:
            // Paging moves the thumb towards the pointer; once it reaches the pointer this turns
            // false and the repeat stops.
            return in_track && !thumb.empty() && y < thumb.top;
        case kPageDown:
            return in_track && !thumb.empty() && y >= thumb.top + thumb.length;
        default:
            return false;
    }
}

bool DragTop(int y, int grab_offset, int current_top, int height, const Data& data, int* top) {
    Thumb thumb = ThumbFor(height, data);
    if (thumb.empty() || y < kArrow || y > height - kArrow) {
        return false;
    }
    // `grab_offset` is the distance from the thumb's top to the pointer, which keeps the thumb
    // from jumping to the pointer.
    int next = y - grab_offset;
    if (next == current_top) {
        return false;
    }
    // The lowest top at which the thumb still ends at the lower arrow.
    int lowest = (height - kArrow) - thumb.length;
    if (next < kArrow) {
        next = kArrow;
    }
    if (next >= lowest) {
        next = lowest;
    }
    *top = next;
    return true;
}

}  // namespace scrollbar
