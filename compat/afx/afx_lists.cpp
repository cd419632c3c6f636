// List, combo and scroll-bar controls: creation, text access and owner-draw reflection.
#include "compat/afx/afxwin.h"

namespace {

// Owner-draw requests of a list or combo box go to the control's own object.
template <typename Control>
BOOL ReflectOwnerDraw(Control* control, UINT message, LPARAM lparam, LRESULT* result) {
    // TRUE is reported for the two requests handled here only; for any other message `result`
    // stays untouched and the caller passes it on.
    switch (message) {
        case WM_DRAWITEM:
            control->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lparam));
            break;
        case WM_MEASUREITEM:
            control->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lparam));
            break;
        default:
            return FALSE;
    }
    if (result) {
        *result = TRUE;
    }
    return TRUE;
}

}  // namespace

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"SCROLLBAR", nullptr, style, rect, parent, id);
}

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"LISTBOX", nullptr, style, rect, parent, id);
}

int CListBox::GetText(int i, CString& out) const {
    int length = int(SendMessage(LB_GETTEXTLEN, WPARAM(i)));
    // A negative length is the control's error answer, as for an index out of range; `out` is
    // emptied so that no old text remains.
    if (length < 0) {
        out.Empty();
        return length;
    }
    // The buffer needs one more character for the terminator: a text of 4 characters gets room for
    // 5. The second answer, the count actually copied, sets the final length, or 0 on an error.
    length = int(SendMessage(LB_GETTEXT, WPARAM(i), LPARAM(out.GetBuffer(length + 1))));
    out.ReleaseBuffer(length < 0 ? 0 : length);
    return length;
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    // Handled apart from the drawing requests because its result is the sort order of two items,
    // not TRUE.
    if (message == WM_COMPAREITEM) {
        LRESULT order = CompareItem(reinterpret_cast<LPCOMPAREITEMSTRUCT>(lparam));
        if (result) {
            *result = order;
        }
        return TRUE;
    }
    if (ReflectOwnerDraw(this, message, lparam, result)) {
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wparam, lparam, result);
}

int CComboBox::GetLBText(int i, CString& out) const {
    // Works in the same two steps as CListBox::GetText, with the combo box's own messages.
    int length = int(SendMessage(CB_GETLBTEXTLEN, WPARAM(i)));
    if (length < 0) {
        out.Empty();
        return length;
    }
    length = int(SendMessage(CB_GETLBTEXT, WPARAM(i), LPARAM(out.GetBuffer(length + 1))));
    out.ReleaseBuffer(length < 0 ? 0 : length);
    return length;
}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    // WM_COMPAREITEM is not taken here and goes on to the base class.
    if (ReflectOwnerDraw(this, message, lparam, result)) {
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wparam, lparam, result);
}
