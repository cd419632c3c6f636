// Minidumps of a crashing client: "cvu_crash_<date>_<time>_<ms>.mdmp" in the application-data
// folder. Everything the filter needs (the folder, dbghelp's writer, a writer thread and its
// events) is prepared when it is installed; the filter itself only stores the crash's facts,
// wakes the writer thread and waits for it, then lets the system's crash handling follow. A
// thread that crashes while another thread's dump is being written waits for that dump.
#pragma once

#include <windows.h>

#include <string>

// The unhandled-exception filter: writes the dump, returns EXCEPTION_CONTINUE_SEARCH.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers);

// How long a crashing thread waits for its dump, or for the dump of another thread's crash
// being written, before the crash goes on to the system.
constexpr DWORD kCrashDumpWaitMs = 120000;

// Prepares the writer for dumps into `folder` (created when missing) and installs the filter.
// False when the writer cannot be prepared (the filter is then not installed; a later call
// tries again) or while a dump is being written.
bool InstallCrashDumpFilter(const std::u16string& folder, DWORD waitMs = kCrashDumpWaitMs);

// Writes one dump of this process now: a new file in `folder` named after `time` (a dump of
// that name is never replaced: "_1", "_2" ... come before ".mdmp"). Returns its path, or empty.
std::u16string WriteCrashDump(const std::u16string& folder, const SYSTEMTIME& time,
                              EXCEPTION_POINTERS* pointers, DWORD threadId);
