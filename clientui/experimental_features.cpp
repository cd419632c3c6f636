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

IMPLEMENT_DYNAMIC(CDlgExperFeat, CDlgChildBase)

BEGIN_MESSAGE_MAP(CDlgExperFeat, CDlgChildBase)
ON_BN_CLICKED(IDC_EXP_SEND_LOG, OnSendLog)
END_MESSAGE_MAP()

std::u16string CDlgExperFeat::SendLogIdentity() {
    char identity[33] = {};
    GetLocalServerUUID(identity);
    return utf8::ToUtf16(std::string(identity, strnlen(identity, sizeof identity)));
}

std::function<int()>& CDlgExperFeat::SendLogAction() {
    static std::function<int()> action = [] {
        return SendLogByMail(g_sessionLogPath.str(), GetClientAppDataFolder(), SendLogIdentity());
    };
    return action;
}

CDlgExperFeat::CDlgExperFeat(CWnd* parent) : CDlgChildBase(IDD_EXPERIMENTAL, parent) {
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_MAIN_BIG));
    m_hSmallIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_MAIN_SMALL));
}

void CDlgExperFeat::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDOK, m_btnOK);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, IDC_EXP_SEND_LOG, m_btnSendLog);
    DDX_Control(dx, IDC_EXP_WARNING, m_stcWarning);
    DDX_Control(dx, IDC_EXP_SWITCH, m_chkAdvanced);
}

BOOL CDlgExperFeat::OnInitDialog() {
    CDialogExt::OnInitDialog();
    SetBackgroundImage(IDP_CHILD_BUTTON_BACKGROUND);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hSmallIcon, FALSE);
    SetWindowText(LoadText(228));

    CPoint offset = OffsetInClient(this, &m_stcWarning);
    m_stcWarning.SetText(LoadText(232));
    m_stcWarning.SetTextColor(0xFF202020u);
    m_stcWarning.SetFontSize(9);
    m_stcWarning.SetFontName(L"Tahoma");
    m_stcWarning.SetAlignment(Gdiplus::StringAlignmentNear);
    m_stcWarning.SetBackground(0, IDP_CHILD_BUTTON_BACKGROUND, offset.x, offset.y);

    offset = OffsetInClient(this, &m_chkAdvanced);
    m_chkAdvanced.SetCaption(LoadText(233));
    m_chkAdvanced.SetStateImages(IDP_CHECK_CHECKED, IDP_CHECK_UNCHECKED);
    m_chkAdvanced.SetTextColor(0xFF202020u);
    m_chkAdvanced.SetFontSize(9);
    m_chkAdvanced.SetFontName(L"Tahoma");
    m_chkAdvanced.SetBackground(IDP_CHILD_BUTTON_BACKGROUND, offset.x, offset.y);

    m_btnOK.SetBackground(0, IDP_CHILD_BUTTON_BACKGROUND, 0, 0);
    m_btnOK.SetCaption(LoadText(IDS_OK));
    m_btnSendLog.SetBackground(0, IDP_CHILD_BUTTON_BACKGROUND, 0, 0);
    m_btnSendLog.SetCaption(LoadText(240));
    m_btnCancel.ShowWindow(SW_HIDE);

    m_chkAdvanced.SetCheck(GetAdvancedDiscoveryFlag() != 0);
    return TRUE;
}

void CDlgExperFeat::OnOK() {
    int on = m_chkAdvanced.GetCheck() ? 1 : 0;
    WriteProfileInt(L"AdvancedDiscovery", on);
    SetAdvancedDiscoveryFlag(on);
    CDlgChildBase::OnOK();
}

void CDlgExperFeat::OnSendLog() {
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
    DDX_Control(dx, IDC_TIPS_TITLE, m_stcTitle);
    DDX_Control(dx, IDC_TIPS_HINT1, m_stcHint1);
    DDX_Control(dx, IDC_TIPS_HINT2, m_stcHint2);
    DDX_Control(dx, IDC_TIPS_NUMBER1, m_stcNumber1);
    DDX_Control(dx, IDC_TIPS_NUMBER2, m_stcNumber2);
    DDX_Control(dx, IDC_TIPS_TEXT1, m_stcText1);
    DDX_Control(dx, IDC_TIPS_TEXT2, m_stcText2);
    DDX_Control(dx, IDC_TIPS_LINK, m_stcLink);
    DDX_Control(dx, IDOK, m_btnOK);
}

BOOL CFirstTimeWizard::OnInitDialog() {
    CDialogExt::OnInitDialog();
    SetBackgroundImage(IDP_TIPS_BACKGROUND);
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
    for (Text& t : texts) {
        CPoint offset = OffsetInClient(this, &t.text);
        t.text.SetTextColor(0xFF181818u);
        t.text.SetFontSize(t.points);
        t.text.SetFontStyle(t.style);
        t.text.SetAlignment(Gdiplus::StringAlignmentNear);
        t.text.SetFontName(L"Tahoma");
        t.text.SetBackground(0, IDP_TIPS_BACKGROUND, offset.x, offset.y);
        t.text.SetText(t.fixed ? CString(t.fixed) : LoadText(t.id));
    }
    m_stcLink.ShowWindow(SW_HIDE);
    m_stcText1.ShowWindow(SW_HIDE);
    m_stcText2.ShowWindow(SW_HIDE);
    CPoint offset = OffsetInClient(this, &m_btnOK);
    m_btnOK.SetBackground(0, IDP_TIPS_BACKGROUND, offset.x, offset.y);
    m_btnOK.SetCaption(LoadText(IDS_OK));
    return TRUE;
}

void CFirstTimeWizard::OnOK() {
    CDlgChildBase::OnOK();
    if (CWnd* parent = GetParent()) {
        parent->SendMessage(WM_USER, SLN_TIPS_CLOSED, 0);
    }
}

void CFirstTimeWizard::OnLinkClick(NMHDR*, LRESULT* result) {
    OpenLink(LoadText(IDS_PRODUCT_WEB));
    *result = 0;
}
