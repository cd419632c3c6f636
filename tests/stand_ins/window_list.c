/* Answers questions about the top-level windows of its Wine desktop for a test that drives a
 * program from outside (a Windows PE built with clang, no C runtime). It reads one question a
 * line from its input and answers each with one line, until its input ends or "quit":
 *   client TITLE    "client LEFT TOP RIGHT BOTTOM": the client area, in screen coordinates, of
 *                   the shown top-level window titled exactly TITLE; "client none" without one
 *   stacking TITLE  "stacking ok" when the shown window titled TITLE (a session window) has its
 *                   picture (class CvrSessionPicture, owned by it) as the nearest shown window
 *                   above it and every other shown window it owns above the picture; else
 *                   "stacking wrong: " and the shown windows from the top ("<" marks the ones it
 *                   owns, "*" the window itself), or "stacking none" without such a window.
 *   pointer         "pointer X Y CLASS LEFT TOP RIGHT BOTTOM HIT": where Windows has the pointer,
 *                   the window it finds there (its class and window rectangle) and that
 *                   window's hit-test answer (-99: none within 2 s); "pointer X Y none" when
 *                   it finds none.
 *   xids TITLE      "xids WINDOW OWNED...": the X windows (Wine's "whole" window of each, in
 *                   hexadecimal; 0 for none) of the shown window titled TITLE and then of the
 *                   shown windows it owns, in Windows' order from the lowest up; "xids none"
 *                   without such a window. A reader of the X stacking compares the display
 *                   with it.
 *   activate TITLE  "activate ok": the shown window titled TITLE brought to the top and made
 *                   the foreground window, as the system's task switcher does (Alt+Tab);
 *                   "activate none" without one.
 *   topmost TITLE   "topmost ok" when neither the shown window titled TITLE nor any window it
 *                   owns (shown or not) has the topmost style; else "topmost wrong:" and those
 *                   that have it (class name, "*" for the window itself); "topmost none"
 *                   without such a window.
 *   over A|B        "over ok" when the shown window titled A lies above the shown window titled
 *                   B and every shown window B owns; else "over wrong:" and the shown windows
 *                   from the top as "stacking" gives them; "over none" without either window.
 * Windows' own stacking order (GetTopWindow, GW_HWNDNEXT) is what it reads. */
#include <windows.h>

static HANDLE g_out;

static void Say(const char* text) {
    DWORD written = 0;
    WriteFile(g_out, text, lstrlenA(text), &written, NULL);
}

/* The next input line without its end (at most size - 1 bytes); FALSE at the input's end. */
static BOOL ReadLine(char* line, int size) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    int length = 0;
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, NULL) || got == 0) {
            line[length] = 0;
            return length > 0;
        }
        if (c == '\n') {
            break;
        }
        if (c != '\r' && length < size - 1) {
            line[length++] = c;
        }
    }
    line[length] = 0;
    return TRUE;
}

struct Find {
    const char* title;
    HWND found;
};

static BOOL CALLBACK FindShown(HWND window, LPARAM parameter) {
    struct Find* find = (struct Find*)parameter;
    char title[256];
    if (!IsWindowVisible(window) || !GetWindowTextA(window, title, sizeof(title)) ||
        lstrcmpA(title, find->title) != 0) {
        return TRUE;
    }
    find->found = window;
    return FALSE;
}

static HWND Shown(const char* title) {
    struct Find find = {title, NULL};
    EnumWindows(FindShown, (LPARAM)&find);
    return find.found;
}

static void Client(const char* title) {
    HWND window = Shown(title);
    RECT r;
    POINT corner = {0, 0};
    char text[96];
    if (!window || !GetClientRect(window, &r) || !ClientToScreen(window, &corner)) {
        Say("client none\n");
        return;
    }
    wsprintfA(text, "client %d %d %d %d\n", corner.x, corner.y, corner.x + r.right,
              corner.y + r.bottom);
    Say(text);
}

