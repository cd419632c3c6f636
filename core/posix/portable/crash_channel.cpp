#include "core/posix/portable/crash_channel.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cvr {
namespace {

int g_request[2] = {-1, -1};  // crashing thread -> writer
int g_answer[2] = {-1, -1};   // writer -> crashing thread (non-blocking)
// The gate: 1 while a crash is being written.
std::atomic<int> g_gate{0};
// The crash holding the gate: waited for, answered (the crashing thread opens the gate once it
// has read the answer) or given up by its thread (the writer opens the gate when it is done).
enum Turn { kWaiting, kAnswered, kGivenUp };
std::atomic<int> g_turn{kWaiting};
CrashRecord g_record;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
struct sigaction g_previous[NSIG];
std::atomic<bool> g_hooked{false};
unsigned g_signalWaitMs = 120000;

long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void SleepMs(long ms) {
    timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Waits at most `ms` for one byte on the non-blocking descriptor; true when it came.
bool ReadByteWithin(int fd, unsigned ms) {
    const long end = NowMs() + static_cast<long>(ms);
    for (;;) {
        char byte;
        if (read(fd, &byte, 1) == 1) {
            return true;
        }
        const long left = end - NowMs();
        if (left <= 0) {
            return false;
        }
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return false;
        }
    }
}

void Drain(int fd) {
    char bytes[16];
    while (read(fd, bytes, sizeof(bytes)) > 0) {
    }
}

void WriteByte(int fd) {
    const char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// The system's default for the signal: the process ends by it once this handler returns.
void EndBySignal(int signal, siginfo_t* info) {
    struct sigaction fallback;
    memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) {
        raise(signal);  // sent, not a fault: it comes again once this handler returns
    }
    // A fault comes again from the same instruction once this handler returns.
}

// Hands the signal on as if this hook were not there: to the handler before it, or to the
// system's default.
void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[signal];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler == SIG_IGN) {
        return;
    } else if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signal);
        return;
    }
    EndBySignal(signal, info);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    auto* machine = static_cast<ucontext_t*>(context);
    // Wine runs each Windows thread with an alternate signal stack; a thread that has none was
    // started by a library. Wine's handler does not get its crash to a Windows filter: it takes
    // the thread for the Windows thread that started it (whose thread block the thread
    // inherited), raises the crash as that thread's exception and then ends the process by a
    // second fault. After the dump the process ends by the signal itself.
    if (machine->uc_stack.ss_flags & SS_DISABLE) {
        if (CrashRecord* crash = BeginCrash(g_signalWaitMs)) {
            crash->kind = CrashRecord::kSignal;
            crash->signal = signal;
            crash->signalCode = info->si_code;
            crash->faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
            crash->instruction = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#endif
            crash->unixThread = syscall(SYS_gettid);
            crash->frameCount =
                backtrace(reinterpret_cast<void**>(crash->frames),
                          static_cast<int>(sizeof(crash->frames) / sizeof(crash->frames[0])));
            crash->writerLogs = true;
            if (SubmitCrash(g_signalWaitMs)) {
                EndCrash();
            }
        }
        errno = savedErrno;
        EndBySignal(signal, info);
        return;
    }
    errno = savedErrno;
    PassOn(signal, info, context);
}

// The last X error Xlib handed to the error handlers, while they run.
struct XErrorSeen {
    std::atomic<bool> pending{false};
    int code = 0;
    int request = 0;
    int minor = 0;
    unsigned long resource = 0;
    unsigned long serial = 0;
};
XErrorSeen g_xError;
using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
XErrorHandlerFunction g_previousXHandler = nullptr;
std::atomic<bool> g_exitHooked{false};
unsigned g_exitWaitMs = 120000;
// Set once an exit() was reported: what crashes on the way out (C++ static destructors that
// call Windows on a thread that is not a Windows thread) follows from it and is not reported.
std::atomic<bool> g_exitReported{false};

int OnXError(Display* display, XErrorEvent* event) {
    g_xError.code = event->error_code;
    g_xError.request = event->request_code;
    g_xError.minor = event->minor_code;
    g_xError.resource = event->resourceid;
    g_xError.serial = event->serial;
    g_xError.pending.store(true);
    // Xlib's own handler ends the process here; Wine's ignores the errors it expects.
    const int result = g_previousXHandler ? g_previousXHandler(display, event) : 0;
    g_xError.pending.store(false);
    return result;
}

// The file name of the module an address lies in ("" outside every Unix module).
const char* ModuleOf(uintptr_t address) {
    Dl_info info;
    if (!address || !dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fname) {
        return "";
    }
    const char* file = strrchr(info.dli_fname, '/');
    return file ? file + 1 : info.dli_fname;
}

bool IsCLibrary(const char* module) {
    return strncmp(module, "libc.so", 7) == 0;
}

void OnExit(int status, void*) {
    uintptr_t frames[32];
    const int count = backtrace(reinterpret_cast<void**>(frames), 32);
    // The caller of exit(): past this handler, then past the C library's own frames (exit and
    // the running of its handlers).
    int caller = 1;
    while (caller < count && !IsCLibrary(ModuleOf(frames[caller]))) {
        ++caller;
    }
    while (caller < count && IsCLibrary(ModuleOf(frames[caller]))) {
        ++caller;
    }
    // Wine's end of a process (Windows' ExitProcess) calls exit() from its ntdll: not a silent
    // end, and the other threads (the writer) are gone by then.
    if (caller < count && strcmp(ModuleOf(frames[caller]), "ntdll.so") == 0) {
        return;
    }
    if (CrashRecord* crash = BeginCrash(g_exitWaitMs)) {
        crash->kind = CrashRecord::kExit;
        crash->exitStatus = status;
        crash->unixThread = syscall(SYS_gettid);
        crash->instruction = caller < count ? frames[caller] : 0;
        crash->frameCount = count;
        memcpy(crash->frames, frames, sizeof(frames[0]) * static_cast<size_t>(count));
        if (g_xError.pending.load()) {
            crash->xError = true;
            crash->xErrorCode = g_xError.code;
            crash->xRequest = g_xError.request;
            crash->xMinor = g_xError.minor;
            crash->xResource = g_xError.resource;
            crash->xSerial = g_xError.serial;
        }
        crash->writerLogs = true;
        const bool answered = SubmitCrash(g_exitWaitMs);
        g_exitReported.store(true);
        if (answered) {
            EndCrash();
        }
    }
}

