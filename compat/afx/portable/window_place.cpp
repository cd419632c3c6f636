#include "compat/afx/portable/window_place.h"

namespace afx_place {

namespace {

// One axis: the centred start, pulled back inside [low, high) as far as the size allows.
int CentredAxis(int aroundLow, int aroundHigh, int size, int low, int high) {
    int start = aroundLow + ((aroundHigh - aroundLow) - size) / 2;
    if (start + size > high) {
        start = high - size;
    }
    if (start < low) {
        start = low;
    }
    return start;
}

}  // namespace

Point CentredInside(const Rect& around, int width, int height, const Rect& area) {
    return Point{CentredAxis(around.left, around.right, width, area.left, area.right),
                 CentredAxis(around.top, around.bottom, height, area.top, area.bottom)};
}

}  // namespace afx_place