static BOOL IsPicture(HWND window) {
    char name[64];
    return GetClassNameA(window, name, sizeof(name)) && lstrcmpA(name, "CvrSessionPicture") == 0;
}

static void Stacking(const char* title) {
    /* Static: a large stack frame would need the C runtime's stack probe. */
    static HWND order[256];
    static char text[4096];
    HWND session = Shown(title);
    int count = 0, self = -1, picture = -1, i;
    BOOL right = TRUE;
    char line[160];
    if (!session) {
        Say("stacking none\n");
        return;
    }
    for (HWND z = GetTopWindow(NULL); z && count < 256; z = GetWindow(z, GW_HWNDNEXT)) {
        if (IsWindowVisible(z)) {
            if (z == session) {
                self = count;
            }
            order[count++] = z;
        }
    }
    if (self > 0 && GetWindow(order[self - 1], GW_OWNER) == session && IsPicture(order[self - 1])) {
        picture = self - 1;
    }
    right = picture >= 0;
    for (i = 0; right && i < count; ++i) {
        if (i != picture && GetWindow(order[i], GW_OWNER) == session && i > picture) {
            right = FALSE; /* a window of the session (a bar) under its picture */
        }
    }
    if (right) {
        Say("stacking ok\n");
        return;
    }
    lstrcpyA(text, "stacking wrong:");
    for (i = 0; i < count && lstrlenA(text) < (int)sizeof(text) - 200; ++i) {
        char name[64] = "";
        RECT r;
        GetClassNameA(order[i], name, sizeof(name));
        GetWindowRect(order[i], &r);
        wsprintfA(line, " %s%s(%d,%d %dx%d)", order[i] == session ? "*" : "",
                  GetWindow(order[i], GW_OWNER) == session ? "<" : "", r.left, r.top,
                  r.right - r.left, r.bottom - r.top);
        lstrcatA(text, line);
        lstrcatA(text, name);
    }
    lstrcatA(text, "\n");
    Say(text);
}

static void Pointer(void) {
    POINT at = {0, 0};
    HWND window;
    RECT r;
    char name[64] = "";
    char text[192];
    DWORD_PTR hit = 0;
    GetCursorPos(&at);
    window = WindowFromPoint(at);
    if (!window || !GetWindowRect(window, &r)) {
        wsprintfA(text, "pointer %d %d none\n", at.x, at.y);
        Say(text);
        return;
    }
    GetClassNameA(window, name, sizeof(name));
    if (!SendMessageTimeoutA(window, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y), SMTO_ABORTIFHUNG,
                             2000, &hit)) {
        hit = (DWORD_PTR)-99; /* no answer within 2 s */
    }
    wsprintfA(text, "pointer %d %d %s %d %d %d %d %d\n", at.x, at.y, name, r.left, r.top, r.right,
              r.bottom, (int)hit);
    Say(text);
}

static void SayXWindow(HWND window) {
    char text[32];
    wsprintfA(text, " %lx", (unsigned long)(ULONG_PTR)GetPropA(window, "__wine_x11_whole_window"));
    Say(text);
}

static void XWindows(const char* title) {
    static HWND owned[256];
    HWND session = Shown(title);
    int count = 0;
    if (!session) {
        Say("xids none\n");
        return;
    }
    Say("xids");
    SayXWindow(session);
    for (HWND z = GetWindow(session, GW_HWNDPREV); z && count < 256;
         z = GetWindow(z, GW_HWNDPREV)) {
        if (IsWindowVisible(z) && GetWindow(z, GW_OWNER) == session) {
            owned[count++] = z;
        }
    }
    /* Owned windows under their owner come last: they are wrong, and the reader says so. */
    for (HWND z = GetWindow(session, GW_HWNDNEXT); z && count < 256;
         z = GetWindow(z, GW_HWNDNEXT)) {
        if (IsWindowVisible(z) && GetWindow(z, GW_OWNER) == session) {
            owned[count++] = z;
        }
    }
    for (int i = 0; i < count; ++i) {
        SayXWindow(owned[i]);
    }
    Say("\n");
}

