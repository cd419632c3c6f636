/*
 * Runs the first-run wizard: a skinned frame holds the pages as child dialogs, shows one at a
 * time, and moves on or closes when a page sends it WM_OOBE_NEXTPAGE or WM_OOBE_CLOSE. Each page
 * places its controls before giving them a background, because every control is told which point
 * of the skin lies under it. On the licence page the slider holds the scroll position: keys and
 * wheel move the slider, and the text follows it. Accepting stores the user's choice, starts the
 * client and marks the first run as done; declining only closes the wizard.
 */
#include "setup/wizard.h"

#include "core/profile.h"
#include "res/cvrsetup_ids.h"
#include "setup/portable/wizard_logic.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_ext.h"
#include "ui/png_resources.h"

using namespace Gdiplus;

namespace cvrsetup {

IMPLEMENT_DYNAMIC(CEmbedDialog, CDialog)
IMPLEMENT_DYNAMIC(CTutorDialog, CEmbedDialog)
IMPLEMENT_DYNAMIC(CEducationDialog, CEmbedDialog)
IMPLEMENT_DYNAMIC(CEulaDialog, CEmbedDialog)
IMPLEMENT_DYNAMIC(CcvrsetupDlg, CBaseDialog)

namespace {

constexpr Gdiplus::ARGB kBlack = 0xFF000000u;
const CRect kIndicatorRect(530, 25, 530 + 108, 25 + 14);
const CRect kMainButtonRect(486, 340, 486 + 156, 340 + 48);
const CRect kPictureRect(15, 50, 15 + 630, 50 + 250);
const CRect kTextRect(15, 310, 15 + 630, 310 + 70);

void SetUpText(ChildStatic& text, UINT string_id, float points, Gdiplus::ARGB colour,
               int style = 0) {
    StyleText(text, {points, colour, style, StringAlignmentNear, L"Arial"}, LoadText(string_id));
}

}  // namespace

// Starts the client found beside the setup program and does not wait for it: closing the two
// process handles leaves the client running. FALSE means that the program's own path could not be
// read or the process was not created.
BOOL StartClient() {
    WCHAR command_line[] = L"-f";  // the system may write into it
    WCHAR module[MAX_PATH * 2] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
    // GetModuleFileNameW returns 0 on failure and the buffer size, here 520, when the path was cut
    // short.
    if (length == 0 || length >= MAX_PATH * 2) {
        return FALSE;
    }
    std::u16string client =
        setup_logic::ClientPathBeside(std::u16string(reinterpret_cast<const char16_t*>(module)));
    // A Winelib build ships each program as <name>.exe.so beside a launcher script of the
    // plain name: start the program file itself.
    std::u16string program_file = client + u".so";
    if (::GetFileAttributesW(reinterpret_cast<LPCWSTR>(program_file.c_str())) !=
        INVALID_FILE_ATTRIBUTES) {
        client = program_file;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(reinterpret_cast<LPCWSTR>(client.c_str()), command_line, nullptr, nullptr,
                          FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &process)) {
        return FALSE;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Page base

BEGIN_MESSAGE_MAP(CEmbedDialog, CDialog)
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BOOL CEmbedDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The page takes its place first, so that every control's skin point is where it will show.
    MoveWindow(0, 30, 660, 410, FALSE);
    return TRUE;
}

// The skin is drawn from the frame's client corner, so a control's offset from that corner is also
// its point in the skin. With a borderless page at (0, 30), a button at (486, 340) gives (486,
// 370). The control must already be in its final place.
CPoint CEmbedDialog::SkinPointOf(const CWnd& control) const {
    CRect rect;
    control.GetWindowRect(&rect);
    CPoint origin(0, 0);
    ::ClientToScreen(::GetParent(m_hWnd), &origin);
    return CPoint(rect.left - origin.x, rect.top - origin.y);
}

void CEmbedDialog::SetUpMainButton(CPictureButton& button, UINT caption_id) {
    button.MoveWindow(&kMainButtonRect);
    button.SetStateImages(IDP_SETUP_BUTTON_HOVER, IDP_SETUP_BUTTON_NORMAL, IDP_SETUP_BUTTON_PRESSED,
                          IDP_SETUP_BUTTON_FOCUSED, IDP_SETUP_BUTTON_NORMAL);
    CPoint skin = SkinPointOf(button);
    button.SetBackground(kSkinPng, skin.x, skin.y, 0);
    button.m_strCaption = LoadText(caption_id);
    button.m_fFontSize = ScaleFontPoints(14.0f);
    button.SetCaptionColour(kBlack);
    // Raised after the caption, font size and colour are set, so that the next DrawItem renders
    // the faces with them.
    button.m_bNeedsRender = TRUE;
    button.Invalidate(FALSE);
}

// Sent, not posted: the frame has already acted on the message when this returns, so the callers
// do it last.
void CEmbedDialog::SendToFrame(UINT message) {
    ::SendMessageW(::GetParent(m_hWnd), message, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Welcome page

BEGIN_MESSAGE_MAP(CTutorDialog, CEmbedDialog)
ON_COMMAND(IDC_TUTOR_GO, OnBnClickedGo)
ON_COMMAND(1002, OnNothing)
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CTutorDialog::CTutorDialog() : CEmbedDialog(IDD_TUTOR_DIALOG) {}

void CTutorDialog::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_TUTOR_GO, m_btnGo},
                      {IDC_TUTOR_TEXT, m_text},
                      {IDC_TUTOR_PICTURE, m_picture},
                      {IDC_PAGE_INDICATOR, m_indicator}});
}

