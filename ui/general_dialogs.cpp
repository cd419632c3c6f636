/*
 * Runs the client's warning, about and acknowledgement windows and the see-through overlay shown
 * while connecting. The skinned dialogs call InitPlain first in OnInitDialog, which binds their
 * controls and sets the background, and only then style texts and buttons. What a caller wants
 * shown is read at that point, so it has to be set before DoModal. The two question dialogs record
 * the answer in m_nResult and return it from their own DoModal. In the acknowledgement window the
 * edit holds the scroll position, and the separate scroll bar is refreshed from it.
 */
#include "ui/general_dialogs.h"

#include "compat/utf8/portable/utf8.h"
#include "res/ui_toolkit_ids.h"
#include "ui/dialog_builder.h"
#include "ui/png_resources.h"
#include "ui/portable/edit_text.h"
#include "ui/portable/layout.h"
#include "ui/text_line.h"

using namespace Gdiplus;

// CGeneralDialogBase is left out of this chain and of the message maps below, which both name
// CDlgChildBase as the base. A message map added to CGeneralDialogBase would therefore not be
// searched.
IMPLEMENT_DYNAMIC(CCOneBtnWarning, CDlgChildBase)
IMPLEMENT_DYNAMIC(CCTwoBtnWarning, CDlgChildBase)
IMPLEMENT_DYNAMIC(CCloseWarning, CDlgChildBase)
IMPLEMENT_DYNAMIC(CAbout, CDlgChildBase)
IMPLEMENT_DYNAMIC(CAcknowlegement, CDlgChildBase)
IMPLEMENT_DYNAMIC(DlgRefreshInfo, CDialogExt)

CGeneralDialogBase::CGeneralDialogBase(UINT template_id, CWnd* parent)
    : CDlgChildBase(template_id, parent) {
    LoadProgramIcons(&m_hIcon, &m_hSmallIcon);
}

// Must come before any use of the controls: CDialog::OnInitDialog runs DoDataExchange, which binds
// the members to their windows.
BOOL CGeneralDialogBase::InitPlain(int background_png) {
    CDialog::OnInitDialog();  // the system's layout, no re-layout
    // A dialog with an owner opens over it (the template's centring only knows the screen); the
    // owner hidden or minimised, over the work area.
    if (::GetWindow(m_hWnd, GW_OWNER)) {
        CenterWindow();
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hSmallIcon, FALSE);
    SetBackgroundImage(background_png);
    return TRUE;
}

// Uses the warning skin as the button's background, so it suits the dialogs that pass that same
// picture to InitPlain.
void CGeneralDialogBase::SetupButton(DefaultButton& button, UINT caption_id) {
    DialogBuilder(this, IDP_WARNING_BACKGROUND).Button(button, LoadText(caption_id));
}

void CGeneralDialogBase::SetupMessage(CCustomStatic& text, UINT message_id, ARGB colour,
                                      StringAlignment align) {
    DialogBuilder(this, IDP_WARNING_BACKGROUND)
        .Text(text, {10, colour, FontStyleBold, align}, LoadText(message_id));
    // Centred in the space above the buttons, so the gaps above and below the question match.
    text.SetLineAlignment(StringAlignmentCenter);
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCOneBtnWarning, CDlgChildBase)
END_MESSAGE_MAP()

CCOneBtnWarning::CCOneBtnWarning(CWnd* parent)
    : CGeneralDialogBase(IDD_ONE_BUTTON_WARNING, parent) {}

void CCOneBtnWarning::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDOK, m_btnOK}, {IDC_ONE_BUTTON_TEXT, m_stcMessage}});
}

BOOL CCOneBtnWarning::OnInitDialog() {
    InitPlain(IDP_WARNING_BACKGROUND);
    // The caller's alignment counts only when m_bAlignmentSet is set; otherwise the message is
    // centred.
    SetupMessage(m_stcMessage, m_nMessageId, 0xFF202020u,
                 m_bAlignmentSet ? m_alignment : StringAlignmentCenter);
    SetupButton(m_btnOK, IDS_OK);
    // Comes after SetupButton, which would otherwise put the standard caption back over the
    // caller's own.
    if (!m_strButtonText.IsEmpty()) {
        m_btnOK.SetCaption(m_strButtonText);
    }
    SetWindowText(m_strTitle.IsEmpty() ? LoadText(IDS_WARNING) : m_strTitle);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCTwoBtnWarning, CDlgChildBase)
