/*
 * Finds out how one local address appears from the internet and, when a NAT changes it, has a tool
 * map three ports. CheckPorts drives this: it copies the shared server list, calls Probe until it
 * has three outside ports or sees its own address, then fills in the ports or calls
 * RunMappingTool. The server list sits behind a mutex, the tool runner and the base port are
 * atomics, and all three are shared by the whole process. The list and the runner must therefore
 * be set before CheckPorts runs.
 */
#include "session/cvr/upnp/portable/upnp_adapter.h"

#include <cstdio>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/upnp/portable/mapping_command.h"

std::atomic<uint16_t> g_upnpBasePort{kDefaultUpnpBasePort};

namespace {

const char kTag[] = "UpnpAdapter";

std::mutex g_hostsLock;
std::vector<talk_base::SocketAddress> g_tcpStunHosts;
std::atomic<MappingToolRunner> g_runner{nullptr};

void Log(talk_base::LoggingSeverity severity, const std::string& text) {
    talk_base::TaggedLogMessage(severity, kTag, text);
}

std::string CodeText(unsigned code) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", code);
    return text;
}

}  // namespace

void SetTcpStunHosts(const std::vector<talk_base::SocketAddress>& hosts) {
    std::lock_guard<std::mutex> lock(g_hostsLock);
    g_tcpStunHosts = hosts;
}

// Returns a copy, so that CheckPorts can go through slow probes without holding the lock.
std::vector<talk_base::SocketAddress> GetTcpStunHosts() {
    std::lock_guard<std::mutex> lock(g_hostsLock);
    return g_tcpStunHosts;
}

void SetMappingToolRunner(MappingToolRunner runner) {
    g_runner.store(runner);
}

bool UpnpAdapter::Probe(const talk_base::SocketAddress& server, uint32_t* address, uint16_t* port) {
    std::string why;
    if (TryTCPStunOnce(local_ip_, server, address, port, limits_, stop_, &why)) {
        return true;
    }
    Log(talk_base::LS_INFO, why);
    return false;
}

bool UpnpAdapter::CheckPorts() {
    state_ = kProbing;
    const std::vector<talk_base::SocketAddress> hosts = GetTcpStunHosts();
    uint32_t local = 0;
    talk_base::SocketAddress::StringToIP(local_ip_, &local);
    std::vector<uint16_t> outside;
    bool isPublic = false;
    size_t server = 0;
    // A success stays on the same server; a failure moves to the next and keeps the ports found so
    // far. If server A answers once and then fails, and B answers twice, the result is one port
    // from A and two from B.
    while (outside.size() < 3 && server < hosts.size() && !Stopping()) {
        uint32_t address = 0;
        uint16_t port = 0;
        const std::string name = "TCPStun: gs" + std::to_string(server + 1);
        if (!Probe(hosts[server], &address, &port)) {
            Log(talk_base::LS_WARNING, name + " is not available now");
            ++server;
            continue;
        }
        entry_.entry.address = address;
        // An outside address equal to the local one means no NAT is in between, so one such probe
        // settles it.
        if (address == local) {
            isPublic = true;
            break;
        }
        // The same server is asked again for the next port.
        outside.push_back(port);
        Log(talk_base::LS_INFO, name + " works fine! port: " + std::to_string(port));
    }

    const uint16_t base = GetBasePort();
    bool ok = false;
    if (isPublic) {
        for (int i = 0; i < 3; ++i) {
            entry_.entry.ports[i] = static_cast<uint16_t>(base + i);
        }
        Log(talk_base::LS_INFO, "detect real IP do not do upnp in this case. IP:" + local_ip_);
        ok = true;
    } else {
        int code = 0;  // no tool run: fewer than three outside ports
        if (outside.size() == 3) {
            const uint16_t ports[3] = {outside[0], outside[1], outside[2]};
            code = RunMappingTool(ports);
            if (code == 0) {
                // The ports enter the entry only after exit code 0. After a failure the entry
                // still holds the outside address from the probes.
                for (int i = 0; i < 3; ++i) {
                    entry_.entry.ports[i] = ports[i];
                }
                Log(talk_base::LS_INFO, "UPNP.exe works successfully port mapping set");
                ok = true;
            }
        }
        if (!ok) {
            Log(talk_base::LS_WARNING, CodeText(UPNP_ERR_MAPPING) +
                                           ":UPNP FAILED with error code: " + std::to_string(code));
        }
    }
    // Set after a failure as well, so only the return value tells whether the ports can be used.
    state_ = kDone;
    return ok;
}

int UpnpAdapter::RunMappingTool(const uint16_t outside[3]) {
    const std::vector<std::string> arguments =
        MappingToolArguments(local_ip_, GetBasePort(), outside);
    std::string text;
    for (const std::string& argument : arguments) {
        text += " " + argument;
    }
    Log(talk_base::LS_INFO,
        std::string("UPNP start working... executes as: ") + kMappingToolName + text);
    // Loaded once, so the call and the null check below see the same runner even if another is
    // installed meanwhile.
    MappingToolRunner runner = g_runner.load();
    last_tool_exit_code_ = runner ? runner(arguments, tool_timeout_ms_, stop_) : 1;
    if (!runner) {
        talk_base::TaggedLogCode(kTag, UPNP_ERR_PROCESS,
                                 ":Create UPNP Process failed, Error code: no runner");
    }
    return last_tool_exit_code_;
}