BOOL CTutorDialog::OnInitDialog() {
    // CDialog's OnInitDialog runs the data exchange, so the control members have their windows
    // only after this call.
    CEmbedDialog::OnInitDialog();
    InitControls();
    return TRUE;
}

void CTutorDialog::InitControls() {
    m_picture.MoveWindow(&kPictureRect);
    m_text.MoveWindow(&kTextRect);
    m_indicator.MoveWindow(&kIndicatorRect);
    SetUpMainButton(m_btnGo, IDS_SETUP_GO);
    SetUpText(m_text, IDS_SETUP_WELCOME, 10.0f, kBlack);
    m_picture.SetImage(IDP_SETUP_WELCOME);
    m_indicator.SetImage(IDP_SETUP_PAGE1);
    m_btnGo.SetFocus();
}

void CTutorDialog::OnBnClickedGo() {
    SendToFrame(WM_OOBE_NEXTPAGE);
}

// ShowPage gives the focus to the page itself; it is handed on to the button here.
void CTutorDialog::OnSetFocus(CWnd*) {
    m_btnGo.SetFocus();
    Default();
}

// ---------------------------------------------------------------------------------------------
// How-to page

BEGIN_MESSAGE_MAP(CEducationDialog, CEmbedDialog)
ON_COMMAND(IDOK, OnBnClickedNext)
END_MESSAGE_MAP()

CEducationDialog::CEducationDialog() : CEmbedDialog(IDD_EDUCATION_DIALOG) {}

void CEducationDialog::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_EDU_TEXT, m_description},
                      {IDC_EDU_PICTURE, m_picture},
                      {IDOK, m_btnNext},
                      {IDC_PAGE_INDICATOR, m_indicator}});
    // Step k's controls are found by adding k to the first id, so each group of six ids must stay
    // consecutive. The same holds for the step strings in OnInitDialog.
    for (int k = 0; k < 6; ++k) {
        DDX_Control(dx, IDC_EDU_STEP_TITLE + k, m_stepTitles[k]);
        DDX_Control(dx, IDC_EDU_STEP_NOTE + k, m_stepNotes[k]);
    }
    DDX_Control(dx, IDC_EDU_HEADING, m_heading);
}

