/*
 * Draws text fields on a skinned dialog from a cached picture of background and frame. One control
 * is a static that blits that picture and leaves the typing to a child CEditEx, which owns its
 * font and fills its own field; the other is an edit that blits the picture and draws its text
 * over it with GDI+. RenderFramedEdit builds the picture for both at the first paint with a frame
 * id set, so images must be chosen before then. Afterwards m_bRendered keeps it from being rebuilt
 * until SetImages clears the flag.
 */
#include "ui/framed_edit.h"

#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CEditEx, CEdit)
IMPLEMENT_DYNAMIC(CPictureEdit2, CStatic)
IMPLEMENT_DYNAMIC(CPictureEdit, CEdit)

// ---- CEditEx

BEGIN_MESSAGE_MAP(CEditEx, CEdit)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_DESTROY()
ON_CONTROL_REFLECT(EN_SETFOCUS, OnNothing)
ON_CONTROL_REFLECT(EN_UPDATE, OnNothing)
END_MESSAGE_MAP()

CEditEx::~CEditEx() {
    delete m_pFont;
}

// Starts from the LOGFONT of the present font, so attributes such as character set and italic
// carry over, and then replaces height, width, weight and face. The edit owns the returned font,
// and the next call deletes it. The window is not told here: Apply does that.
CFont* CEditEx::RecreateFont(LPCWSTR face, int points, int weight) {
    LOGFONTW font = {};
    if (m_pFont && m_pFont->m_hObject) {
        m_pFont->GetLogFont(&font);
    } else {
        CFont first;
        first.CreatePointFont(points * 10, face);
        first.GetLogFont(&font);
    }
    HDC screen = ::GetDC(nullptr);
    // A negative height asks for the character height without internal leading: 12 points at 96
    // dpi give -MulDiv(12, 96, 72) = -16.
    font.lfHeight = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    // Zero lets the font mapper pick the width that suits the new height; the old width would
    // distort the letters.
    font.lfWidth = 0;
    font.lfWeight = weight;
    lstrcpynW(font.lfFaceName, face, 32);
    delete m_pFont;
    m_pFont = new CFont;
    m_pFont->CreateFontIndirect(&font);
    m_nPoints = points;
    return m_pFont;
}

CFont* CEditEx::GetFont() {
    if (!m_pFont) {
        RecreateFont(L"Calibri", 12, FW_NORMAL);
    }
    return m_pFont;
}

// Needs m_pFont, which the callers have just made. Before the window exists only the font object
// changes.
void CEditEx::Apply() {
    if (m_hWnd) {
        SendMessage(WM_SETFONT, WPARAM(HFONT(*m_pFont)), TRUE);
    }
}

void CEditEx::ApplyTahomaFace() {
    LOGFONTW font = {};
    // GetFont comes first because it creates the default font when there is none, which also sets
    // m_nPoints; until then it is 0.
    GetFont()->GetLogFont(&font);
    RecreateFont(L"Tahoma", m_nPoints, font.lfWeight);
    Apply();
}

void CEditEx::ApplyTenPointSize() {
    LOGFONTW font = {};
    GetFont()->GetLogFont(&font);
    RecreateFont(font.lfFaceName, 10, font.lfWeight);
    Apply();
}

void CEditEx::ApplyNormalWeight() {
    LOGFONTW font = {};
    GetFont()->GetLogFont(&font);
    RecreateFont(font.lfFaceName, m_nPoints, FW_NORMAL);
    Apply();
}

// Paints the field itself and returns the null brush, so the edit does not erase over it. The text
// background gets the field's colour, or each piece of text would stand in a box of another shade.
HBRUSH CEditEx::CtlColor(CDC* dc, UINT) {
    CRect client;
    GetClientRect(&client);
    // Disabled: the toolkit's read-only edit look, light grey text on a grey field.
    bool enabled = IsWindowEnabled() != FALSE;
    COLORREF field = enabled ? RGB(255, 255, 255) : kDisabledEditField;
    dc->FillSolidRect(&client, field);
    dc->SetTextColor(enabled ? m_crText : kDisabledEditText);
    dc->SetBkColor(field);
    return HBRUSH(::GetStockObject(NULL_BRUSH));
}

void CEditEx::OnDestroy() {
    Default();
    if (m_pFont) {
        // Only the GDI font goes; the CFont object stays with a null handle. That is why
        // RecreateFont tests m_hObject as well as the pointer.
        m_pFont->DeleteObject();
    }
}

// ---- Rendering shared by the framed edits

