// cvrwinclt: the remote-desktop client.
#include <windows.h>

#include "clientui/server_list.h"
#include "core/crash_dump.h"
#include "core/log_by_mail.h"
#include "remote/client_app.h"

CCorvaneRemoteClientApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    // Crash dumps from the start on, before the application object does anything.
    InstallCrashDumpFilter(GetClientAppDataFolder());
    InstallServerList();
    return AfxWinMain(instance, previous, GetCommandLineW(), show);
}
