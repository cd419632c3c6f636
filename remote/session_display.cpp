#include "remote/session_display.h"

#include <vector>

#include "core/log.h"

using cvr::CoverPicture;
using cvr::CoverRect;

namespace {

// The X window Wine shows a top-level window in (0: none, as on Windows itself).
uint32_t XWindowOf(HWND window) {
    return window ? static_cast<uint32_t>(
                        reinterpret_cast<uintptr_t>(::GetPropA(window, "__wine_x11_whole_window")))
                  : 0;
}

// The window Wine makes every top-level window in: its virtual desktop's window, whose X window
// the desktop window carries; 0 without one (the root window).
uint32_t StageWindow() {
    return XWindowOf(::GetDesktopWindow());
}

// A never-posted message: a look for it finds nothing, and Wine then sends what it asked of the
// display and reads what the display answered (it does so whenever a thread finds no message).
constexpr UINT kNeverPosted = WM_APP + 0x3FFF;

}  // namespace

CoverRect ToCoverRect(const RECT& r) {
    return CoverRect{static_cast<int>(r.left), static_cast<int>(r.top),
                     static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
}

SessionDisplay::SessionDisplay() : stacking_(StageWindow()), cover_(StageWindow()) {}

bool SessionDisplay::Stack() {
    if (covering_ || !window_) {
        return true;
    }
    const bool pictureShown = picture_ && ::IsWindowVisible(picture_);
    std::vector<uint32_t> windows;
    if (const uint32_t room = cover_.black()) {
        windows.push_back(room);
    }
    if (pictureShown) {
        windows.push_back(XWindowOf(picture_));
    }
    for (HWND z = ::GetWindow(pictureShown ? picture_ : window_, GW_HWNDPREV); z;
         z = ::GetWindow(z, GW_HWNDPREV)) {
        if (z != picture_ && ::GetWindow(z, GW_OWNER) == window_ && ::IsWindowVisible(z)) {
            windows.push_back(XWindowOf(z));
        }
    }
    // The shown windows of other programs (and this one's other windows) under the window.
    std::vector<uint32_t> under;
    for (HWND z = ::GetWindow(window_, GW_HWNDNEXT); z && under.size() < 64;
         z = ::GetWindow(z, GW_HWNDNEXT)) {
        if (::IsWindowVisible(z) && ::GetWindow(z, GW_OWNER) != window_) {
            if (const uint32_t x = XWindowOf(z)) {
                under.push_back(x);
            }
        }
    }
    return stacking_.Restack(XWindowOf(window_), windows, under);
}

RECT SessionDisplay::ClientOnScreen() const {
    RECT client;
    ::GetClientRect(window_, &client);
    ::MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

bool SessionDisplay::WaitForDisplay(DWORD boundMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        SendToDisplay();
        // The window's X window covers its window rectangle (without a window manager's frame
        // or a Wine's desktop) or its client area (a framed window); the picture its own, and
        // the window Wine draws it in the picture's size.
        RECT window;
        ::GetWindowRect(window_, &window);
        const uint32_t self = XWindowOf(window_);
        bool placed = cover_.Lies(self, ToCoverRect(window), false) ||
                      cover_.Lies(self, ToCoverRect(ClientOnScreen()), false);
        if (placed && picture_ && ::IsWindowVisible(picture_)) {
            RECT picture;
            ::GetWindowRect(picture_, &picture);
            placed = cover_.Lies(XWindowOf(picture_), ToCoverRect(picture), true);
        }
        if (placed) {
            return true;
        }
        if (GetTickCount() - start >= boundMs) {
            CVR_LOG("the display did not show the window's new place within %u ms",
                    static_cast<unsigned>(boundMs));
            return false;
        }
        Sleep(2);
    }
}

void SessionDisplay::EnterFullScreen(const RECT& monitor, const std::function<void()>& takeMode) {
    // The screen in the window, for the way back; then the display black at once, and the
    // window, its picture and its bars changed under the cover.
    windowedLookTaken_ = cover_.Read(ToCoverRect(monitor), &windowedLook_);
    windowedLookAt_ = monitor;
    roomAt_ = RECT{};
    covering_ = cover_.ShowBlack(ToCoverRect(monitor), true);
    takeMode();
    if (!covering_) {
        return;
    }
    WaitForDisplay(kCoverBoundMs);
    // The cover stays as the room, through to the pointer, right under the picture and its bars:
    // black around the picture whatever size a window manager gives the window meanwhile. The
    // picture shows black until it is presented again. A room that cannot be put there goes:
    // over everything it would leave the screen black, with no bar to leave full screen by.
    covering_ = false;
    room_ = true;
    roomAt_ = monitor;
    cover_.ShowBlack(ToCoverRect(monitor), false);
    if (!Stack()) {
        CVR_LOG("the room of full screen could not be stacked under the picture; none is shown");
        cover_.HideBlack();
    }
    cover_.Sync();
}

void SessionDisplay::PlaceRoom(const RECT& area) {
    if (!room_ || covering_ || !window_ || ::IsIconic(window_) || EqualRect(&area, &roomAt_)) {
        return;
    }
    const bool shown = cover_.black() != 0;
    roomAt_ = area;
    cover_.ShowBlack(ToCoverRect(area), false);
    if (!shown && !Stack()) {
        cover_.HideBlack();  // see EnterFullScreen
    }
}

void SessionDisplay::HideRoom() {
    cover_.HideBlack();
    roomAt_ = RECT{};
}

void SessionDisplay::LeaveFullScreen(
    const RECT& monitor, const std::function<void()>& takeMode,
    const std::function<void(CoverPicture*, const RECT&)>& drawPicture) {
    // The room over everything: the display black at once.
    covering_ = cover_.black() && cover_.ShowBlack(ToCoverRect(monitor), true);
    takeMode();
    if (covering_) {
        WaitForDisplay(kCoverBoundMs);
        // The new layout as a picture first: the screen as it was before full screen, the
        // window's room black and the last picture at its new place.
        if (windowedLookTaken_ && EqualRect(&windowedLookAt_, &monitor)) {
            CoverPicture look = windowedLook_;
            RECT client = ClientOnScreen();
            OffsetRect(&client, -monitor.left, -monitor.top);
            cvr::FillCoverRect(&look, ToCoverRect(client), 0);
            drawPicture(&look, monitor);
            cover_.ShowPicture(ToCoverRect(monitor), look);
        }
    }
    EndCovers();
}

void SessionDisplay::EndCovers() {
    cover_.HideBlack();
    cover_.HidePicture();
    covering_ = false;
    room_ = false;
    roomAt_ = RECT{};
}

void SessionDisplay::End() {
    EndCovers();
    SendToDisplay();
}

void SessionDisplay::Hide() {
    EndCovers();
    stacking_.HideUnmanaged(XWindowOf(window_));
}

void SessionDisplay::SendToDisplay() {
    MSG msg;
    ::PeekMessageW(&msg, window_, kNeverPosted, kNeverPosted, PM_NOREMOVE);
}
