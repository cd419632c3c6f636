/*
 * Keeps a control's look in an off-screen bitmap: PrepareComposedDC puts the parent's skin there,
 * DrawTextTo adds plain or rich text, and the paint handlers copy the result to the window.
 * m_bPrepared says that the background is in the bitmap, m_bDrawn that the text is. SetText,
 * SetRichText, Refresh and resizing clear both; the setters of colour, alignment and background do
 * not, so call Refresh after them. CCustomStatic also finds the link under the pointer, and
 * OpenLink decides which links reach the shell.
 */
#include "ui/text_static.h"

#include <shellapi.h>

#include "ui/png_resources.h"
#include "ui/text_line.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CTextStaticBase, CStatic)
IMPLEMENT_DYNAMIC(ChildStatic, CTextStaticBase)
IMPLEMENT_DYNAMIC(CCustomStatic, CTextStaticBase)

CTextStaticBase::CTextStaticBase() : SkinnedFont(28.0f) {
    GdiplusStarter::Ensure();
    m_pFormat = new StringFormat(0, LANG_NEUTRAL);
    m_pFormat->SetAlignment(StringAlignmentNear);
}

CTextStaticBase::~CTextStaticBase() {
    delete m_pFormat;
}

void CTextStaticBase::PreSubclassWindow() {
    GetWindowText(m_strText);
}

bool CTextStaticBase::SetText(LPCWSTR text) {
    m_rich.enabled = false;
    m_strText = text;
    // Text and background share one bitmap, so the old letters go away only when the background is
    // drawn again too.
    m_bPrepared = FALSE;
    m_bDrawn = FALSE;
    if (m_hWnd) {
        Invalidate(FALSE);
    }
    return true;
}

bool CTextStaticBase::SetTextColor(BYTE red, BYTE green, BYTE blue) {
    // Alpha is fixed at opaque: 255, 128, 0 gives 0xFFFF8000.
    m_textColor = 0xFF000000u + red * 65536u + green * 256u + blue;
    return true;
}
bool CTextStaticBase::SetTextColor(ARGB colour) {
    m_textColor = colour;
    return true;
}
bool CTextStaticBase::SetAlignment(StringAlignment align) {
    m_pFormat->SetAlignment(align);
    return true;
}
bool CTextStaticBase::SetLineAlignment(StringAlignment align) {
    m_pFormat->SetLineAlignment(align);
    return true;
}
bool CTextStaticBase::SetRightToLeft() {
    // Replaces the whole flag set, so flags put on the format earlier are lost. Near alignment now
    // means the right edge.
    m_pFormat->SetFormatFlags(StringFormatFlagsDirectionRightToLeft);
    return true;
}

bool CTextStaticBase::SetBackground(int origin_mode, UINT png_id, int origin_x, int origin_y) {
    m_background.SetImage(origin_mode, png_id, origin_x, origin_y);
    m_background.Release();  // rendered again at the next preparation
    return true;
}

bool CTextStaticBase::Refresh() {
    m_bPrepared = FALSE;
    m_bDrawn = FALSE;
    if (m_hWnd) {
        Invalidate(FALSE);
    }
    return true;
}

FontFamily* CTextStaticBase::GetFontFamily() {
    return FontFamilyFor(m_hWnd);
}

// While m_bPrepared is set, the existing bitmap comes back with its text. Code that clears
// m_bPrepared must clear m_bDrawn too, or the fresh background would be shown without text.
HDC CTextStaticBase::PrepareComposedDC(HDC dc) {
    if (m_bPrepared && m_composedDC.dc()) {
        return m_composedDC;
    }
    m_bPrepared = TRUE;
    CClientDC client_dc(this);
    HDC reference = dc ? dc : client_dc.m_hDC;
    CRect client;
    GetClientRect(&client);
    m_composedDC.Create(reference, client.Width(), client.Height());
    m_background.DrawBehindClient(m_hWnd, m_composedDC);
    return m_composedDC;
}