BOOL CEducationDialog::OnInitDialog() {
    CEmbedDialog::OnInitDialog();
    m_indicator.MoveWindow(&kIndicatorRect);
    m_picture.MoveWindow(&kPictureRect);
    m_description.MoveWindow(&kTextRect);
    SetUpMainButton(m_btnNext, IDS_SETUP_NEXT);
    m_picture.SetImage(IDP_SETUP_HOWTO);
    SetUpText(m_description, IDS_SETUP_HOWTO_TEXT, 10.0f, kBlack);
    for (int k = 0; k < 6; ++k) {
        SetUpText(m_stepTitles[k], IDS_SETUP_STEP_TITLE + k, 12.0f, 0xFF444444u, FontStyleBold);
        SetUpText(m_stepNotes[k], IDS_SETUP_STEP_NOTE + k, 7.0f, 0xFF696462u);
        // Each step's title and note stand centred under the step's circle in the picture,
        // whatever their length in the language shown.
        for (ChildStatic* label : {&m_stepTitles[k], &m_stepNotes[k]}) {
            // Only the left edge is worked out; top and size stay as they are. The 640-pixel
            // artwork is shown 630 wide from x = 15, so step 0's circle at 58 lies near 15 + 58 x
            // 630 / 640 = 72, and a label 100 wide starts near 22.
            CRect rect;
            label->GetWindowRect(&rect);
            ScreenToClient(&rect);
            int left = setup_logic::StepLabelLeft(k, kPictureRect.left, kPictureRect.Width(),
                                                  rect.Width());
            label->MoveWindow(left, rect.top, rect.Width(), rect.Height(), FALSE);
            label->SetAlignment(StringAlignmentCenter);
        }
    }
    SetUpText(m_heading, IDS_SETUP_HOWTO_HEADING, 16.0f, kBlack);
    m_indicator.SetImage(IDP_SETUP_PAGE2);
    m_btnNext.SetFocus();
    return TRUE;
}

void CEducationDialog::OnBnClickedNext() {
    SendToFrame(WM_OOBE_NEXTPAGE);
}

// The default OnCancel would end only this page and leave the frame open without it, so Escape is
// turned into closing the whole wizard.
void CEducationDialog::OnCancel() {
    SendToFrame(WM_OOBE_CLOSE);
}

// ---------------------------------------------------------------------------------------------
// Licence page

BEGIN_MESSAGE_MAP(CEulaDialog, CEmbedDialog)
ON_COMMAND(IDC_EULA_ACCEPT, OnBnClickedAccept)
ON_COMMAND(IDC_EULA_DECLINE, OnBnClickedDecline)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_EULA_SLIDER, OnNMCustomdrawSlider)
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CEulaDialog::CEulaDialog() : CEmbedDialog(IDD_EULA_DIALOG) {}

void CEulaDialog::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_EULA_USAGE, m_chkUsage},
                      {IDC_EULA_ACCEPT, m_btnAccept},
                      {IDC_EULA_DECLINE, m_btnDecline},
                      {IDC_EULA_TEXT, m_editLicence},
                      {IDC_EULA_SLIDER, m_slider},
                      {IDC_EULA_TITLE, m_title},
                      {IDC_EULA_INSTRUCTION, m_instruction},
                      {IDC_EULA_SEPARATOR_TOP, m_separatorTop},
                      {IDC_EULA_SEPARATOR_BOTTOM, m_separatorBottom},
                      {IDC_PAGE_INDICATOR, m_indicator}});
}

BOOL CEulaDialog::OnInitDialog() {
    CEmbedDialog::OnInitDialog();
    InitControls();
    return TRUE;
}

