// The road from a crashing thread to the thread that writes the crash dump, and the crashes of
// threads that Windows' exception handling never reaches.
//
// A crashing thread fills the one crash record and wakes the writer through a pipe, then waits
// (bounded) for its answer on another pipe; only the C library's async-signal-safe calls are
// used on the crashing side, so that a thread that is not a Windows thread may take this road
// from inside a signal handler. One crash at a time passes the gate; a thread that crashes while
// another crash is being written waits for that one, then goes on with its own crash unwritten
// (the dump being written holds its stack too).
//
// Threads a library starts itself (a decoder's or renderer's workers) are not Windows threads:
// a fault there never becomes a Windows exception, and under Wine it ends the process without a
// word. The fatal-signal hooks stand in front of the handlers installed before them (Wine's):
// on such a thread they hand the crash to the writer, and then the process ends by the signal;
// on a Windows thread (Wine runs those with an alternate signal stack) they hand it on at once
// to the handler before them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvr {

struct CrashRecord {
    enum Kind { kException, kSignal, kExit };
    Kind kind = kException;
    // A Windows exception (filled by its Windows side): the exception pointers and the thread.
    void* exceptionPointers = nullptr;
    uint32_t threadId = 0;
    // A fatal signal on a thread that is not a Windows thread.
    int signal = 0;
    int signalCode = 0;
    uintptr_t faultAddress = 0;
    uintptr_t instruction = 0;
    long unixThread = 0;
    int frameCount = 0;
    uintptr_t frames[32] = {};
    // An exit() that is not the program's own end: its status, and the X error that led to it
    // (Xlib ends a program through exit() on an X error its display driver did not expect).
    int exitStatus = 0;
    bool xError = false;
    int xErrorCode = 0;
    int xRequest = 0;
    int xMinor = 0;
    unsigned long xResource = 0;
    unsigned long xSerial = 0;
    // Whether the writer writes the crash's log line (the crashing thread cannot: not a Windows
    // thread, or too little stack left).
    bool writerLogs = false;
    // The writer's answer: the dump's file name (UTF-8), empty when none was written.
    char dumpName[96] = {};
};

// Opens the pipes (once; again after a failure). False when they cannot be had.
bool OpenCrashChannel();

// The crashing side. BeginCrash takes the gate and returns the record (cleared, the answer to a
// crash whose thread gave up waiting drained); while another crash holds the gate it waits for
// it at most `waitMs` and returns null (the caller goes on without a dump). SubmitCrash wakes
// the writer and waits at most `waitMs` for its answer: true when it answered, and the record
// (the dump's name) is the caller's to read until it opens the gate with EndCrash; false when
// the caller gave up waiting (the writer opens the gate once it is done).
CrashRecord* BeginCrash(unsigned waitMs);
bool SubmitCrash(unsigned waitMs);
void EndCrash();

// The writer's side: WaitForCrash blocks until a crash is submitted (null when the channel is
// broken); CrashWritten answers it (or opens the gate, when its thread gave up waiting).
CrashRecord* WaitForCrash();
void CrashWritten();

// Whether a crash holds the gate now.
bool CrashInProgress();

// Installs the fatal-signal hooks (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) in front of
// the handlers installed now, once. `waitMs` bounds a library thread's wait for its dump.
bool InstallFatalSignalHooks(unsigned waitMs);

// The other silent end: a library that ends the process through the C library's exit() (Xlib
// does on an X error that Wine's X11 driver does not expect: it prints the error and calls
// exit(1)). An exit handler hands such an end to the writer, with its callers and the X error
// (an error handler installed in front of Xlib's own keeps it); the process's own ends are left
// alone: TerminateProcess does not run exit handlers, and Wine's own end of a process (Windows'
// ExitProcess) calls exit() from its ntdll. What crashes after a reported exit() (static
// destructors on the way out) is not reported again. `waitMs` bounds the wait for the dump.
bool InstallExitHooks(unsigned waitMs);

// Text for a log line: "signal 11 (SIGSEGV)", and where an address lies ("libx.so+0x1a2b",
// "cvrwinclt.exe.so+0x10", or "?" outside every loaded Unix module).
void DescribeSignal(int signal, char* text, size_t size);
void DescribeAddress(uintptr_t address, char* text, size_t size);
// "BadDrawable" and the other core X error names ("?" for others).
const char* XErrorName(int code);
// Whether the address lies in a loaded Unix module (a Winelib program and the libraries it
// links, not a Windows DLL that Wine mapped itself).
bool InUnixModule(uintptr_t address);

}  // namespace cvr
