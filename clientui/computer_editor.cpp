/*
 * Keeps one computer's record in m_model and mirrors it in the dialog's controls. Control
 * notifications copy the text into the model, the model answers whether saving is allowed, and the
 * button and menu handlers send the outcome to the window above the panel. Writes made by the code
 * itself run with m_model.loading on, so the change notifications they raise refresh values and
 * colours without counting as the user's edits. The setters work on live controls, so the window
 * has to be created first. At the end, an adapter puts the dialog behind the interface the tile
 * panel drives.
 */
#include "clientui/computer_editor.h"

#include "ui/dialog_ext.h"
#include "clientui/portable/sln_codes.h"
#include "clientui/tile_panel.h"
#include "res/client_dialogs_ids.h"
#include "res/ui_toolkit_ids.h"
#include "ui/dialog_builder.h"
#include "ui/general_dialogs.h"
#include "ui/png_resources.h"

using computer_editor::ChangeResult;

IMPLEMENT_DYNAMIC(EditServerDlg, CDialogExt)

BEGIN_MESSAGE_MAP(EditServerDlg, CDialogExt)
ON_WM_ERASEBKGND()
ON_WM_RBUTTONDOWN()
ON_WM_LBUTTONDOWN()
ON_EN_CHANGE(IDC_ED_NAME, OnNameChange)
ON_EN_CHANGE(IDC_ED_ADDRESS, OnAddressChange)
ON_EN_CHANGE(IDC_ED_PORT, OnPortChange)
ON_EN_CHANGE(IDC_ED_PASSWORD, OnPasswordChange)
ON_CBN_SELCHANGE(IDC_ED_RESOLUTION, OnResolutionChange)
ON_EN_SETFOCUS(IDC_ED_NAME, OnFieldFocus)
ON_EN_SETFOCUS(IDC_ED_ADDRESS, OnFieldFocus)
ON_EN_SETFOCUS(IDC_ED_PASSWORD, OnFieldFocus)
ON_EN_SETFOCUS(IDC_ED_PORT, OnFieldFocus)
ON_CONTROL(CBN_SETFOCUS, IDC_ED_RESOLUTION, OnComboFocus)
ON_BN_CLICKED(IDC_ED_CONNECT, OnConnect)
ON_BN_CLICKED(IDC_ED_SAVE, OnSave)
ON_BN_CLICKED(IDC_ED_CANCEL, OnCancelButton)
ON_COMMAND(ID_ED_MENU_CONNECT, OnMenuConnect)
ON_COMMAND(ID_ED_MENU_EDIT, OnMenuEdit)
ON_COMMAND(ID_ED_MENU_DELETE, OnMenuDelete)
ON_COMMAND(ID_ED_MENU_SAVE, OnMenuSave)
ON_COMMAND(ID_ED_MENU_CANCEL, OnMenuCancel)
END_MESSAGE_MAP()

namespace {

std::u16string TextOf(const CWnd& field) {
    CString text;
    field.GetWindowText(text);
    return text.str();
}

// The stock question. Yes is disabled before the modal loop starts, and the dialog's result goes
// back raw for the model to translate.
int CloseWarningQuestion(CWnd* parent, bool yesEnabled) {
    CCloseWarning warning(parent);
    warning.SetSaveChangesMessage();
    if (!yesEnabled) {
        warning.DisableYesButton();
    }
    return int(warning.DoModal());
}

}  // namespace

// Returns a reference to a function-local static, so assigning through it replaces the question
// for every editor in the process.
EditServerDlg::QuestionFn& EditServerDlg::Question() {
    static QuestionFn question = CloseWarningQuestion;
    return question;
}

EditServerDlg::EditServerDlg() : CDialogExt(IDD_COMPUTER_EDITOR, nullptr) {}

// These menus are never attached to a window, so Windows does not free them with it. The handles
// stay null if OnInitDialog has not run.
EditServerDlg::~EditServerDlg() {
    if (m_menuShowing) {
        DestroyMenu(m_menuShowing);
    }
    if (m_menuEditing) {
        DestroyMenu(m_menuEditing);
    }
}

