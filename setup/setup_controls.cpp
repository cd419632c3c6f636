#include "setup/setup_controls.h"

#include "setup/portable/wizard_logic.h"
#include "ui/png_resources.h"

using namespace Gdiplus;

namespace cvrsetup {

IMPLEMENT_DYNAMIC(CPictureButton, CButton)
IMPLEMENT_DYNAMIC(CCustomStatic, ChildStatic)
// The base has the same name in the global namespace.
const CRuntimeClass CCustomCheckBox::classCCustomCheckBox = {
    "CCustomCheckBox", int(sizeof(CCustomCheckBox)), nullptr,
    &::CCustomCheckBox::classCCustomCheckBox};
const CRuntimeClass* CCustomCheckBox::GetRuntimeClass() const {
    return &classCCustomCheckBox;
}
IMPLEMENT_DYNAMIC(CBaseDialog, CDialogExt)

// ---------------------------------------------------------------------------------------------
// Skin background

void SkinBackground::Render(CWnd& control, int png, int x, int y, int mode) {
    png_id = png;
    origin_x = x;
    origin_y = y;
    origin_mode = mode;
    if (dc.m_hDC || !control.m_hWnd) {
        return;
    }
    Image* image = nullptr;
    if (!LoadPngImage(UINT(png), &image)) {
        return;
    }
    CRect window;
    control.GetWindowRect(&window);
    CPoint source = SkinSourcePoint(mode, CPoint(x, y), window);
    CClientDC own(&control);
    dc.CreateCompatibleDC(&own);
    bitmap.CreateCompatibleBitmap(&own, int(image->GetWidth()), int(image->GetHeight()));
    old = dc.SelectObject(static_cast<HGDIOBJ>(bitmap.m_hObject));
    {
        Graphics graphics(dc.m_hDC);
        graphics.DrawImage(image, MakeRectF(0, 0, REAL(window.Width()), REAL(window.Height())),
                           REAL(source.x), REAL(source.y), REAL(window.Width()),
                           REAL(window.Height()), UnitPixel);
    }
    delete image;
}

void SkinBackground::Release() {
    if (dc.m_hDC && old) {
        dc.SelectObject(old);
    }
    old = nullptr;
    dc.DeleteDC();
    bitmap.DeleteObject();
}

// ---------------------------------------------------------------------------------------------
// Picture button

void CPictureButton::Slot::Release() {
    if (dc.m_hDC && old) {
        dc.SelectObject(old);
    }
    old = nullptr;
    dc.DeleteDC();
    bitmap.DeleteObject();
}

BEGIN_MESSAGE_MAP(CPictureButton, CButton)
ON_WM_MOUSEMOVE()
ON_WM_ERASEBKGND()
ON_WM_MOUSELEAVE()
ON_WM_MOUSEHOVER()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CPictureButton::CPictureButton() {
    GdiplusStarter::Ensure();
    m_pStringFormat = new StringFormat();
    m_pStringFormat->SetAlignment(StringAlignmentCenter);
    m_pStringFormat->SetLineAlignment(StringAlignmentCenter);
}

CPictureButton::~CPictureButton() {
    delete m_pFontFamily;
    for (Slot& slot : m_slots) {
        slot.Release();
    }
    delete m_pStringFormat;
}

void CPictureButton::SetBackground(int png_id, int origin_x, int origin_y, int origin_mode) {
    m_background.Render(*this, png_id, origin_x, origin_y, origin_mode);
}

void CPictureButton::SetStateImages(int hover, int normal, int pressed, int focused, int disabled) {
    const int ids[kSlots] = {hover, normal, pressed, focused, disabled};
    for (int i = 0; i < kSlots; ++i) {
        m_slots[i].png_id = ids[i];
    }
}

void CPictureButton::SetCaptionColour(ARGB colour) {
    for (Slot& slot : m_slots) {
        slot.caption_colour = colour;
    }
}

void CPictureButton::PreSubclassWindow() {
    ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
    GetWindowText(m_strCaption);
}

FontFamily* CPictureButton::GetFontFamily() {
    if (!m_pFontFamily) {
        m_pFontFamily = NewDefaultFontFamily(m_hWnd);
    }
    return m_pFontFamily;
}

BOOL CPictureButton::RenderStates() {
    CRect client;
    GetClientRect(&client);
    CClientDC own(this);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        slot.Release();
        slot.dc.CreateCompatibleDC(&own);
        slot.bitmap.CreateCompatibleBitmap(&own, client.Width(), client.Height());
        slot.old = slot.dc.SelectObject(static_cast<HGDIOBJ>(slot.bitmap.m_hObject));
        if (m_background.Ready()) {
            slot.dc.BitBlt(0, 0, client.Width(), client.Height(), &m_background.dc, 0, 0, SRCCOPY);
        }
        Image* image = nullptr;
        if (slot.png_id < 0 || !LoadPngImage(UINT(slot.png_id), &image)) {
            return FALSE;
        }
        Graphics graphics(slot.dc.m_hDC);
        graphics.DrawImage(image, 0, 0, client.Width(), client.Height());
        delete image;
        if (!m_strCaption.IsEmpty()) {
            SolidBrush brush{Color(slot.caption_colour)};
            Font font(GetFontFamily(), m_fFontSize, i == 0 ? m_nHoverFontStyle : m_nFontStyle,
                      m_nFontUnit);
            graphics.DrawString(m_strCaption, -1, &font,
                                MakeRectF(0, 0, REAL(client.Width()), REAL(client.Height())),
                                m_pStringFormat, &brush);
        }
    }
    return TRUE;
}

