/*
 * Reads and rewrites the host-mode server list held in a registry key. ReadRegistryServerList
 * takes one host per login and stores the index for the next one, while MergeRegistryServerList
 * replaces the list and starts the index again. Each opens the key for the one call and lets it go
 * on return, and failures show up as logged warnings.
 */
#include "session/cvr/portable/server_registry.h"

#include <algorithm>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/portable/server_choice.h"

namespace {

const char kLogTag[] = "CVR_DeskShare";

void Warn(const std::string& text) {
    talk_base::TaggedLogMessage(talk_base::LS_WARNING, kLogTag, text);
}

// A null registry ends like a key that cannot be opened, with one warning and a null result, so
// callers must test the key before using it.
std::unique_ptr<ServerRegistryKey> OpenKey(ServerRegistry* registry) {
    std::unique_ptr<ServerRegistryKey> key = registry ? registry->Open() : nullptr;
    if (!key) {
        Warn("open server registry key error");
    }
    return key;
}

}  // namespace

bool ReadRegistryServerList(ServerRegistry* registry, std::string* host) {
    std::unique_ptr<ServerRegistryKey> key = OpenKey(registry);
    if (!key) {
        return false;
    }
    std::string text;
    switch (key->ReadText(kServerListValue, &text)) {
        case ServerRegistryKey::kSizeUnreadable:
            Warn("query ServerList size error");
            return false;
        case ServerRegistryKey::kTextUnreadable:
            Warn("query ServerList value error");
            return false;
        case ServerRegistryKey::kRead:
            break;
    }
    std::vector<std::string> hosts;
    ServerChoice::ParseServerList(text, &hosts);
    // This check must stay ahead of the modulo below, which would divide by zero on an empty list.
    if (hosts.empty()) {
        Warn("ServerList holds no server");
        return false;
    }
    uint32_t index = 0;
    // A missing or unreadable index is no failure: the rotation starts at the first host.
    if (!key->ReadNumber(kServerIndexValue, &index)) {
        index = 0;
    }
    *host = hosts[index % hosts.size()];
    Warn("get server name from reg " + *host);
    // The stored number may be out of range for the list: with 3 hosts and a stored 7, host 1 is
    // taken, and 8 is past the end, so 0 is written back.
    index = index + 1;
    if (index >= hosts.size()) {
        index = 0;
    }
    // The host is already chosen, so a failed write does not fail the login; the old index stays
    // for the next read.
    if (!key->WriteNumber(kServerIndexValue, index)) {
        Warn("set ServerIndex error");
    }
    return true;
}

void MergeRegistryServerList(ServerRegistry* registry, const std::vector<std::string>& received) {
    if (received.empty()) {
        return;
    }
    std::unique_ptr<ServerRegistryKey> key = OpenKey(registry);
    if (!key) {
        return;
    }
    std::vector<std::string> hosts = received;
    std::string text;
    // An unreadable default list does not stop the merge; the received hosts are then written
    // alone.
    switch (key->ReadText(kDefaultServerListValue, &text)) {
        case ServerRegistryKey::kSizeUnreadable:
            Warn("query DefaultServerList size error");
            break;
        case ServerRegistryKey::kTextUnreadable:
            Warn("query DefaultServerList value error");
            break;
        case ServerRegistryKey::kRead: {
            // A default host joins the list unless the list already names it (whole hosts
            // compared, so a host that only contains another's name does not hide it).
            std::vector<std::string> defaults;
            ServerChoice::ParseServerList(text, &defaults);
            for (const std::string& host : defaults) {
                if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
                    hosts.push_back(host);
                }
            }
            break;
        }
    }
    std::string joined;
    // This is the form ParseServerList splits again; the space after the last host yields no
    // entry.
    for (const std::string& host : hosts) {
        joined += host + " ";
    }
    if (!key->WriteText(kServerListValue, joined)) {
        Warn("set ServerList error");
    }
    // The index is reset even when writing the list failed, so the next login starts at the first
    // host of whichever list is stored.
    if (!key->WriteNumber(kServerIndexValue, 0)) {
        Warn("set ServerIndex error");
    }
}
