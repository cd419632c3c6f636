// "Experimental features": the advanced internet discovery switch and the button that sends
// the program log by mail.
#pragma once

#include <functional>
#include <string>

#include "compat/afx/afxwin.h"
#include "ui/check_box.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"
#include "ui/text_static.h"

class CDlgExperFeat : public CDlgChildBase {
    DECLARE_DYNAMIC(CDlgExperFeat)
public:
    explicit CDlgExperFeat(CWnd* parent);

    // The log hand-off the send-log button calls; 0 when the sender started. By default the
    // running session log goes to the log sender (SendLogByMail).
    static std::function<int()>& SendLogAction();
    // This computer's identity as the internet layer gives it (the log sender's -u).
    static std::u16string SendLogIdentity();

    DefaultButton m_btnOK, m_btnCancel, m_btnSendLog;
    CCustomStatic m_stcWarning;
    CCustomCheckBox m_chkAdvanced;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnSendLog();

    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
};

// The tips banner above the tile panel until the user confirms it once ("FirstTimeStart").
class CFirstTimeWizard : public CDlgChildBase {
    DECLARE_DYNAMIC(CFirstTimeWizard)
public:
    CFirstTimeWizard();

    ChildStatic m_stcTitle, m_stcHint1, m_stcHint2, m_stcNumber1, m_stcNumber2, m_stcText1,
        m_stcText2;
    CCustomStatic m_stcLink;
    DefaultButton m_btnOK;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnLinkClick(NMHDR* header, LRESULT* result);
};
