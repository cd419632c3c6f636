// The server list of a streaming-side (host-mode) process: kept in the values of a registry key
// of the console user rather than in the application's settings. The merge, the parsing and the
// round robin are here; the key itself is reached through ServerRegistry (the Windows registry
// in the programs, a map in tests).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Value names of the host-mode key.
constexpr const char kServerListValue[] = "ServerList";
constexpr const char kServerIndexValue[] = "ServerIndex";
constexpr const char kDefaultServerListValue[] = "DefaultServerList";

// One opened key; closed when the object goes.
class ServerRegistryKey {
public:
    enum ReadResult { kRead, kSizeUnreadable, kTextUnreadable };
    virtual ~ServerRegistryKey() = default;
    // A text value (REG_SZ), in the ANSI code page.
    virtual ReadResult ReadText(const std::string& name, std::string* text) = 0;
    // A number value (REG_DWORD).
    virtual bool ReadNumber(const std::string& name, uint32_t* value) = 0;
    virtual bool WriteText(const std::string& name, const std::string& text) = 0;
    virtual bool WriteNumber(const std::string& name, uint32_t value) = 0;
};

class ServerRegistry {
public:
    virtual ~ServerRegistry() = default;
    // Opens (creating when missing) the key for reading and writing; null when it cannot.
    virtual std::unique_ptr<ServerRegistryKey> Open() = 0;
};

// The host of the next host-mode login: the "ServerList" entry at "ServerIndex" (modulo the
// list's size), the index moved on by one. False, with a warning logged, when the key or the
// list cannot be read or the list is empty.
bool ReadRegistryServerList(ServerRegistry* registry, std::string* host);

// A list the service sent to a host-mode process: written as "ServerList", each host followed
// by one space, with the hosts of "DefaultServerList" that it does not name behind them, and
// "ServerIndex" set to 0. An empty list changes nothing.
void MergeRegistryServerList(ServerRegistry* registry, const std::vector<std::string>& received);
