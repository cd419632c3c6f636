/*
 * Runs the settings dialog, whose switches write each change to the profile and to the matching
 * flag as soon as the box is clicked, so closing with Cancel takes nothing back. The account area
 * follows g_settingLoginUiState, which outlives the dialog: UpdateLoginUI turns that state into a
 * view and ShowView applies it to the controls. The Login button stores the typed account and
 * starts a worker running DoLogin, which logs out, pauses, reads the stored account again and logs
 * in. The worker reaches the window only through posted messages, and the outcome comes in through
 * OnLoginState.
 */
#include "clientui/settings_dialog.h"

#include <memory>

#include "clientui/experimental_features.h"
#include "clientui/internet_login.h"
#include "clientui/portable/internet_login_rules.h"
#include "clientui/portable/sln_codes.h"
#include "compat/utf8/portable/utf8.h"
#include "core/base_mutex.h"
#include "ui/dialog_ext.h"
#include "core/log.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "res/client_dialogs_ids.h"
#include "res/ui_toolkit_ids.h"
#include "ui/dialog_builder.h"
#include "ui/general_dialogs.h"

using Gdiplus::ARGB;
using namespace internet_login;

IMPLEMENT_DYNAMIC(DlgSetting, CDlgChildBase)

BEGIN_MESSAGE_MAP(DlgSetting, CDlgChildBase)
ON_WM_PAINT()
ON_WM_TIMER()
ON_BN_CLICKED(IDC_SET_OK, OnOkButton)
ON_BN_CLICKED(IDC_SET_CANCEL, OnCancelButton)
ON_BN_CLICKED(IDC_SET_SAVE, OnSaveButton)
ON_BN_CLICKED(IDC_SET_LOGIN, OnLoginButton)
ON_BN_CLICKED(IDC_SET_INTERNET, OnInternetDiscoveryCheck)
ON_BN_CLICKED(IDC_SET_SCREENSAVER, OnScreenSaverCheck)
ON_BN_CLICKED(IDC_SET_USAGE, OnUsageCheck)
ON_BN_CLICKED(IDC_SET_INFO_BUTTON, OnInfo)
ON_COMMAND(IDC_SET_EXPERIMENTAL, OnExperimental)
ON_COMMAND(IDC_SET_INFO_LINK, OnInfo)
ON_MESSAGE(DlgSetting::kMsgLoginButton, OnLoginButtonMessage)
END_MESSAGE_MAP()

namespace {

// The one timer of this dialog. UpdateLoginUI starts it, OnTimer draws a frame for it, and the
// login outcomes and both ways of closing stop it.
constexpr UINT_PTR kAnimationTimer = 1;
// Colours are ARGB with the alpha in the top byte, so the leading FF makes them opaque.
constexpr ARGB kLabelEnabled = 0xFF515151u;
constexpr ARGB kLabelDisabled = 0xFF808080u;
constexpr ARGB kText = 0xFF202020u, kLink = 0xFF0F69C4u;
// The height of the header band at the top of the dialog's skin.
constexpr int kSettingsBandHeight = 40;

std::u16string FieldText(const CPictureEdit2& field) {
    CString text;
    field.GetWindowText(text);
    return text.str();
}

// The thread gets the window handle and not the DlgSetting object, because the user may close the
// dialog while the login is still running.
UINT __cdecl LoginThreadProc(LPVOID argument) {
    DlgSetting::DoLogin(static_cast<HWND>(argument));
    return 0;
}

// Posting returns without waiting for the dialog's thread, so a busy dialog cannot hold the worker
// up. A window that is already gone is skipped.
void PostToDialog(HWND dialog, UINT message, WPARAM wparam) {
    if (dialog && IsWindow(dialog)) {
        PostMessageW(dialog, message, wparam, 0);
    }
}

}  // namespace

// Returns a reference to a static, so an assignment such as LogoutPauseMs() = 10 stays in force
// for later logins.
DWORD& DlgSetting::LogoutPauseMs() {
    static DWORD pause = 1000;
    return pause;
}

DlgSetting::DlgSetting(CWnd* parent) : CDlgChildBase(IDD_SETTINGS, parent), m_pParent(parent) {
    LoadProgramIcons(&m_hIcon, &m_hSmallIcon);
}

DlgSetting::~DlgSetting() = default;

