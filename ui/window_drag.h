// WindowDrag: moves a caption-less window with the pointer while the left button pressed on its
// drag strip stays down. The drag ends when the button comes up or when the window loses the
// mouse capture (another window or a message box takes it, the user switches windows), so the
// window never goes on following a pointer it no longer owns.
#pragma once

#include <windows.h>

class WindowDrag {
public:
    // Begins a drag at `client_point` of `window` and takes the mouse.
    void Start(HWND window, POINT client_point);
    // One mouse message of the window's loop (its children's included): a move while dragging
    // moves the window, a release ends the drag. Other messages are ignored.
    void Track(HWND window, const MSG& msg);
    // WM_CAPTURECHANGED of the window: `taker` is the window that has the mouse now.
    void CaptureChanged(HWND window, HWND taker);
    // Ends a drag and gives the mouse back when the window still holds it.
    void Stop();
    // The message's pointer position in `window`'s client coordinates.
    static POINT ClientPoint(HWND window, const MSG& msg);

    BOOL m_bDragging = FALSE;
    int m_nDragX = 0, m_nDragY = 0;  // client point where the drag started

private:
    HWND m_hWindow = nullptr;
};
