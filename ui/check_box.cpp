/*
 * Replaces a button's drawing and check state with its own while leaving the native button to
 * process input. Handlers copy the flags into a checkbox::Machine, let it choose the next picture,
 * store the flags back, show the picture and then call Default. The pictures are rendered into
 * memory contexts at the first paint, and later state changes just copy one to the screen.
 * Captions, colours, images and the background therefore have to be set before that paint. The
 * focus rectangle is drawn on top, tracked by a flag that all check boxes share.
 */
#include "ui/check_box.h"

#include "res/ui_toolkit_ids.h"
#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CCustomCheckBox, CButton)

BYTE CCustomCheckBox::s_bFocusDrawn = 0;

BEGIN_MESSAGE_MAP(CCustomCheckBox, CButton)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_ENABLE()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONDBLCLK()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_MESSAGE(WM_MOUSEHOVER, OnMouseHover)
ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
ON_MESSAGE(BM_GETCHECK, OnGetCheckMessage)
ON_MESSAGE(BM_SETCHECK, OnSetCheckMessage)
END_MESSAGE_MAP()

CCustomCheckBox::CCustomCheckBox() : SkinnedFont(10.0f) {
    // GDI+ has to be running before a StringFormat can be created.
    GdiplusStarter::Ensure();
    m_pFormat = new StringFormat();
    m_pFormat->SetAlignment(StringAlignmentNear);
    m_pFormat->SetLineAlignment(StringAlignmentCenter);
}

CCustomCheckBox::~CCustomCheckBox() {
    ReleaseStates();
    delete m_pFormat;
}

void CCustomCheckBox::ReleaseStates() {
    for (auto& state : m_stateDC) {
        state.Release();
    }
}

FontFamily* CCustomCheckBox::GetFontFamily() {
    return FontFamilyFor(m_hWnd);
}
bool CCustomCheckBox::SetCaption(LPCWSTR caption) {
    m_strCaption = caption;
    return true;
}
bool CCustomCheckBox::SetTextColor(ARGB colour) {
    m_textColor = colour;
    return true;
}
bool CCustomCheckBox::SetDefaultTextColor() {
    return SetTextColor(0xFF202020u);
}
bool CCustomCheckBox::SetStateImages(UINT checked, UINT unchecked) {
    // Even indexes take the checked image and odd ones the unchecked image: 0 and 1 form the first
    // pair, 2 and 3 the next. kStates must stay even, or the last i + 1 would run past the array.
    for (int i = 0; i < kStates; i += 2) {
        m_stateIds[i] = checked;
        m_stateIds[i + 1] = unchecked;
    }
    return true;
}
bool CCustomCheckBox::SetDefaultStateImages() {
    return SetStateImages(IDP_CHECK_CHECKED, IDP_CHECK_UNCHECKED);
}
bool CCustomCheckBox::SetBackground(UINT png_id, int origin_x, int origin_y) {
    m_background.SetImage(0, png_id, origin_x, origin_y);
    return true;
}
bool CCustomCheckBox::SetRightToLeft() {
    // With this flag, near alignment means the right-hand edge. Call it after the control is
    // subclassed, since PreSubclassWindow sets m_bBoxOnRight again from the window styles.
    m_pFormat->SetFormatFlags(StringFormatFlagsDirectionRightToLeft);
    m_bBoxOnRight = 1;
    return true;
}
bool CCustomCheckBox::SetCheck(bool checked) {
    m_bChecked = checked ? 1 : 0;
    SetDrawState(checked ? checkbox::kChecked : checkbox::kUnchecked);
    return true;
}

void CCustomCheckBox::PreSubclassWindow() {
    DWORD style = GetStyle();
    // The conditional operator binds more loosely than ||, so either style puts the box on the
    // right.
    m_bBoxOnRight = (style & BS_LEFTTEXT) || (GetExStyle() & WS_EX_RIGHT) ? 1 : 0;
    m_bMultiLine = (style & BS_MULTILINE) ? TRUE : FALSE;
    // The window's text replaces a caption set before subclassing.
    GetWindowText(m_strCaption);
    if (!IsWindowEnabled()) {
        m_bDisabled = 1;
        m_nDrawState = checkbox::kUncheckedDisabled;
    }
    // The button type sits in the low style bits: a check box (2) or automatic check box (3) ORed
    // with BS_OWNERDRAW (0x0B) gives exactly 0x0B, so no old bits need removing.
    ModifyStyle(0, BS_OWNERDRAW);
}