void DlgSetting::DoDataExchange(CDataExchange* dx) {
    // m_stcTitle is not in this table: the HeaderText call in OnInitDialog sets it up.
    BindControls(dx, {{IDC_SET_INTERNET, m_chkInternet},
                      {IDC_SET_SCREENSAVER, m_chkScreenSaver},
                      {IDC_SET_USAGE, m_chkUsage},
                      {IDC_SET_ACCOUNT_TEXT, m_stcAccountText},
                      {IDC_SET_USAGE_TEXT, m_stcUsageText},
                      {IDC_SET_HEADING_PICTURE, m_picHeading},
                      {IDC_SET_HEADING, m_stcHeading},
                      {IDC_SET_EMAIL_LABEL, m_stcEmailLabel},
                      {IDC_SET_PASSWORD_LABEL, m_stcPasswordLabel},
                      {IDC_SET_EMAIL, m_edtEmail},
                      {IDC_SET_PASSWORD, m_edtPassword},
                      {IDC_SET_LOGIN, m_btnLogin},
                      {IDC_SET_ANIMATION, m_picAnimation},
                      {IDC_SET_EMAIL_MARK, m_picEmailMark},
                      {IDC_SET_PASSWORD_MARK, m_picPasswordMark},
                      {IDC_SET_ERROR, m_stcError},
                      {IDC_SET_EXPERIMENTAL, m_stcExperimental},
                      {IDC_SET_OK, m_btnOK},
                      {IDC_SET_CANCEL, m_btnCancel},
                      {IDC_SET_CREATE_LINK, m_stcCreate},
                      {IDC_SET_FORGOT_LINK, m_stcForgot},
                      {IDC_SET_INFO_LINK, m_stcInfo},
                      {IDC_SET_INFO_BUTTON, m_btnInfo}});
}

