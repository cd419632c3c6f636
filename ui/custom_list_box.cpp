/*
 * Runs an owner-drawn list box with a check state per row and a separate scroll bar control beside
 * it. The state is kept in the item data, 0 meaning unchecked; a click in the check square or
 * SetItemCheck changes it and notifies the parent. Relayout divides m_listRect between list and
 * bar after rows are added or deleted, and UpdateScrollBar copies the row count, page and top row
 * to the bar. Key and wheel handlers let the list act first and refresh the bar afterwards, since
 * the list may have scrolled.
 */
#include "ui/custom_list_box.h"

#include "ui/png_resources.h"
#include "ui/portable/control_rules.h"

IMPLEMENT_DYNAMIC(CCustomListBox, CListBox)

BEGIN_MESSAGE_MAP(CCustomListBox, CListBox)
ON_MESSAGE(WM_REFLECT_BASE + WM_CTLCOLORLISTBOX, OnCtlColorReflect)
ON_WM_ERASEBKGND()
ON_WM_VSCROLL()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_MOUSEWHEEL()
ON_WM_LBUTTONDOWN()
ON_WM_CAPTURECHANGED()
END_MESSAGE_MAP()

CCustomListBox::CCustomListBox() {
    m_backgroundBrush.CreateSolidBrush(RGB(128, 128, 128));
    LOGFONTW font = {};
    // A positive height means the cell height, internal leading included, not the character
    // height.
    font.lfHeight = 18;
    font.lfWeight = FW_NORMAL;
    lstrcpynW(font.lfFaceName, L"Microsoft Sans Serif", LF_FACESIZE);
    m_font.CreateFontIndirect(&font);
}

CCustomListBox::~CCustomListBox() = default;

BOOL CCustomListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    if (!CListBox::Create(style, rect, parent, id)) {
        return FALSE;
    }
    m_nControlId = id;
    // Keeps the full area in the parent's coordinates before Relayout narrows the list, so each
    // layout starts from the same rectangle.
    GetWindowRect(&m_listRect);
    parent->ScreenToClient(&m_listRect);
    CRect empty;
    // The bar is a sibling of the list and takes id + 1, so the parent must keep that id free.
    if (!m_scrollBar.Create(WS_CHILD | WS_VISIBLE | SBS_VERT, empty, parent, id + 1)) {
        return FALSE;
    }
    m_scrollBar.SetNotifyWindow(m_hWnd);
    Relayout();
    return m_hWnd && m_scrollBar.m_hWnd;
}

BOOL CCustomListBox::SetItemBitmap(UINT bitmap_id) {
    // The old bitmap goes before the new one is attached. If loading fails, DrawItem finds no
    // bitmap and draws the text alone.
    m_itemBitmap.DeleteObject();
    return m_itemBitmap.LoadBitmap(bitmap_id);
}

BOOL CCustomListBox::SetScrollBarBitmaps(UINT top_id, UINT track_id, UINT bottom_id,
                                         UINT thumb_id) {
    return m_scrollBar.SetBitmaps(top_id, track_id, bottom_id, thumb_id);
}

int CCustomListBox::AddItem(LPCWSTR text) {
    int index = AddString(text);
    // AddString reports failure with negative values, so there is no row to initialise then.
    if (index >= 0) {
        SetItemData(index, 0);
    }
    Relayout();
    Invalidate(TRUE);
    return index;
}

int CCustomListBox::DeleteItem(int index) {
    int result = DeleteString(UINT(index));
    Relayout();
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return result;
}

BOOL CCustomListBox::IsItemChecked(int index) const {
    if (index < 0 || index >= GetCount()) {
        return FALSE;
    }
    return GetItemData(index) != 0;
}

void CCustomListBox::SetItemCheck(int index, int state) {
    if (index < 0 || index >= GetCount()) {
        return;
    }
    // The state is stored as given; IsItemChecked treats a nonzero value as checked.
    SetItemData(index, DWORD_PTR(state));
    CRect row;
    GetItemRect(index, &row);
    InvalidateRect(&row, TRUE);
    NotifyParent();
}

// Has the form of a standard control notification: id in the low word, code in the high word,
// window in lParam. SendMessage returns after the parent has handled it.
void CCustomListBox::NotifyParent() {
    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(m_nControlId, kListCheckChanged),
                   LPARAM(m_hWnd));
}

void CCustomListBox::Relayout() {
    if (!m_hWnd || !m_scrollBar.m_hWnd) {
        return;
    }
    int width = ::GetSystemMetrics(SM_CXVSCROLL);
    if (!uirules::ListNeedsScrollBar(GetCount(), m_listRect.Height())) {
        m_scrollBar.ShowWindow(SW_HIDE);
        MoveWindow(&m_listRect);
        return;
    }
    CRect list = m_listRect;
    // With m_listRect from 10 to 210 and a bar 17 wide, the list ends at 193 and the bar fills 193
    // to 210.
    list.right -= width;
    MoveWindow(&list);
    m_scrollBar.MoveWindow(m_listRect.right - width, m_listRect.top, width, m_listRect.Height());
    m_scrollBar.ShowWindow(SW_SHOW);
    UpdateScrollBar();
}