ON_BN_CLICKED(IDOK, OnYes)
ON_BN_CLICKED(IDCANCEL, OnNo)
END_MESSAGE_MAP()

CCTwoBtnWarning::CCTwoBtnWarning(CWnd* parent)
    : CGeneralDialogBase(IDD_TWO_BUTTON_WARNING, parent) {}

void CCTwoBtnWarning::DoDataExchange(CDataExchange* dx) {
    // No carries IDCANCEL, so Escape and the close box, which send that id, also answer No.
    BindControls(dx, {{IDC_TWO_BUTTON_TEXT, m_stcMessage}, {IDOK, m_btnYes}, {IDCANCEL, m_btnNo}});
}

BOOL CCTwoBtnWarning::OnInitDialog() {
    InitPlain(IDP_WARNING_BACKGROUND);
    SetupMessage(m_stcMessage, m_nMessageId, 0xFF202020u, StringAlignmentCenter);
    SetWindowText(LoadText(IDS_WARNING));
    CRect client;
    GetClientRect(&client);
    uilayout::Rect yes, no;
    // The places follow from the real client size. The rectangles hold edges while MoveWindow
    // wants a size: left 40 and right 140 make a width of 100.
    uilayout::TwoButtonPositions(client.Width(), client.Height(), &yes, &no);
    m_btnYes.MoveWindow(yes.left, yes.top, yes.right - yes.left, yes.bottom - yes.top);
    m_btnNo.MoveWindow(no.left, no.top, no.right - no.left, no.bottom - no.top);
    SetupButton(m_btnYes, IDS_YES);
    SetupButton(m_btnNo, IDS_NO);
    return TRUE;
}

// Returns IDYES or IDNO from m_nResult instead of the code the dialog ended with. When neither
// handler has run, m_nResult still has its value from before the call.
INT_PTR CCTwoBtnWarning::DoModal() {
    CDialog::DoModal();
    return m_nResult;
}

void CCTwoBtnWarning::OnYes() {
    // The answer is stored apart from the end code, since OnOK itself ends the dialog with IDOK.
    m_nResult = IDYES;
    OnOK();
}

void CCTwoBtnWarning::OnNo() {
    m_nResult = IDNO;
    OnCancel();
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCloseWarning, CDlgChildBase)
ON_BN_CLICKED(IDYES, OnYes)
ON_BN_CLICKED(IDC_CLOSE_WARNING_NO, OnNo)
ON_BN_CLICKED(IDCANCEL, OnCancelButton)
END_MESSAGE_MAP()

CCloseWarning::CCloseWarning(CWnd* parent) : CGeneralDialogBase(IDD_CLOSE_WARNING, parent) {}

void CCloseWarning::DoDataExchange(CDataExchange* dx) {
    // No has an id of its own here, which leaves IDCANCEL to the third button: Escape means
    // Cancel, not No.
    BindControls(dx, {{IDC_CLOSE_WARNING_TEXT, m_stcMessage},
                      {IDYES, m_btnYes},
                      {IDC_CLOSE_WARNING_NO, m_btnNo},
                      {IDCANCEL, m_btnCancel}});
}

BOOL CCloseWarning::OnInitDialog() {
    InitPlain(IDP_WARNING_BACKGROUND);
    // A fixed area in client pixels, reaching to x = 355 and y = 90, replaces the template's place
    // for the message.
    m_stcMessage.MoveWindow(5, 20, 350, 70);
    DialogBuilder(this, IDP_WARNING_BACKGROUND)
        .Text(m_stcMessage, {10, 0xFF000000u, FontStyleBold, StringAlignmentCenter},
              LoadText(m_nMessageId));
    SetupButton(m_btnYes, IDS_YES);
    SetupButton(m_btnNo, IDS_NO);
    SetupButton(m_btnCancel, IDS_CANCEL);
    // The caller can rule out Yes through m_bYesEnabled; the button stays visible but cannot be
    // pressed.
    m_btnYes.EnableWindow(m_bYesEnabled);
    SetWindowText(LoadText(IDS_WARNING));
    return TRUE;
}

