// The host-mode server key in the registry: "Corvane Remote Server" in "Corvane Inc." under
// "software" of the console user's hive, and the store of the host-mode server list over it.
// Called on the login thread (a Windows thread), which impersonates the console user while it
// opens the key.
#pragma once

#include <windows.h>

#include "session/cvr/portable/server_registry.h"

// The key, created when missing, for reading and writing; null when a step failed. When the
// console user's token is out of reach (a process that is not a service) the process's own
// user's hive is used, with a warning. The caller closes the key.
HKEY OpenServerRegistryKey();

class RegistryServerStore : public ServerRegistry {
public:
    std::unique_ptr<ServerRegistryKey> Open() override;
};
