/*
 * Draws owner-drawn buttons from four faces rendered in advance, one per state, each made of
 * background, stretched picture and caption. Setters that change pictures or caption mark the
 * faces for rendering, and the next DrawItem renders them and copies the one that fits the state.
 * Mouse and focus handlers just update flags and invalidate, leaving the choice of face to
 * DrawItem. WindowProc runs the press itself when the button's top-level window is not the active
 * one. The child variant adds a background aligned to its parent and an overlay drawn over the
 * finished face.
 */
#include "ui/picture_button.h"

#include "res/ui_toolkit_ids.h"
#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CPictureButton, CButton)
IMPLEMENT_DYNAMIC(ChildPictureButton, CPictureButton)
IMPLEMENT_DYNAMIC(CClickableStatic, CStatic)

BEGIN_MESSAGE_MAP(CPictureButton, CButton)
ON_WM_MOUSEMOVE()
ON_WM_ERASEBKGND()
ON_WM_MOUSELEAVE()
ON_WM_MOUSEHOVER()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CPictureButton::CPictureButton() {
    // Comes first because the string format below is already a GDI+ object.
    GdiplusStarter::Ensure();
    m_pStringFormat = new StringFormat();
    m_pStringFormat->SetAlignment(StringAlignmentCenter);
    m_pStringFormat->SetLineAlignment(StringAlignmentCenter);
}

CPictureButton::~CPictureButton() {
    delete m_pFontFamily;
    delete m_pStringFormat;
}

void CPictureButton::SetCaption(LPCWSTR caption) {
    // The window text is left as it is; what gets painted is this copy.
    m_strCaption = caption;
    m_bNeedsRender = TRUE;
}

void CPictureButton::SetStateImages(int hover, int normal, int pressed, int disabled) {
    m_slots[kHover].image_id = hover;
    m_slots[kNormal].image_id = normal;
    m_slots[kPressed].image_id = pressed;
    m_slots[kDisabled].image_id = disabled;
    m_bNeedsRender = TRUE;
}

// Colours are drawn into the faces, so they become visible when the faces are next rendered.
void CPictureButton::SetTextColors(ARGB hover, ARGB normal, ARGB pressed, ARGB disabled) {
    m_slots[kHover].caption_colour = hover;
    m_slots[kNormal].caption_colour = normal;
    m_slots[kPressed].caption_colour = pressed;
    m_slots[kDisabled].caption_colour = disabled;
}

void CPictureButton::SetBackground(int origin_mode, int background_id, int origin_x, int origin_y) {
    if (background_id == -1) {
        m_background.Clear();
        return;
    }
    m_background.SetImage(origin_mode, UINT(background_id), origin_x, origin_y);
}

void CPictureButton::SetFontSize(float points) {
    m_fFontSize = ScaleFontPoints(points);
}

BOOL CPictureButton::SetFontName(LPCWSTR face) {
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(face);
    // A failure leaves the family null, and GetFontFamily then puts the default one in its place
    // at rendering.
    return m_pFontFamily != nullptr;
}

FontFamily* CPictureButton::GetFontFamily() {
    if (m_pFontFamily) {
        return m_pFontFamily;
    }
    m_pFontFamily = NewDefaultFontFamily(m_hWnd);
    return m_pFontFamily;
}

void CPictureButton::PreSubclassWindow() {
    // Button types are values in a shared bit field, not separate flags, so the old type is masked
    // out before owner-draw is set.
    ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
    // Replaces any caption set earlier, so SetCaption has to be called after the window is
    // attached.
    GetWindowText(m_strCaption);
}