void CPictureButton::DrawItem(LPDRAWITEMSTRUCT item) {
    if (m_bNeedsRender) {
        m_bNeedsRender = FALSE;
        m_bRendered = RenderStates();
    }
    if (!m_bRendered) {
        return;
    }
    int slot =
        setup_logic::PickButtonSlot(m_bHover != FALSE, (item->itemState & ODS_SELECTED) != 0,
                                    m_bFocus != FALSE, (item->itemState & ODS_DISABLED) != 0);
    m_nShownSlot = slot;
    CRect rect(item->rcItem);
    ::BitBlt(item->hDC, 0, 0, rect.Width(), rect.Height(), m_slots[slot].dc.m_hDC, 0, 0, SRCCOPY);
}

BOOL CPictureButton::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd) {
        // Enter, or another key while Enter is held, activates this button: its owner gets the
        // button's own click.
        if (msg->wParam == VK_RETURN || (::GetKeyState(VK_RETURN) & 0x8000)) {
            HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
            if (!owner) {
                owner = ::GetParent(m_hWnd);
            }
            ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED),
                           LPARAM(m_hWnd));
            return TRUE;
        }
    }
    return CButton::PreTranslateMessage(msg);
}

void CPictureButton::OnMouseMove(UINT, CPoint) {
    if (!m_bTracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
        m_bTracking = TrackMouseEvent(&track);
    }
    Default();
}

void CPictureButton::OnMouseHover(UINT, CPoint) {
    m_bHover = TRUE;
    Invalidate(TRUE);
}

void CPictureButton::OnMouseLeave() {
    m_bHover = FALSE;
    m_bTracking = FALSE;
    Invalidate(FALSE);
}

void CPictureButton::OnSetFocus(CWnd*) {
    Default();
    m_bFocus = TRUE;
    Invalidate(FALSE);
}

void CPictureButton::OnKillFocus(CWnd*) {
    Default();
    m_bFocus = FALSE;
    Invalidate(FALSE);
}

// ---------------------------------------------------------------------------------------------
// Check box

BEGIN_MESSAGE_MAP(CCustomCheckBox, ::CCustomCheckBox)
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

void CCustomCheckBox::SetBackground(int origin_x, int origin_y) {
    ::CCustomCheckBox::SetBackground(kSkinPng, origin_x, origin_y);
}

void CCustomCheckBox::OnSetFocus(CWnd*) {
    Default();
}

void CCustomCheckBox::OnKillFocus(CWnd*) {
    // Losing the focus with the space bar held cancels that press.
    if (m_bSpaceHeld) {
        m_bSpaceHeld = 0;
        SetDrawState(m_bChecked ? checkbox::kChecked : checkbox::kUnchecked);
    }
    Default();
}

// ---------------------------------------------------------------------------------------------
// Dialog base

BEGIN_MESSAGE_MAP(CBaseDialog, CDialogExt)
ON_MESSAGE(WM_HELP, OnHelp)
END_MESSAGE_MAP()

CBaseDialog::CBaseDialog() : CDialogExt(kTemplateId, nullptr) {}

