// The computer editor: the expanded pane in the tile panel in which one computer's name,
// address, password, port and resolution are shown and edited. It tracks changes, decides
// whether the entry may be saved, asks the save-changes question and reports every decision to
// the server-list window (its grandparent) as SLN_ notifications.
#pragma once

#include "clientui/portable/computer_editor_rules.h"
#include "compat/afx/afxwin.h"
#include "core/portable/server_info.h"
#include "core/scoped_win.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"
#include "ui/picture_static.h"
#include "ui/prompt_edit.h"
#include "ui/text_static.h"

class ITileEditor;
class CCustomScrollWnd;

// The panel's editor factory: the editor pane of entry `index` (-1 for a new computer) as the
// panel drives it. The pane is created hidden; null Window() when it could not be created.
ITileEditor* MakeTileEditor(CCustomScrollWnd* panel, int index);

class EditServerDlg : public CDialogExt {
    DECLARE_DYNAMIC(EditServerDlg)
public:
    EditServerDlg();
    ~EditServerDlg() override;

    using CDialog::Create;
    virtual BOOL Create(UINT template_id, int index, CWnd* parent);

    void SetName(const std::u16string& text);
    void SetAddress(const std::u16string& text);
    void SetPassword(const std::u16string& text);
    void SetPort(const std::u16string& text);
    void SetResolution(int choice);
    void SetOnlineIcon(int internet, bool online);
    void ShowSaveButton();
    void ShowConnectButton(bool focus = true);
    // Shows an entry's fields and leaves unsaved edits behind. Mode: 0 saved computer, 1 found
    // computer (both with Connect), 2 new computer (Save, disabled until the fields allow it).
    void LoadEntry(const std::u16string& name, const std::u16string& address,
                   const std::u16string& password, const std::u16string& port,
                   const std::u16string& resolution, int mode, bool addressReadOnly);
    void SetDarkSeparator(bool on);
    ServerInfo GetServerInfo();
    // 0 nothing to ask, 1 save, 2 discard, 3 stay.
    int ConfirmLeave();

    void SetIndex(int index) { m_model.index = index; }
    int GetIndex() const { return m_model.index; }
    void SetEditorMode(int mode) { m_model.mode = mode; }
    bool IsChanged() const { return m_model.changed; }
    void SetPasswordSet(bool on) { m_model.passwordSet = on; }
    void SetAddressReadOnly(bool on);
    const computer_editor::Model& Model() const { return m_model; }

    BOOL PreTranslateMessage(MSG* msg) override;

    // The save-changes question; tests replace it (the result 1, 2 or 3 of the close warning).
    using QuestionFn = int (*)(CWnd* parent, bool yesEnabled);
    static QuestionFn& Question();

    DefaultButton m_btnConnect, m_btnSave, m_btnCancel;
    CComboBox m_cmbResolution;
    CPromptEdit m_edtName, m_edtAddress, m_edtPassword, m_edtPort;
    ChildStatic m_labels[5];
    ChildPictureStatic m_picSeparator, m_picIcon;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    BOOL OnEraseBkgnd(CDC* dc);
    void OnRButtonDown(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnNameChange();
    void OnAddressChange();
    void OnPortChange();
    void OnPasswordChange();
    void OnResolutionChange();
    void OnFieldFocus();
    void OnComboFocus();
    void OnConnect();
    void OnSave();
    void OnCancelButton();
    void OnMenuEdit();
    void OnMenuDelete();
    void OnMenuConnect();
    void OnMenuSave();
    void OnMenuCancel();

    void FieldChanged(CPromptEdit& field, std::u16string& value);
    void OnFieldChanged();
    void EnterEditing(bool normalise);
    void NormalizeFocusedField();
    void Normalise(CPromptEdit& field, bool port);
    void Notify(UINT code);
    void Fill(CPromptEdit& field, std::u16string& value, const std::u16string& text);

    computer_editor::Model m_model;
    CString m_prompts[4];
    bool m_bNameFocusedOnce = false;
    bool m_bDarkSeparator = false;
    UINT m_nSeparatorId = 272;
    UINT m_nIconId = 270;
    CFont m_fieldFont;
    HMENU m_menuShowing = nullptr;
    HMENU m_menuEditing = nullptr;
};
