/*
 * Draws a vertical scroll bar and turns mouse presses into WM_VSCROLL messages. Range, page and
 * position stay in the Windows control and are read anew through ReadData; no mouse handler sets
 * them, so the receiver of the message must set the new position for the bar to follow. A press
 * runs from OnLButtonDown through OnMouseMove or OnTimer to EndPress, with m_nPressedPart telling
 * which of the two acts. While the thumb is dragged, m_nDragTop holds its place in pixels, apart
 * from the stored position.
 */
#include "ui/custom_scrollbar.h"

IMPLEMENT_DYNAMIC(CCustomScrollbar, CScrollBar)

BEGIN_MESSAGE_MAP(CCustomScrollbar, CScrollBar)
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_WM_CAPTURECHANGED()
ON_WM_ERASEBKGND()
ON_MESSAGE(SBM_SETSCROLLINFO, OnSetScrollInfo)
END_MESSAGE_MAP()

BOOL CCustomScrollbar::SetBitmaps(UINT top_id, UINT track_id, UINT bottom_id, UINT thumb_id) {
    // A CBitmap must be empty before LoadBitmap attaches a new handle. All four loads are tried
    // even if one fails; OnPaint skips a picture that has no handle.
    m_top.DeleteObject();
    m_track.DeleteObject();
    m_bottom.DeleteObject();
    m_thumb.DeleteObject();
    BOOL top = m_top.LoadBitmap(top_id), track = m_track.LoadBitmap(track_id);
    BOOL bottom = m_bottom.LoadBitmap(bottom_id), thumb = m_thumb.LoadBitmap(thumb_id);
    return top && track && bottom && thumb;
}

scrollbar::Data CCustomScrollbar::ReadData() const {
    SCROLLINFO info = {};
    GetScrollInfo(&info, SIF_ALL);
    scrollbar::Data data;
    data.min = info.nMin;
    data.max = info.nMax;
    data.page = int(info.nPage);
    data.pos = info.nPos;
    return data;
}

// Gives the thumb's place by the stored position, not by a drag under way; OnPaint moves it to
// m_nDragTop itself. The rectangle is empty when there is no thumb.
CRect CCustomScrollbar::ThumbRect() {
    CRect client;
    GetClientRect(&client);
    scrollbar::Thumb thumb = scrollbar::ThumbFor(client.Height(), ReadData());
    if (thumb.empty()) {
        return CRect();
    }
    return CRect(0, thumb.top, scrollbar::kThumbWidth, thumb.top + thumb.length);
}

int CCustomScrollbar::PositionFromThumbTop(int y) {
    CRect client;
    GetClientRect(&client);
    return scrollbar::PositionFromThumbTop(client.Height(), ReadData(), y);
}

void CCustomScrollbar::Notify(UINT code, int pos) {
    HWND target = m_hNotify ? m_hNotify : ::GetParent(m_hWnd);
    ::SendMessageW(target, WM_VSCROLL, MAKEWPARAM(code, pos), LPARAM(m_hWnd));
}

void CCustomScrollbar::OnLButtonDown(UINT, CPoint point) {
    CRect client;
    GetClientRect(&client);
    scrollbar::Data data = ReadData();
    m_nLastX = point.x;
    m_nLastY = point.y;
    m_nPressedPart = scrollbar::HitPart(point.x, point.y, client.Width(), client.Height(), data);
    switch (m_nPressedPart) {
        case scrollbar::kLineUp:
            Notify(SB_LINEUP);
            break;
        case scrollbar::kLineDown:
            Notify(SB_LINEDOWN);
            break;
        case scrollbar::kPageUp:
            Notify(SB_PAGEUP);
            break;
        case scrollbar::kPageDown:
            Notify(SB_PAGEDOWN);
            break;
        case scrollbar::kThumb: {
            CRect thumb = ThumbRect();
            // Keeps the distance from the thumb's top to the pointer, so the thumb does not jump
            // when dragged: pressed at y 50 with the top at 40, the offset is 10.
            m_nGrabOffset = point.y - thumb.top;
            m_nDragTop = thumb.top;
            break;
        }
        default:
            break;
    }
    if (m_nPressedPart != scrollbar::kThumb) {
        StopRepeat();
        // StopRepeat sets the last point to -1 if a timer was still running, and OnTimer tests
        // that point, so it is stored again.
        m_nLastX = point.x;
        m_nLastY = point.y;
        m_nRepeatTimer = SetTimer(kRepeatTimer, kRepeatMs);
    }
    SetCapture();
}

void CCustomScrollbar::OnTimer(UINT_PTR) {
    CRect client;
    GetClientRect(&client);
    auto part = scrollbar::Part(m_nPressedPart);
    if (!scrollbar::RepeatApplies(part, m_nLastX, m_nLastY, client.Width(), client.Height(),
                                  ReadData())) {
        return;
    }
    // Indexed by the part's number, so the order must match scrollbar::Part; the zeros hold the
    // places of values with no line or page code.
    static const UINT codes[] = {0, SB_LINEUP, SB_LINEDOWN, 0, SB_PAGEUP, SB_PAGEDOWN};
    Notify(codes[part]);
}