LRESULT CPictureButton::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_LBUTTONDOWN:
            // The system's button takes the focus on a press, and the focus on a window of
            // another top-level window activates that one. A button on a window that declined
            // the activation (a tool bar over a window whose keys must stay with it) is pressed
            // and clicked like the system's button, without the focus.
            if (::GetAncestor(m_hWnd, GA_ROOT) != ::GetActiveWindow()) {
                // Capture brings the release here even when the pointer has left the button by
                // then.
                SetCapture();
                m_bPressedUnfocused = TRUE;
                // The pushed state makes the button redraw as selected, and the release reads it
                // back to see whether the press still stands.
                SendMessage(BM_SETSTATE, TRUE);
                return 0;
            }
            break;
        case WM_LBUTTONUP:
            if (m_bPressedUnfocused) {
                // Must be cleared before the capture is released: that sends WM_CAPTURECHANGED at
                // once, which would otherwise be taken for a cancelled press.
                m_bPressedUnfocused = FALSE;
                const bool pushed = (SendMessage(BM_GETSTATE) & BST_PUSHED) != 0;
                SendMessage(BM_SETSTATE, FALSE);
                ::ReleaseCapture();
                CRect client;
                GetClientRect(&client);
                const POINT at = {static_cast<short>(LOWORD(lparam)),
                                  static_cast<short>(HIWORD(lparam))};
                // A release outside the button cancels the click, as with a system button. The
                // parent is told last, when state and capture are already restored, so its handler
                // may open a dialog.
                if (pushed && client.PtInRect(at)) {
                    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND,
                                   MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED),
                                   reinterpret_cast<LPARAM>(m_hWnd));
                }
                return 0;
            }
            break;
        case WM_CAPTURECHANGED:
            // Another window took the capture, so the press ends without a click.
            if (m_bPressedUnfocused && reinterpret_cast<HWND>(lparam) != m_hWnd) {
                m_bPressedUnfocused = FALSE;
                SendMessage(BM_SETSTATE, FALSE);
            }
            break;
        default:
            break;
    }
    return CButton::WindowProc(message, wparam, lparam);
}

void CPictureButton::DrawFaceBackground(HDC target, CDC& client_dc, const CRect& client) {
    CRect window;
    GetWindowRect(&window);
    // If no background is drawn, the pixels now on screen in the button's area serve as one.
    if (!m_background.Draw(target, client_dc, window, window.Width(), window.Height())) {
        ::BitBlt(target, 0, 0, client.Width(), client.Height(), client_dc, 0, 0, SRCCOPY);
    }
}

BOOL CPictureButton::RenderFace(StateSlot& slot, int font_style, CDC& client_dc,
                                const CRect& client) {
    slot.face.Create(client_dc, client.Width(), client.Height());
    DrawFaceBackground(slot.face, client_dc, client);
    // A negative id means no picture. The face then counts as failed, although its background has
    // been drawn.
    ImagePtr image = slot.image_id < 0 ? nullptr : LoadPngImage(UINT(slot.image_id));
    if (!image) {
        return FALSE;
    }
    Graphics graphics(slot.face.dc());
    // The whole picture is stretched to the client area: one 100 pixels wide on a button of 200 is
    // doubled in width. The caption follows, so it lies on top.
    graphics.DrawImage(image.get(), MakeRectF(0, 0, REAL(client.Width()), REAL(client.Height())), 0,
                       0, REAL(image->GetWidth()), REAL(image->GetHeight()), UnitPixel);
    if (!m_strCaption.IsEmpty()) {
        SolidBrush brush{Color(slot.caption_colour)};
        Font font(GetFontFamily(), m_fFontSize, font_style, m_nFontUnit);
        graphics.DrawString(m_strCaption, -1, &font,
                            MakeRectF(0, 0, REAL(client.Width()), REAL(client.Height())),
                            m_pStringFormat, &brush);
    }
    return TRUE;
}

BOOL CPictureButton::RenderStates() {
    // Cleared before the work, so a failed rendering is not repeated at each draw; a setter has to
    // mark the faces again.
    m_bNeedsRender = FALSE;
    CRect client;
    GetClientRect(&client);
    CClientDC client_dc(this);
    for (int i = 0; i < 4; ++i) {
        // One missing picture fails the whole set, and DrawItem then paints nothing.
        if (!RenderFace(m_slots[i], i == kHover ? m_nHoverFontStyle : m_nFontStyle, client_dc,
                        client)) {
            return FALSE;
        }
    }
    return TRUE;
}

void CPictureButton::DrawItem(LPDRAWITEMSTRUCT item) {
    if (m_bNeedsRender) {
        m_bRendered = RenderStates();
    }
    if (!m_bRendered) {
        return;
    }
    int face;
    // A latched button looks pressed with or without the pointer over it. Away from the pointer,
    // disabled comes before latched, so a button that is both shows the disabled face.
    if (m_bHover) {
        face = (item->itemState & ODS_SELECTED) ? kPressed : (m_bLatched ? kPressed : kHover);
    } else {
        face = (item->itemState & ODS_DISABLED) ? kDisabled : (m_bLatched ? kPressed : kNormal);
    }
    CRect rect(item->rcItem);
    ::BitBlt(item->hDC, 0, 0, rect.Width(), rect.Height(), m_slots[face].face, 0, 0, SRCCOPY);
    // The focus mark goes on the target and not into the stored face, so it vanishes with the next
    // copy. DrawFocusRect inverts pixels and needs that fresh copy beneath it.
    if (item->itemState & ODS_FOCUS) {
        CRect focus = rect;
        focus.DeflateRect(1, 1);
        ::DrawFocusRect(item->hDC, &focus);
    }
}

