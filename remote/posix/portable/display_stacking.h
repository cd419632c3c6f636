// The stacking of a window's own windows on the X display that shows them (under Wine: the X
// server of its X11 driver), kept as Windows' order has it: right above their window and under
// any other window that lies above it.
//
// Under Wine each top-level window is an X window of its own (Wine's "whole" window, whose id the
// window carries in its "__wine_x11_whole_window" property), made in the stage (the root window,
// or Wine's virtual desktop window; see xcb_display.h). A window manager puts the windows it
// manages into frames of its own there: Wine hands it every window with a caption or a frame,
// and any pop-up exactly the size of the screen. Wine restacks an X window only when its window
// becomes the uppermost shown window, and only to the top of the display; and an unframed window
// that a window manager does not manage (override-redirect) lies above every window the manager
// frames, whatever Windows' order says. So the windows a window shows over itself are put right
// above it on the display by their own X requests, relative to it: right above what stands for it
// among the stage's children (its window manager's frame, or itself).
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
    // `stage`: the window the program's windows are made in (Wine's virtual desktop window); 0,
    // the root window.
    explicit DisplayStacking(uint32_t stage = 0);
    ~DisplayStacking();
    DisplayStacking(const DisplayStacking&) = delete;
    DisplayStacking& operator=(const DisplayStacking&) = delete;

    // Stacks `windows` (X windows, lowest first) right above what stands for `base` among the
    // stage's children, each right above the one before; nothing when they lie so already. A
    // window a window manager framed is the manager's to stack: it stays where the manager put
    // it, and the windows after it go right above its frame. An unframed `base` also goes above
    // every window of `under` (the windows Windows' order has under it) that lies above it: Wine
    // raises a window on the display only when no shown window lies above it in Windows' order,
    // and never one whose own windows lie above it. True when the windows lie so now (restacked
    // or already in place); false when the display cannot say (no display, `base` gone or not in
    // the stage).
    bool Restack(uint32_t base, const std::vector<uint32_t>& windows,
                 const std::vector<uint32_t>& under);

    // Whether the display has told of a change among the stage's children (a window mapped,
    // unmapped, moved or restacked) since the last call; never waits.
    bool Changed();

    // Takes `window` off the display at once when it is shown and no window manager manages it
    // (it has no WM_STATE). Wine hides a window it handed to a window manager only once the
    // manager has answered for it, and waits 2 s for one that never does (no window manager);
    // that window shows meanwhile. Wine pays no heed to a window of its own being unmapped.
    void HideUnmanaged(uint32_t window);
    // Waits until the display has handled every request of this connection.
    void Sync();

private:
    struct Connection;
    uint32_t stage_;
    std::unique_ptr<Connection> connection_;
    bool failed_ = false;
    Connection* Connect();
};

}  // namespace cvr
