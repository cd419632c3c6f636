/*
 * Draws an edit control's face into a cached image and copies it to the screen in OnPaint.
 * m_bImageValid covers the background and m_bTextDrawn the text over it; a rebuilt background
 * always asks for the text again. The painted text is m_strText, read when the window is attached
 * or given by SetText, not the edit's live content. Clicks, updates, focus loss and wheel turns
 * invalidate the parent's area through InvalidateUnderEdit. DrawTrademarkText adds to the same
 * image and needs it to exist.
 */
#include "ui/custom_edit.h"

#include <string>

#include "ui/png_resources.h"
#include "ui/portable/edit_text.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CCustomEdit, CEdit)

BEGIN_MESSAGE_MAP(CCustomEdit, CEdit)
ON_WM_ERASEBKGND()
ON_WM_SIZE()
ON_WM_PAINT()
ON_CONTROL_REFLECT(EN_KILLFOCUS, OnKillFocus)
ON_CONTROL_REFLECT(EN_UPDATE, OnUpdate)
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

namespace {

const WCHAR kMarker[] = L"(tm)";

RectF ToRectF(const uiedit::RectF& r) {
    return MakeRectF(r.x, r.y, r.width, r.height);
}

}  // namespace

CCustomEdit::CCustomEdit() {
    GdiplusStarter::Ensure();
    m_pFontFamily = new FontFamily(L"Calibri");
    // Flags of 0 leave GDI+ line wrapping on, so long text breaks at the layout rectangle's right
    // edge.
    m_pFormat = new StringFormat(0, LANG_NEUTRAL);
    m_pFormat->SetAlignment(StringAlignmentNear);
}

CCustomEdit::~CCustomEdit() {
    delete m_pFontFamily;
    delete m_pFont;
    delete m_pSmallFont;
    delete m_pTextBrush;
    delete m_pFormat;
}

void CCustomEdit::PreSubclassWindow() {
    // The window text at attach time, at most 1024 characters.
    WCHAR text[1025] = {};
    ::GetWindowTextW(m_hWnd, text, 1025);
    m_strText = text;
}

void CCustomEdit::SetText(LPCWSTR text) {
    m_strText = text ? text : L"";
    Redraw();
}

void CCustomEdit::SetFontName(LPCWSTR face) {
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(face);
    delete m_pFont;
    m_pFont = nullptr;
    // Both fonts were made from the old family, so both go; EnsureFont and PrepareTrademarkFont
    // make them again when needed.
    delete m_pSmallFont;
    m_pSmallFont = nullptr;
}

void CCustomEdit::SetDefaultFontSize() {
    // The whole screen's context serves here, so the size can be set before the edit has a window.
    HDC screen = ::GetDC(nullptr);
    int logpixels = GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    m_nFontSize = uiedit::DefaultFontSize(logpixels);
}

void CCustomEdit::SetRegularStyle() {
    m_nFontStyle = FontStyleRegular;
}

void CCustomEdit::SetDefaultTextBrush() {
    // Opaque near-black. Without this call or SetTextColor, EnsureFont falls back to opaque white.
    SetTextColor(0xFF181818u);
}

void CCustomEdit::SetTextColor(ARGB colour) {
    delete m_pTextBrush;
    m_pTextBrush = new SolidBrush(Color(colour));
}

void CCustomEdit::SetBackgroundImage(int origin_mode, int png_id, int origin_x, int origin_y) {
    m_background.SetImage(origin_mode, UINT(png_id), origin_x, origin_y);
    m_background.Release();
}

void CCustomEdit::SetBackgroundContext(CDC* dc) {
    m_background.SetContext(dc ? dc->GetSafeHdc() : nullptr);
}

void CCustomEdit::Redraw() {
    m_bImageValid = FALSE;
    m_bTextDrawn = FALSE;
    // The flags are cleared even without a window, so SetText may come before attaching.
    if (m_hWnd) {
        Invalidate(FALSE);
    }
}