// The order matters: controls are moved before SkinPointOf reads their places, and the licence
// text is set before the slider's range is taken from its line counts.
void CEulaDialog::InitControls() {
    m_title.MoveWindow(35, 65, 620, 25);
    m_instruction.MoveWindow(35, 90, 620, 25);
    m_separatorTop.MoveWindow(35, 115, 620, 5);
    m_editLicence.MoveWindow(35, 120, 580, 135);
    m_separatorBottom.MoveWindow(35, 260, 620, 5);
    m_slider.MoveWindow(620, 110, 15, 145);
    m_chkUsage.MoveWindow(35, 265, 580, 25);
    m_indicator.MoveWindow(&kIndicatorRect);

    CPoint frame_origin(0, 0);
    ::ClientToScreen(::GetParent(m_hWnd), &frame_origin);

    SetUpMainButton(m_btnAccept, IDS_SETUP_ACCEPT);
    SetUpMainButton(m_btnDecline, IDS_SETUP_DECLINE);
    // SetUpMainButton has put this button on Accept's place with the background for that spot. It
    // is moved left, ending at 326 + 156 = 482, four pixels short of Accept, and the old
    // background is released so that the one for the new place can be set.
    m_btnDecline.MoveWindow(326, 340, 156, 48);
    m_btnDecline.m_background.Release();
    CPoint decline = SkinPointOf(m_btnDecline);
    m_btnDecline.SetBackground(kSkinPng, decline.x, decline.y, 0);

    m_chkUsage.SetCaption(LoadText(IDS_SETUP_USAGE));
    m_chkUsage.SetStateImages(IDP_SETUP_CHECKED, IDP_SETUP_UNCHECKED);
    m_chkUsage.SetTextColor(kBlack);
    m_chkUsage.SetFontSize(8.0f);
    m_chkUsage.SetFontName(L"Arial");
    CPoint box = SkinPointOf(m_chkUsage);
    m_chkUsage.SetBackground(box.x, box.y);
    // Checked from the start, so Accept stores AllowUsageTracking as 1 unless the user clears the
    // box.
    m_chkUsage.SetCheck(true);

    SetUpText(m_title, IDS_SETUP_EULA_TITLE, 14.0f, kBlack);
    SetUpText(m_instruction, IDS_SETUP_EULA_INSTRUCTION, 8.0f, kBlack);

    CString licence;
    LoadEulaText(licence);
    m_editLicence.SetBlackTextBrush();
    m_editLicence.m_nFontSize = int(ScaleFontPoints(8.0f));
    m_editLicence.SetFontName(L"Arial");
    m_editLicence.SetText(licence);
    CPoint text = SkinPointOf(m_editLicence);
    m_editLicence.SetBackground(text.x, text.y);
    // A disabled window takes no mouse or keyboard input; scrolling comes from the slider and
    // PreTranslateMessage instead.
    m_editLicence.EnableWindow(FALSE);

    // With 100 lines of which 10 are visible the last position is 90.
    m_slider.SetRange(
        0, setup_logic::SliderMaximum(m_editLicence.m_nTotalLines, m_editLicence.m_nVisibleLines),
        FALSE);
    // The slider is given the frame's screen origin, not a skin point as the other controls are.
    m_slider.SetBackground(frame_origin.x, frame_origin.y);
    m_slider.ModifyStyle(0, TBS_FIXEDLENGTH);
    m_slider.LoadThumbImage();

    // The upper separator reaches under the slider's top end: it stays beneath the slider and
    // leaves the slider's area alone, so the thumb at the top shows whole.
    m_separatorTop.ModifyStyle(0, WS_CLIPSIBLINGS);
    ::SetWindowPos(m_separatorTop.m_hWnd, HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_separatorTop.SetImage(IDP_SETUP_SEPARATOR);
    m_separatorBottom.SetImage(IDP_SETUP_SEPARATOR);
    m_indicator.SetImage(IDP_SETUP_PAGE3);
    m_btnAccept.SetFocus();
}

// FALSE leaves the text empty. The resource memory belongs to the module and is not freed; it need
// not end in a zero, so the decoder is given its size.
BOOL CEulaDialog::LoadEulaText(CString& text) {
    text.Empty();
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(IDR_SETUP_EULA), L"EULA");
    if (!found) {
        return FALSE;
    }
    DWORD size = ::SizeofResource(module, found);
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) {
        return FALSE;
    }
    std::u16string decoded =
        setup_logic::DecodeLicenceText(static_cast<const uint8_t*>(bytes), size);
    text = reinterpret_cast<LPCWSTR>(decoded.c_str());
    return TRUE;
}

void CEulaDialog::OnBnClickedAccept() {
    // Stored before the client starts, so the choice is already in the profile when the client
    // runs.
    WriteProfileInt(L"AllowUsageTracking", m_chkUsage.GetCheck() ? 1 : 0);
    StartClient();
    WriteProfileInt(L"FirstTimeOOBE", 0);
    SendToFrame(WM_OOBE_CLOSE);
}

// Writes nothing to the profile, so FirstTimeOOBE keeps its value and the next start decides as
// this one did.
void CEulaDialog::OnBnClickedDecline() {
    SendToFrame(WM_OOBE_CLOSE);
}

// Enter takes the same path as a mouse click on Accept.
void CEulaDialog::OnOK() {
    m_btnAccept.SendMessage(BM_CLICK);
}

void CEulaDialog::OnCancel() {
    SendToFrame(WM_OOBE_CLOSE);
}

