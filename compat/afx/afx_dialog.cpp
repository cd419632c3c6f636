// Dialog data exchange and CDialog.
#include "compat/afx/afx_internal.h"
#include "compat/afx/afxpriv.h"

using namespace afx_internal;

// ---------------------------------------------------------------------------------------------
// Data exchange

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that already has a window is left alone, so later exchanges in either direction do
    // not subclass it a second time.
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
    // Saving reads the window's text into the member; the other direction writes the member to the
    // window.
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
    // The value is the raw button state, not a plain yes or no: a three-state box can give 2
    // (BST_INDETERMINATE) beside 0 and 1.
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
    // The window is destroyed only if the permanent map names this very object for it. Messages
    // sent during this call find a plain CDialog, because the derived parts of the object are
    // already gone.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        DestroyWindow();
    }
}

// Shared by Create and DoModal, so a modal dialog also starts as a modeless window. Returns null
// when the template resource cannot be found or loaded, or the window cannot be created.
HWND CDialog::CreateFromTemplate(HWND parent) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = ::FindResourceW(module, m_lpszTemplateName, MAKEINTRESOURCEW(5) /*RT_DIALOG*/);
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    auto* dialog_template = loaded ? static_cast<LPCDLGTEMPLATEW>(::LockResource(loaded)) : nullptr;
    if (!dialog_template) {
        return nullptr;
    }
    // The hook has to be set before the creation call, as it attaches this object while the window
    // is being made. Without it, WM_INITDIALOG would arrive before the object is connected.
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

namespace {

// Whether dispatching `msg` begins another idle time of a modal loop: not painting, not a
// system timer (caret, pointer tracking), not a pointer move to where the pointer was.
bool IsIdleMessage(const MSG& msg, POINT* last_move) {
    constexpr UINT kSystemTimer = 0x0118;
    if (msg.message == WM_PAINT || msg.message == kSystemTimer) {
        return false;
    }
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
        // The system can post a move although the pointer stayed put. After a move at (100, 50), a
        // second one at (100, 50) is not counted, while one at (101, 50) is and becomes the new
        // reference.
        if (msg.pt.x == last_move->x && msg.pt.y == last_move->y) {
            return false;
        }
        *last_move = msg.pt;
    }
    return true;
}

}  // namespace

// Runs the dialog with a message loop of its own and returns the value given to EndDialog. The
// result is -1 if the object already has a window, has no template or fails to create one, and
// also if the loop ends without EndDialog.
INT_PTR CDialog::DoModal() {
    if (m_hWnd || !m_lpszTemplateName) {
        return -1;
    }
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // The parent may be a child window; disabling only that would leave the rest of its top-level
    // window open to input.
    if (owner) {
        owner = ::GetAncestor(owner, GA_ROOT);
    }
    // An owner that is already disabled, for example by an outer modal dialog, is not touched, so
    // closing this one does not enable it too early.
    bool reenable = owner && ::IsWindowEnabled(owner);
    if (reenable) {
        ::EnableWindow(owner, FALSE);
    }
    m_bModal = true;
    // These are reset before creation because OnInitDialog runs inside it and may call EndDialog;
    // resetting them later would lose that request.
    m_bEndModal = false;
    m_nModalResult = -1;
    HWND hwnd = CreateFromTemplate(owner);
    // A dialog ended during its own initialisation is not shown at all.
    if (hwnd && !m_bEndModal && !(GetStyle() & WS_VISIBLE)) {
        ShowWindow(SW_SHOWNORMAL);
    }
    // While nothing waits in the queue, the dialog is told so (WM_KICKIDLE) until it answers
    // FALSE; the next message dispatched, other than painting, a system timer or the pointer
    // resting, begins another idle time.
    bool idle = true;
    LPARAM idle_count = 0;
    POINT last_move = {-1, -1};
    while (hwnd && m_hWnd && !m_bEndModal) {
        MSG msg;
        // The message is only looked at here and stays queued for GetMessageW below. The count
        // passed along runs 0, 1, 2 and so on until the dialog answers FALSE.
        while (idle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!::SendMessageW(hwnd, WM_KICKIDLE, MSGF_DIALOGBOX, idle_count++)) {
                idle = false;
            }
            // The idle handler may itself have ended or destroyed the dialog; going on could block
            // in GetMessageW with nothing left to wait for.
            if (!m_hWnd || m_bEndModal) {
                break;
            }
        }
        if (!m_hWnd || m_bEndModal) {
            break;
        }
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(int(msg.wParam));  // leave the quit for the outer loop
            break;
        }
        if (got == -1) {
            break;
        }
        if (IsIdleMessage(msg, &last_move)) {
            idle = true;
            idle_count = 0;
        }
        // Messages posted to the thread carry no window, so the root is null for them.
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        const MSG* outer = m_pLoopMsg;
        m_pLoopMsg = &msg;
        if (!WalkPreTranslateTree(root, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // `msg` lives for one pass of the loop only, so the pointer to it is replaced before it
        // goes out of scope.
        m_pLoopMsg = outer;
    }
    // Give the owner back its input before the dialog goes, so that activation returns to it.
    if (reenable) {
        ::EnableWindow(owner, TRUE);
    }
    // The handle is already null here if the window was destroyed while the loop ran.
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
    // When the exchange fails, the dialog stays open and no result is recorded.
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
    // A modal dialog is not destroyed here: the flag makes the loop in DoModal stop, and DoModal
    // then enables the owner and destroys the window, in that order. The posted message matters
    // when nothing else is queued and GetMessageW would go on sleeping.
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
    // Keyboard messages alone go to the dialog manager, which handles Tab, the arrows, Enter and
    // Escape. TRUE means it has processed the key, so the loop must not dispatch it again.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
        return ::IsDialogMessageW(m_hWnd, msg);
    }
    return FALSE;
}
