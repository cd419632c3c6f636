// Stands in for the client in the setup program's tests: appends one line to the file named by
// CVR_STAND_IN_LOG, "<command line>|<current directory>", and ends.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    WCHAR log_path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"CVR_STAND_IN_LOG", log_path, MAX_PATH)) {
        return 2;
    }
    WCHAR line[4096] = {};
    WCHAR directory[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, directory);
    wsprintfW(line, L"%s|%s\n", GetCommandLineW(), directory);
    char bytes[8192] = {};
    int length = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, nullptr, nullptr);
    HANDLE file = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    DWORD written = 0;
    WriteFile(file, bytes, DWORD(length > 0 ? length - 1 : 0), &written, nullptr);
    CloseHandle(file);
    return 0;
}