BOOL DlgSetting::OnInitDialog() {
    // The controls bound in DoDataExchange have their windows once this call returns, and the
    // calls below rely on that.
    CDialog::OnInitDialog();  // the template's own layout
    SetBackgroundImage(IDP_SETTINGS_BACKGROUND);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hSmallIcon, FALSE);
    const DialogBuilder build(this, IDP_SETTINGS_BACKGROUND);

    // The entries hold references, so the loop sets up the member check boxes themselves and not
    // copies.
    struct Switch {
        CCustomCheckBox& box;
        UINT caption;
    } switches[] = {{m_chkInternet, 229}, {m_chkScreenSaver, 155}, {m_chkUsage, 226}};
    for (Switch& s : switches) {
        build.CheckBox(s.box, {9, kText}, LoadText(s.caption));
    }
    for (UINT id : {IDC_SET_LABEL_A, IDC_SET_LABEL_B, IDC_SET_LABEL_C}) {
        ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
    }

    build.Text(m_stcAccountText, {9, kText}, LoadText(225));
    build.Text(m_stcUsageText, {9, kText}, LoadText(227));
    build.Text(m_stcEmailLabel, {9, kText}, LoadText(237));
    build.Text(m_stcPasswordLabel, {9, kText}, LoadText(238));
    build.Text(m_stcCreate, {8, kLink, Gdiplus::FontStyleUnderline}, LoadText(152));
    build.Text(m_stcForgot, {8, kLink, Gdiplus::FontStyleUnderline}, LoadText(153));
    build.Text(m_stcExperimental, {9, kLink, Gdiplus::FontStyleUnderline}, LoadText(228));
    // The message map leads this id to OnExperimental.
    m_stcExperimental.SetCommandId(IDC_SET_EXPERIMENTAL);
    m_stcExperimental.ShowWindow(g_bAdvancedInternet ? SW_SHOW : SW_HIDE);

    // Each field: Tahoma, dark grey, regular, its frame, 10 points, the dialog's skin behind it.
    for (CPictureEdit2* field : {&m_edtEmail, &m_edtPassword}) {
        field->ApplyTahomaFace();
        field->SetTextColor();
        field->ApplyNormalWeight();
        field->SetImages(IDP_EDIT_FRAME, IDP_SETTINGS_BACKGROUND);
        field->ApplyTenPointSize();
        // The frame is drawn over a piece of the dialog's skin, so the field has to know where it
        // lies: one at (120, 90) in the client area takes the skin from that point on.
        CPoint offset = OffsetInClient(this, field);
        field->SetBackground(offset.x, offset.y);
    }
    // The typing happens in the inner edit, so the mask character goes to that window and not to
    // the frame around it.
    if (m_edtPassword.m_pEdit) {
        m_edtPassword.m_pEdit->SendMessage(EM_SETPASSWORDCHAR, '*', 0);
    }

    build.Text(m_stcHeading, {12, kText}, LoadText(245));
    m_picHeading.SetImage(IDP_SETTINGS_ACCOUNT);
    build.Text(m_stcError, {9, 0xFFFF0000u}, LoadText(236));
    m_stcError.ShowWindow(SW_HIDE);
    m_picEmailMark.SetImage(IDP_SETTINGS_LOGGED_IN_MARK);
    m_picPasswordMark.SetImage(IDP_SETTINGS_LOGGED_IN_MARK);
    m_picAnimation.SetImage(IDP_LOGIN_ANIMATION_FIRST);

    build.MoveBy(m_btnOK, 0, 0, 80, 25);
    build.Button(m_btnOK, LoadText(IDS_OK));
    CRect client;
    GetClientRect(&client);
    m_btnCancel.SetCaption(LoadText(IDS_CANCEL));
    // Starts 4 pixels right of the middle and ends 20 above the bottom edge: in a client area of
    // 400 by 300 the button stands at (204, 255).
    m_btnCancel.MoveWindow(client.Width() / 2 + 4, client.Height() - 20 - 25, 80, 25);
    m_btnCancel.ShowWindow(SW_HIDE);
    build.Button(m_btnLogin, LoadText(234));

    m_chkInternet.SetCheck(GetInternetDiscoveryFlag() != 0);
    m_chkScreenSaver.SetCheck(GetAllowScreenSaverFlag() != 0);
    m_chkUsage.SetCheck(GetAllowUsageTrackingFlag() != 0);

    std::u16string email, password;
    LoadAccount(&email, &password);
    std::string loginAccount = GetLoginAccount();
    // The account last used for a login takes precedence over the stored one in the email field.
    // The password still comes from the stored account.
    if (!loginAccount.empty()) {
        email = utf8::ToUtf16(loginAccount);
    }
    // The cast holds because wchar_t on Windows is a 16-bit unit like char16_t.
    m_edtEmail.SetWindowText(reinterpret_cast<LPCWSTR>(email.c_str()));
    m_edtPassword.SetWindowText(reinterpret_cast<LPCWSTR>(password.c_str()));

    SetWindowText(LoadText(151));
    // The skin opens with a header band (kSettingsBandHeight pixels): the title stands in it.
    build.HeaderText(m_stcTitle, IDC_SET_TITLE, 12, kSettingsBandHeight,
                     {12, 0xFFFFFFFFu, Gdiplus::FontStyleBold}, LoadText(151));
    // The casts give the list a single element type, without which the loop over different control
    // classes would not compile.
    for (CWnd* hidden : {static_cast<CWnd*>(&m_stcCreate), static_cast<CWnd*>(&m_stcForgot),
                         static_cast<CWnd*>(&m_stcInfo), static_cast<CWnd*>(&m_btnInfo)}) {
        hidden->ShowWindow(SW_HIDE);
    }
    for (UINT id : {IDC_SET_SAVE, IDC_SET_LABEL_D, IDC_SET_LABEL_E}) {
        ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
    }

    // The state may stem from an earlier dialog, so it is worked out anew from its last value, the
    // present login state and the discovery flag. UpdateLoginUI also reads m_chkInternet, so the
    // check boxes must have been set before this point.
    g_settingLoginUiState = UiStateAtOpen(g_settingLoginUiState.load(), g_loginState.load(),
                                          GetInternetDiscoveryFlag() != 0);
    UpdateLoginUI();
    return TRUE;
}

