/* A stand-in program (a Windows PE built with clang, no C runtime): appends its command line
 * and current directory, as UTF-8 lines "cmd=..." and "cwd=...", to the file named by the
 * environment variable CVR_RECORD_FILE ("recorded.txt" beside the program when it is not
 * set: a program started with another user's environment block), then exits with 0. The tests
 * install it as the log sender and as the mailto: handler. */
#include <windows.h>

static void Append(HANDLE file, const WCHAR* prefix, const WCHAR* text) {
    static char buffer[65536];
    int length = WideCharToMultiByte(CP_UTF8, 0, prefix, -1, buffer, sizeof(buffer), 0, 0);
    int more = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer + length - 1,
                                   sizeof(buffer) - length, 0, 0);
    DWORD written;
    if (length > 0 && more > 0) {
        buffer[length - 1 + more - 1] = '\n';
        WriteFile(file, buffer, length - 1 + more, &written, 0);
    }
}

void Start(void) {
    static WCHAR path[1024];
    static WCHAR cwd[1024];
    if (GetEnvironmentVariableW(L"CVR_RECORD_FILE", path, 1024) == 0) {
        DWORD length = GetModuleFileNameW(0, path, 1000);
        while (length > 0 && path[length - 1] != '\\') {
            --length;
        }
        lstrcpyW(path + length, L"recorded.txt");
    }
    {
        HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                                  OPEN_ALWAYS, 0, 0);
        if (file != INVALID_HANDLE_VALUE) {
            GetCurrentDirectoryW(1024, cwd);
            Append(file, L"cmd=", GetCommandLineW());
            Append(file, L"cwd=", cwd);
            CloseHandle(file);
        }
    }
    ExitProcess(0);
}
