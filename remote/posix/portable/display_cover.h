// Covers over the windows a window shows on the X display, while it switches between a window
// and full screen, so that the display shows the layout it leaves, then black or the layout it
// goes to, never the steps in between.
//
// The steps of a switch (the window and its picture moved and sized, the tool bar hidden and
// shown, each through its own X requests, the picture's drawing through another connection)
// reach the display one by one, and each shows for as long as the next takes: the picture at
// its old size at its new place, half of one layout beside half of the other, a window's
// unpainted room. So the window covers the display first (black at once: a window whose
// background the X server paints as it maps it), makes its changes under the cover, waits until
// the display has them (Wine sends its X requests when its thread next waits for messages),
// and takes the cover away only then:
// - into full screen, the black cover stays as the room around the picture (a black window
//   right above the session window and under its picture and bars), and the picture goes above
//   it: the room is black whatever size a window manager gives the session window meanwhile;
// - back to the window, a second cover shows the new layout as a picture (the screen as it was
//   before full screen, the window's room black, the last frame at its new place), and then
//   both covers go: what each window shows until it draws itself again is that picture, the
//   same as it draws (the windows of other programs, a window manager's frame and Wine's desktop
//   draw what the cover takes away only after they hear of it).
//
// The covers are windows of the stage (the root, or Wine's virtual desktop window: see
// xcb_display.h), never of a window manager's frame: a window manager frames the picture when it
// is exactly the size of the screen, and a cover made beside it there would lie in its frame. All
// rectangles are in the stage's coordinates, which are the screen's.
//
// One connection per object, used by one thread; every request's error is its own (XCB). Without
// a display every operation fails and does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace cvr {

struct CoverRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A picture of 32-bit pixels (blue, green, red, one unused byte), row after row.
struct CoverPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Fills the part `r` of `picture` (clipped to it; any rectangle, its edges far outside the
// picture or its size negative) with `colour` (0x00RRGGBB).
void FillCoverRect(CoverPicture* picture, const CoverRect& r, uint32_t colour);
// Scales the part `from` of `source` (rows `sourceWidth` pixels apart, `sourceHeight` rows)
// into the part `to` of `picture` (clipped to it), each pixel the source's nearest one. Any
// rectangles, as for FillCoverRect.
void DrawScaled(const uint32_t* source, int sourceWidth, int sourceHeight, const CoverRect& from,
                CoverPicture* picture, const CoverRect& to);

class DisplayCover {
public:
    // `stage`: the window the program's windows are made in (Wine's virtual desktop window); 0,
    // the root window.
    explicit DisplayCover(uint32_t stage = 0);
    ~DisplayCover();
    DisplayCover(const DisplayCover&) = delete;
    DisplayCover& operator=(const DisplayCover&) = delete;

    // What the display shows over `rect` of the stage.
    bool Read(const CoverRect& rect, CoverPicture* picture);

    // The black cover over `rect`. With `onTop`, the cover of a switch: on top of every window of
    // the stage (moved there and sized in one request), and a click on it goes no further.
    // Without, the room around a full-screen picture: sized where it lies in the stacking, and
    // through to the pointer, so that the window under it (the session window) has the pointer,
    // its clicks and, where the keys follow the pointer (no window manager), the keys. The X
    // server paints it as it maps or raises it.
    bool ShowBlack(const CoverRect& rect, bool onTop);
    void HideBlack();
    // The black cover's X window while it is shown (0 otherwise), for stacking it with the
    // windows of the session.
    uint32_t black() const { return blackShown_ ? black_ : 0; }

    // A cover showing `picture` over `rect` (the picture's size) on top of everything there;
    // the X server paints all of it as it maps it.
    bool ShowPicture(const CoverRect& rect, const CoverPicture& picture);
    void HidePicture();

    // Whether the display has the X window `window` at `rect` of the stage (its top-left there,
    // through a window manager's frame, and its size) and, with `inside`, each window inside it
    // (Wine's window for drawing with OpenGL) at its size.
    bool Lies(uint32_t window, const CoverRect& rect, bool inside);
    // Waits until the display has handled every request of this connection.
    void Sync();

private:
    struct Connection;
    Connection* Connect();
    uint32_t stage_;
    std::unique_ptr<Connection> connection_;
    bool failed_ = false;
    uint32_t black_ = 0, picture_ = 0;
    bool blackShown_ = false;
    bool blackOnTop_ = false;  // the black cover takes the pointer (a switch's cover)
};

}  // namespace cvr
