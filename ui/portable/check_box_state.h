// The check box's state machine: which of its six pictures it shows after each mouse, keyboard,
// enable and focus event. The window class feeds events in and shows what comes out.
#pragma once

namespace checkbox {

// Draw states: the picture shown.
enum DrawState {
    kChecked = 0,
    kUnchecked = 1,
    kCheckedHot = 2,  // pointer over it or pressed
    kUncheckedHot = 3,
    kCheckedDisabled = 4,
    kUncheckedDisabled = 5,
};
constexpr int kNoChange = -1;

struct Machine {
    bool checked = false;
    bool disabled = false;
    bool pointer_inside = false;
    bool space_held = false;
    bool mouse_held = false;
    bool has_focus = false;

    // Each returns the draw state to show, or kNoChange.
    int LButtonDown();
    int MouseMove(bool inside_client);
    int Hover();
    int Leave();
    int LButtonUp();
    int KeyDown(bool is_space);
    int KeyUp(bool is_space);
    // `shown` is the state on screen when the control is enabled again.
    int Enable(bool enabled, int shown);
    void FocusGained() { has_focus = true; }
    int FocusLost();

    int Normal() const { return checked ? kChecked : kUnchecked; }
    int Hot() const { return checked ? kCheckedHot : kUncheckedHot; }
};

// Where the box and the caption go inside the client rectangle (pixels).
struct CaptionLayout {
    int band_left, band_top, band_right, band_bottom;  // caption rectangle
    int box_x, box_y;                                  // top-left corner of the box picture
    int focus_left, focus_top, focus_right, focus_bottom;
};
// `line_height` is the font's em size + 0.5 truncated, at least the box size.
int LineHeight(float em_size, int box_size);
CaptionLayout LayoutCaption(int client_left, int client_top, int client_right, int client_bottom,
                            int line_height, int box_size, bool box_on_right, bool multi_line,
                            bool has_caption);

}  // namespace checkbox
