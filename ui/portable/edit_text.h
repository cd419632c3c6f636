// Text and pixel arithmetic of the skinned edit and the acknowledgements viewer.
#pragma once

#include <string>
#include <string_view>

namespace uiedit {

struct RectF {
    float x, y, width, height;
};

struct IntRect {
    int left, top, right, bottom;
};

// The edit's default font size in points for a screen of `logpixelsx` dots per inch:
// (int)(96 / logpixelsx * 9), truncated to whole points; 9 for an unknown resolution.
int DefaultFontSize(int logpixelsx);

// A text split at its first "(tm)" marker.
struct TrademarkSplit {
    bool found = false;
    std::u16string before;  // the part in front of the marker
    std::u16string after;   // the part behind it
};
TrademarkSplit SplitTrademark(const std::u16string& text);

// Where the three parts of a trademark text go in (left, top, right, bottom): the text before the
// marker fills the rectangle, a half-height "TM" starts 5 pixels left of the end of that text,
// and the rest starts 5 pixels left of the end of "TM".
struct TrademarkBoxes {
    RectF before, mark, after;
};
TrademarkBoxes TrademarkLayout(IntRect box, float before_width, float mark_width);

// The parent's area repainted under the edit: its rectangle shrunk by 2 pixels on each side.
IntRect AreaUnderEdit(IntRect edit_in_parent);

// The content of a text file read line by line, each line followed by "\r\n": "\n" and "\r\n"
// both end a line; a last line without an end still counts. Nothing is dropped or cut.
std::string JoinLinesCrLf(std::string_view content);

// The text as GDI+ draws it: "\r\n" and a lone "\r" become "\n" (a carriage return would be
// drawn as a box) and an empty line gets one blank so that it keeps its height.
std::u16string TextForDrawing(const std::u16string& text);

// UTF-8 text without a leading byte-order mark.
std::string_view StripUtf8Bom(std::string_view content);

}  // namespace uiedit