// The first backtrace loads the unwinder; a signal or exit handler must not be the one to load
// it.
void LoadUnwinder() {
    void* warm[2];
    backtrace(warm, 2);
}

}  // namespace

bool OpenCrashChannel() {
    if (g_request[0] >= 0) {
        return true;
    }
    int request[2];
    int answer[2];
    if (pipe2(request, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(answer, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(request[0]);
        close(request[1]);
        return false;
    }
    g_answer[0] = answer[0];
    g_answer[1] = answer[1];
    g_request[1] = request[1];
    g_request[0] = request[0];
    return true;
}

CrashRecord* BeginCrash(unsigned waitMs) {
    if (g_request[0] < 0 || g_exitReported.load()) {
        return nullptr;
    }
    int open = 0;
    if (!g_gate.compare_exchange_strong(open, 1)) {
        const long end = NowMs() + static_cast<long>(waitMs);
        while (g_gate.load() != 0 && NowMs() < end) {
            SleepMs(10);
        }
        return nullptr;
    }
    // An answer to a crash whose thread gave up waiting is not this crash's.
    Drain(g_answer[0]);
    g_turn.store(kWaiting);
    g_record = CrashRecord();
    return &g_record;
}

bool SubmitCrash(unsigned waitMs) {
    WriteByte(g_request[1]);
    if (ReadByteWithin(g_answer[0], waitMs)) {
        return true;
    }
    int waiting = kWaiting;
    // Answered at the last moment: the record is this thread's to read after all.
    return !g_turn.compare_exchange_strong(waiting, kGivenUp);
}

void EndCrash() {
    g_gate.store(0);
}

CrashRecord* WaitForCrash() {
    for (;;) {
        char byte;
        const ssize_t got = read(g_request[0], &byte, 1);
        if (got == 1) {
            return &g_record;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return nullptr;
    }
}

void CrashWritten() {
    int waiting = kWaiting;
    if (g_turn.compare_exchange_strong(waiting, kAnswered)) {
        WriteByte(g_answer[1]);  // the crashing thread reads the record, then opens the gate
    } else {
        g_gate.store(0);  // its thread stopped waiting: nobody else opens the gate
    }
}

bool CrashInProgress() {
    return g_gate.load() != 0;
}

bool InstallFatalSignalHooks(unsigned waitMs) {
    g_signalWaitMs = waitMs;
    if (g_hooked.exchange(true)) {
        return true;
    }
    LoadUnwinder();
    for (int signal : kSignals) {
        struct sigaction previous;
        if (sigaction(signal, nullptr, &previous) != 0) {
            continue;
        }
        g_previous[signal] = previous;
        struct sigaction hook = previous;
        hook.sa_sigaction = OnFatalSignal;
        hook.sa_flags = previous.sa_flags | SA_SIGINFO | SA_ONSTACK;
        hook.sa_flags &= ~SA_RESETHAND;
        sigaction(signal, &hook, nullptr);
    }
    return true;
}

bool InstallExitHooks(unsigned waitMs) {
    g_exitWaitMs = waitMs;
    if (g_exitHooked.exchange(true)) {
        return true;
    }
    LoadUnwinder();
    if (on_exit(OnExit, nullptr) != 0) {
        return false;
    }
    // Xlib loaded now is the one Wine's X11 driver loads later: in front of Xlib's own handler,
    // this one stays behind Wine's (which hands it the errors it does not expect); installed
    // after Wine's, it sees every error first and hands it on.
    if (void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL)) {
        using SetHandler = XErrorHandlerFunction (*)(XErrorHandlerFunction);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"))) {
            g_previousXHandler = set(OnXError);
        }
    }
    return true;
}

const char* XErrorName(int code) {
    static const char* const kNames[] = {
        "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
    return code >= 0 && code < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[code]
                                                                                    : "?";
}

void DescribeSignal(int signal, char* text, size_t size) {
    const char* name = signal == SIGSEGV   ? "SIGSEGV"
                       : signal == SIGBUS  ? "SIGBUS"
                       : signal == SIGILL  ? "SIGILL"
                       : signal == SIGFPE  ? "SIGFPE"
                       : signal == SIGABRT ? "SIGABRT"
                       : signal == SIGTRAP ? "SIGTRAP"
                                           : "?";
    snprintf(text, size, "signal %d (%s)", signal, name);
}

void DescribeAddress(uintptr_t address, char* text, size_t size) {
    Dl_info info;
    if (!address || !dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fname) {
        snprintf(text, size, "?");
        return;
    }
    const char* file = strrchr(info.dli_fname, '/');
    file = file ? file + 1 : info.dli_fname;
    const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (info.dli_sname && info.dli_saddr) {
        snprintf(text, size, "%s+0x%lx %s+0x%lx", file, static_cast<unsigned long>(address - base),
                 info.dli_sname,
                 static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(info.dli_saddr)));
    } else {
        snprintf(text, size, "%s+0x%lx", file, static_cast<unsigned long>(address - base));
    }
}

bool InUnixModule(uintptr_t address) {
    Dl_info info;
    return address && dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname;
}

}  // namespace cvr
