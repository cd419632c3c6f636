// Checks between the steps of remote_client_app_test.sh, which starts and stops cvrwinclt
// itself: each test is one step, run on its own by the script.
#include "wine_gtest.h"

#include "client_steps.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const auto& kMainClass = kClientMainClass;

class ClientApp : public ClientStepTest {};

BOOL CALLBACK CollectMainWindow(HWND window, LPARAM list) {
    WCHAR name[128] = {};
    GetClassNameW(window, name, 128);
    if (lstrcmpW(name, kMainClass) == 0) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> MainWindows() {
    std::vector<HWND> found;
    EnumWindows(CollectMainWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string Folder() {
    char appData[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
    return std::string(appData) + "\\Corvane Remote Client";
}

// A shown main window (a hidden one may be that of an instance in its shutdown).
HWND ShownMainWindow() {
    for (HWND w : MainWindows()) {
        if (IsWindowVisible(w)) {
            return w;
        }
    }
    return nullptr;
}

// Each main window with its process (program, running or ended), thread and visibility: whose
// window a wrong count saw.
std::string DescribeMainWindows(const std::vector<HWND>& windows) {
    std::string text;
    for (HWND w : windows) {
        DWORD pid = 0;
        const DWORD tid = GetWindowThreadProcessId(w, &pid);
        const char* state = "gone";
        char program[MAX_PATH] = "?";
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
            DWORD code = 0;
            state =
                GetExitCodeProcess(process, &code) && code == STILL_ACTIVE ? "running" : "ended";
            DWORD size = MAX_PATH;
            QueryFullProcessImageNameA(process, 0, program, &size);
            CloseHandle(process);
        }
        char line[MAX_PATH + 160];
        snprintf(line, sizeof(line), "\n  window %p: process %04lx %s (%s), thread %04lx, %s", w,
                 static_cast<unsigned long>(pid), program, state, static_cast<unsigned long>(tid),
                 IsWindowVisible(w) ? "shown" : "hidden");
        text += line;
    }
    return text;
}

// What an earlier run of this test left in the program's folder goes: a client ended by force
// keeps its stamped session log, which the last step would take for this run's.
TEST_F(ClientApp, ForgetEarlierRuns) {
    const std::string folder = Folder();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\2*_win_client.txt").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string path = folder + "\\" + found.cFileName;
            EXPECT_TRUE(DeleteFileA(path.c_str())) << path;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
}

TEST_F(ClientApp, WaitForMainWindow) {
    HWND main = nullptr;
    for (int i = 0; i < 600 && !main; ++i) {
        main = ShownMainWindow();
        if (!main) {
            Sleep(100);
        }
    }
    ASSERT_NE(main, nullptr) << "no main window shown within 60 s";
    WCHAR title[64] = {};
    GetWindowTextW(main, title, 64);
    EXPECT_EQ(lstrcmpW(title, L"Corvane Remote"), 0);
    // The window exists before its dialog set-up has given it its size: wait for that (bounded).
    RECT client = {};
    for (int i = 0; i < 100; ++i) {
        GetClientRect(main, &client);
        if (client.right == 700 && client.bottom == 434) {
            break;
        }
        Sleep(100);
    }
    EXPECT_EQ(client.right, 700);
    EXPECT_EQ(client.bottom, 434);
}

TEST_F(ClientApp, OneInstanceRuns) {
    std::vector<HWND> windows = MainWindows();
    ASSERT_EQ(windows.size(), 1u) << DescribeMainWindows(windows);
    EXPECT_TRUE(IsWindowVisible(windows[0]));
    printf("[ INFO     ] main window in front after the second start: %s\n",
           GetForegroundWindow() == windows[0] ? "yes" : "no");
}

// No main window shows for CVR_WATCH_SECONDS seconds: a start waits while an instance is still
// in its shutdown.
TEST_F(ClientApp, NoMainWindowShows) {
    const char* seconds = getenv("CVR_WATCH_SECONDS");
    ASSERT_NE(seconds, nullptr) << "CVR_WATCH_SECONDS names how long to watch";
    const DWORD watchMs = static_cast<DWORD>(atoi(seconds)) * 1000;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < watchMs) {
        if (HWND shown = ShownMainWindow()) {
            FAIL() << "a main window showed " << (GetTickCount() - start)
                   << " ms into the watch, with the earlier instance still in its shutdown: "
                      "the new start ran beside it"
                   << DescribeMainWindows({shown});
        }
        Sleep(100);
    }
}

TEST_F(ClientApp, CloseMainWindow) {
    CloseClientMainWindow();
}

// The main window is gone (or no longer shown) after its close: the program is in its shutdown.
TEST_F(ClientApp, MainWindowGone) {
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
        const std::vector<HWND> windows = MainWindows();
        gone = std::none_of(windows.begin(), windows.end(),
                            [](HWND w) { return IsWindowVisible(w) != FALSE; });
        if (!gone) {
            Sleep(50);
        }
    }
    EXPECT_TRUE(gone) << "the main window stayed for 30 s after its close";
}

TEST_F(ClientApp, ExitCopyWritten) {
    const std::string folder = Folder();
    const std::string copy = folder + "\\win_client.txt";
    HANDLE file = CreateFileA(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << copy;
    FILETIME written = {}, now = {};
    GetFileTime(file, nullptr, nullptr, &written);
    GetSystemTimeAsFileTime(&now);
    std::string text;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &n, nullptr) && n > 0) {
        text.append(chunk, n);
    }
    CloseHandle(file);
    ULARGE_INTEGER w = {{written.dwLowDateTime, written.dwHighDateTime}};
    ULARGE_INTEGER t = {{now.dwLowDateTime, now.dwHighDateTime}};
    EXPECT_LT(t.QuadPart - w.QuadPart, 300ULL * 10000000ULL) << "an old copy";
    EXPECT_NE(text.find("Start to launch cvr windows client"), std::string::npos) << text;
    EXPECT_NE(text.find("exit application"), std::string::npos) << text;
    EXPECT_NE(text.find("g_exitCode: [23]"), std::string::npos) << text;
    // The last run to end is the start made during the first one's shutdown: it waited for the
    // first's end and ran as the one instance, not beside it.
    EXPECT_EQ(text.find("starting beside"), std::string::npos) << text;
    // The stamped session logs are gone (the second start never made one).
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\2*_win_client.txt").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
}

}  // namespace
