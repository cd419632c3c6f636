/*
 * Keeps a link's background and its finished face in two memory bitmaps, so a repaint is a copy,
 * one line of text and a copy to the screen. The background setters just record a source and mark
 * it stale; OnPaint builds the bitmap later, when the window and its size exist. One of those
 * setters must run before the first paint, because nothing is drawn without a built background.
 * Hover starts with a mouse move and ends in a polling timer, and a click goes either to the
 * stored command or to the address.
 */
#include "ui/hyperlink.h"

#include <shellapi.h>

#include "ui/png_resources.h"
#include "ui/portable/control_rules.h"
#include "ui/text_line.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CHyperLinkEx, CStatic)

BEGIN_MESSAGE_MAP(CHyperLinkEx, CStatic)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_SETCURSOR()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_WM_ENABLE()
ON_CONTROL_REFLECT(STN_CLICKED, OnClicked)
END_MESSAGE_MAP()

namespace {

// COLORREF keeps red in its low byte while GDI+ keeps blue there, so the channels are passed one
// by one. RGB(0, 0, 238) is 0x00EE0000 as a COLORREF and becomes 0xFF0000EE here.
SolidBrush* OpaqueBrush(COLORREF colour) {
    return new SolidBrush(Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour)));
}

// The system's hand cursor (IDC_HAND).
HCURSOR HandCursor() {
    return ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
}

}  // namespace

CHyperLinkEx::CHyperLinkEx() : m_crBackground(::GetSysColor(COLOR_BTNFACE)) {
    // GDI+ must be started before the family, format and brushes below can be created.
    GdiplusStartupInput input;
    GdiplusStartup(&m_gdiplusToken, &input, nullptr);
    m_pFontFamily = NewFontFamily(L"Calibri");
    m_pFormat = new StringFormat();
    m_pFormat->SetAlignment(StringAlignmentNear);
    m_pFormat->SetLineAlignment(StringAlignmentCenter);
    SetSingleLine(m_pFormat);
    m_pLinkBrush = new SolidBrush(Color(0xFF0000EEu));
    m_pVisitedBrush = new SolidBrush(Color(0xFF551A8Bu));
    m_pHoverBrush = new SolidBrush(Color(0xFFFF0000u));
}

CHyperLinkEx::~CHyperLinkEx() {
    // These objects go before the token is given up, since GDI+ must still be running when they
    // are deleted. The fonts may still be null if no setter or paint has made them.
    ReleaseBackground();
    delete m_pFont;
    delete m_pUnderlineFont;
    delete m_pFontFamily;
    delete m_pFormat;
    delete m_pLinkBrush;
    delete m_pVisitedBrush;
    delete m_pHoverBrush;
    if (m_gdiplusToken) {
        GdiplusShutdown(m_gdiplusToken);
    }
}

void CHyperLinkEx::PreSubclassWindow() {
    // Without SS_NOTIFY a static control lets the mouse through to its parent and sends no
    // STN_CLICKED, so hover, cursor and click would all fail.
    ModifyStyle(0, SS_NOTIFY);
    CString text;
    GetWindowText(text);
    // Address and caption stand in for each other: a template text serves as the address if none
    // was set, and an address set earlier is shown if the template text is empty.
    if (m_strURL.IsEmpty()) {
        m_strURL = text;
    }
    if (text.IsEmpty()) {
        CWnd::SetWindowText(m_strURL);
    }
    if (!m_hCursor) {
        m_hCursor = HandCursor();
    }
}

BOOL CHyperLinkEx::DestroyWindow() {
    KillTimer(m_nTimerId);
    return CStatic::DestroyWindow();
}

void CHyperLinkEx::SetText(LPCWSTR text) {
    m_strText = text ? text : L"";
    if (m_hWnd) {
        CWnd::SetWindowText(m_strText);
    }
}

// The new colours show at the next paint; this does not ask for one.
void CHyperLinkEx::SetColours(COLORREF link, COLORREF visited, COLORREF hover) {
    delete m_pLinkBrush;
    delete m_pVisitedBrush;
    delete m_pHoverBrush;
    m_pLinkBrush = OpaqueBrush(link);
    m_pVisitedBrush = OpaqueBrush(visited);
    m_pHoverBrush = OpaqueBrush(hover);
}

