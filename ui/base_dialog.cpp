/*
 * Builds a dialog's caption from child windows and lets the user move the dialog by its top strip.
 * OnInitDialog places and rounds the window, creates the buttons and the title static, then passes
 * them the background id and the client origin on the screen, so both the id and the final
 * position must be settled by then. Mouse messages reach m_drag through PreTranslateMessage before
 * normal dispatch, while button clicks return through OnCommand. The title static is a heap object
 * that lives from OnInitDialog to OnDestroy, and code that uses it in between has to allow for a
 * null pointer.
 */
#include "ui/base_dialog.h"

#include <string>

#include "ui/png_resources.h"
#include "ui/portable/control_rules.h"
#include "ui/skin_background.h"
#include "ui/text_line.h"

IMPLEMENT_DYNAMIC(CBaseDialog, CDialogExt)

BOOL g_bMirroredLayout = FALSE;

BEGIN_MESSAGE_MAP(CBaseDialog, CDialogExt)
ON_WM_HELPINFO()
ON_WM_CAPTURECHANGED()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CBaseDialog::CBaseDialog(UINT template_id, CWnd* parent)
    : CDialogExt(template_id, parent), m_nDialogTemplateId(template_id) {}

CBaseDialog::~CBaseDialog() {
    ReleaseTitle();
}

// Destroys the window before deleting its object, then clears the pointer. A repeated call
// therefore does nothing, which lets OnInitDialog, OnDestroy and the destructor all call it.
void CBaseDialog::ReleaseTitle() {
    if (m_pTitle) {
        if (m_pTitle->m_hWnd) {
            m_pTitle->DestroyWindow();
        }
        delete m_pTitle;
        m_pTitle = nullptr;
    }
}

// The title static goes with the dialog's window, so showing the dialog again leaves none behind.
void CBaseDialog::OnDestroy() {
    m_drag.Stop();
    ReleaseTitle();
    CDialogExt::OnDestroy();
}

BOOL CBaseDialog::OnInitDialog() {
    if (!CDialogExt::OnInitDialog()) {
        return FALSE;
    }
    if (!m_bTopMost) {
        CenterWindow();
    } else {
        // Integer arithmetic on the primary screen: at 1920 by 1080 with one-pixel borders the
        // top-left corner lands at 1921 / 2 = 960 and 1081 / 8 = 135. SWP_NOSIZE makes the two
        // zero sizes ignored.
        int x = (::GetSystemMetrics(SM_CXSCREEN) + ::GetSystemMetrics(SM_CXBORDER)) / 2;
        int y = (::GetSystemMetrics(SM_CYSCREEN) + ::GetSystemMetrics(SM_CYBORDER)) / 8;
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
    }
    CRect client;
    GetClientRect(&client);
    // After a successful SetWindowRgn the system owns the region, so it must not be deleted here.
    HRGN region =
        ::CreateRoundRectRgn(client.left, client.top, client.right, client.bottom, 12, 12);
    ::SetWindowRgn(m_hWnd, region, TRUE);

    const DWORD style = WS_CHILD | WS_VISIBLE | BS_CENTER;
    // Both buttons are 37 by 27 and share an edge. At a client width of 400, close spans x 358 to
    // 395 and minimise 321 to 358; the title's margin of 79 clears the pair on either side.
    CRect close(client.right - 42, 3, client.right - 5, 30);
    CRect minimize(client.right - 79, 3, client.right - 42, 30);
    if (g_bMirroredLayout) {
        close = CRect(client.left + 5, 3, client.left + 42, 30);
        minimize = CRect(client.left + 42, 3, client.left + 79, 30);
    }
    m_btnClose.Create(L"Close", style, close, this, kBaseDialogClose);
    m_btnMinimize.Create(L"Minimize", style, minimize, this, kBaseDialogMinimize);

    ReleaseTitle();  // a dialog shown again makes its title anew
    // A title set before the window existed is cut here; from now on m_strTitle holds the text as
    // shown.
    m_strTitle = CutTitleFor(m_strTitle);
    m_pTitle = new CCustomStatic;
    m_pTitle->CreateEx(WS_EX_TRANSPARENT, L"Static", m_strTitle, WS_CHILD | WS_VISIBLE,
                       CRect(79, 8, client.right - 79, 32), this, kBaseDialogTitle);
    m_pTitle->SetText(m_strTitle);
    m_pTitle->SetAlignment(Gdiplus::StringAlignmentCenter);
    SetSingleLine(m_pTitle->m_pFormat);

    CPoint origin = ClientOriginOnScreen(m_hWnd);
    m_btnClose.SetBackground(1, int(m_nBackgroundId), origin.x, origin.y);
    m_pTitle->SetBackground(1, m_nBackgroundId, origin.x, origin.y);
    m_btnMinimize.SetBackground(1, int(m_nBackgroundId), origin.x, origin.y);
    return TRUE;
}