void CEulaDialog::OnSetFocus(CWnd*) {
    m_btnAccept.SetFocus();
    Default();
}

// Copies the slider's position into the text. The comparison matters because this runs at every
// slider draw: without it each of them would repaint the licence too.
void CEulaDialog::FollowSlider() {
    int position = m_slider.GetPos();
    if (position != m_editLicence.m_nFirstVisibleLine) {
        m_editLicence.m_nFirstVisibleLine = position;
        m_editLicence.Invalidate(TRUE);
    }
}

// The trackbar sends this notification whenever it draws itself, so a thumb dragged with the mouse
// moves the text without a separate scroll handler.
void CEulaDialog::OnNMCustomdrawSlider(NMHDR*, LRESULT* result) {
    FollowSlider();
    *result = CDRF_DODEFAULT;
}

// Holds the position between 0 and the slider's maximum: with a maximum of 90, 95 becomes 90 and
// -3 becomes 0. The text is updated at once, without waiting for the slider to redraw.
void CEulaDialog::ScrollTo(int position) {
    int maximum = m_slider.GetRangeMax();
    position = position < 0 ? 0 : (position > maximum ? maximum : position);
    m_slider.SetPos(position);
    FollowSlider();
}

BOOL CEulaDialog::PreTranslateMessage(MSG* msg) {
    // The licence also scrolls by keys and the wheel, wherever the focus is on this page.
    if (m_slider.m_hWnd && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd))) {
        int position = m_slider.GetPos();
        int maximum = m_slider.GetRangeMax();
        if (msg->message == WM_MOUSEWHEEL) {
            ScrollTo(
                setup_logic::ScrollByWheel(position, GET_WHEEL_DELTA_WPARAM(msg->wParam), maximum));
            return TRUE;
        }
        if (msg->message == WM_KEYDOWN) {
            using setup_logic::ScrollKey;
            ScrollKey key;
            switch (msg->wParam) {
                case VK_UP:
                    key = ScrollKey::kLineUp;
                    break;
                case VK_DOWN:
                    key = ScrollKey::kLineDown;
                    break;
                case VK_PRIOR:
                    key = ScrollKey::kPageUp;
                    break;
                case VK_NEXT:
                    key = ScrollKey::kPageDown;
                    break;
                case VK_HOME:
                    key = ScrollKey::kHome;
                    break;
                case VK_END:
                    key = ScrollKey::kEnd;
                    break;
                default:
                    return CEmbedDialog::PreTranslateMessage(msg);
            }
            ScrollTo(
                setup_logic::ScrollByKey(position, key, maximum, m_editLicence.m_nVisibleLines));
            return TRUE;
        }
    }
    return CEmbedDialog::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------------------------------------
// Frame

BEGIN_MESSAGE_MAP(CcvrsetupDlg, CBaseDialog)
ON_WM_PAINT()
ON_MESSAGE(WM_OOBE_NEXTPAGE, OnNextPage)
ON_MESSAGE(WM_OOBE_CLOSE, OnCloseWizard)
ON_WM_QUERYDRAGICON()
ON_WM_ERASEBKGND()
ON_MESSAGE(WM_NCHITTEST, OnNcHitTest)
END_MESSAGE_MAP()