BOOL RenderFramedEdit(HWND control, MemoryDC& face, SkinBackground& background, UINT frame_id,
                      bool transparent_text) {
    CRect client;
    ::GetClientRect(control, &client);
    {
        HDC screen = ::GetDC(control);
        bool made = face.Create(screen, client.Width(), client.Height());
        ::ReleaseDC(control, screen);
        if (!made) {
            return FALSE;
        }
    }
    if (transparent_text) {
        ::SetBkMode(face, TRANSPARENT);
    }
    // The background goes in first, because the frame is drawn over it and may be partly
    // transparent.
    background.DrawBehind(control, face);
    background.Release();  // the face keeps the part behind the control
    CSize frame = GetPngSize(frame_id);
    if (frame.cx <= 0 || frame.cy <= 0) {
        return FALSE;
    }
    // Both sides must fit: a 180x22 frame is drawn unscaled at the top left of a 200x24 control,
    // but is stretched for a 150x24 one.
    if (client.Width() >= frame.cx && client.Height() >= frame.cy) {
        return DrawPngAt(face, frame_id, 0, 0);
    }
    return DrawPngStretched(face, frame_id, client);
}

// ---- CPictureEdit2

BEGIN_MESSAGE_MAP(CPictureEdit2, CStatic)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_SETFOCUS()
ON_WM_ENABLE()
END_MESSAGE_MAP()

// The inner edit is the field the user sees: it follows the frame's enabled state.
void CPictureEdit2::OnEnable(BOOL enabled) {
    if (m_pEdit && m_pEdit->m_hWnd) {
        m_pEdit->EnableWindow(enabled);
        m_pEdit->Invalidate(TRUE);
    }
    Invalidate(FALSE);
}

CPictureEdit2::~CPictureEdit2() {
    delete m_pEdit;
}

// Turns the static into an owner-drawn one, whose empty DrawItem leaves all painting to OnPaint,
// and creates the inner edit once; a repeated call keeps the existing edit and its text.
void CPictureEdit2::PreSubclassWindow() {
    ModifyStyle(0, SS_OWNERDRAW | WS_TABSTOP);
    if (m_pEdit) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    // Leaves room for the frame's border: a 200x24 control gets an inner edit of 192x16.
    client.DeflateRect(4, 5, 4, 3);
    m_pEdit = new CEditEx;
    m_pEdit->Create(WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, client, this, 0);
    m_pEdit->ShowWindow(SW_SHOW);
    m_pEdit->LimitText(kTextLimit);
    // A control disabled from the start gets no WM_ENABLE, so OnEnable would not pass the state
    // on.
    if (!IsWindowEnabled()) {
        m_pEdit->EnableWindow(FALSE);
    }
}

// A background id of -1 removes the background; another id changes the picture but keeps its
// origin. The new look appears at the next paint, which this call does not request.
void CPictureEdit2::SetImages(UINT frame_id, int background_id) {
    m_nFrameId = frame_id;
    if (background_id == -1) {
        m_background.Clear();
    } else {
        CPoint origin = m_background.origin();
        m_background.SetImage(m_background.origin_mode(), UINT(background_id), origin.x, origin.y);
    }
    m_bRendered = FALSE;
}

// Leaves m_bRendered alone, so it has to come before the face is rendered.
void CPictureEdit2::SetBackground(int origin_x, int origin_y) {
    m_background.SetImage(0, IDP_SETTINGS_BACKGROUND, origin_x, origin_y);
}

// The text lives in the inner edit, not in the static; the text methods below read it from there
// too.
void CPictureEdit2::SetWindowText(LPCWSTR text) {
    if (m_pEdit && m_pEdit->m_hWnd) {
        m_pEdit->SetWindowText(text);
    }
}

// Without an inner edit `out` keeps what the caller had in it.
void CPictureEdit2::GetWindowText(CString& out) const {
    if (m_pEdit && m_pEdit->m_hWnd) {
        m_pEdit->GetWindowText(out);
    }
}

int CPictureEdit2::GetWindowTextLength() const {
    return m_pEdit && m_pEdit->m_hWnd ? m_pEdit->GetWindowTextLength() : 0;
}

void CPictureEdit2::ApplyTahomaFace() {
    if (m_pEdit) {
        m_pEdit->ApplyTahomaFace();
    }
}

void CPictureEdit2::ApplyTenPointSize() {
    if (m_pEdit) {
        m_pEdit->ApplyTenPointSize();
    }
}

void CPictureEdit2::ApplyNormalWeight() {
    if (m_pEdit) {
        m_pEdit->ApplyNormalWeight();
    }
}

void CPictureEdit2::SetTextColor() {
    if (m_pEdit) {
        m_pEdit->SetTextColor(RGB(0x51, 0x51, 0x51));
    }
}

