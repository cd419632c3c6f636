// Threads, message loops and the application.
#include <vector>

#include "compat/afx/afx_internal.h"

using namespace afx_internal;

// ---------------------------------------------------------------------------------------------
// Threads and the application

CWinThread::~CWinThread() {
    if (m_hThread) {
        ::CloseHandle(m_hThread);
    }
}

// Runs on the new thread, with the object handed over through `param`. A thread with a procedure
// runs only that; otherwise InitInstance chooses between the message loop and going straight to
// ExitInstance. CWinThread::Run ends in ExitInstance itself, so it is not called again after Run.
DWORD WINAPI CWinThread::ThreadEntry(LPVOID param) {
    auto* self = static_cast<CWinThread*>(param);
    State().thread = self;
    int code;
    if (self->m_pfnThreadProc) {
        code = int(self->m_pfnThreadProc(self->m_pThreadParams));
    } else if (self->InitInstance()) {
        code = self->Run();
    } else {
        code = self->ExitInstance();
    }
    State().thread = nullptr;
    AfxFreeTemporaryObjects();
    // The exit code already sits in the local `code`, because the object may be freed here. Its
    // destructor also closes the thread handle, so other threads must not rely on an auto-delete
    // object or its handle once the thread may have ended.
    if (self->m_bAutoDelete) {
        delete self;
    }
    return DWORD(code);
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stack_size, LPSECURITY_ATTRIBUTES security) {
    // The handle is not cleared when the thread ends, so one object starts one thread at most.
    if (m_hThread) {
        return FALSE;
    }
    // Created suspended so that the handle and id are stored before the thread can run (and,
    // with auto-delete, end and free this object).
    m_hThread = ::CreateThread(security, stack_size, ThreadEntry, this, flags | CREATE_SUSPENDED,
                               &m_nThreadID);
    if (!m_hThread) {
        return FALSE;
    }
    if (!(flags & CREATE_SUSPENDED)) {
        ::ResumeThread(m_hThread);
    }
    return TRUE;
}

int CWinThread::Run() {
    MSG msg = {};
    LONG idle = 0;
    for (;;) {
        // Idle work runs only while the queue is empty. OnIdle receives 0, 1, 2 and so on until it
        // returns FALSE or a message arrives. PM_NOREMOVE leaves that message for GetMessageW,
        // which otherwise blocks until one comes.
        while (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idle++)) {
                break;
            }
        }
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // WM_QUIT makes GetMessageW return 0, and its wParam becomes the exit code below; -1
        // reports an error. Both end the loop.
        if (got == 0 || got == -1) {
            break;
        }
        idle = 0;
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    m_nExitCode = int(msg.wParam);
    return ExitInstance();
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    // A message posted to the thread itself has no window, so there is no chain of parents to
    // offer it to.
    if (!msg->hwnd) {
        return FALSE;
    }
    return CWnd::WalkPreTranslateTree(::GetAncestor(msg->hwnd, GA_ROOT), msg);
}

// FALSE tells Run to stop idling and wait. An override that wants another call returns TRUE, and
// should still call this version so that temporary objects are freed.
BOOL CWinThread::OnIdle(LONG) {
    AfxFreeTemporaryObjects();
    return FALSE;
}

int CWinThread::ExitInstance() {
    return m_nExitCode;
}

