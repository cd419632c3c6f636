// The session window's arithmetic: where the video surface lies in the scaled and the
// original-size view, how a window is fitted to the work area, the status panel's layout, the
// aspect-keeping frame drag, and the scroll state of the original-size view. All divisions
// truncate toward zero.
#pragma once

namespace cvr {

struct ViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ViewRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const ViewRect& o) const { return !(*this == o); }
};

// The surface's place in a w x h client area for a rw x rh remote screen.
ViewRect ScaledVideoRect(int w, int h, int rw, int rh);
ViewRect OriginalVideoRect(int w, int h, int rw, int rh);

// Fitting a window to the work area: `frameW`/`frameH` are what the frame adds to the client
// size. Returns the window size that shows the remote screen whole, shrunk (keeping the remote
// aspect ratio) when it does not fit the work area, and its centred position in the work area.
struct FitResult {
    int width = 0, height = 0;  // window size
    int left = 0, top = 0;      // relative to the work area's origin
};
FitResult FitWindowToWorkArea(int rw, int rh, int frameW, int frameH, int workW, int workH);

// Status panel children for a client area of w x h (origin 0, 0).
struct PanelLayout {
    ViewRect text;
    ViewRect picture;
};
PanelLayout StatusPanelLayout(int w, int h);

// The aspect-keeping drag of the original-size view. `edge` is the WM_SIZING edge (WMSZ_LEFT 1 ..
// WMSZ_BOTTOMRIGHT 8). `heightFrame` is the window size whose client keeps the current width and
// takes the matching height; `widthFrame` keeps the height and takes the matching width.
void KeepAspectWhileSizing(int edge, int heightFrameW, int heightFrameH, int widthFrameW,
                           int widthFrameH, ViewRect* dragged);

// One direction of the original-size view's scroll state.
struct ScrollAxis {
    int display = 0;   // scrolled size
    int page = 0;      // visible part, 0 when no scroll bar is shown
    int position = 0;  // current position
};

// The one clamp of a scroll position: 0 .. display - page (0 when there is nothing to scroll).
int ClampScrollPosition(int position, const ScrollAxis& axis);

// Display sizes for a base (remote) size in a client area of availW x availH measured without
// scroll bars, given the scroll bars' thickness.
void ScrollDisplaySize(int baseW, int baseH, int availW, int availH, int vbarW, int hbarH,
                       int* displayW, int* displayH);

// Updates one axis for the available size `avail`: whether the scroll bar shows, the new page and
// position, and how far the content moves (old position - new position).
struct AxisUpdate {
    bool shown = false;
    int delta = 0;
};
AxisUpdate UpdateScrollAxis(ScrollAxis* axis, int avail);

// Scroll-bar codes as the window messages give them.
enum ScrollCode {
    kLineUp = 0,
    kLineDown = 1,
    kPageUp = 2,
    kPageDown = 3,
    kThumbPosition = 4,
    kThumbTrack = 5,
};
constexpr int kScrollLineStep = 60;

// The step a scroll code asks for (before clamping); 0 for codes that do nothing.
int ScrollCodeStep(int code, const ScrollAxis& axis, int trackPosition);
// Applies a step with the clamp; returns how far the position moved.
int ApplyScrollStep(ScrollAxis* axis, int step);

// Wheel: the line steps (signed, up negative) or a page step for a wheel delta; `lines` is the
// system's wheel-scroll-lines setting (-1: a page per notch).
int WheelScrollStep(int delta, int lines, const ScrollAxis& axis);

}  // namespace cvr

namespace cvr {

// The part of the picture that shows: the surface lies at `surface` in a clientW x clientH client
// area (it may reach past it when scrolled) and shows a pictureW x pictureH picture stretched to
// its size. `shown` is the visible part in client coordinates (empty when nothing shows) and
// `source` the same part in picture coordinates; `whole` when all of the surface shows.
struct VisiblePicture {
    ViewRect shown;
    ViewRect source;
    bool whole = false;
};
VisiblePicture VisiblePictureIn(const ViewRect& surface, int clientW, int clientH, int pictureW,
                                int pictureH);

}  // namespace cvr
