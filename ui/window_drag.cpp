/*
 * Moves a window so that the client point grabbed in Start stays under the pointer; Track does
 * this for each mouse move until the button comes up or the capture is lost.
 */
#include "ui/window_drag.h"

POINT WindowDrag::ClientPoint(HWND window, const MSG& msg) {
    POINT point = {short(LOWORD(msg.lParam)), short(HIWORD(msg.lParam))};
    if (msg.hwnd && msg.hwnd != window) {
        ::MapWindowPoints(msg.hwnd, window, &point, 1);
    }
    return point;
}

void WindowDrag::Start(HWND window, POINT client_point) {
    m_hWindow = window;
    m_nDragX = client_point.x;
    m_nDragY = client_point.y;
    m_bDragging = TRUE;
    ::SetCapture(window);
}

void WindowDrag::Track(HWND window, const MSG& msg) {
    if (!m_bDragging) {
        return;
    }
    if (msg.message == WM_LBUTTONUP) {
        Stop();
        return;
    }
    if (msg.message != WM_MOUSEMOVE) {
        return;
    }
    if (::GetCapture() != window) {
        // The capture went away without word reaching us: the drag is over.
        m_bDragging = FALSE;
        return;
    }
    // Only the distance from the grabbed point counts: grabbed at x = 10, now at 13, a window at
    // 100 goes to 103, where the pointer is at 10 again.
    POINT point = ClientPoint(window, msg);
    RECT rect;
    ::GetWindowRect(window, &rect);
    ::SetWindowPos(window, nullptr, rect.left + point.x - m_nDragX, rect.top + point.y - m_nDragY,
                   0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowDrag::CaptureChanged(HWND window, HWND taker) {
    if (m_bDragging && taker != window) {
        m_bDragging = FALSE;  // the capture is gone already: nothing to release
    }
}

void WindowDrag::Stop() {
    if (!m_bDragging) {
        return;
    }
    // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED at once and CaptureChanged
    // must find no drag.
    m_bDragging = FALSE;
    if (m_hWindow && ::GetCapture() == m_hWindow) {
        ::ReleaseCapture();
    }
}
