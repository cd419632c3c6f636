/* Holds the Wine desktop for a whole test run (a Windows PE built with clang, no C runtime).
 * Wine closes a desktop about a second after its last program ended and starts its desktop
 * process again for the next one, with a wait of its own of at most 10 s; a program that starts
 * while the old desktop is closing, or whose new desktop process is slower than that, makes no
 * windows at all. This program opens the desktop, waits (bounded) until the desktop process has
 * taken over the desktop window, writes "ready" to its output and then only waits to be ended,
 * so that every test program of the run finds the same desktop. Exit code 1: the desktop window
 * never got its desktop process within the bound given as the only argument in seconds. */
#include <windows.h>

static void Say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, NULL);
}

static DWORD BoundMs(void) {
    const char* line = GetCommandLineA();
    const char* last = line;
    DWORD seconds = 0;
    for (const char* p = line; *p; ++p) {
        if (*p == ' ') {
            last = p + 1;
        }
    }
    for (const char* p = last; *p >= '0' && *p <= '9'; ++p) {
        seconds = seconds * 10 + (DWORD)(*p - '0');
    }
    return (seconds ? seconds : 120) * 1000;
}

void Start(void) {
    const DWORD bound = BoundMs();
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(GetDesktopWindow(), &owner);
        if (owner != 0 && owner != GetCurrentProcessId()) {
            break;
        }
        if (GetTickCount() - start > bound) {
            Say("desktop-keeper: the desktop window has no desktop process\n");
            ExitProcess(1);
        }
        Sleep(50);
    }
    Say("ready\n");
    for (;;) {
        Sleep(INFINITE);
    }
}