BOOL EditServerDlg::Create(UINT template_id, int index, CWnd* parent) {
    // Stored before creation because OnInitDialog runs inside Create, and Notify sends this index.
    m_model.index = index;
    return CDialog::Create(template_id, parent);
}

void EditServerDlg::DoDataExchange(CDataExchange* dx) {
    BindControls(dx, {{IDC_ED_CONNECT, m_btnConnect},
                      {IDC_ED_SAVE, m_btnSave},
                      {IDC_ED_CANCEL, m_btnCancel},
                      {IDC_ED_RESOLUTION, m_cmbResolution},
                      {IDC_ED_NAME, m_edtName},
                      {IDC_ED_ADDRESS, m_edtAddress},
                      {IDC_ED_PASSWORD, m_edtPassword},
                      {IDC_ED_PORT, m_edtPort}});
    // Relies on five consecutive label ids starting at IDC_ED_LABEL_NAME; i = 4 binds the last one
    // to m_labels[4].
    for (int i = 0; i < 5; ++i) {
        DDX_Control(dx, IDC_ED_LABEL_NAME + i, m_labels[i]);
    }
    BindControls(dx, {{IDC_ED_SEPARATOR, m_picSeparator}, {IDC_ED_ICON, m_picIcon}});
}

BOOL EditServerDlg::OnInitDialog() {
    // Has to come first: the data exchange that binds the control members runs from the base call,
    // and the lines below use those members.
    CDialogExt::OnInitDialog();
    m_menuShowing = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDM_EDITOR_SHOWING));
    m_menuEditing = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDM_EDITOR_EDITING));
    // OnEraseBkgnd paints the icon from m_nIconId, so the control itself stays hidden. The
    // separator below is treated the same way.
    m_picIcon.ShowWindow(SW_HIDE);

    const UINT labelTexts[5] = {210, 208, 165, 209, 211};
    // Labels sit 4 pixels below the top of their fields (12 against 8, 43 against 39); the last
    // sits 3 below the combo box at 132.
    const int labelY[5] = {12, 43, 74, 105, 135};
    for (int i = 0; i < 5; ++i) {
        m_labels[i].MoveWindow(113, labelY[i], 147, 24);
        StyleText(m_labels[i], {10, 0xFF202020u, TextLook::kKeepLook, Gdiplus::StringAlignmentNear},
                  LoadText(labelTexts[i]));
    }

    LOGFONTW font = {};
    font.lfHeight = 15;
    font.lfWeight = FW_NORMAL;
    lstrcpyW(font.lfFaceName, L"Arial");
    // The font is a member because controls keep just the handle: it must live as long as the
    // fields that use it.
    m_fieldFont.CreateFontIndirect(&font);

    // These four arrays run in parallel in the order name, address, password, port; a change to
    // one needs the same change in the others.
    const UINT promptIds[4] = {168, 169, 170, 180};
    CPromptEdit* fields[4] = {&m_edtName, &m_edtAddress, &m_edtPassword, &m_edtPort};
    const int fieldY[4] = {8, 39, 70, 101};
    const int limits[4] = {20, 30, 20, 6};
    m_model.loading = true;
    for (int i = 0; i < 4; ++i) {
        m_prompts[i] = LoadText(promptIds[i]);
        fields[i]->MoveWindow(255, fieldY[i], 420, 24);
        fields[i]->SetPrompt(m_prompts[i], TRUE, 2);
        fields[i]->SetPromptColorIndex(2);
        // Limits what the user can type or paste. Text set by the code is not cut, so a longer
        // stored name still shows whole.
        fields[i]->LimitText(limits[i]);
        fields[i]->SetFontAndRedraw(&m_fieldFont);
    }
    m_edtPassword.SendMessage(EM_SETPASSWORDCHAR, 0, 0);  // the prompt stays readable
    m_edtPort.SetWindowText(L"6783");
    m_model.port = u"6783";
    m_model.loading = false;

    // For a drop-down combo box the height includes the open list: 24 for the closed box and 80
    // for the list.
    m_cmbResolution.MoveWindow(255, 132, 220, 24 + 80);
    // The position in this list is the number kept in m_model.resolution, so the order has to
    // agree with ResolutionChoice and ResolutionText.
    m_cmbResolution.AddString(L"800*600");
    m_cmbResolution.AddString(L"1024*768");
    m_cmbResolution.AddString(LoadText(183));
    m_cmbResolution.SetCurSel(0);
    // An item index of -1 sets the height of the closed selection field, not of the list rows.
    m_cmbResolution.SendMessage(CB_SETITEMHEIGHT, WPARAM(-1), 18);

    // Connect and Save share the place at x = 512, so showing one has to go with hiding the other.
    struct Button {
        DefaultButton& button;
        int x;
        UINT caption;
    } buttons[] = {{m_btnConnect, 512, 216}, {m_btnSave, 512, 215}, {m_btnCancel, 595, IDS_CANCEL}};
    const DialogBuilder build(this, IDP_EDITOR_BUTTON);
    for (Button& b : buttons) {
        b.button.MoveWindow(b.x, 132, 80, 25);
        build.Button(b.button, LoadText(b.caption));
    }
    m_btnConnect.ShowWindow(SW_SHOW);
    m_btnSave.ShowWindow(SW_HIDE);
    m_btnSave.EnableWindow(FALSE);
    m_btnCancel.ShowWindow(SW_SHOW);
    m_picSeparator.ShowWindow(SW_HIDE);

    m_model.saveAllowed = false;
    // Set last: until then the change handlers do not pass anything on to OnFieldChanged. The
    // FALSE below tells the dialog manager not to set the focus itself.
    m_model.ready = true;
    return FALSE;
}

