// The session window's input: keys and mouse of the video surface as control records, the keys
// of the keyboard hook, the local full-screen shortcut, the Print Screen prompt, the keys still
// held on the remote computer; and the window's side of the tool bars.
#include "remote/session_window.h"

#include <shellapi.h>
#include <shlobj.h>

#include "compat/keyhook/keyhook.h"
#include "core/log.h"
#include "core/os_helpers.h"

using namespace cvr;

ISessionPrompts& Prompts();  // session_window.cpp

namespace {

// The keyboard-hook library, loaded once on first use and kept for the process.
struct KeyHookLibrary {
    InstallHookProc install = nullptr;
    EndHookProc end = nullptr;
};

const KeyHookLibrary& KeyHook() {
    static KeyHookLibrary library = [] {
        KeyHookLibrary l;
        // A Winelib build names the library keyhook.dll.so; Wine loads it by that file name
        // from the program's folder.
        HMODULE module = LoadLibraryW(L"keyhook.dll");
        if (!module) {
            module = LoadLibraryW(L"keyhook.dll.so");
        }
        if (module) {
            l.install = reinterpret_cast<InstallHookProc>(
                reinterpret_cast<void*>(GetProcAddress(module, "InstallHook")));
            l.end = reinterpret_cast<EndHookProc>(
                reinterpret_cast<void*>(GetProcAddress(module, "EndHook")));
        }
        if (!l.install || !l.end) {
            CVR_LOG("keyhook.dll not loaded: keys the system keeps are not forwarded");
            l = KeyHookLibrary();
        }
        return l;
    }();
    return library;
}

// The last mouse-move position sent (process-wide, as the remote pointer is one).
uint32_t g_lastMovePosition = 0;

bool IsMouseMessage(UINT message) {
    return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
}

bool IsKeyMessage(UINT message) {
    return message >= WM_KEYFIRST && message <= WM_KEYLAST;
}

BOOL CALLBACK CloseThreadWindow(HWND window, LPARAM) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

BOOL CALLBACK RaiseThreadWindow(HWND window, LPARAM) {
    if (!IsWindowVisible(window) && GetWindow(window, GW_OWNER)) {
        return TRUE;
    }
    RECT r;
    GetWindowRect(window, &r);
    SwitchToThisWindow(window, TRUE);
    SetWindowPos(window, HWND_TOPMOST, GetSystemMetrics(SM_CXSCREEN) / 2 - 200,
                 GetSystemMetrics(SM_CYSCREEN) / 2 - 100, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    return FALSE;
}

}  // namespace

// ---- the video surface ---------------------------------------------------------------------

BOOL DlgVideoPlay::PreTranslateMessage(MSG* msg) {
    if (msg->hwnd != m_hWnd || !owner_) {
        return FALSE;
    }
    if (msg->message == WM_MOUSEMOVE) {
        TRACKMOUSEEVENT track = {};
        track.cbSize = sizeof(track);
        track.dwFlags = TME_LEAVE | TME_HOVER;
        track.hwndTrack = m_hWnd;
        track.dwHoverTime = 30;
        TrackMouseEvent(&track);
    }
    if (msg->message == WM_MOUSEMOVE ||
        (msg->message >= WM_LBUTTONDOWN && msg->message <= WM_MBUTTONDBLCLK)) {
        ::SetCursor(owner_->SurfaceCursor());
        pointerInside_ = true;
    } else if (msg->message == WM_MOUSELEAVE && pointerInside_) {
        ShowCursor(TRUE);
        pointerInside_ = false;
    }
    if (msg->message != WM_MOUSEWHEEL) {  // the wheel goes through the session window
        owner_->ForwardInput(*msg);
    }
    return FALSE;
}

// ---- the session window --------------------------------------------------------------------

BOOL DlgVideoControll::PreTranslateMessage(MSG* msg) {
    // Keys typed while the window itself has the focus are the surface's keys, and the wheel
    // goes to the focus: both are forwarded as the surface's. The dialog manager is left out,
    // so Tab, Enter and Escape reach the remote computer instead of moving or ending anything.
    const bool own = msg->hwnd == m_hWnd;
    const bool surface = videoPlay_.m_hWnd && msg->hwnd == videoPlay_.m_hWnd;
    if ((own && IsKeyMessage(msg->message)) ||
        ((own || surface) && msg->message == WM_MOUSEWHEEL)) {
        ForwardInput(*msg);
    }
    return FALSE;
}

bool DlgVideoControll::Send(const ControlMsg& msg) {
    heldKeys_.Sent(msg);
    return SendControlMsg(msg);
}

void DlgVideoControll::ForwardInput(const MSG& msg) {
    if (!connected_) {
        return;
    }
    const UINT message = msg.message;
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
        // Print Screen belongs to the keyboard hook (and, after "Local computer", to the local
        // system): the surface never sends it.
        if (msg.wParam == VK_SNAPSHOT) {
            return;
        }
        ControlMsg record;
        if (MapSurfaceKey(message, static_cast<uint32_t>(msg.wParam),
                          static_cast<uint32_t>(msg.lParam), g_facts.serverPlatform, &record)) {
            Send(record);
        }
        TrackLocalHotkey(msg);
        return;
    }
    if (!IsMouseMessage(message)) {
        return;
    }
    InputScale scale;
    scale.remoteWidth = remoteRect_.right - remoteRect_.left;
    scale.remoteHeight = remoteRect_.bottom - remoteRect_.top;
    POINT local = {static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
    if (message == WM_MOUSEWHEEL) {
        // The wheel carries screen coordinates: into the surface's client ones first.
        if (videoPlay_.m_hWnd) {
            ::ScreenToClient(videoPlay_.m_hWnd, &local);
        }
        scale.localWidth = videoRect_.right - videoRect_.left;
        scale.localHeight = videoRect_.bottom - videoRect_.top;
    } else {
        RECT surface = {};
        if (videoPlay_.m_hWnd) {
            videoPlay_.GetWindowRect(&surface);
        }
        scale.localWidth = surface.right - surface.left;
        scale.localHeight = surface.bottom - surface.top;
    }
    const uint32_t position = PackPosition(local.x, local.y, scale);
    if (message == WM_MOUSEMOVE) {
        if (position == g_lastMovePosition) {
            // The system reports an unmoved pointer again when windows change around it, the
            // session window's inactive picture included: the focus comes back to the window
            // only while it holds the activation, never taking it from the window in use, and
            // only when it is not on the window or its surface already (each move of the focus
            // makes Wine raise the window on the display).
            const HWND focus = ::GetFocus();
            if (::GetActiveWindow() == m_hWnd && focus != m_hWnd && !::IsChild(m_hWnd, focus)) {
                SetFocus();
            }
            return;
        }
        g_lastMovePosition = position;
    }
    for (const ControlMsg& record : MapSurfaceMouse(message, static_cast<uint32_t>(msg.wParam),
                                                    position, g_facts.serverPlatform)) {
        Send(record);
    }
}

void DlgVideoControll::TrackLocalHotkey(const MSG& msg) {
    if (TrackLocalShortcut(msg.message, static_cast<uint32_t>(msg.wParam), &hotkeyMask_)) {
        SwitchWindowMode(!windowed_, viewMode_, false);
    }
}

void DlgVideoControll::OnHotkey(WPARAM message, LPARAM vk) {
    ControlMsg record;
    int printScreen = 0;
    if (MapHookKey(static_cast<uint32_t>(message), static_cast<uint32_t>(vk), &record,
                   &printScreen)) {
        Send(record);
        return;
    }
    if (printScreen == 1) {
        remotePrintScreenData_ = 0;
    } else if (printScreen == 2) {
        StartPrintScreenPrompt();
    }
}

void DlgVideoControll::ReleaseHeldKeys() {
    for (const ControlMsg& up : heldKeys_.ReleaseAll()) {
        SendControlMsg(up);
    }
}

void DlgVideoControll::OnActivate(WPARAM state) {
    const WORD how = LOWORD(state);
    if ((how == WA_ACTIVE || how == WA_CLICKACTIVE) && !hookInstalled_) {
        InstallKeyHook(0, 0);
    } else if (how == WA_INACTIVE) {
        if (hookInstalled_) {
            RemoveKeyHook();
        }
        // The key-ups of keys held now go to whichever window is active next: release them.
        ReleaseHeldKeys();
        hotkeyMask_ = 0;
    }
}

void DlgVideoControll::InstallKeyHook(int passKey, int passCount) {
    const KeyHookLibrary& hook = KeyHook();
    if (hook.install && m_hWnd && hook.install(m_hWnd, HOTKEY_HOOK_MSG, passKey, passCount)) {
        hookInstalled_ = true;
    }
}

void DlgVideoControll::RemoveKeyHook() {
    if (hookInstalled_ && KeyHook().end) {
        KeyHook().end();
    }
    hookInstalled_ = false;
}

// ---- Print Screen --------------------------------------------------------------------------

// What the Print Screen prompt's thread shares with its window. The thread never touches the
// window object, which may go while the prompt is still open: it answers through the window's
// handle and the session's sends, and only while the window still takes an answer. The last of
// the two to let go frees the record.
struct PrintScreenPrompt {
    PrintScreenPrompt(HWND target, uint32_t key, uint32_t keyData)
        : window(target), key(key), keyData(keyData) {
        InitializeCriticalSection(&lock);
    }
    ~PrintScreenPrompt() { DeleteCriticalSection(&lock); }
    void Release() {
        if (InterlockedDecrement(&holders) == 0) {
            delete this;
        }
    }