// Returns 1 for Yes, 2 for No and 3 for Cancel. Callers depend on these numbers, which are set in
// the three handlers below.
INT_PTR CCloseWarning::DoModal() {
    CDialog::DoModal();
    return m_nResult;
}

void CCloseWarning::OnYes() {
    m_nResult = 1;
    OnOK();
}

void CCloseWarning::OnNo() {
    // No and Cancel both end the dialog through OnCancel, so only m_nResult tells them apart.
    m_nResult = 2;
    OnCancel();
}

void CCloseWarning::OnCancelButton() {
    m_nResult = 3;
    OnCancel();
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CAbout, CDlgChildBase)
END_MESSAGE_MAP()

CAbout::CAbout(CWnd* parent) : CGeneralDialogBase(IDD_ABOUT, parent) {}

void CAbout::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDOK, m_btnOK},
                      {IDC_ABOUT_VERSION, m_stcVersion},
                      {IDC_ABOUT_LEGAL_TITLE, m_stcLegalTitle},
                      {IDC_ABOUT_LEGAL_TEXT, m_stcLegalText},
                      {IDC_ABOUT_HOWTO_TITLE, m_stcHowToTitle},
                      {IDC_ABOUT_STEP1_NUMBER, m_stcStep1Number},
                      {IDC_ABOUT_STEP2_NUMBER, m_stcStep2Number},
                      {IDC_ABOUT_STEP1_TEXT, m_stcStep1Text},
                      {IDC_ABOUT_STEP2_TEXT, m_stcStep2Text},
                      {IDC_ABOUT_WEB_LINK, m_stcWebLink},
                      {IDC_ABOUT_ACK_LINK, m_stcAckLink}});
}

BOOL CAbout::OnInitDialog() {
    InitPlain(IDP_ABOUT_BACKGROUND);
    InitTexts();
    return TRUE;
}

namespace {

// Reads the fixed part of a version block, which the root path "\\" selects. `info` points into
// the block, so the numbers are copied to `parts` while the block still exists. False when the
// entry is missing or too short.
bool ReadVersion(const void* block, unsigned parts[4]) {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    // Each of the two values packs two 16-bit numbers, the higher one first: 0x00020003 stands for
    // 2.3.
    uilayout::VersionParts(info->dwProductVersionMS, info->dwProductVersionLS, parts);
    return true;
}

}  // namespace

// Looks for the version of the program's file first and then in the resources of the running
// module. The text is empty when neither has one, or when the module path has no backslash.
CString CAbout::GetVersionString() {
    CString text;
    WCHAR path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    CString module(path, int(length));
    int slash = module.ReverseFind(L'\\');
    if (slash < 0) {
        return text;
    }
    unsigned parts[4] = {};
    bool found = false;
    DWORD handle = 0;
    // For "C:\App\client.exe" the last backslash is at 6, so the name starts at 7: "client.exe".
    CString file = module.Mid(slash + 1);
    DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (size) {
        std::string block(size, '\0');
        found = GetFileVersionInfoW(file, 0, size, &block[0]) && ReadVersion(block.data(), parts);
    }
    if (!found) {
        // The running module's own version resource.
        HMODULE self = GetModuleHandleW(nullptr);
        HRSRC resource =
            FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /*RT_VERSION*/);
        HGLOBAL loaded = resource ? LoadResource(self, resource) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (data) {
            DWORD bytes = SizeofResource(self, resource);
            // Resource memory is not meant to be written, so the query works on a copy.
            std::string copy(static_cast<const char*>(data), bytes);
            copy.resize(size_t(bytes) * 2);  // VerQueryValue may convert in place
            found = ReadVersion(copy.data(), parts);
        }
    }
    if (found) {
        // GetString passes a plain pointer, which is what %s needs in a variable argument list.
        // Parts 2, 3, 0, 15 give the label followed by 2.3.0.15.
        text.Format(L"%s %u.%u.%u.%u", LoadText(IDS_VERSION).GetString(), parts[0], parts[1],
                    parts[2], parts[3]);
    }
    return text;
}

