#include "core/crash_dump.h"

#include <cxxabi.h>
#include <dbghelp.h>

#include <exception>
#include <typeinfo>

#include "core/log.h"
#include "core/portable/system_facts_text.h"
#include "core/posix/portable/crash_channel.h"
#include "core/str_ext.h"
#include "core/system_info.h"

namespace {

using WriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                        PMINIDUMP_EXCEPTION_INFORMATION,
                                        PMINIDUMP_USER_STREAM_INFORMATION,
                                        PMINIDUMP_CALLBACK_INFORMATION);

// Set up once by InstallCrashDumpFilter; the crashing side reads only these.
struct CrashState {
    WriteDumpFunction writeDump = nullptr;
    std::u16string* folder = nullptr;
    HANDLE writer = nullptr;
    DWORD writerId = 0;
    volatile DWORD waitMs = kCrashDumpWaitMs;
    // The last exception reported, so that the unhandled-exception filter does not report it a
    // second time, and when its report ended.
    volatile DWORD reportedThread = 0;
    volatile DWORD reportedCode = 0;
    void* volatile reportedAddress = nullptr;
    volatile DWORD reportEnded = 0;
    bool firstChanceInstalled = false;
    std::terminate_handler previousTerminate = nullptr;
};
CrashState g_crash;

// What an uncaught C++ exception was, for the crash's log line ("" when none).
char g_uncaught[200];

constexpr char kTag[] = "CrashDumpFilter";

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

// "; dump NAME", or why there is none.
void DumpPart(const cvr::CrashRecord* crash, bool answered, char* text, size_t size) {
    if (!answered) {
        snprintf(text, size, "; the dump was not finished within %lu ms",
                 static_cast<unsigned long>(g_crash.waitMs));
    } else if (crash->dumpName[0]) {
        snprintf(text, size, "; dump %s", crash->dumpName);
    } else {
        snprintf(text, size, "; no dump could be written");
    }
}

void LogUncaught() {
    if (g_uncaught[0]) {
        CVR_LOG_AT(cvr::kLogNormal, kTag, "uncaught C++ exception: %s", g_uncaught);
    }
}

// The log line of a Windows exception.
void LogException(const EXCEPTION_POINTERS* pointers, DWORD threadId, const char* dump) {
    if (!pointers || !pointers->ExceptionRecord) {
        CVR_LOG_AT(cvr::kLogNormal, kTag,
                   "the program crashed: no exception record, thread %04lX%s",
                   static_cast<unsigned long>(threadId), dump);
        return;
    }
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const uintptr_t at = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    char where[192];
    cvr::DescribeAddress(at, where, sizeof(where));
    char access[64] = "";
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        snprintf(access, sizeof(access), " (%s address 0x%lx)",
                 kind == 0   ? "reading"
                 : kind == 8 ? "executing"
                             : "writing",
                 static_cast<unsigned long>(record.ExceptionInformation[1]));
    }
    CVR_LOG_AT(cvr::kLogNormal, kTag,
               "the program crashed: exception 0x%08lX%s at 0x%lx (%s), thread %04lX%s",
               static_cast<unsigned long>(record.ExceptionCode), access,
               static_cast<unsigned long>(at), where, static_cast<unsigned long>(threadId), dump);
    LogUncaught();
}

// The log lines of a fatal signal on a library's own thread: the crash, then its frames.
void LogSignal(const cvr::CrashRecord& crash) {
    char signal[48];
    char where[192];
    char dump[160];
    cvr::DescribeSignal(crash.signal, signal, sizeof(signal));
    cvr::DescribeAddress(crash.instruction, where, sizeof(where));
    DumpPart(&crash, true, dump, sizeof(dump));
    CVR_LOG_AT(cvr::kLogNormal, kTag,
               "the program crashed: %s, code %d, at 0x%lx (%s), address 0x%lx, on a library's "
               "own thread (Unix thread %ld)%s",
               signal, crash.signalCode, static_cast<unsigned long>(crash.instruction), where,
               static_cast<unsigned long>(crash.faultAddress), crash.unixThread, dump);
    for (int i = 0; i < crash.frameCount; ++i) {
        cvr::DescribeAddress(crash.frames[i], where, sizeof(where));
        CVR_LOG_AT(cvr::kLogNormal, kTag, "frame %d: 0x%lx %s", i,
                   static_cast<unsigned long>(crash.frames[i]), where);
    }
    LogUncaught();
}

