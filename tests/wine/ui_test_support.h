// Helpers of the Wine tests that drive dialogs on the test's own thread and read back what the
// screen shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"

namespace ui_test {

// The flat test pictures 9001..9008 of the skins (scripts/gen_skins.py), one colour each.
constexpr COLORREF kTestPictureColour[8] = {
    RGB(0xC0, 0x30, 0x30), RGB(0x30, 0xA0, 0x40), RGB(0x30, 0x50, 0xC0), RGB(0xC0, 0xA0, 0x20),
    RGB(0x90, 0x30, 0xA0), RGB(0x20, 0xA0, 0xA0), RGB(0x60, 0x60, 0x60), RGB(0xE0, 0x70, 0x10)};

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

// Makes the modeless dialog `dialog` from its template `id`, moved to `at` when given, and
// shows it in front, painted and with its first messages handled; false when it was not made.
inline bool ShowDialog(CDialog& dialog, UINT id, const POINT* at = nullptr) {
    if (!dialog.Create(id)) {
        return false;
    }
    if (at) {
        dialog.SetWindowPos(nullptr, at->x, at->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    dialog.ShowWindow(SW_SHOW);
    dialog.SetForegroundWindow();
    dialog.UpdateWindow();
    PumpThroughFramework(100);
    return true;
}

// Sends `wnd` a mouse message with the client point (x, y).
inline void Send(CWnd& wnd, UINT message, WPARAM w, int x, int y) {
    wnd.SendMessage(message, w, MAKELPARAM(x, y));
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

// A top-level window of this process with the given caption. Other Wine tests share the display,
// and their windows can carry the same caption.
inline HWND FindOwnWindow(const WCHAR* caption) {
    for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, caption); w;
         w = FindWindowExW(nullptr, w, nullptr, caption)) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId()) {
            return w;
        }
    }
    return nullptr;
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

// What the screen shows of `rect` (screen coordinates), read in one copy: 0x00RRGGBB pixels, row
// by row from the top. Empty when the rectangle is empty or the screen could not be read.
inline std::vector<uint32_t> ScreenPixels(const RECT& rect) {
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    std::vector<uint32_t> out;
    if (w <= 0 || h <= 0) {
        return out;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (bits && BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY)) {
        GdiFlush();
        const auto* px = static_cast<const uint32_t*>(bits);
        out.assign(px, px + static_cast<size_t>(w) * h);
        for (uint32_t& p : out) {
            p &= 0xFFFFFF;
        }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

// Saves what the screen shows of `window` as a PNG.
inline bool SaveWindowPicture(HWND window, const std::u16string& path) {
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    Gdiplus::GpBitmap* picture = nullptr;
    bool saved = false;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &picture) ==
        Gdiplus::Ok) {
        const CLSID png = {
            0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        saved = Gdiplus::DllExports::GdipSaveImageToFile(
                    picture, reinterpret_cast<const WCHAR*>(path.c_str()), &png, nullptr) ==
                Gdiplus::Ok;
        Gdiplus::DllExports::GdipDisposeImage(picture);
    }
    DeleteObject(bitmap);
    return saved;
}

// When CVR_SCREENSHOT_DIR names a folder (a Windows path), repaints `window` and saves what the
// screen shows of it there as `name`; true when saved or not asked for.
inline bool SaveWindowPictureIfAsked(HWND window, const char16_t* name) {
    WCHAR folder[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"CVR_SCREENSHOT_DIR", folder, MAX_PATH);
    if (!length || length >= MAX_PATH) {
        return true;  // pictures only when asked for
    }
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpFor(300, true);
    std::u16string path(reinterpret_cast<const char16_t*>(folder), length);
    return SaveWindowPicture(window, path + u"\\" + name);
}

}  // namespace ui_test