BOOL CCustomCheckBox::PreTranslateMessage(MSG* msg) {
    // A double click is two clicks.
    if (msg->message == WM_LBUTTONDBLCLK) {
        msg->message = WM_LBUTTONDOWN;
    }
    return CButton::PreTranslateMessage(msg);
}

// Returns a copy: what a handler changes in it is lost unless it goes back through Store.
checkbox::Machine CCustomCheckBox::Machine() const {
    checkbox::Machine m;
    m.checked = m_bChecked != 0;
    m.disabled = m_bDisabled != 0;
    m.pointer_inside = m_bPointerInside != 0;
    m.space_held = m_bSpaceHeld != 0;
    m.mouse_held = m_bMouseHeld != 0;
    m.has_focus = m_bHasFocus != 0;
    return m;
}

// Handlers call this before Show, because SetDrawState reads m_bHasFocus to decide whether to draw
// the focus rectangle.
void CCustomCheckBox::Store(const checkbox::Machine& m) {
    m_bChecked = m.checked;
    m_bDisabled = m.disabled;
    m_bPointerInside = m.pointer_inside;
    m_bSpaceHeld = m.space_held;
    m_bMouseHeld = m.mouse_held;
    m_bHasFocus = m.has_focus;
}

void CCustomCheckBox::Show(int state) {
    if (state != checkbox::kNoChange) {
        SetDrawState(state);
    }
}

void CCustomCheckBox::DrawFocus(CDC* dc) {
    dc->DrawFocusRect(&m_focusRect);
}

void CCustomCheckBox::SetDrawState(int state) {
    if (state == m_nDrawState || state < 0 || state >= kStates) {
        return;
    }
    m_nDrawState = state;
    // Without a window the new state is just remembered, and the first paint shows it.
    if (!m_hWnd) {
        return;
    }
    CClientDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (m_bRendered) {
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_stateDC[state], 0, 0, SRCCOPY);
    }
    // Copying the picture has wiped the focus rectangle, so it is drawn again.
    if (m_bHasFocus) {
        s_bFocusDrawn = 1;
        DrawFocus(&dc);
    }
}

void CCustomCheckBox::OnPaint() {
    if (m_bHasFocus) {
        CClientDC own(this);
        s_bFocusDrawn = 1;
        DrawFocus(&own);
    }
    CPaintDC dc(this);
    // Rendering waits for the first paint because it needs the window's client size.
    if (!m_bRendered) {
        RenderStates();
    }
    if (m_bRendered) {
        CRect client;
        GetClientRect(&client);
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_stateDC[m_nDrawState], 0, 0, SRCCOPY);
    }
    if (m_bHasFocus) {
        s_bFocusDrawn = 1;
        DrawFocus(&dc);
    }
}

BOOL CCustomCheckBox::RenderStates() {
    Font font(GetFontFamily(), m_fFontSize, m_nFontStyle, Unit(m_nUnit));
    m_nLineHeight = checkbox::LineHeight(font.GetSize(), m_nBoxSize);
    for (int i = 0; i < kStates; ++i) {
        if (!RenderState(i)) {
            return FALSE;  // the next paint tries again
        }
    }
    m_bRendered = TRUE;
    // The background is needed while the state contexts are being created. Releasing it only after
    // every state succeeded keeps it available for another attempt.
    m_background.Release();
    return TRUE;
}

BOOL CCustomCheckBox::RenderState(int index) {
    // Loaded first, so a missing image ends the attempt before a context is created for this
    // state.
    ImagePtr box = LoadPngImage(m_stateIds[index]);
    if (!box) {
        return FALSE;
    }
    CRect client;
    GetClientRect(&client);
    if (!m_stateDC[index].dc()) {
        CClientDC own(this);
        m_stateDC[index].Create(own, client.Width(), client.Height());
        m_background.DrawBehindClient(m_hWnd, m_stateDC[index]);
    }
    bool has_caption = !m_strCaption.IsEmpty();
    checkbox::CaptionLayout l =
        checkbox::LayoutCaption(client.left, client.top, client.right, client.bottom, m_nLineHeight,
                                m_nBoxSize, m_bBoxOnRight != 0, m_bMultiLine != FALSE, has_caption);
    {
        Graphics graphics(m_stateDC[index].dc());
        graphics.DrawImage(box.get(), l.box_x, l.box_y, m_nBoxSize, m_nBoxSize);
        if (has_caption) {
            Font font(GetFontFamily(), m_fFontSize, m_nFontStyle, Unit(m_nUnit));
            // The braces matter: with parentheses this line would declare a function taking a
            // Color instead of a brush.
            SolidBrush brush{Color(m_textColor)};
            graphics.DrawString(
                m_strCaption, m_strCaption.GetLength(), &font,
                MakeRectF(REAL(l.band_left), REAL(l.band_top), REAL(l.band_right - l.band_left),
                          REAL(l.band_bottom - l.band_top)),
                m_pFormat, &brush);
        }
    }
    // The layout does not depend on the state, so each pass stores the same rectangle and one
    // field serves all states.
    m_focusRect = CRect(l.focus_left, l.focus_top, l.focus_right, l.focus_bottom);
    return TRUE;
}