void CCustomListBox::UpdateScrollBar() {
    if (!m_scrollBar.m_hWnd) {
        return;
    }
    SCROLLINFO info = {};
    info.fMask = SIF_ALL;
    info.nMin = 0;
    info.nMax = GetCount();
    // Integer division: a partly visible row at the bottom does not count towards the page.
    info.nPage = UINT(m_listRect.Height() / uirules::kListRowHeight);
    info.nPos = GetTopIndex();
    m_scrollBar.SetScrollInfo(&info, TRUE);
}

void CCustomListBox::MeasureItem(LPMEASUREITEMSTRUCT item) {
    item->itemHeight = uirules::kListRowHeight;
}

// Orders rows by their check states in the item data, not by their texts.
int CCustomListBox::CompareItem(LPCOMPAREITEMSTRUCT item) {
    return uirules::CompareCheckStates(item->itemData1, item->itemData2);
}

void CCustomListBox::DrawItem(LPDRAWITEMSTRUCT item) {
    if (item->CtlType != ODT_LISTBOX || item->CtlID != m_nControlId) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    CDC* dc = CDC::FromHandle(item->hDC);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap picture;
    picture.CreateCompatibleBitmap(dc, client.Width(), client.Height());
    CBitmap* old = memory.SelectObject(&picture);
    // This fill is what shows when the index names no row, as in an empty list.
    memory.FillRect(&client, &m_backgroundBrush);
    int index = int(item->itemID);
    if (index >= 0 && index < GetCount()) {
        // Starts from what the list shows now, so the other rows survive the copy of the whole
        // client area at the end; only this row is drawn anew.
        memory.BitBlt(0, 0, client.Width(), client.Height(), dc, 0, 0, SRCCOPY);
        CRect row(item->rcItem);
        if (m_itemBitmap.m_hObject) {
            BITMAP info = {};
            m_itemBitmap.GetBitmap(&info);
            CDC source;
            source.CreateCompatibleDC(dc);
            CBitmap* previous = source.SelectObject(&m_itemBitmap);
            memory.StretchBlt(row.left, row.top, row.Width(), row.Height(), &source, 0, 0,
                              info.bmWidth, info.bmHeight, SRCCOPY);
            // A bitmap can be selected into one context at a time, so m_itemBitmap is freed here
            // for the next row.
            source.SelectObject(previous);
        }
        CString text;
        GetText(index, text);
        CFont* previous_font = memory.SelectObject(&m_font);
        memory.SetBkMode(TRANSPARENT);
        memory.SetTextColor(RGB(255, 255, 255));
        memory.TextOut(row.left + 33, row.top + 8, text);
        memory.SelectObject(previous_font);
    }
    dc->BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
    // Deselects picture so that its destructor can delete the bitmap.
    memory.SelectObject(old);
}

// The list box has no scroll bar of its own, so it has no track position to read for a thumb
// drag: the top row comes from the position the toolkit's bar reports.
void CCustomListBox::OnVScroll(UINT code, UINT pos, CScrollBar*) {
    if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
        SetTopIndex(int(pos));
    } else {
        Default();
    }
    UpdateScrollBar();
}

void CCustomListBox::OnKeyDown(UINT, UINT, UINT) {
    Default();
    UpdateScrollBar();
}

void CCustomListBox::OnKeyUp(UINT, UINT, UINT) {
    Default();
    UpdateScrollBar();
}

BOOL CCustomListBox::OnMouseWheel(UINT, short, CPoint) {
    BOOL result = BOOL(Default());
    UpdateScrollBar();
    return result;
}

void CCustomListBox::OnLButtonDown(UINT, CPoint point) {
    int count = GetCount();
    if (count <= 0) {
        return;
    }
    // Found before Default runs, while the top index still matches what was clicked.
    int row = uirules::ListRowAt(point.y, GetTopIndex(), count);
    if (row < 0) {
        return;  // below the last row: nothing selected, nothing toggled
    }
    Default();
    // The top index is read again, as Default may have scrolled. Row 7 with top index 5 starts two
    // row heights down.
    int row_top = (row - GetTopIndex()) * uirules::kListRowHeight;
    if (!uirules::InCheckSquare(point.x, point.y, row_top)) {
        return;
    }
    SetItemData(row, DWORD_PTR(uirules::FlipCheck(GetItemData(row))));
    CRect rect;
    GetItemRect(row, &rect);
    InvalidateRect(&rect, TRUE);
    NotifyParent();
}

// The list box's own drag selection ends with its capture: the button is treated as released.
void CCustomListBox::OnCaptureChanged(CWnd* window) {
    Default();
    // Acts when capture went elsewhere with the left button still down; after an ordinary release
    // the key is already up and no extra message is sent.
    if ((!window || window->m_hWnd != m_hWnd) && (::GetKeyState(VK_LBUTTON) & 0x8000)) {
        ::SendMessageW(m_hWnd, WM_LBUTTONUP, 0, 0);
    }
}

bool LoadImageResource(UINT id, LPCWSTR type, Gdiplus::Image** image) {
    return LoadResourceImage(type, id, image) != FALSE;
}
