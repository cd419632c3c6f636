// Crash dumps: a crashing child process (this program, run for the CrashChild test) leaves a
// minidump named after the moment in the given folder, and a line in its log, whatever way it
// crashes; a second crash adds a second dump. The filter's gate between threads that crash at
// the same time.
#include "wine_gtest.h"
#include "test_text.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crash_dump.h"
#include "core/log.h"
#include "core/str_ext.h"
#include "library_thread.h"
#include "x_display.h"

namespace {

constexpr WCHAR kChildVariable[] = L"CVR_CRASH_FOLDER";
constexpr WCHAR kRoadVariable[] = L"CVR_CRASH_ROAD";

std::u16string MakeTempFolder(const char16_t* stem) {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    WCHAR name[64];
    wsprintfW(name, L"%u_%u", GetCurrentProcessId(), GetTickCount());
    std::u16string folder = StrExt::FromWide(temp) + stem + StrExt::FromWide(name);
    CreateDirectoryW(W(folder), nullptr);
    return folder;
}

std::set<std::string> Files(const std::u16string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(W(folder + u"\\*"), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::string name = StrExt::ToUtf8(StrExt::FromWide(found.cFileName));
        if (name != "." && name != "..") {
            names.insert(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string Head(const std::u16string& path, DWORD count) {
    HANDLE file =
        CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string bytes(count, '\0');
    DWORD got = 0;
    ReadFile(file, &bytes[0], count, &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

void RemoveFolder(const std::u16string& folder) {
    for (const auto& name : Files(folder)) {
        DeleteFileW(W(folder + u"\\" + StrExt::FromUtf8(name)));
    }
    RemoveDirectoryW(W(folder));
}

// Starts this program for the CrashChild test, crashing the way `road` names; returns the
// child's process handle (null when it did not start).
HANDLE StartCrashingChild(const std::u16string& folder, const char16_t* road) {
    SetEnvironmentVariableW(kChildVariable, W(folder));
    SetEnvironmentVariableW(kRoadVariable, W(std::u16string(road)));
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::u16string program = StrExt::FromWide(exe);
    if (program.size() < 3 || program.compare(program.size() - 3, 3, u".so") != 0) {
        program += u".so";  // the Winelib program beside its launcher
    }
    std::u16string command = u"\"" + program + u"\" --gtest_filter=CrashChild.Crash";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, const_cast<WCHAR*>(W(command)), nullptr, nullptr, FALSE,
                                  0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    SetEnvironmentVariableW(kRoadVariable, nullptr);
    if (!started) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Waits for a crashing child; returns its exit code (or 0xFFFFFFFF).
DWORD WaitForCrashingChild(HANDLE process, DWORD ms = 120000) {
    if (!process) {
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        TerminateProcess(process, 1);
        ADD_FAILURE() << "the crashing child did not end within " << ms / 1000 << " s";
    }
    CloseHandle(process);
    return code;
}

// Runs a child that crashes with an access violation on a thread of its own.
DWORD RunCrashingChild(const std::u16string& folder) {
    return WaitForCrashingChild(StartCrashingChild(folder, u"access"));
}

// The ways a program crashes. The "library" roads crash on a thread that a library started
// itself (as a decoder's or a renderer's workers are): a thread the system does not run, which
// calls nothing of it.
void AccessViolation() {
    volatile int* volatile nowhere = nullptr;  // read and written at run time
    *nowhere = 1;
}
void UncaughtException() {
    throw std::runtime_error("nobody catches this");
}
// A crash under frames that own objects (their destructors would run in an unwinding).
__attribute__((noinline)) void AccessWithObjects() {
    std::string text(100, 'x');
    std::vector<int> numbers(10);
    AccessViolation();
    numbers[0] = static_cast<int>(text.size());
}
// A crash in a window procedure, under the system's message dispatch (as the client's windows
// crash on their thread).
LRESULT CALLBACK CrashingWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER) {
        AccessWithObjects();
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
void AccessInWindowProc() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = CrashingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"CvrCrashingWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"CvrCrashingWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    PostMessageW(window, WM_USER, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
}
// Deeper than any thread's stack reaches.
int Deeper(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth > (1 << 30) ? 0 : Deeper(depth + 1) + frame[0];
}
// An X error that Wine's X11 driver does not expect, with Wine's driver loaded (a window made):
// Xlib's own handler ends the program through exit(1).
void UnexpectedXError() {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    (void)window;
    DisplayErrorNow();
}
using Crash = void (*)();
struct CrashRoad {
    const char16_t* name;
    Crash crash;
    bool libraryThread;
};
const CrashRoad kCrashRoads[] = {
    {u"access", &AccessViolation, false},
    {u"access-objects", &AccessWithObjects, false},
    {u"access-window", &AccessInWindowProc, false},
    {u"abort", [] { abort(); }, false},
    {u"uncaught", &UncaughtException, false},
    {u"overflow", [] { Deeper(0); }, false},
    {u"library-access", &AccessViolation, true},
    {u"library-abort", [] { abort(); }, true},
    {u"library-uncaught", &UncaughtException, true},
    {u"exit", [] { exit(3); }, false},
    {u"library-exit", [] { exit(3); }, true},
    {u"x-error", &UnexpectedXError, false},
};

DWORD WINAPI CrashOnSystemThread(void* road) {
    static_cast<const CrashRoad*>(road)->crash();
    return 0;
}
void* CrashOnLibraryThread(void* road) {
    static_cast<const CrashRoad*>(road)->crash();
    return nullptr;
}

TEST(CrashChild, Crash) {
    WCHAR folder[1024];
    WCHAR road[64] = L"access";
    if (GetEnvironmentVariableW(kChildVariable, folder, 1024) == 0) {
        GTEST_SKIP() << "runs only as the crashing child";
    }
    GetEnvironmentVariableW(kRoadVariable, road, 64);
    const std::u16string name = StrExt::FromWide(road);
    const CrashRoad* chosen = nullptr;
    for (const CrashRoad& r : kCrashRoads) {
        chosen = name == r.name ? &r : chosen;
    }
    ASSERT_NE(chosen, nullptr) << StrExt::ToUtf8(name);
    ASSERT_EQ(g_logManager.AddFileLogger(W(StrExt::FromWide(folder) + u"\\child.log")), 0);
    // Dumps written side by side on a busy machine take longer than the program's bound.
    ASSERT_TRUE(InstallCrashDumpFilter(StrExt::FromWide(folder), 5 * kCrashDumpWaitMs / 2));
    CVR_LOG("crashing: %s", StrExt::ToUtf8(name).c_str());
    // The crash comes on a thread of its own, whose stack holds no test-framework frames.
    if (chosen->libraryThread) {
        ASSERT_TRUE(StartLibraryThread(CrashOnLibraryThread, const_cast<CrashRoad*>(chosen)));
        Sleep(INFINITE);
    }
    HANDLE crasher =
        CreateThread(nullptr, 0, CrashOnSystemThread, const_cast<CrashRoad*>(chosen), 0, nullptr);
    ASSERT_NE(crasher, nullptr);
    WaitForSingleObject(crasher, INFINITE);
}

// The system's crash handling after the filter: no debugger for this test's children. The
// filter hands the crash on, and an interactive debugger (Wine's crash dialog) would keep the
// crashed child alive; with an automatic start of a debugger that cannot start, the system ends
// the child with the exception's code, as a crash ends without a debugger on Windows.
class NoCrashDebugger {
public:
    NoCrashDebugger() {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        Save(L"Debugger", debugger_, hadDebugger_);
        Save(L"Auto", autoStart_, hadAuto_);
        Set(L"Debugger", L"");
        Set(L"Auto", L"1");
    }
    ~NoCrashDebugger() {
        if (!key_) {
            return;
        }
        Restore(L"Debugger", debugger_, hadDebugger_);
        Restore(L"Auto", autoStart_, hadAuto_);
        RegCloseKey(key_);
    }
    bool ready() const { return key_ != nullptr; }

private:
    static constexpr WCHAR kKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
    void Save(const WCHAR* name, std::vector<BYTE>& value, bool& had) {
        DWORD size = 0;
        had = RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        if (had) {
            value.resize(size + sizeof(WCHAR));
            RegQueryValueExW(key_, name, nullptr, nullptr, value.data(), &size);
            value.resize(size);
        }
    }
    void Set(const WCHAR* name, const WCHAR* text) {
        RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
    }
    void Restore(const WCHAR* name, const std::vector<BYTE>& value, bool had) {
        if (had) {
            RegSetValueExW(key_, name, 0, REG_SZ, value.data(), DWORD(value.size()));
        } else {
            RegDeleteValueW(key_, name);
        }
    }
    HKEY key_ = nullptr;
    std::vector<BYTE> debugger_, autoStart_;
    bool hadDebugger_ = false, hadAuto_ = false;
};

TEST(CrashDump, TwoCrashesLeaveTwoDumps) {
    NoCrashDebugger noDebugger;
    ASSERT_TRUE(noDebugger.ready());
    std::u16string folder = MakeTempFolder(u"cvr crash ");
    const std::regex name(R"(cvu_crash_\d{8}_\d{6}_\d{3}(_\d+)?\.mdmp)");
    for (size_t crash = 1; crash <= 2; ++crash) {
        DWORD code = RunCrashingChild(folder);
        EXPECT_EQ(code, DWORD(EXCEPTION_ACCESS_VIOLATION)) << std::hex << code;
        std::set<std::string> files = Files(folder);
        files.erase("child.log");  // the child's log, beside its dumps
        ASSERT_EQ(files.size(), crash);
        for (const auto& file : files) {
            EXPECT_TRUE(std::regex_match(file, name)) << file;
            EXPECT_EQ(Head(folder + u"\\" + StrExt::FromUtf8(file), 4), "MDMP") << file;
        }
    }
    RemoveFolder(folder);
}

// A dump the writer has finished: its file is closed (the writer holds it open for writing
// until then) and begins with the minidump signature.
bool Complete(const std::u16string& path) {
    HANDLE file =
        CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char head[4] = {};
    DWORD got = 0;
    ReadFile(file, head, 4, &got, nullptr);
    CloseHandle(file);
    return got == 4 && std::string(head, 4) == "MDMP";
}

size_t CompleteDumps(const std::u16string& folder) {
    size_t count = 0;
    for (const auto& name : Files(folder)) {
        count += Complete(folder + u"\\" + StrExt::FromUtf8(name)) ? 1 : 0;
    }
    return count;
}

// Every way of crashing (and a library's exit()) leaves its dump and says so in the log: the
// kind (the exception, the signal, the exit) and the dump's name.
TEST(CrashDump, EveryRoadOfACrashLeavesItsDumpAndALogLine) {
    NoCrashDebugger noDebugger;
    ASSERT_TRUE(noDebugger.ready());
    struct Row {
        const char16_t* road;
        const char* kind;  // in the log line
        const char* more;  // in the log too, when not null
    };
    constexpr char kCrashed[] = "the program crashed: ";
    constexpr char kUncaught[] = "uncaught C++ exception: std::runtime_error: nobody catches this";
    const Row rows[] = {
        {u"access", "exception 0xC0000005 (writing address 0x0)", nullptr},
        {u"access-objects", "exception 0xC0000005 (writing address 0x0)", nullptr},
        {u"access-window", "exception 0xC0000005 (writing address 0x0)", nullptr},
        {u"abort", "exception 0x80000101", nullptr},
        {u"uncaught", "exception 0x80000101", kUncaught},
        {u"overflow", "exception 0xC00000FD", nullptr},
        {u"library-access", "signal 11 (SIGSEGV)", nullptr},
        {u"library-abort", "signal 6 (SIGABRT)", nullptr},
        {u"library-uncaught", "signal 6 (SIGABRT)", kUncaught},
        // Not crashes, but ends without a word all the same: a library's exit().
        {u"exit", "the program ends through exit(3), not its own end", nullptr},
        {u"library-exit", "the program ends through exit(3), not its own end", nullptr},
        {u"x-error", "the program ends through exit(1), not its own end",
         "after an X error the display driver did not expect: error 3 (BadWindow), request 8.0"},
    };
    const std::regex dumpName(R"(cvu_crash_\d{8}_\d{6}_\d{3}(_\d+)?\.mdmp)");
    // Three children crash side by side at a time (a dump takes up to a minute on a busy
    // machine, and more when many are written at once).
    constexpr size_t kSideBySide = 3;
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    std::vector<std::u16string> folders(count);
    std::vector<HANDLE> children(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
        if (i % kSideBySide == 0) {
            for (size_t k = i; k < count && k < i + kSideBySide; ++k) {
                folders[k] =
                    MakeTempFolder((u"cvr road " + std::u16string(rows[k].road) + u" ").c_str());
                children[k] = StartCrashingChild(folders[k], rows[k].road);
                ASSERT_NE(children[k], nullptr);
            }
        }
        const Row& row = rows[i];
        const std::u16string& folder = folders[i];
        const std::string road = StrExt::ToUtf8(row.road);
        SCOPED_TRACE(road);
        // (Its exit code says little: where Wine cannot get the exception to the filter it ends
        // the crashed thread only, and the child's main thread ends the child normally.)
        const DWORD code = WaitForCrashingChild(children[i], 400000);
        std::string dump;
        for (const auto& file : Files(folder)) {
            if (std::regex_match(file, dumpName)) {
                EXPECT_TRUE(dump.empty()) << "a second dump: " << file;
                dump = file;
            }
        }
        EXPECT_FALSE(dump.empty()) << "no dump (exit code 0x" << std::hex << code << ")";
        if (!dump.empty()) {
            EXPECT_TRUE(Complete(folder + u"\\" + StrExt::FromUtf8(dump))) << dump;
        }
        const std::string log = Head(folder + u"\\child.log", 1 << 20);
        EXPECT_NE(log.find("crashing: " + road), std::string::npos) << log;
        const bool crash = std::string(row.kind).compare(0, 4, "the ") != 0;
        const size_t line = log.find(crash ? kCrashed : row.kind);
        EXPECT_NE(line, std::string::npos) << "no crash line in the log:\n" << log;
        if (line != std::string::npos) {
            const std::string text = log.substr(line, log.find('\n', line) - line);
            EXPECT_NE(text.find(row.kind), std::string::npos) << text;
            if (!dump.empty()) {
                EXPECT_NE(text.find(dump), std::string::npos) << text;
            }
        }
        if (row.more) {
            EXPECT_NE(log.find(row.more), std::string::npos) << log;
        }
        RemoveFolder(folder);
    }
}

// A crashing thread: the filter, then what it left behind when it handed the crash on.
struct Crasher {
    std::u16string folder;
    HANDLE thread = nullptr;
    size_t dumpsAtReturn = 0;
    size_t completeAtReturn = 0;
    LONG result = 0;

    static DWORD WINAPI Run(void* self) {
        auto* crasher = static_cast<Crasher*>(self);
        crasher->result = CrashDumpFilter(nullptr);
        crasher->dumpsAtReturn = Files(crasher->folder).size();
        crasher->completeAtReturn = CompleteDumps(crasher->folder);
        return 0;
    }
    void Start() {
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    // The filter waits at most its bound (two minutes) for a dump.
    void Join() {
        ASSERT_EQ(WaitForSingleObject(thread, 300000), WAIT_OBJECT_0) << "the filter hung";
        CloseHandle(thread);
        EXPECT_EQ(result, EXCEPTION_CONTINUE_SEARCH);
    }
};

template <typename Condition>
bool WaitFor(Condition condition, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 20) {
        if (condition()) {
            return true;
        }
        Sleep(20);
    }
    return condition();
}

TEST(CrashDump, TheGateLetsOneThreadWriteAndTheOthersWait) {
    struct Row {
        const char* name;
        DWORD firstWaitMs;        // the first filter's bound
        bool secondWhileWriting;  // the second crash comes while the first dump is written
        size_t dumpsAtSecondReturn;
    };
    const Row rows[] = {
        // The second thread waits for the first dump instead of handing its crash on to the
        // system, which could end the process in the middle of that dump.
        {"a second crash while the first dump is written", kCrashDumpWaitMs, true, 1},
        // The first filter stopped waiting; the writer's late answer is not the second's.
        {"a second crash after a first that stopped waiting", 1, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string folder = MakeTempFolder(u"cvr gate ");
        ASSERT_TRUE(InstallCrashDumpFilter(folder, row.firstWaitMs));
        Crasher first{folder}, second{folder};
        first.Start();
        if (row.secondWhileWriting) {
            ASSERT_TRUE(WaitFor([&] { return !Files(folder).empty(); }, 120000))
                << "no dump was started";
            ASSERT_EQ(CompleteDumps(folder), 0u) << "the dump was written before the test looked";
            second.Start();
        } else {
            first.Join();
            ASSERT_TRUE(WaitFor([&] { return CompleteDumps(folder) == 1; }, 300000))
                << "the first dump was not finished";
            // Installing again while a dump is written is refused; it is over when the gate
            // opens.
            ASSERT_TRUE(WaitFor([&] { return InstallCrashDumpFilter(folder); }, 10000));
            second.Start();
        }
        second.Join();
        EXPECT_EQ(second.dumpsAtReturn, row.dumpsAtSecondReturn);
        EXPECT_EQ(second.completeAtReturn, row.dumpsAtSecondReturn)
            << "the second thread handed its crash on while a dump was being written";
        if (row.secondWhileWriting) {
            first.Join();
            EXPECT_EQ(first.completeAtReturn, 1u);
        }
        ASSERT_TRUE(WaitFor([&] { return InstallCrashDumpFilter(folder); }, 300000));
        RemoveFolder(folder);
    }
}

TEST(CrashDump, ADumpOfTheSameMomentDoesNotReplaceTheFirst) {
    std::u16string folder = MakeTempFolder(u"cvr dump ");
    SYSTEMTIME moment = {2010, 9, 3, 15, 14, 30, 0, 7};
    std::u16string first = WriteCrashDump(folder, moment, nullptr, GetCurrentThreadId());
    std::u16string second = WriteCrashDump(folder, moment, nullptr, GetCurrentThreadId());
    EXPECT_EQ(StrExt::ToUtf8(first),
              StrExt::ToUtf8(folder + u"\\cvu_crash_20100915_143000_007.mdmp"));
    EXPECT_EQ(StrExt::ToUtf8(second),
              StrExt::ToUtf8(folder + u"\\cvu_crash_20100915_143000_007_1.mdmp"));
    EXPECT_EQ(Head(first, 4), "MDMP");
    EXPECT_EQ(Head(second, 4), "MDMP");
    EXPECT_TRUE(WriteCrashDump(folder + u"\\missing", moment, nullptr, 0).empty());
    RemoveFolder(folder);
}

}  // namespace