CcvrsetupDlg::CcvrsetupDlg() {
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

// The list only borrows pointers to the member pages, so it is emptied and nothing in it is
// deleted.
CcvrsetupDlg::~CcvrsetupDlg() {
    m_pages.clear();
    m_educationDlg.DestroyWindow();
    m_eulaDlg.DestroyWindow();
    m_tutorDlg.DestroyWindow();
}

BOOL CcvrsetupDlg::OnInitDialog() {
    // Set before the base call, which gives this id to the caption buttons and the title.
    m_nBackgroundId = kSkinPng;
    CBaseDialog::OnInitDialog();
    MoveWindow(0, 0, 666, 436, TRUE);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_btnClose.SetStateImages(IDP_SETUP_CLOSE_HOVER, IDP_SETUP_CLOSE_NORMAL,
                              IDP_SETUP_CLOSE_PRESSED, IDP_SETUP_CLOSE_NORMAL,
                              IDP_SETUP_CLOSE_NORMAL);
    m_btnClose.m_bNeedsRender = TRUE;
    m_btnClose.MoveWindow(630, 10, 10, 10);
    m_btnMinimize.SetStateImages(IDP_SETUP_MINIMIZE, IDP_SETUP_MINIMIZE, IDP_SETUP_MINIMIZE,
                                 IDP_SETUP_MINIMIZE, IDP_SETUP_MINIMIZE);
    m_btnMinimize.m_bNeedsRender = TRUE;
    m_btnMinimize.MoveWindow(770, 10, 15, 15);
    // InsideCaptionButton ignores a hidden button, so only Close is kept out of the drag strip.
    m_btnMinimize.ShowWindow(SW_HIDE);
    m_pTitle->ShowWindow(SW_HIDE);
    CreatePages();
    // A modal dialog left where its template put it opens in the middle of the screen.
    CenterWindow();
    // The first page has placed the keyboard focus on its button: FALSE keeps it there.
    return FALSE;
}

// The order of m_pages, not of creation, is the order shown: welcome, how-to, licence. The licence
// page is always created but can be reached only when m_bShowEula puts it in the list. Each page
// takes the focus for its own button while it is created, so ShowPage(0) has to come last to give
// it back to the first.
void CcvrsetupDlg::CreatePages() {
    m_tutorDlg.Create(IDD_TUTOR_DIALOG, this);
    m_eulaDlg.Create(IDD_EULA_DIALOG, this);
    m_educationDlg.Create(IDD_EDUCATION_DIALOG, this);
    m_pages.push_back(&m_tutorDlg);
    m_pages.push_back(&m_educationDlg);
    if (m_bShowEula) {
        m_pages.push_back(&m_eulaDlg);
    }
    ShowPage(0);
}

// Hides every page before showing one, so two are never visible together. The clamped index must
// lie inside m_pages, as it is used to index it; with an empty list the function returns before
// that.
void CcvrsetupDlg::ShowPage(int index) {
    m_nCurrentPage = setup_logic::ClampPage(index, PageCount());
    for (CDialog* page : m_pages) {
        page->ShowWindow(SW_HIDE);
    }
    if (m_pages.empty()) {
        return;
    }
    CDialog* page = m_pages[size_t(m_nCurrentPage)];
    page->ShowWindow(SW_SHOW);
    page->MoveWindow(0, 30, 660, 410, TRUE);
    // The welcome and licence pages pass this focus on to their main button.
    page->SetFocus();
}

LRESULT CcvrsetupDlg::OnNextPage(WPARAM, LPARAM) {
    ShowPage(m_nCurrentPage + 1);
    return 1;
}

LRESULT CcvrsetupDlg::OnCloseWizard(WPARAM, LPARAM) {
    OnCancel();
    return 1;
}

// Ends with IDOK past the how-to page, whereas WM_OOBE_CLOSE goes through OnCancel. Before that it
// sends the message the pages use, so both ways of moving on share OnNextPage.
void CcvrsetupDlg::OnOK() {
    if (setup_logic::FrameOk(m_nCurrentPage) == setup_logic::OkAction::kEndWizard) {
        CDialog::OnOK();
    } else {
        SendMessage(WM_OOBE_NEXTPAGE);
    }
}

HCURSOR CcvrsetupDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

BOOL CcvrsetupDlg::OnEraseBkgnd(CDC* dc) {
    // The skin from the client area's top-left corner; what exceeds the client area is clipped.
    if (!m_skin.IsSet()) {
        m_skin.SetImage(0, kSkinPng, 0, 0);
    }
    CRect window;
    GetWindowRect(&window);
    // Has to start at the same corner SkinPointOf measures from, or the backgrounds of the
    // controls would no longer join up with the skin around them.
    m_skin.Draw(dc->m_hDC, dc->m_hDC, window, 660, 436);
    return FALSE;
}

void CcvrsetupDlg::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, WPARAM(dc.m_hDC), 0);
    CRect client;
    GetClientRect(&client);
    // Adding 1 rounds an odd remainder up: a client area 35 wide with a 32-pixel icon gives (35 -
    // 32 + 1) / 2 = 2.
    int x = (client.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc.m_hDC, x, y, m_hIcon);
}

}  // namespace cvrsetup
