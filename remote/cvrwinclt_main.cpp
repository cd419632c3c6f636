// cvrwinclt: the remote-desktop client.
#include <windows.h>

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
    return AfxWinMain(instance, previous, GetCommandLineW(), show);
}
