// cvrsetup: the first-run wizard.
#include <windows.h>

#include "core/dialog_class.h"
#include "res/cvrsetup_ids.h"

namespace {

// TRUE means the message was handled; FALSE leaves it to the dialog manager's default processing.
INT_PTR CALLBACK WizardDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            // The dialog manager sends IDCANCEL for the Esc key too, so this needs no Cancel
            // button.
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
    if (!RegisterDialogClassCopy(instance, L"__corvane_remote_windows_cvrsetup__")) {
        return 1;
    }
    INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CVRSETUP_DIALOG), nullptr,
                                     WizardDialogProc, 0);
    // Only a dialog that could not be created gives exit code 1; cancelling counts as success.
    return result == -1 ? 1 : 0;
}
