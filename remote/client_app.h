// The client's application object and its UI thread. The main thread runs start-up, the session
// loop and shutdown inside InitInstance (which always returns FALSE, so no message loop runs on
// it); the UI thread owns every window and runs the main dialog until the program ends.
#pragma once

#include <windows.h>

#include "compat/afx/afxwin.h"

class CCorvaneRemoteClientApp : public CWinAppEx {
public:
    CCorvaneRemoteClientApp();
    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    ULONG_PTR gdiplusToken_ = 0;
};

class CorvaneRemoteUIThread : public CWinThread {
    DECLARE_DYNCREATE(CorvaneRemoteUIThread)
public:
    BOOL InitInstance() override;
};

// Registers the four copies of the dialog class: the main dialog, the session window, the Print
// Screen prompt and the video surface (the last without a class cursor).
bool RegisterWindowClasses(HINSTANCE instance);

// Single instance. The first start holds the instance mark (a named mutex) for the whole life of
// its process: the system lets it go when the process has ended. A later start that finds the
// mark taken decides by the running instance's windows: when it has a session window, or a shown
// main window, that window comes to the front and the start ends (kActivateOther); otherwise the
// other instance is starting or ending, and the start waits for one of the two, at most
// kOtherInstanceWaitMs (longer than an instance's own bounded shutdown): the other's window shows
// (kActivateOther), or the other has ended and the mark is taken (kRunFirst). When neither
// happens in time the other hangs, and the start runs beside it (kRunBeside), logged. A start
// never ends without a window to show for it.
enum class StartDecision { kRunFirst, kActivateOther, kRunBeside };
StartDecision DecideInstanceStart();
// DecideInstanceStart() == kRunFirst.
bool IsFirstInstance();
// Brings the running instance's session window, else its shown main window, to the front.
void ActivateRunningInstance();
// True when no other instance had started when this one asked (read by the usage tracker).
extern bool g_isFirstInstance;

// The application-data folder's subfolder `name` (created when missing), without a trailing
// backslash.
CString GetAppDataSubFolder(LPCWSTR name);
// The program file's full path; empty on failure.
CString GetModuleFilePath();

// The end of the program's run, after the session loop: waits up to `boundMs` for the UI thread
// (null: none), leaves the session log as its copy at exit and frees what the run set up (the
// login lock, the session globals, Winsock, the log sinks). What the UI thread uses is freed
// only when it has ended: false when it still runs.
bool EndClientRun(HANDLE uiThread, DWORD boundMs);

// The session log and its copy at exit, in the application-data folder "Corvane Remote Client".
extern CString g_sessionLogPath;
extern CString g_exitLogPath;

// Reads the settings of the program's profile (set with SetProfileApp) into their process-wide
// copies; start-up runs it before anything else reads them.
void ReadStartupSettings();

// Settings read at start-up (the others live with the setting flags).
extern bool g_bAllowShowDebugInfo;