void CPictureEdit2::OnPaint() {
    CPaintDC dc(this);
    if (!m_bRendered && m_nFrameId != 0) {
        // A failed render leaves the flag FALSE, so the next paint tries again.
        m_bRendered = RenderFramedEdit(m_hWnd, m_face, m_background, m_nFrameId, false);
    }
    if (m_face.dc()) {
        CRect client;
        GetClientRect(&client);
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_face, 0, 0, SRCCOPY);
    }
}

void CPictureEdit2::OnSetFocus(CWnd*) {
    Default();
    if (m_pEdit && m_pEdit->m_hWnd) {
        m_pEdit->SetFocus();
    }
}

// ---- CPictureEdit

BEGIN_MESSAGE_MAP(CPictureEdit, CEdit)
ON_WM_PAINT()
ON_CONTROL_REFLECT(EN_CHANGE, OnChange)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_ENABLE()
END_MESSAGE_MAP()

CPictureEdit::CPictureEdit() {
    // GDI+ has to be running before the first of its objects, the StringFormat below, is created.
    GdiplusStarter::Ensure();
    m_pFormat = new StringFormat();
    m_pFormat->SetAlignment(StringAlignmentNear);
}

CPictureEdit::~CPictureEdit() {
    delete m_pFontFamily;
    delete m_pFormat;
}

void CPictureEdit::SetBackground(int origin_mode, int png_id, int origin_x, int origin_y) {
    if (png_id == -1) {
        m_background.Clear();
    } else {
        m_background.SetImage(origin_mode, UINT(png_id), origin_x, origin_y);
    }
}

bool CPictureEdit::SetFontName(LPCWSTR face) {
    delete m_pFontFamily;
    // When the face yields no family the pointer is null, and GetFontFamily falls back to the
    // default at its next call.
    m_pFontFamily = NewFontFamily(face);
    return m_pFontFamily != nullptr;
}

// The control keeps ownership of the family; callers must not delete it.
FontFamily* CPictureEdit::GetFontFamily() {
    if (!m_pFontFamily) {
        m_pFontFamily = NewDefaultFontFamily(m_hWnd);
    }
    return m_pFontFamily;
}

// Adds the flag to those already set. In this mode near alignment means the right edge.
void CPictureEdit::SetRightToLeft() {
    m_pFormat->SetFormatFlags(m_pFormat->GetFormatFlags() | StringFormatFlagsDirectionRightToLeft);
}

void CPictureEdit::SetAlignment(StringAlignment align) {
    m_pFormat->SetAlignment(align);
}

void CPictureEdit::SetLineAlignment(StringAlignment align) {
    m_pFormat->SetLineAlignment(align);
}

BOOL CPictureEdit::PreTranslateMessage(MSG* msg) {
    // Escape is swallowed here, before the dialog can turn it into IDCANCEL and close.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
        return TRUE;
    }
    return CEdit::PreTranslateMessage(msg);
}

HBRUSH CPictureEdit::CtlColor(CDC* dc, UINT) {
    dc->SetTextColor(IsWindowEnabled() ? RGB(0x51, 0x51, 0x51) : kDisabledEditText);
    dc->SetBkColor(RGB(255, 255, 255));
    return HBRUSH(::GetStockObject(NULL_BRUSH));
}

void CPictureEdit::OnPaint() {
    CPaintDC dc(this);
    if (!m_bRendered && m_nFrameId != 0) {
        m_bRendered = RenderFramedEdit(m_hWnd, m_face, m_background, m_nFrameId, true);
    }
    CRect client;
    GetClientRect(&client);
    if (m_face.dc()) {
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_face, 0, 0, SRCCOPY);
    }
    CString text;
    CWnd::GetWindowText(text);
    if (GetStyle() & ES_PASSWORD) {
        WCHAR mark = WCHAR(SendMessage(EM_GETPASSWORDCHAR));
        CString masked;
        // One mark for each UTF-16 unit, so "abc" is drawn as three marks and the real text is not
        // shown.
        for (int i = 0; i < text.GetLength(); ++i) {
            masked += CString(&mark, 1);
        }
        text = masked;
    }
    Graphics graphics(dc.m_hDC);
    // Drawn after the blit so that the text lies over the frame. While disabled, grey replaces
    // m_textColor only for this paint; the stored colour returns on enabling.
    Font font(GetFontFamily(), m_fFontSize, m_nFontStyle, Unit(m_nUnit));
    SolidBrush brush{Color(IsWindowEnabled() ? m_textColor
                                             : Color::MakeARGB(255, GetRValue(kDisabledEditText),
                                                               GetGValue(kDisabledEditText),
                                                               GetBValue(kDisabledEditText)))};
    graphics.DrawString(text, text.GetLength(), &font,
                        MakeRectF(0, 0, REAL(client.Width()), REAL(client.Height())), m_pFormat,
                        &brush);
}