// Swallows Enter and Escape before the dialog's own key handling sees them, so neither key can
// press a button or close the pane.
BOOL EditServerDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        return TRUE;
    }
    return CDialogExt::PreTranslateMessage(msg);
}

// The send is synchronous: the receiver has finished with the code and the index before this
// returns. Without a grandparent window the notification is dropped.
void EditServerDlg::Notify(UINT code) {
    CWnd* parent = GetParent();
    HWND target = parent ? ::GetParent(parent->m_hWnd) : nullptr;
    if (target) {
        ::SendMessageW(target, WM_USER, code, LPARAM(m_model.index));
    }
}

// SetWindowText raises EN_CHANGE before it returns, so the change handler runs inside this call
// and finds loading on. The flag is cleared at the end, not restored, so do not call this from a
// section that still needs it.
void EditServerDlg::Fill(CPromptEdit& field, std::u16string& value, const std::u16string& text) {
    m_model.loading = true;
    value = text;
    field.SetWindowText(reinterpret_cast<LPCWSTR>(text.c_str()));
    m_model.loading = false;
}

void EditServerDlg::SetName(const std::u16string& text) {
    Fill(m_edtName, m_model.name, text);
}
void EditServerDlg::SetAddress(const std::u16string& text) {
    Fill(m_edtAddress, m_model.address, text);
}
void EditServerDlg::SetPassword(const std::u16string& text) {
    Fill(m_edtPassword, m_model.password, text);
}
void EditServerDlg::SetPort(const std::u16string& text) {
    Fill(m_edtPort, m_model.port, text);
}

void EditServerDlg::SetResolution(int choice) {
    m_model.loading = true;
    // Selecting by code sends no CBN_SELCHANGE, so the model has to be set here by hand.
    m_model.resolution = choice;
    m_cmbResolution.SetCurSel(choice);
    m_model.loading = false;
}

// Only internet == 1 picks the internet pair of images; other values get the tile pair. For
// example, (1, false) gives IDP_INTERNET_OFFLINE. The repaint is needed because the background
// painting draws the icon.
void EditServerDlg::SetOnlineIcon(int internet, bool online) {
    m_nIconId = online ? (internet == 1 ? IDP_INTERNET_ONLINE : IDP_TILE_ONLINE)
                       : (internet == 1 ? IDP_INTERNET_OFFLINE : IDP_TILE_OFFLINE);
    Invalidate();
}

