/*
 * Stateless decisions for skinned controls: callers pass in coordinates, flags or text and get
 * back a row, rectangle, look or string. Nothing is kept between calls, so remembered values such
 * as the hot item must be supplied by the caller. Failures are expressed in the result itself, as
 * -1 for a row or a generic message for an unknown code.
 */
#include "ui/portable/control_rules.h"

#include <cstdio>
#include <vector>

namespace uirules {

int ListRowAt(int y, int top_index, int count) {
    // Negative y needs its own test because division truncates toward zero: -1 / 35 would give row
    // 0.
    if (y < 0 || top_index < 0) {
        return -1;
    }
    // Widened so that a large top_index cannot overflow the sum. With top_index 5, y = 70 gives
    // row 7.
    long long row = (long long)(y / kListRowHeight) + top_index;
    return row < count ? int(row) : -1;
}

bool InCheckSquare(int x, int y, int row_top) {
    return x >= 4 && x <= 21 && y >= row_top + 8 && y <= row_top + 25;
}

bool ListNeedsScrollBar(int count, int client_height) {
    // An exact fit counts as needing the bar: 10 rows in 350 pixels return true. The product is
    // widened before multiplying to avoid int overflow.
    return (long long)(count)*kListRowHeight >= client_height;
}

int CompareCheckStates(unsigned long long a, unsigned long long b) {
    // Compared rather than subtracted, because an unsigned difference wraps and would lose its
    // sign when narrowed to int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

ComboFace ChooseComboFace(bool disabled, bool hover, bool dropped) {
    if (disabled) {
        return ComboFace::Disabled;
    }
    if (hover) {
        return ComboFace::Hover;
    }
    return dropped ? ComboFace::Dropped : ComboFace::Normal;
}

Box ComboTextBox(int mode, int width, int height) {
    // For width 90, mode 1 gives x 30 and width 90; any other mode gives x 0 and width 60.
    if (mode == 1) {
        return Box{width / 3, 0, width, height};
    }
    return Box{0, 0, width * 2 / 3, height};
}

bool InBox(const Box& box, int x, int y) {
    return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

Box ComboItemBand(const Box& control, int index, int item_height, int hot_item,
                  bool hot_from_selection) {
    int steps = index + 1;
    // With control y 100, item height 20 and index 2, the band starts at 160, or at 180 if the hot
    // item is 4 and did not come from the selection. Only y moves; the band keeps the control's
    // own height.
    if (hot_item >= 0 && index < hot_item && !hot_from_selection) {
        ++steps;
    }
    Box band = control;
    band.y += steps * item_height;
    return band;
}

// Characters, not code units: a surrogate pair is one character (above U+00FF, so 2 units)
// and is never cut in two; a lone surrogate counts as a character of its own.
std::u16string CutTitle(const std::u16string& title, int client_width) {
    // Width 85 allows 10 units. An eleventh narrow character exceeds that, so n is 10 and the
    // first 7 characters are kept, which with the dots makes 10 units again.
    double limit = client_width / 8.5;
    double units = 0;
    std::vector<size_t> starts;  // where each character seen so far begins
    size_t i = 0;
    while (i < title.size()) {
        size_t next = i + 1;
        // The size test comes before title[next] is read, so a high surrogate at the very end is
        // taken as a single unit.
        if (title[i] >= 0xD800 && title[i] <= 0xDBFF && next < title.size() &&
            title[next] >= 0xDC00 && title[next] <= 0xDFFF) {
            ++next;
        }
        starts.push_back(i);
        units += title[i] > 0xFF ? 2 : 1;
        if (units > limit) {
            size_t n = starts.size() - 1;  // this character's index
            // `starts` holds code unit offsets, so stepping back three entries lands on a
            // character boundary even among surrogate pairs. With fewer than three characters
            // before the overflow, only the dots remain.
            size_t keep = n >= 3 ? starts[n - 3] : 0;
            return title.substr(0, keep) + u"...";
        }
        i = next;
    }
    return title;
}

LinkLook ChooseLinkLook(bool visited, bool hovered, int underline_mode) {
    // A visited link looks the same with or without the pointer over it, as `hovered` is not
    // consulted here.
    if (visited) {
        return LinkLook{LinkBrush::Visited, underline_mode == 1};
    }
    if (hovered) {
        return LinkLook{LinkBrush::Hover, true};
    }
    return LinkLook{LinkBrush::Link, underline_mode == 1};
}

bool IsWebAddress(const std::u16string& url) {
    auto starts = [&](const char* prefix) {
        size_t i = 0;
        for (; prefix[i]; ++i) {
            if (i >= url.size()) {
                return false;
            }
            char16_t c = url[i];
            if (c >= u'A' && c <= u'Z') {
                c = char16_t(c - u'A' + u'a');
            }
            if (c != char16_t(prefix[i])) {
                return false;
            }
        }
        return url.size() > i;
    };
    return starts("http://") || starts("https://");
}

std::u16string HyperlinkErrorText(long long code) {
    const char16_t* reason = nullptr;
    switch (code) {
        case 0:
            reason = u"The operating system is out\nof memory or resources.";
            break;
        case 2:
            reason = u"The specified file was not found.";
            break;
        case 3:
            reason = u"The specified path was not found.";
            break;
        case 5:
            reason = u"The operating system denied\naccess to the specified file.";
            break;
        case 8:
            reason = u"There was not enough memory to complete the operation.";
            break;
        case 11:
            reason = u"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
            break;
        case 26:
            reason = u"A sharing violation occurred. ";
            break;
        case 27:
            reason = u"The filename association is\nincomplete or invalid.";
            break;
        case 28:
            reason = u"The DDE transaction could not\nbe completed because the request timed out.";
            break;
        case 29:
            reason = u"The DDE transaction failed.";
            break;
        case 30:
            reason =
                u"The DDE transaction could not\nbe completed because other DDE transactions\nwere "
                u"being processed.";
            break;
        case 31:
            reason = u"There is no application associated\nwith the given filename extension.";
            break;
        case 32:
            reason = u"The specified dynamic-link library was not found.";
            break;
        default:
            break;
    }
    std::u16string text = u"Unable to open hyperlink:\n\n";
    // Codes without a case leave `reason` null and fall through to the numeric message, so 7 gives
    // "Unknown Error (7) occurred."
    if (reason) {
        return text + reason;
    }
    // 32 bytes hold any 64-bit value with its sign and terminator. The output is plain ASCII, so
    // each char can be widened on its own.
    char digits[32];
    snprintf(digits, sizeof(digits), "%lld", code);
    text += u"Unknown Error (";
    for (const char* d = digits; *d; ++d) {
        text += char16_t(*d);
    }
    return text + u") occurred.";
}

}  // namespace uirules
