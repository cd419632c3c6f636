// cvrwinclt: the remote-desktop client.
#include <windows.h>

#include <cstdio>

#include "clientui/server_list.h"
#include "clientui/session_bars.h"
#include "clientui/session_prompts.h"
#include "core/crash_dump.h"
#include "core/log_by_mail.h"
#include "remote/client_app.h"
#include "remote/session_loop.h"
#include "remote/session_tracker.h"
#include "session/cvr/nt_bridge.h"
#include "tracking/tracker.h"

CCorvaneRemoteClientApp theApp;

namespace {
SessionPrompts g_sessionPrompts;
const InternetLayerCalls kInternetLayer = {&nt_init, &nt_attach_call, &nt_uninit};
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    // Crash dumps from the start on, before the application object does anything.
    InstallCrashDumpFilter(GetClientAppDataFolder());
    RegisterSessionTracker(&g_tracker);
    RegisterInternetLayer(&kInternetLayer);
    // The session window's skinned prompts and tool bars.
    RegisterSessionPrompts(&g_sessionPrompts);
    RegisterSessionBarsFactory(&SessionBars::Make);
    InstallServerList();
    const int code = AfxWinMain(instance, previous, GetCommandLineW(), show);
    // Everything the program ends on purpose has ended by now (the UI thread and the server
    // list's workers joined, the session globals, the internet layer and the log given back,
    // the tracker's worker joined); what is left is left on purpose (the crash-dump writer, an
    // internet-layer thread still inside after the logout, a UI thread that did not end in
    // time) and uses objects that must outlive it. The process ends here: a Winelib program's C++
    // static destructors would otherwise run from exit() after Wine has torn the process down,
    // where a destructor that calls the Windows API (the tracker's, a worker object's join) crashes
    // or hangs, and would free statics under the threads left alone.
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    return code;
}