// The log lines of an exit() that is not the program's own end: who called it, the X error
// behind it, the frames.
void LogExit(const cvr::CrashRecord& crash) {
    char where[192];
    char dump[160];
    cvr::DescribeAddress(crash.instruction, where, sizeof(where));
    DumpPart(&crash, true, dump, sizeof(dump));
    CVR_LOG_AT(cvr::kLogNormal, kTag,
               "the program ends through exit(%d), not its own end: called from %s (Unix thread "
               "%ld)%s",
               crash.exitStatus, where, crash.unixThread, dump);
    if (crash.xError) {
        CVR_LOG_AT(cvr::kLogNormal, kTag,
                   "after an X error the display driver did not expect: error %d (%s), request "
                   "%d.%d, resource 0x%lx, serial %lu",
                   crash.xErrorCode, cvr::XErrorName(crash.xErrorCode), crash.xRequest,
                   crash.xMinor, crash.xResource, crash.xSerial);
    }
    for (int i = 0; i < crash.frameCount; ++i) {
        cvr::DescribeAddress(crash.frames[i], where, sizeof(where));
        CVR_LOG_AT(cvr::kLogNormal, kTag, "frame %d: 0x%lx %s", i,
                   static_cast<unsigned long>(crash.frames[i]), where);
    }
}