void EditServerDlg::ShowSaveButton() {
    m_btnConnect.ShowWindow(SW_HIDE);
    m_btnSave.ShowWindow(SW_SHOW);
    m_btnSave.EnableWindow(FALSE);
}

// Focus goes to the button, not to a field, because a field's focus would call EnterEditing and
// bring Save back. LoadEntry passes false so that loading does not move the focus.
void EditServerDlg::ShowConnectButton(bool focus) {
    m_btnConnect.ShowWindow(SW_SHOW);
    if (focus) {
        m_btnConnect.SetFocus();
    }
    m_btnSave.ShowWindow(SW_HIDE);
    m_btnSave.EnableWindow(FALSE);
    m_model.saveAllowed = false;
}

// The flags are reset after the setters, so the entry starts unchanged and the next password
// keystroke counts as a first edit. A new computer (mode 2) with an empty port gets 6783, choice 1
// (1024*768) and a disabled Save.
void EditServerDlg::LoadEntry(const std::u16string& name, const std::u16string& address,
                              const std::u16string& password, const std::u16string& port,
                              const std::u16string& resolution, int mode, bool addressReadOnly) {
    m_model.mode = mode;
    SetName(name);
    SetAddress(address);
    SetPassword(password);
    SetPort(port.empty() ? std::u16string(u"6783") : port);
    SetResolution(mode == 2 ? 1 : computer_editor::ResolutionChoice(resolution));
    SetAddressReadOnly(addressReadOnly);
    m_model.changed = false;
    m_model.passwordSet = false;
    m_model.saveAllowed = false;
    if (mode == 2) {
        ShowSaveButton();
    } else {
        ShowConnectButton(false);
    }
}

void EditServerDlg::SetDarkSeparator(bool on) {
    if (on == m_bDarkSeparator) {
        return;
    }
    m_bDarkSeparator = on;
    m_nSeparatorId = on ? IDP_TILE_LAST_LINE : IDP_TILE_LINE;
    Invalidate();
}

void EditServerDlg::SetAddressReadOnly(bool on) {
    m_edtAddress.SetReadOnly(on);
}

// Reads the model, not the controls, so a prompt shown in an empty field is not returned as a
// value. rememberPassword is true once the password has been edited since the last load, or
// SetPasswordSet turned it on.
ServerInfo EditServerDlg::GetServerInfo() {
    ServerInfo info;
    info.index = m_model.index;
    info.name = m_model.name;
    info.address = m_model.address;
    info.password = m_model.password;
    info.port = m_model.port;
    info.rememberPassword = m_model.passwordSet;
    info.internet = 0;
    info.resolution = computer_editor::ResolutionText(m_model.resolution);
    return info;
}

// A visible prompt means the value is empty, whatever text the control holds. Colour 2 is used for
// the prompt and colour 0 for entered text.
void EditServerDlg::FieldChanged(CPromptEdit& field, std::u16string& value) {
    if (field.IsPromptShown()) {
        field.SetPromptColorIndex(2);
        field.SetFontAndRedraw(&m_fieldFont);
        value.clear();
    } else {
        value = TextOf(field);
        if (!value.empty()) {
            field.SetPromptColorIndex(0);
            field.SetFontAndRedraw(&m_fieldFont);
        }
    }
    if (!m_model.loading && m_model.ready) {
        OnFieldChanged();
    }
}

void EditServerDlg::OnNameChange() {
    FieldChanged(m_edtName, m_model.name);
}
void EditServerDlg::OnAddressChange() {
    FieldChanged(m_edtAddress, m_model.address);
}
void EditServerDlg::OnPortChange() {
    FieldChanged(m_edtPort, m_model.port);
}

