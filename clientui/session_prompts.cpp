/*
 * Runs the modal questions of a session window: the password, where a Print Screen should go,
 * whether to try a lost connection again, and plain warnings. The SessionPrompts functions at the
 * end each build a dialog, block in DoModal and hand the outcome back as a simple value. Each
 * dialog binds its controls in DoDataExchange and dresses them in OnInitDialog with the shared
 * CSessionPromptBase helpers. Answers stay in the dialog object, which must therefore outlive its
 * window.
 */
#include "clientui/session_prompts.h"

#include "res/cvrwinclt_ids.h"
#include "res/ui_toolkit_ids.h"
#include "ui/dialog_builder.h"

using namespace Gdiplus;

namespace {

// ARGB with the alpha byte first: 0xFF is fully opaque, and the three equal 0x20 bytes give a dark
// grey.
constexpr ARGB kLabelColour = 0xFF202020u;

// The Print Screen question's look, and the warnings' (the reconnect question's too).
constexpr CSessionPromptBase::Outline kPrintOutline{IDP_CHILD_BUTTON_BACKGROUND, 9,
                                                    StringAlignmentNear, 8};
constexpr CSessionPromptBase::Outline kWarningOutline{IDP_WARNING_BACKGROUND, 10,
                                                      StringAlignmentCenter, 9};

}  // namespace

void CSessionPromptBase::SetupLabel(CCustomStatic& label, UINT textId, float points,
                                    UINT backgroundId, StringAlignment align) {
    DialogBuilder(this, backgroundId)
        .Text(label, {points, kLabelColour, FontStyleBold, align}, LoadText(textId));
}

void CSessionPromptBase::SetupPromptButton(DefaultButton& button, UINT captionId, UINT backgroundId,
                                           float points) {
    DialogBuilder(this, backgroundId).Button(button, LoadText(captionId));
    button.SetFontSize(points);
}

// The outline's backgroundId goes to the dialog, the label and each button alike, so a new picture
// needs changing only in the outline. Overrides of OnInitDialog that use this helper do not call
// CDlgChildBase::OnInitDialog themselves, as DlgPassword does.
void CSessionPromptBase::SetupPlainPrompt(const Outline& outline, const CString& title,
                                          CCustomStatic& label, UINT textId,
                                          std::initializer_list<PromptButton> buttons) {
    InitPlain(outline.backgroundId);
    SetWindowText(title);
    SetupLabel(label, textId, outline.labelPoints, outline.backgroundId, outline.labelAlign);
    for (const PromptButton& b : buttons) {
        SetupPromptButton(b.button, b.captionId, outline.backgroundId, outline.buttonPoints);
    }
}

// ---- password ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(DlgPassword, CDlgChildBase)
ON_BN_CLICKED(IDC_PASSWORD_OK, OnOK)
ON_BN_CLICKED(IDC_PASSWORD_CANCEL, OnCancel)
END_MESSAGE_MAP()

DlgPassword::DlgPassword(CWnd* parent) : CSessionPromptBase(IDD_PASSWORD, parent) {}

void DlgPassword::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_PASSWORD_LABEL, m_stcPassword},
                      {IDC_PASSWORD_EDIT, m_edtPassword},
                      {IDC_PASSWORD_REMEMBER, m_chkRemember},
                      {IDC_PASSWORD_OK, m_btnOK},
                      {IDC_PASSWORD_CANCEL, m_btnCancel}});
}

