// Small rules of the skinned controls that need no window: the list box's rows and check
// square, the combo box's face choice and text box, the pop-up dialog's title cut, and the
// hyperlink's look, address check and error texts.
#pragma once

#include <string>

namespace uirules {

// ---- List box: fixed 35-pixel rows.
constexpr int kListRowHeight = 35;
// The row under client y (the top row being `top_index`); -1 above the list or below the last.
int ListRowAt(int y, int top_index, int count);
// The check square of a row whose top is `row_top`: x 4..21, y row_top + 8..row_top + 25.
bool InCheckSquare(int x, int y, int row_top);
// The list shows its scroll bar when its rows do not fit: count * 35 >= client height.
bool ListNeedsScrollBar(int count, int client_height);
// Item data holds check states: the order is numeric, never the data read as text.
int CompareCheckStates(unsigned long long a, unsigned long long b);
// The flipped check state: 1 becomes 0, anything else 1.
inline unsigned long long FlipCheck(unsigned long long state) {
    return state == 1 ? 0 : 1;
}

// ---- Combo box.
enum class ComboFace { Hover, Normal, Dropped, Disabled };
// Disabled first, then hover, then an open list, else the normal face.
ComboFace ChooseComboFace(bool disabled, bool hover, bool dropped);
struct Box {
    int x, y, width, height;
};
// Mode 0: from the left edge, two thirds wide; mode 1: from one third, the whole width.
Box ComboTextBox(int mode, int width, int height);
// Whether (x, y) lies in `box` (right and bottom edges excluded).
bool InBox(const Box& box, int x, int y);
// The band a dropped list's item is taken to occupy, for hot tracking: the control's client
// rectangle on the screen moved down by (index + 1) item heights, or by (index + 2) when the item
// lies above the remembered hot item (`hot_item`, -1 for none) and that one was not taken from
// the list's selection.
Box ComboItemBand(const Box& control, int index, int item_height, int hot_item,
                  bool hot_from_selection);

// ---- Pop-up dialog title: characters above U+00FF count 2 units, others 1; a title longer
// than width / 8.5 units ends in "..." in place of its last three characters before the cut.
std::u16string CutTitle(const std::u16string& title, int client_width);

// ---- Hyperlink.
enum class LinkBrush { Link, Visited, Hover };
struct LinkLook {
    LinkBrush brush;
    bool underlined;
};
// Visited wins over hovered; underline mode 1 always underlines, any other mode only on hover.
LinkLook ChooseLinkLook(bool visited, bool hovered, int underline_mode);
// Only http and https addresses are opened.
bool IsWebAddress(const std::u16string& url);
// "Unable to open hyperlink:\n\n" and the reason for a shell result code.
std::u16string HyperlinkErrorText(long long code);

}  // namespace uirules
