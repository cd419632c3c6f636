// The tile panel's arithmetic: rows, where each tile or editor goes, the vertical scroll bar,
// and how scroll codes and wheel notches move it.
#pragma once

#include <cstdint>
#include <vector>

namespace cvr {

constexpr int kTileHeight = 81;
constexpr int kEditorHeight = 162;
constexpr int kPanelWidth = 700;
constexpr int kPanelHeight = 404;

// Rows of 81 px the content needs: an editor (state editing, or the open new entry) takes 162
// px, every other entry 81.
int TotalRows(const std::vector<int>& states, bool newEntryOpen);

struct Placement {
    int top;
    int height;  // 81 for a tile, 162 for an editor
    bool editor;
    bool darkSeparator;  // the last saved computer (or the new entry when none is saved)
};
// Places the open new entry (first, when open) and every entry from the top, scrolled by
// `position` rows when the content is longer than the page.
std::vector<Placement> PlaceEntries(const std::vector<int>& states, bool newEntryOpen,
                                    int savedCount, int position, int pageRows);

// Page of a scroll bar: the window's extent divided by the unit, halves rounded up.
int ScrollPage(int extent, int unit);

// After laying out: whether the view reaches past the last row (it then goes back one row).
// Compared as unsigned numbers, as the scroll bar's fields are.
bool ViewPastLastRow(int page, int maximum, int position);

// The position change of a vertical scroll code (SB_LINEUP 0, SB_LINEDOWN 1, SB_PAGEUP 2,
// SB_PAGEDOWN 3, SB_THUMBPOSITION 4, SB_THUMBTRACK 5); `handled` false for other codes.
int ScrollDelta(int code, int page, int position, int trackPosition, bool* handled);

// A wheel turn: the line codes (or one page code) to apply. `linesPerNotch` -1 means a page per
// notch. Empty when the range is empty (the wheel is not handled).
struct WheelSteps {
    bool handled;
    int code;   // SB_LINEUP, SB_LINEDOWN, SB_PAGEUP or SB_PAGEDOWN
    int count;  // how many times
};
WheelSteps WheelScroll(int delta, int verticalUnit, int linesPerNotch, int minimum, int maximum);

// Clamps a scroll position the way the system does for a bar of range [0, maximum] and page.
int ClampScrollPosition(int position, int maximum, int page);

}  // namespace cvr
