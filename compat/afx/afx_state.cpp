// Runtime classes, the per-thread state, the creation hook and the window procedure.
#include <cstdio>

#include "compat/afx/afx_internal.h"

using namespace afx_internal;

const CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), nullptr, nullptr};
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)
IMPLEMENT_DYNAMIC(CWinAppEx, CWinApp)

// ---------------------------------------------------------------------------------------------
// Per-thread state

namespace {

// Connects the object named by AfxHookWindowCreate to the next window this thread creates, before
// that window receives its first message.
LRESULT CALLBACK CbtFilterHook(int code, WPARAM wparam, LPARAM lparam) {
    AfxThreadState& state = State();
    if (code == HCBT_CREATEWND && state.creating) {
        CWnd* wnd = state.creating;
        // Cleared at once, so that windows created later under the same hook, such as a dialog's
        // controls, are not attached to this object too.
        state.creating = nullptr;
        HWND hwnd = reinterpret_cast<HWND>(wparam);
        if (wnd->Attach(hwnd)) {
            wnd->PreSubclassWindow();
            auto old = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
            // A window whose class already uses AfxWndProc has no other procedure to remember;
            // storing AfxWndProc as its own super would make it call itself without end.
            if (old != &AfxWndProc) {
                wnd->m_pfnSuper = old;
            }
        }
    }
    return CallNextHookEx(state.cbt_hook, code, wparam, lparam);
}

}  // namespace

namespace afx_internal {

AfxThreadState& State() {
    // Built on a thread's first use and destroyed when the thread ends, so wrappers and window
    // maps are not shared between threads.
    static thread_local AfxThreadState state;
    return state;
}

CWinApp* g_app = nullptr;
HINSTANCE g_resource = nullptr;

INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM) {
    // Everything reaches the dialog's object through AfxWndProc first; what it hands on
    // (Default) gets the dialog manager's standard behaviour.
    return FALSE;
}

bool Check(bool condition, const char* what, const char* function) {
#ifndef NDEBUG
    if (!condition) {
        char line[256];
        wsprintfA(line, "afx: precondition failed in %s: %s\n", function, what);
        OutputDebugStringA(line);
        fputs(line, stderr);
    }
#else
    (void)what;
    (void)function;
#endif
    // The answer is the same in debug and release builds, so callers must act on it themselves.
    return condition;
}

}  // namespace afx_internal

// Pointers obtained from the FromHandle functions for temporary wrappers dangle after this; the
// underlying handles are detached first and stay alive.
void AfxFreeTemporaryObjects() {
    State().FreeTemporaries();
}

void AfxHookWindowCreate(CWnd* wnd) {
    AfxThreadState& state = State();
    if (!state.cbt_hook) {
        state.cbt_hook = SetWindowsHookExW(WH_CBT, CbtFilterHook, nullptr, GetCurrentThreadId());
    }
    state.creating = wnd;
}

BOOL AfxUnhookWindowCreate() {
    AfxThreadState& state = State();
    // Read before the reset below: a pointer still set means that no window creation reached the
    // hook.
    BOOL attached = state.creating == nullptr;
    state.creating = nullptr;
    if (state.cbt_hook) {
        UnhookWindowsHookEx(state.cbt_hook);
        state.cbt_hook = nullptr;
    }
    return attached;
}

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    AfxThreadState& state = State();
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // Handling a message can send others, which enter this function again. Saving and restoring
    // the record lets the outer handler still find its own message afterwards.
    MSG saved = state.current;
    state.current.hwnd = hwnd;
    state.current.message = message;
    state.current.wParam = wparam;
    state.current.lParam = lparam;
    LRESULT result = wnd->WindowProc(message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        // The window is gone: forget it and let the object clean up after itself.
        WNDPROC super = wnd->m_pfnSuper;
        // The former procedure is put back only while AfxWndProc is still the installed one; a
        // later subclass is left in place.
        if (super &&
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &AfxWndProc) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
        }
        wnd->Detach();
        wnd->m_pfnSuper = nullptr;
        // Comes last because an override may delete the object; `wnd` is not used after it.
        wnd->PostNcDestroy();
    }
    state.current = saved;
    return result;
}
