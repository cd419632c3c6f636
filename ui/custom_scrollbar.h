// CCustomScrollbar: a vertical scroll bar drawn from four bitmaps that handles the mouse itself
// (arrows, paging, thumb dragging, auto-repeat) and reports with ordinary WM_VSCROLL messages.
#pragma once

#include "compat/afx/afxwin.h"
#include "ui/portable/scroll_bar_math.h"

class CCustomScrollbar : public CScrollBar {
    DECLARE_DYNAMIC(CCustomScrollbar)
public:
    static constexpr UINT_PTR kRepeatTimer = 1000;
    static constexpr UINT kRepeatMs = 100;

    CCustomScrollbar() = default;
    ~CCustomScrollbar() override = default;

    // The top arrow, track, bottom arrow and thumb bitmaps (BITMAP resources).
    BOOL SetBitmaps(UINT top_id, UINT track_id, UINT bottom_id, UINT thumb_id);
    CRect ThumbRect();
    int PositionFromThumbTop(int y);
    // WM_VSCROLL goes to this window (the parent when none).
    void SetNotifyWindow(HWND window) { m_hNotify = window; }

    CBitmap m_top, m_track, m_bottom, m_thumb;
    int m_nPressedPart = scrollbar::kNone;
    int m_nGrabOffset = -1;
    int m_nDragTop = -1;
    HWND m_hNotify = nullptr;
    int m_nLastX = -1, m_nLastY = -1;
    UINT_PTR m_nRepeatTimer = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT, CPoint) {}
    void OnMouseMove(UINT flags, CPoint point);
    void OnTimer(UINT_PTR id);
    void OnCaptureChanged(CWnd* window);
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    LRESULT OnSetScrollInfo(WPARAM redraw, LPARAM info);

    scrollbar::Data ReadData() const;
    void Notify(UINT code, int pos = 0);
    void StopRepeat();
    // Ends a press: the end-of-press notification, the drag or repeat, the capture.
    void EndPress(bool release_capture);
};