void EditServerDlg::OnPasswordChange() {
    if (m_edtPassword.IsPromptShown()) {
        // Character 0 turns masking off so the prompt can be read; the asterisk returns below once
        // there is real text.
        m_edtPassword.SendMessage(EM_SETPASSWORDCHAR, 0, 0);
        m_edtPassword.SetPromptColorIndex(2);
        m_model.password.clear();
    } else {
        std::u16string text = TextOf(m_edtPassword);
        // The modify flag is set by the user's typing and not by SetWindowText, so loaded text
        // does not get in here.
        if (!m_model.loading && !m_model.passwordSet &&
            m_edtPassword.SendMessage(EM_GETMODIFY, 0, 0)) {
            // The first keystroke (or paste) of this edit replaces a stored password whole.
            text = computer_editor::FirstPasswordEdit(m_model.password, text);
            // Both flags go on before SetWindowText, which re-enters this handler. The nested call
            // then skips this branch and the report, and the outer call reports the edit once.
            m_model.passwordSet = true;
            m_model.loading = true;
            m_edtPassword.SetWindowText(reinterpret_cast<LPCWSTR>(text.c_str()));
            m_model.loading = false;
            // Setting the text moves the caret to the start. After a first character end is 1, so
            // the next one lands behind it.
            int end = int(text.size());
            m_edtPassword.SetSel(end, end);
            m_edtPassword.SendMessage(EM_SCROLLCARET, 0, 0);
        }
        m_model.password = text;
        if (!text.empty()) {
            m_edtPassword.SendMessage(EM_SETPASSWORDCHAR, '*', 0);
            m_edtPassword.SetPromptColorIndex(0);
        }
    }
    if (!m_model.loading && m_model.ready) {
        OnFieldChanged();
    }
}

void EditServerDlg::OnResolutionChange() {
    int choice = m_cmbResolution.GetCurSel();
    // GetCurSel gives -1 when nothing is selected; the last choice is then kept.
    if (choice >= 0) {
        m_model.resolution = choice;
    }
    if (!m_model.loading && m_model.ready) {
        OnFieldChanged();
    }
}

void EditServerDlg::OnFieldChanged() {
    ChangeResult result = m_model.FieldChanged();
    if (result.sendChanged) {
        Notify(SLN_EDITOR_CHANGED);
    }
    m_btnSave.EnableWindow(result.saveAllowed);
    SendMessage(DM_SETDEFID, result.saveAllowed ? IDC_ED_SAVE : IDC_ED_CANCEL, 0);
}

// Focus alone does not enable Save: the entry must also be changed and allowed. The combo box
// passes false because OnComboFocus restores its own selection.
void EditServerDlg::EnterEditing(bool normalise) {
    m_btnConnect.ShowWindow(SW_HIDE);
    m_btnSave.ShowWindow(SW_SHOW);
    m_btnSave.EnableWindow(m_model.changed && m_model.saveAllowed);
    SendMessage(DM_SETDEFID, IDC_ED_CANCEL, 0);
    if (normalise) {
        NormalizeFocusedField();
    }
}

void EditServerDlg::OnFieldFocus() {
    // The first focus of the name field leaves the buttons as they are, once per dialog; later
    // ones start editing.
    if (!m_bNameFocusedOnce && ::GetFocus() == m_edtName.m_hWnd) {
        m_bNameFocusedOnce = true;
        return;
    }
    EnterEditing(true);
}

void EditServerDlg::OnComboFocus() {
    EnterEditing(false);
    m_cmbResolution.SetCurSel(m_model.resolution);
}

// Text equal to the prompt counts as no text. Real text is written back with its selection
// restored, an empty port becomes 6783 with the caret after its 4 characters, and another empty
// field is cleared. The loading flag is put back as found, so this may run inside a loading
// section.
void EditServerDlg::Normalise(CPromptEdit& field, bool port) {
    std::u16string text = TextOf(field);
    bool real = !text.empty() && CString(text) != field.GetPromptText();
    bool loading = m_model.loading;
    m_model.loading = true;
    if (real) {
        DWORD start = 0, end = 0;
        field.SendMessage(EM_GETSEL, WPARAM(&start), LPARAM(&end));
        field.SetWindowText(reinterpret_cast<LPCWSTR>(text.c_str()));
        field.SetSel(int(start), int(end));
    } else if (port) {
        field.SetWindowText(L"6783");
        m_model.port = u"6783";
        field.SetSel(4, 4);
        field.Invalidate();
    } else {
        field.SetWindowText(L"");
    }
    m_model.loading = loading;
}

