#include "remote/client_app.h"

#include <commctrl.h>
#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gdiplus.h>

#include <cstdio>

#include "core/base_mutex.h"
#include "core/dialog_class.h"
#include "core/log.h"
#include "core/os_helpers.h"
#include "core/portable/hash_failure.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "remote/main_dialog.h"
#include "remote/session.h"
#include "remote/session_loop.h"
#include "remote/session_tracker.h"

using namespace cvr;

namespace {

const WCHAR kMainClass[] = L"__corvane_remote_windows_client__";
const WCHAR kSessionClass[] = L"__video_client__";
const WCHAR kInstanceMutex[] = L"__corvane_remote_windows_client_instance__";
const WCHAR kAppDataFolder[] = L"Corvane Remote Client";
const WCHAR kSessionLogName[] = L"win_client.txt";
constexpr DWORD kUiThreadEndWaitMs = 10000;
// How long a start that finds another instance without a shown window waits: for its main
// window (the other one is starting) or for its end (it is shutting down). Longer than an
// instance's own bounded shutdown (the usage tracker's worker, up to four 10-second WinINet
// time-outs, then the UI thread, up to kUiThreadEndWaitMs): only an instance that hangs is run
// beside.
constexpr DWORD kOtherInstanceWaitMs = 60000;
constexpr DWORD kInstanceLookMs = 50;

// The instance mark: a named mutex that the main thread takes at the start and never lets go.
// The system lets it go when the process has ended (a start that waits for it gets it as
// abandoned), so a new start never runs beside any part of this one's shutdown: a UI thread still
// ending with its hidden main window, the log's exit copy. Its handle stays open as long: closing
// the last handle would remove the mark while the process still runs.
HANDLE g_instanceMutex = nullptr;
bool g_instanceMarkHeld = false;
bool g_loginMutexReady = false;

// The window that stands for a running instance: its session window, else its main window while
// shown (a main window that is hidden with no session window is one that is being closed, or
// one that is not shown yet).
HWND RunningInstanceWindow() {
    if (HWND session = FindWindowW(kSessionClass, nullptr)) {
        return session;
    }
    HWND main = FindWindowW(kMainClass, nullptr);
    return main && IsWindowVisible(main) ? main : nullptr;
}

bool ReadFlag(UINT defaultValue, const WCHAR* name) {
    return ReadProfileInt(defaultValue, GetProfileApp(), name) != 0;
}

}  // namespace

bool g_isFirstInstance = true;
CString g_sessionLogPath;
CString g_exitLogPath;
bool g_bAllowShowDebugInfo = false;

// ---- helpers -------------------------------------------------------------------------------

bool RegisterWindowClasses(HINSTANCE instance) {
    const bool dialogs = RegisterDialogClassCopy(instance, kMainClass) &&
                         RegisterDialogClassCopy(instance, kSessionClass) &&
                         RegisterDialogClassCopy(instance, L"__cvrw_printhotkey_client__");
    // The video surface sets the pointer itself (the local pointer or the dot over the picture).
    const bool surface = RegisterDialogClassCopy(instance, L"__video_player__", true);
    return dialogs && surface;
}

StartDecision DecideInstanceStart() {
    if (g_instanceMarkHeld) {
        return StartDecision::kRunFirst;
    }
    if (!g_instanceMutex) {
        g_instanceMutex = CreateMutexW(nullptr, TRUE, kInstanceMutex);
        if (!g_instanceMutex) {
            return StartDecision::kRunBeside;  // no mark to be had: nothing tells of another
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            g_instanceMarkHeld = true;
            return StartDecision::kRunFirst;
        }
    }
    // Another instance holds the mark: it runs, starts or ends.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < kOtherInstanceWaitMs;) {
        if (RunningInstanceWindow()) {
            return StartDecision::kActivateOther;
        }
        const DWORD waited = WaitForSingleObject(g_instanceMutex, kInstanceLookMs);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            g_instanceMarkHeld = true;
            return StartDecision::kRunFirst;
        }
    }
    return RunningInstanceWindow() ? StartDecision::kActivateOther : StartDecision::kRunBeside;
}

