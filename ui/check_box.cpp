#include "ui/check_box.h"

#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CCustomCheckBox, CButton)
IMPLEMENT_DYNAMIC(RadioBox, CButton)

BYTE CCustomCheckBox::s_bFocusDrawn = 0;

// ---------------------------------------------------------------------------------------------
// Check box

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
END_MESSAGE_MAP()

CCustomCheckBox::CCustomCheckBox() {
    GdiplusStarter::Ensure();
    m_pFormat = new StringFormat();
    m_pFormat->SetAlignment(StringAlignmentNear);
    m_pFormat->SetLineAlignment(StringAlignmentCenter);
}

CCustomCheckBox::~CCustomCheckBox() {
    ReleaseStates();
    delete m_pFontFamily;
    delete m_pFormat;
}

void CCustomCheckBox::ReleaseStates() {
    for (auto& state : m_stateDC) {
        state.Release();
    }
}

bool CCustomCheckBox::SetFontName(LPCWSTR face) {
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(face);
    return m_pFontFamily != nullptr;
}
bool CCustomCheckBox::SetFontSize(float points) {
    m_fFontSize = ScaleFontPoints(points);
    return true;
}
bool CCustomCheckBox::SetFontStyle(int style) {
    m_nFontStyle = style;
    return true;
}
bool CCustomCheckBox::SetFontUnit(int unit) {
    m_nUnit = unit;
    return true;
}
FontFamily* CCustomCheckBox::GetFontFamily() {
    if (!m_pFontFamily) {
        m_pFontFamily = NewDefaultFontFamily(m_hWnd);
    }
    return m_pFontFamily;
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
    for (int i = 0; i < kStates; i += 2) {
        m_stateIds[i] = checked;
        m_stateIds[i + 1] = unchecked;
    }
    return true;
}
bool CCustomCheckBox::SetDefaultStateImages() {
    return SetStateImages(323, 324);
}
bool CCustomCheckBox::SetBackground(UINT png_id, int origin_x, int origin_y) {
    m_background.SetImage(0, png_id, origin_x, origin_y);
    return true;
}
bool CCustomCheckBox::SetRightToLeft() {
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
    m_bBoxOnRight = (style & BS_LEFTTEXT) || (GetExStyle() & WS_EX_RIGHT) ? 1 : 0;
    m_bMultiLine = (style & BS_MULTILINE) ? TRUE : FALSE;
    GetWindowText(m_strCaption);
    if (!IsWindowEnabled()) {
        m_bDisabled = 1;
        m_nDrawState = checkbox::kUncheckedDisabled;
    }
    ModifyStyle(0, BS_OWNERDRAW);
}

BOOL CCustomCheckBox::PreTranslateMessage(MSG* msg) {
    // A double click is two clicks.
    if (msg->message == WM_LBUTTONDBLCLK) {
        msg->message = WM_LBUTTONDOWN;
    }
    return CButton::PreTranslateMessage(msg);
}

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
    if (!m_hWnd) {
        return;
    }
    CClientDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (m_bRendered) {
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_stateDC[state], 0, 0, SRCCOPY);
    }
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
    m_background.Release();
    return TRUE;
}

void CCustomCheckBox::DrawBackground(HDC target) {
    CRect window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    CClientDC own(this);
    if (!m_background.Draw(target, own, window, client.Width(), client.Height())) {
        ::BitBlt(target, 0, 0, client.Width(), client.Height(), own, 0, 0, SRCCOPY);
    }
}

BOOL CCustomCheckBox::RenderState(int index) {
    ImagePtr box = LoadPngImage(m_stateIds[index]);
    if (!box) {
        return FALSE;
    }
    CRect client;
    GetClientRect(&client);
    if (!m_stateDC[index].dc()) {
        CClientDC own(this);
        m_stateDC[index].Create(own, client.Width(), client.Height());
        DrawBackground(m_stateDC[index]);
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
            SolidBrush brush{Color(m_textColor)};
            graphics.DrawString(
                m_strCaption, m_strCaption.GetLength(), &font,
                MakeRectF(REAL(l.band_left), REAL(l.band_top), REAL(l.band_right - l.band_left),
                          REAL(l.band_bottom - l.band_top)),
                m_pFormat, &brush);
        }
    }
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
    int state = m.MouseMove(client.PtInRect(point) != FALSE);
    Store(m);
    Show(state);
    TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
    TrackMouseEvent(&track);
    Default();
}

void CCustomCheckBox::OnLButtonUp(UINT, CPoint) {
    checkbox::Machine m = Machine();
    int state = m.LButtonUp();
    Store(m);
    Show(state);
    Default();
}

LRESULT CCustomCheckBox::OnMouseHover(WPARAM, LPARAM) {
    Show(Machine().Hover());
    return 0;
}

