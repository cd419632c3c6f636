/*
 * Draws and runs the setup program's skinned controls and the dialog frame that carries them. A
 * button's five faces are rendered ahead and DrawItem copies one of them, chosen from the hover,
 * pressed, focus and disabled states; the focus handlers set the flag and ask for a repaint. The
 * dialog base creates its caption buttons and title in OnInitDialog, takes the button clicks in
 * OnCommand and starts a drag from PreTranslateMessage. A derived dialog must set its title and
 * background id before calling OnInitDialog, since the controls are built from them there.
 */
#include "setup/setup_controls.h"

#include "setup/portable/wizard_logic.h"
#include "ui/png_resources.h"

using namespace Gdiplus;

namespace cvrsetup {

IMPLEMENT_DYNAMIC(CCustomStatic, ChildStatic)
// The bases have the same names in the global namespace.
const CRuntimeClass CPictureButton::classCPictureButton = {
    "CPictureButton", int(sizeof(CPictureButton)), nullptr, &::CPictureButton::classCPictureButton};
const CRuntimeClass* CPictureButton::GetRuntimeClass() const {
    return &classCPictureButton;
}
const CRuntimeClass CCustomCheckBox::classCCustomCheckBox = {
    "CCustomCheckBox", int(sizeof(CCustomCheckBox)), nullptr,
    &::CCustomCheckBox::classCCustomCheckBox};
const CRuntimeClass* CCustomCheckBox::GetRuntimeClass() const {
    return &classCCustomCheckBox;
}
IMPLEMENT_DYNAMIC(CBaseDialog, CDialogExt)

// ---------------------------------------------------------------------------------------------
// Picture button

BEGIN_MESSAGE_MAP(CPictureButton, ::CPictureButton)
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CPictureButton::CPictureButton() {
    m_nFontUnit = UnitPixel;
}

void CPictureButton::SetBackground(int png_id, int origin_x, int origin_y, int origin_mode) {
    ::CPictureButton::SetBackground(origin_mode, png_id, origin_x, origin_y);
}

void CPictureButton::SetStateImages(int hover, int normal, int pressed, int focused, int disabled) {
    ::CPictureButton::SetStateImages(hover, normal, pressed, disabled);
    // The base takes four pictures only. The fifth lives in m_focused, outside m_slots, so
    // SetCaptionColour, SlotFace and RenderAllStates each have to deal with it separately.
    m_focused.image_id = focused;
}

void CPictureButton::SetCaptionColour(ARGB colour) {
    SetTextColors(colour, colour, colour, colour);
    m_focused.caption_colour = colour;
}

// Translates the wizard's slot numbers into the base's own indexes. Slot 1 and any number outside
// 0 to 4 give the normal face.
StateSlot& CPictureButton::SlotFace(int slot) {
    switch (slot) {
        case 0:
            return m_slots[kHover];
        case 2:
            return m_slots[kPressed];
        case kFocusedSlot:
            return m_focused;
        case 4:
            return m_slots[kDisabled];
        default:
            return m_slots[kNormal];
    }
}

// Renders the base's faces first; a failure there or in the focused face returns FALSE, and
// DrawItem then paints nothing.
BOOL CPictureButton::RenderAllStates() {
    if (!RenderStates()) {
        return FALSE;
    }
    CRect client;
    GetClientRect(&client);
    CClientDC own(this);
    return RenderFace(m_focused, m_nFontStyle, own, client);
}

void CPictureButton::DrawItem(LPDRAWITEMSTRUCT item) {
    if (m_bNeedsRender) {
        m_bRendered = RenderAllStates();
    }
    if (!m_bRendered) {
        return;
    }
    int slot =
        setup_logic::PickButtonSlot(m_bHover != FALSE, (item->itemState & ODS_SELECTED) != 0,
                                    m_bFocus != FALSE, (item->itemState & ODS_DISABLED) != 0);
    m_nShownSlot = slot;
    CRect rect(item->rcItem);
    ::BitBlt(item->hDC, 0, 0, rect.Width(), rect.Height(), SlotFace(slot).face, 0, 0, SRCCOPY);
}

BOOL CPictureButton::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd) {
        // Enter, or another key while Enter is held, activates this button: its owner gets the
        // button's own click.
        if (msg->wParam == VK_RETURN || (::GetKeyState(VK_RETURN) & 0x8000)) {
            // A child window has no owner, so for a button on a page this falls through to the
            // parent.
            HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
            if (!owner) {
                owner = ::GetParent(m_hWnd);
            }
            ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED),
                           LPARAM(m_hWnd));
            // The key stops here; passed on, Enter would also reach the dialog's default handling
            // and could activate a second command.
            return TRUE;
        }
    }
    return ::CPictureButton::PreTranslateMessage(msg);
}

void CPictureButton::OnSetFocus(CWnd*) {
    Default();
    m_bFocus = TRUE;
    // No erase is needed, because DrawItem copies a face over the whole button.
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
        // The check itself has not changed, so a box that was checked before the press returns to
        // its checked picture.
        SetDrawState(m_bChecked ? checkbox::kChecked : checkbox::kUnchecked);
    }
    Default();
}

// ---------------------------------------------------------------------------------------------
// Dialog base

BEGIN_MESSAGE_MAP(CBaseDialog, CDialogExt)
ON_MESSAGE(WM_HELP, OnHelp)
ON_WM_CAPTURECHANGED()
END_MESSAGE_MAP()

CBaseDialog::CBaseDialog() : CDialogExt(kTemplateId, nullptr) {}

// The title is the one control allocated with new; the buttons are members, so only their windows
// are destroyed.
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
        // The window's corner, not its middle, goes to this point: a 1920 x 1080 screen with
        // 1-pixel borders gives x = 1921 / 2 = 960 and y = 1081 / 8 = 135.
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
        // SetWindowRgn takes over the region, so it must not be deleted here.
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
    // Mode 1 goes with the dialog's screen origin; the page buttons pass a point in the skin with
    // mode 0.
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

// A hidden button is skipped, so the strip under it can still start a drag. The right and bottom
// edges count as inside.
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
    if (msg->message == WM_LBUTTONDOWN && !m_drag.m_bDragging) {
        CPoint point = WindowDrag::ClientPoint(m_hWnd, *msg);
        // Rows 0 to 33 form the drag strip. Presses aimed at child windows pass through here too,
        // so the caption buttons are left out, or a click on them would start a drag.
        if (point.y >= 0 && point.y <= 33 && !InsideCaptionButton(point)) {
            m_drag.Start(m_hWnd, point);
        }
    } else {
        m_drag.Track(m_hWnd, *msg);
    }
    return CDialogExt::PreTranslateMessage(msg);
}

void CBaseDialog::OnCaptureChanged(CWnd* window) {
    m_drag.CaptureChanged(m_hWnd, window ? window->m_hWnd : nullptr);
    Default();
}

}  // namespace cvrsetup