static void Topmost(const char* title) {
    static char text[2048];
    HWND session = Shown(title);
    if (!session) {
        Say("topmost none\n");
        return;
    }
    lstrcpyA(text, "topmost wrong:");
    for (HWND z = GetTopWindow(NULL); z; z = GetWindow(z, GW_HWNDNEXT)) {
        if ((z == session || GetWindow(z, GW_OWNER) == session) &&
            (GetWindowLongA(z, GWL_EXSTYLE) & WS_EX_TOPMOST) &&
            lstrlenA(text) < (int)sizeof(text) - 80) {
            char name[64] = "";
            GetClassNameA(z, name, sizeof(name));
            lstrcatA(text, z == session ? " *" : " ");
            lstrcatA(text, name);
        }
    }
    if (lstrcmpA(text, "topmost wrong:") == 0) {
        Say("topmost ok\n");
        return;
    }
    lstrcatA(text, "\n");
    Say(text);
}

static void Over(char* titles) {
    static char text[4096];
    char* bar = titles;
    HWND above, session;
    BOOL seen = FALSE, right = TRUE;
    while (*bar && *bar != '|') {
        ++bar;
    }
    if (!*bar) {
        Say("unknown question\n");
        return;
    }
    *bar = 0;
    above = Shown(titles);
    session = Shown(bar + 1);
    if (!above || !session) {
        Say("over none\n");
        return;
    }
    lstrcpyA(text, "over wrong:");
    for (HWND z = GetTopWindow(NULL); z; z = GetWindow(z, GW_HWNDNEXT)) {
        char name[64] = "";
        if (!IsWindowVisible(z)) {
            continue;
        }
        if (z == above) {
            seen = TRUE;
        } else if (!seen && (z == session || GetWindow(z, GW_OWNER) == session)) {
            right = FALSE; /* the session or a window of it above the other window */
        }
        GetClassNameA(z, name, sizeof(name));
        if (lstrlenA(text) < (int)sizeof(text) - 80) {
            lstrcatA(text, " ");
            lstrcatA(text, z == session ? "*" : GetWindow(z, GW_OWNER) == session ? "<" : "");
            lstrcatA(text, z == above ? "!" : "");
            lstrcatA(text, name);
        }
    }
    if (right) {
        Say("over ok\n");
        return;
    }
    lstrcatA(text, "\n");
    Say(text);
}

static void Activate(const char* title) {
    HWND window = Shown(title);
    if (!window) {
        Say("activate none\n");
        return;
    }
    SwitchToThisWindow(window, TRUE);
    SetForegroundWindow(window);
    Say("activate ok\n");
}

void Start(void) {
    static char line[512];
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    Say("ready\n");
    while (ReadLine(line, sizeof(line))) {
        if (lstrcmpA(line, "quit") == 0) {
            break;
        }
        if (line[0] == 'c' && lstrlenA(line) > 7 && line[6] == ' ') {
            Client(line + 7);
        } else if (line[0] == 's' && lstrlenA(line) > 9 && line[8] == ' ') {
            Stacking(line + 9);
        } else if (line[0] == 'x' && lstrlenA(line) > 5 && line[4] == ' ') {
            XWindows(line + 5);
        } else if (line[0] == 'a' && lstrlenA(line) > 9 && line[8] == ' ') {
            Activate(line + 9);
        } else if (line[0] == 't' && lstrlenA(line) > 8 && line[7] == ' ') {
            Topmost(line + 8);
        } else if (line[0] == 'o' && lstrlenA(line) > 5 && line[4] == ' ') {
            Over(line + 5);
        } else if (lstrcmpA(line, "pointer") == 0) {
            Pointer();
        } else {
            Say("unknown question\n");
        }
    }
    ExitProcess(0);
}