namespace {

// Starts `thread` (deleted when it cannot start) suspended, gives it its priority and lets it run
// unless the caller asked for it suspended.
CWinThread* StartThread(CWinThread* thread, int priority, UINT stack_size, DWORD flags,
                        LPSECURITY_ATTRIBUTES security) {
    // Created suspended whatever the caller asked: once an auto-delete thread runs, it may end and
    // free `thread`, so the priority has to be set first.
    if (!thread->CreateThread(flags | CREATE_SUSPENDED, stack_size, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED)) {
        thread->ResumeThread();
    }
    return thread;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stack_size,
                           DWORD flags, LPSECURITY_ATTRIBUTES security) {
    return StartThread(new CWinThread(proc, param), priority, stack_size, flags, security);
}

CWinThread* AfxBeginThread(const CRuntimeClass* thread_class, int priority, UINT stack_size,
                           DWORD flags, LPSECURITY_ATTRIBUTES security) {
    // The class check is what makes the static_cast below valid.
    if (!thread_class || !thread_class->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) {
        return nullptr;
    }
    auto* thread = static_cast<CWinThread*>(thread_class->CreateObject());
    if (!thread) {
        return nullptr;
    }
    return StartThread(thread, priority, stack_size, flags, security);
}

// ExitThread does not return to ThreadEntry, so the cleanup done there is repeated here. C++
// objects still on the stack are not destroyed. With `destroy` FALSE the thread object stays
// allocated, and the application object is never deleted here.
void AfxEndThread(UINT exit_code, BOOL destroy) {
    CWinThread* thread = State().thread;
    State().thread = nullptr;
    AfxFreeTemporaryObjects();
    if (thread && destroy && thread->m_bAutoDelete && thread != g_app) {
        delete thread;
    }
    ::ExitThread(exit_code);
}

// A thread without an object of its own gets the application object, or null when there is none.
CWinThread* AfxGetThread() {
    CWinThread* thread = State().thread;
    return thread ? thread : g_app;
}

CWinApp::CWinApp(LPCWSTR app_name) : m_pszAppName(app_name) {
    g_app = this;
    m_bAutoDelete = FALSE;
}

CWinApp::~CWinApp() {
    // If a second application object has since taken over g_app, destroying the first must not
    // clear it.
    if (g_app == this) {
        g_app = nullptr;
    }
    m_hThread = nullptr;  // the main thread's handle is not ours to close
}

void CWinApp::SetRegistryKey(LPCWSTR key) {
    m_strRegistryKey = key;
    if (m_pszAppName) {
        m_strProfileName = m_pszAppName;
    }
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    return thread ? thread->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    if (g_app && g_app->m_hInstance) {
        return g_app->m_hInstance;
    }
    return ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    return g_resource ? g_resource : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE module) {
    g_resource = module;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int show) {
    // The application object registers itself in its constructor, so it must exist before this
    // call, usually as a global.
    CWinApp* app = g_app;
    if (!app) {
        return -1;
    }
    app->m_hInstance = instance;
    app->m_lpCmdLine = command_line;
    app->m_nCmdShow = show;
    app->m_nThreadID = ::GetCurrentThreadId();
    State().thread = app;
    int code;
    // InitInstance is skipped when InitApplication fails. A failed start destroys any main window
    // already made, then calls ExitInstance; after a good start Run does that.
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
            app->m_pMainWnd->DestroyWindow();
        }
        code = app->ExitInstance();
    } else {
        code = app->Run();
    }
    AfxFreeTemporaryObjects();
    State().thread = nullptr;
    return code;
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    CWnd* main = AfxGetMainWnd();
    // GetActiveWindow sees only the calling thread's windows, so a thread without an active one
    // falls back to the main window as owner.
    HWND owner = ::GetActiveWindow();
    if (!owner && main) {
        owner = main->m_hWnd;
    }
    LPCWSTR title = (g_app && g_app->m_pszAppName) ? g_app->m_pszAppName : L"";
    return ::MessageBoxW(owner, text, title, type);
}

int AfxMessageBox(UINT string_id, UINT type, UINT help_id) {
    CString text;
    text.LoadString(string_id);
    return AfxMessageBox(text, type, help_id);
}

BOOL CString::LoadString(UINT id) {
    const WCHAR* resource = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
    // copying. That text need not end in a NUL, so the returned length is needed to build the
    // string.
    int length = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || !resource) {
        Empty();
        return FALSE;
    }
    *this = CString(resource, length);
    return TRUE;
}
