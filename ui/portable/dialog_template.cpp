/*
 * Walks a dialog template by byte offset, since its menu, class, title and font fields vary in
 * length and everything behind them must be found by skipping. AfterTitle() gets past the header
 * strings for both ParseFont() and FirstItem(); NextItem() then steps from item to item, and
 * ReadItem() decodes one. Offset 0 means failure or no item throughout, which works because no
 * field or item can end or begin there. The closing functions are pure arithmetic for converting
 * points and dialog units to pixels.
 */
#include "ui/portable/dialog_template.h"

#include "core/portable/byte_order.h"

namespace dlgtpl {
namespace {

bool Read16(Bytes t, size_t at, uint16_t* out) {
    // Testing `at` first keeps the subtraction from wrapping, and subtracting avoids the overflow
    // that at + 2 could have. On failure *out is left untouched.
    if (at > t.size || t.size - at < 2) {
        return false;
    }
    *out = cvr::LoadLE16(t.data + at);
    return true;
}

bool Read32(Bytes t, size_t at, uint32_t* out) {
    uint16_t lo = 0, hi = 0;
    if (!Read16(t, at, &lo) || !Read16(t, at + 2, &hi)) {
        return false;
    }
    *out = uint32_t(lo) | (uint32_t(hi) << 16);
    return true;
}

// Skips a menu / class / title field (0x0000, 0xFFFF + ordinal, or a NUL-terminated string).
// Returns the offset behind it, or 0 on truncated data.
size_t SkipField(Bytes t, size_t at) {
    uint16_t first = 0;
    if (!Read16(t, at, &first)) {
        return 0;
    }
    if (first == 0x0000) {
        return at + 2;
    }
    if (first == 0xFFFF) {
        return at + 4 <= t.size ? at + 4 : 0;
    }
    // A string is skipped with its terminator: two letters at offset 30 have their NUL at 34, so
    // the result is 36.
    for (size_t p = at;; p += 2) {
        uint16_t c = 0;
        if (!Read16(t, p, &c)) {
            return 0;
        }
        if (c == 0) {
            return p + 2;
        }
    }
}

// Rounds up to a multiple of four counted from the template's start: 33 becomes 36, and 36 stays.
size_t Align4(size_t at) {
    return (at + 3) & ~size_t(3);
}

// Offset behind the header's menu, class and title fields, with the style and menu flag.
size_t AfterTitle(Bytes t, uint32_t* style, bool* has_menu) {
    bool extended = IsExtended(t);
    uint32_t s = 0;
    if (!Read32(t, extended ? 12 : 0, &s)) {
        return 0;
    }
    // The extended header has 26 fixed bytes before the menu field, the classic one 18.
    size_t menu = extended ? 26 : 18;
    uint16_t menu_word = 0;
    if (!Read16(t, menu, &menu_word)) {
        return 0;
    }
    size_t at = SkipField(t, menu);
    // Once a skip has failed, 0 is carried through; skipping from 0 would reread the header as a
    // string.
    at = at ? SkipField(t, at) : 0;
    at = at ? SkipField(t, at) : 0;
    *style = s;
    *has_menu = menu_word != 0;
    return at;
}

}  // namespace

bool IsExtended(Bytes t) {
    uint32_t first = 0;
    return Read32(t, 0, &first) && first == kExtendedSignature;
}

bool ReadHeader(Bytes t, Header* out) {
    uint16_t count = 0, cx = 0, cy = 0;
    // Bytes 18 to 21 hold x and y, which are not read. The two styles may already be written to
    // *out when a later read fails.
    if (!IsExtended(t) || !Read32(t, 8, &out->ex_style) || !Read32(t, 12, &out->style) ||
        !Read16(t, 16, &count) || !Read16(t, 22, &cx) || !Read16(t, 24, &cy)) {
        return false;
    }
    out->item_count = count;
    out->cx = int16_t(cx);
    out->cy = int16_t(cy);
    return true;
}

bool ParseFont(Bytes t, Font* out) {
    uint32_t style = 0;
    bool has_menu = false;
    size_t at = AfterTitle(t, &style, &has_menu);
    if (!at) {
        return false;
    }
    // Filled locally and copied out only on success, so a truncated font leaves the caller's value
    // as it was. The point size is stored raw; NormalisePoints() handles negative ones.
    Font font;
    font.has_menu = has_menu;
    if (!(style & kStyleSetFont)) {
        *out = font;
        return true;
    }
    if (!Read16(t, at, &font.points)) {
        return false;
    }
    at += 2;
    if (IsExtended(t)) {
        // The second test covers the italic and character set bytes, which Read16() on the weight
        // has not checked.
        if (!Read16(t, at, &font.weight) || at + 4 > t.size) {
            return false;
        }
        font.italic = t.data[at + 2] != 0;
        at += 4;  // weight, italic, character set
    } else {
        font.weight = 0;
        font.italic = false;
    }
    font.face.clear();
    for (;; at += 2) {
        uint16_t c = 0;
        if (!Read16(t, at, &c)) {
            return false;
        }
        if (c == 0) {
            break;
        }
        font.face.push_back(char16_t(c));
    }
    *out = font;
    return true;
}

// Returns 0 for a truncated header as well as for a dialog without items.
int ItemCount(Bytes t) {
    uint16_t count = 0;
    if (!Read16(t, IsExtended(t) ? 16 : 8, &count)) {
        return 0;
    }
    return count;
}

size_t FirstItem(Bytes t) {
    uint32_t style = 0;
    bool has_menu = false;
    size_t at = AfterTitle(t, &style, &has_menu);
    if (!at) {
        return 0;
    }
    if (style & kStyleSetFont) {
        at += IsExtended(t) ? 6 : 2;  // point size (+ weight, italic, character set)
        for (;; at += 2) {
            uint16_t c = 0;
            if (!Read16(t, at, &c)) {
                return 0;
            }
            if (c == 0) {
                at += 2;
                break;
            }
        }
    }
    // Items start on four-byte boundaries, so padding after the title or font must be skipped.
    at = Align4(at);
    return at < t.size ? at : 0;
}

// `item` must be a real item offset, as 0 is not tested here. Trailing bytes can yield a nonzero
// result after the last item, so bound the walk with ItemCount().
size_t NextItem(Bytes t, size_t item) {
    // helpID, exStyle, style, x, y, cx, cy (2 bytes each), id (4), then class and title.
    size_t at = SkipField(t, item + 24);
    at = at ? SkipField(t, at) : 0;
    uint16_t extra = 0;
    if (!at || !Read16(t, at, &extra)) {
        return 0;
    }
    // The extra word counts the creation data bytes behind it: at offset 60 with 5 extra bytes,
    // the item ends at 67 and the next starts at 68.
    at = Align4(at + 2 + extra);
    return at < t.size ? at : 0;
}

bool ReadItem(Bytes t, size_t item, Item* out) {
    uint16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    if (!item || !Read16(t, item + 12, &x) || !Read16(t, item + 14, &y) ||
        !Read16(t, item + 16, &cx) || !Read16(t, item + 18, &cy) || !Read32(t, item + 20, &id)) {
        return false;
    }
    out->x = int16_t(x);
    out->y = int16_t(y);
    out->cx = int16_t(cx);
    out->cy = int16_t(cy);
    out->id = id;
    return true;
}

uint16_t NormalisePoints(uint16_t points) {
    // 0xFFF8 is -8 as a signed number and comes out as 8.
    return points > 0x7FFF ? uint16_t(0x10000 - points) : points;
}

int FontHeight(double points, double dpi) {
    // A negative height makes GDI match the character height rather than the cell height, which
    // includes internal leading.
    return -int(points * dpi / 72.0 + 0.5);
}

int BaseUnitX(int extent_of_52_letters) {
    // Averages the 52 widths, rounding to the nearest pixel in integers: 338 / 26 is 13, and (13 +
    // 1) / 2 gives 7.
    return (extent_of_52_letters / 26 + 1) / 2;
}

int ScaleX(int dialog_units, int base_x) {
    // A horizontal unit is a quarter of the base width: 50 units at base 7 are 87.5, giving 88.
    return int(dialog_units * base_x * 0.25 + 0.5);
}

int ScaleY(int dialog_units, int base_y) {
    // A vertical unit is an eighth of the base height: 14 units at base 13 are 22.75, giving 23.
    return int(dialog_units * base_y * 0.125 + 0.5);
}

}  // namespace dlgtpl
