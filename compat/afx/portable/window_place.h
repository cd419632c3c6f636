// Where the framework places a window it centres: the geometry behind CWnd::CenterWindow, with no
// Windows API, so that it is tested natively.
#pragma once

namespace afx_place {

struct Rect {
    int left, top, right, bottom;
};

struct Point {
    int x, y;
};

// The top-left corner of a window `width` x `height` centred on `around` and then kept inside
// `area` (the work area of the monitor `around` lies on): a window that would reach past one edge
// is moved back in, and one larger than the area starts at the area's left or top edge.
Point CentredInside(const Rect& around, int width, int height, const Rect& area);

}  // namespace afx_place
