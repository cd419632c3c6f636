// What lies behind a skinned control: the part of a skin PNG or of an owner's device context
// under the control (pseudo-transparency), or the control's own area on the screen.
#pragma once

#include "compat/afx/afxwin.h"

struct BehindSource {
    int mode = -1;        // 1: a PNG resource; 2: a device context the owner keeps; else none
    UINT png_id = 0;      // mode 1
    HDC dc = nullptr;     // mode 2 (borrowed)
    int origin_mode = 0;  // 1: origin is the skin's top-left corner on the screen; 0: a point
    CPoint origin;
};

// Copies into `target` at (0, 0) the window-sized part of the source behind `control`. A PNG
// that does not load, and no source at all, copy the control's own area instead.
void DrawBehindControl(HWND control, HDC target, const BehindSource& source);
// The origin for origin mode 1: a window's client origin on the screen.
CPoint ClientOriginOnScreen(HWND window);