void CCustomCheckBox::OnEnable(BOOL enable) {
    checkbox::Machine m = Machine();
    int state = m.Enable(enable != FALSE, m_nDrawState);
    Store(m);
    Show(state);
    Default();
}

void CCustomCheckBox::OnKeyDown(UINT key, UINT, UINT) {
    checkbox::Machine m = Machine();
    // Read before KeyDown can change the flag. Pressing another key while the space bar is down,
    // for instance, counts as cancelling.
    bool cancelled = m.space_held && key != VK_SPACE;
    int state = m.KeyDown(key == VK_SPACE);
    Store(m);
    Show(state);
    Default();
    if (cancelled && !m_bMouseHeld && ::GetCapture() == m_hWnd) {
        // The button took the pointer for the space bar's press; giving it back ends that
        // press, so the space bar's release sends no click for a toggle that did not happen.
        ::ReleaseCapture();
    }
}

void CCustomCheckBox::OnKeyUp(UINT key, UINT, UINT) {
    checkbox::Machine m = Machine();
    int state = m.KeyUp(key == VK_SPACE);
    Store(m);
    Show(state);
    Default();
}

void CCustomCheckBox::OnLButtonDown(UINT, CPoint) {
    checkbox::Machine m = Machine();
    int state = m.LButtonDown();
    Store(m);
    Show(state);
    Default();
}

void CCustomCheckBox::OnMouseMove(UINT, CPoint point) {
    CRect client;
    GetClientRect(&client);
    checkbox::Machine m = Machine();
    // While the button holds the mouse capture, moves outside it arrive here as well, hence the
    // test against the client area.
    int state = m.MouseMove(client.PtInRect(point) != FALSE);
    Store(m);
    Show(state);
    // A tracking request ends once its message is sent, so every move asks again. The last value
    // is the hover time, one millisecond.
    TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
    TrackMouseEvent(&track);
    Default();
}

void CCustomCheckBox::OnLButtonUp(UINT, CPoint) {
    checkbox::Machine m = Machine();
    int state = m.LButtonUp();
    Store(m);
    Show(state);
    // The native button notifies its parent from within Default. As the flags are already stored,
    // a parent that asks for the check state in its click handler gets the new one.
    Default();
}

LRESULT CCustomCheckBox::OnMouseHover(WPARAM, LPARAM) {
    // The machine is a temporary, here and in OnMouseLeave: these messages may change the picture
    // but leave the stored flags alone.
    Show(Machine().Hover());
    return 0;
}

LRESULT CCustomCheckBox::OnMouseLeave(WPARAM, LPARAM) {
    Show(Machine().Leave());
    return 0;
}

void CCustomCheckBox::OnSetFocus(CWnd*) {
    m_bHasFocus = 1;
    // Drawing an XOR rectangle twice would erase it. When focus moves between two check boxes, the
    // loser gets its message first and clears the shared flag, so the newcomer draws.
    if (!s_bFocusDrawn) {
        s_bFocusDrawn = 1;
        CClientDC dc(this);
        DrawFocus(&dc);
    }
    Default();
}

void CCustomCheckBox::OnKillFocus(CWnd*) {
    // The focus rectangle is XOR-drawn: take it off while it is on screen, before a redraw
    // (space bar released by the focus change) paints the box without it.
    if (s_bFocusDrawn) {
        s_bFocusDrawn = 0;
        CClientDC dc(this);
        DrawFocus(&dc);
    }
    checkbox::Machine m = Machine();
    int state = m.FocusLost();
    Store(m);
    Show(state);
    Default();
}

// The button itself is owner-drawn and keeps no check state: the messages answer ours.
LRESULT CCustomCheckBox::OnGetCheckMessage(WPARAM, LPARAM) {
    return m_bChecked ? BST_CHECKED : BST_UNCHECKED;
}

LRESULT CCustomCheckBox::OnSetCheckMessage(WPARAM state, LPARAM) {
    // BST_INDETERMINATE counts as unchecked, since there are just two check states.
    SetCheck(state == BST_CHECKED);
    return 0;
}