LRESULT CCustomCheckBox::OnMouseLeave(WPARAM, LPARAM) {
    Show(Machine().Leave());
    return 0;
}

void CCustomCheckBox::OnSetFocus(CWnd*) {
    m_bHasFocus = 1;
    if (!s_bFocusDrawn) {
        s_bFocusDrawn = 1;
        CClientDC dc(this);
        DrawFocus(&dc);
    }
    Default();
}

void CCustomCheckBox::OnKillFocus(CWnd*) {
    checkbox::Machine m = Machine();
    int state = m.FocusLost();
    Store(m);
    Show(state);
    if (s_bFocusDrawn) {
        s_bFocusDrawn = 0;
        CClientDC dc(this);
        DrawFocus(&dc);
    }
    Default();
}

// ---------------------------------------------------------------------------------------------
// Radio box

void RadioBox::Slot::Clear() {
    bitmap.DeleteObject();
    info = BITMAP{};
    delete image;
    image = nullptr;
    kind = kEmpty;
}

int RadioBox::Slot::Width() const {
    if (kind == kBitmap) {
        return info.bmWidth;
    }
    return kind == kImage ? int(image->GetWidth()) : 0;
}

int RadioBox::Slot::Height() const {
    if (kind == kBitmap) {
        return info.bmHeight;
    }
    return kind == kImage ? int(image->GetHeight()) : 0;
}

BEGIN_MESSAGE_MAP(RadioBox, CButton)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_MESSAGE(WM_MOUSEHOVER, OnMouseHover)
ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
END_MESSAGE_MAP()

RadioBox::RadioBox() {
    GdiplusStarter::Ensure();
    m_pFontFamily = new FontFamily(L"Calibri");
    m_pFont = new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, Unit(m_nFontUnit));
    m_pFormat = new StringFormat();
}

RadioBox::~RadioBox() {
    for (auto& slot : m_slots) {
        slot.Clear();
    }
    delete m_pFont;
    delete m_pFontFamily;
    delete m_pFormat;
}

BOOL RadioBox::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT normal_checked,
                          UINT hover_checked, UINT pressed_checked, UINT disabled_checked) {
    const UINT ids[8] = {normal,  normal_checked,  hover,    hover_checked,
                         pressed, pressed_checked, disabled, disabled_checked};
    int loaded = 0;
    for (int i = 0; i < 8; ++i) {
        Slot& slot = m_slots[i];
        slot.Clear();
        if (slot.bitmap.LoadBitmap(ids[i]) && slot.bitmap.GetBitmap(&slot.info)) {
            slot.kind = kBitmap;
            ++loaded;
        }
    }
    m_bImagesLoaded = loaded == 8;
    return m_bImagesLoaded;
}

BOOL RadioBox::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT normal_checked,
                          UINT hover_checked, UINT pressed_checked, UINT disabled_checked,
                          COLORREF key) {
    SetBitmaps(normal, hover, pressed, disabled, normal_checked, hover_checked, pressed_checked,
               disabled_checked);
    m_bTransparent = TRUE;
    m_colourKey = key;
    return m_bImagesLoaded;
}

BOOL RadioBox::SetImages(LPCWSTR type, UINT normal, UINT hover, UINT pressed, UINT disabled,
                         UINT normal_checked, UINT hover_checked, UINT pressed_checked,
                         UINT disabled_checked) {
    const UINT ids[8] = {normal,  normal_checked,  hover,    hover_checked,
                         pressed, pressed_checked, disabled, disabled_checked};
    int loaded = 0;
    for (int i = 0; i < 8; ++i) {
        Slot& slot = m_slots[i];
        slot.Clear();
        if (LoadResourceImage(type, ids[i], &slot.image)) {
            slot.kind = kImage;
            ++loaded;
        }
    }
    m_bImagesLoaded = loaded == 8;
    return m_bImagesLoaded;
}

void RadioBox::SetTextColor(COLORREF colour) {
    m_textColor = colour;
    if (m_hWnd) {
        Invalidate(TRUE);
    }
}

int RadioBox::PickSlot() const {
    UINT state = GetState();
    int checked = (state & 3) != 0 ? 1 : 0;
    int pair;
    if (state & BST_PUSHED) {
        pair = 2;
    } else if (!IsWindowEnabled()) {
        pair = 3;
    } else if (m_bHover) {
        pair = 1;
    } else {
        pair = 0;
    }
    return pair * 2 + checked;
}

HFONT RadioBox::CreateCaptionFont(HDC dc) const {
    LOGFONTW logfont = {};
    if (m_pFont && m_pFont->native()) {
        Graphics graphics(dc);
        if (DllExports::GdipGetLogFontW(m_pFont->native(), graphics.native(), &logfont) == Ok) {
            return CreateFontIndirectW(&logfont);
        }
    }
    return nullptr;
}

