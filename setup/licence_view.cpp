#include "setup/licence_view.h"

#include <algorithm>

#include "res/cvrsetup_ids.h"
#include "setup/portable/wizard_logic.h"
#include "ui/png_resources.h"

using namespace Gdiplus;

namespace cvrsetup {

IMPLEMENT_DYNAMIC(CCustomEdit, CEdit)
IMPLEMENT_DYNAMIC(CCustomSliderCtrl, CSliderCtrl)

// ---------------------------------------------------------------------------------------------
// Text view

BEGIN_MESSAGE_MAP(CCustomEdit, CEdit)
ON_WM_ERASEBKGND()
ON_WM_SIZE()
ON_WM_PAINT()
END_MESSAGE_MAP()

CCustomEdit::CCustomEdit() {
    GdiplusStarter::Ensure();
    m_pFontFamily = new FontFamily(L"Calibri");
    m_pFormat = new StringFormat();
    m_pFormat->SetAlignment(StringAlignmentNear);
}

CCustomEdit::~CCustomEdit() {
    delete m_pFontFamily;
    delete m_pFont;
    delete m_pTextBrush;
    delete m_pFormat;
}

void CCustomEdit::PreSubclassWindow() {
    WCHAR text[1024] = {};
    ::GetWindowTextW(m_hWnd, text, 1024);
    m_strText = text;
}

void CCustomEdit::SetBlackTextBrush() {
    delete m_pTextBrush;
    m_pTextBrush = new SolidBrush(Color(0xFF000000u));
}

void CCustomEdit::SetFontName(LPCWSTR face) {
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(face);
    m_bFamilyChecked = FALSE;
    delete m_pFont;
    m_pFont = nullptr;
}

Font* CCustomEdit::NewFont() const {
    return new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, Unit(m_nFontUnit));
}

void CCustomEdit::SetText(LPCWSTR text) {
    // Paragraphs end in CR LF; GDI+ here draws a lone CR as a missing glyph, LF alone breaks the
    // line the same way.
    m_strText = text;
    m_strText.Replace(L"\r\n", L"\n");
    m_nVisibleLines = 0;
    m_nTotalLines = 0;
    if (!m_hWnd || m_strText.IsEmpty()) {
        return;
    }
    CRect window;
    GetWindowRect(&window);
    CClientDC own(this);
    CDC memory;
    memory.CreateCompatibleDC(&own);
    {
        Graphics graphics(memory.m_hDC);
        Font* font = NewFont();
        INT fitted = 0, lines = 0;
        RectF bounds;
        RectF view = MakeRectF(0, 0, REAL(window.Width()), REAL(window.Height()));
        if (DllExports::GdipMeasureString(graphics.native(), m_strText, -1, font->native(), &view,
                                          m_pFormat->native(), &bounds, &fitted, &lines) == Ok) {
            m_nVisibleLines = lines;
        }
        RectF whole = MakeRectF(0, 0, REAL(window.Width()), REAL(window.Height() + 100000));
        lines = 0;
        if (DllExports::GdipMeasureString(graphics.native(), m_strText, -1, font->native(), &whole,
                                          m_pFormat->native(), &bounds, &fitted, &lines) == Ok) {
            m_nTotalLines = lines;
            // The distance between drawn lines, which can differ from the font's line height.
            m_fMeasuredLineHeight = lines > 0 ? bounds.Height / REAL(lines) : 0;
        }
        // The first measure also counts a line the view's bottom edge cuts; the view shows
        // whole lines only, so the slider's range ends where the text's last line shows whole.
        if (m_fMeasuredLineHeight > 0) {
            int whole = int(setup_logic::WholeLinesHeight(m_fMeasuredLineHeight, window.Height()) /
                                m_fMeasuredLineHeight +
                            0.5f);
            m_nVisibleLines = std::min(m_nVisibleLines, whole);
        }
        delete font;
    }
    memory.DeleteDC();
}

void CCustomEdit::SetBackground(int origin_x, int origin_y) {
    m_nBackgroundMode = 1;
    m_background.SetImage(0, kSkinPng, origin_x, origin_y);
}

void CCustomEdit::OnSize(UINT, int, int) {
    Default();
    ShowWindow(SW_HIDE);
    m_bPainted = FALSE;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    ShowWindow(SW_SHOW);
}