// Needs the bound controls, so it runs after InitPlain. The table pairs each control with its text
// and look; its entries refer to the member controls themselves, and one loop styles them.
void CAbout::InitTexts() {
    const DialogBuilder build(this, IDP_ABOUT_BACKGROUND);
    constexpr ARGB kInk = 0xFF181818u, kLink = 0xFF0F69C4u;
    const StringAlignment kNear = StringAlignmentNear;
    struct Line {
        CTextStaticBase& control;
        CString text;
        TextLook look;
    } lines[] = {
        {m_stcVersion, GetVersionString(), {9, 0xFF5A6570u, 0, StringAlignmentCenter}},
        {m_stcLegalTitle, LoadText(IDS_LEGAL_TITLE), {9, kInk, FontStyleBold, kNear}},
        {m_stcLegalText, LoadText(IDS_LEGAL_TEXT), {8, kInk, 0, kNear}},
        {m_stcHowToTitle, LoadText(IDS_HOWTO_TITLE), {9, kInk, FontStyleBold, kNear}},
        {m_stcStep1Number, L"1. ", {8, kInk, 0, kNear}},
        {m_stcStep2Number, L"2. ", {8, kInk, 0, kNear}},
        {m_stcStep1Text, LoadText(IDS_HOWTO_STEP1), {8, kInk, 0, kNear}},
        {m_stcStep2Text, LoadText(IDS_HOWTO_STEP2), {8, kInk, 0, kNear}},
        {m_stcWebLink,
         LoadText(IDS_PRODUCT_WEB),
         {8, kLink, FontStyleUnderline, StringAlignmentCenter}},
        {m_stcAckLink, LoadText(IDS_ACKNOWLEDGEMENT), {8, kLink, FontStyleUnderline, kNear}},
    };
    for (Line& line : lines) {
        build.Text(line.control, line.look, line.text);
    }
    CRect web;
    // GetWindowRect gives screen coordinates but a child is moved in its parent's client area,
    // hence the conversion. A link at 100, 200 ends up at 97, 212.
    m_stcWebLink.GetWindowRect(&web);
    ScreenToClient(&web);
    web.OffsetRect(-3, 12);
    m_stcWebLink.MoveWindow(&web);
    m_stcWebLink.SetLink(CVR_PRODUCT_WEB_URL);

    WCHAR path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    CString folder(path, int(length));
    int slash = folder.ReverseFind(L'\\');
    // The link leads to a file beside the program: "C:\App\client.exe" gives
    // "C:\App\Acknowledgements.htm".
    m_stcAckLink.SetLink(folder.Left(slash < 0 ? 0 : slash) + L"\\Acknowledgements.htm");

    build.MoveBy(m_btnOK, 32, 12, 100, 25);
    build.Button(m_btnOK, LoadText(IDS_OK));
    SetWindowText(LoadText(IDS_ABOUT));

    // The caption in the header band at the top of the skin.
    constexpr UINT kHeaderId = 0xFFFF;
    constexpr int kHeaderBand = 48, kHeaderMargin = 20;
    // The header is not among the controls bound in DoDataExchange; it gets its id and its place
    // in the band here.
    build.HeaderText(m_stcHeader, kHeaderId, kHeaderMargin, kHeaderBand, {11, 0xFFFFFFFFu},
                     LoadText(IDS_ABOUT));
    SetSingleLine(m_stcHeader.m_pFormat);
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CAcknowlegement, CDlgChildBase)
ON_EN_VSCROLL(IDC_ACKNOWLEDGEMENT_TEXT, OnTextScroll)
ON_WM_VSCROLL()
END_MESSAGE_MAP()

CAcknowlegement::CAcknowlegement(CWnd* parent) : CGeneralDialogBase(IDD_ACKNOWLEDGEMENT, parent) {}