CBaseDialog::~CBaseDialog() {
    delete m_pTitle;
    m_pTitle = nullptr;
    m_btnClose.DestroyWindow();
    m_btnMinimize.DestroyWindow();
}

BOOL CBaseDialog::OnInitDialog() {
    if (!CDialog::OnInitDialog()) {
        return FALSE;
    }
    ScaleDialogTemplate(AfxGetResourceHandle(), m_fontState, m_hWnd, m_nTemplateId, 96.0);
    if (m_bTopMost) {
        HDC screen = ::GetDC(nullptr);
        int x = (::GetDeviceCaps(screen, HORZRES) + ::GetSystemMetrics(SM_CXBORDER)) / 2;
        int y = (::GetDeviceCaps(screen, VERTRES) + ::GetSystemMetrics(SM_CYBORDER)) / 8;
        ::ReleaseDC(nullptr, screen);
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
    } else {
        CenterWindow();
    }
    CRect client;
    GetClientRect(&client);
    if (m_bRounded) {
        HRGN region =
            ::CreateRoundRectRgn(client.left, client.top, client.right, client.bottom, 12, 12);
        ::SetWindowRgn(m_hWnd, region, TRUE);
    }
    int width = client.Width();
    m_btnClose.Create(L"Close", WS_CHILD | WS_VISIBLE | BS_CENTER,
                      CRect(width - 15, 3, width - 5, 13), this, kCloseId);
    m_btnMinimize.Create(L"Minimize", WS_CHILD | WS_VISIBLE | BS_CENTER,
                         CRect(width - 25, 3, width - 15, 13), this, kMinimizeId);
    m_pTitle = new CCustomStatic();
    m_pTitle->CreateEx(WS_EX_TRANSPARENT, L"Static", m_strTitle, WS_CHILD | WS_VISIBLE,
                       CRect(25, 8, width - 25, 32), this, kTitleId);
    m_pTitle->SetText(m_strTitle);
    m_pTitle->SetAlignment(StringAlignmentCenter);
    CPoint origin(0, 0);
    ClientToScreen(&origin);
    m_btnClose.SetBackground(m_nBackgroundId, origin.x, origin.y, 1);
    m_pTitle->SetBackground(1, UINT(m_nBackgroundId), origin.x, origin.y);
    m_btnMinimize.SetBackground(m_nBackgroundId, origin.x, origin.y, 1);
    return TRUE;
}

BOOL CBaseDialog::OnCommand(WPARAM wparam, LPARAM lparam) {
    switch (LOWORD(wparam)) {
        case kMinimizeId:
            ShowWindow(SW_MINIMIZE);
            return TRUE;
        case kCloseId:
            OnCloseButton();
            return TRUE;
    }
    return CDialogExt::OnCommand(wparam, lparam);
}

bool CBaseDialog::InsideCaptionButton(CPoint point) const {
    for (const CPictureButton* button : {&m_btnClose, &m_btnMinimize}) {
        if (!button->m_hWnd || !button->IsWindowVisible()) {
            continue;
        }
        CRect rect;
        button->GetWindowRect(&rect);
        ScreenToClient(&rect);
        if (point.x >= rect.left && point.x <= rect.right && point.y >= rect.top &&
            point.y <= rect.bottom) {
            return true;
        }
    }
    return false;
}

BOOL CBaseDialog::PreTranslateMessage(MSG* msg) {
    CPoint point(msg->pt);
    ScreenToClient(&point);
    switch (msg->message) {
        case WM_LBUTTONDOWN:
            if (point.y >= 0 && point.y <= 33 && !InsideCaptionButton(point)) {
                m_nAnchorX = point.x;
                m_nAnchorY = point.y;
                m_bDragging = TRUE;
                SetCapture();
            }
            break;
        case WM_MOUSEMOVE:
            if (m_bDragging) {
                CRect window;
                GetWindowRect(&window);
                SetWindowPos(nullptr, window.left + point.x - m_nAnchorX,
                             window.top + point.y - m_nAnchorY, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            break;
        case WM_LBUTTONUP:
            if (m_bDragging) {
                m_bDragging = FALSE;
                ::ReleaseCapture();
            }
            break;
    }
    return CDialogExt::PreTranslateMessage(msg);
}

}  // namespace cvrsetup
