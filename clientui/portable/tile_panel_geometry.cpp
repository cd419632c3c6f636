/*
 * Does the tile panel's layout and scrolling sums on plain numbers, without a window. TotalRows
 * measures the content, and PlaceEntries uses that to decide whether the scroll position counts at
 * all. The other functions turn extents, scroll codes and wheel turns into pages, steps and
 * positions.
 */
#include "clientui/portable/tile_panel_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace cvr {

int TotalRows(const std::vector<int>& states, bool newEntryOpen) {
    int pixels = newEntryOpen ? kEditorHeight : 0;
    for (int state : states) {
        pixels += state == 1 ? kEditorHeight : kTileHeight;
    }
    // The division is exact, because an editor is just two tiles high: states {0, 1} with the new
    // entry open give 162 + 81 + 162 = 405 px, or 5 rows.
    return pixels / kTileHeight;
}

std::vector<Placement> PlaceEntries(const std::vector<int>& states, bool newEntryOpen,
                                    int savedCount, int position, int pageRows) {
    std::vector<Placement> places;
    const int rows = TotalRows(states, newEntryOpen);
    int y = rows > pageRows ? -(position * kTileHeight) : 0;
    if (newEntryOpen) {
        places.push_back({y, kEditorHeight, true, savedCount == 0});
        y += kEditorHeight;
    }
    for (size_t i = 0; i < states.size(); ++i) {
        const bool editor = states[i] == 1;
        const int height = editor ? kEditorHeight : kTileHeight;
        // With nothing saved, savedCount - 1 is -1 and no entry matches; the new entry, if open,
        // takes the dark separator instead.
        places.push_back({y, height, editor, int(i) == savedCount - 1});
        y += height;
    }
    return places;
}

int ScrollPage(int extent, int unit) {
    if (unit <= 0) {
        return 0;
    }
    return (2 * extent + unit) / (2 * unit);
}

bool ViewPastLastRow(int page, int maximum, int position) {
    const uint32_t p = uint32_t(page), m = uint32_t(maximum), pos = uint32_t(position);
    // Page 5 and maximum 7 allow positions up to 3: position 4 gives 7 <= 7, past the end, while 3
    // gives 7 <= 6. A zero page wraps round and yields false.
    return p - 1 < m && m <= p + pos - 2;
}

int ScrollDelta(int code, int page, int position, int trackPosition, bool* handled) {
    *handled = true;
    switch (code) {
        case 0:
            return -1;
        case 1:
            return 1;
        case 2:
            return -page;
        case 3:
            return page;
        case 4:
        case 5:
            return trackPosition - position;
        default:
            *handled = false;
            return 0;
    }
}

WheelSteps WheelScroll(int delta, int verticalUnit, int linesPerNotch, int minimum, int maximum) {
    if (minimum == maximum || verticalUnit <= 0) {
        return {false, 0, 0};
    }
    const bool down = delta <= 0;
    if (linesPerNotch == -1) {
        return {true, down ? 3 : 2, 1};
    }
    const int steps = std::abs(delta) / verticalUnit;
    const int lines = std::max(1, int(int64_t(linesPerNotch) * steps / 3));
    return {true, down ? 1 : 0, lines};
}

int ClampScrollPosition(int position, int maximum, int page) {
    // The outer max keeps the upper bound from falling below 0, which std::clamp requires when the
    // page is longer than the range.
    const int last = std::max(0, maximum - std::max(page, 1) + 1);
    return std::clamp(position, 0, last);
}

}  // namespace cvr