BOOL CBaseDialog::OnCommand(WPARAM wparam, LPARAM lparam) {
    switch (LOWORD(wparam)) {
        case kBaseDialogMinimize:
            Minimize();
            return TRUE;
        case kBaseDialogClose:
            OnCancel();
            return TRUE;
        default:
            return CDialogExt::OnCommand(wparam, lparam);
    }
}

// The right and bottom edges count as inside, unlike with PtInRect. A hidden button does not
// count, so the strip beneath it still drags.
bool CBaseDialog::InVisibleButton(CPictureButton& button, CPoint point) {
    if (!button.m_hWnd || !button.IsWindowVisible()) {
        return false;
    }
    CRect rect;
    button.GetWindowRect(&rect);
    ScreenToClient(&rect);
    return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top &&
           point.y <= rect.bottom;
}

BOOL CBaseDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_LBUTTONDOWN && !m_drag.m_bDragging) {
        // Messages bound for child windows pass through here too, so the point is converted to the
        // dialog's client coordinates. A press on the title static can thus start a drag; y = 33
        // still does, y = 34 does not.
        CPoint point = WindowDrag::ClientPoint(m_hWnd, *msg);
        if (point.y >= 0 && point.y <= kBaseDialogDragStrip &&
            !InVisibleButton(m_btnMinimize, point) && !InVisibleButton(m_btnClose, point)) {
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

void CBaseDialog::StopDragging() {
    m_drag.Stop();
}

CString CBaseDialog::CutTitleFor(const CString& title) {
    CRect client;
    GetClientRect(&client);
    LPCWSTR chars = title;
    // wchar_t and char16_t are both 16 bits wide on Windows, which is what lets the casts here and
    // below pass the text without conversion.
    std::u16string whole(reinterpret_cast<const char16_t*>(chars), size_t(title.GetLength()));
    std::u16string shown = uirules::CutTitle(whole, client.Width());
    return CString(reinterpret_cast<LPCWSTR>(shown.c_str()), int(shown.size()));
}

// Before the dialog exists there is no width to cut for: the title is kept whole and cut when
// the dialog makes its title static.
void CBaseDialog::SetTitle(LPCWSTR text) {
    CString title(text ? text : L"");
    m_strTitle = m_hWnd ? CutTitleFor(title) : title;
    if (m_pTitle && m_pTitle->m_hWnd) {
        m_pTitle->SetText(m_strTitle);
    }
}

// Has no effect until OnInitDialog has made the title static, and must be repeated when the dialog
// is shown again, because a new static is created then.
void CBaseDialog::SetTitleFont(LPCWSTR face, int points, BYTE red, BYTE green, BYTE blue) {
    if (!m_pTitle) {
        return;
    }
    m_pTitle->SetFontSize(ScaleFontPoints(float(points)));
    m_pTitle->SetTextColor(Gdiplus::Color::MakeARGB(255, red, green, blue));
    m_pTitle->SetFontName(face);
}

void CBaseDialog::SetMinimizeButtonImages(int hover, int normal, int pressed, int disabled) {
    m_btnMinimize.SetStateImages(hover, normal, pressed, disabled);
}

void CBaseDialog::SetCloseButtonImages(int hover, int normal, int pressed, int disabled) {
    m_btnClose.SetStateImages(hover, normal, pressed, disabled);
}
