// A connection of the caller's own to the X display Wine's X11 driver shows the windows on, and
// where a window lies among the windows of the stage its program's windows are shown in.
//
// The stage is the window every top-level window of a Wine program is made in: the root window,
// or, with Wine's virtual desktop, the desktop's window. A window lies among the stage's children
// itself (unframed) or inside a frame a window manager made for it there: either way, what stands
// for it in the stage's stacking is its ancestor among the stage's children.
#pragma once

#include <cstdint>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace cvr {

// A new connection to the display $DISPLAY names (the caller's to xcb_disconnect), and the root
// window of its screen; null without a display or when it cannot be reached.
xcb_connection_t* ConnectToDisplay(uint32_t* root);

// Waits until the display has handled every request sent on `display` so far (nothing when the
// connection has failed).
void SyncWithDisplay(xcb_connection_t* display);

// A window's parent and, when asked, its children (lowest first).
struct WindowTree {
    uint32_t parent = 0;
    std::vector<uint32_t> children;
};
// False when the window does not exist; its error is taken here, never left for an event loop.
bool QueryWindowTree(xcb_connection_t* display, uint32_t window, WindowTree* tree, bool children);

// The ancestor of `window` among the children of `stage` (the window itself, or the frame a
// window manager gave it); 0 when the window is gone or does not lie in the stage.
uint32_t StandIn(xcb_connection_t* display, uint32_t stage, uint32_t window);

}  // namespace cvr
