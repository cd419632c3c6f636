// A connection of the caller's own to the X display Wine's X11 driver shows the windows on.
#pragma once

typedef struct xcb_connection_t xcb_connection_t;

namespace cvr {

// A new connection to the display $DISPLAY names (the caller's to xcb_disconnect); null without
// a display or when it cannot be reached.
xcb_connection_t* ConnectToDisplay();

}  // namespace cvr