BOOL CCustomEdit::PrepareTrademarkFont() {
    if (m_strText.Find(kMarker) < 0) {
        return FALSE;
    }
    if (!m_pSmallFont && m_pFontFamily) {
        // 0.7 of the normal size: the default 28 points give 19.6 for the raised mark.
        m_pSmallFont =
            new Font(m_pFontFamily, REAL(m_nFontSize) * 0.7f, m_nFontStyle, Unit(m_nFontUnit));
    }
    return TRUE;
}

void CCustomEdit::EnsureFont(Graphics&) {
    if (m_pFontFamily->GetLastStatus() == FontFamilyNotFound) {
        // The face is missing here: take the face of the window's font.
        delete m_pFontFamily;
        m_pFontFamily = NewWindowFontFamily(m_hWnd);
        delete m_pFont;
        m_pFont = nullptr;
    }
    if (!m_pFont) {
        m_pFont = new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, Unit(m_nFontUnit));
    }
    if (!m_pTextBrush) {
        m_pTextBrush = new SolidBrush(Color(0xFFFFFFFFu));
    }
}

void CCustomEdit::DrawTrademarkText(int left, int top, int right, int bottom) {
    // Without an image context there is nothing to draw into, and the call does nothing.
    if (!m_image.dc() || m_strText.IsEmpty()) {
        return;
    }
    uiedit::TrademarkSplit split = uiedit::SplitTrademark(m_strText.str());
    Graphics graphics(m_image.dc());
    EnsureFont(graphics);
    // Must follow EnsureFont, which may replace a missing family: the small font is then made from
    // the replacement.
    PrepareTrademarkFont();
    uiedit::IntRect box = {left, top, right, bottom};
    RectF whole = MakeRectF(REAL(left), REAL(top), REAL(right - left), REAL(bottom - top));
    const CString before(split.before), after(split.after);
    RectF bounds = {};
    graphics.MeasureString(before, before.GetLength(), m_pFont, whole, m_pFormat, &bounds);
    // For a text that starts with the marker the width is forced to 0, so the mark is laid out
    // from the left edge whatever was measured.
    float before_width = before.IsEmpty() ? 0.0f : bounds.Width;
    graphics.DrawString(before, before.GetLength(), m_pFont, whole, m_pFormat, m_pTextBrush);
    if (!split.found) {
        return;
    }
    // The layout runs twice. The mark's box is needed to measure "TM", and the box for the rest of
    // the text depends on that measured width, so the first pass uses 0 as a placeholder and the
    // second the real value.
    uiedit::TrademarkBoxes boxes = uiedit::TrademarkLayout(box, before_width, 0.0f);
    RectF mark = ToRectF(boxes.mark);
    RectF mark_bounds = {};
    graphics.MeasureString(L"TM", 2, m_pSmallFont, mark, m_pFormat, &mark_bounds);
    graphics.DrawString(L"TM", 2, m_pSmallFont, mark, m_pFormat, m_pTextBrush);
    boxes = uiedit::TrademarkLayout(box, before_width, mark_bounds.Width);
    graphics.DrawString(after, after.GetLength(), m_pFont, ToRectF(boxes.after), m_pFormat,
                        m_pTextBrush);
}

void CCustomEdit::InvalidateUnderEdit() {
    CWnd* parent = GetParent();
    if (!parent || !parent->m_hWnd) {
        return;
    }
    CRect window;
    GetWindowRect(&window);
    // InvalidateRect on the parent expects its client coordinates, while GetWindowRect gives
    // screen ones.
    parent->ScreenToClient(&window);
    uiedit::IntRect area =
        uiedit::AreaUnderEdit({window.left, window.top, window.right, window.bottom});
    RECT rect = {area.left, area.top, area.right, area.bottom};
    parent->InvalidateRect(&rect, FALSE);
}

