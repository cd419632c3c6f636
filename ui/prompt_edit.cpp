/*
 * Two edit controls that answer their own colour requests through reflected messages; the first
 * holds its prompt as ordinary window text. No flag records that the prompt is on: IsPromptShown
 * compares the trimmed window text with m_strPrompt, so typing the prompt's own words counts as
 * leaving it shown. A click empties a shown prompt and losing focus puts it back. The second
 * control keeps two colours and a matching brush, and its setters repaint at once.
 */
#include "ui/prompt_edit.h"

IMPLEMENT_DYNAMIC(CPromptEdit, CEdit)
IMPLEMENT_DYNAMIC(CColorEdit, CEdit)

namespace {

const int kPromptColours[] = {COLOR_WINDOWTEXT, COLOR_HIGHLIGHT, COLOR_GRAYTEXT, COLOR_HOTLIGHT};

// Equal when only the letters A to Z differ in case.
bool EqualFoldingAsciiLetters(const CString& a, const CString& b) {
    if (a.GetLength() != b.GetLength()) {
        return false;
    }
    for (int i = 0; i < a.GetLength(); ++i) {
        WCHAR x = a[i], y = b[i];
        // Only these 26 letters are folded: "NAME" equals "name", while "É" and "é" stay
        // different.
        if (x >= L'A' && x <= L'Z') {
            x = WCHAR(x - L'A' + L'a');
        }
        if (y >= L'A' && y <= L'Z') {
            y = WCHAR(y - L'A' + L'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

void RedrawNow(CWnd* wnd) {
    // RDW_UPDATENOW paints before the call returns instead of waiting for the next WM_PAINT.
    wnd->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

}  // namespace

BEGIN_MESSAGE_MAP(CPromptEdit, CEdit)
ON_CONTROL_REFLECT_EX(EN_KILLFOCUS, OnKillFocusReflect)
ON_WM_LBUTTONDOWN()
ON_WM_CTLCOLOR_REFLECT()
ON_WM_SYSCOLORCHANGE()
END_MESSAGE_MAP()

CPromptEdit::CPromptEdit() : m_crPrompt(::GetSysColor(COLOR_WINDOWTEXT)) {}

CPromptEdit::~CPromptEdit() {
    m_bAlive = 0;
}

void CPromptEdit::PreSubclassWindow() {
    // Replaces whatever text the window was created with by the prompt set so far.
    SetWindowText(m_strPrompt);
}

void CPromptEdit::SetPrompt(LPCWSTR text, BOOL show, int colour_index) {
    SetPromptText(text);
    m_bShowPrompt = BYTE(show ? 1 : 0);
    m_nColorIndex = colour_index;
}

void CPromptEdit::SetPromptText(LPCWSTR text) {
    m_strPrompt = text ? text : L"";
    if (!IsPromptShown()) {
        SetWindowText(m_strPrompt);
    }
}

CString CPromptEdit::GetPromptText() const {
    return m_strPrompt;
}

BOOL CPromptEdit::IsPromptShown() const {
    CString real;
    GetRealText(real);
    return EqualFoldingAsciiLetters(real, m_strPrompt);
}

void CPromptEdit::SetShowPrompt(BOOL show) {
    m_bShowPrompt = BYTE(show ? 1 : 0);
}

BOOL CPromptEdit::GetShowPrompt() const {
    return m_bShowPrompt;
}

void CPromptEdit::SetPromptColorIndex(int index) {
    m_nColorIndex = index;
    // An index outside 0 to 3 is still stored, but the colour in use stays as it was.
    if (index >= 0 && index < int(sizeof(kPromptColours) / sizeof(kPromptColours[0]))) {
        m_crPrompt = ::GetSysColor(kPromptColours[index]);
    }
}

int CPromptEdit::GetPromptColorIndex() const {
    return m_nColorIndex;
}

int CPromptEdit::GetRealText(CString& out) const {
    CString text;
    GetWindowText(text);
    // Callers must pass an empty string if they read `out` after a 0. Text of white space alone
    // also gives 0, but empties `out`.
    if (text.IsEmpty()) {
        return 0;
    }
    text.Trim();
    out = text;
    return out.GetLength();
}

void CPromptEdit::SetFontAndRedraw(CFont* font) {
    SendMessage(WM_SETFONT, WPARAM(font ? HFONT(*font) : nullptr), TRUE);
    RedrawNow(this);
}

void CPromptEdit::ClearPromptIfShown() {
    if (IsPromptShown()) {
        SetWindowText(L"");
    }
}

BOOL CPromptEdit::OnKillFocusReflect() {
    if (IsPromptShown()) {
        // The text may differ from the prompt in letter case or outer spaces; this restores its
        // exact spelling.
        SetWindowText(m_strPrompt);
    } else if (m_bShowPrompt) {
        CString real;
        // A field holding only spaces counts as empty here, so the prompt replaces them.
        if (GetRealText(real) == 0 || real.IsEmpty()) {
            SetWindowText(m_strPrompt);
        }
    }
    return FALSE;  // the parent hears EN_KILLFOCUS too
}

void CPromptEdit::OnLButtonDown(UINT, CPoint) {
    // The edit handles the click first, taking the focus, and only then is the prompt removed.
    Default();
    ClearPromptIfShown();
}

HBRUSH CPromptEdit::CtlColor(CDC* dc, UINT kind) {
    // A read-only or disabled edit asks as CTLCOLOR_STATIC and gets no brush from here.
    if (kind != CTLCOLOR_EDIT) {
        return nullptr;
    }
    dc->SetTextColor(m_crPrompt);
    return ::GetSysColorBrush(COLOR_WINDOW);
}

void CPromptEdit::OnSysColorChange() {
    Default();
    // m_crPrompt is a copy of a system colour, so it has to be read again through the stored
    // index.
    SetPromptColorIndex(m_nColorIndex);
}

BEGIN_MESSAGE_MAP(CColorEdit, CEdit)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

CColorEdit::CColorEdit() : m_crBackground(::GetSysColor(COLOR_BTNFACE)) {
    m_brush.CreateSolidBrush(m_crBackground);
}

void CColorEdit::Redraw() {
    // The colour setters may run before the window exists; the values then wait for the first
    // paint.
    if (m_hWnd) {
        RedrawNow(this);
    }
}

void CColorEdit::SetTextColor(COLORREF colour) {
    m_crText = colour;
    Redraw();
}

void CColorEdit::SetBackgroundColor(COLORREF colour) {
    m_crBackground = colour;
    // The old brush is freed first so that m_brush can take the new handle.
    m_brush.DeleteObject();
    m_brush.CreateSolidBrush(colour);
    Redraw();
}

void CColorEdit::SetFontAndRedraw(CFont* font) {
    SendMessage(WM_SETFONT, WPARAM(font ? HFONT(*font) : nullptr), TRUE);
    Redraw();
}

void CColorEdit::SetReadOnly(BOOL flag) {
    if (flag == 1) {
        SetTextColor(RGB(0xC0, 0xC0, 0xC0));
        SetBackgroundColor(RGB(0xF0, 0xF0, 0xF0));
        EnableWindow(FALSE);
    } else {
        SetBackgroundColor(RGB(0xFF, 0xFF, 0xFF));
    }
    SendMessage(EM_SETREADONLY, WPARAM(flag));
}

HBRUSH CColorEdit::CtlColor(CDC* dc, UINT) {
    // The kind is ignored, so the colours also answer the static request of a read-only or
    // disabled edit.
    dc->SetBkColor(m_crBackground);
    dc->SetTextColor(m_crText);
    return m_brush;
}

void CColorEdit::OnLButtonDblClk(UINT, CPoint) {
    // EM_SETREADONLY in SetReadOnly switches this style bit.
    if (GetStyle() & ES_READONLY) {
        return;  // swallowed
    }
    SetWindowText(L"");
    m_crText = 0;
    Redraw();
    Default();
}
