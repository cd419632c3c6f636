#include "remote/posix/portable/xcb_display.h"

// XCB's header takes wineg++'s _WIN32 for a Windows build of XCB; this is the Unix one.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <xcb/xcb.h>
#pragma pop_macro("_WIN32")

#include <cstdlib>

namespace cvr {

xcb_connection_t* ConnectToDisplay() {
    if (!getenv("DISPLAY")) {
        return nullptr;
    }
    xcb_connection_t* display = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(display)) {
        xcb_disconnect(display);
        return nullptr;
    }
    return display;
}

}  // namespace cvr
