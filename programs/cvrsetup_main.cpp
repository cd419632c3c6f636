// cvrsetup: the first-run wizard.
#include <windows.h>

#include "setup/setup_app.h"

// MFC must find this object constructed before AfxWinMain runs, hence a global.
cvrsetup::CcvrsetupApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    return AfxWinMain(instance, previous, ::GetCommandLineW(), show);
}
