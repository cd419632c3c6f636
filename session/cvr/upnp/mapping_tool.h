// Starting the port-mapping tool from the program's own folder (Win32).
#pragma once

#include <atomic>
#include <string>
#include <vector>

// Installs the runner below as the adapters' way to start the tool (once per process is enough).
void InstallMappingToolProcess();

// Starts "<program folder>\cvupnp.exe" (its ".exe.so" program file in a Winelib build) with the
// arguments, quoted into one command line, and waits for it at most `timeout_ms`, looking at
// `stop` every 50 ms; a tool that is still running then is ended. Its exit code, 1 when it cannot
// be started, kMappingToolTimedOut after a time-out or stop.
int RunMappingToolProcess(const std::vector<std::string>& arguments, int timeout_ms,
                          const std::atomic<bool>* stop);
