// The standard controls.
#include "compat/afx/afx_internal.h"

using namespace afx_internal;

// ---------------------------------------------------------------------------------------------
// Controls

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"BUTTON", caption, style, rect, parent, id);
}

// Takes a button's owner-draw requests before its message map is searched. TRUE tells the parent's
// OnWndMsg to stop, and *result becomes the reply to Windows. Other messages go to the base, which
// looks for reflected entries in the button's map.
BOOL CButton::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lparam));
        if (result) {
            *result = TRUE;
        }
        return TRUE;
    }
    if (message == WM_MEASUREITEM) {
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lparam));
        if (result) {
            *result = TRUE;
        }
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wparam, lparam, result);
}

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"STATIC", text, style, rect, parent, id);
}

// Only drawing is taken here; unlike in CButton, WM_MEASUREITEM goes to the base with the rest.
BOOL CStatic::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lparam));
        if (result) {
            *result = TRUE;
        }
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wparam, lparam, result);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // CWnd::Create adds WS_CHILD, so callers pass only the other styles.
    return CWnd::Create(L"EDIT", nullptr, style, rect, parent, id);
}
