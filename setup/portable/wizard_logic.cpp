/*
 * Holds the setup wizard's decisions and layout arithmetic apart from any window: each function
 * works from its arguments and constants and keeps nothing between calls. The licence view uses
 * WholeLinesHeight both to count its visible lines and to clip its painting, so the two must keep
 * agreeing. LayoutFromLine then turns the first visible line into the drawing rectangle.
 */
#include "setup/portable/wizard_logic.h"

#include <algorithm>

namespace setup_logic {

StartAction DecideStart(bool wizard_running, uint32_t first_run_value) {
    if (wizard_running) {
        return StartAction::kBringWizardToFront;
    }
    return first_run_value == 0 ? StartAction::kStartClient : StartAction::kShowWizard;
}

// The separator stays in the prefix, and either slash counts; a path without one gives the bare
// file name, which is relative.
std::u16string ClientPathBeside(const std::u16string& setup_path) {
    static const std::u16string kClient = u"cvrwinclt.exe";
    size_t slash = setup_path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) {
        return kClient;
    }
    return setup_path.substr(0, slash + 1) + kClient;
}

// The upper bound is applied first, so a count of 0 gives -1 and then ends at 0.
int ClampPage(int index, int count) {
    if (index > count - 1) {
        index = count - 1;
    }
    return index < 0 ? 0 : index;
}

OkAction FrameOk(int current_page) {
    return current_page > 1 ? OkAction::kEndWizard : OkAction::kNextPage;
}

// The order of the tests is the priority: hover beats focus, and focus beats disabled. Selected
// matters only under the pointer.
int PickButtonSlot(bool hovered, bool selected, bool focused, bool disabled) {
    if (hovered) {
        return selected ? kSlotPressed : kSlotHover;
    }
    if (focused) {
        return kSlotFocused;
    }
    return disabled ? kSlotDisabled : kSlotNormal;
}

CheckBoxLayout LayoutCheckBox(int client_width, int client_height, float font_size,
                              bool box_on_right, bool multi_line) {
    CheckBoxLayout l{};
    l.box_size = std::max(int(font_size + 0.5f), kMinimumBoxSize);
    l.box_x = box_on_right ? client_width - l.box_size : 0;
    int free_height = client_height - l.box_size;
    // Halves round up: a client height of 20 and a box of 13 leave 7, so the box starts at 4. A
    // box taller than the client starts at 0.
    l.box_y = free_height >= 0 ? (free_height + 1) / 2 : 0;
    if (box_on_right) {
        l.caption_left = 0;
        l.caption_right = client_width - l.box_size - 6;
    } else {
        l.caption_left = l.box_size + 5;
        l.caption_right = client_width;
    }
    l.caption_top = l.box_y;
    if (multi_line) {
        l.caption_bottom = client_height;
    } else {
        l.caption_bottom = l.box_y + l.box_size + int(free_height / 2.0 + 0.5);
    }
    l.caption_bottom += 2;
    return l;
}

int StepLabelLeft(int step, int picture_left, int picture_width, int label_width) {
    // Keeps the index inside the table of circle centres.
    step = std::clamp(step, 0, 5);
    // Scales the centre from the picture's own width to the drawn width; adding half the divisor
    // rounds to nearest.
    int centre =
        (kStepCircleCentres[step] * picture_width + kHowToPictureWidth / 2) / kHowToPictureWidth;
    return picture_left + centre - label_width / 2;
}

int SliderMaximum(int total_lines, int visible_lines) {
    return std::max(total_lines - visible_lines, 0);
}

// Returns -1 for a thumb without height, which tells LoadThumbImage to leave the length alone. The
// ratio is a whole-number division: 40 by 20 with an image height of 30 gives 60.
int ThumbLength(int thumb_width, int thumb_height, int image_height) {
    if (thumb_height <= 0) {
        return -1;
    }
    return (thumb_width / thumb_height) * image_height;
}

TextLayout LayoutFromLine(int first_line, float line_height, int window_height) {
    float shift = float(first_line) * line_height;
    return TextLayout{-shift, float(window_height) + shift};
}

float WholeLinesHeight(float line_height, int window_height) {
    if (line_height <= 0) {
        return float(window_height);
    }
    int whole = int(float(window_height) / line_height);
    // A window of 100 with lines of 30 gives 90; one too low for a single line keeps its full
    // height, so something still shows.
    return whole > 0 ? float(whole) * line_height : float(window_height);
}

int ScrollByKey(int position, ScrollKey key, int maximum, int visible_lines) {
    // A page keeps one line of the previous view in sight, and moves at least one line.
    int page = std::max(visible_lines - 1, 1);
    switch (key) {
        case ScrollKey::kLineUp:
            position -= 1;
            break;
        case ScrollKey::kLineDown:
            position += 1;
            break;
        case ScrollKey::kPageUp:
            position -= page;
            break;
        case ScrollKey::kPageDown:
            position += page;
            break;
        case ScrollKey::kHome:
            position = 0;
            break;
        case ScrollKey::kEnd:
            position = maximum;
            break;
    }
    return std::clamp(position, 0, std::max(maximum, 0));
}

int ScrollByWheel(int position, int wheel_delta, int maximum) {
    // Whole notches only count once they add up; a partial delta of a fine wheel moves a line.
    int lines = wheel_delta * 3 / 120;
    if (lines == 0 && wheel_delta != 0) {
        lines = wheel_delta > 0 ? 1 : -1;
    }
    return std::clamp(position - lines, 0, std::max(maximum, 0));
}

// Reads UTF-16 with the low byte first, whatever the host's byte order; an odd last byte is
// dropped.
std::u16string DecodeLicenceText(const uint8_t* bytes, size_t size) {
    std::u16string text;
    size_t count = size / 2;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    if (!text.empty() && (text[0] == 0xFEFF || text[0] == 0xFFFE)) {
        text.erase(0, 1);
    }
    return text;
}

}  // namespace setup_logic
