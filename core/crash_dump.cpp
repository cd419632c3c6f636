#include "core/crash_dump.h"

#include <dbghelp.h>

#include "core/portable/system_facts_text.h"
#include "core/str_ext.h"
#include "core/system_info.h"

namespace {

using WriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                        PMINIDUMP_EXCEPTION_INFORMATION,
                                        PMINIDUMP_USER_STREAM_INFORMATION,
                                        PMINIDUMP_CALLBACK_INFORMATION);

// Set up once by InstallCrashDumpFilter; the filter reads only these.
struct CrashState {
    WriteDumpFunction writeDump = nullptr;
    std::u16string* folder = nullptr;
    HANDLE crashed = nullptr;  // the filter wakes the writer
    HANDLE written = nullptr;  // the writer answers
    HANDLE writer = nullptr;
    DWORD writerId = 0;
    // The gate: one dump at a time. Taken by the filter of the crash being
    // written, opened by the writer when that dump is done (a filter that stopped
    // waiting leaves it closed until then).
    volatile LONG busy = 0;
    volatile DWORD waitMs = kCrashDumpWaitMs;
    EXCEPTION_POINTERS* pointers = nullptr;
    DWORD threadId = 0;
    SYSTEMTIME time = {};
};
CrashState g_crash;

constexpr DWORD kGatePollMs = 10;

std::u16string WriteDump(WriteDumpFunction writeDump, const std::u16string& folder,
                         const SYSTEMTIME& time, EXCEPTION_POINTERS* pointers, DWORD threadId) {
    if (!writeDump) {
        return std::u16string();
    }
    const cvr::LocalTime local = ToLocalTime(time);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::u16string path = StrExt::JoinPath(folder, cvr::CrashDumpName(local, attempt));
        HANDLE file = CreateFileW(StrExt::AsWide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return std::u16string();
        }
        MINIDUMP_EXCEPTION_INFORMATION exception;
        exception.ThreadId = threadId;
        exception.ExceptionPointers = pointers;
        exception.ClientPointers = FALSE;
        BOOL ok = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                            pointers ? &exception : nullptr, nullptr, nullptr);
        CloseHandle(file);
        return ok ? path : std::u16string();
    }
    return std::u16string();
}

DWORD WINAPI WriterThread(void*) {
    for (;;) {
        if (WaitForSingleObject(g_crash.crashed, INFINITE) != WAIT_OBJECT_0) {
            return 0;
        }
        WriteDump(g_crash.writeDump, *g_crash.folder, g_crash.time, g_crash.pointers,
                  g_crash.threadId);
        // The answer before the gate opens: the next crash clears an answer its
        // filter did not wait for once it holds the gate, so it never takes this
        // one for its own.
        SetEvent(g_crash.written);
        InterlockedExchange(&g_crash.busy, 0);
    }
}

WriteDumpFunction LoadWriter() {
    HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
    if (!dbghelp) {
        return nullptr;
    }
    // A dump names the modules and needs none of their symbols: without deferred
    // loads the writer reads every module's debug information first, which takes
    // minutes for a program built with it.
    using GetOptions = DWORD(WINAPI*)();
    using SetOptions = DWORD(WINAPI*)(DWORD);
    auto getOptions = reinterpret_cast<GetOptions>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymGetOptions")));
    auto setOptions = reinterpret_cast<SetOptions>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetOptions")));
    if (getOptions && setOptions) {
        setOptions(getOptions() | SYMOPT_DEFERRED_LOADS);
    }
    auto writeDump = reinterpret_cast<WriteDumpFunction>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (!writeDump) {
        FreeLibrary(dbghelp);
    }
    return writeDump;
}

// Waits until the gate is open, at most `ms`; false when it stayed closed.
bool WaitForOpenGate(DWORD ms) {
    const DWORD start = GetTickCount();
    while (g_crash.busy != 0) {
        if (GetTickCount() - start >= ms) {
            return false;
        }
        Sleep(kGatePollMs);
    }
    return true;
}

}  // namespace

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers) {
    // No allocation and no lock here: the heap or a lock may be what broke.
    if (!g_crash.writer || GetCurrentThreadId() == g_crash.writerId) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const DWORD waitMs = g_crash.waitMs;
    if (InterlockedCompareExchange(&g_crash.busy, 1, 0) != 0) {
        // Another thread's crash is being written: handing this one on now would
        // let the system end the process in the middle of that dump. The dump being
        // written holds this thread's stack too.
        WaitForOpenGate(waitMs);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ResetEvent(g_crash.written);
    GetLocalTime(&g_crash.time);
    g_crash.pointers = pointers;
    g_crash.threadId = GetCurrentThreadId();
    SetEvent(g_crash.crashed);
    WaitForSingleObject(g_crash.written, waitMs);
    return EXCEPTION_CONTINUE_SEARCH;
}

bool InstallCrashDumpFilter(const std::u16string& folder, DWORD waitMs) {
    g_crash.waitMs = waitMs;
    if (!g_crash.writer) {
        // A failed attempt keeps what it got; a later one only adds what is
        // missing.
        if (!g_crash.writeDump) {
            g_crash.writeDump = LoadWriter();
        }
        if (!g_crash.crashed) {
            g_crash.crashed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        if (!g_crash.written) {
            g_crash.written = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        if (!g_crash.writeDump || !g_crash.crashed || !g_crash.written) {
            return false;
        }
        if (!g_crash.folder) {
            g_crash.folder = new std::u16string(folder);
        } else {
            *g_crash.folder = folder;
        }
        g_crash.writer = CreateThread(nullptr, 0, WriterThread, nullptr, 0, &g_crash.writerId);
        if (!g_crash.writer) {
            return false;
        }
    } else if (g_crash.busy != 0) {
        return false;  // a dump is being written into the folder now
    } else {
        *g_crash.folder = folder;
    }
    CreateDirectoryW(StrExt::AsWide(folder), nullptr);
    SetUnhandledExceptionFilter(CrashDumpFilter);
    return true;
}

std::u16string WriteCrashDump(const std::u16string& folder, const SYSTEMTIME& time,
                              EXCEPTION_POINTERS* pointers, DWORD threadId) {
    static WriteDumpFunction writeDump = LoadWriter();
    return WriteDump(writeDump, folder, time, pointers, threadId);
}
