/*
 * Reads the system dialog class and registers it again with a new owner, name and optionally no
 * cursor, so the copy keeps the system's window procedure.
 */
#include "core/dialog_class.h"

BOOL RegisterDialogClassCopy(HINSTANCE instance, LPCWSTR name, bool noCursor) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    if (!GetClassInfoExW(nullptr, L"#32770", &wc)) {
        return FALSE;
    }
    wc.cbSize = sizeof(wc);
    wc.hInstance = instance;
    if (noCursor) {
        wc.hCursor = nullptr;
    }
    wc.lpszClassName = name;
    if (RegisterClassExW(&wc)) {
        return TRUE;
    }
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
