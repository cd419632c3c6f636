// CCustomListBox: an owner-drawn list of checkable text rows, 35 pixels each, painted with one
// bitmap, with the toolkit's bitmap scroll bar beside it when the rows do not fit. Each item's
// data is its check state (0 or 1).
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "ui/custom_scrollbar.h"

// The parent's notification after a check change: WM_COMMAND with this code.
constexpr UINT kListCheckChanged = 0x28;

class CCustomListBox : public CListBox {
    DECLARE_DYNAMIC(CCustomListBox)
public:
    CCustomListBox();
    ~CCustomListBox() override;

    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) override;
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void MeasureItem(LPMEASUREITEMSTRUCT item) override;
    // Item data are check states: ordered as numbers, never read as text.
    int CompareItem(LPCOMPAREITEMSTRUCT item) override;

    BOOL SetItemBitmap(UINT bitmap_id);
    BOOL SetScrollBarBitmaps(UINT top_id, UINT track_id, UINT bottom_id, UINT thumb_id);
    int AddItem(LPCWSTR text);
    int DeleteItem(int index);
    BOOL IsItemChecked(int index) const;
    void SetItemCheck(int index, int state);

    CCustomScrollbar m_scrollBar;
    CBrush m_backgroundBrush;
    CFont m_font;
    CBitmap m_itemBitmap;
    CBitmap m_secondBitmap;
    CRect m_listRect;
    UINT m_nControlId = 0;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnCtlColorReflect(WPARAM, LPARAM) { return LRESULT(HBRUSH(m_backgroundBrush)); }
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnKeyUp(UINT key, UINT repeat, UINT flags);
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnCaptureChanged(CWnd* window);

    void Relayout();
    void UpdateScrollBar();
    void NotifyParent();
};

// A resource of any type as a GDI+ image (the image carries GDI+'s own status); false when
// the resource is missing or cannot be loaded.
bool LoadImageResource(UINT id, LPCWSTR type, Gdiplus::Image** image);
