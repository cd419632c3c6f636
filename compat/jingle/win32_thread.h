// The programs' thread starter for talk_base threads: CreateThread, so that the started code may
// call the Windows API.
#pragma once

namespace talk_base {

// The starter itself: runs entry(arg) on a thread made by CreateThread (its handle closed at
// once); false when none could be made. For any code that takes a starter.
bool StartWithCreateThread(void (*entry)(void* arg), void* arg);

// Installs the starter (once per process; later calls do nothing more).
void InstallWin32ThreadStarter();

}  // namespace talk_base
