#include "compat/keyhook/keyhook.h"

#include "compat/keyhook/portable/key_routing.h"

namespace {

// The hook procedure runs on the thread that installed it; the state is that thread's.
HINSTANCE g_module = nullptr;
HHOOK g_hook = nullptr;
HWND g_window = nullptr;
UINT g_message = 0;
DWORD g_passKey = 0;
int g_passCount = 0;
// The keys the local system would act on (the Windows keys, Print Screen, Alt and everything
// typed while Alt is held) go to the window, not to the system; each press goes one way only.
cvr::keyhook::KeyRouter g_router;

LRESULT CALLBACK KeyboardProc(int code, WPARAM wparam, LPARAM lparam) {
    if (code != HC_ACTION || !g_window) {
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const DWORD vk = key->vkCode;
    const bool up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
    if (g_passCount > 0 && vk == g_passKey) {
        --g_passCount;
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    // The message is taken from the key state the hook saw, not from the system's (the system
    // never sees a withheld Alt): keys typed with Alt are system keys.
    const cvr::keyhook::KeyRoute route = g_router.Route(vk, up);
    if (!route.taken) {
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    PostMessageW(g_window, g_message, route.message, static_cast<LPARAM>(vk));
    return 1;
}

}  // namespace

extern "C" BOOL __cdecl InstallHook(HWND window, UINT message, int passKey, int passCount) {
    EndHook();
    g_window = window;
    g_message = message;
    g_passKey = static_cast<DWORD>(passKey);
    g_passCount = passKey != 0 ? passCount : 0;
    g_router.Reset();
    // Keys the local system holds already stay with it (Alt+Tab into the window: the Alt).
    for (int vk = 1; vk < 256; ++vk) {
        if (GetAsyncKeyState(vk) & 0x8000) {
            g_router.HeldLocally(static_cast<uint32_t>(vk));
        }
    }
    g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardProc, g_module, 0);
    if (!g_hook) {
        g_window = nullptr;
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL __cdecl EndHook(void) {
    g_window = nullptr;
    if (!g_hook) {
        return FALSE;
    }
    const BOOL removed = UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    return removed;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