// Applies the view for `state` to the controls and leaves g_settingLoginUiState alone. Callers
// store the state themselves, which lets OnLoginState show one state and keep another.
void DlgSetting::ShowView(int state) {
    AccountView v = ViewOf(state, m_chkInternet.GetCheck());
    ARGB labels = v.labelsGrey ? kLabelDisabled : kLabelEnabled;
    m_stcEmailLabel.SetTextColor(labels);
    m_stcPasswordLabel.SetTextColor(labels);
    m_stcEmailLabel.Refresh();
    m_stcPasswordLabel.Refresh();
    m_edtEmail.EnableWindow(v.fieldsEnabled);
    m_edtPassword.EnableWindow(v.fieldsEnabled);
    // The inner edit is a window of its own, so it is enabled or disabled along with its frame.
    if (m_edtEmail.m_pEdit) {
        m_edtEmail.m_pEdit->EnableWindow(v.fieldsEnabled);
    }
    if (m_edtPassword.m_pEdit) {
        m_edtPassword.m_pEdit->EnableWindow(v.fieldsEnabled);
    }
    m_btnLogin.SetCaption(LoadText(v.logoutCaption ? 235 : 234));
    // Asks the button to render itself again, since its caption may have changed between login and
    // logout.
    m_btnLogin.m_bNeedsRender = TRUE;
    m_btnLogin.ShowWindow(v.buttonShown ? SW_SHOW : SW_HIDE);
    m_btnLogin.EnableWindow(v.buttonEnabled);
    m_btnLogin.Invalidate();
    m_chkInternet.EnableWindow(v.switchEnabled);
    m_picAnimation.ShowWindow(v.animation ? SW_SHOW : SW_HIDE);
    m_picEmailMark.ShowWindow(v.marks ? SW_SHOW : SW_HIDE);
    m_picPasswordMark.ShowWindow(v.marks ? SW_SHOW : SW_HIDE);
    m_stcError.ShowWindow(v.errorLine ? SW_SHOW : SW_HIDE);
    // Set here and not reset while the dialog lives. OnOK reads it to decide whether to warn.
    if (state == kUiLoggedIn && m_chkInternet.GetCheck()) {
        m_bLoginShown = TRUE;
    }
}

// Brings the account area in line with the stored state. The switch wins over that state: with
// discovery off the view is kUiDiscoveryOff whatever was stored. Afterwards the state becomes the
// view's nextState, which is where the next call starts.
void DlgSetting::UpdateLoginUI() {
    int state = g_settingLoginUiState.load();
    if (!m_chkInternet.GetCheck()) {
        state = kUiDiscoveryOff;
    }
    if (state == kUiLoggingIn) {
        // A repeated call with the same id restarts the timer and does not add a second one. At
        // 100 ms a step, the twelve frames take 1.2 seconds.
        SetTimer(kAnimationTimer, 100, nullptr);
    } else if (state != kUiDiscoveryOff) {
        KillTimer(kAnimationTimer);
    }
    ShowView(state);
    g_settingLoginUiState = ViewOf(state, m_chkInternet.GetCheck()).nextState;
}

void DlgSetting::OnTimer(UINT_PTR id) {
    if (id != kAnimationTimer) {
        return;
    }
    // The twelve frames need consecutive resource ids: with m_nFrame at 13 the picture is
    // IDP_LOGIN_ANIMATION_FIRST + 1.
    m_picAnimation.SetImage(IDP_LOGIN_ANIMATION_FIRST + m_nFrame % 12);
    ++m_nFrame;
    m_picAnimation.Invalidate(FALSE);
    // Paints the frame at once, without waiting for the next WM_PAINT to come up in the queue.
    m_picAnimation.UpdateWindow();
}

void DlgSetting::OnPaint() {
    if (IsIconic()) {
        // The paint DC is made only in this branch. Made earlier, it would mark the window as
        // painted before Default() could handle the message.
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon, with the 1 rounding an odd remainder up: 37 pixels of width and a
        // 32-pixel icon give (37 - 32 + 1) / 2 = 3.
        int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
        int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc.m_hDC, x, y, m_hIcon);
        return;
    }
    Default();
}