void CTextStaticBase::DrawTextTo(HDC target) {
    CRect client;
    GetClientRect(&client);
    Graphics graphics(target);
    SolidBrush brush{Color(m_textColor)};
    RectF layout = MakeRectF(0, 0, REAL(client.Width()), REAL(client.Height()));
    if (!m_rich.enabled) {
        DrawTextLine(graphics, m_strText,
                     TextFont{GetFontFamily(), m_fFontSize, m_nFontStyle, m_nUnit}, layout,
                     m_pFormat, &brush);
        return;
    }
    Font font(GetFontFamily(), m_fFontSize, m_nFontStyle, Unit(m_nUnit));
    // Counts across the runs, as the boxes follow the characters of all runs: "ab" and "cd" take
    // boxes 0, 1 and 2, 3. Drawing stops when the boxes run out.
    size_t index = 0;
    for (const auto& run : m_rich.runs) {
        brush.SetColor(Color(run.colour));
        for (char16_t c : run.text) {
            if (index >= m_rich.boxes.size()) {
                return;
            }
            const BoxF& b = m_rich.boxes[index++];
            WCHAR one[2] = {WCHAR(c), 0};
            graphics.DrawString(one, 1, &font, MakeRectF(b.x, b.y, b.width, b.height), m_pFormat,
                                &brush);
        }
    }
}

bool CTextStaticBase::SetRichText(const RichText& rich) {
    if (!rich.IsConsistent()) {
        return false;
    }
    m_rich = rich;
    // The layout may be measured on a bitmap that still shows the old text, hence the flags are
    // cleared after it.
    LayoutRichText();
    m_bPrepared = FALSE;
    m_bDrawn = FALSE;
    if (m_hWnd) {
        Invalidate(FALSE);
    }
    return true;
}

// Fixes the character boxes from the current font, alignment and client size, so set those first.
// Without a window no boxes are made and DrawTextTo draws no rich text.
void CTextStaticBase::LayoutRichText() {
    m_rich.boxes.clear();
    if (!m_hWnd) {
        return;
    }
    HDC composed = PrepareComposedDC(nullptr);
    CRect client;
    GetClientRect(&client);
    Graphics graphics(composed);
    Font font(GetFontFamily(), m_fFontSize, m_nFontStyle, Unit(m_nUnit));
    StringFormat copy(m_pFormat);
    StringAlignment own = m_pFormat->GetAlignment();
    const std::u16string& text = m_rich.full_text;
    // Returns the boxes of at most kBatch characters from `first` on, because GDI+ limits the
    // ranges per call; empty when nothing is left or measuring fails. Ranges count from `first`:
    // with 50 characters and first = 40, range 0 is character 40 and at most 10 are left.
    auto measure = [&](size_t first, BoxF box, bool near_alignment) {
        std::vector<BoxF> out;
        int count = int(text.size() - first);
        if (count > richtext::kBatch) {
            count = richtext::kBatch;
        }
        CharacterRange ranges[richtext::kBatch];
        for (int i = 0; i < count; ++i) {
            ranges[i] = CharacterRange(i, 1);
        }
        copy.SetAlignment(near_alignment ? StringAlignmentNear : own);
        if (count <= 0 || copy.SetMeasurableCharacterRanges(count, ranges) != Ok) {
            return out;
        }
        Region regions[richtext::kBatch];
        const WCHAR* rest = reinterpret_cast<const WCHAR*>(text.c_str() + first);
        // The whole rest of the text goes in, not just the batch, because wrapping and alignment
        // depend on the characters that follow.
        if (graphics.MeasureCharacterRanges(rest, INT(text.size() - first), &font,
                                            MakeRectF(box.x, box.y, box.width, box.height), &copy,
                                            count, regions) != Ok) {
            return out;
        }
        for (int i = 0; i < count; ++i) {
            RectF bounds = {};
            graphics.GetRegionBounds(regions[i], &bounds);
            out.push_back(BoxF{bounds.X, bounds.Y, bounds.Width, bounds.Height});
        }
        return out;
    };
    m_rich.boxes =
        richtext::Layout(text.size(), REAL(client.Width()), REAL(client.Height()), measure);
    richtext::DistributeBoxes(m_rich);
}

bool CTextStaticBase::HitTestLink(float x, float y, CString* url) {
    std::u16string found;
    if (richtext::HitTestLink(m_rich, false, u"", x, y, &found)) {
        *url = CString(found);
        return true;
    }
    return false;
}

// A visible static hides for a moment so that its parent repaints what lies behind it; a hidden
// one stays hidden.
void CTextStaticBase::HandleSize() {
    // Read before hiding, which clears WS_VISIBLE.
    bool visible = (GetStyle() & WS_VISIBLE) != 0;
    if (visible) {
        ShowWindow(SW_HIDE);
    }
    // The bitmap still has the old size, so it is given up before the window shows and paints
    // again.
    m_bPrepared = FALSE;
    m_bDrawn = FALSE;
    Invalidate(FALSE);
    if (visible) {
        ShowWindow(SW_SHOW);
    }
}

