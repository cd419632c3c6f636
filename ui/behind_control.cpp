/*
 * Fills a control's drawing surface with what lies behind it, so that the control looks
 * see-through. An owner's device context is used directly, a skin PNG is first drawn into a
 * temporary bitmap, and the control's own screen area serves when neither is available.
 */
#include "ui/behind_control.h"

#include "ui/png_resources.h"

namespace {

void CopyOwnArea(HWND control, HDC target, int width, int height) {
    HDC own = ::GetDC(control);
    ::BitBlt(target, 0, 0, width, height, own, 0, 0, SRCCOPY);
    ::ReleaseDC(control, own);
}

}  // namespace

void DrawBehindControl(HWND control, HDC target, const BehindSource& source) {
    CRect window;
    ::GetWindowRect(control, &window);
    int width = window.Width(), height = window.Height();
    CPoint from = SkinSourcePoint(source.origin_mode, source.origin, window);
    // Mode 2 with a null context falls through to the copy of the control's own area.
    if (source.mode == 2 && source.dc) {
        ::BitBlt(target, 0, 0, width, height, source.dc, from.x, from.y, SRCCOPY);
        return;
    }
    if (source.mode == 1) {
        CSize size = GetPngSize(source.png_id);
        if (size.cx > 0 && size.cy > 0) {
            HDC memory = ::CreateCompatibleDC(target);
            // The bitmap is made compatible with target because a new memory context holds just a
            // single monochrome pixel.
            HBITMAP bitmap = ::CreateCompatibleBitmap(target, size.cx, size.cy);
            HGDIOBJ old = ::SelectObject(memory, bitmap);
            BOOL drawn = DrawPngToDC(source.png_id, memory);
            if (drawn) {
                ::BitBlt(target, 0, 0, width, height, memory, from.x, from.y, SRCCOPY);
            }
            ::SelectObject(memory, old);
            ::DeleteObject(bitmap);
            ::DeleteDC(memory);
            // Tested after the GDI objects are freed, so a failed draw leaks nothing and still
            // reaches the fallback.
            if (drawn) {
                return;
            }
        }
    }
    CopyOwnArea(control, target, width, height);
}

CPoint ClientOriginOnScreen(HWND window) {
    POINT origin = {0, 0};
    ::ClientToScreen(window, &origin);
    return CPoint(origin);
}
