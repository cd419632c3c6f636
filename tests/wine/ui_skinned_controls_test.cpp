// The remaining skinned controls under Wine: scroll bar, list box, combo box, prompt and colour
// edits, framed edits, hyperlink, animated picture, pop-up dialog and rich text view. Messages
// they send, states they keep and pixels they show.
#include "wine_gtest.h"

#include "ui_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/afx/afxwin.h"
#include "res/ui_toolkit_ids.h"
#include "ui/base_dialog.h"
#include "ui/custom_combo_box.h"
#include "ui/custom_list_box.h"
#include "ui/custom_rich_edit.h"
#include "ui/custom_scrollbar.h"
#include "ui/framed_edit.h"
#include "ui/general_dialogs.h"
#include "ui/hyperlink.h"
#include "ui/picture_ex.h"
#include "ui/png_resources.h"
#include "ui/prompt_edit.h"
#include "ui/text_line.h"

namespace {

using ui_test::ClientPixel;
using ui_test::PumpUntil;
using ui_test::RepaintedPixel;

// A second name for the pump helper, called with a time in milliseconds. Messages have to be
// pumped because timers, posted input and queued notifications reach the controls no other way.
const auto PumpFor = ui_test::PumpThroughFramework;

using ui_test::Send;

// The flat test pictures 9001..9007 and the generated bitmaps (scripts/gen_skins.py).
const auto& kColour = ui_test::kTestPictureColour;
// Entry i is the flat colour of picture 9001 + i. A control given 9002 for one of its states must
// therefore show kGreen (entry 1) in that state, which lets a single pixel tell which picture was
// drawn.
const COLORREF kRed = kColour[0], kGreen = kColour[1], kBlue = kColour[2], kYellow = kColour[3],
               kPurple = kColour[4], kTeal = kColour[5], kGrey = kColour[6];
// kThumb and kAccent have the same value, so a match tells them apart only by which window the
// pixel was read from.
const COLORREF kArrow = RGB(0x4A, 0x7F, 0xB0), kTrack = RGB(0xDC, 0xE2, 0xE8),
               kThumb = RGB(0x2F, 0x5D, 0x8A), kRow = RGB(0x5A, 0x6B, 0x7C),
               kAccent = RGB(0x2F, 0x5D, 0x8A);

// One WM_VSCROLL message as the dialog received it.
struct Scroll {
    UINT code;
    int pos;
};

// The parent window of the controls under test. Some members take over controls from template 401
// through DDX_Control, while the bar, the list and the rich edit are created in code. The dialog
// records what the controls report and does not react to scrolling, so after a scroll message the
// bar stays at the position a test gave it.
class ControlsDialog : public CDialog {
public:
    ControlsDialog() : CDialog(401) {}
    CCustomComboBox combo;
    CPromptEdit prompt, second;
    CColorEdit colour;
    CPictureEdit2 framed;
    CPictureEdit password;
    CHyperLinkEx link;
    CPictureEx picture;
    CCustomScrollbar bar;
    CCustomListBox list;
    CCustomRichEdit rich;
    // Filled in order of arrival and not emptied by the dialog. A test that reads it by index
    // either starts with it empty or clears it first.
    std::vector<Scroll> scrolls;
    // The raw WPARAM of the WM_COMMAND messages received: control id in the low word, notification
    // code in the high word. CommandsWith() takes them apart.
    std::vector<WPARAM> commands;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override {
        // These ids must exist in template 401. The exchange binds the C++ object to the window
        // the template has already made, so the control's own message handling starts here and not
        // at window creation.
        DDX_Control(dx, 600, combo);
        DDX_Control(dx, 700, prompt);
        DDX_Control(dx, 701, second);
        DDX_Control(dx, 702, colour);
        DDX_Control(dx, 800, framed);
        DDX_Control(dx, 801, password);
        DDX_Control(dx, 900, link);
        DDX_Control(dx, 1000, picture);
    }
    BOOL OnInitDialog() override {
        // The base call runs the data exchange. Before it the members have no window, and the
        // MoveWindow calls below would have nothing to move.
        CDialog::OnInitDialog();
        // Everything is placed in pixels, overriding the template's dialog units, because the
        // tests check exact pixel positions.
        MoveWindow(100, 100, 640, 420);
        // For a combo box the height covers the opened list too. The 200 makes room for the list
        // to drop; the closed face is much lower.
        combo.MoveWindow(10, 10, 150, 200);
        prompt.MoveWindow(10, 50, 150, 22);
        second.MoveWindow(10, 80, 150, 22);
        colour.MoveWindow(10, 110, 150, 22);
        framed.MoveWindow(200, 10, 200, 26);
        password.MoveWindow(200, 50, 200, 26);
        link.MoveWindow(200, 90, 200, 30);
        picture.MoveWindow(200, 130, 20, 20);
        // 132 pixels high: two 16-pixel arrows leave a track of 100, so with a range of 0 to 100
        // one unit is one pixel. The window is 20 wide but the thumb only 16, which leaves a strip
        // at x = 16..19 beside it.
        bar.Create(WS_CHILD | WS_VISIBLE | SBS_VERT, CRect(450, 10, 470, 142), this, 1100);
        bar.SetBitmaps(IDB_SCROLL_TOP, IDB_SCROLL_TRACK, IDB_SCROLL_BOTTOM, IDB_SCROLL_THUMB);
        // Given before Create, because a list with LBS_OWNERDRAWFIXED asks for its row height
        // once, while it is being created.
        list.SetItemBitmap(IDB_LIST_ITEM);
        // 140 pixels hold exactly four rows of 35. LBS_NOINTEGRALHEIGHT keeps the system from
        // adjusting that height, and without LBS_NOTIFY the parent would not hear LBN_SELCHANGE,
        // which the capture test counts.
        list.Create(WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY |
                        LBS_NOINTEGRALHEIGHT,
                    CRect(10, 160, 210, 300), this, 1200);
        list.SetScrollBarBitmaps(IDB_SCROLL_TOP, IDB_SCROLL_TRACK, IDB_SCROLL_BOTTOM,
                                 IDB_SCROLL_THUMB);
        rich.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, CRect(250, 160, 450, 260),
                    this, 1300);
        // TRUE leaves the choice of the first focused control to the dialog manager.
        return TRUE;
    }
    // Stores the message and leaves the bar alone. The position means something for the thumb
    // codes; for the line and page codes the tests look at the code alone.
    void OnVScroll(UINT code, UINT pos, CScrollBar*) { scrolls.push_back({code, int(pos)}); }
    // Records first, then lets the base class route the command as usual. The routing is needed: a
    // click on the hyperlink arrives here as STN_CLICKED and has to go on to the link's object.
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override {
        commands.push_back(wparam);
        return CDialog::OnCommand(wparam, lparam);
    }
};

// WM_VSCROLL needs an entry because OnVScroll is reached through the map. OnCommand is a virtual
// function and needs none.
BEGIN_MESSAGE_MAP(ControlsDialog, CDialog)
ON_WM_VSCROLL()
END_MESSAGE_MAP()

class Skinned : public ::testing::Test {
protected:
    // Each test has its own fixture object and so a new dialog. When the assertion fails, gtest
    // skips the test body but still runs TearDown.
    void SetUp() override {
        // Set before the window exists, so that the edit already has its prompt when it is
        // attached. The prompt test expects to find it shown without any further call.
        dialog.prompt.m_strPrompt = L"Required. Any name is OK";
        ASSERT_TRUE(ui_test::ShowDialog(dialog, 401));
    }
    void TearDown() override {
        // There is no window here if SetUp failed to create it.
        if (dialog.m_hWnd) {
            dialog.DestroyWindow();
        }
    }
    // Number of recorded scroll messages with this code. A comparison gives 0 or 1, so it can be
    // added directly.
    int Count(UINT code) {
        int n = 0;
        for (const Scroll& s : dialog.scrolls) {
            n += s.code == code;
        }
        return n;
    }
    // Number of WM_COMMAND messages recorded from control `id` with notification `code` since the
    // vector was last cleared.
    int CommandsWith(UINT id, UINT code) {
        int n = 0;
        for (WPARAM w : dialog.commands) {
            n += LOWORD(w) == id && HIWORD(w) == code;
        }
        return n;
    }
    // Range, page and position go to the bar in one call, so the thumb is not worked out from a
    // mix of old and new values. TRUE asks for a redraw.
    void SetScroll(int min, int max, int page, int pos) {
        SCROLLINFO info = {};
        info.fMask = SIF_ALL;
        info.nMin = min;
        info.nMax = max;
        info.nPage = UINT(page);
        info.nPos = pos;
        dialog.bar.SetScrollInfo(&info, TRUE);
    }

    ControlsDialog dialog;
};

// ---- Scroll bar

TEST_F(Skinned, ScrollBarDrawsItsBitmapsAndPlacesTheThumb) {
    SetScroll(0, 100, 10, 50);
    // The page is a tenth of the range, so the thumb takes 10 of the 100 track pixels. Position 50
    // puts its top at 16 + 50 = 66 and its bottom at 76.
    EXPECT_EQ(dialog.bar.ThumbRect(), CRect(0, 66, 16, 76));
    HWND bar = dialog.bar;
    // The first read repaints the bar; the ClientPixel reads after it look at that same painting.
    // Row 131 is the last of 132 and belongs to the bottom arrow, row 30 is track above the thumb,
    // and row 70 lies within 66..76.
    EXPECT_EQ(RepaintedPixel(bar, 0, 0), kArrow);
    EXPECT_EQ(ClientPixel(bar, 10, 131), kArrow);
    EXPECT_EQ(ClientPixel(bar, 8, 30), kTrack);
    EXPECT_EQ(ClientPixel(bar, 8, 70), kThumb);
    SetScroll(0, 100, 10, 90);  // the thumb's bottom meets the bottom arrow
    // Top 16 + 90 = 106 and bottom 116, which is 132 - 16: the thumb touches the arrow without
    // overlapping it.
    EXPECT_EQ(dialog.bar.ThumbRect(), CRect(0, 106, 16, 116));
    EXPECT_EQ(RepaintedPixel(bar, 8, 110), kThumb);
    // Row 70 was thumb a moment ago. It must have been painted over with track.
    EXPECT_EQ(ClientPixel(bar, 8, 70), kTrack);
    // A bar 32 pixels high has no thumb, and a press there drags nothing.
    dialog.bar.MoveWindow(450, 10, 20, 32);
    // The two 16-pixel arrows use up all 32 pixels, so there is no track left to hold a thumb.
    EXPECT_TRUE(dialog.bar.ThumbRect().IsRectEmpty());
}

TEST_F(Skinned, ScrollBarArrowRepeatsWhileHeldOverIt) {
    SetScroll(0, 100, 10, 0);
    CCustomScrollbar& bar = dialog.bar;
    // y = 120 is in the bottom arrow, which covers rows 116 to 131.
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 120);
    // An assertion that stops the test, since the next line reads entry 0.
    ASSERT_EQ(dialog.scrolls.size(), 1u);
    EXPECT_EQ(dialog.scrolls[0].code, UINT(SB_LINEDOWN));  // at once
    // The bar holds the mouse during the press, so it also hears a move or release that happens
    // outside its window.
    EXPECT_EQ(::GetCapture(), bar.m_hWnd);
    // Waits for a count and not for a fixed time, so neither the repeat interval nor a slow
    // machine matters. The press itself gave one message, so three mean at least two repeats.
    EXPECT_TRUE(PumpUntil(3000, [&] { return Count(SB_LINEDOWN) >= 3; }));
    // Off the arrow the repeat pauses without ending.
    Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, 50);
    // Lets messages that were already under way arrive before the count is taken. Otherwise a late
    // repeat would look like one sent during the pause.
    PumpFor(50);
    int paused = Count(SB_LINEDOWN);
    PumpFor(350);
    EXPECT_EQ(Count(SB_LINEDOWN), paused);
    // The timer runs on during the pause. That is how the repeat can resume when the pointer comes
    // back to the arrow, with no new press.
    EXPECT_NE(bar.m_nRepeatTimer, 0u);
    Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, 125);
    EXPECT_TRUE(PumpUntil(3000, [&] { return Count(SB_LINEDOWN) > paused; }));
    Send(bar, WM_LBUTTONUP, 0, 5, 125);
    // The release ends the press completely: SB_ENDSCROLL is the last message, the timer is gone,
    // no part is pressed and the mouse is given back.
    EXPECT_EQ(dialog.scrolls.back().code, UINT(SB_ENDSCROLL));
    EXPECT_EQ(bar.m_nRepeatTimer, 0u);
    EXPECT_EQ(bar.m_nPressedPart, -1);
    EXPECT_NE(::GetCapture(), bar.m_hWnd);
    // A double click does nothing beyond the press already handled.
    size_t before = dialog.scrolls.size();
    // The system sends a double click in place of the second button-down message. y = 5 is in the
    // top arrow, so a line-up message would show if the bar acted on it.
    Send(bar, WM_LBUTTONDBLCLK, MK_LBUTTON, 5, 5);
    EXPECT_EQ(dialog.scrolls.size(), before);
}

TEST_F(Skinned, ScrollBarPagesAndDragsTheThumb) {
    SetScroll(0, 100, 10, 50);  // thumb 66..76
    CCustomScrollbar& bar = dialog.bar;
    // y = 30 lies between the top arrow and the thumb, which pages up. y = 100 lies between the
    // thumb and the bottom arrow, which pages down. The dialog does not move the bar in response,
    // so the thumb is still at 66..76 for the second press.
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 30);
    Send(bar, WM_LBUTTONUP, 0, 5, 30);
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 100);
    Send(bar, WM_LBUTTONUP, 0, 5, 100);
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 18, 70);  // beside the thumb: nothing
    Send(bar, WM_LBUTTONUP, 0, 18, 70);
    // Two presses give two messages each, the page code and SB_ENDSCROLL; hence the page codes are
    // at 0 and 2. The press at x = 18 adds nothing, not even an SB_ENDSCROLL.
    ASSERT_EQ(dialog.scrolls.size(), 4u);
    EXPECT_EQ(dialog.scrolls[0].code, UINT(SB_PAGEUP));
    EXPECT_EQ(dialog.scrolls[2].code, UINT(SB_PAGEDOWN));
    // Emptied so that the drag's messages are counted from index 0.
    dialog.scrolls.clear();

    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 70);  // grab 4 pixels into the thumb
    // Taking hold of the thumb sends nothing yet; the first message comes when the thumb moves.
    EXPECT_TRUE(dialog.scrolls.empty());
    // The grab offset of 4 is kept during the drag: pointer 80 - 4 gives a thumb top of 76, which
    // is 60 pixels below the track's start at 16.
    Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, 80);     // top 76
    Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, 80);     // unchanged: nothing
    Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, 300);    // beyond the bottom arrow: ignored
    // The bar's position is still 50, because the dialog never set a new one. Drawn from the
    // position, the thumb would end at 76 and row 78 would be track; thumb colour there shows that
    // a drag draws from the dragged top, 76..86.
    EXPECT_EQ(RepaintedPixel(bar, 8, 78), kThumb);  // drawn where dragged
    Send(bar, WM_LBUTTONUP, 0, 5, 80);
    // Track, position and end: one message each. The repeated move and the move far outside added
    // none.
    ASSERT_EQ(dialog.scrolls.size(), 3u);
    EXPECT_EQ(dialog.scrolls[0].code, UINT(SB_THUMBTRACK));
    // The thumb can travel 100 - 10 = 90 pixels. In whole numbers 60 * 100 / 90 = 66 percent of
    // the way, and 66 percent of a range of 100 is 66.
    EXPECT_EQ(dialog.scrolls[0].pos, 66);  // (60 * 100 / 90) * 100 / 100
    EXPECT_EQ(dialog.scrolls[1].code, UINT(SB_THUMBPOSITION));
    EXPECT_EQ(dialog.scrolls[1].pos, 66);
    EXPECT_EQ(dialog.scrolls[2].code, UINT(SB_ENDSCROLL));
}