void CAcknowlegement::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_ACKNOWLEDGEMENT_TEXT, m_edtText}, {IDOK, m_btnOK}});
}

BOOL CAcknowlegement::OnInitDialog() {
    InitPlain(IDP_ACKNOWLEDGEMENT_BACKGROUND);
    // The order matters: the number of lines depends on the font and width set by LayOutView and
    // on the loaded text, and the scroll bar needs that number.
    LayOutView();
    LoadAcknowledgements();
    UpdateScrollBar();
    const DialogBuilder build(this, IDP_WARNING_BACKGROUND);
    build.MoveBy(m_btnOK, 32, 12, 100, 25);
    build.Button(m_btnOK, LoadText(IDS_OK));
    return TRUE;
}

// Reads the text file from the current directory, while the link in the about window points to the
// program's folder. FALSE means that the file could not be opened, read or converted; an empty
// file is a success with empty text.
BOOL CAcknowlegement::ReadAcknowledgements(CString* text) {
    *text = CString();
    // The current directory, however long it is.
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (!needed) {
        return FALSE;
    }
    std::u16string folder(needed, u'\0');
    DWORD length = GetCurrentDirectoryW(needed, reinterpret_cast<LPWSTR>(&folder[0]));
    // On success the length leaves out the terminator that `needed` counts: "C:\App" needs 7 and
    // returns 6. A result of `needed` or more means the directory changed to a longer one between
    // the two calls.
    if (!length || length >= needed) {
        return FALSE;
    }
    folder.resize(length);
    CString path(reinterpret_cast<LPCWSTR>(folder.c_str()), int(length));
    // A drive's root such as "C:\" already ends in a backslash; other folders do not.
    if (path.Right(1) != L"\\") {
        path += L"\\";
    }
    path += L"Acknowledgements.txt";
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    // The whole file, in pieces, so that no length limit cuts it.
    std::string content;
    char buffer[16384];
    DWORD got = 0;
    BOOL ok = TRUE;
    // The end of the file is a successful read of 0 bytes, whereas a failed read returns FALSE.
    // `ok` keeps the two apart after the loop.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got) {
        content.append(buffer, got);
    }
    CloseHandle(file);
    if (!ok) {
        return FALSE;
    }
    // A multi-line edit breaks lines only at CR LF, so other line ends have to be converted.
    std::string joined = uiedit::JoinLinesCrLf(uiedit::StripUtf8Bom(content));
    // Leaves early because converting zero bytes returns 0, which the code page branch below would
    // take for a failure.
    if (joined.empty()) {
        return TRUE;
    }
    // UTF-8 (plain ASCII included), as the codec reads it; a file that is not well-formed
    // UTF-8 is in another encoding and read in the ANSI code page.
    std::u16string wide;
    if (utf8::IsValid(joined)) {
        wide = utf8::ToUtf16(joined);
    } else {
        // This first call only counts. With an explicit byte count no terminator is included, so
        // `chars` is exactly the text's length.
        const int chars =
            MultiByteToWideChar(CP_ACP, 0, joined.data(), int(joined.size()), nullptr, 0);
        if (chars <= 0) {
            return FALSE;
        }
        wide.assign(size_t(chars), u'\0');
        MultiByteToWideChar(CP_ACP, 0, joined.data(), int(joined.size()),
                            reinterpret_cast<LPWSTR>(&wide[0]), chars);
    }
    *text = CString(reinterpret_cast<LPCWSTR>(wide.c_str()), int(wide.size()));
    return TRUE;
}

void CAcknowlegement::LoadAcknowledgements() {
    CString text;
    ReadAcknowledgements(&text);  // a missing file leaves the text empty
    // The background has to be rendered by now, which InitPlain sees to.
    m_edtText.SetBackgroundContext(GetBackgroundDC());
    // The background context is the dialog's whole skin: the view copies the part behind itself.
    CPoint offset = OffsetInClient(this, &m_edtText);
    m_edtText.m_background.SetOrigin(offset.x, offset.y);
    m_edtText.SetTextColor(0xFF181818u);
    m_edtText.SetDefaultFontSize();
    m_edtText.SetFontName(L"Tahoma");
    m_edtText.SetRegularStyle();
    m_edtText.SetText(text);
    // An edit's text limit is far below a long file by default.
    m_edtText.LimitText(0x7FFFFFFE);
    // The text is handed over a second time, as the window text, because line count and scroll
    // position are asked of the edit itself. The limit has to be raised before this.
    m_edtText.SetWindowText(text);
}

