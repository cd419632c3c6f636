// The first-run wizard's rules that need no window: the start-up decision, page moves, which
// picture a button shows, where the check box puts its box and caption, the licence slider's
// range and thumb, and how far the licence text is shifted for a first visible line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace setup_logic {

// ---------------------------------------------------------------------------------------------
// Start-up

enum class StartAction {
    kBringWizardToFront,  // a wizard is open already: nothing else happens
    kShowWizard,
    kStartClient,
};
// `first_run_value` is FirstTimeOOBE as read (1 when missing or unreadable).
StartAction DecideStart(bool wizard_running, uint32_t first_run_value);

// The client's full path beside the setup program: the folder of `setup_path` (everything up to
// its last backslash or slash) joined with "cvrwinclt.exe". A path without a folder gives the
// bare name.
std::u16string ClientPathBeside(const std::u16string& setup_path);

// ---------------------------------------------------------------------------------------------
// Pages

// The page index actually shown for a requested `index` among `count` pages.
int ClampPage(int index, int count);

enum class OkAction { kEndWizard, kNextPage };
// The frame's own OK: past the how-to page it ends the wizard, before it it moves on.
OkAction FrameOk(int current_page);

// ---------------------------------------------------------------------------------------------
// How-to page: the picture's six step circles, and the step labels centred under them.

constexpr int kHowToPictureWidth = 640;  // the picture's own width (pixels)
// The circles' centres in the picture's own pixels (the artwork draws them there).
constexpr int kStepCircleCentres[6] = {58, 165, 280, 380, 480, 600};
// The left edge of a label `label_width` pixels wide, centred under circle `step` (0 to 5) of the
// picture shown from `picture_left` at `picture_width` pixels.
int StepLabelLeft(int step, int picture_left, int picture_width, int label_width);

// ---------------------------------------------------------------------------------------------
// Picture button: five pictures (slots).

enum ButtonSlot {
    kSlotHover = 0,
    kSlotNormal = 1,
    kSlotPressed = 2,
    kSlotFocused = 3,
    kSlotDisabled = 4
};
int PickButtonSlot(bool hovered, bool selected, bool focused, bool disabled);

// ---------------------------------------------------------------------------------------------
// Check box: box and caption placement inside the client area (pixels).

struct CheckBoxLayout {
    int box_size;
    int box_x, box_y;
    int caption_left, caption_top, caption_right, caption_bottom;
};
constexpr int kMinimumBoxSize = 17;
// `font_size` is the caption font's size in its own unit.
CheckBoxLayout LayoutCheckBox(int client_width, int client_height, float font_size,
                              bool box_on_right, bool multi_line);

// ---------------------------------------------------------------------------------------------
// Licence text and its slider

// The slider's largest position: the first visible line that shows the last measured line at
// the bottom; 0 when the whole text fits.
int SliderMaximum(int total_lines, int visible_lines);

// The thumb length for the trackbar's thumb rectangle: (width / height, whole number) x the
// thumb picture's height; -1 (keep the length) when the rectangle has no height.
int ThumbLength(int thumb_width, int thumb_height, int image_height);

// The thumb picture's left edge, centred in the slider.
inline int ThumbLeft(int client_width, int image_width) {
    return (client_width - image_width) >> 1;
}

// The layout rectangle the text is drawn into so that `first_line` is the top line.
struct TextLayout {
    float top;
    float height;
};
TextLayout LayoutFromLine(int first_line, float line_height, int window_height);

// How far down the view the text may show: the whole lines that fit, so the last visible line is
// never drawn cut in half. A view lower than one line shows what fits of it.
float WholeLinesHeight(float line_height, int window_height);

// Keyboard and wheel scrolling of the licence text: the new first visible line.
enum class ScrollKey { kLineUp, kLineDown, kPageUp, kPageDown, kHome, kEnd };
int ScrollByKey(int position, ScrollKey key, int maximum, int visible_lines);
// `wheel_delta` as WM_MOUSEWHEEL gives it (120 a notch, positive away from the user): three
// lines a notch.
int ScrollByWheel(int position, int wheel_delta, int maximum);

// ---------------------------------------------------------------------------------------------
// The licence resource: UTF-16LE, a leading byte-order mark (U+FEFF, or U+FFFE as stored)
// dropped. An odd trailing byte is ignored.
std::u16string DecodeLicenceText(const uint8_t* bytes, size_t size);

}  // namespace setup_logic