TEST_F(Skinned, ScrollBarLosingTheCaptureEndsThePress) {
    SetScroll(0, 100, 10, 0);
    CCustomScrollbar& bar = dialog.bar;
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 120);
    ASSERT_NE(bar.m_nRepeatTimer, 0u);
    ::SetCapture(dialog.m_hWnd);  // another window takes the mouse
    // SetCapture tells the window that loses the mouse by a direct WM_CAPTURECHANGED call, so the
    // result can be checked without pumping messages.
    EXPECT_EQ(dialog.scrolls.back().code, UINT(SB_ENDSCROLL));
    EXPECT_EQ(bar.m_nRepeatTimer, 0u);
    EXPECT_EQ(bar.m_nPressedPart, -1);
    ::ReleaseCapture();
    size_t after = dialog.scrolls.size();
    // Long enough for a leftover repeat timer to fire. The count must not change.
    PumpFor(400);
    EXPECT_EQ(dialog.scrolls.size(), after);  // no repeat outlives the capture

    // Position 0 puts the thumb at 16..26, so the press at y = 20 takes hold of it and starts no
    // repeat.
    SetScroll(0, 100, 10, 0);
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 20);  // a thumb drag
    ::SetCapture(dialog.m_hWnd);
    EXPECT_EQ(bar.m_nPressedPart, -1);
    EXPECT_EQ(dialog.scrolls.back().code, UINT(SB_ENDSCROLL));
    ::ReleaseCapture();
}

// ---- List box

TEST_F(Skinned, ListBoxShowsItsScrollBarOnlyWhenRowsDoNotFit) {
    CCustomListBox& list = dialog.list;
    // The list keeps the full rectangle it was created with, apart from its current window size,
    // which shrinks while the scroll bar is shown.
    EXPECT_EQ(list.m_listRect, CRect(10, 160, 210, 300));
    // 3 x 35 = 105 pixels fit into 140, so no bar is needed and the list keeps its whole width of
    // 200.
    for (int i = 0; i < 3; ++i) {
        list.AddItem(L"Row");
    }
    EXPECT_FALSE(list.m_scrollBar.IsWindowVisible());
    CRect rect;
    list.GetWindowRect(&rect);
    EXPECT_EQ(rect.Width(), 200);
    list.AddItem(L"Fourth");  // 4 x 35 = 140, the client height: the bar shows
    EXPECT_TRUE(list.m_scrollBar.IsWindowVisible());
    list.GetWindowRect(&rect);
    // The list gives up exactly the width of a system scroll bar, and the bar takes that space.
    EXPECT_EQ(rect.Width(), 200 - GetSystemMetrics(SM_CXVSCROLL));
    SCROLLINFO info = {};
    list.m_scrollBar.GetScrollInfo(&info);
    // The range ends at the number of rows, 4, and the page is the number of rows in view, 140 /
    // 35 = 4.
    EXPECT_EQ(info.nMax, 4);
    EXPECT_EQ(info.nPage, 4u);
    // Back to three rows: the bar must also go away again, not just appear.
    list.DeleteItem(3);
    EXPECT_FALSE(list.m_scrollBar.IsWindowVisible());
    // An item's data holds its check state, and a newly added item starts unchecked with 0.
    EXPECT_EQ(list.GetItemData(0), 0u);
    // The rows: the row bitmap (its text is white, at 33 pixels from the left).
    EXPECT_EQ(RepaintedPixel(list, 150, 2), kRow);
    EXPECT_EQ(ClientPixel(list, 150, 35 + 2), kRow);
}

TEST_F(Skinned, ListBoxChecksOnlyInTheCheckSquare) {
    CCustomListBox& list = dialog.list;
    // With no items there is no row under the pointer. The press must neither fail nor select or
    // check anything.
    Send(list, WM_LBUTTONDOWN, MK_LBUTTON, 10, 10);  // empty list: ignored
    Send(list, WM_LBUTTONUP, 0, 10, 10);
    list.AddItem(L"One");
    list.AddItem(L"Two");
    // Forgets what was sent while the dialog was set up and the rows were added, so that the
    // counts below start at 0.
    dialog.commands.clear();
    // Row 1 covers y = 35 to 69, so this press is 10 pixels down and 10 across in that row, inside
    // its check square.
    Send(list, WM_LBUTTONDOWN, MK_LBUTTON, 10, 35 + 10);  // row 1's square
    Send(list, WM_LBUTTONUP, 0, 10, 45);
    EXPECT_TRUE(list.IsItemChecked(1));
    // One click gives one notification, not one for the press and another for the release.
    EXPECT_EQ(CommandsWith(1200, kListCheckChanged), 1);
    // Further into the same square, at (21, 25) within the row. A second click there takes the
    // check away again and is reported as well.
    Send(list, WM_LBUTTONDOWN, MK_LBUTTON, 21, 35 + 25);
    Send(list, WM_LBUTTONUP, 0, 21, 60);
    EXPECT_FALSE(list.IsItemChecked(1));
    EXPECT_EQ(CommandsWith(1200, kListCheckChanged), 2);
    // Outside the square: only selects.
    Send(list, WM_LBUTTONDOWN, MK_LBUTTON, 100, 10);
    // y = 10 with x = 100 is row 0 to the right of its square: the selection moves there, the
    // check state and the notification count stay.
    Send(list, WM_LBUTTONUP, 0, 100, 10);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_FALSE(list.IsItemChecked(0));
    EXPECT_EQ(CommandsWith(1200, kListCheckChanged), 2);
    // Below the last row: nothing changes.
    Send(list, WM_LBUTTONDOWN, MK_LBUTTON, 10, 80);
    // Two rows end at y = 70, so 80 is empty list. The selection and both check states stay as the
    // previous click left them.
    Send(list, WM_LBUTTONUP, 0, 10, 80);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_FALSE(list.IsItemChecked(0));
    EXPECT_FALSE(list.IsItemChecked(1));
    EXPECT_EQ(CommandsWith(1200, kListCheckChanged), 2);
    // Set by the program: stored, parent told; out of range: nothing.
    list.SetItemCheck(0, 1);
    EXPECT_TRUE(list.IsItemChecked(0));
    // A check set by the program is reported like one made with the mouse, so a parent that
    // changes checks in its own handler for this code gets called again.
    EXPECT_EQ(CommandsWith(1200, kListCheckChanged), 3);
    // With two items the valid indexes are 0 and 1. Asking about one before or after them answers
    // "not checked".
    EXPECT_FALSE(list.IsItemChecked(-1));
    EXPECT_FALSE(list.IsItemChecked(2));
    // The order of two items comes from their check states, as numbers.
    COMPAREITEMSTRUCT compare = {};
    // Called directly because this list is not created with LBS_SORT. A result of 1 places the
    // first item (data 1, checked) after the second (data 0).
    compare.itemData1 = 1;
    compare.itemData2 = 0;
    EXPECT_EQ(list.CompareItem(&compare), 1);
}

// A list that counts the comparisons its parent hands it.
class CountingList : public CCustomListBox {
public:
    // Stays 0 if the comparison never gets from the parent back to this object.
    int compares = 0;
    // Counts, then lets the base class decide, so the resulting order is that of CCustomListBox.
    int CompareItem(LPCOMPAREITEMSTRUCT item) override {
        ++compares;
        return CCustomListBox::CompareItem(item);
    }
};

TEST_F(Skinned, SortedListOrdersItsItemsThroughItsOwnComparison) {
    // Sorted and owner-drawn without strings: the list asks its parent, and the parent passes
    // the question on to the list's object.
    CountingList sorted;
    // Without LBS_HASSTRINGS the list stores the number passed to LB_ADDSTRING as the item's data.
    // With LBS_SORT added it has to send WM_COMPAREITEM to its parent to find the place of a new
    // item.
    ASSERT_TRUE(sorted.Create(WS_CHILD | LBS_OWNERDRAWFIXED | LBS_SORT | LBS_NOINTEGRALHEIGHT,
                              CRect(500, 160, 600, 300), &dialog, 1250));
    for (LPARAM state : {1, 0, 1, 0, 0}) {
        // Sent as a raw message so that the check state itself becomes the item's data. AddItem
        // takes a text.
        sorted.SendMessage(LB_ADDSTRING, 0, state);
    }
    EXPECT_GT(sorted.compares, 0);
    // Stops the test if items are lost, because the loop below reads five of them.
    ASSERT_EQ(sorted.GetCount(), 5);
    // Three unchecked items come first, then the two checked ones, although they were added mixed.
    const DWORD_PTR expected[] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sorted.GetItemData(i), expected[i]) << "item " << i;
    }
    // `sorted` is local and its parent dialog lives on, so its bar and its window are destroyed
    // while the C++ object still exists.
    sorted.m_scrollBar.DestroyWindow();
    sorted.DestroyWindow();
}

TEST_F(Skinned, ListBoxLosingTheCaptureEndsItsDrag) {
    CCustomListBox& list = dialog.list;
    for (LPCWSTR text : {L"One", L"Two", L"Three"}) {
        list.AddItem(text);
    }
    CRect window;
    // In screen coordinates, as SetCursorPos needs them.
    list.GetWindowRect(&window);
    // A real press on row 0, outside its check square, so that the button is down for the
    // thread's key state.
    ::SetCursorPos(window.left + 100, window.top + 10);
    // No movement flag is set, so the press lands where the cursor was just put, at (100, 10) in
    // the list.
    INPUT press = {};
    press.type = INPUT_MOUSE;
    press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    ASSERT_EQ(::SendInput(1, &press, sizeof press), 1u);
    // Kept in a variable and not asserted here. Leaving the test at this point would leave the
    // button down for the tests that follow.
    bool captured = PumpUntil(5000, [&] { return ::GetCapture() == list.m_hWnd; });
    if (captured) {
        EXPECT_EQ(list.GetCurSel(), 0);
        // GetKeyState answers for the input this thread has already taken from its queue. The high
        // bit means the button is down, which a button message merely sent by the test would not
        // bring about.
        EXPECT_NE(::GetKeyState(VK_LBUTTON) & 0x8000, 0);
        dialog.commands.clear();
        ::SetCapture(dialog.m_hWnd);  // another window takes the mouse, the button still held
        ::ReleaseCapture();
        // The drag ended as if the button had come up: the list told its parent, and moving
        // over another row with the button held selects nothing.
        EXPECT_EQ(CommandsWith(1200, LBN_SELCHANGE), 1);
        // y = 2 * 35 + 10 = 80 is in row 2. A drag still running would move the selection there.
        Send(list, WM_MOUSEMOVE, MK_LBUTTON, 100, 2 * 35 + 10);
        EXPECT_EQ(list.GetCurSel(), 0);
        EXPECT_NE(::GetCapture(), list.m_hWnd);
    }
    // Runs whether or not the list took the mouse, so the button always comes up again.
    press.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &press, sizeof press);
    PumpFor(100);
    // Asserted last, after the release has been sent and handled.
    ASSERT_TRUE(captured) << "the pressed list never took the mouse";
}

TEST_F(Skinned, ListBoxFollowsItsScrollBar) {
    CCustomListBox& list = dialog.list;
    for (int i = 0; i < 8; ++i) {
        list.AddItem(L"Row");
    }
    ASSERT_TRUE(list.m_scrollBar.IsWindowVisible());
    CRect bar;
    list.m_scrollBar.GetClientRect(&bar);
    // 5 pixels above the bar's lower end, inside the 16-pixel bottom arrow. Press and release
    // follow each other directly, so the arrow has no time to repeat and the list moves one row.
    Send(list.m_scrollBar, WM_LBUTTONDOWN, MK_LBUTTON, 5, bar.bottom - 5);
    Send(list.m_scrollBar, WM_LBUTTONUP, 0, 5, bar.bottom - 5);
    EXPECT_EQ(list.GetTopIndex(), 1);
    // The list also writes its new top row back to the bar; otherwise the thumb would stay behind.
    EXPECT_EQ(list.m_scrollBar.GetScrollPos(), 1);
}

// The row at the top of the list's client area, as the list itself reports it.
int RowAtTop(CCustomListBox& list) {
    // A hit test two pixels below the top edge, independent of GetTopIndex. The low word of the
    // answer is the nearest item, the high word is not 0 when the point lies outside the client
    // area, and that becomes -1 here.
    LRESULT hit = list.SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(100, 2));
    return HIWORD(hit) ? -1 : int(LOWORD(hit));
}

TEST_F(Skinned, ListBoxFollowsAThumbDragRowByRow) {
    CCustomListBox& list = dialog.list;
    for (int i = 0; i < 8; ++i) {
        list.AddItem(L"Row");
    }
    // A known start, so that the thumb is at the top of the track.
    list.SetTopIndex(0);
    CCustomScrollbar& bar = list.m_scrollBar;
    ASSERT_TRUE(bar.IsWindowVisible());
    // 140 pixels: a 108-pixel track with a 54-pixel thumb over 8 rows, 4 in view.
    CRect thumb = bar.ThumbRect();
    // Checked first because the pointer positions below rely on it: 140 - 2 * 16 = 108 pixels of
    // track, and 108 * 4 / 8 = 54 for the thumb.
    ASSERT_EQ(thumb.top, 16);
    ASSERT_EQ(thumb.Height(), 54);
    struct Step {
        int y;        // pointer, 4 pixels into the thumb
        int top_row;  // the row the list shows at its top meanwhile
    };
    // The thumb can travel 108 - 54 = 54 pixels. Pointer 34 means top 30, 14 down: 14 * 100 / 54 =
    // 25 percent, and 25 percent of 8 rows is row 2. Pointer 44 gives 44 percent and row 3.
    // Pointer 74 is the end of the track, but the list cannot go past row 4, where the last four
    // rows fill it. The last two steps go back up.
    const Step steps[] = {{34, 2}, {44, 3}, {74, 4}, {30, 1}, {20, 0}};
    Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, 5, 20);
    for (const Step& step : steps) {
        Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, step.y);
        // Both are compared after each move: the index the list reports and the row really found
        // at its top.
        EXPECT_EQ(list.GetTopIndex(), step.top_row) << "pointer at " << step.y;
        EXPECT_EQ(RowAtTop(list), step.top_row) << "pointer at " << step.y;
    }
    // The steps ended at the top, so the thumb is taken to the end once more before the release.
    Send(bar, WM_MOUSEMOVE, MK_LBUTTON, 5, 74);
    Send(bar, WM_LBUTTONUP, 0, 5, 74);
    EXPECT_EQ(list.GetTopIndex(), 4);  // the last four rows fill the list
    // After the release the bar's position is the list's real top row, not a value beyond the last
    // page.
    EXPECT_EQ(bar.GetScrollPos(), 4);
    // The four visible rows must all show the row picture, with no strip left unpainted by the
    // scrolling.
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(RepaintedPixel(list, 150, row * 35 + 2), kRow) << "row " << row;
    }
}

