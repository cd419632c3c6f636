// The programs' thread starter for talk_base threads: CreateThread, so that the started code may
// call the Windows API.
#pragma once

namespace talk_base {

// Installs the starter (once per process; later calls do nothing more).
void InstallWin32ThreadStarter();

}  // namespace talk_base
