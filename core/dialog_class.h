// Registering a named copy of the system dialog class, so that a program's main window can be
// found by its class name.
#pragma once

#include <windows.h>

// Registers `name` as a copy of the dialog class "#32770" for `instance`. TRUE when the class is
// registered afterwards (also when it already was). `noCursor`: the class has no cursor of its
// own, so its windows set the pointer themselves.
BOOL RegisterDialogClassCopy(HINSTANCE instance, LPCWSTR name, bool noCursor = false);