// ---- Combo box

TEST_F(Skinned, ComboBoxFaceFollowsItsState) {
    CCustomComboBox& combo = dialog.combo;
    // The order of the pictures is hover, normal, dropped, disabled, then selected item, last item
    // and other items. With the flat test pictures that is red, green, blue, yellow, purple, teal
    // and grey.
    combo.SetImages(9001, 9002, 9003, 9004, 9005, 9006, 9007);
    combo.AddString(L"One");
    combo.AddString(L"Two");
    combo.AddString(L"Three");
    // The middle one of three: row 0 is then an "other" item, row 1 the selected one and row 2 the
    // last one, so the open list shows all three item pictures.
    combo.SetCurSel(1);
    HWND wnd = combo;
    EXPECT_EQ(RepaintedPixel(wnd, 2, 2), kGreen);
    // By the time the box has painted itself, its pictures are loaded.
    EXPECT_TRUE(combo.m_bFacesReady);
    // The hover and leave messages are sent straight to the control, so the real pointer's place
    // does not matter.
    combo.SendMessage(WM_MOUSEHOVER, 0, 0);
    EXPECT_EQ(RepaintedPixel(wnd, 2, 2), kRed);
    combo.EnableWindow(FALSE);  // disabled wins over hover
    EXPECT_EQ(RepaintedPixel(wnd, 2, 2), kYellow);
    combo.EnableWindow(TRUE);
    // Enabled again, the box is taken out of its hover state by this message and must show the
    // normal face.
    combo.SendMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(RepaintedPixel(wnd, 2, 2), kGreen);

    combo.ShowDropDown(TRUE);
    // Time for the list window to open and for the messages that come with it.
    PumpFor(100);
    EXPECT_TRUE(combo.m_bDropped);
    EXPECT_EQ(RepaintedPixel(wnd, 2, 2), kBlue);
    COMBOBOXINFO info = {};
    // The call fails unless cbSize is filled in. It is used to get at the open list, which is a
    // window of its own and not part of the control's client area.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(wnd, &info));
    CRect row;
    ::SendMessageW(info.hwndList, LB_GETITEMRECT, 0, LPARAM(&row));
    int h = row.Height();
    // Read 3 pixels from the right edge, away from the text, and 2 pixels below the top of the
    // row. Row i starts at i * h.
    EXPECT_EQ(RepaintedPixel(info.hwndList, row.right - 3, 2), kGrey);       // other
    EXPECT_EQ(ClientPixel(info.hwndList, row.right - 3, h + 2), kPurple);    // selected
    EXPECT_EQ(ClientPixel(info.hwndList, row.right - 3, 2 * h + 2), kTeal);  // last
    combo.ShowDropDown(FALSE);
    PumpFor(100);
    EXPECT_FALSE(combo.m_bDropped);
    EXPECT_EQ(RepaintedPixel(wnd, 2, 2), kGreen);

    // A face that does not load: the faces stay not ready until new images are given.
    combo.SetImages(9001, 4242, 9003, 9004, 9005, 9006, 9007);
    // Called for the painting alone, which tries to load the pictures; the pixel is not looked at.
    RepaintedPixel(wnd, 2, 2);
    EXPECT_FALSE(combo.m_bFacesReady);
    // Not stale and not ready together mean that loading was tried and failed, so later paintings
    // need not try again.
    EXPECT_FALSE(combo.m_bFacesStale);
}

// The program changes the selection of a closed combo box: the combo box repaints its selection
// field at once, outside any paint, and that field keeps the closed face.
TEST_F(Skinned, ComboBoxKeepsItsFaceWhenTheProgramSelects) {
    CCustomComboBox& combo = dialog.combo;
    combo.SetImages(9001, 9002, 9003, 9004, 9005, 9006, 9007);
    for (LPCWSTR text : {L"One", L"Two", L"Three"}) {
        combo.AddString(text);
    }
    HWND wnd = combo;
    // Makes the box paint once, so the selection changes below meet a face that is already loaded
    // and shown.
    ASSERT_EQ(RepaintedPixel(wnd, 2, 2), kGreen);
    CRect client;
    combo.GetClientRect(&client);
    // Right of the text box (two thirds of the width), inside the selection field.
    const int x = client.Width() * 2 / 3 + 8, y = client.Height() / 2;
    ASSERT_EQ(ClientPixel(wnd, x, y), kGreen);
    // Each of these differs from the selection before it, so none of the calls leaves the box
    // unchanged.
    for (int selection : {2, 0, 1}) {
        combo.SetCurSel(selection);
        // Read with no repaint in between. A field drawn with the wrong background at the moment
        // of the change would still be visible here.
        EXPECT_EQ(ClientPixel(wnd, x, y), kGreen) << "after selecting " << selection;
        EXPECT_EQ(ClientPixel(wnd, x, 2), kGreen) << "after selecting " << selection;
    }
    // With the focus the system may draw the field in its selected look. The face must show there
    // all the same.
    combo.SetFocus();  // a focused field as well
    combo.SetCurSel(2);
    EXPECT_EQ(ClientPixel(wnd, x, y), kGreen);
}

// With the list open, the item under the pointer shows the selected-item picture: the item's
// band below the control, whatever the list's own selection is.
TEST_F(Skinned, ComboBoxHotItemFollowsThePointer) {
    // The selection stays at item 1 throughout, while the pointer goes to items 0 and 2. A
    // highlight that followed the selection would show on the wrong row.
    CCustomComboBox& combo = dialog.combo;
    combo.SetImages(9001, 9002, 9003, 9004, 9005, 9006, 9007);
    for (LPCWSTR text : {L"One", L"Two", L"Three"}) {
        combo.AddString(text);
    }
    combo.SetCurSel(1);
    HWND wnd = combo;
    // Paints once so that the pictures are loaded before the list opens.
    RepaintedPixel(wnd, 2, 2);
    ::SetCursorPos(0, 0);  // well away from the control
    PumpFor(100);
    combo.ShowDropDown(TRUE);
    PumpFor(200);
    ASSERT_TRUE(combo.m_bDropped);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(wnd, &info));
    CRect row;
    ::SendMessageW(info.hwndList, LB_GETITEMRECT, 0, LPARAM(&row));
    const int h = row.Height();
    CRect face;
    combo.GetClientRect(&face);
    // Both rectangles are turned to or read in screen coordinates, the ones the cursor is set in.
    combo.ClientToScreen(&face);
    CRect list;
    ::GetWindowRect(info.hwndList, &list);
    // Item i is taken to lie one face further down than its index: its band starts
    // (i + 1) item heights below the face's top and is as high as the face.
    ASSERT_GE(face.Height(), h);
    ASSERT_LT(face.Height(), 2 * h);
    // The first pixel row below the band of the item before. For example, with items 16 high and a
    // face of 22, item 1's band starts 32 below the face's top, the point for it is at 16 + 22 =
    // 38, and item 0's band has just ended at 38.
    auto PointAt = [&](int item) {
        return CPoint(list.left + list.Width() / 2, face.top + item * h + face.Height());
    };
    auto RowPicture = [&](int item) {
        return ClientPixel(info.hwndList, row.right - 3, item * h + 2);
    };
    // RDW_UPDATENOW paints before the call returns, so the new hot item can be read from the
    // screen at once.
    auto Repaint = [&] {
        ::RedrawWindow(info.hwndList, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    };
    // The expected picture of the three rows for each pointer position. In the first, the list's
    // own selection, row 1, is drawn as an ordinary item. In the second, the selected-item picture
    // wins over the last-item one on row 2.
    struct Step {
        int pointer_item;
        COLORREF rows[3];
    } steps[] = {
        {0, {kPurple, kGrey, kTeal}},
        {2, {kGrey, kGrey, kPurple}},
    };
    for (const Step& step : steps) {
        CPoint at = PointAt(step.pointer_item);
        // Makes sure the point is really over the open list and not beyond its edge.
        ASSERT_TRUE(list.PtInRect(at)) << "item " << step.pointer_item;
        ::SetCursorPos(at.x, at.y);
        Repaint();
        for (int item = 0; item < 3; ++item) {
            EXPECT_EQ(RowPicture(item), step.rows[item])
                << "pointer on " << step.pointer_item << ", row " << item;
        }
        EXPECT_EQ(combo.m_nHotItem, step.pointer_item);
    }
    ::SetCursorPos(0, 0);
    combo.ShowDropDown(FALSE);
    PumpFor(100);
    // Closing the list must also put back the mark for the first painting after opening, so the
    // next opening starts anew.
    EXPECT_FALSE(combo.m_bFirstPaintAfterDrop);
}

// ---- Prompt and colour edits

