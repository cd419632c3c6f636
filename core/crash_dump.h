// Minidumps of a crashing client: "cvu_crash_<date>_<time>_<ms>.mdmp" in the application-data
// folder, and a line in the program log that says what the crash was and names the dump.
// Everything the crashing side needs (the folder, dbghelp's writer, a writer thread and the
// crash channel of core/posix/portable/crash_channel.h) is prepared when the filter is
// installed; the crashing thread only stores the crash's facts, wakes the writer thread and
// waits for it, then lets the system's crash handling follow. A thread that crashes while
// another thread's dump is being written waits for that dump.
//
// The crashes that reach no unhandled-exception filter under Wine are caught as well: an
// exception that ends the program raised in Unix code (the program's own C++ and its libraries)
// is reported when it is raised (Wine cannot walk the frames of C++ code that own objects, and
// ends the thread without a word before the filter is reached); a fatal signal on a thread a
// library started itself by the fatal-signal hooks; an uncaught C++ exception's type and text
// go into the crash's log line; and an exit() that a library calls (Xlib on an X error Wine's X11
// driver does not expect) is reported with the X error.
#pragma once

#include <windows.h>

#include <string>

// The unhandled-exception filter: writes the dump, returns EXCEPTION_CONTINUE_SEARCH.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers);

// How long a crashing thread waits for its dump, or for the dump of another thread's crash
// being written, before the crash goes on to the system.
constexpr DWORD kCrashDumpWaitMs = 120000;

// Prepares the writer for dumps into `folder` (created when missing) and installs the filter
// (with the first look at exceptions, the fatal-signal hooks and the terminate handler).
// False when the writer cannot be prepared (the filter is then not installed; a later call
// tries again) or while a dump is being written.
bool InstallCrashDumpFilter(const std::u16string& folder, DWORD waitMs = kCrashDumpWaitMs);

// Writes one dump of this process now: a new file in `folder` named after `time` (a dump of
// that name is never replaced: "_1", "_2" ... come before ".mdmp"). Returns its path, or empty.
std::u16string WriteCrashDump(const std::u16string& folder, const SYSTEMTIME& time,
                              EXCEPTION_POINTERS* pointers, DWORD threadId);
