/*
 * Runs two child dialogs: one stores the advanced-discovery switch and hands the session log to
 * the log sender, the other shows the first-time tips. In both, the base OnInitDialog runs before
 * the texts and backgrounds are set, so that the controls are bound by then. The switch takes
 * effect only through OnOK, while the log button acts at once through a replaceable function.
 * Confirming the tips ends with a message to the parent window.
 */
#include "clientui/experimental_features.h"

#include <cstring>

#include "ui/dialog_ext.h"
#include "clientui/portable/sln_codes.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/log_by_mail.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "remote/client_app.h"
#include "res/client_dialogs_ids.h"
#include "res/ui_toolkit_ids.h"
#include "session/cvr/nt_bridge.h"
#include "ui/dialog_builder.h"

IMPLEMENT_DYNAMIC(CDlgExperFeat, CDlgChildBase)

BEGIN_MESSAGE_MAP(CDlgExperFeat, CDlgChildBase)
ON_BN_CLICKED(IDC_EXP_SEND_LOG, OnSendLog)
END_MESSAGE_MAP()

std::u16string CDlgExperFeat::SendLogIdentity() {
    // The buffer starts as zeros and the length search stops at its 33 bytes, so an empty or
    // completely filled identity is read within bounds.
    char identity[33] = {};
    GetLocalServerUUID(identity);
    return utf8::ToUtf16(std::string(identity, strnlen(identity, sizeof identity)));
}

// Callers get a reference to the one stored function and can put another in its place. The default
// reads the log path, folder and identity at each call, not when it is set up.
std::function<int()>& CDlgExperFeat::SendLogAction() {
    static std::function<int()> action = [] {
        return SendLogByMail(g_sessionLogPath.str(), GetClientAppDataFolder(), SendLogIdentity());
    };
    return action;
}

// The icons are loaded here but set in OnInitDialog, since there is no window to give them to yet.
CDlgExperFeat::CDlgExperFeat(CWnd* parent) : CDlgChildBase(IDD_EXPERIMENTAL, parent) {
    LoadProgramIcons(&m_hIcon, &m_hSmallIcon);
}

void CDlgExperFeat::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDOK, m_btnOK},
                      {IDCANCEL, m_btnCancel},
                      {IDC_EXP_SEND_LOG, m_btnSendLog},
                      {IDC_EXP_WARNING, m_stcWarning},
                      {IDC_EXP_SWITCH, m_chkAdvanced}});
}

BOOL CDlgExperFeat::OnInitDialog() {
    CDialogExt::OnInitDialog();
    SetBackgroundImage(IDP_CHILD_BUTTON_BACKGROUND);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hSmallIcon, FALSE);
    SetWindowText(LoadText(228));

    const DialogBuilder build(this, IDP_CHILD_BUTTON_BACKGROUND);
    build.Text(m_stcWarning, {9, 0xFF202020u, TextLook::kKeepLook, Gdiplus::StringAlignmentNear},
               LoadText(232));
    build.CheckBox(m_chkAdvanced, {9, 0xFF202020u}, LoadText(233));
    build.Button(m_btnOK, LoadText(IDS_OK));
    build.Button(m_btnSendLog, LoadText(240));
    m_btnCancel.ShowWindow(SW_HIDE);

    m_chkAdvanced.SetCheck(GetAdvancedDiscoveryFlag() != 0);
    return TRUE;
}

void CDlgExperFeat::OnOK() {
    // The value goes to the profile for later starts and to the flag for this run, where
    // AdvancedLoginWith reads it.
    int on = m_chkAdvanced.GetCheck() ? 1 : 0;
    WriteProfileInt(L"AdvancedDiscovery", on);
    SetAdvancedDiscoveryFlag(on);
    CDlgChildBase::OnOK();
}

void CDlgExperFeat::OnSendLog() {
    // The first test guards against an emptied action, because calling an empty std::function
    // throws.
    if (SendLogAction() && SendLogAction()() != 0) {
        CVR_LOG("the log sender did not start");
    }
}

// ---------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFirstTimeWizard, CDlgChildBase)

BEGIN_MESSAGE_MAP(CFirstTimeWizard, CDlgChildBase)
ON_NOTIFY(NM_CLICK, 1085, OnLinkClick)
END_MESSAGE_MAP()

CFirstTimeWizard::CFirstTimeWizard() : CDlgChildBase(IDD_FIRST_TIME_TIPS, nullptr) {}

void CFirstTimeWizard::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_TIPS_TITLE, m_stcTitle},
                      {IDC_TIPS_HINT1, m_stcHint1},
                      {IDC_TIPS_HINT2, m_stcHint2},
                      {IDC_TIPS_NUMBER1, m_stcNumber1},
                      {IDC_TIPS_NUMBER2, m_stcNumber2},
                      {IDC_TIPS_TEXT1, m_stcText1},
                      {IDC_TIPS_TEXT2, m_stcText2},
                      {IDC_TIPS_LINK, m_stcLink},
                      {IDOK, m_btnOK}});
}

BOOL CFirstTimeWizard::OnInitDialog() {
    CDialogExt::OnInitDialog();
    SetBackgroundImage(IDP_TIPS_BACKGROUND);
    // A row has either a fixed text or a string id. The "1." row has id 0, which is never looked
    // up; the title row has no fixed text, so its id is loaded.
    struct Text {
        ChildStatic& text;
        const WCHAR* fixed;
        UINT id;
        float points;
        int style;
    } texts[] = {{m_stcTitle, nullptr, IDS_HOWTO_TITLE, 9, Gdiplus::FontStyleBold},
                 {m_stcHint1, nullptr, 177, 8, 0},
                 {m_stcNumber1, L"1.", 0, 8, 0},
                 {m_stcNumber2, L"2.", 0, 8, 0},
                 {m_stcHint2, nullptr, 178, 8, 0}};
    const DialogBuilder build(this, IDP_TIPS_BACKGROUND);
    for (Text& t : texts) {
        build.Text(t.text, {t.points, 0xFF181818u, t.style, Gdiplus::StringAlignmentNear},
                   t.fixed ? CString(t.fixed) : LoadText(t.id));
    }
    m_stcLink.ShowWindow(SW_HIDE);
    m_stcText1.ShowWindow(SW_HIDE);
    m_stcText2.ShowWindow(SW_HIDE);
    // With the button at screen (130, 240) and the client area starting at (100, 200), the offset
    // is (30, 40): the button then paints the part of the background it covers.
    CPoint offset = OffsetInClient(this, &m_btnOK);
    m_btnOK.SetBackground(0, IDP_TIPS_BACKGROUND, offset.x, offset.y);
    m_btnOK.SetCaption(LoadText(IDS_OK));
    return TRUE;
}

void CFirstTimeWizard::OnOK() {
    CDlgChildBase::OnOK();
    // The parent is asked for after the base OnOK, so the window must still exist here.
    // SendMessage returns only when the parent has handled the notice.
    if (CWnd* parent = GetParent()) {
        parent->SendMessage(WM_USER, SLN_TIPS_CLOSED, 0);
    }
}

void CFirstTimeWizard::OnLinkClick(NMHDR*, LRESULT* result) {
    OpenLink(LoadText(IDS_PRODUCT_WEB));
    *result = 0;
}
