// Tooltips for controls of a dialog whose texts the dialog gives on TTN_NEEDTEXTW (the tool is
// named by its window handle).
#pragma once

#include <windows.h>

#include <cstddef>

// A tooltip window owned by `owner` with one tool per control; null when it cannot be made.
// The tooltip window goes with its owner.
HWND AddCallbackTooltips(HWND owner, const HWND* controls, size_t count);
