#include "clientui/experimental_features.h"

#include "clientui/dialog_text.h"
#include "core/log.h"
#include "core/log_by_mail.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "remote/client_app.h"
#include "res/client_dialogs_ids.h"
#include "res/ui_toolkit_ids.h"

using clientui::LoadText;
using clientui::OffsetInClient;

IMPLEMENT_DYNAMIC(CDlgExperFeat, CDlgChildBase)

BEGIN_MESSAGE_MAP(CDlgExperFeat, CDlgChildBase)
ON_BN_CLICKED(IDC_EXP_SEND_LOG, OnSendLog)
END_MESSAGE_MAP()

std::function<int()>& CDlgExperFeat::SendLogAction() {
    static std::function<int()> action = [] {
        // The identity of this computer comes from the internet layer once it is built.
        return SendLogByMail(g_sessionLogPath.str(), GetClientAppDataFolder(), std::u16string());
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