void CAcknowlegement::LayOutView() {
    m_edtText.SetDefaultFontSize();  // the painted face's size, in points
    // Only whole lines are painted.
    m_edtText.m_pFormat->SetFormatFlags(m_edtText.m_pFormat->GetFormatFlags() |
                                        StringFormatFlagsLineLimit);
    HDC screen = ::GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    LOGFONTW face = {};
    // The point size becomes a pixel height; a size of 9 at 96 dpi gives -12.
    face.lfHeight = -MulDiv(m_edtText.m_nFontSize, dpi, 72);
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(face.lfFaceName, L"Tahoma", LF_FACESIZE);
    m_viewFont.DeleteObject();
    m_viewFont.CreateFontIndirect(&face);
    // Text metrics describe the font selected into the device context, so the new font is selected
    // for the measurement and taken out again before the context is released.
    HGDIOBJ old = ::SelectObject(screen, m_viewFont);
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    // The fallback also keeps the division for the number of lines away from zero.
    m_nLineHeight = metrics.tmHeight > 0 ? int(metrics.tmHeight) : 15;
    // The edit gets the same face and size as the painted text, so that both break and count lines
    // alike.
    m_edtText.SendMessage(WM_SETFONT, WPARAM(HFONT(m_viewFont)), FALSE);

    // The view keeps whole lines, so no line shows cut at its bottom; the toolkit's scroll bar
    // stands at its right (the template gives the edit no scroll bar of its own).
    CRect area;
    m_edtText.GetWindowRect(&area);
    ScreenToClient(&area);
    // Whole lines only: a height of 310 with 15-pixel lines gives 20 lines, and the view becomes
    // 300 high.
    m_nViewLines = area.Height() / m_nLineHeight;
    if (m_nViewLines < 1) {
        m_nViewLines = 1;
    }
    int height = m_nViewLines * m_nLineHeight;
    int bar = ::GetSystemMetrics(SM_CXVSCROLL);
    // The bar's width is taken from the edit, so together they fill the old area: 400 wide with a
    // 17-pixel bar leaves 383 for the text.
    m_edtText.SetWindowPos(nullptr, area.left, area.top, area.Width() - bar, height,
                           SWP_NOZORDER | SWP_NOACTIVATE);
    // Created without WS_VISIBLE; UpdateScrollBar shows it once the text is known to be longer
    // than the view.
    m_scrollBar.Create(WS_CHILD | SBS_VERT,
                       CRect(area.right - bar, area.top, area.right, area.top + height), this,
                       IDC_ACKNOWLEDGEMENT_TEXT + 1);
    m_scrollBar.SetBitmaps(IDB_SCROLL_TOP, IDB_SCROLL_TRACK, IDB_SCROLL_BOTTOM, IDB_SCROLL_THUMB);
}

void CAcknowlegement::UpdateScrollBar() {
    // A scroll notice from the edit may arrive before LayOutView has created the bar.
    if (!m_scrollBar.m_hWnd) {
        return;
    }
    int lines = m_edtText.GetLineCount();
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    info.nMin = 0;
    info.nMax = lines > 0 ? lines - 1 : 0;
    info.nPage = UINT(m_nViewLines);
    info.nPos = m_edtText.GetFirstVisibleLine();
    m_scrollBar.SetScrollInfo(&info, TRUE);
    m_scrollBar.ShowWindow(lines > m_nViewLines ? SW_SHOW : SW_HIDE);
}

