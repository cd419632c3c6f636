// The keyboard-hook library: a low-level keyboard hook that hands the keys the local system
// would keep for itself (the Windows keys, Print Screen, everything typed while Alt is held) to
// one window as a posted message, and withholds them from the local system.
#pragma once

#include <windows.h>

extern "C" {
// Starts delivering keys to `window` as `message` (wParam: WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or
// WM_SYSKEYUP; lParam: the virtual-key code), replacing an earlier installation. When
// `passKey` is non-zero, the next `passCount` events of that key go to the local system instead.
BOOL __cdecl InstallHook(HWND window, UINT message, int passKey, int passCount);
// Stops delivering; nothing is posted after it returns.
BOOL __cdecl EndHook(void);
}

typedef BOOL(__cdecl* InstallHookProc)(HWND, UINT, int, int);
typedef BOOL(__cdecl* EndHookProc)(void);
