// cvrwinclt: the remote-desktop client.
#include <windows.h>

#include "remote/client_app.h"

CCorvaneRemoteClientApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    return AfxWinMain(instance, previous, GetCommandLineW(), show);
}
