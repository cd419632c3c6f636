// Dialog data exchange and CDialog.
#include "compat/afx/afx_internal.h"

using namespace afx_internal;

// ---------------------------------------------------------------------------------------------
// Data exchange

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd) {
        return;
    }
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item || !control.SubclassWindow(item)) {
        dx->m_bFailed = TRUE;
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item) {
        dx->m_bFailed = TRUE;
        return;
    }
    if (dx->m_bSaveAndValidate) {
        CWnd::FromHandle(item)->GetWindowText(value);
    } else {
        ::SetWindowTextW(item, value);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item) {
        dx->m_bFailed = TRUE;
        return;
    }
    if (dx->m_bSaveAndValidate) {
        value = int(::SendMessageW(item, BM_GETCHECK, 0, 0));
    } else {
        ::SendMessageW(item, BM_SETCHECK, WPARAM(value), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::~CDialog() {
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        DestroyWindow();
    }
}

HWND CDialog::CreateFromTemplate(HWND parent) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = ::FindResourceW(module, m_lpszTemplateName, MAKEINTRESOURCEW(5) /*RT_DIALOG*/);
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    auto* dialog_template = loaded ? static_cast<LPCDLGTEMPLATEW>(::LockResource(loaded)) : nullptr;
    if (!dialog_template) {
        return nullptr;
    }
    AfxHookWindowCreate(this);
    HWND hwnd = ::CreateDialogIndirectParamW(module, dialog_template, parent, AfxDlgProc, 0);
    AfxUnhookWindowCreate();
    return hwnd;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
    if (!AFX_PRECONDITION(!m_hWnd)) {
        return FALSE;
    }
    m_lpszTemplateName = MAKEINTRESOURCEW(template_id);
    m_nIDHelp = template_id;
    if (parent) {
        m_pParentWnd = parent;
    }
    m_bModal = false;
    return CreateFromTemplate(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr) != nullptr;
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd || !m_lpszTemplateName) {
        return -1;
    }
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (owner) {
        owner = ::GetAncestor(owner, GA_ROOT);
    }
    bool reenable = owner && ::IsWindowEnabled(owner);
    if (reenable) {
        ::EnableWindow(owner, FALSE);
    }
    m_bModal = true;
    m_bEndModal = false;
    m_nModalResult = -1;
    HWND hwnd = CreateFromTemplate(owner);
    if (hwnd && !m_bEndModal && !(GetStyle() & WS_VISIBLE)) {
        ShowWindow(SW_SHOWNORMAL);
    }
    while (hwnd && m_hWnd && !m_bEndModal) {
        MSG msg;
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(int(msg.wParam));  // leave the quit for the outer loop
            break;
        }
        if (got == -1) {
            break;
        }
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (!WalkPreTranslateTree(root, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // Give the owner back its input before the dialog goes, so that activation returns to it.
    if (reenable) {
        ::EnableWindow(owner, TRUE);
    }
    if (m_hWnd) {
        if (owner && ::GetActiveWindow() == m_hWnd) {
            ::SetActiveWindow(owner);
        }
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        DestroyWindow();
    }
    m_bModal = false;
    return hwnd ? m_nModalResult : -1;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        return OnInitDialog();
    }
    return CWnd::WindowProc(message, wparam, lparam);
}

BOOL CDialog::OnInitDialog() {
    return UpdateData(FALSE);
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    if (m_bModal) {
        m_bEndModal = true;
        if (m_hWnd) {
            ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the modal loop
        }
    } else if (m_hWnd) {
        ::EndDialog(m_hWnd, result);
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
        return ::IsDialogMessageW(m_hWnd, msg);
    }
    return FALSE;
}