BOOL DlgPassword::OnInitDialog() {
    CDlgChildBase::OnInitDialog();  // re-laid out at 96 dpi
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hSmallIcon, FALSE);
    SetBackgroundImage(IDP_WARNING_BACKGROUND);
    SetWindowText(LoadText(IDS_INPUT_PASSWORD));
    SetupLabel(m_stcPassword, IDS_PASSWORD, 10, IDP_WARNING_BACKGROUND, StringAlignmentNear);
    // The limit applies to what the user types or pastes: at most 20 UTF-16 units.
    m_edtPassword.LimitText(20);
    m_edtPassword.SendMessage(EM_SETPASSWORDCHAR, L'*');
    StyleCheckBox(m_chkRemember, {10, kLabelColour, FontStyleBold},
                  LoadText(IDS_REMEMBER_PASSWORD));
    if (CWnd* hidden = GetDlgItem(IDC_PASSWORD_REMEMBER_TEXT)) {
        hidden->ShowWindow(SW_HIDE);
    }
    SetupPromptButton(m_btnOK, IDS_OK, IDP_WARNING_BACKGROUND, 9);
    SetupPromptButton(m_btnCancel, IDS_CANCEL, IDP_WARNING_BACKGROUND, 9);
    CRect client;
    GetClientRect(&client);
    CRect button;
    m_btnOK.GetWindowRect(&button);
    // Both buttons take the size of OK and sit 8 pixels apart around the centre, 20 above the
    // bottom edge. With a 300 x 150 client area and 80 x 24 buttons, OK spans x 66 to 146, Cancel
    // starts at 154, and both have y 106.
    const int w = button.Width(), h = button.Height();
    m_btnOK.MoveWindow(client.Width() / 2 - w - 4, client.Height() - h - 20, w, h);
    m_btnCancel.MoveWindow(client.Width() / 2 + 4, client.Height() - h - 20, w, h);
    m_edtPassword.SetFocus();
    // FALSE keeps the focus on the edit field; TRUE would let the dialog manager move it to its
    // default control.
    return FALSE;
}

// Copies the input while the controls still exist, since the caller reads the members after the
// window is gone. An empty password is accepted too. The cast relies on wchar_t being 16 bits wide
// on Windows.
void DlgPassword::OnOK() {
    CString text;
    m_edtPassword.GetWindowText(text);
    password.assign(reinterpret_cast<const char16_t*>(static_cast<LPCWSTR>(text)),
                    static_cast<size_t>(text.GetLength()));
    remember = m_chkRemember.GetCheck();
    EndDialog(IDOK);
}

// ---- Print Screen --------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPrintHotkeyDlg, CDlgChildBase)
ON_WM_CLOSE()
ON_BN_CLICKED(IDC_PRINT_HIDDEN_CANCEL, OnHiddenCancel)
END_MESSAGE_MAP()

CPrintHotkeyDlg::CPrintHotkeyDlg() : CSessionPromptBase(IDD_PRINT_HOTKEY, nullptr) {}

// The two choices carry the standard ids, so OnOK means the remote computer and OnCancel the local
// one, not a dismissal.
void CPrintHotkeyDlg::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_PRINT_QUESTION, m_stcQuestion},
                      {IDOK, m_btnRemote},
                      {IDCANCEL, m_btnLocal},
                      {IDC_PRINT_HIDDEN_CANCEL, m_btnCancel}});
}

// The prompt has no parent, so it is made topmost. Its corner goes 200 pixels left of and 100
// above the primary screen's centre: (760, 440) at 1920 x 1080.
BOOL CPrintHotkeyDlg::OnInitDialog() {
    SetupPlainPrompt(kPrintOutline, LoadText(IDS_CAPTURE_SCREEN), m_stcQuestion,
                     IDS_PRINT_SCREEN_QUESTION,
                     {{m_btnRemote, IDS_REMOTE_COMPUTER},
                      {m_btnLocal, IDS_LOCAL_COMPUTER},
                      {m_btnCancel, IDS_CANCEL}});
    m_btnCancel.ShowWindow(SW_HIDE);
    CRect window;
    GetWindowRect(&window);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, GetSystemMetrics(SM_CXSCREEN) / 2 - 200,
                   GetSystemMetrics(SM_CYSCREEN) / 2 - 100, 0, 0, SWP_NOSIZE);
    return TRUE;
}

// Results are 1 for remote, 2 for local and 3 for dismissed. If closing gives 3 and an IDCANCEL
// follows, its 2 is ignored and the dialog still ends with 3.
void CPrintHotkeyDlg::Answer(int result) {
    if (m_nResult == -1) {
        m_nResult = result;  // the first answer wins
    }
    EndDialog(m_nResult);
}

void CPrintHotkeyDlg::OnOK() {
    Answer(1);
}

void CPrintHotkeyDlg::OnCancel() {
    // Escape and the close box arrive as WM_CLOSE first (below); IDCANCEL here is the button.
    Answer(2);
}

