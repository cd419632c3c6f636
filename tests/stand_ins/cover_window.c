/* Another program's window, opened over a program a test drives (a Windows PE built with clang,
 * no C runtime): a plain captioned top-level window titled "Cover" whose client area is one flat
 * colour (red 200, green 40, blue 160), shown and activated as a program shows its main window.
 *   cover_window.exe LEFT TOP WIDTH HEIGHT    (the window rectangle, screen coordinates)
 * It says "ready" on its output once the window is shown, and ends when its input ends. */
#include <windows.h>

static HANDLE g_out;
static HWND g_window;

static void Say(const char* text) {
    DWORD written = 0;
    WriteFile(g_out, text, lstrlenA(text), &written, NULL);
}

static LRESULT CALLBACK CoverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        RECT r;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(RGB(200, 40, 160));
        GetClientRect(window, &r);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        return 1;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

/* Ends the program when its input ends (the test closed it, or the test itself ended). */
static DWORD WINAPI WatchInput(void* unused) {
    char c;
    DWORD got = 0;
    (void)unused;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) && got != 0) {
    }
    PostMessageA(g_window, WM_CLOSE, 0, 0);
    return 0;
}

/* The next decimal number (with an optional minus) of the command line at *text. */
static int NextNumber(const char** text) {
    const char* p = *text;
    int value = 0, negative = 0;
    while (*p && *p != '-' && (*p < '0' || *p > '9')) {
        ++p;
    }
    if (*p == '-') {
        negative = 1;
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
    }
    *text = p;
    return negative ? -value : value;
}

void Start(void) {
    const char* args = GetCommandLineA();
    WNDCLASSA windowClass;
    MSG msg;
    int left, top, width, height;
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    /* Past the program's own name (quoted or not). */
    if (*args == '"') {
        for (++args; *args && *args != '"'; ++args) {
        }
        if (*args) {
            ++args;
        }
    } else {
        while (*args && *args != ' ') {
            ++args;
        }
    }
    left = NextNumber(&args);
    top = NextNumber(&args);
    width = NextNumber(&args);
    height = NextNumber(&args);
    ZeroMemory(&windowClass, sizeof(windowClass));
    windowClass.lpfnWndProc = CoverProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "CvrTestCover";
    windowClass.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    RegisterClassA(&windowClass);
    g_window = CreateWindowExA(0, "CvrTestCover", "Cover", WS_OVERLAPPEDWINDOW, left, top,
                               width > 0 ? width : 320, height > 0 ? height : 240, NULL, NULL,
                               windowClass.hInstance, NULL);
    if (!g_window) {
        Say("no window\n");
        ExitProcess(1);
    }
    ShowWindow(g_window, SW_SHOWNORMAL);
    UpdateWindow(g_window);
    CreateThread(NULL, 0, WatchInput, NULL, 0, NULL);
    Say("ready\n");
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ExitProcess(0);
}
