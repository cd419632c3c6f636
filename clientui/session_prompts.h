// The session window's prompts: the password prompt, the Print Screen question, the reconnect
// question and the one-button warning, and the ISessionPrompts that shows them.
#pragma once

#include <initializer_list>

#include "remote/session_window.h"
#include "ui/check_box.h"
#include "ui/general_dialogs.h"
#include "ui/prompt_edit.h"

// Labels of every prompt: dark grey Tahoma, bold, over the dialog's background.
class CSessionPromptBase : public CGeneralDialogBase {
public:
    using CGeneralDialogBase::CGeneralDialogBase;

    // The look of a plain prompt: its background, the label's size and alignment, the buttons'
    // size.
    struct Outline {
        UINT backgroundId;
        float labelPoints;
        Gdiplus::StringAlignment labelAlign;
        float buttonPoints;
    };
    struct PromptButton {
        DefaultButton& button;
        UINT captionId;
    };

protected:
    void SetupLabel(CCustomStatic& label, UINT textId, float points, UINT backgroundId,
                    Gdiplus::StringAlignment align);
    void SetupPromptButton(DefaultButton& button, UINT captionId, UINT backgroundId, float points);
    // A plain prompt in `outline`: the title, the label with its text and the buttons, in order.
    void SetupPlainPrompt(const Outline& outline, const CString& title, CCustomStatic& label,
                          UINT textId, std::initializer_list<PromptButton> buttons);
};

class DlgPassword : public CSessionPromptBase {
public:
    explicit DlgPassword(CWnd* parent);
    std::u16string password;
    bool remember = false;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    CCustomStatic m_stcPassword;
    CPromptEdit m_edtPassword;
    CCustomCheckBox m_chkRemember;
    DefaultButton m_btnOK;
    DefaultButton m_btnCancel;
};

// Modal run -> 1 "Remote computer", 2 "Local computer", 3 closed.
class CPrintHotkeyDlg : public CSessionPromptBase {
public:
    CPrintHotkeyDlg();
    INT_PTR DoModal() override;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose();
    void OnHiddenCancel();
    void Answer(int result);
    int m_nResult = -1;
    CCustomStatic m_stcQuestion;
    DefaultButton m_btnRemote;
    DefaultButton m_btnLocal;
    DefaultButton m_btnCancel;
};

class DlgReconnect : public CSessionPromptBase {
public:
    explicit DlgReconnect(CWnd* parent);

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnTryAgain() { EndDialog(IDOK); }
    void OnGoBack() { EndDialog(IDCANCEL); }
    CCustomStatic m_stcMessage;
    DefaultButton m_btnTryAgain;
    DefaultButton m_btnGoBack;
};

class DlgWarning : public CSessionPromptBase {
public:
    explicit DlgWarning(CWnd* parent);
    UINT messageId = 0;
    CString title;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    CCustomStatic m_stcMessage;
    DefaultButton m_btnOK;
};

class SessionPrompts : public ISessionPrompts {
public:
    void ShowWarning(CWnd* parent, UINT stringId) override;
    bool AskReconnect(CWnd* parent) override;
    bool AskPassword(CWnd* parent, ServerInfo* server, bool* remember) override;
    int AskPrintScreen() override;
};