TEST_F(Skinned, PromptEditShowsAndRestoresItsPrompt) {
    CPromptEdit& edit = dialog.prompt;
    CString text;
    // Reads the window text again on each call, because the edit replaces its own text as the
    // focus comes and goes.
    auto Text = [&] {
        edit.GetWindowText(text);
        return text;
    };
    EXPECT_EQ(Text(), L"Required. Any name is OK");
    EXPECT_TRUE(edit.IsPromptShown());
    // A click into the field removes the prompt, so the user types into an empty edit.
    Send(edit, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    Send(edit, WM_LBUTTONUP, 0, 5, 5);
    EXPECT_EQ(Text(), L"");
    // The prompt comes back when the edit loses the focus while it is empty.
    dialog.second.SetFocus();  // leave it empty
    EXPECT_EQ(Text(), L"Required. Any name is OK");
    edit.SetFocus();
    // Real input survives the loss of focus.
    edit.SetWindowText(L"pc1");
    dialog.second.SetFocus();
    EXPECT_EQ(Text(), L"pc1");
    edit.SetFocus();
    // Spaces around the text and upper or lower case do not count when it is compared with the
    // prompt. Such a text is taken for the prompt and replaced by its exact wording.
    edit.SetWindowText(L"  required. ANY NAME IS ok ");  // the prompt in another case
    dialog.second.SetFocus();
    EXPECT_EQ(Text(), L"Required. Any name is OK");
    // The parent hears EN_KILLFOCUS as well.
    EXPECT_GE(CommandsWith(700, EN_KILLFOCUS), 1);

    // With the prompt switched off, an empty field stays empty on losing the focus, and a text
    // that happens to equal the prompt is kept when the field gains it.
    edit.SetShowPrompt(FALSE);
    edit.SetFocus();
    edit.SetWindowText(L"");
    dialog.second.SetFocus();
    EXPECT_EQ(Text(), L"");
    edit.SetWindowText(L"Required. Any name is OK");
    edit.SetFocus();
    dialog.second.SetFocus();
    EXPECT_EQ(Text(), L"Required. Any name is OK");

    edit.SetWindowText(L"typed");
    // A new prompt text goes into the field at once, even over text that was typed there and with
    // the prompt switched off.
    edit.SetPromptText(L"Name");
    EXPECT_EQ(Text(), L"Name");
    edit.SetPromptText(L"");
    edit.SetWindowText(L"");
    EXPECT_TRUE(edit.IsPromptShown());  // an empty prompt: an empty field shows it
}

// Asks the parent for the edit's colours as the edit itself does before it paints, and reads the
// text colour the handler left in the device context. The message is WM_CTLCOLOREDIT for an
// ordinary edit and WM_CTLCOLORSTATIC for a read-only or disabled one. The returned brush is not
// looked at.
COLORREF TextColourOf(CWnd& dialog, CWnd& edit, UINT message) {
    HDC dc = GetDC(edit);
    ::SendMessageW(dialog, message, WPARAM(dc), LPARAM(edit.m_hWnd));
    COLORREF colour = GetTextColor(dc);
    ReleaseDC(edit, dc);
    return colour;
}

TEST_F(Skinned, PromptColourFollowsItsIndex) {
    CPromptEdit& edit = dialog.prompt;
    EXPECT_EQ(TextColourOf(dialog, edit, WM_CTLCOLOREDIT), GetSysColor(COLOR_WINDOWTEXT));
    edit.SetPrompt(L"Required. Any name is OK", TRUE, 2);  // the colour waits
    EXPECT_EQ(TextColourOf(dialog, edit, WM_CTLCOLOREDIT), GetSysColor(COLOR_WINDOWTEXT));
    // SetPrompt stores index 2 but keeps the colour in use. This message makes the edit look its
    // colours up again, and only then does grey text appear.
    edit.SendMessage(WM_SYSCOLORCHANGE);
    EXPECT_EQ(TextColourOf(dialog, edit, WM_CTLCOLOREDIT), GetSysColor(COLOR_GRAYTEXT));
    // Unlike SetPrompt, this call takes effect at once: index 1 is the highlight colour.
    edit.SetPromptColorIndex(1);
    EXPECT_EQ(TextColourOf(dialog, edit, WM_CTLCOLOREDIT), GetSysColor(COLOR_HIGHLIGHT));
    edit.SetPromptColorIndex(9);  // outside 0..3: the colour stays
    EXPECT_EQ(TextColourOf(dialog, edit, WM_CTLCOLOREDIT), GetSysColor(COLOR_HIGHLIGHT));
    // The index is stored even when it names no colour, so the value read back can differ from the
    // colour in use.
    EXPECT_EQ(edit.GetPromptColorIndex(), 9);
}

TEST_F(Skinned, ColourEditReadOnlyLook) {
    CColorEdit& edit = dialog.colour;
    edit.SetWindowText(L"abc");
    // Read-only here does more than set the edit style: it also disables the window and gives it a
    // grey field and light grey text.
    edit.SetReadOnly(1);
    EXPECT_FALSE(edit.IsWindowEnabled());
    EXPECT_EQ(edit.m_crBackground, RGB(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(TextColourOf(dialog, edit, WM_CTLCOLORSTATIC), RGB(0xC0, 0xC0, 0xC0));
    Send(edit, WM_LBUTTONDBLCLK, MK_LBUTTON, 5, 5);  // swallowed on a read-only edit
    CString text;
    edit.GetWindowText(text);
    EXPECT_EQ(text, L"abc");
    // Undoing it is not symmetric. The style and the white field come back, but the window stays
    // disabled and the text stays light grey.
    edit.SetReadOnly(0);
    EXPECT_EQ(edit.m_crBackground, RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(edit.m_crText, RGB(0xC0, 0xC0, 0xC0));  // text colour and state kept
    EXPECT_FALSE(edit.IsWindowEnabled());
    EXPECT_FALSE(edit.GetStyle() & ES_READONLY);
    // Enabling is a separate step for the caller. After it, a double click empties the field and
    // also brings back black text.
    edit.EnableWindow(TRUE);
    Send(edit, WM_LBUTTONDBLCLK, MK_LBUTTON, 5, 5);
    edit.GetWindowText(text);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(edit.m_crText, RGB(0, 0, 0));
}

// ---- Framed edits

TEST_F(Skinned, FramedEditHostsItsInnerEdit) {
    CPictureEdit2& framed = dialog.framed;
    // The inner edit is made when the frame is attached to its static; the rest of the test works
    // through this pointer.
    ASSERT_NE(framed.m_pEdit, nullptr);
    // The setters each change one property. The font is read once after all of them, so a setter
    // that put back what an earlier one had set would show.
    framed.ApplyTahomaFace();
    framed.SetTextColor();
    framed.ApplyNormalWeight();
    framed.SetFrameImage();
    framed.ApplyTenPointSize();
    framed.SetBackground(200, 10);
    LOGFONTW font = {};
    ::GetObjectW(HFONT(framed.m_pEdit->SendMessage(WM_GETFONT)), sizeof(font), &font);
    EXPECT_EQ(CString(font.lfFaceName), L"Tahoma");
    EXPECT_EQ(font.lfWeight, 400);
    HDC screen = GetDC(nullptr);
    // A negative height means character height without the leading. At 96 dpi this is 10 * 96 /
    // 72, rounded to -13.
    EXPECT_EQ(font.lfHeight, -MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(framed.m_pEdit->m_crText, RGB(0x51, 0x51, 0x51));
    // The Tab key has to be able to reach the frame, which passes the focus on to the edit inside
    // it.
    EXPECT_TRUE(framed.GetStyle() & WS_TABSTOP);

    CRect inner;
    // The inner edit's screen rectangle is turned into the frame's client coordinates, where the
    // inset can be compared.
    framed.m_pEdit->GetWindowRect(&inner);
    framed.ScreenToClient(&inner);
    EXPECT_EQ(inner.left, 4);  // inset in the frame as the static was when attached
    EXPECT_EQ(inner.top, 5);
    EXPECT_EQ(RepaintedPixel(framed, 0, 0), kAccent);  // the frame
    EXPECT_TRUE(framed.m_bRendered);

    CString long_text;
    for (int i = 0; i < 115; ++i) {
        long_text += L"x";
    }
    // Put in as an edit operation, which respects the limit on the text length. WM_SETTEXT is not
    // bound by that limit, so SetWindowText could not show it.
    framed.m_pEdit->SendMessage(EM_REPLACESEL, FALSE, LPARAM(LPCWSTR(long_text)));
    EXPECT_EQ(framed.GetWindowTextLength(), 114);  // the 115th is refused
    // Text set, read and measured on the frame is that of the inner edit, so callers need not know
    // about the inner window.
    framed.SetWindowText(L"host");
    CString text;
    framed.GetWindowText(text);
    EXPECT_EQ(text, L"host");

    framed.SetFocus();  // the focus goes on to the inner edit
    EXPECT_EQ(::GetFocus(), framed.m_pEdit->m_hWnd);
}

TEST_F(Skinned, PictureEditKeepsEscapeAndDrawsItsFrame) {
    CPictureEdit& edit = dialog.password;
    edit.SetImages(IDP_EDIT_FRAME);
    edit.SetBackground(0, IDP_SETTINGS_BACKGROUND, 0, 0);
    edit.SetWindowText(L"abc");
    EXPECT_EQ(RepaintedPixel(edit, 0, 0), kAccent);
    EXPECT_TRUE(edit.m_bRendered);
    MSG escape = {};
    escape.hwnd = edit.m_hWnd;
    escape.message = WM_KEYDOWN;
    escape.wParam = VK_ESCAPE;
    // TRUE means the message is used up here. If it went on, the dialog manager would turn Escape
    // into IDCANCEL and the dialog would close.
    EXPECT_TRUE(edit.PreTranslateMessage(&escape));
    edit.SetFocus();
    // The same key on its real path: posted, because PreTranslateMessage sees queued messages and
    // not sent ones. The last argument holds a repeat count of 1 and scan code 1, the Escape key.
    edit.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PumpFor(100);
    EXPECT_TRUE(dialog.IsWindow());
    EXPECT_TRUE(dialog.IsWindowVisible());
}

// ---- Hyperlink

// Pixels of the client area in exactly `colour`.
int CountPixels(HWND window, COLORREF colour) {
    CRect client;
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    // The match is exact, so the blended pixels at the edges of letters do not count. That is why
    // callers ask for "some" or "none" and not for a number.
    int count = 0;
    for (int y = 0; y < client.bottom; ++y) {
        for (int x = 0; x < client.right; ++x) {
            count += GetPixel(dc, x, y) == colour;
        }
    }
    ReleaseDC(window, dc);
    return count;
}

TEST_F(Skinned, HyperlinkColoursFollowHoverAndVisited) {
    CHyperLinkEx& link = dialog.link;
    const COLORREF plain = RGB(0, 0, 0xEE), visited = RGB(0x20, 0x80, 0x20),
                   hover = RGB(0xEE, 0, 0);
    // The order of the colours is plain, visited, hover.
    link.SetColours(plain, visited, hover);
    link.SetBackgroundColour(RGB(0xF3, 0xF5, 0xF7));
    // Without SS_NOTIFY a static control reports no clicks to its parent.
    EXPECT_TRUE(link.GetStyle() & SS_NOTIFY);
    EXPECT_EQ(link.m_strURL, L"Corvane web page");  // an empty URL takes the text
    link.Invalidate();
    link.UpdateWindow();
    EXPECT_EQ(ClientPixel(link, 1, 1), RGB(0xF3, 0xF5, 0xF7));
    EXPECT_GT(CountPixels(link, plain), 0);
    EXPECT_EQ(CountPixels(link, hover), 0);

    // The real pointer goes to the corner of the screen and the move is only sent as a message.
    // The hover starts, and the timer then finds the pointer outside the link.
    SetCursorPos(0, 0);
    Send(link, WM_MOUSEMOVE, 0, 5, 5);
    EXPECT_TRUE(link.m_bHovered);
    link.UpdateWindow();
    EXPECT_GT(CountPixels(link, hover), 0);
    // The hover timer finds the pointer outside and ends the hover.
    EXPECT_TRUE(PumpUntil(3000, [&] { return !link.m_bHovered; }));
    link.UpdateWindow();
    EXPECT_EQ(CountPixels(link, hover), 0);

    // From here on the visited colour is used, even while the link is hovered.
    link.SetVisited();
    Send(link, WM_MOUSEMOVE, 0, 5, 5);
    link.UpdateWindow();
    EXPECT_GT(CountPixels(link, visited), 0);  // visited wins over hovered
    EXPECT_EQ(CountPixels(link, hover), 0);
}

// Disabled controls look disabled: the link in the toolkit's disabled grey, never its own link
// colour; the framed edit's field and text in the read-only look.
TEST_F(Skinned, DisabledLinkAndFramedEditsLookDisabled) {
    CHyperLinkEx& link = dialog.link;
    const COLORREF plain = RGB(0, 0, 0xEE), visited = RGB(0x20, 0x80, 0x20),
                   hover = RGB(0xEE, 0, 0), grey = RGB(0x80, 0x80, 0x80);
    link.SetColours(plain, visited, hover);
    link.SetBackgroundColour(RGB(0xF3, 0xF5, 0xF7));
    link.Invalidate();
    link.UpdateWindow();
    ASSERT_GT(CountPixels(link, plain), 0);
    EXPECT_EQ(CountPixels(link, grey), 0);
    link.EnableWindow(FALSE);
    link.UpdateWindow();
    EXPECT_EQ(CountPixels(link, plain), 0);
    EXPECT_GT(CountPixels(link, grey), 0);
    // Visited while disabled: the grey stays, but the state is remembered and shows as soon as the
    // link is enabled again.
    link.SetVisited();
    link.UpdateWindow();
    EXPECT_EQ(CountPixels(link, visited), 0);
    EXPECT_GT(CountPixels(link, grey), 0);
    link.EnableWindow(TRUE);
    link.UpdateWindow();
    EXPECT_GT(CountPixels(link, visited), 0);
    EXPECT_EQ(CountPixels(link, grey), 0);

    // The framed edit with its inner field.
    CPictureEdit2& framed = dialog.framed;
    framed.SetFrameImage();
    framed.SetBackground(200, 10);
    framed.SetTextColor();
    framed.SetWindowText(L"WWWWWWWW");
    CWnd& field = *framed.m_pEdit;
    CRect inner;
    field.GetClientRect(&inner);
    // 3 pixels in from the right edge and halfway down, where the field's own background is seen.
    const int fx = inner.right - 3, fy = inner.Height() / 2;  // right of the text
    EXPECT_EQ(RepaintedPixel(field, fx, fy), RGB(255, 255, 255));
    EXPECT_GT(CountPixels(field, RGB(0x51, 0x51, 0x51)), 0);
    // Disabling the frame has to disable the inner edit as well, since that is the window that
    // takes the typing.
    framed.EnableWindow(FALSE);
    EXPECT_FALSE(field.IsWindowEnabled());
    EXPECT_EQ(RepaintedPixel(field, fx, fy), RGB(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(CountPixels(field, RGB(0x51, 0x51, 0x51)), 0);
    // The text in a light grey (the edit itself may insist on the system's grey text).
    EXPECT_GT(
        CountPixels(field, RGB(0xC0, 0xC0, 0xC0)) + CountPixels(field, GetSysColor(COLOR_GRAYTEXT)),
        0);
    // Enabling restores both the white field and the text colour that was set before, with no new
    // SetTextColor call.
    framed.EnableWindow(TRUE);
    EXPECT_EQ(RepaintedPixel(field, fx, fy), RGB(255, 255, 255));
    EXPECT_GT(CountPixels(field, RGB(0x51, 0x51, 0x51)), 0);
}

TEST_F(Skinned, HyperlinkRefusesOtherThanWebAddressesAndSaysWhy) {
    CHyperLinkEx& link = dialog.link;
    link.SetBackgroundColour(RGB(255, 255, 255));
    link.SetURL(L"file:///etc/passwd");
    CString shown;
    // Set up before the click, because the message box blocks the SendMessage below until it is
    // closed.
    ui_test::WhenModal([&] {
        HWND box = nullptr;
        // Up to 100 looks with 20 ms between them, so about 2 seconds. If no box turns up, `shown`
        // stays empty and the comparison below fails.
        for (int i = 0; i < 100 && !box; ++i) {
            box = FindWindowW(L"#32770", L"Error");  // the warning box, not the dialog
            if (!box) {
                Sleep(20);
            }
        }
        if (box) {
            WCHAR text[512] = {};
            // 0xFFFF is the id of the text static in a system message box.
            GetDlgItemTextW(box, 0xFFFF, text, 512);
            shown = text;
            // Presses OK for the user. Without it the modal loop, and with it the test, would not
            // end.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    });
    // Sends what a click on the link sends to the dialog. The call returns once the warning has
    // been closed.
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(900, STN_CLICKED), LPARAM(link.m_hWnd));
    EXPECT_EQ(shown,
              L"Unable to open hyperlink:\n\nThe operating system denied\naccess to the specified "
              L"file.");
    // A refused link is not marked as visited.
    EXPECT_FALSE(link.m_bVisited);
    // Refusals use the error numbers of ShellExecute, and this one leads to the "access denied"
    // text checked above. Program names and file paths are refused without the dialog being
    // involved.
    EXPECT_EQ(CHyperLinkEx::OpenUrl(L"calc.exe"), SE_ERR_ACCESSDENIED);
    EXPECT_EQ(CHyperLinkEx::OpenUrl(L"C:\\windows\\notepad.exe"), SE_ERR_ACCESSDENIED);
}

// ---- Animated picture

TEST_F(Skinned, AnimatedGifIsCutIntoDecodedFrames) {
    CPictureEx& picture = dialog.picture;
    ASSERT_TRUE(picture.LoadFromResource(L"TEST_ANIM", L"GIF"));
    EXPECT_EQ(picture.GetPictureSize(), CSize(20, 10));
    CRect window;
    picture.GetWindowRect(&window);
    EXPECT_EQ(window.Size(), CSize(20, 10));  // resized to the picture
    EXPECT_TRUE(picture.HasAnimation());
    // Stops the test if a frame is missing, as the lines below read frames 0 to 2.
    ASSERT_EQ(picture.CountAnimationFrames(), 3);
    const auto& frames = picture.m_animation.frames;
    // Pixels are held as ARGB, so 0xFFFF0000 is opaque red.
    EXPECT_EQ(frames[0].argb[0], 0xFFFF0000u);
    // A frame is kept at its own size with its offset in the picture: this one starts 5 pixels
    // from the left. Disposal 2 in the GIF format means that its area goes back to the background
    // before the next frame is drawn.
    EXPECT_EQ(frames[1].left, 5);
    EXPECT_EQ(frames[1].disposal, 2u);
    EXPECT_EQ(frames[1].argb[5], 0xFF0000FFu);
    // Fully transparent pixels are stored as 0, so what lies below them shows through. Pixel 3 is
    // in the opaque green half.
    EXPECT_EQ(frames[2].argb[0], 0u);  // transparent left half
    EXPECT_EQ(frames[2].argb[3], 0xFF00FF00u);
    EXPECT_EQ(picture.GetBackgroundColor(), GetSysColor(COLOR_BTNFACE));
    // Before anything plays, the canvas holds the menu colour, which is asked for separately from
    // the background colour above.
    EXPECT_EQ(picture.CanvasPixel(0, 0), GetSysColor(COLOR_MENU));

    // FALSE here does not mean failure: the animation has been handed to a thread. TRUE is the
    // answer for a still picture that needs no thread.
    EXPECT_FALSE(picture.StartAnimation());                                    // a thread plays it
    // There are three frames, so a fourth drawing means the animation started again from the
    // first.
    EXPECT_TRUE(PumpUntil(5000, [&] { return picture.FramesDrawn() >= 4; }));  // wrapped once
    EXPECT_TRUE(picture.IsAnimating());
    picture.StopAnimation();
    EXPECT_FALSE(picture.IsAnimating());
    // When StopAnimation returns, the thread has ended and its handle is gone.
    EXPECT_EQ(picture.m_hThread, nullptr);
    LONG drawn = picture.FramesDrawn();
    // Time in which a thread still running would draw more frames. The counter must stand still.
    PumpFor(300);
    EXPECT_EQ(picture.FramesDrawn(), drawn);
    // The canvas shows the last frames' colours only.
    COLORREF at = picture.CanvasPixel(1, 1);
    // The stop can fall on different frames, so two colours are right for this pixel: the red of
    // the first frame, or the background where a frame's area was cleared.
    EXPECT_TRUE(at == RGB(255, 0, 0) || at == GetSysColor(COLOR_BTNFACE)) << std::hex << at;

    // Loading again while playing stops the thread first.
    EXPECT_FALSE(picture.StartAnimation());
    EXPECT_TRUE(PumpUntil(5000, [&] { return picture.IsAnimating(); }));
    // The new picture replaces the frames a playing thread reads, so loading has to end that
    // thread first.
    ASSERT_TRUE(picture.LoadFromResource(L"TEST_DAMAGED", L"GIF"));
    EXPECT_FALSE(picture.IsAnimating());
    EXPECT_EQ(picture.CountAnimationFrames(), 2);  // the good frames of a cut file
}

TEST_F(Skinned, StillPicturesAndFilesThatAreNoPicture) {
    CPictureEx& picture = dialog.picture;
    ASSERT_TRUE(picture.LoadFromResource(L"TEST_STILL", L"GIF"));
    EXPECT_FALSE(picture.HasAnimation());
    EXPECT_EQ(picture.CountAnimationFrames(), 0);
    // TRUE: the picture is complete as it stands, and no thread is started for it.
    EXPECT_TRUE(picture.StartAnimation());
    EXPECT_EQ(picture.m_hThread, nullptr);
    EXPECT_EQ(picture.CanvasPixel(2, 2), RGB(0, 0, 255));
    EXPECT_EQ(RepaintedPixel(picture, 2, 2), RGB(0, 0, 255));
    picture.SetSourceRect(CRect(3, 0, 6, 4));
    EXPECT_EQ(picture.GetSourceRect(), CRect(3, 0, 6, 4));

    // What cannot be loaded leaves the picture shown as it was.
    EXPECT_FALSE(picture.LoadFromResource(L"NO_SUCH_PICTURE", L"GIF"));
    // Neither a missing resource nor a missing file may clear what is shown, which the next line
    // checks.
    EXPECT_FALSE(picture.LoadFromFile(L"C:\\no\\such\\file.gif"));
    EXPECT_EQ(picture.CanvasPixel(2, 2), RGB(0, 0, 255));
    picture.Unload();
    // After Unload there is no picture, so this is FALSE and no thread plays. The return value
    // alone therefore does not tell "playing" from "nothing loaded".
    EXPECT_FALSE(picture.StartAnimation());  // nothing loaded
    // A PNG goes to the system picture loader, which does not take it here or shows it still.
    if (picture.LoadFromResource(L"TEST_NOT_A_PICTURE", L"GIF")) {
        // Whether the loader accepts this resource depends on the system, so the check applies
        // only if it does.
        EXPECT_FALSE(picture.HasAnimation());
    }
}

// An animation started before its window exists repaints nothing else: no other window is
// left with anything to paint while its frames go by.
TEST(AnimatedPicture, WithoutAWindowTouchesNoOtherWindow) {
    // An InvalidateRect call with a null window handle marks the windows of the whole screen for
    // repainting. This visible window, freshly painted, would show it.
    CWnd bystander;
    ASSERT_TRUE(bystander.CreateEx(0, L"Static", L"bystander", WS_POPUP | WS_VISIBLE,
                                   CRect(300, 300, 360, 360), nullptr, 0));
    bystander.UpdateWindow();
    ui_test::PumpThroughFramework(100);
    // The starting condition: nothing is waiting to be painted. Asked with no rectangle and FALSE,
    // the call only queries and does not change the update region.
    ASSERT_FALSE(::GetUpdateRect(bystander.m_hWnd, nullptr, FALSE));
    {
        CPictureEx picture;
        ASSERT_TRUE(picture.LoadFromResource(L"TEST_ANIM", L"GIF"));
        EXPECT_FALSE(picture.StartAnimation());
        DWORD end = GetTickCount() + 5000;
        // The signed difference keeps the time limit right when the tick counter wraps around.
        // With an end of 0x500 and a current tick of 0xFFFFFF00 the difference is 0x600, so 1536
        // ms are still left.
        while (picture.FramesDrawn() < 4 && int(end - GetTickCount()) > 0) {
            Sleep(20);  // no messages pumped: what was invalidated stays so
        }
        EXPECT_GE(picture.FramesDrawn(), 4);
        // Ends the thread before `picture` goes out of scope at the closing brace.
        picture.StopAnimation();
    }
    EXPECT_FALSE(::GetUpdateRect(bystander.m_hWnd, nullptr, FALSE));
    EXPECT_FALSE(::GetUpdateRect(::GetDesktopWindow(), nullptr, FALSE));
    bystander.DestroyWindow();
}

// The size a caller gives is checked against the memory block it hands over.
TEST(AnimatedPicture, LoadFromMemoryReadsOnlyTheBlock) {
    // The picture is copied from the program's own resources into a global block, so the true size
    // of the block is known.
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = ::FindResourceW(module, L"TEST_ANIM", L"GIF");
    ASSERT_NE(resource, nullptr);
    DWORD size = ::SizeofResource(module, resource);
    const void* bytes = ::LockResource(::LoadResource(module, resource));
    // A moveable block is reached through a handle and must be locked to get its address. The test
    // owns it and frees it at the end.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_NE(block, nullptr);
    memcpy(::GlobalLock(block), bytes, size);
    ::GlobalUnlock(block);
    CPictureEx picture;
    // One size passed to the loader and whether the loading should succeed: the true size loads, a
    // size reaching beyond the block or of 0 does not.
    struct Case {
        DWORD claimed;
        BOOL loads;
    } cases[] = {{size, TRUE}, {size + 4096, FALSE}, {0x7FFFFFFF, FALSE}, {0, FALSE}};
    // One object goes through all the cases, so the refusals are also tried on an object that
    // already holds a picture.
    for (const Case& c : cases) {
        EXPECT_EQ(picture.LoadFromMemory(block, c.claimed), c.loads) << c.claimed;
    }
    // No block at all is refused too, even with a plausible size.
    EXPECT_FALSE(picture.LoadFromMemory(nullptr, size));
    ::GlobalFree(block);
}

TEST(RefreshInfo, PlaysTheConnectingAnimation) {
    DlgRefreshInfo overlay;
    ASSERT_TRUE(overlay.Create(IDD_REFRESH_INFO));
    // A fixed size, on which the place of the picture checked below depends.
    overlay.MoveWindow(100, 100, 400, 300);
    overlay.ShowWindow(SW_SHOW);
    EXPECT_TRUE(overlay.m_picture.HasAnimation());
    EXPECT_EQ(overlay.m_picture.GetPictureSize(), CSize(50, 30));
    // The overlay starts the animation by itself; the test makes no call to play it.
    EXPECT_TRUE(PumpUntil(5000, [&] { return overlay.m_picture.FramesDrawn() >= 2; }));
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(overlay.m_hWnd, u"ConnectingOverlay.png"));
    CRect picture;
    overlay.m_picture.GetWindowRect(&picture);
    overlay.ScreenToClient(&picture);
    // Across, the picture is centred: (400 - 50) / 2 = 175. Down, it takes rows 105 to 135 and so
    // ends above the middle of the 300-pixel overlay, at 150.
    EXPECT_EQ(picture, CRect(175, 105, 225, 135));
    overlay.DestroyWindow();
    // Destroying the window must also stop the thread, and the C++ object is still there to be
    // asked.
    EXPECT_FALSE(overlay.m_picture.IsAnimating());
}

// ---- Pop-up dialog

// A pop-up as a client dialog makes one: its own skin painted behind everything.
class Popup : public CBaseDialog {
public:
    // Template 950, with no parent window.
    Popup() : CBaseDialog(950, nullptr) {}

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC* dc) {
        CRect client;
        GetClientRect(&client);
        // An id of 0 means no picture was chosen. In that case, and when the picture cannot be
        // drawn, the client area is filled with a flat colour, so it is covered either way.
        if (m_nBackgroundId == 0 || !DrawPngStretched(dc->m_hDC, m_nBackgroundId, client)) {
            dc->FillSolidRect(&client, RGB(0xF3, 0xF5, 0xF7));
        }
        // TRUE tells the system the background is done; otherwise it would be marked as still to
        // be erased.
        return TRUE;
    }
};

// OnEraseBkgnd is reached through this map. Without the entry the function above would not be
// called and the pop-up would show no skin.
BEGIN_MESSAGE_MAP(Popup, CBaseDialog)
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

TEST(PopupDialog, TitleCutButtonsAndRegion) {
    Popup popup;
    // Set before Create, so the first painting already has the picture.
    popup.SetBackgroundImageId(IDP_POPUP_BACKGROUND);
    ASSERT_TRUE(popup.Create(950));
    popup.MoveWindow(100, 100, 300, 200);
    // Both calls take their pictures in the order hover, normal, pressed, disabled.
    popup.SetMinimizeButtonImages(IDP_POPUP_MIN_HOVER, IDP_POPUP_MIN_NORMAL, IDP_POPUP_MIN_PRESSED,
                                  IDP_POPUP_MIN_DISABLED);
    popup.SetCloseButtonImages(IDP_POPUP_CLOSE_HOVER, IDP_POPUP_CLOSE_NORMAL,
                               IDP_POPUP_CLOSE_PRESSED, IDP_POPUP_CLOSE_DISABLED);
    popup.ShowWindow(SW_SHOW);
    CString latin, cjk;
    for (int i = 0; i < 40; ++i)
        latin += L"a";
    for (int i = 0; i < 20; ++i)
        cjk += L"\x4E2D";
    popup.SetTitle(latin);
    // 40 letters come down to 35 characters, the three dots included. That agrees with about 8.5
    // pixels a letter: 300 / 8.5 = 35.3.
    EXPECT_EQ(popup.m_strTitle.GetLength(), 35);
    EXPECT_EQ(popup.m_strTitle.Right(3), L"...");
    EXPECT_EQ(popup.m_pTitle->m_strText, popup.m_strTitle);
    popup.SetTitle(cjk);
    // A Chinese character takes about twice the width of a letter, so a title of them is cut to
    // about half the length, 17.
    EXPECT_EQ(popup.m_strTitle.GetLength(), 17);
    // The cut starts from the title given now. A short one after a long one appears whole and
    // without dots.
    popup.SetTitle(L"ab");
    EXPECT_EQ(popup.m_strTitle, L"ab");

    ASSERT_TRUE(popup.m_btnClose.m_hWnd);
    // These ids are what arrives in WM_COMMAND when a button is pressed, so the dialog's handlers
    // depend on them.
    EXPECT_EQ(popup.m_btnClose.GetDlgCtrlID(), int(kBaseDialogClose));
    EXPECT_EQ(popup.m_btnMinimize.GetDlgCtrlID(), int(kBaseDialogMinimize));
    EXPECT_EQ(popup.m_pTitle->GetDlgCtrlID(), int(kBaseDialogTitle));
    CString caption;
    popup.m_btnClose.GetWindowText(caption);
    EXPECT_EQ(caption, L"Close");
    // Rounded corners: the very corner lies outside the window's region.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies into a region that must already exist, hence the empty one made above.
    // ERROR would mean that the window has no region and so square corners.
    ASSERT_NE(GetWindowRgn(popup, region), ERROR);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_TRUE(PtInRegion(region, 20, 20));
    // The copy belongs to the test; the window keeps its own region.
    DeleteObject(region);
    // F1 does nothing.
    EXPECT_EQ(popup.SendMessage(WM_HELP, 0, 0), 1);
    popup.DestroyWindow();
}

TEST(PopupDialog, DragsByItsTopStrip) {
    Popup popup;
    ASSERT_TRUE(popup.Create(950));
    popup.MoveWindow(100, 100, 300, 200);
    popup.ShowWindow(SW_SHOW);
    // Gives a mouse message straight to PreTranslateMessage, where the dialog watches for drags. A
    // message sent with SendMessage would not pass through it. The coordinates are relative to the
    // dialog's client area.
    auto Through = [&](UINT message, int x, int y) {
        MSG msg = {};
        msg.hwnd = popup.m_hWnd;
        msg.message = message;
        msg.lParam = MAKELPARAM(x, y);
        popup.PreTranslateMessage(&msg);
    };
    CRect before, after;
    popup.GetWindowRect(&before);
    Through(WM_LBUTTONDOWN, 150, 20);
    EXPECT_TRUE(popup.m_drag.m_bDragging);
    Through(WM_MOUSEMOVE, 160, 25);
    popup.GetWindowRect(&after);
    // The pointer moved by (10, 5) from where it was pressed, and the window moves by the same
    // amount without changing its size.
    EXPECT_EQ(after.TopLeft(), CPoint(before.left + 10, before.top + 5));
    EXPECT_EQ(after.Size(), before.Size());
    Through(WM_LBUTTONUP, 160, 25);
    EXPECT_FALSE(popup.m_drag.m_bDragging);
    Through(WM_LBUTTONDOWN, 150, 34);  // below the strip
    EXPECT_FALSE(popup.m_drag.m_bDragging);
    CRect close;
    popup.m_btnClose.GetWindowRect(&close);
    popup.ScreenToClient(&close);
    // Worked out while the button is visible, then used again after it has been hidden.
    CPoint on_close = close.CenterPoint();
    Through(WM_LBUTTONDOWN, on_close.x, on_close.y);  // on the close button
    EXPECT_FALSE(popup.m_drag.m_bDragging);
    popup.ShowCloseButton(SW_HIDE);  // a hidden button's area drags
    Through(WM_LBUTTONDOWN, on_close.x, on_close.y);
    EXPECT_TRUE(popup.m_drag.m_bDragging);
    // Ends the drag in place of a button-up message, so the mouse is given back before the window
    // goes.
    popup.StopDragging();
    EXPECT_NE(::GetCapture(), popup.m_hWnd);
    popup.DestroyWindow();
}

// A real press on the strip starts a drag; when another window takes the mouse while the
// button is still down (a message box, a switch to another program), the dialog stays where it
// is however the pointer moves on.
TEST(PopupDialog, LosingTheMouseEndsTheDrag) {
    Popup popup;
    ASSERT_TRUE(popup.Create(950));
    popup.MoveWindow(100, 100, 300, 200);
    popup.ShowWindow(SW_SHOW);
    popup.SetForegroundWindow();
    ui_test::PumpThroughFramework(100);
    // Absolute mouse input runs from 0 to 65535 across the screen, whatever its size, so pixels
    // are scaled: on a screen 1024 wide, x = 1023 gives 65535. The result tells whether the event
    // was accepted.
    auto Mouse = [](DWORD flags, int x, int y) {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dx = LONG(x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
        input.mi.dy = LONG(y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
        input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        return ::SendInput(1, &input, sizeof input) == 1;
    };
    CRect start;
    popup.GetWindowRect(&start);
    // The pointer is moved there without a button first, and the press comes as an event of its
    // own at the same place.
    ASSERT_TRUE(Mouse(0, start.left + 150, start.top + 20));
    ui_test::PumpThroughFramework(100);
    ASSERT_TRUE(Mouse(MOUSEEVENTF_LEFTDOWN, start.left + 150, start.top + 20));
    // As in the list box test, the result is kept and asserted after the button has been released.
    bool dragging = PumpUntil(5000, [&] { return ::GetCapture() == popup.m_hWnd; });
    // Starts as the original rectangle, so the release further down has sensible coordinates even
    // if no drag began.
    CRect moved = start;
    if (dragging) {
        // The drag follows the pointer while the dialog holds the mouse.
        Mouse(0, start.left + 170, start.top + 30);
        // The result of the wait is not needed: if the window does not move, the comparison below
        // fails.
        PumpUntil(3000, [&] {
            popup.GetWindowRect(&moved);
            return moved.TopLeft() != start.TopLeft();
        });
        // The pointer went from (150, 20) to (170, 30) measured from the old corner, so the window
        // has moved by (20, 10).
        EXPECT_EQ(moved.TopLeft(), CPoint(start.left + 20, start.top + 10));
        // Another window takes the mouse and gives it up again, the button still held.
        CWnd other;
        // Any other window of the thread will do. It takes the mouse and releases it, after which
        // no window holds it although the button is still down.
        other.CreateEx(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, CRect(0, 0, 20, 20), nullptr,
                       0);
        ::SetCapture(other.m_hWnd);
        ::ReleaseCapture();
        other.DestroyWindow();
        EXPECT_FALSE(popup.m_drag.m_bDragging);
        // The pointer goes on over the dialog's strip: the dialog stays put on the screen.
        Mouse(0, moved.left + 190, moved.top + 25);
        ui_test::PumpThroughFramework(300);
        // A second move across the strip with the button down, in case a single one were missed. A
        // drag still alive would follow it.
        Mouse(0, moved.left + 120, moved.top + 15);
        ui_test::PumpThroughFramework(300);
    }
    // Sent on both paths, so the button does not stay pressed for later tests.
    Mouse(MOUSEEVENTF_LEFTUP, moved.left + 120, moved.top + 15);
    ui_test::PumpThroughFramework(100);
    ASSERT_TRUE(dragging) << "the pressed strip never took the mouse";
    CRect after;
    popup.GetWindowRect(&after);
    EXPECT_EQ(after.TopLeft(), moved.TopLeft());
    // Asks the screen which window is at a point inside the dialog, in case the reported rectangle
    // and the real place differ. The root is compared, as the point may lie on a child control.
    EXPECT_EQ(::GetAncestor(::WindowFromPoint(CPoint(moved.left + 150, moved.top + 100)), GA_ROOT),
              popup.m_hWnd);
    popup.DestroyWindow();
}

// A title given before the dialog exists is kept whole and cut for the dialog's width when the
// dialog makes its title static.
TEST(PopupDialog, TitleSetBeforeTheWindowExists) {
    // 80 letters, meant to be too long for the width template 950 gives the dialog.
    CString latin;
    for (int i = 0; i < 80; ++i) {
        latin += L"a";
    }
    struct Case {
        CString title;
        bool cut;
    } cases[] = {{L"Settings", false}, {latin, true}};
    for (const Case& c : cases) {
        Popup popup;
        popup.SetTitle(c.title);
        // There is no window and so no width yet. The title has to be stored uncut; cutting it to
        // a guessed width would lose characters for good.
        EXPECT_EQ(popup.m_strTitle, c.title);  // nothing to measure yet
        ASSERT_TRUE(popup.Create(950));
        CRect client;
        popup.GetClientRect(&client);
        ASSERT_NE(popup.m_pTitle, nullptr);
        if (c.cut) {
            EXPECT_EQ(popup.m_strTitle.Right(3), L"...");
            EXPECT_LT(popup.m_strTitle.GetLength(), c.title.GetLength());
            // The limit uses about 8.5 pixels a letter, with one character of tolerance: a client
            // width of 300 would allow int(35.3) + 1 = 36.
            EXPECT_LE(popup.m_strTitle.GetLength(), int(client.Width() / 8.5) + 1);
        } else {
            EXPECT_EQ(popup.m_strTitle, c.title);
        }
        EXPECT_EQ(popup.m_pTitle->m_strText, popup.m_strTitle);
        popup.DestroyWindow();
    }
}

// One pop-up object shown twice: its title static goes with its window and is made anew.
TEST(PopupDialog, ShownTwiceKeepsOneTitle) {
    Popup popup;
    // The second round shows whether anything of the first window is left in the object.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(popup.Create(950));
        popup.SetTitle(L"Again");
        ASSERT_NE(popup.m_pTitle, nullptr);
        EXPECT_EQ(::GetParent(popup.m_pTitle->m_hWnd), popup.m_hWnd);
        // Looking the title up by its id finds the same window the object points to, so there is
        // no second title beside it.
        EXPECT_EQ(::GetDlgItem(popup.m_hWnd, kBaseDialogTitle), popup.m_pTitle->m_hWnd);
        popup.DestroyWindow();
        // The pointer is cleared with the window. The next Create can then tell that it has to
        // make a new title.
        EXPECT_EQ(popup.m_pTitle, nullptr) << "round " << round;
    }
}

// A text static resized while hidden stays hidden.
TEST(TextStatic, ResizedWhileHiddenStaysHidden) {
    Popup owner;
    ASSERT_TRUE(owner.Create(950));
    owner.MoveWindow(100, 100, 300, 200);
    owner.ShowWindow(SW_SHOW);
    // Declared after its owner, so the label object is gone before the owner object.
    ChildStatic label;
    // Created without WS_VISIBLE, so it is hidden from the start.
    ASSERT_TRUE(label.Create(L"Label", WS_CHILD, CRect(20, 60, 120, 90), &owner, 1401));
    label.SetText(L"Label");
    ui_test::PumpThroughFramework(100);
    // One size larger and one smaller than the first 100 x 30, as growing and shrinking uncover
    // different parts of the owner.
    for (CSize size : {CSize(150, 40), CSize(60, 20)}) {
        label.SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        ui_test::PumpThroughFramework(50);
        EXPECT_FALSE(label.IsWindowVisible());
        // The label starts at (20, 60), so this point is inside it at both sizes: the smaller one
        // covers 20..80 across and 60..80 down.
        CPoint inside(40, 70);
        owner.ClientToScreen(&inside);
        // WindowFromPoint passes over hidden windows, so this also tells what is really on the
        // screen and not just what the style says.
        EXPECT_NE(::WindowFromPoint(inside), label.m_hWnd);
    }
    label.ShowWindow(SW_SHOW);  // a shown one still shows after a resize
    label.SetWindowPos(nullptr, 0, 0, 120, 30, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(label.IsWindowVisible());
    label.DestroyWindow();
    owner.DestroyWindow();
}

TEST(PopupDialog, CloseButtonCancels) {
    Popup popup;
    // Set up before DoModal, which does not return until the dialog ends. The close button's
    // command has to end it with the result of a cancel.
    ui_test::WhenModal([&] { popup.SendMessage(WM_COMMAND, kBaseDialogClose, 0); });
    EXPECT_EQ(popup.DoModal(), IDCANCEL);
}

// ---- Rich text view

TEST_F(Skinned, RichTextViewLoadsRtfAndIgnoresTheMouse) {
    CCustomRichEdit& rich = dialog.rich;
    ASSERT_TRUE(rich.m_hWnd);
    EXPECT_TRUE(rich.LoadRtfResource(7001, L"RTF"));
    CString text;
    rich.GetWindowText(text);
    // 0 means the text starts with these words, so no RTF codes stand in front of them.
    EXPECT_EQ(text.Find(L"Hello rich text."), 0) << text.GetLength();
    EXPECT_FALSE(rich.LoadRtfResource(7999, L"RTF"));

    // Without a background picture the erase request is not served.
    HDC dc = GetDC(rich);
    // 0 tells the system that the control has not erased its background; 1, after a picture has
    // been set, that it has.
    EXPECT_EQ(rich.SendMessage(WM_ERASEBKGND, WPARAM(dc)), 0);
    rich.SetBackgroundBitmap(IDB_LIST_ITEM, 0, 0, FALSE);
    EXPECT_EQ(rich.SendMessage(WM_ERASEBKGND, WPARAM(dc)), 1);
    // Read from the same device context the picture was painted on.
    EXPECT_EQ(GetPixel(dc, 150, 2), kRow);
    ReleaseDC(rich, dc);

    // An empty selection at character 2 marks the caret's place. A press, release or double click
    // that got through would move it or select a word.
    rich.SetSel(2, 2);
    Send(rich, WM_LBUTTONDOWN, MK_LBUTTON, 60, 8);
    Send(rich, WM_LBUTTONUP, 0, 60, 8);
    Send(rich, WM_LBUTTONDBLCLK, MK_LBUTTON, 60, 8);
    long start = -1, end = -1;
    rich.GetSel(start, end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 2);
    // 1 means the control handled the request itself, so the system does not put up the text
    // cursor.
    EXPECT_EQ(rich.SendMessage(WM_SETCURSOR, WPARAM(rich.m_hWnd), HTCLIENT), 1);

    rich.InstallOleCallback();
    ASSERT_NE(rich.m_pCallback, nullptr);
    void* out = nullptr;
    // A successful QueryInterface adds a reference for the caller, which the Release two lines
    // down gives back. The refused one after it adds none.
    EXPECT_EQ(rich.m_pCallback->QueryInterface(IID_IRichEditOleCallback, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(rich.m_pCallback));
    rich.m_pCallback->Release();
    EXPECT_EQ(rich.m_pCallback->QueryInterface(IID_IDataObject, &out), E_NOINTERFACE);
    IStorage* storage = nullptr;
    // The callback makes the storage for an embedded object and hands it over, so the caller
    // releases it.
    EXPECT_EQ(rich.m_pCallback->GetNewStorage(&storage), S_OK);
    ASSERT_NE(storage, nullptr);
    storage->Release();
    EXPECT_EQ(rich.m_pCallback->QueryInsertObject(nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(rich.m_pCallback->ShowContainerUI(TRUE), E_NOTIMPL);
}

}  // namespace

namespace {

// A white 32-bit picture to draw text lines on, read back pixel by pixel.
class InkCanvas {
public:
    // Makes a bitmap whose pixels lie in ordinary memory at bits_, so tests can read them without
    // a GetPixel call for each.
    InkCanvas(int width, int height) : width_(width), height_(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        // The bitmap the device context came with is remembered, to be put back before the new one
        // is deleted.
        old_ = SelectObject(dc_, bitmap_);
        Clear();
    }
    ~InkCanvas() {
        // The order matters: a bitmap cannot be deleted while it is selected into a device
        // context.
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    void Clear() {
        // GDI may hold drawing back and do it later in a batch. It must be finished before the
        // memory is touched directly, or old drawing could land on the cleared picture.
        GdiFlush();
        // Four bytes a pixel and no padding between rows, as a 32-bit row already ends on a 4-byte
        // boundary. 0xFF in all bytes is white.
        memset(bits_, 0xFF, size_t(width_) * size_t(height_) * 4);
    }
    HDC dc() const { return dc_; }
    COLORREF Pixel(int x, int y) const {
        GdiFlush();
        // A pixel is stored as blue, green, red and an unused byte, so red is p[2]. The caller
        // keeps x and y inside the picture; nothing is checked here.
        const BYTE* p = static_cast<const BYTE*>(bits_) + (size_t(y) * size_t(width_) + x) * 4;
        return RGB(p[2], p[1], p[0]);
    }
    // Dark enough to be the black text (or its underline), not its faint edges.
    bool Ink(int x, int y) const {
        GdiFlush();
        const BYTE* p = static_cast<const BYTE*>(bits_) + (size_t(y) * size_t(width_) + x) * 4;
        // The three channels together must stay under 480, an average of 160. A grey of 128 adds
        // up to 384 and is ink; one of 200 adds up to 600 and is not.
        return p[0] + p[1] + p[2] < 3 * 160;
    }
    // Compares every byte, so both canvases must have the same size.
    bool Same(const InkCanvas& other) const {
        GdiFlush();
        return memcmp(bits_, other.bits_, size_t(width_) * size_t(height_) * 4) == 0;
    }
    // The rightmost column with ink, or -1.
    int RightmostInk() const {
        for (int x = width_ - 1; x >= 0; --x) {
            for (int y = 0; y < height_; ++y) {
                if (Ink(x, y)) {
                    return x;
                }
            }
        }
        return -1;
    }
    // Runs of columns with ink between `from` and `to` (inclusive).
    int InkRuns(int from, int to) const {
        // A run is counted at its first inked column, when the column before had none. Three dots
        // with empty columns between them give 3; an underline below them would join them into 1.
        int runs = 0;
        bool in_run = false;
        for (int x = from; x <= to; ++x) {
            bool ink = false;
            for (int y = 0; y < height_ && !ink; ++y) {
                ink = Ink(x, y);
            }
            runs += ink && !in_run;
            in_run = ink;
        }
        return runs;
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    // width_ and height_ are in pixels and fixed for the life of the canvas. The handles below
    // belong to it and are freed by its destructor.
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

// One way of drawing a line of text. `style` is a set of GDI+ style bits, and `name` appears in
// the failure message.
struct LineCase {
    const char* name;
    float points;
    int style;
    Gdiplus::StringAlignment align;
};

// The faces the toolkit cuts texts in: plain labels, the links, the bold pop-up title.
const LineCase kLineCases[] = {
    {"8 pt", 8, Gdiplus::FontStyleRegular, Gdiplus::StringAlignmentNear},
    {"9 pt", 9, Gdiplus::FontStyleRegular, Gdiplus::StringAlignmentNear},
    {"11 pt link", 11, Gdiplus::FontStyleUnderline, Gdiplus::StringAlignmentNear},
    {"10 pt bold centred", 10, Gdiplus::FontStyleBold, Gdiplus::StringAlignmentCenter},
    {"12 pt centred", 12, Gdiplus::FontStyleRegular, Gdiplus::StringAlignmentCenter},
};

TEST(TextLine, CutTextShowsAWholeEllipsisInsideItsBox) {
    Gdiplus::FontFamily tahoma(L"Tahoma");
    // The test needs the real Tahoma; measurements in a substitute face would mean little.
    ASSERT_TRUE(tahoma.IsAvailable());
    const CString text = L"A link text far too long for the little space it was given";
    // 150 pixels from x = 10, so the right edge is at 160. The canvas is 240 wide, which leaves
    // room to see anything that runs over.
    const Gdiplus::RectF box = Gdiplus::MakeRectF(10, 4, 150, 30);
    for (const LineCase& c : kLineCases) {
        Gdiplus::StringFormat clipped(0, LANG_NEUTRAL), unclipped(0, LANG_NEUTRAL);
        for (Gdiplus::StringFormat* format : {&clipped, &unclipped}) {
            format->SetAlignment(c.align);
            SetSingleLine(format);
        }
        unclipped.SetFormatFlags(unclipped.GetFormatFlags() | Gdiplus::StringFormatFlagsNoClip);
        // `drawn` is painted with the box as a clip and `free` without it. Any difference between
        // the two is something the clip cut off.
        InkCanvas drawn(240, 40), free(240, 40);
        Gdiplus::SolidBrush black{Gdiplus::Color(0xFF000000u)};
        const TextFont face{&tahoma, c.points, c.style, Gdiplus::UnitPoint};
        CString shown;
        float measured_right = 0;
        {
            // The Graphics object lives in a block of its own, so GDI+ has finished drawing before
            // the pixels are read.
            Gdiplus::Graphics graphics(drawn.dc());
            // The text is measured in the face without its underline, while DrawTextLine below
            // gets the full style.
            Gdiplus::Font font(&tahoma, c.points, c.style & ~Gdiplus::FontStyleUnderline,
                               Gdiplus::UnitPoint);
            shown = CutTextLine(graphics, text, font, box, &clipped);
            Gdiplus::RectF chars = MeasureTextLine(graphics, shown, font, box, &clipped);
            measured_right = chars.X + chars.Width;
            // Given the whole text: DrawTextLine has to do the cutting itself and arrive at the
            // same result.
            DrawTextLine(graphics, text, face, box, &clipped, &black);
        }
        {
            Gdiplus::Graphics graphics(free.dc());
            DrawTextLine(graphics, text, face, box, &unclipped, &black);
        }
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shown.Right(3), L"...");
        EXPECT_LT(shown.GetLength(), text.GetLength());
        // What is shown must be the beginning of the text followed by the dots, with nothing
        // missing or changed in between.
        EXPECT_EQ(text.Left(shown.GetLength() - 3) + L"...", shown);
        // The measured cut text, "..." included, ends inside the box.
        EXPECT_LE(measured_right, box.X + box.Width);
        // Drawn without the box's clip, nothing reaches past the box: the clip cut nothing off.
        int right = free.RightmostInk();
        ASSERT_GE(right, 0);
        EXPECT_LT(right, int(box.X + box.Width));
        EXPECT_TRUE(drawn.Same(free));
        // The last three marks before the right end are the three dots.
        Gdiplus::Graphics graphics(free.dc());
        Gdiplus::Font font(&tahoma, c.points, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        // The width of the three dots on their own, measured in a box so wide that nothing is cut.
        Gdiplus::RectF dots =
            MeasureTextLine(graphics, L"...", font, Gdiplus::MakeRectF(0, 0, 500, 40), &clipped);
        // Skipped for underlined text, where the line would connect the dots into a single run.
        if (!(c.style & Gdiplus::FontStyleUnderline)) {
            // Looks at the last columns only, as many as the dots are wide. The 2 pixels left off
            // at the start keep the end of the last letter out of the count.
            EXPECT_EQ(drawn.InkRuns(right - int(dots.Width) + 2, right), 3);
        }
    }
    // A text that fits is left whole.
    InkCanvas canvas(240, 40);
    Gdiplus::Graphics graphics(canvas.dc());
    Gdiplus::Font font(&tahoma, 9, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format(0, LANG_NEUTRAL);
    SetSingleLine(&format);
    EXPECT_EQ(CutTextLine(graphics, L"Office PC", font, box, &format), L"Office PC");
}

TEST(TextLine, UnderlineRunsUnderTheCharactersOnly) {
    Gdiplus::FontFamily tahoma(L"Tahoma");
    ASSERT_TRUE(tahoma.IsAvailable());
    const auto kNear = Gdiplus::StringAlignmentNear, kCenter = Gdiplus::StringAlignmentCenter;
    struct {
        const char* name;
        float points;
        Gdiplus::StringAlignment align, line_align;
        bool single_line;
        LPCWSTR text;
    } cases[] = {
        // The About box's links (a wrapping static), and the hyperlink's line, centred upright.
        {"8 pt centred", 8, kCenter, kNear, false, L"Corvane web page"},
        {"8 pt near", 8, kNear, kNear, false, L"Acknowledgements"},
        {"11 pt one line", 11, kNear, kCenter, true, L"Corvane web page"},
        {"11 pt cut", 11, kNear, kCenter, true,
         L"A link text far too long for the little space it was given"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        InkCanvas canvas(260, 40);
        {
            Gdiplus::Graphics graphics(canvas.dc());
            Gdiplus::StringFormat format(0, LANG_NEUTRAL);
            format.SetAlignment(c.align);
            format.SetLineAlignment(c.line_align);
            if (c.single_line) {
                SetSingleLine(&format);
            }
            Gdiplus::SolidBrush black{Gdiplus::Color(0xFF000000u)};
            DrawTextLine(
                graphics, c.text,
                TextFont{&tahoma, c.points, Gdiplus::FontStyleUnderline, Gdiplus::UnitPoint},
                Gdiplus::MakeRectF(8, 2, 230, 34), &format, &black);
        }
        // The underline is the row with the most ink; the characters are the ink above it.
        int line_row = -1, most = 0;
        // A row that merely equals the best so far does not replace it, so the topmost of several
        // equally full rows is taken as the line.
        for (int y = 0; y < canvas.height(); ++y) {
            int count = 0;
            for (int x = 0; x < canvas.width(); ++x) {
                count += canvas.Ink(x, y);
            }
            if (count > most) {
                most = count;
                line_row = y;
            }
        }
        ASSERT_GE(line_row, 0);
        // Each range starts inside out, with the left at the full width and the right at -1, so
        // the first inked column sets both ends.
        int line_left = canvas.width(), line_right = -1, text_left = canvas.width(),
            text_right = -1;
        for (int x = 0; x < canvas.width(); ++x) {
            if (canvas.Ink(x, line_row)) {
                line_left = std::min(line_left, x);
                line_right = std::max(line_right, x);
            }
            // Stops short of the row just above the line, since the upper edge of a thicker line
            // may show there and would be taken for text.
            for (int y = 0; y < line_row - 1; ++y) {
                if (canvas.Ink(x, y)) {
                    text_left = std::min(text_left, x);
                    text_right = std::max(text_right, x);
                }
            }
        }
        ASSERT_GE(text_right, 0);
        // The line is one piece from the first character's left to the last one's right.
        int gaps = 0;
        for (int x = line_left; x <= line_right; ++x) {
            gaps += !canvas.Ink(x, line_row);
        }
        EXPECT_EQ(gaps, 0);
        // Under the characters, not through them: nearly all their ink is above the line.
        int rows_above = 0, rows_below = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            bool ink = false;
            // Rows are tested within the columns of the line, and the line's own row is left out
            // on both sides.
            for (int x = line_left; x <= line_right && !ink && y != line_row; ++x) {
                ink = canvas.Ink(x, y);
            }
            rows_above += ink && y < line_row;
            rows_below += ink && y > line_row;
        }
        EXPECT_GE(rows_above, 6);
        // A few rows are allowed because letters such as "g" and "p" reach below the line. More
        // would mean that the line crosses the letters.
        EXPECT_LE(rows_below, 3) << "a line through the text, not under it";
        // Two pixels of play, because the first and last letters have some empty space at their
        // sides.
        EXPECT_LE(std::abs(line_left - text_left), 2) << line_left << " vs " << text_left;
        EXPECT_LE(std::abs(line_right - text_right), 2) << line_right << " vs " << text_right;
    }
}

// Where the lowest underline of a drawing sits against the text above it. The line is the
// lowest group of rows with an unbroken inked run of at least `min_run` pixels (no row of a
// letter is that long); `gap` counts the empty rows between the line and the lowest ink of the
// text above it, `ink_below` the inked rows under the line within its columns.
struct UnderlineSpot {
    // -1 stands for "not found". Check line_top first: when it is -1, the other values mean
    // nothing.
    int line_top = -1, line_bottom = -1;
    int gap = -1;
    int ink_below = 0;
};

template <typename Ink>
UnderlineSpot FindUnderline(int width, int height, Ink ink, int min_run = 20) {
    UnderlineSpot spot;
    int line_left = 0, line_right = -1;
    // Length of the longest unbroken run of ink in row y, with its first and last column. For the
    // row ..###.## it gives 3, from column 2 to 4. Of two equally long runs the left one is kept.
    auto longest_run = [&](int y, int* left, int* right) {
        int best = 0;
        for (int x = 0, run = 0; x < width; ++x) {
            run = ink(x, y) ? run + 1 : 0;
            if (run > best) {
                best = run;
                *right = x;
                *left = x - run + 1;
            }
        }
        return best;
    };
    // Goes up from the bottom, so the first row with a long enough run is the lowest row of the
    // lowest line. That row also sets the columns used for everything after it.
    for (int y = height - 1; y >= 0; --y) {
        int left = 0, right = -1;
        const bool line = longest_run(y, &left, &right) >= min_run;
        if (line && spot.line_bottom < 0) {
            spot.line_bottom = y;
            line_left = left;
            line_right = right;
        }
        // The first row above that has no such run ends the line. A line that reached the very top
        // of the picture would not end and so counts as not found.
        if (spot.line_bottom >= 0 && !line) {
            spot.line_top = y + 1;
            break;
        }
    }
    if (spot.line_top < 0) {
        return spot;
    }
    auto row_inked = [&](int y) {
        for (int x = line_left; x <= line_right; ++x) {
            if (ink(x, y)) {
                return true;
            }
        }
        return false;
    };
    for (int y = spot.line_bottom + 1; y < height; ++y) {
        spot.ink_below += row_inked(y);
    }
    // Counts empty rows upward from the line. With the line at rows 30..31 and the lowest ink of
    // the text at 28, row 29 is empty and the gap is 1. If there is no ink above, the gap stays
    // -1, which the callers reject.
    for (int y = spot.line_top - 1, empty = 0; y >= 0; --y, ++empty) {
        if (row_inked(y)) {
            spot.gap = empty;
            break;
        }
    }
    return spot;
}

TEST(TextLine, UnderlineSitsRightUnderTheTextInEveryAlignment) {
    // Texts without descenders, so that nothing of the text may reach below its underline.
    const LPCWSTR kOneLine = L"Corvane web site";
    const LPCWSTR kWrapped = L"Corvane web site, the home of the client";
    const auto kTop = Gdiplus::StringAlignmentNear, kMiddle = Gdiplus::StringAlignmentCenter,
               kBottom = Gdiplus::StringAlignmentFar;
    struct {
        const char* name;
        LPCWSTR family;
        float points;
        Gdiplus::StringAlignment line_align;
        bool single_line;
        bool device_picture;  // a picture like the screen's, as the hyperlink draws on
    } cases[] = {
        {"top, one line", L"Tahoma", 11, kTop, true, false},
        {"middle, one line", L"Tahoma", 11, kMiddle, true, false},
        {"bottom, one line", L"Tahoma", 11, kBottom, true, false},
        {"top, wrapped", L"Tahoma", 9, kTop, false, false},
        {"middle, wrapped", L"Tahoma", 9, kMiddle, false, false},
        {"bottom, wrapped", L"Tahoma", 9, kBottom, false, false},
        // The hyperlink's face on the kind of picture it draws on.
        {"link face, top", L"Calibri", 11, kTop, true, true},
        {"link face, middle", L"Calibri", 11, kMiddle, true, true},
        {"link face, middle, 18 pt", L"Calibri", 18, kMiddle, true, true},
        {"link face, bottom", L"Calibri", 11, kBottom, true, true},
    };
    // 52 pixels high, much more than one line needs, so top, middle and bottom put the text at
    // clearly different heights.
    const Gdiplus::RectF box = Gdiplus::MakeRectF(6, 3, 150, 52);
    HDC screen = GetDC(nullptr);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The family is created for this case and belongs to the test, so it is held in a pointer
        // that frees it.
        std::unique_ptr<Gdiplus::FontFamily> family(NewFontFamily(c.family));
        InkCanvas canvas(170, 60);
        {
            // A device picture is drawn on, then copied onto the canvas to be read.
            HDC device = CreateCompatibleDC(screen);
            // Made to match the screen and not `device`: a new memory context holds a one-colour
            // bitmap, and a picture made to match that would be black and white.
            HBITMAP picture = CreateCompatibleBitmap(screen, canvas.width(), canvas.height());
            HGDIOBJ old = SelectObject(device, picture);
            HDC target = c.device_picture ? device : canvas.dc();
            RECT all = {0, 0, canvas.width(), canvas.height()};
            // A new device bitmap has undefined contents, so it must be made white before the text
            // goes on it.
            FillRect(target, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
            {
                // This block ends before the copy below, so that GDI+ is done with the target by
                // then.
                Gdiplus::Graphics graphics(target);
                // Fixed here, so the result does not depend on the font smoothing set on the
                // machine.
                graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
                Gdiplus::StringFormat format(0, LANG_NEUTRAL);
                format.SetLineAlignment(c.line_align);
                if (c.single_line) {
                    SetSingleLine(&format);
                }
                Gdiplus::SolidBrush black{Gdiplus::Color(0xFF000000u)};
                DrawTextLine(graphics, c.single_line ? kOneLine : kWrapped,
                             TextFont{family.get(), c.points, Gdiplus::FontStyleUnderline,
                                      Gdiplus::UnitPoint},
                             box, &format, &black);
            }
            if (c.device_picture) {
                // The device picture has no memory that can be read directly; the canvas has. Text
                // drawn straight onto the canvas needs no copy.
                BitBlt(canvas.dc(), 0, 0, canvas.width(), canvas.height(), device, 0, 0, SRCCOPY);
            }
            SelectObject(device, old);
            DeleteObject(picture);
            DeleteDC(device);
        }
        const UnderlineSpot spot = FindUnderline(canvas.width(), canvas.height(),
                                                 [&](int x, int y) { return canvas.Ink(x, y); });
        ASSERT_GE(spot.line_top, 0) << "no underline drawn";
        // A line drawn too high would leave the feet of the letters below it, and they would be
        // counted here.
        EXPECT_EQ(spot.ink_below, 0) << "the line runs through the text, not under it";
        EXPECT_GE(spot.gap, 0) << "no text above the line";
        EXPECT_LE(spot.gap, 2) << "the line hangs below the text";
        // The line may be up to three rows thick.
        EXPECT_LE(spot.line_bottom - spot.line_top, 2);
    }
    ReleaseDC(nullptr, screen);
}

// The hovered link in its window: one line, vertically centred in a box taller than the line.
TEST_F(Skinned, HoveredLinkUnderlineSitsUnderItsText) {
    CHyperLinkEx& link = dialog.link;
    const COLORREF hover = RGB(0xEE, 0, 0);
    link.SetColours(RGB(0, 0, 0xEE), RGB(0x20, 0x80, 0x20), hover);
    link.SetBackgroundColour(RGB(0xF3, 0xF5, 0xF7));
    link.SetText(L"Corvane web site");  // no descenders
    // Two sizes, because the place of the underline comes from the face's measurements and an
    // error grows with the size.
    for (int points : {11, 18}) {
        SCOPED_TRACE(points);
        link.SetFontSize(points);
        // The pointer is really in the corner of the screen while the hover is only pretended, so
        // that it ends by itself at the end of the round.
        SetCursorPos(0, 0);
        Send(link, WM_MOUSEMOVE, 0, 5, 5);
        ASSERT_TRUE(link.m_bHovered);
        link.Invalidate();
        link.UpdateWindow();
        CRect client;
        link.GetClientRect(&client);
        InkCanvas canvas(client.Width(), client.Height());
        HDC dc = ::GetDC(link.m_hWnd);
        // Copies what the window shows, so the check sees the link's own painting and not a
        // drawing made by the test.
        BitBlt(canvas.dc(), 0, 0, client.Width(), client.Height(), dc, 0, 0, SRCCOPY);
        ::ReleaseDC(link.m_hWnd, dc);
        GdiFlush();
        const UnderlineSpot spot =
            FindUnderline(canvas.width(), canvas.height(), [&](int x, int y) {
                const COLORREF p = canvas.Pixel(x, y);
                // Red text has much red and little green and blue. The background has more than
                // 0xF0 in all three, so it fails the last two conditions.
                return GetRValue(p) > 170 && GetGValue(p) < 130 && GetBValue(p) < 130;
            });
        ASSERT_GE(spot.line_top, 0) << "no underline drawn";
        EXPECT_EQ(spot.ink_below, 0) << "the line runs through the text, not under it";
        EXPECT_GE(spot.gap, 0) << "no text above the line";
        EXPECT_LE(spot.gap, 2) << "the line hangs below the text";
        // Wait for the hover to end, so the next size starts from the plain look.
        EXPECT_TRUE(PumpUntil(3000, [&] { return !link.m_bHovered; }));
    }
}

}  // namespace

namespace {

// Every control of this test in its states, for a person to look at (scripts/ui-screenshots.sh).
class SheetDialog : public CDialog {
public:
    SheetDialog() : CDialog(402) {}
    CCustomComboBox combos[4];
    CPromptEdit prompt, typed, disabled_prompt;
    CColorEdit read_only;
    CPictureEdit2 framed, framed_empty, framed_focused, framed_disabled;
    CPictureEdit password;
    CHyperLinkEx links[5];
    CPictureEx connecting, scanning;
    CCustomScrollbar bars[3];
    CCustomListBox list;
    CCustomRichEdit rich;
    // The labels are created with new in Label() and deleted in the destructor.
    std::vector<CStatic*> labels;

    ~SheetDialog() override {
        for (CStatic* label : labels) {
            delete label;
        }
    }

protected:
    void DoDataExchange(CDataExchange* dx) override {
        // The template numbers these controls one after another, combo boxes from 610 and links
        // from 910, so the index is added to the first id.
        for (int i = 0; i < 4; ++i) {
            DDX_Control(dx, 610 + i, combos[i]);
        }
        for (int i = 0; i < 5; ++i) {
            DDX_Control(dx, 910 + i, links[i]);
        }
        DDX_Control(dx, 710, prompt);
        DDX_Control(dx, 711, typed);
        DDX_Control(dx, 712, read_only);
        DDX_Control(dx, 713, disabled_prompt);
        DDX_Control(dx, 810, framed);
        DDX_Control(dx, 811, framed_empty);
        DDX_Control(dx, 812, password);
        DDX_Control(dx, 813, framed_focused);
        DDX_Control(dx, 814, framed_disabled);
        DDX_Control(dx, 1010, connecting);
        DDX_Control(dx, 1011, scanning);
    }
    // A label just as wide as its text, so that it never covers the next column's.
    void Label(int x, int y, LPCWSTR text) {
        // Measured in the dialog's own font, the one the label is given below. Without a font of
        // its own a new static draws in the system font, and the width would not fit.
        HFONT font = HFONT(SendMessage(WM_GETFONT));
        HDC dc = ::GetDC(m_hWnd);
        HGDIOBJ old = ::SelectObject(dc, font);
        SIZE size = {};
        ::GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
        auto* label = new CStatic;
        label->Create(text, WS_CHILD | WS_VISIBLE, CRect(x, y, x + size.cx + 2, y + 16), this);
        label->SendMessage(WM_SETFONT, WPARAM(font), FALSE);
        labels.push_back(label);
    }
    BOOL OnInitDialog() override {
        // The prompts must be in place before the base call attaches the edits, as in the Skinned
        // fixture.
        prompt.m_strPrompt = L"Required. Any name is OK";
        typed.m_strPrompt = L"Required. Any name is OK";
        disabled_prompt.m_strPrompt = L"Required. Any name is OK";
        CDialog::OnInitDialog();
        MoveWindow(20, 20, 1000, 640);
        static const LPCWSTR states[] = {L"normal", L"hover", L"dropped", L"disabled"};
        for (int i = 0; i < 4; ++i) {
            CCustomComboBox& c = combos[i];
            c.MoveWindow(20 + i * 170, 30, 150, 200);
            c.SetImages(IDP_COMBO_HOVER, IDP_COMBO_NORMAL, IDP_COMBO_DROPPED, IDP_COMBO_DISABLED,
                        IDP_COMBO_SELECTED_ITEM, IDP_COMBO_LAST_ITEM, IDP_COMBO_OTHER_ITEMS);
            c.SetFontName(L"Tahoma");
            c.SetFontSize(9);
            c.SetText(L"");
            // The disabled box gets a text that does not fit, to show how the face cuts it.
            c.AddString(i == 3 ? L"A computer name far too long for the box" : L"Office PC");
            c.AddString(L"Laptop");
            c.SetCurSel(0);
            Label(20 + i * 170, 10, CString(L"Combo box: ") + states[i]);
        }
        // Hover and dropped are set directly in the members. There is no pointer over the box and
        // no open list, just the look of that state.
        combos[1].m_bHover = TRUE;
        combos[2].m_bDropped = TRUE;

        Label(20, 70, L"Prompt / typed+focus / read-only / disabled");
        prompt.MoveWindow(20, 90, 150, 22);
        typed.MoveWindow(190, 90, 150, 22);
        typed.SetWindowText(L"pc1");
        read_only.MoveWindow(360, 90, 150, 22);
        read_only.SetWindowText(L"Read-only text");
        // This also disables the edit and gives it the grey look.
        read_only.SetReadOnly(1);
        disabled_prompt.MoveWindow(530, 90, 150, 22);
        disabled_prompt.EnableWindow(FALSE);

        // The focused one has the focus in the second picture (SkinnedControlsFocus.png).
        Label(20, 130, L"Framed edits: text / empty / password / focused (2nd picture) / disabled");
        CPictureEdit2* const framed_edits[] = {&framed, &framed_empty, &framed_focused,
                                               &framed_disabled};
        for (CPictureEdit2* f : framed_edits) {
            f->ApplyTahomaFace();
            f->SetTextColor();
            f->ApplyNormalWeight();
            f->SetFrameImage();
            f->ApplyTenPointSize();
            f->SetBackground(0, 0);
        }
        const int framed_x[] = {20, 190, 530, 700};  // the password edit takes 360
        for (int i = 0; i < 4; ++i) {
            framed_edits[i]->MoveWindow(framed_x[i], 150, 150, 26);
            // The frames are 150 x 26: an inset of 4 at both sides leaves 142, and 5 above with 3
            // below leaves 18.
            framed_edits[i]->m_pEdit->MoveWindow(4, 5, 142, 18);  // the template's was smaller
        }
        framed.SetWindowText(L"A text longer than the frame can show at once");
        framed_focused.SetWindowText(L"Typed text");
        framed_disabled.SetWindowText(L"Disabled text");
        framed_disabled.EnableWindow(FALSE);
        password.MoveWindow(360, 150, 150, 26);
        password.SetImages(IDP_EDIT_FRAME);
        password.SetBackground(0, IDP_SETTINGS_BACKGROUND, 0, 0);
        password.SetFontName(L"Tahoma");
        password.SetFontSize(10);
        // The colour is given as ARGB: fully opaque 0x515151.
        password.SetTextColor(0xFF515151u);
        password.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        password.SetWindowText(L"secret");

        Label(20, 195, L"Links: plain / hover / visited / long / disabled");
        for (int i = 0; i < 5; ++i) {
            links[i].MoveWindow(20 + i * 170, 215, 150, 28);
            links[i].SetBackgroundColour(RGB(0xF3, 0xF5, 0xF7));
            links[i].SetFontSize(11);
        }
        // Set by hand like the combo box's hover, with no mouse message and so no hover started in
        // the usual way.
        links[1].m_bHovered = TRUE;
        links[2].SetVisited();
        links[4].EnableWindow(FALSE);

        Label(20, 260, L"Scroll bars: normal / dragging / no track");
        for (int i = 0; i < 3; ++i) {
            bars[i].Create(WS_CHILD | WS_VISIBLE | SBS_VERT,
                           CRect(20 + i * 40, 280, 36 + i * 40, i == 2 ? 308 : 412), this,
                           1400 + i);
            bars[i].SetBitmaps(IDB_SCROLL_TOP, IDB_SCROLL_TRACK, IDB_SCROLL_BOTTOM,
                               IDB_SCROLL_THUMB);
            SCROLLINFO info = {};
            info.fMask = SIF_ALL;
            info.nMax = 100;
            info.nPage = 20;
            info.nPos = 30;
            bars[i].SetScrollInfo(&info, TRUE);
        }
        // Pretends a drag that holds the thumb at 80. From its position of 30 the thumb would be
        // drawn at 16 + 30 = 46, so the picture shows that a dragged thumb ignores the position.
        bars[1].m_nPressedPart = scrollbar::kThumb;
        bars[1].m_nDragTop = 80;

        Label(240, 260, L"List box: long row / scrolls");
        list.SetItemBitmap(IDB_LIST_ITEM);
        list.Create(WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY |
                        LBS_NOINTEGRALHEIGHT,
                    CRect(240, 280, 480, 420), this, 1500);
        list.SetScrollBarBitmaps(IDB_SCROLL_TOP, IDB_SCROLL_TRACK, IDB_SCROLL_BOTTOM,
                                 IDB_SCROLL_THUMB);
        static const LPCWSTR rows[] = {L"Office PC",   L"Laptop",
                                       L"Living room", L"A computer with a very long name indeed",
                                       L"Studio",      L"Attic"};
        // Six rows of 35 need 210 pixels and the list has 140, so its scroll bar shows.
        for (LPCWSTR row : rows) {
            list.AddItem(row);
        }
        list.SetCurSel(1);

        Label(540, 260, L"Animations");
        connecting.MoveWindow(540, 280, 50, 30);
        // The name has no path, so the file is looked for from the current directory. If it is not
        // there, this place stays empty and the rest of the sheet still appears.
        if (connecting.LoadFromFile(L"connecting.gif")) {
            connecting.StartAnimation();
        }
        scanning.MoveWindow(610, 280, 32, 32);
        if (scanning.LoadFromFile(L"scanning.gif")) {
            scanning.StartAnimation();
        }

        Label(540, 330, L"Rich text view");
        rich.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, CRect(540, 350, 800, 430),
                    this, 1600);
        rich.LoadRtfResource(7001, L"RTF");
        return TRUE;
    }
};

// gtest passes over tests whose name starts with DISABLED_ unless it is asked to run them, so this
// one does not slow down a normal run.
TEST(DISABLED_Screenshot, ControlSheetAndPopup) {
    const char* env = getenv("CVR_SHOW_MS");
    // How long the windows stay up, in milliseconds: 3000 unless CVR_SHOW_MS gives another time.
    DWORD ms = DWORD(atoi(env ? env : "3000"));
    SheetDialog sheet;
    ASSERT_TRUE(sheet.Create(402));
    sheet.ShowWindow(SW_SHOW);
    // The focus goes to the prompt edit and straight on to the next one. Having lost it while
    // empty, the first shows its prompt; the second keeps the focus for the picture.
    sheet.prompt.SetFocus();
    sheet.typed.SetFocus();
    Popup popup;
    popup.SetBackgroundImageId(IDP_POPUP_BACKGROUND);
    ASSERT_TRUE(popup.Create(950));
    popup.SetMinimizeButtonImages(IDP_POPUP_MIN_HOVER, IDP_POPUP_MIN_NORMAL, IDP_POPUP_MIN_PRESSED,
                                  IDP_POPUP_MIN_DISABLED);
    popup.SetCloseButtonImages(IDP_POPUP_CLOSE_HOVER, IDP_POPUP_CLOSE_NORMAL,
                               IDP_POPUP_CLOSE_PRESSED, IDP_POPUP_CLOSE_DISABLED);
    popup.SetTitleFont(L"Tahoma", 10, 255, 255, 255);
    popup.SetTitle(L"A pop-up dialog whose title is far too long for its caption strip");
    popup.ShowWindow(SW_SHOW);
    popup.UpdateWindow();
    // The controls must have painted themselves once before the pop-up is moved.
    PumpFor(500);
    // Moved once its controls composed their part of the skin (as a drag would move it).
    popup.SetWindowPos(nullptr, 700, 700, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpFor(ms);
    // The whole desktop: the sheet and the pop-up beside it.
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(GetDesktopWindow(), u"SkinnedControls.png"));
    // The focus in the framed edit, its text selected.
    sheet.framed_focused.SetFocus();
    // From 0 to -1 selects the whole text, so the picture also shows the selection colours inside
    // the frame.
    sheet.framed_focused.m_pEdit->SetSel(0, -1);
    PumpFor(300);
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(sheet.m_hWnd, u"SkinnedControlsFocus.png"));
    popup.DestroyWindow();
    sheet.DestroyWindow();
}

}  // namespace