void CHyperLinkEx::SetVisited() {
    m_bVisited = TRUE;
    if (m_hWnd) {
        Invalidate(TRUE);
    }
}

void CHyperLinkEx::SetLinkCursor(HCURSOR cursor) {
    m_hCursor = cursor ? cursor : HandCursor();
}

void CHyperLinkEx::SetFontName(LPCWSTR name) {
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(name);
    RebuildFonts();
}

void CHyperLinkEx::SetFontSize(int points) {
    // The scaled size is cut to a whole number. SetFont, in contrast, stores its size unscaled.
    m_nFontSize = int(ScaleFontPoints(float(points)));
    RebuildFonts();
}

void CHyperLinkEx::SetFontStyle(int style) {
    m_nFontStyle = style;
    RebuildFonts();
}

void CHyperLinkEx::SetFontUnit(int unit) {
    m_nFontUnit = unit;
    RebuildFonts();
}

void CHyperLinkEx::SetFont(int size, int style, int unit) {
    m_nFontSize = size;
    m_nFontStyle = style;
    m_nFontUnit = unit;
    RebuildFonts();
}

// A GDI+ font cannot be altered once made, so each font setter comes here to replace both.
void CHyperLinkEx::RebuildFonts() {
    delete m_pFont;
    delete m_pUnderlineFont;
    m_pFont = new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, Unit(m_nFontUnit));
    m_pUnderlineFont = new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle | FontStyleUnderline,
                                Unit(m_nFontUnit));
}

void CHyperLinkEx::SetBackgroundColour(COLORREF colour) {
    m_nBackgroundSource = 0;
    m_crBackground = colour;
    m_bBackgroundStale = TRUE;
}

void CHyperLinkEx::SetBackgroundImage(UINT png_id, int x, int y, BOOL relative) {
    m_nBackgroundSource = 1;
    m_picture.SetImage(relative ? 1 : 0, png_id, x, y);
    m_bBackgroundStale = TRUE;
}

void CHyperLinkEx::SetBackgroundDC(CDC* dc, int x, int y, BOOL relative) {
    m_nBackgroundSource = 1;
    m_picture.SetContext(dc ? dc->m_hDC : nullptr, relative ? 1 : 0, x, y);
    m_bBackgroundStale = TRUE;
}

void CHyperLinkEx::SetCommand(LPCWSTR file, LPCWSTR parameters, int show) {
    m_bCommandMode = TRUE;
    m_strCommandFile = file ? file : L"";
    m_strCommandParameters = parameters ? parameters : L"";
    m_nCommandShow = show;
}

void CHyperLinkEx::SetRightToLeft() {
    // The flag is added to the present ones, so the single-line setup from the constructor stays
    // in force.
    m_pFormat->SetFormatFlags(m_pFormat->GetFormatFlags() | StringFormatFlagsDirectionRightToLeft);
}

void CHyperLinkEx::ReleaseBackground() {
    m_backDC.Release();
    m_pictureDC.Release();
    m_bBackgroundReady = FALSE;
}

void CHyperLinkEx::BuildBackground() {
    ReleaseBackground();
    CRect client;
    GetClientRect(&client);
    {
        CClientDC screen(this);
        // Both bitmaps are needed. If either fails, the other is dropped too and the ready flag
        // stays off.
        if (!m_backDC.Create(screen, client.Width(), client.Height()) ||
            !m_pictureDC.Create(screen, client.Width(), client.Height())) {
            ReleaseBackground();
            return;
        }
    }
    if (m_nBackgroundSource == 0) {
        ScopedGdiObject<HBRUSH> brush(::CreateSolidBrush(m_crBackground));
        ::FillRect(m_pictureDC, &client, brush.get());
    } else {
        m_picture.DrawBehind(m_hWnd, m_pictureDC);
        m_picture.Release();  // the part behind the link is kept; the whole skin is not
    }
    m_bBackgroundReady = TRUE;
}