bool IsFirstInstance() {
    return DecideInstanceStart() == StartDecision::kRunFirst;
}

void ActivateRunningInstance() {
    if (HWND running = RunningInstanceWindow()) {
        SwitchToThisWindow(running, TRUE);
    }
}

CString GetAppDataSubFolder(LPCWSTR name) {
    WCHAR folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return CString();
    }
    int length = lstrlenW(folder);
    while (length > 0 && folder[length - 1] == L'\\') {
        folder[--length] = 0;
    }
    while (*name == L'\\') {
        ++name;
    }
    CString path(folder);
    path += L"\\";
    path += name;
    if (!PathFileExistsW(path)) {
        SHCreateDirectoryExW(nullptr, path, nullptr);
    }
    return path;
}

CString GetModuleFilePath() {
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return CString();
    }
    return CString(path);
}

void ReadStartupSettings() {
    SetInternetDiscoveryFlag(ReadFlag(0, L"QDEnable"));
    g_bInternetLoginEnabled = ReadFlag(0, L"QDEnable");
    SetAllowScreenSaverFlag(ReadFlag(1, L"AllowScreenSaver"));
    SetAllowUsageTrackingFlag(ReadFlag(1, L"AllowUsageTracking"));
    SetAdvancedDiscoveryFlag(ReadFlag(0, L"AdvancedDiscovery"));
    g_bAdvancedInternet = ReadFlag(0, L"QDAdvanced") ? 1 : 0;
    g_bAllowShowDebugInfo = ReadFlag(0, L"AllowShowDebugInfo");
}

// ---- the UI thread -------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CorvaneRemoteUIThread, CWinThread)

BOOL CorvaneRemoteUIThread::InitInstance() {
    CCorvaneRemoteClientDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    g_logManager.Print(1, "(%s) exit application", "CorvaneRemoteUIThread::InitInstance");
    SetExitCode(kExitApplication);
    SetEvent(SessionStartEvent);
    PostQuitMessage(0);
    if (dialog.m_hWnd) {
        dialog.DestroyWindow();
    }
    m_pMainWnd = nullptr;
    return TRUE;
}

// ---- the application -----------------------------------------------------------------------

CCorvaneRemoteClientApp::CCorvaneRemoteClientApp() : CWinAppEx(L"cvrwinclt") {}