void CCustomScrollbar::OnMouseMove(UINT, CPoint point) {
    // Stored whichever part is pressed, since OnTimer repeats only while RepeatApplies accepts the
    // last pointer position.
    m_nLastX = point.x;
    m_nLastY = point.y;
    if (m_nPressedPart != scrollbar::kThumb) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    scrollbar::Data data = ReadData();
    int top = 0;
    if (!scrollbar::DragTop(point.y, m_nGrabOffset, m_nDragTop, client.Height(), data, &top)) {
        return;
    }
    int old_pos = scrollbar::PositionFromThumbTop(client.Height(), data, m_nDragTop);
    int new_pos = scrollbar::PositionFromThumbTop(client.Height(), data, top);
    // The pixel top moves even when the position does not, so the thumb follows the pointer
    // smoothly while SB_THUMBTRACK goes out only for a new position.
    m_nDragTop = top;
    if (old_pos != new_pos) {
        Notify(SB_THUMBTRACK, new_pos);
    }
    Invalidate(TRUE);
}

void CCustomScrollbar::EndPress(bool release_capture) {
    if (m_nPressedPart == scrollbar::kThumb) {
        Notify(SB_THUMBPOSITION, PositionFromThumbTop(m_nDragTop));
    }
    if (m_nPressedPart != scrollbar::kNone) {
        Notify(SB_ENDSCROLL);
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once and re-enters here
        // through OnCaptureChanged; the second pass then finds no press and notifies nobody.
        m_nPressedPart = scrollbar::kNone;
        Invalidate(TRUE);
    }
    m_nGrabOffset = -1;
    m_nDragTop = -1;
    StopRepeat();
    if (release_capture && ::GetCapture() == m_hWnd) {
        ::ReleaseCapture();
    }
}

void CCustomScrollbar::OnLButtonUp(UINT, CPoint) {
    EndPress(true);
}

// Another window took the mouse (or the capture went away without a button release): the
// press ends as a release would end it, so no drag or auto-repeat outlives the capture.
void CCustomScrollbar::OnCaptureChanged(CWnd* window) {
    if (!window || window->m_hWnd != m_hWnd) {
        EndPress(false);
    }
}

void CCustomScrollbar::StopRepeat() {
    if (m_nRepeatTimer) {
        m_nLastX = -1;
        m_nLastY = -1;
        KillTimer(kRepeatTimer);
        m_nRepeatTimer = 0;
    }
}

LRESULT CCustomScrollbar::OnSetScrollInfo(WPARAM redraw, LPARAM info) {
    // The default handling gets FALSE so that it stores the values without drawing the system's
    // own bar; a requested redraw goes through OnPaint instead.
    LRESULT result = DefWindowProc(SBM_SETSCROLLINFO, FALSE, info);
    if (redraw) {
        Invalidate(TRUE);
    }
    return result;
}

void CCustomScrollbar::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    int w = client.Width(), h = client.Height();
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&dc, w, h);
    CBitmap* old = memory.SelectObject(&bitmap);
    HBRUSH brush = HBRUSH(::SendMessageW(::GetParent(m_hWnd), WM_CTLCOLORSCROLLBAR,
                                         WPARAM(dc.m_hDC), LPARAM(m_hWnd)));
    ::FillRect(memory, &client, brush ? brush : ::GetSysColorBrush(COLOR_SCROLLBAR));

    CDC source;
    source.CreateCompatibleDC(&dc);
    auto stretch = [&](CBitmap& picture, int sw, int sh, int x, int y, int dw, int dh) {
        if (!picture.m_hObject || dw <= 0 || dh <= 0) {
            return;
        }
        CBitmap* previous = source.SelectObject(&picture);
        memory.StretchBlt(x, y, dw, dh, &source, 0, 0, sw, sh, SRCCOPY);
        source.SelectObject(previous);
    };
    stretch(m_top, 16, 16, 0, 0, w, scrollbar::kArrow);
    stretch(m_track, 16, 48, 0, scrollbar::kArrow, w, h - 2 * scrollbar::kArrow);
    stretch(m_bottom, 16, 16, 0, h - scrollbar::kArrow, w, scrollbar::kArrow);
    CRect thumb = ThumbRect();
    if (!thumb.IsRectEmpty()) {
        if (m_nPressedPart == scrollbar::kThumb && m_nDragTop >= 0) {
            thumb.MoveToXY(thumb.left, m_nDragTop);
        }
        stretch(m_thumb, 16, 96, thumb.left, thumb.top, thumb.Width(), thumb.Height());
    }
    dc.BitBlt(0, 0, w, h, &memory, 0, 0, SRCCOPY);
    // The bitmap is declared after the DC and so destroyed before it, and GDI cannot delete a
    // bitmap that is still selected.
    memory.SelectObject(old);
}
