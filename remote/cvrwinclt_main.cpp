// cvrwinclt: the remote-desktop client.
#include <windows.h>

#include "core/crash_dump.h"
#include "core/dialog_class.h"
#include "core/log_by_mail.h"
#include "res/cvrwinclt_ids.h"

namespace {

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // Crash dumps from the start on, before the application object does anything.
    InstallCrashDumpFilter(GetClientAppDataFolder());
    if (!RegisterDialogClassCopy(instance, L"__corvane_remote_windows_client__")) {
        return 1;
    }
    INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CORVANE_REMOTE_CLIENT_DIALOG),
                                     nullptr, MainDialogProc, 0);
    return result == -1 ? 1 : 0;
}
