// Crash dumps: a crashing child process (this program, run for the CrashChild test) leaves a
// minidump named after the moment in the given folder; a second crash adds a second dump. The
// filter's gate between threads that crash at the same time.
#include "wine_gtest.h"
#include "test_text.h"

#include <windows.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/crash_dump.h"
#include "core/str_ext.h"

namespace {

constexpr WCHAR kChildVariable[] = L"CVR_CRASH_FOLDER";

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

// Starts this program for the CrashChild test; returns its exit code (or 0xFFFFFFFF).
DWORD RunCrashingChild(const std::u16string& folder) {
    SetEnvironmentVariableW(kChildVariable, W(folder));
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
    if (!started) {
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
        ADD_FAILURE() << "the crashing child did not end within 120 s";
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

DWORD WINAPI CrashNow(void*) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

TEST(CrashChild, Crash) {
    WCHAR folder[1024];
    if (GetEnvironmentVariableW(kChildVariable, folder, 1024) == 0) {
        GTEST_SKIP() << "runs only as the crashing child";
    }
    ASSERT_TRUE(InstallCrashDumpFilter(StrExt::FromWide(folder)));
    // The crash comes on a thread of its own, whose stack holds no test-framework frames.
    HANDLE crasher = CreateThread(nullptr, 0, CrashNow, nullptr, 0, nullptr);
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
