/*
 * Turns input events into the picture to show, keeping press, pointer and check flags between
 * calls. Mouse and space both arm on press and toggle on release, so moving out, pressing another
 * key or losing focus can abandon a toggle. Two free functions separately compute the caption
 * geometry.
 */
#include "ui/portable/check_box_state.h"

namespace checkbox {

int Machine::LButtonDown() {
    mouse_held = true;
    pointer_inside = true;
    return Hot();
}

// Acts only while the button is held, and reports only edge crossings, so repeated moves cause no
// redraw.
int Machine::MouseMove(bool inside_client) {
    if (!mouse_held) {
        return kNoChange;
    }
    if (!inside_client) {
        pointer_inside = false;
        return Normal();
    }
    if (!pointer_inside) {
        pointer_inside = true;
        return Hot();
    }
    return kNoChange;
}

int Machine::Hover() {
    return Hot();
}

// Leaves pointer_inside alone, since that flag belongs to the press that LButtonUp() will judge.
int Machine::Leave() {
    return Normal();
}

// The toggle comes before Normal() or Hot() because both read `checked`. A release outside needs
// no new picture unless space is still down.
int Machine::LButtonUp() {
    if (!mouse_held) {
        return kNoChange;
    }
    mouse_held = false;
    if (pointer_inside) {
        checked = !checked;
        return space_held ? Hot() : Normal();
    }
    return space_held ? Hot() : kNoChange;
}

int Machine::KeyDown(bool is_space) {
    if (is_space) {
        if (space_held) {
            return kNoChange;  // auto-repeat
        }
        space_held = true;
        return mouse_held ? kNoChange : Hot();
    }
    if (!space_held) {
        return kNoChange;
    }
    space_held = false;  // another key cancels the toggle
    return mouse_held ? kNoChange : Normal();
}

int Machine::KeyUp(bool is_space) {
    if (!is_space || !space_held) {
        return kNoChange;
    }
    // Clearing this before the mouse test means a space released during a mouse press is used up
    // without toggling.
    space_held = false;
    if (mouse_held) {
        return kNoChange;
    }
    checked = !checked;
    return Normal();
}

// Enabling picks the picture from `shown`, not from `checked`, which stays unchanged either way.
int Machine::Enable(bool enabled, int shown) {
    if (enabled) {
        disabled = false;
        return shown == kCheckedDisabled ? kChecked : kUnchecked;
    }
    disabled = true;
    return checked ? kCheckedDisabled : kUncheckedDisabled;
}

int Machine::FocusLost() {
    int state = kNoChange;
    if (space_held) {
        space_held = false;
        state = Normal();
    }
    has_focus = false;
    return state;
}

int LineHeight(float em_size, int box_size) {
    int height = int(em_size + 0.5f);
    return height < box_size ? box_size : height;
}

CaptionLayout LayoutCaption(int client_left, int client_top, int client_right, int client_bottom,
                            int line_height, int box_size, bool box_on_right, bool multi_line,
                            bool has_caption) {
    CaptionLayout l;
    l.band_left = client_left;
    l.band_right = client_right;
    // Spare height is split above and below: height 31 with line height 17 leaves 14, giving a
    // band from 7 to 24, or to 26 with a caption.
    int slack = (client_bottom - client_top) - line_height;
    if (slack < 0) {
        l.band_top = client_top;
        l.band_bottom = client_bottom - 1;
    } else {
        l.band_top = client_top + (slack + 1) / 2;
        l.band_bottom = multi_line ? client_bottom : client_top + line_height + slack / 2;
    }
    l.box_x = box_on_right ? (client_right - client_left) - box_size : 0;
    l.box_y = l.band_top;
    // With width 100 and a 16-pixel box, the caption ends at 78 when the box is on the right, or
    // starts at 21 when it is on the left.
    if (has_caption) {
        if (box_on_right) {
            l.band_right -= box_size + 6;
        } else {
            l.band_left += box_size + 5;
        }
        l.band_bottom += 2;
    }
    l.focus_left = l.band_left + 1;
    l.focus_top = l.band_top + 1;
    l.focus_right = l.band_right - 1;
    l.focus_bottom = l.band_bottom - 1;
    return l;
}

}  // namespace checkbox