BOOL CCorvaneRemoteClientApp::InitInstance() {
    const char* const kName = "CCorvaneRemoteClientApp::InitInstance";
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    Gdiplus::GdiplusStartup(&gdiplusToken_, &gdiplusInput, nullptr);
    CWinAppEx::InitInstance();

    SetRegistryKey(L"Corvane Inc.");
    m_strProfileName = L"Corvane Remote Client";
    ProfileApp app;
    app.registryKey = u"Corvane Inc.";
    app.profileName = u"Corvane Remote Client";
    SetProfileApp(app);

    ReadStartupSettings();

    WCHAR appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) ||
        !SetCurrentDirectoryW(appData)) {
        printf("switch working directory fail\n");
        return FALSE;
    }
    printf("switch working directory succ\n");

    RegisterWindowClasses(m_hInstance);
    const StartDecision start = DecideInstanceStart();
    g_isFirstInstance = start == StartDecision::kRunFirst;
    if (start == StartDecision::kActivateOther) {
        ActivateRunningInstance();
        return FALSE;
    }

    SYSTEMTIME now;
    GetLocalTime(&now);
    const CString folder = GetAppDataSubFolder(kAppDataFolder);
    WCHAR name[64];
    wsprintfW(name, L"%04d%02d%02d%02d%02d%02d_%s", now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond, kSessionLogName);
    g_sessionLogPath = folder + L"\\" + name;
    g_exitLogPath = folder + L"\\" + kSessionLogName;

    g_logManager.SetName();
    g_logManager.AddFileLogger(g_sessionLogPath);
    cvr::SetHashFailureHook(&LogHashFailure);
    g_logManager.Print(1, "(%s) Start to launch cvr windows client", kName);
    if (start == StartDecision::kRunBeside && g_instanceMutex) {
        g_logManager.Print(1,
                           "(%s) another instance shows no window and did not end within %u ms: "
                           "starting beside it",
                           kName, static_cast<unsigned>(kOtherInstanceWaitMs));
    } else if (start == StartDecision::kRunBeside) {
        g_logManager.Print(1, "(%s) no instance mark could be made: starting beside any other",
                           kName);
    }

    WSADATA wsa = {};
    const int wsaResult = WSAStartup(MAKEWORD(2, 2), &wsa);
    g_logManager.Print(1, "(%s) WSAStartup error code: %d, version[%d,%d]", kName, wsaResult,
                       LOBYTE(wsa.wVersion), HIBYTE(wsa.wVersion));

    g_loginMutexReady = g_loginMutex.Init() == 0;
    g_logManager.Print(
        1,
        g_loginMutexReady ? "(%s) Init critical section succ" : "(%s) Init critical section fail",
        kName);
    GetOSVersion();
    InitSessionGlobals(g_bAllowShowDebugInfo);

    // The UI thread; its handle is kept so that a frame hand-off never outlives it.
    CWinThread* ui = AfxBeginThread(RUNTIME_CLASS(CorvaneRemoteUIThread), THREAD_PRIORITY_NORMAL, 0,
                                    CREATE_SUSPENDED);
    HANDLE uiHandle = nullptr;
    if (ui) {
        DuplicateHandle(GetCurrentProcess(), ui->m_hThread, GetCurrentProcess(), &uiHandle, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        g_uiThreadHandle = uiHandle;
        ui->ResumeThread();
    }

    session_tracker* tracker = SessionTracker();
    if (tracker) {
        tracker->open_run();
    }
    RunSessionLoop();
    if (tracker) {
        tracker->close_run();
    }
    EndClientRun(uiHandle, kUiThreadEndWaitMs);
    if (uiHandle) {
        CloseHandle(uiHandle);
    }
    return FALSE;
}

bool EndClientRun(HANDLE uiThread, DWORD boundMs) {
    const bool uiEnded = !uiThread || WaitForSingleObject(uiThread, boundMs) == WAIT_OBJECT_0;
    g_uiThreadHandle = nullptr;  // the caller closes it
    if (!uiEnded) {
        // The thread still logs and may still use the lock, the session globals and its
        // sockets: all of them stay for it; the process's end takes them.
        CVR_LOG("the UI thread did not end within %u ms", static_cast<unsigned>(boundMs));
        if (!CopyFileW(g_sessionLogPath, g_exitLogPath, FALSE)) {
            OutputDebugStringW(L"Copy file fail!");
        }
        return false;
    }
    if (g_loginMutexReady) {
        g_loginMutex.Delete();
        g_loginMutexReady = false;
    }
    FreeSessionGlobals();
    WSACleanup();
    if (!CopyFileW(g_sessionLogPath, g_exitLogPath, FALSE)) {
        OutputDebugStringW(L"Copy file fail!");
    }
    g_logManager.RemoveAll();
    if (!DeleteFileW(g_sessionLogPath)) {
        OutputDebugStringW(L"Delete file fail!");
    }
    return true;
}

int CCorvaneRemoteClientApp::ExitInstance() {
    if (gdiplusToken_) {
        Gdiplus::GdiplusShutdown(gdiplusToken_);
        gdiplusToken_ = 0;
    }
    // The instance mark stays held (and its handle open) until the process has ended.
    return CWinAppEx::ExitInstance();
}