void RadioBox::DrawSlot(HDC dc, const Slot& slot, int width, int height) {
    if (slot.kind == kBitmap) {
        ScopedHdc source(::CreateCompatibleDC(dc));
        ScopedSelectObject select(source.get(), slot.bitmap.m_hObject);
        ::SetStretchBltMode(dc, COLORONCOLOR);
        ::StretchBlt(dc, 0, 0, width, height, source.get(), 0, 0, slot.Width(), slot.Height(),
                     SRCCOPY);
    } else if (slot.kind == kImage) {
        Graphics graphics(dc);
        graphics.DrawImage(slot.image, 0, 0, width, height);
    }
}

void RadioBox::OnPaint() {
    if (!m_bImagesLoaded) {
        Default();
        return;
    }
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!m_bBackgroundMade) {
        m_bgDC.Create(dc, client.Width(), client.Height());
        CDC::FromHandle(m_bgDC)->FillSolidRect(0, 0, client.Width(), client.Height(), RGB(0, 0, 0));
        m_bBackgroundMade = TRUE;
    }
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_bgDC, 0, 0, SRCCOPY);

    const Slot& slot = m_slots[PickSlot()];
    // Scaled to the client height.
    int height = slot.Height() > 0 ? client.Height() : 0;
    int width = slot.Height() > 0 ? client.Height() * slot.Width() / slot.Height() : 0;
    if (width > 0 && height > 0) {
        if (m_bTransparent) {
            MemoryDC colour, mask;
            colour.Create(dc, width, height);
            CDC::FromHandle(colour)->FillSolidRect(0, 0, width, height, m_colourKey);
            DrawSlot(colour, slot, width, height);
            mask.Create(dc, width, height, true);
            ::SetBkColor(colour, m_colourKey);
            ::BitBlt(mask, 0, 0, width, height, colour, 0, 0, SRCCOPY);  // key pixels white
            // Key pixels of the picture become black, so that OR leaves the destination there
            // (mask bits 1 turn into the background colour, 0 into the text colour).
            ::SetBkColor(colour, RGB(0, 0, 0));
            ::SetTextColor(colour, RGB(255, 255, 255));
            ::BitBlt(colour, 0, 0, width, height, mask, 0, 0, SRCAND);
            dc.SetBkColor(RGB(255, 255, 255));
            dc.SetTextColor(RGB(0, 0, 0));
            ::BitBlt(dc, client.left, client.top, width, height, mask, 0, 0, SRCAND);
            ::BitBlt(dc, client.left, client.top, width, height, colour, 0, 0, SRCPAINT);
        } else if (slot.kind == kBitmap) {
            ScopedHdc source(::CreateCompatibleDC(dc));
            ScopedSelectObject select(source.get(), slot.bitmap.m_hObject);
            ::StretchBlt(dc, client.left, client.top, width, client.Height(), source.get(), 0, 0,
                         slot.Width(), slot.Height(), SRCCOPY);
        } else {
            // Over a copy of the destination, mirrored back for a right-to-left layout.
            MemoryDC copy;
            copy.Create(dc, width + 1, height);
            ::BitBlt(copy, 0, 0, width + 1, height, dc, 0, 0, SRCCOPY);
            {
                Graphics graphics(copy.dc());
                graphics.DrawImage(slot.image, 1, 0, width, height);
            }
            if (dc.GetLayout() & LAYOUT_RTL) {
                ::StretchBlt(dc, width, 0, -(width + 1), height, copy, 0, 0, width + 1, height,
                             SRCCOPY);
            } else {
                ::BitBlt(dc, 0, 0, width + 1, height, copy, 0, 0, SRCCOPY);
            }
        }
    }

    CString text;
    GetWindowText(text);
    if (!text.IsEmpty()) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(m_textColor);
        ScopedGdiObject<HFONT> font(CreateCaptionFont(dc));
        ScopedSelectObject select(dc, font.get());
        SIZE extent = {};
        GetTextExtentPoint32W(dc, text, text.GetLength(), &extent);
        int y = client.top + (client.Height() - extent.cy) / 2;
        UINT flags = DST_PREFIXTEXT | (IsWindowEnabled() ? 0 : DSS_DISABLED);
        DrawStateW(dc, nullptr, nullptr, LPARAM(LPCWSTR(text)), WPARAM(text.GetLength()), width + 2,
                   y, 0, 0, flags);
    }
}

void RadioBox::OnMouseMove(UINT, CPoint) {
    if (!m_bTracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
        m_bTracking = TrackMouseEvent(&track);
    }
    Default();
}

LRESULT RadioBox::OnMouseHover(WPARAM, LPARAM) {
    m_bHover = TRUE;
    Invalidate(TRUE);
    return 0;
}

LRESULT RadioBox::OnMouseLeave(WPARAM, LPARAM) {
    m_bHover = FALSE;
    m_bTracking = FALSE;
    Invalidate(TRUE);
    return 0;
}