// LoginButtonAction chooses from the stored state and the two fields whether the press logs out,
// shows an error, logs in or does nothing. The branches set the new state, and UpdateLoginUI then
// shows it.
void DlgSetting::OnLoginButton() {
    std::u16string email = FieldText(m_edtEmail);
    std::u16string password = FieldText(m_edtPassword);
    int state = g_settingLoginUiState.load();
    switch (LoginButtonAction(state, utf8::FromUtf16(email), utf8::FromUtf16(password))) {
        case ButtonAction::kLogout:
            // Set before DoLogout, so it already holds when SLN_LOGGED_OUT is posted to the server
            // list.
            g_bUserLoggedOut = true;
            DoLogout();
            g_settingLoginUiState = kUiLoggedOut;
            m_edtEmail.SetWindowText(L"");
            m_edtPassword.SetWindowText(L"");
            // Without this the next OnInitDialog would put the old account back into the email
            // field.
            SetLoginAccount(std::string());
            if (!ClearAccount()) {
                // Logged out for this run, but the stored account may log in again at the next
                // start: the user is told.
                CVR_LOG("the stored account could not be removed");
                // The view is updated before the modal warning opens, so the dialog behind it
                // already shows the logged-out state.
                UpdateLoginUI();
                CCOneBtnWarning warning(this);
                warning.SetMessageId(IDS_ACCOUNT_NOT_CLEARED);
                warning.DoModal();
                return;
            }
            break;
        case ButtonAction::kShowError:
            g_settingLoginUiState = kUiRefused;
            g_bUserLoggedOut = false;
            break;
        case ButtonAction::kLogin: {
            g_bUserLoggedOut = false;
            // The login reads the stored account: one that was not stored would log another
            // account in (the one stored before, or none).
            if (!SaveAccount(email, password)) {
                CVR_LOG("the account could not be stored: no login started");
                g_settingLoginUiState = kUiLoggedOut;
                UpdateLoginUI();
                CCOneBtnWarning warning(this);
                warning.SetMessageId(IDS_ACCOUNT_NOT_SAVED);
                warning.DoModal();
                return;
            }
            // The UpdateLoginUI call at the end starts the animation from this state. If the
            // thread cannot start, the state goes back to logged out so that the dialog does not
            // wait for an outcome.
            g_settingLoginUiState = kUiLoggingIn;
            CWinThread* worker = AfxBeginThread(LoginThreadProc, m_hWnd);
            if (!worker) {
                CVR_LOG("login thread could not start");
                g_settingLoginUiState = kUiLoggedOut;
            }
            break;
        }
        case ButtonAction::kNothing:
            break;
    }
    UpdateLoginUI();
}

void DlgSetting::DoLogin(HWND dialog) {
    // Disables the Login button for the whole sequence. The message with 1 after
    // RunUnderLoginMutex enables it again.
    PostToDialog(dialog, kMsgLoginButton, 0);
    RunUnderLoginMutex(
        [] {
            CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogin", "nt_logout+");
            nt_logout(nt_context_pointer());
            CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogin", "nt_logout-");
            PostToServerList(SLN_LOGGED_OUT, 0);
            // Gives the logout time to finish before the next login, 1000 ms unless changed. The
            // fields are not read here: the account comes from storage after the pause.
            Sleep(LogoutPauseMs());
            std::u16string email, password;
            LoadAccount(&email, &password);
            std::string account = CompleteAccount(utf8::FromUtf16(email));
            // An empty email is left empty, and an account that was already complete is not stored
            // again.
            if (!email.empty() && utf8::ToUtf16(account) != email) {
                email = utf8::ToUtf16(account);
                // The login goes on with the completed account; only the stored one stays short.
                if (!SaveAccount(email, password)) {
                    CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogin",
                               "the completed account could not be stored");
                }
            }
            PostToServerList(SLN_ACCOUNT_CHANGED, 0);
            // Checked after the pause, since discovery may have been switched off meanwhile. The
            // return leaves only the lambda, so the button is still enabled afterwards.
            if (email.empty() || password.empty() || !GetInternetDiscoveryFlag()) {
                return;
            }
            nt_context* context = nt_context_pointer();
            if (context) {
                // Clearing first and copying at most size - 1 bytes keeps a terminating zero: a
                // field of 64 bytes would take 63 bytes of a 70-byte account. nt_login below still
                // gets the full text.
                memset(context->account, 0, sizeof context->account);
                memcpy(context->account, account.data(),
                       account.size() < sizeof context->account - 1 ? account.size()
                                                                    : sizeof context->account - 1);
                SetLoginAccount(context->account);
            } else {
                SetLoginAccount(account);
            }
            // Set before nt_login, so that an outcome reported during the call is not overwritten
            // by "connecting".
            g_loginState = kConnecting;
            CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogin", "nt_login+");
            std::string secret = utf8::FromUtf16(password);
            nt_login(account.c_str(), secret.c_str());
            CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogin", "nt_login-");
        },
        false);
    PostToDialog(dialog, kMsgLoginButton, 1);
    // The account area already shows "logging in" since the button was pressed; the outcome may
    // have arrived by now, and must not be covered up again.
}

// Changes just the button. The rest of the account area follows OnLoginState and UpdateLoginUI.
LRESULT DlgSetting::OnLoginButtonMessage(WPARAM enable, LPARAM) {
    m_btnLogin.EnableWindow(enable != 0);
    return 0;
}

