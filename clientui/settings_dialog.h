// "Settings": internet discovery on and off, the account's login and logout with its
// animation and error line, the screensaver and usage-data switches, and the way to the
// experimental features.
#pragma once

#include "compat/afx/afxwin.h"
#include "ui/check_box.h"
#include "ui/dialog_ext.h"
#include "ui/framed_edit.h"
#include "ui/picture_button.h"
#include "ui/picture_static.h"
#include "ui/text_static.h"

class DlgSetting : public CDlgChildBase {
    DECLARE_DYNAMIC(DlgSetting)
public:
    // Posted by the login worker to the dialog (when it still exists): wParam 1 enables the
    // Login button, 0 disables it.
    static constexpr UINT kMsgLoginButton = WM_APP + 17;
    // The pause after the logout before the login (1000 ms; tests shorten it).
    static DWORD& LogoutPauseMs();

    explicit DlgSetting(CWnd* parent);
    ~DlgSetting() override;

    // The server-list window calls it for SLN_LOGIN_SUCCEEDED and SLN_LOGIN_STATE.
    void OnLoginState(int code);
    void UpdateLoginUI();

    // The login worker's sequence: runs on its own thread, reaches this dialog only by posting
    // to `dialog` while that window exists.
    static void DoLogin(HWND dialog);
    void DoLogout();

    BOOL m_bLoginShown = FALSE;  // the dialog has shown the logged-in state
    BYTE m_nFrame = 0;           // the animation frame counter
    BYTE m_nReserved = 0;
    CWnd* m_pParent;

    CCustomCheckBox m_chkInternet, m_chkScreenSaver, m_chkUsage;
    CCustomStatic m_stcAccountText, m_stcUsageText, m_stcHeading, m_stcEmailLabel,
        m_stcPasswordLabel, m_stcError, m_stcExperimental, m_stcCreate, m_stcForgot, m_stcInfo;
    // The dialog's title, written into the skin's header band.
    CCustomStatic m_stcTitle;
    ChildPictureStatic m_picHeading, m_picAnimation, m_picEmailMark, m_picPasswordMark;
    CPictureEdit2 m_edtEmail, m_edtPassword;
    DefaultButton m_btnLogin, m_btnOK, m_btnCancel;
    CPictureButton m_btnInfo;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnPaint();
    void OnTimer(UINT_PTR id);
    void OnLoginButton();
    void OnInternetDiscoveryCheck();
    void OnScreenSaverCheck();
    void OnUsageCheck();
    void OnExperimental();
    void OnOkButton();
    void OnCancelButton();
    void OnSaveButton();
    void OnInfo();
    LRESULT OnLoginButtonMessage(WPARAM enable, LPARAM);
    void ShowView(int state);

    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
};