void CAcknowlegement::OnVScroll(UINT code, UINT pos, CScrollBar* bar) {
    // Messages from another bar, or from the window's own, which come without a control, take the
    // default way.
    if (!bar || bar->m_hWnd != m_scrollBar.m_hWnd) {
        Default();
        return;
    }
    int first = m_edtText.GetFirstVisibleLine();
    switch (code) {
        case SB_LINEUP:
        case SB_LINEDOWN:
        case SB_PAGEUP:
        case SB_PAGEDOWN:
            // EM_SCROLL takes the same codes as the scroll bar sends, so they pass through
            // unchanged.
            m_edtText.SendMessage(EM_SCROLL, code);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            m_edtText.SendMessage(EM_LINESCROLL, 0, LPARAM(int(pos) - first));
            break;
        case SB_TOP:
            m_edtText.SendMessage(EM_LINESCROLL, 0, LPARAM(-first));
            break;
        case SB_BOTTOM:
            // The total number of lines is more than enough, since the edit stops at its last
            // line.
            m_edtText.SendMessage(EM_LINESCROLL, 0, LPARAM(m_edtText.GetLineCount()));
            break;
        default:
            return;  // the end of a press changes nothing
    }
    OnTextScroll();
}

// Runs for the edit's own scroll notices and at the end of OnVScroll, so the painted view and the
// thumb follow whichever of the two moved the text.
void CAcknowlegement::OnTextScroll() {
    // The view follows the edit's first visible line at its next paint.
    m_edtText.InvalidateUnderEdit();
    m_edtText.Invalidate(FALSE);
    UpdateScrollBar();
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(DlgRefreshInfo, CDialogExt)
ON_WM_SIZE()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

DlgRefreshInfo::DlgRefreshInfo() : CDialogExt(IDD_REFRESH_INFO, nullptr) {}

DlgRefreshInfo::~DlgRefreshInfo() {
    // The animation is stopped before the picture it plays is unloaded.
    m_picture.StopAnimation();
    m_picture.Unload();
}

void DlgRefreshInfo::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_REFRESH_TEXT, m_stcText}, {IDC_REFRESH_PICTURE, m_picture}});
}

BOOL DlgRefreshInfo::OnInitDialog() {
    CDialogExt::OnInitDialog();
    ModifyStyleEx(0, 0);
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, LONG(GetExStyle() ^ WS_EX_LAYERED));
    // The layered style has to be on the window before its opacity can be set. The function is
    // looked up at run time, and without it this step is skipped. An alpha of 100 out of 255 makes
    // the window about 39% opaque.
    HMODULE user32 = LoadLibraryW(L"User32.DLL");
    if (user32) {
        typedef BOOL(WINAPI * SetLayered)(HWND, COLORREF, BYTE, DWORD);
        auto set = reinterpret_cast<SetLayered>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetLayeredWindowAttributes")));
        if (set) {
            set(m_hWnd, 0, 100, LWA_ALPHA);
        }
        // Gives back only the reference taken above; the program itself keeps the library loaded.
        FreeLibrary(user32);
    }
    StyleText(m_stcText, {14, 0xFFFFFFFFu, FontStyleBold, StringAlignmentCenter},
              LoadText(IDS_CONNECTING));
    // Without the picture file the overlay shows just its text.
    if (m_picture.LoadFromProgramFolder(L"connecting.gif")) {
        m_picture.StartAnimation();
    }
    return TRUE;
}

// WM_SIZE can arrive while the dialog is still being created, before DoDataExchange has bound the
// controls, so each one is moved only if it has a window.
void DlgRefreshInfo::OnSize(UINT, int, int) {
    Default();
    CRect client;
    GetClientRect(&client);
    uilayout::Rect text, picture;
    uilayout::ConnectingOverlay({client.left, client.top, client.right, client.bottom}, &text,
                                &picture);
    if (m_stcText.m_hWnd) {
        m_stcText.MoveWindow(text.left, text.top, text.right - text.left, text.bottom - text.top);
    }
    if (m_picture.m_hWnd) {
        m_picture.MoveWindow(picture.left, picture.top, picture.right - picture.left,
                             picture.bottom - picture.top);
    }
}

BOOL DlgRefreshInfo::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    // Black at an alpha of 100 dims what lies beneath: white, 255, comes out at about 155.
    dc->FillSolidRect(&client, RGB(0, 0, 0));
    return FALSE;
}