void CCustomEdit::OnPaint() {
    CPaintDC dc(this);
    CRect client, window;
    GetClientRect(&client);
    GetWindowRect(&window);
    if (!m_buffer.Create(dc, window.Width(), window.Height())) {
        return;
    }
    if (m_nBackgroundMode == 1) {
        m_background.Draw(m_buffer, dc, window, window.Width(), window.Height());
    }
    m_bPainted = TRUE;
    {
        Graphics graphics(m_buffer.dc());
        graphics.SetTextRenderingHint(TextRenderingHintClearTypeGridFit);
        if (!m_bFamilyChecked) {
            m_bFamilyChecked = TRUE;
            if (!m_pFontFamily || m_pFontFamily->GetLastStatus() == FontFamilyNotFound) {
                delete m_pFontFamily;
                m_pFontFamily = NewWindowFontFamily(m_hWnd);
                delete m_pFont;
                m_pFont = nullptr;
            }
        }
        if (!m_pFont) {
            m_pFont = NewFont();
        }
        if (!m_pTextBrush) {
            m_pTextBrush = new SolidBrush(Color(0xFFFFFFFFu));
        }
        REAL height = 0;
        DllExports::GdipGetFontHeight(m_pFont->native(), graphics.native(), &height);
        if (m_fMeasuredLineHeight > 0) {
            height = m_fMeasuredLineHeight;
        }
        m_fLineHeight = height;
        // Only whole lines show: a line the view's bottom edge would cut is left out.
        DllExports::GdipSetClipRect(graphics.native(), 0, 0, REAL(window.Width()),
                                    setup_logic::WholeLinesHeight(height, window.Height()),
                                    CombineModeReplace);
        setup_logic::TextLayout layout =
            setup_logic::LayoutFromLine(m_nFirstVisibleLine, height, window.Height());
        graphics.DrawString(m_strText, -1, m_pFont,
                            MakeRectF(0, layout.top, REAL(window.Width()), layout.height),
                            m_pFormat, m_pTextBrush);
        m_bTextPainted = TRUE;
    }
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_buffer, 0, 0, SRCCOPY);
}

// ---------------------------------------------------------------------------------------------
// Slider

BEGIN_MESSAGE_MAP(CCustomSliderCtrl, CSliderCtrl)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CCustomSliderCtrl::~CCustomSliderCtrl() {
    delete m_pThumbImage;
}

void CCustomSliderCtrl::SetBackground(int x, int y) {
    if (m_background.IsSet()) {
        return;
    }
    // The part behind the slider where it stands now: the frame may move later.
    CRect window;
    GetWindowRect(&window);
    CPoint from = SkinSourcePoint(1, CPoint(x, y), window);
    m_background.SetImage(0, kSkinPng, from.x, from.y);
}

void CCustomSliderCtrl::LoadThumbImage() {
    delete m_pThumbImage;
    m_pThumbImage = nullptr;
    if (!LoadPngImage(IDP_SETUP_THUMB, &m_pThumbImage)) {
        m_pThumbImage = nullptr;
        return;
    }
    CRect thumb;
    GetThumbRect(&thumb);
    int length =
        setup_logic::ThumbLength(thumb.Width(), thumb.Height(), int(m_pThumbImage->GetHeight()));
    if (length >= 0) {
        SetThumbLength(length);
        // The trackbar lays its thumb out for a new length only when it draws itself, and this
        // control reads the thumb before that: let it draw once into a scratch context now, so
        // that the first paint already shows the thumb at its full length.
        CClientDC own(this);
        CRect client;
        GetClientRect(&client);
        MemoryDC scratch;
        if (scratch.Create(own, client.Width(), client.Height())) {
            SendMessage(WM_PRINTCLIENT, WPARAM(scratch.dc()), PRF_CLIENT);
        }
    }
}

void CCustomSliderCtrl::OnPaint() {
    {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        CRect window;
        GetWindowRect(&window);
        m_background.Draw(dc, dc, window, client.Width(), client.Height());
        CRect thumb;
        GetThumbRect(&thumb);
        if (m_pThumbImage) {
            Graphics graphics(dc.m_hDC);
            int width = int(m_pThumbImage->GetWidth());
            graphics.DrawImage(m_pThumbImage, setup_logic::ThumbLeft(client.Width(), width),
                               thumb.top, width, thumb.Height());
        }
    }
    // The trackbar's own painting finds nothing left to draw, but it still tells the parent
    // (NM_CUSTOMDRAW), which is how the licence text follows the thumb.
    Default();
}

void CCustomSliderCtrl::OnSetFocus(CWnd* old) {
    if (old && old->m_hWnd && ::IsWindow(old->m_hWnd)) {
        ::SetFocus(old->m_hWnd);
        return;
    }
    Default();
}

}  // namespace cvrsetup