void CPrintHotkeyDlg::OnClose() {
    Answer(3);
}

void CPrintHotkeyDlg::OnHiddenCancel() {
    Answer(3);
}

INT_PTR CPrintHotkeyDlg::DoModal() {
    CSessionPromptBase::DoModal();
    // Still -1 means that no handler answered, for instance because the dialog could not be
    // created; that counts as dismissed. Nothing here resets m_nResult, so one object serves one
    // question.
    return m_nResult == -1 ? 3 : m_nResult;
}

// ---- reconnect -----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(DlgReconnect, CDlgChildBase)
ON_BN_CLICKED(IDC_RECONNECT_TRY_AGAIN, OnTryAgain)
ON_BN_CLICKED(IDC_RECONNECT_GO_BACK, OnGoBack)
END_MESSAGE_MAP()

DlgReconnect::DlgReconnect(CWnd* parent) : CSessionPromptBase(IDD_RECONNECT, parent) {}

void DlgReconnect::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_RECONNECT_TEXT, m_stcMessage},
                      {IDC_RECONNECT_TRY_AGAIN, m_btnTryAgain},
                      {IDC_RECONNECT_GO_BACK, m_btnGoBack}});
}

BOOL DlgReconnect::OnInitDialog() {
    SetupPlainPrompt(kWarningOutline, LoadText(IDS_WARNING), m_stcMessage, IDS_UNABLE_TO_RECONNECT,
                     {{m_btnTryAgain, IDS_TRY_AGAIN}, {m_btnGoBack, IDS_GO_BACK}});
    const DialogBuilder build(this, IDP_WARNING_BACKGROUND);
    build.MoveBy(m_btnTryAgain, 20, 0, 100, 25);
    build.MoveBy(m_btnGoBack, 0, 0, 100, 25);
    return TRUE;
}

// ---- warning -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(DlgWarning, CDlgChildBase)
END_MESSAGE_MAP()

DlgWarning::DlgWarning(CWnd* parent) : CSessionPromptBase(IDD_SESSION_WARNING, parent) {}

void DlgWarning::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_WARNING_TEXT, m_stcMessage}, {IDC_WARNING_OK, m_btnOK}});
}

BOOL DlgWarning::OnInitDialog() {
    // Both title and messageId are read here, so they must be set before DoModal.
    SetupPlainPrompt(kWarningOutline, title.IsEmpty() ? LoadText(IDS_WARNING) : title, m_stcMessage,
                     messageId, {{m_btnOK, IDS_OK}});
    return TRUE;
}

// The message map is empty, so the OK button is handled here, by id alone, whatever the
// notification code.
BOOL DlgWarning::OnCommand(WPARAM wparam, LPARAM lparam) {
    if (LOWORD(wparam) == IDC_WARNING_OK) {
        EndDialog(IDOK);
        return TRUE;
    }
    return CSessionPromptBase::OnCommand(wparam, lparam);
}

// ---- the prompts the session window uses ---------------------------------------------------

void SessionPrompts::ShowWarning(CWnd* parent, UINT stringId) {
    DlgWarning warning(parent);
    warning.messageId = stringId;
    warning.DoModal();
}

bool SessionPrompts::AskReconnect(CWnd* parent) {
    DlgReconnect reconnect(parent);
    // Any result but IDOK, a failed creation included, means no new attempt.
    return reconnect.DoModal() == IDOK;
}

// Both pointers must be valid. They are written only after OK, so a cancelled prompt leaves the
// stored password and the flag as they were.
bool SessionPrompts::AskPassword(CWnd* parent, ServerInfo* server, bool* remember) {
    DlgPassword prompt(parent);
    if (prompt.DoModal() != IDOK) {
        return false;
    }
    server->password = prompt.password;
    *remember = prompt.remember;
    return true;
}

int SessionPrompts::AskPrintScreen() {
    auto* prompt = new CPrintHotkeyDlg;
    const int result = static_cast<int>(prompt->DoModal());
    // The dialog is owned here; it must not delete itself when its window goes, or it would be
    // freed twice.
    delete prompt;
    return result;
}