// Ends the session but leaves the stored account alone. OnLoginButton removes that account itself,
// while switching discovery off keeps it for later.
void DlgSetting::DoLogout() {
    RunUnderLoginMutex(
        [] {
            CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogout", "nt_logout+");
            nt_logout(nt_context_pointer());
            CVR_LOG_AT(cvr::kLogNormal, "DlgSetting::DoLogout", "nt_logout-");
            PostToServerList(SLN_LOGGED_OUT, 0);
        },
        true);
}

// Shows the view for the reported code directly and stores the state for later separately. Codes
// other than 1 to 4 change nothing.
void DlgSetting::OnLoginState(int code) {
    switch (code) {
        case 1:
            ShowView(kUiLoggingIn);
            g_settingLoginUiState = kUiLoggedIn;
            break;
        case 2:
            KillTimer(kAnimationTimer);
            ShowView(kUiLoggedIn);
            g_settingLoginUiState = kUiLoggedIn;
            break;
        case 3:
            KillTimer(kAnimationTimer);
            // The refused view is shown now while the stored state is already logged out. The
            // email stays, and the emptied password field gets the focus for another try.
            ShowView(kUiRefused);
            g_settingLoginUiState = kUiLoggedOut;
            m_edtPassword.SetWindowText(L"");
            if (m_edtPassword.m_pEdit) {
                m_edtPassword.m_pEdit->SetFocus();
            }
            break;
        case 4:
            KillTimer(kAnimationTimer);
            ShowView(kUiLoggedOut);
            g_settingLoginUiState = kUiLoggedOut;
            break;
        default:
            break;
    }
}

// Switching on only opens the account area in the logged-out state and starts no login. Switching
// off also ends a running session.
void DlgSetting::OnInternetDiscoveryCheck() {
    bool on = m_chkInternet.GetCheck();
    if (on) {
        g_bInternetLoginEnabled = true;
        g_settingLoginUiState = kUiLoggedOut;
    } else {
        g_bInternetLoginEnabled = false;
        g_settingLoginUiState = kUiDiscoveryOff;
        DoLogout();
    }
    // The profile entry keeps the choice for later starts, and the flag makes it count in this
    // run: DoLogin reads the flag before it logs in.
    WriteProfileInt(L"QDEnable", on ? 1 : 0);
    SetInternetDiscoveryFlag(on ? 1 : 0);
    UpdateLoginUI();
}

void DlgSetting::OnScreenSaverCheck() {
    bool on = m_chkScreenSaver.GetCheck();
    WriteProfileInt(L"AllowScreenSaver", on ? 1 : 0);
    SetAllowScreenSaverFlag(on ? 1 : 0);
}

void DlgSetting::OnUsageCheck() {
    bool on = m_chkUsage.GetCheck();
    WriteProfileInt(L"AllowUsageTracking", on ? 1 : 0);
    SetAllowUsageTrackingFlag(on ? 1 : 0);
}

void DlgSetting::OnExperimental() {
    CDlgExperFeat dialog(this);
    dialog.DoModal();
}

// The dialog's buttons have ids of their own, so they are passed on to the handlers that Enter and
// Escape reach through IDOK and IDCANCEL.
void DlgSetting::OnOkButton() {
    OnOK();
}
void DlgSetting::OnCancelButton() {
    OnCancel();
}

void DlgSetting::OnOK() {
    KillTimer(kAnimationTimer);
    // Warns when discovery is on but this dialog has not shown a logged-in account. The warning
    // does not keep the dialog open.
    if (m_chkInternet.GetCheck() && !m_bLoginShown) {
        CCOneBtnWarning warning(this);
        warning.SetMessageId(239);
        warning.DoModal();
    }
    EndDialog(IDOK);
}

void DlgSetting::OnCancel() {
    KillTimer(kAnimationTimer);
    EndDialog(IDCANCEL);
}

void DlgSetting::OnSaveButton() {
    // Completes the account before storing it, as DoLogin does. No login is started.
    std::u16string email = utf8::ToUtf16(CompleteAccount(utf8::FromUtf16(FieldText(m_edtEmail))));
    SaveAccount(email, FieldText(m_edtPassword));
}

void DlgSetting::OnInfo() {
    CCOneBtnWarning warning(this);
    warning.SetTitle(LoadText(230));
    warning.SetMessageId(231);
    warning.DoModal();
}