BOOL CCustomEdit::PreTranslateMessage(MSG* msg) {
    // Marks the parent's area before the wheel message is dispatched to the edit; the message
    // itself goes on unchanged.
    if (msg->message == WM_MOUSEWHEEL) {
        InvalidateUnderEdit();
    }
    return CEdit::PreTranslateMessage(msg);
}

void CCustomEdit::OnKillFocus() {
    InvalidateUnderEdit();
}

void CCustomEdit::OnUpdate() {
    InvalidateUnderEdit();
}

void CCustomEdit::OnLButtonDown(UINT, CPoint) {
    InvalidateUnderEdit();
    Default();
}

void CCustomEdit::OnSize(UINT, int, int) {
    Default();
    ShowWindow(SW_HIDE);
    // The image was made for the old window size, so it has to be built again.
    m_bImageValid = FALSE;
    Invalidate(TRUE);
    UpdateWindow();
    ShowWindow(SW_SHOW);
}

void CCustomEdit::DrawBackground(HDC target, HDC own, const CRect& window) {
    int width = window.Width(), height = window.Height();
    // When the skin source draws nothing, the pixels now in the edit's own context become the
    // background.
    if (!m_background.Draw(target, own, window, width, height)) {
        BitBlt(target, 0, 0, width, height, own, 0, 0, SRCCOPY);
    }
}

int CCustomEdit::VisibleFirstChar() const {
    // A single-line edit has no first visible line to follow, so its text is painted from
    // character 0.
    if (!m_hWnd || !(GetStyle() & ES_MULTILINE)) {
        return 0;
    }
    int line = GetFirstVisibleLine();
    int first = int(SendMessage(EM_LINEINDEX, WPARAM(line)));
    // The index counts in the edit's own text, but OnPaint cuts m_strText with it. If m_strText is
    // shorter, substr would throw, so painting starts at 0. For "ab\r\ncd" scrolled down one line
    // the index is 4, and "cd" is painted.
    if (first < 0 || first > m_strText.GetLength()) {
        return 0;
    }
    return first;
}

void CCustomEdit::OnPaint() {
    CPaintDC paint(this);
    CRect client, window;
    GetClientRect(&client);
    GetWindowRect(&window);
    // A scrolled view shows the painted text from the first visible line on.
    int first = VisibleFirstChar();
    BOOL scrolled = first != m_nFirstChar;
    // Old text cannot be lifted off the image, so a new first character also rebuilds the
    // background beneath it.
    if (scrolled) {
        m_nFirstChar = first;
        m_bImageValid = FALSE;
    }
    if (!m_bImageValid) {
        HDC own = ::GetDC(m_hWnd);
        m_image.Create(own, window.Width(), window.Height());
        DrawBackground(m_image, own, window);
        ::ReleaseDC(m_hWnd, own);
        m_bImageValid = TRUE;
        m_bTextDrawn = FALSE;  // a new image needs the text again
    }
    if (!m_bTextDrawn) {
        Graphics graphics(m_image.dc());
        EnsureFont(graphics);
        const CString shown(uiedit::TextForDrawing(m_strText.str().substr(size_t(m_nFirstChar))));
        RectF layout = MakeRectF(0, 0, REAL(window.Width()), REAL(window.Height()));
        graphics.DrawString(shown, shown.GetLength(), m_pFont, layout, m_pFormat, m_pTextBrush);
        m_bTextDrawn = TRUE;
    }
    if (scrolled) {
        // The edit scrolled its old pixels: the whole face is drawn again, not only the strip.
        HDC own = ::GetDC(m_hWnd);
        // A context from GetDC covers the full client area, whereas paint.m_hDC is clipped to the
        // update region.
        BitBlt(own, 0, 0, client.Width(), client.Height(), m_image, 0, 0, SRCCOPY);
        ::ReleaseDC(m_hWnd, own);
        return;
    }
    ::BitBlt(paint.m_hDC, 0, 0, client.Width(), client.Height(), m_image, 0, 0, SRCCOPY);
}
