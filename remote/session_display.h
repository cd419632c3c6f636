// The session window's windows on the X display that shows them (under Wine: the X server of its
// X11 driver): stacked there as Windows' order has them, and the way between a window and full
// screen made under a cover, with the black room around the picture in full screen.
//
// The session window shows over itself its picture (a window of its own, presented into by
// Direct3D) and its bars. Each is an X window of Wine's in the stage (the root window, or Wine's
// virtual desktop window), or inside a frame a window manager made for it there: Wine hands a
// window manager every window with a caption or a frame, and a pop-up exactly the size of the
// screen (the picture of a full-screen session that fills the monitor). What this object puts on
// the display (the covers and the room) are windows of the stage, and every window is stacked by
// what stands for it there (itself, or its frame): the room right above the session window and
// right under the picture, the bars right above the picture, whoever frames each of them.
//
// Used by the session window's thread only. Without an X display (Windows itself) the stacking
// and the covers do nothing and a switch is made as it comes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "remote/posix/portable/display_cover.h"
#include "remote/posix/portable/display_stacking.h"

// A rectangle of Windows' as the display's covers take it.
cvr::CoverRect ToCoverRect(const RECT& r);

class SessionDisplay {
public:
    SessionDisplay();
    SessionDisplay(const SessionDisplay&) = delete;
    SessionDisplay& operator=(const SessionDisplay&) = delete;

    // The session window, whose windows are the ones it owns, and its picture window (none:
    // null).
    void Attach(HWND window) { window_ = window; }
    void SetPicture(HWND picture) { picture_ = picture; }

    // The shown windows the session window owns, as Windows' order has them over it (the picture
    // first), right above it on the display, with the room of full screen right under them; and
    // the session window above the shown windows Windows' order has under it. Nothing while a
    // switch's cover lies over all of them. False when the display could not be asked.
    bool Stack();
    // Whether the display told of a change among the stage's windows since the last call.
    bool Changed() { return stacking_.Changed(); }

    // The way into full screen over `monitor`: the screen read (for the way back), the display
    // black at once, then `takeMode` changes the window, its picture and its bars, and the
    // display is waited for until it shows them (for 2 s at most); the cover stays as the room,
    // right under the picture. Then the window places the room (PlaceRoom).
    void EnterFullScreen(const RECT& monitor, const std::function<void()>& takeMode);
    // The way back: the display black at once, `takeMode`, the wait, then the new layout shown as
    // a picture (the screen as it was before full screen, the window's room black, and what
    // `drawPicture` draws into that picture of `monitor`: the last picture at its new place), and
    // the covers go. The windows of other programs, a window manager's frame and Wine's desktop
    // draw what a cover takes away only once they hear of it; until then they show what the cover
    // showed, so it shows them as they are.
    void LeaveFullScreen(const RECT& monitor, const std::function<void()>& takeMode,
                         const std::function<void(cvr::CoverPicture*, const RECT&)>& drawPicture);
    // The room over `area` (screen coordinates: the view area) in full screen: black whatever
    // size a window manager gives the window meanwhile. Nothing in a window, during a switch or
    // while the window is minimised.
    void PlaceRoom(const RECT& area);
    // The room goes (the window is minimised) until the next PlaceRoom.
    void HideRoom();
    // Full screen over and every cover gone, at once, and what the window's thread asked of the
    // display through Wine (its windows hidden) sent to it: the session ended, and its window
    // hides.
    void End();
    // The window hides: it leaves the display at once, with the covers. Without a window
    // manager Wine keeps a hidden window of its own on the screen for 2 s, waiting for one.
    void Hide();

private:
    static constexpr DWORD kCoverBoundMs = 2000;
    // Full screen over and every cover gone.
    void EndCovers();
    // Waits (at most `boundMs`) until the display has the window and its picture where Windows
    // has them; Wine sends its X requests meanwhile. False when the bound passed.
    bool WaitForDisplay(DWORD boundMs);
    // What the window's thread asked of the display through Wine goes to it now (Wine sends its
    // X requests when the thread next looks for a message).
    void SendToDisplay();
    RECT ClientOnScreen() const;

    HWND window_ = nullptr;
    HWND picture_ = nullptr;
    cvr::DisplayStacking stacking_;
    cvr::DisplayCover cover_;
    bool covering_ = false;  // a switch's cover lies over everything
    bool room_ = false;      // full screen keeps the black cover as its room (over roomAt_)
    RECT roomAt_ = {};
    // The screen in the window before full screen, over the monitor windowedLookAt_, for the way
    // back.
    cvr::CoverPicture windowedLook_;
    bool windowedLookTaken_ = false;
    RECT windowedLookAt_ = {};
};