void CHyperLinkEx::OnPaint() {
    // Constructed before any early return: it validates the update region, and without that
    // Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (!m_bBackgroundReady && m_bBackgroundStale) {
        BuildBackground();
        // Cleared even if the build failed, so a failure is not retried at each paint but waits
        // for the next background setter.
        m_bBackgroundStale = FALSE;
    }
    if (!m_bBackgroundReady) {
        return;
    }
    if (!m_pFont) {
        RebuildFonts();
    }
    CRect client;
    GetClientRect(&client);
    ::BitBlt(m_backDC, 0, 0, client.Width(), client.Height(), m_pictureDC, 0, 0, SRCCOPY);
    CString text;
    GetWindowText(text);
    bool enabled = IsWindowEnabled() != FALSE;
    // A disabled link passes neither visited nor hovered, so its underline follows the plain state
    // and its brush is the grey one.
    uirules::LinkLook look =
        uirules::ChooseLinkLook(m_bVisited && enabled, m_bHovered && enabled, m_nUnderline);
    SolidBrush disabled_brush{Color(kDisabledColour)};
    SolidBrush* brush =
        !enabled ? &disabled_brush
        : look.brush == uirules::LinkBrush::Visited
            ? m_pVisitedBrush
            : (look.brush == uirules::LinkBrush::Hover ? m_pHoverBrush : m_pLinkBrush);
    {
        // The inner block destroys the Graphics, which completes its drawing, before the bitmap is
        // copied to the screen.
        Graphics graphics(m_backDC);
        graphics.SetTextRenderingHint(TextRenderingHintAntiAlias);
        int style = look.underlined ? m_nFontStyle | FontStyleUnderline : m_nFontStyle;
        DrawTextLine(graphics, text, TextFont{m_pFontFamily, REAL(m_nFontSize), style, m_nFontUnit},
                     MakeRectF(0, 0, REAL(client.Width()), REAL(client.Height())), m_pFormat,
                     brush);
    }
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_backDC, 0, 0, SRCCOPY);
}

BOOL CHyperLinkEx::OnSetCursor(CWnd*, UINT, UINT) {
    ::SetCursor(m_hCursor);
    // TRUE stops further handling, which would put the class cursor back.
    return TRUE;
}

void CHyperLinkEx::OnMouseMove(UINT, CPoint) {
    if (m_bHovered) {
        return;
    }
    m_bHovered = TRUE;
    // Hover is polled every 100 ms until OnTimer finds the pointer outside; the flag keeps later
    // moves from restarting the timer.
    SetTimer(m_nTimerId, 100);
    Invalidate(TRUE);
}

void CHyperLinkEx::OnTimer(UINT_PTR) {
    DWORD pos = ::GetMessagePos();
    // Screen coordinates are negative on a monitor left of or above the main one. The word 0xFFFB
    // must be read as -5, not 65531.
    POINT point = {short(LOWORD(pos)), short(HIWORD(pos))};
    ScreenToClient(&point);
    CRect client;
    GetClientRect(&client);
    if (client.PtInRect(point)) {
        return;
    }
    m_bHovered = FALSE;
    KillTimer(m_nTimerId);
    client.bottom += 10;
    InvalidateRect(&client, TRUE);
}

INT_PTR CHyperLinkEx::OpenUrl(const CString& url) {
    if (!uirules::IsWebAddress(url.str())) {
        // This code is 5, below the shell's success range of values above 32, so OnClicked reports
        // it like any failed start.
        return SE_ERR_ACCESSDENIED;
    }
    return reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOW));
}

void CHyperLinkEx::OnClicked() {
    // A stored command takes precedence over the address and leaves the visited state alone.
    if (m_bCommandMode) {
        ::ShellExecuteW(nullptr, L"open", m_strCommandFile, m_strCommandParameters, nullptr,
                        m_nCommandShow);
        return;
    }
    // Hover is cleared first, so the repaint that SetVisited requests does not use the hover look.
    m_bHovered = FALSE;
    INT_PTR result = OpenUrl(m_strURL);
    if (result > 32) {
        SetVisited();
        return;
    }
    ::MessageBeep(MB_ICONWARNING);
    ReportError(result);
}

void CHyperLinkEx::ReportError(INT_PTR code) {
    std::u16string text = uirules::HyperlinkErrorText(code);
    ::MessageBoxW(m_hWnd, reinterpret_cast<LPCWSTR>(text.c_str()), nullptr, MB_OK | MB_ICONWARNING);
}