    CRITICAL_SECTION lock;
    const HWND window;
    const uint32_t key;
    const uint32_t keyData;   // of the remote Print Screen
    bool windowGone = false;  // under `lock`: the answer goes nowhere
    volatile LONG running = 1;
    volatile LONG holders = 2;  // the window and the thread
};

bool DlgVideoControll::printScreenPromptRunning() const {
    return printPrompt_ && InterlockedCompareExchange(&printPrompt_->running, 0, 0) != 0;
}

void DlgVideoControll::StartPrintScreenPrompt() {
    if (printScreenPromptRunning()) {
        EnumThreadWindows(printThreadId_, RaiseThreadWindow, 0);
        return;
    }
    if (printThread_) {  // the last prompt has ended: its thread only needs joining
        WaitForSingleObject(printThread_, INFINITE);
        CloseHandle(printThread_);
        printThread_ = nullptr;
    }
    if (printPrompt_) {
        printPrompt_->Release();
        printPrompt_ = nullptr;
    }
    auto* prompt = new PrintScreenPrompt(m_hWnd, VK_SNAPSHOT, remotePrintScreenData_);
    printThread_ = CreateThread(nullptr, 0, PrintHotkeyThreadProc, prompt, 0, &printThreadId_);
    if (!printThread_) {
        delete prompt;
        return;
    }
    printPrompt_ = prompt;
}

DWORD WINAPI DlgVideoControll::PrintHotkeyThreadProc(void* parameter) {
    auto* prompt = static_cast<PrintScreenPrompt*>(parameter);
    const int result = Prompts().AskPrintScreen();
    CVR_LOG("print screen prompt answered %d", result);
    if (result == 1) {
        EnterCriticalSection(&prompt->lock);
        if (!prompt->windowGone) {
            PrintScreenToRemote(prompt->key, prompt->keyData);
        }
        LeaveCriticalSection(&prompt->lock);
    } else if (result == 2) {
        Sleep(200);
        EnterCriticalSection(&prompt->lock);
        if (!prompt->windowGone) {
            PostMessageW(prompt->window, PRINTSCREEN_LOCAL_MSG, prompt->key, 0);
        }
        LeaveCriticalSection(&prompt->lock);
    }
    InterlockedExchange(&prompt->running, 0);
    prompt->Release();
    return 0;
}

void DlgVideoControll::EndPrintScreenPrompt() {
    if (!printPrompt_) {
        return;
    }
    // Close the prompt and give its thread a moment to end by itself; never end it forcibly.
    for (int tries = 0; printScreenPromptRunning() && tries < 20; ++tries) {
        EnumThreadWindows(printThreadId_, CloseThreadWindow, 0);
        if (WaitForSingleObject(printThread_, 50) == WAIT_OBJECT_0) {
            break;
        }
    }
    // From here on an answer reaches neither this window nor its session.
    EnterCriticalSection(&printPrompt_->lock);
    printPrompt_->windowGone = true;
    LeaveCriticalSection(&printPrompt_->lock);
    if (printScreenPromptRunning()) {
        CVR_LOG("print screen prompt still open: its answer goes nowhere");
    }
    CloseHandle(printThread_);
    printThread_ = nullptr;
    printPrompt_->Release();
    printPrompt_ = nullptr;
}

void DlgVideoControll::PrintScreenToRemote(uint32_t key, uint32_t keyData) {
    SendControlMsg({kCtlKeyDown, key, keyData});
    SendControlMsg({kCtlKeyUp, key, 0});
}

void DlgVideoControll::PrintScreenToLocal(WPARAM key, LPARAM keyData) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(key);
    input.ki.wScan = static_cast<WORD>((keyData >> 16) & 0xFF);
    input.ki.dwFlags = (keyData & (1 << 24)) ? KEYEVENTF_EXTENDEDKEY : 0;
    if (hookInstalled_) {
        RemoveKeyHook();
    }
    InstallKeyHook(VK_SNAPSHOT, 2);
    SendInput(1, &input, sizeof(input));
    input.ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

// ---- tool bars -----------------------------------------------------------------------------

RECT DlgVideoControll::BarReference() {
    RECT r = ViewArea();
    const DWORD style = GetStyle();
    if (style & WS_VSCROLL) {
        r.right += GetSystemMetrics(SM_CXVSCROLL);
    }
    if (style & WS_HSCROLL) {
        r.bottom += GetSystemMetrics(SM_CYHSCROLL);
    }
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void DlgVideoControll::PositionBars() {
    if (bars_ && m_hWnd) {
        bars_->Position(BarReference());
    }
}

void DlgVideoControll::HideBars() {
    if (bars_) {
        bars_->HideAll();
    }
}

void DlgVideoControll::ShowToolBar(int barMode, bool force, bool noAnimation) {
    if (!videoPlay_.m_hWnd) {
        return;
    }
    if (barMode == barMode_ && !force) {
        return;
    }
    if (bars_) {
        bars_->Show(barMode, windowed_, BarReference(), noAnimation);
    }
    barMode_ = barMode;
}

void DlgVideoControll::UpdateSizeButtons() {
    if (bars_) {
        bars_->UpdateSizeButtons(viewMode_);
    }
}

void DlgVideoControll::UpdateShowServerMouseMode() {
    if (!blendCapable_) {
        return;
    }
    serverCursorShown_ = !serverCursorShown_;
    SendBlendCursorCommandMsg(serverCursorShown_);
    if (bars_) {
        bars_->UpdateMouseButtons(serverCursorShown_, blendCapable_);
    }
}

void DlgVideoControll::SessionCommand(int command) {
    switch (command) {
        case 1:
            ShowToolBar(windowed_ ? 2 : 3, false, false);
            break;
        case 2:
        case 5:
            ShowToolBar(4, false, false);
            break;
        case 3:
        case 6:
            LayoutVideo();
            break;
        case 4:
            barMode_ = 3;
            SwitchWindowMode(false, viewMode_, false);
            break;
        case 8:
            barMode_ = 2;
            SwitchWindowMode(true, viewMode_, false);
            break;
        case 9:
            SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
            break;
        case 10:
            CloseOSK();
            g_keepExitCodeOnClose = false;
            PostMessage(WM_CLOSE);
            break;
        case 11:
            SwitchWindowMode(windowed_, 1, windowed_);
            UpdateSizeButtons();
            break;
        case 12:
            SwitchWindowMode(windowed_, 0, false);
            UpdateSizeButtons();
            break;
        case 14:
        case 15:
        case 17:
        case 18:
            UpdateShowServerMouseMode();
            break;
        case 13:
            HandleVKClick();
            break;
        case 16:
        case 19:
            SendCtrlAltDel();
            break;
        default:
            break;
    }
}

// ---- the on-screen keyboard ----------------------------------------------------------------

bool DlgVideoControll::LaunchOSK() {
    WCHAR folder[MAX_PATH + 1] = {};
    const HRESULT found =
        SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(found)) {
        CVR_LOG("get system32 path error: err[0x%x], use default path",
                static_cast<unsigned>(found));
        lstrcpynW(folder, L"C:\\Windows\\system32", MAX_PATH);
    }
    HMODULE mpr = LoadLibraryW(L"mpr.dll");
    if (!mpr) {
        CVR_LOG("load mpr.dll fail");
        return false;
    }
    CVR_LOG("load mpr.dll success");
    SHELLEXECUTEINFOW launch = {};
    launch.cbSize = sizeof(launch);
    launch.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    launch.hwnd = m_hWnd;
    launch.lpVerb = L"open";
    launch.lpFile = L"osk.exe";
    launch.lpDirectory = folder;
    launch.nShow = SW_SHOWNORMAL;
    if (IsSupport64bitOSFsRedirection()) {
        ConditionExecute64bitOSFsRedirection();
    }
    const BOOL launched = ShellExecuteExW(&launch);
    const DWORD error = launched ? 0 : GetLastError();
    if (IsSupport64bitOSFsRedirection()) {
        ConditionExecute64bitOSRevertFsRedirection();
    }
    FreeLibrary(mpr);
    // A record still held (a keyboard that ended by itself) is given up for the new one.
    if (oskProcess_) {
        CloseHandle(oskProcess_);
        oskProcess_ = nullptr;
    }
    if (!launched) {
        CVR_LOG("Launch virtual keyboard process (osk) fail, error[0X%X]",
                static_cast<unsigned>(error));
    } else {
        oskProcess_ = launch.hProcess;
    }
    return launched != FALSE;
}

void DlgVideoControll::CloseOSK() {
    DWORD code = 0;
    if (oskProcess_ && GetExitCodeProcess(oskProcess_, &code)) {
        if (code == STILL_ACTIVE) {
            if (TerminateProcess(oskProcess_, 2)) {
                CVR_LOG("kill osk process: [0x%X]",
                        static_cast<unsigned>(GetProcessId(oskProcess_)));
            } else {
                CVR_LOG("Failed to kill virtual keyboard process (osk), error[0X%X]",
                        static_cast<unsigned>(GetLastError()));
            }
        } else {
            CVR_LOG("osk process has been deak, not need to kill");
        }
    } else {
        CVR_LOG("No virtual keyboard process need to kill");
    }
    if (oskProcess_) {
        CloseHandle(oskProcess_);
        oskProcess_ = nullptr;
    }
}

void DlgVideoControll::HandleVKClick() {
    DWORD code = 0;
    if (!oskProcess_ || !GetExitCodeProcess(oskProcess_, &code)) {
        CVR_LOG("Virtual keyboard process hab been closed");
        LaunchOSK();
    } else if (code == STILL_ACTIVE) {
        CloseOSK();
    } else {
        LaunchOSK();
    }
}