void CPictureButton::OnMouseMove(UINT, CPoint) {
    if (!m_bTracking) {
        // Asks for one hover notice after 1 ms and one leave notice. The request ends with the
        // leave, so OnMouseLeave clears the flag and the next move asks again.
        TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
        m_bTracking = TrackMouseEvent(&track);
        // Under Wine the request succeeds without tracking anything when the pointer has left
        // the button by the time its move is handled, and then no leave ever comes: tracking
        // holds only while the button is the tracked window, and the next move asks again.
        TRACKMOUSEEVENT query = {sizeof query, TME_QUERY, nullptr, 0};
        if (m_bTracking && TrackMouseEvent(&query) && query.hwndTrack != m_hWnd) {
            m_bTracking = FALSE;
        }
    }
    // The system's button also needs the move, to update its pushed state while a press is held.
    Default();
}

BOOL CPictureButton::OnEraseBkgnd(CDC*) {
    // DrawItem covers the area with a finished face, and erasing first would flicker.
    return TRUE;
}

void CPictureButton::OnMouseHover(UINT, CPoint) {
    m_bHover = TRUE;
    Invalidate(TRUE);
}

void CPictureButton::OnMouseLeave() {
    m_bHover = FALSE;
    m_bTracking = FALSE;
    // A latched face is the pressed one both before and after the leave, so no repaint is needed.
    if (!m_bLatched) {
        Invalidate(FALSE);
    }
}

void CPictureButton::OnSetFocus(CWnd*) {
    Default();
    Invalidate(FALSE);
}

void CPictureButton::OnKillFocus(CWnd*) {
    Default();
    m_bHover = FALSE;
    Invalidate(FALSE);
}

DefaultButton::DefaultButton() {
    // Pictures and colours are given in the order hover, normal, pressed, disabled, so the grey
    // caption belongs to the disabled face.
    SetStateImages(IDP_BUTTON_HOVER, IDP_BUTTON_NORMAL, IDP_BUTTON_PRESSED, IDP_BUTTON_DISABLED);
    SetTextColors(0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF808080u);
    m_bNeedsRender = TRUE;
    SetFontName(L"Tahoma");
    m_nFontStyle = 0;
}

ChildPictureButton::ChildPictureButton() {
    CClientDC screen(nullptr);
    m_overlayDC.CreateCompatibleDC(&screen);
    m_overlayBitmap.CreateCompatibleBitmap(&screen, 1, 1);
}

ChildPictureButton::~ChildPictureButton() {
    m_overlayDC.DeleteDC();
    m_overlayBitmap.DeleteObject();
}

void ChildPictureButton::DrawItem(LPDRAWITEMSTRUCT item) {
    CRect mine, parent;
    GetWindowRect(&mine);
    ::GetWindowRect(::GetParent(m_hWnd), &parent);
    // The origin is the button's offset from the parent's window corner, title bar included: a
    // button at (130, 90) in a parent at (100, 50) gives (30, 40). It must be set before the base
    // class renders.
    SetBackground(0, IDP_CHILD_BUTTON_BACKGROUND, mine.left - parent.left, mine.top - parent.top);
    CPictureButton::DrawItem(item);
    // The state is asked for at each draw and the overlay stays out of the stored faces, so a
    // change needs a repaint but no new rendering. Values other than 1 and 2 draw no overlay.
    int state = m_pOverlaySource ? m_pOverlaySource->GetOverlayState() : 0;
    if (state == 1 || state == 2) {
        CWindowDC dc(this);
        DrawPngAt(dc, state == 1 ? IDP_OVERLAY_ONE : IDP_OVERLAY_TWO, 0, 0);
    }
}

BEGIN_MESSAGE_MAP(CClickableStatic, CStatic)
ON_WM_SETCURSOR()
END_MESSAGE_MAP()

void CClickableStatic::SetClickable(BOOL clickable) {
    m_bClickable = clickable;
    // The style decides whether the control takes the mouse at all; without it, clicks and cursor
    // requests go to the window behind.
    if (clickable) {
        ModifyStyle(0, SS_NOTIFY);
    } else {
        ModifyStyle(SS_NOTIFY, 0);
    }
}

// The clickable flag need not be tested, because a static without SS_NOTIFY is transparent to the
// mouse and does not get this message for itself.
BOOL CClickableStatic::OnSetCursor(CWnd*, UINT, UINT) {
    ::SetCursor(::LoadCursor(nullptr, IDC_HAND));
    return TRUE;
}