// When the focus is in none of the controls tested here, for instance on a button, the name field
// is the one handled.
void EditServerDlg::NormalizeFocusedField() {
    HWND focus = ::GetFocus();
    if (focus == m_edtAddress.m_hWnd) {
        Normalise(m_edtAddress, false);
    } else if (focus == m_edtPassword.m_hWnd) {
        Normalise(m_edtPassword, false);
    } else if (focus == m_edtPort.m_hWnd) {
        Normalise(m_edtPort, true);
    } else if (focus == m_cmbResolution.m_hWnd) {
        m_cmbResolution.SetCurSel(m_model.resolution);
    } else {
        Normalise(m_edtName, false);
    }
}

void EditServerDlg::OnConnect() {
    Notify(SLN_EDITOR_CONNECT);
}

void EditServerDlg::OnSave() {
    if (!m_model.CanSave()) {
        return;  // a blank name or a bad port is never stored
    }
    m_btnSave.ShowWindow(SW_HIDE);
    m_btnConnect.ShowWindow(SW_SHOW);
    // Sent before Saved(), so the receiver handles the save while the model still holds its
    // unsaved state.
    Notify(SLN_EDITOR_SAVE);
    m_model.Saved();
}

void EditServerDlg::OnCancelButton() {
    m_btnSave.ShowWindow(SW_HIDE);
    m_btnConnect.ShowWindow(SW_SHOW);
    // Here the model changes before the notification, the reverse of OnSave. The field texts are
    // not put back in this method.
    m_model.Cancelled();
    Notify(SLN_EDITOR_CANCEL);
}

// Clicking the real button sends the menu command through the same handler as the mouse. Delete
// has no button and notifies directly.
void EditServerDlg::OnMenuConnect() {
    m_btnConnect.SendMessage(BM_CLICK, 0, 0);
}
void EditServerDlg::OnMenuSave() {
    m_btnSave.SendMessage(BM_CLICK, 0, 0);
}
void EditServerDlg::OnMenuCancel() {
    m_btnCancel.SendMessage(BM_CLICK, 0, 0);
}
void EditServerDlg::OnMenuDelete() {
    Notify(SLN_EDITOR_DELETE);
}

void EditServerDlg::OnMenuEdit() {
    // The focus change runs OnFieldFocus, which swaps in Save unless this is the name field's
    // first focus.
    m_edtName.SetFocus();
    int end = m_edtName.GetWindowTextLength();
    m_edtName.SetSel(end, end);
    Notify(SLN_EDITOR_EDIT);
}

// The numbers are what the panel's ConfirmEditorLeave switches on: 1 saves, 3 keeps the editor
// open, and other values let it go.
int EditServerDlg::ConfirmLeave() {
    if (!m_model.changed) {
        return 0;
    }
    int result = Question()(this, m_model.YesEnabled());
    auto answer = m_model.Answer(result);
    if (answer == computer_editor::LeaveAnswer::kStay) {
        NormalizeFocusedField();
    }
    return int(answer);
}