BEGIN_MESSAGE_MAP(ChildStatic, CTextStaticBase)
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

void ChildStatic::OnSize(UINT, int, int) {
    Default();
    HandleSize();
}

void ChildStatic::OnPaint() {
    // Also validates the window when the text is drawn through another DC below; without it
    // WM_PAINT would keep coming.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (m_background.IsSet()) {
        HDC target = PrepareComposedDC(dc);
        if (!m_bDrawn) {
            DrawTextTo(target);
            m_bDrawn = TRUE;
        }
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), target, 0, 0, SRCCOPY);
        return;
    }
    // Without a background the text goes straight onto the window at every paint.
    CClientDC own(this);
    DrawTextTo(own);
}

BEGIN_MESSAGE_MAP(CCustomStatic, CTextStaticBase)
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_CONTROL_REFLECT(STN_CLICKED, OnClicked)
END_MESSAGE_MAP()

void CCustomStatic::PreSubclassWindow() {
    CTextStaticBase::PreSubclassWindow();
    // Without SS_NOTIFY a static sends no STN_CLICKED and lets the mouse through to its parent, so
    // OnClicked and OnMouseMove would not run.
    ModifyStyle(SS_TYPEMASK, SS_NOTIFY | SS_OWNERDRAW);  // replaces the type bits
}

bool CCustomStatic::SetLink(LPCWSTR url) {
    m_bLink = TRUE;
    m_strLink = url;
    return true;
}

bool CCustomStatic::SetCommandId(UINT id) {
    m_nCommandId = id;
    return true;
}

bool CCustomStatic::HitTestLink(float x, float y, CString* url) {
    std::u16string found;
    if (richtext::HitTestLink(m_rich, m_bLink != FALSE, m_strLink.str(), x, y, &found)) {
        *url = CString(found);
        return true;
    }
    return false;
}

void CCustomStatic::OnSize(UINT, int, int) {
    Default();
    HandleSize();
}

void CCustomStatic::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    HDC target = PrepareComposedDC(dc);
    if (!m_bDrawn) {
        DrawTextTo(target);
        m_bDrawn = TRUE;
    }
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), target, 0, 0, SRCCOPY);
}

void CCustomStatic::OnMouseMove(UINT, CPoint point) {
    CString url;
    // Windows normally restores the class cursor as the mouse moves, so the hand is set again at
    // each move over a link.
    if (HitTestLink(float(point.x), float(point.y), &url)) {
        ::SetCursor(::LoadCursor(nullptr, IDC_HAND));
    }
}

void CCustomStatic::OnClicked() {
    DWORD pos = GetMessagePos();
    // STN_CLICKED carries no position, so the message's screen position is used. The short casts
    // keep the sign left of or above the main monitor: 0xFFF6 is -10, not 65526.
    POINT p = {short(LOWORD(pos)), short(HIWORD(pos))};
    ScreenToClient(&p);
    // A command id goes before any link; the parent receives it like a menu command.
    if (m_nCommandId != 0) {
        ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, m_nCommandId, 0);
        return;
    }
    CString url;
    if (HitTestLink(float(p.x), float(p.y), &url)) {
        OpenLink(url);
    }
}

bool OpenLink(const CString& url) {
    CString lower = url;
    lower.MakeLower();
    bool web = lower.Find(L"http://") == 0 || lower.Find(L"https://") == 0;
    bool own_file = false;
    if (!web) {
        // A file of the program's own folder (no parent-folder steps).
        WCHAR module[MAX_PATH + 1] = {};
        DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
        CString folder(module, int(length));
        int slash = folder.ReverseFind(L'\\');
        if (slash >= 0) {
            folder = folder.Left(slash + 1);
            CString lower_folder = folder;
            lower_folder.MakeLower();
            own_file = lower.Find(lower_folder) == 0 && url.Find(L"..") < 0 &&
                       url.Mid(folder.GetLength()).FindOneOf(L"\\/:") < 0;
        }
    }
    if (!web && !own_file) {
        return false;
    }
    auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url, L"", L"", SW_SHOW));
    return result > 32;
}