DWORD WINAPI WriterThread(void*) {
    for (;;) {
        cvr::CrashRecord* crash = cvr::WaitForCrash();
        if (!crash) {
            return 0;
        }
        SYSTEMTIME time;
        GetLocalTime(&time);
        auto* pointers = crash->kind == cvr::CrashRecord::kException
                             ? static_cast<EXCEPTION_POINTERS*>(crash->exceptionPointers)
                             : nullptr;
        const std::u16string path =
            WriteDump(g_crash.writeDump, *g_crash.folder, time, pointers, crash->threadId);
        const size_t slash = path.find_last_of(u'\\');
        const std::string name =
            StrExt::ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
        lstrcpynA(crash->dumpName, name.c_str(), sizeof(crash->dumpName));
        if (crash->writerLogs) {
            if (crash->kind == cvr::CrashRecord::kSignal) {
                LogSignal(*crash);
            } else if (crash->kind == cvr::CrashRecord::kExit) {
                LogExit(*crash);
            } else {
                char dump[160];
                DumpPart(crash, true, dump, sizeof(dump));
                LogException(pointers, crash->threadId, dump);
            }
        }
        cvr::CrashWritten();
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

// Hands the crash to the writer, waits for its dump and writes the log line (the writer writes
// it when this thread's stack is nearly used up). Nothing when another crash holds the gate
// beyond the bound, or on the writer's own thread.
void ReportException(EXCEPTION_POINTERS* pointers) {
    if (!g_crash.writer || GetCurrentThreadId() == g_crash.writerId) {
        return;
    }
    const DWORD waitMs = g_crash.waitMs;
    // Another thread's crash is being written: handing this one on now would let the system end
    // the process in the middle of that dump. The dump being written holds this thread's stack
    // too.
    cvr::CrashRecord* crash = cvr::BeginCrash(waitMs);
    if (!crash) {
        return;
    }
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    crash->kind = cvr::CrashRecord::kException;
    crash->exceptionPointers = pointers;
    crash->threadId = GetCurrentThreadId();
    crash->writerLogs = record && record->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    g_crash.reportedThread = crash->threadId;
    g_crash.reportedCode = record ? record->ExceptionCode : 0;
    g_crash.reportedAddress = record ? record->ExceptionAddress : nullptr;
    const bool answered = cvr::SubmitCrash(waitMs);
    if (!crash->writerLogs || !answered) {
        char dump[160];
        DumpPart(crash, answered, dump, sizeof(dump));
        LogException(pointers, GetCurrentThreadId(), dump);
    }
    g_crash.reportEnded = GetTickCount();
    if (answered) {
        cvr::EndCrash();
    }
}

bool AlreadyReported(const EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    return record && g_crash.reportedThread == GetCurrentThreadId() &&
           g_crash.reportedCode == record->ExceptionCode &&
           g_crash.reportedAddress == record->ExceptionAddress;
}

// Exceptions that end the program whoever sees them, raised in Unix code (the program's own and
// the libraries it links): such code has no exception handlers of the system's kind, so the
// first look at the exception is the time to report it. Wine passes an exception on to the
// unhandled-exception filter only after walking every frame above it, and it cannot walk the
// frames of C++ code that own objects: there it fails (and ends the thread without a word)
// before the filter is reached. Wine's SIGABRT (abort(), std::terminate) comes as its assertion
// exception.
bool EndsTheProgram(const EXCEPTION_RECORD& record) {
    constexpr DWORD kWineAssertion = 0x80000101;
    constexpr DWORD kFastFail = 0xC0000409;
    switch (record.ExceptionCode) {
        case kFastFail:
            return true;
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_STACK_OVERFLOW:
        case kWineAssertion:
            return cvr::InUnixModule(reinterpret_cast<uintptr_t>(record.ExceptionAddress));
        default:
            return false;
    }
}

// Whether the thread's last crash was reported moments ago: Wine's failing walk over its frames
// raises exceptions of its own on the way (access violations, a stack overflow), which are not
// new crashes.
bool InTheWakeOfACrash() {
    constexpr DWORD kWakeMs = 10000;
    return g_crash.reportedThread == GetCurrentThreadId() &&
           GetTickCount() - g_crash.reportEnded < kWakeMs;
}

LONG WINAPI CrashFirstLook(EXCEPTION_POINTERS* pointers) {
    if (pointers && pointers->ExceptionRecord && EndsTheProgram(*pointers->ExceptionRecord) &&
        !AlreadyReported(pointers) && !InTheWakeOfACrash()) {
        ReportException(pointers);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// An uncaught C++ exception: its type and text for the crash's log line, then the handler
// before this one (the C++ library's: it prints them and aborts).
void OnTerminate() {
    g_uncaught[0] = '\0';
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        int status = -1;
        char* name = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
        const char* typeName = name ? name : type ? type->name() : "?";
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            snprintf(g_uncaught, sizeof(g_uncaught), "%s: %s", typeName, e.what());
        } catch (...) {
            snprintf(g_uncaught, sizeof(g_uncaught), "%s", typeName);
        }
        free(name);
    } else {
        snprintf(g_uncaught, sizeof(g_uncaught), "std::terminate without an exception");
    }
    if (g_crash.previousTerminate) {
        g_crash.previousTerminate();
    }
    abort();
}

}  // namespace

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers) {
    // No allocation and no lock on the crashing side: the heap or a lock may be what broke.
    if (!AlreadyReported(pointers)) {
        ReportException(pointers);
    }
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
        if (!g_crash.writeDump || !cvr::OpenCrashChannel()) {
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
    } else if (cvr::CrashInProgress()) {
        return false;  // a dump is being written into the folder now
    } else {
        *g_crash.folder = folder;
    }
    CreateDirectoryW(StrExt::AsWide(folder), nullptr);
    SetUnhandledExceptionFilter(CrashDumpFilter);
    if (!g_crash.firstChanceInstalled) {
        g_crash.firstChanceInstalled = AddVectoredExceptionHandler(1, CrashFirstLook) != nullptr;
        g_crash.previousTerminate = std::set_terminate(OnTerminate);
    }
    cvr::InstallFatalSignalHooks(waitMs);
    cvr::InstallExitHooks(waitMs);
    return true;
}

std::u16string WriteCrashDump(const std::u16string& folder, const SYSTEMTIME& time,
                              EXCEPTION_POINTERS* pointers, DWORD threadId) {
    static WriteDumpFunction writeDump = LoadWriter();
    return WriteDump(writeDump, folder, time, pointers, threadId);
}