void EditServerDlg::OnRButtonDown(UINT, CPoint) {
    bool editing = m_model.changed || m_model.mode == 2;
    // TrackPopupMenu needs a popup, so the first submenu of the loaded menu bar is taken.
    HMENU menu = GetSubMenu(editing ? m_menuEditing : m_menuShowing, 0);
    if (menu) {
        if (editing) {
            ModifyMenuW(menu, ID_ED_MENU_SAVE, MF_BYCOMMAND | MF_STRING, ID_ED_MENU_SAVE,
                        LoadText(215));
            ModifyMenuW(menu, ID_ED_MENU_CANCEL, MF_BYCOMMAND | MF_STRING, ID_ED_MENU_CANCEL,
                        LoadText(IDS_CANCEL));
            // Has to follow ModifyMenuW, which replaces the item's flags and would undo the
            // graying.
            EnableMenuItem(menu, ID_ED_MENU_SAVE,
                           MF_BYCOMMAND | (m_model.saveAllowed ? MF_ENABLED : MF_GRAYED));
        } else {
            ModifyMenuW(menu, ID_ED_MENU_DELETE, MF_BYCOMMAND | MF_STRING, ID_ED_MENU_DELETE,
                        LoadText(185));
            ModifyMenuW(menu, ID_ED_MENU_EDIT, MF_BYCOMMAND | MF_STRING, ID_ED_MENU_EDIT,
                        LoadText(186));
            ModifyMenuW(menu, ID_ED_MENU_CONNECT, MF_BYCOMMAND | MF_STRING, ID_ED_MENU_CONNECT,
                        LoadText(216));
            // Only a saved computer (mode 0) can be deleted.
            EnableMenuItem(menu, ID_ED_MENU_DELETE,
                           MF_BYCOMMAND | (m_model.mode == 0 ? MF_ENABLED : MF_GRAYED));
        }
        POINT cursor;
        GetCursorPos(&cursor);
        // Takes screen coordinates, hence GetCursorPos. The choice arrives as WM_COMMAND through
        // the message map.
        TrackPopupMenu(menu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
    }
    Default();
}

void EditServerDlg::OnLButtonDown(UINT, CPoint) {
    Notify(SLN_FOCUS_PANEL);
    Default();
}

// Draws into a memory bitmap and copies it in one step, so the half-painted state is not seen.
// FALSE reports the background as not erased.
BOOL EditServerDlg::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    MemoryDC memory;
    if (!memory.Create(dc->m_hDC, client.Width(), client.Height())) {
        return FALSE;
    }
    CRect full(0, 0, client.Width(), client.Height());
    // The selected look: the editor always shows as the selected entry.
    HBRUSH selected = CreateSolidBrush(RGB(0xE4, 0xEE, 0xF7));
    FillRect(memory.dc(), &full, selected);
    DeleteObject(selected);
    DrawPngAt(memory.dc(), m_nIconId, 10, 40);
    CSize line = GetPngSize(m_nSeparatorId);
    // A one-pixel strip along the bottom. If the image reports no width, the client width is used:
    // a 700 by 165 client gives (0, 164, 700, 165).
    CRect bottom(0, client.Height() - 1, line.cx ? line.cx : client.Width(), client.Height());
    DrawPngStretched(memory.dc(), m_nSeparatorId, bottom);
    BitBlt(dc->m_hDC, 0, 0, client.Width(), client.Height(), memory.dc(), 0, 0, SRCCOPY);
    return TRUE;
}

namespace {

// The editor pane as the tile panel sees it.
class EditorPane : public ITileEditor {
public:
    // Held by value, so the dialog object lives exactly as long as the pane.
    EditServerDlg dialog;

    CWnd* Window() override { return dialog.m_hWnd ? &dialog : nullptr; }
    void SetIndex(int index) override { dialog.SetIndex(index); }
    void SetDarkSeparator(bool on) override { dialog.SetDarkSeparator(on); }
    void SetOnline(int internet, bool online) override { dialog.SetOnlineIcon(internet, online); }
    // A non-empty shownAddress takes precedence over the entry's own address.
    void Load(const cvr::TileEntry& entry, const std::u16string& shownAddress, int mode) override {
        // A found computer's address is the one discovery found, and so is a computer saved
        // from one (server type 2): neither is typed.
        dialog.LoadEntry(entry.name, shownAddress.empty() ? entry.address : shownAddress,
                         entry.password, entry.port, entry.resolution, mode,
                         mode == 1 || entry.serverType == 2);
    }
    void BeginEdit() override { dialog.ShowConnectButton(true); }
    ServerInfo Record() override { return dialog.GetServerInfo(); }
    int ConfirmLeave() override { return dialog.ConfirmLeave(); }
};

}  // namespace

// The caller owns the returned pane. It comes back even when the window could not be created, so
// check Window() before use.
ITileEditor* MakeTileEditor(CCustomScrollWnd* panel, int index) {
    auto* pane = new EditorPane;
    if (!pane->dialog.Create(IDD_COMPUTER_EDITOR, index, panel)) {
        OutputDebugStringW(L"OneServerDlg was created failed");
    }
    return pane;
}
