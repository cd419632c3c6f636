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
// One connection per object, used by one thread; every request's error is its own (XCB). All
// rectangles are in the coordinates of the parent of the X window given (the root, or Wine's
// desktop window), which are the screen's. Without a display every operation fails and does
// nothing.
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
    DisplayCover();
    ~DisplayCover();
    DisplayCover(const DisplayCover&) = delete;
    DisplayCover& operator=(const DisplayCover&) = delete;

    // What the display shows over `rect` of the parent of the X window `sibling`.
    bool Read(uint32_t sibling, const CoverRect& rect, CoverPicture* picture);

    // The black cover over `rect` of the parent of `sibling`: on top of everything there when
    // `onTop` (moved there and sized in one request), else left where it lies in the stacking
    // and only sized. The X server paints it as it maps or raises it.
    bool ShowBlack(uint32_t sibling, const CoverRect& rect, bool onTop);
    void HideBlack();
    // The black cover's X window while it is shown (0 otherwise), for stacking it with the
    // windows of the session.
    uint32_t black() const { return blackShown_ ? black_ : 0; }

    // A cover showing `picture` over `rect` (the picture's size) on top of everything there;
    // the X server paints all of it as it maps it.
    bool ShowPicture(uint32_t sibling, const CoverRect& rect, const CoverPicture& picture);
    void HidePicture();

    // Whether the display has the X window `window` at `rect` of the parent of `reference` (its
    // top-left there, through a window manager's frame, and its size) and, with `inside`, each
    // window inside it (Wine's window for drawing with OpenGL) at its size.
    bool Lies(uint32_t reference, uint32_t window, const CoverRect& rect, bool inside);
    // Waits until the display has handled every request of this connection.
    void Sync();

private:
    struct Connection;
    Connection* Connect();
    // The parent of `sibling`, its depth and the screen's black pixel; false when gone.
    bool ParentOf(uint32_t sibling, uint32_t* parent, uint8_t* depth, uint32_t* blackPixel);
    std::unique_ptr<Connection> connection_;
    bool failed_ = false;
    uint32_t black_ = 0, blackParent_ = 0, picture_ = 0;
    bool blackShown_ = false;
};

}  // namespace cvr
