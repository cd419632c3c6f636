// The stacking of a window's own windows on the X display that shows them (under Wine: the X
// server of its X11 driver), kept as Windows' order has it: right above their window and under
// any other window that lies above it.
//
// Under Wine each top-level window is an X window of its own (Wine's "whole" window, whose id the
// window carries in its "__wine_x11_whole_window" property), a child of the root window or, with
// Wine's virtual desktop, of the desktop's window. Wine restacks an X window only when its window
// becomes the uppermost shown window, and only to the top of the display; and an unframed window
// that a window manager does not manage (override-redirect) lies above every window the manager
// frames, whatever Windows' order says. So the windows a window shows over itself are put right
// above it on the display by their own X requests, relative to it: right above the X window that
// stands for it among its parent's children (its window manager's frame, or itself).
//
// One connection per object, used by one thread; every request's error is its own (XCB), none
// reaches a process-wide error handler. Without a display (no DISPLAY, no X server: Windows
// itself) every operation does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace cvr {

class DisplayStacking {
public:
    DisplayStacking();
    ~DisplayStacking();
    DisplayStacking(const DisplayStacking&) = delete;
    DisplayStacking& operator=(const DisplayStacking&) = delete;

    // Stacks `windows` (X windows, lowest first) right above the X window that stands for `base`
    // among their parent's children, each right above the one before; nothing when they lie so
    // already. A window that is not a child of that parent (a window manager framed it: the
    // manager stacks it) is left out. An unframed `base` also goes above every window of `under`
    // (the windows Windows' order has under it) that lies above it: Wine raises a window on the
    // display only when no shown window lies above it in Windows' order, and never one whose
    // own windows lie above it. True when it asked the display to restack anything.
    bool Restack(uint32_t base, const std::vector<uint32_t>& windows,
                 const std::vector<uint32_t>& under);

    // Whether the display has told of a change among the windows of the parent of the last
    // Restack (a window mapped, unmapped, moved or restacked) since the last call; never waits.
    bool Changed();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    bool failed_ = false;
    Connection* Connect();
};

}  // namespace cvr
