// Helpers of the Wine tests that drive dialogs on the test's own thread.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "compat/afx/afxwin.h"

namespace ui_test {

inline std::function<void()>& PendingAction() {
    static std::function<void()> pending;
    return pending;
}

inline void CALLBACK RunPending(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto action = std::move(PendingAction());
    PendingAction() = nullptr;
    if (action) {
        action();
    }
}

// Runs `action` on this thread once the next modal loop is pumping.
inline void WhenModal(std::function<void()> action) {
    PendingAction() = std::move(action);
    SetTimer(nullptr, 0, 50, RunPending);
}

// Pumps this thread's messages for `ms` milliseconds. With `through_framework`, each message is
// first offered to the framework's PreTranslateMessage chain, as the program's own loops do.
inline void PumpFor(DWORD ms, bool through_framework = false) {
    DWORD end = GetTickCount() + ms;
    MSG msg;
    while (int(end - GetTickCount()) > 0) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!through_framework || !CWnd::WalkPreTranslateTree(nullptr, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        Sleep(10);
    }
}

// Pumps through the framework, as the controls' own loops do.
inline void PumpThroughFramework(DWORD ms) {
    PumpFor(ms, true);
}

// Pumps (through the framework) until `done` holds or `ms` pass; the last answer of `done`.
template <typename Done>
bool PumpUntil(DWORD ms, Done done) {
    DWORD end = GetTickCount() + ms;
    while (int(end - GetTickCount()) > 0) {
        if (done()) {
            return true;
        }
        PumpFor(20, true);
    }
    return done();
}

// A pixel of the window's client area as the screen shows it.
inline COLORREF ClientPixel(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return colour;
}

// The pixel after the window painted itself again.
inline COLORREF RepaintedPixel(HWND window, int x, int y) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    return ClientPixel(window, x, y);
}

}  // namespace ui_test
