// Reachability in host mode, with the real pieces: the query thread (started with CreateThread)
// probes an adapter against the test TCP-STUN server, which reports a NAT, and starts the
// port-mapping tool cvupnp.exe from the program's folder, which maps the ports at the test UPnP
// gateway. session_upnp_test.sh starts both peers and names them in the environment.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "compat/jingle/win32_thread.h"
#include "session/cvr/portable/library_log.h"
#include "session/cvr/upnp/mapping_tool.h"
#include "session/cvr/upnp/portable/upnp_adapter.h"
#include "session/cvr/upnp/portable/upnp_callback.h"
#include "wine_gtest.h"

namespace {

std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void SetGatewayMode(const std::string& mode) {
    std::ofstream(Env("CVR_UPNP_GATEWAY_MODE")) << mode;
}

std::string Mappings() {
    return ReadFile(Env("CVR_UPNP_GATEWAY_DIR") + "/mappings.txt");
}

std::mutex g_logLock;
std::vector<std::string> g_log;

void Sink(talk_base::LoggingSeverity, const std::string&, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.push_back(text);
}

size_t LinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logLock);
    size_t n = 0;
    for (const std::string& line : g_log)
        n += line.find(text) != std::string::npos;
    return n;
}

std::string AllLines() {
    std::lock_guard<std::mutex> lock(g_logLock);
    std::string all;
    for (const std::string& line : g_log)
        all += line + "\n";
    return all;
}

// The test computer's one adapter: the address the script added for the run.
class OneAdapterCallback : public buzz::UpnpCallback {
public:
    OneAdapterCallback() : buzz::UpnpCallback(nullptr) {}

protected:
    std::vector<LocalNetwork> Networks() override {
        uint32_t address = 0;
        talk_base::SocketAddress::StringToIP(Env("CVR_UPNP_ADAPTER"), &address);
        return {{"test", address}};
    }
};

class UpnpHostMode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Env("CVR_UPNP_STUN_PORT").empty()) << "run through session_upnp_test.sh";
        talk_base::InstallWin32ThreadStarter();
        InstallMappingToolProcess();
        talk_base::SetLibraryLogSink(&Sink);
        stun_ = talk_base::SocketAddress(0x7F000001, atoi(Env("CVR_UPNP_STUN_PORT").c_str()));
        SetGatewayMode("ok");
    }
    void TearDown() override {
        talk_base::SetLibraryLogSink(nullptr);
        SetTcpStunHosts({});
    }
    talk_base::SocketAddress stun_;
};

TEST_F(UpnpHostMode, QueryMapsTheAdapterThroughTheToolAtTheGateway) {
    const std::string adapter = Env("CVR_UPNP_ADAPTER");
    OneAdapterCallback callback;
    ASSERT_TRUE(callback.StartQuery(""));
    callback.OnTcpStunHosts("198.18.0.7", {stun_});
    ASSERT_TRUE(callback.WaitQueryDone(180000)) << "the query thread did not end\n" << AllLines();

    const std::vector<UpnpAddressEntry> list = callback.AddressList();
    ASSERT_EQ(list.size(), 2u) << AllLines();
    EXPECT_EQ(talk_base::SocketAddress::IPToString(list[0].entry.address), adapter);
    EXPECT_EQ(list[0].entry.ptype, 0);
    EXPECT_EQ(list[0].entry.ports[0], 6783);
    const nt_iplist_entry& mapped = list[1].entry;
    EXPECT_EQ(talk_base::SocketAddress::IPToString(mapped.address), "198.18.0.7");
    EXPECT_EQ(mapped.ptype, 2);
    EXPECT_EQ(list[1].localIp, adapter);
    // The gateway leads each outside port the probes saw to its service port on the adapter.
    std::ostringstream expected;
    for (int i = 0; i < 3; ++i) {
        expected << "TCP " << mapped.ports[i] << " " << adapter << " " << 6783 + i << " cvupnp\n";
    }
    std::string table = Mappings();
    // The gateway writes its table sorted as text.
    std::vector<std::string> lines, want;
    std::istringstream a(table), b(expected.str());
    for (std::string l; std::getline(a, l);)
        lines.push_back(l);
    for (std::string l; std::getline(b, l);)
        want.push_back(l);
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want) << AllLines();
    EXPECT_EQ(LinesWith("UPNP.exe works successfully port mapping set"), 1u);
    EXPECT_EQ(
        LinesWith("UPNP start working... executes as: cvupnp.exe -c -m " + adapter + " -a 6783 " +
                  std::to_string(mapped.ports[0]) + " 6784 " + std::to_string(mapped.ports[1]) +
                  " 6785 " + std::to_string(mapped.ports[2])),
        1u)
        << AllLines();
    callback.Stop();
}

// A gateway that refuses, and one whose mappings read back wrong: the tool's real exit code
// reaches the log, the adapter has no ports, and the gateway keeps nothing of the attempt.
TEST_F(UpnpHostMode, FailedMappingsReportTheToolsCode) {
    SetTcpStunHosts({stun_});
    struct Case {
        const char* mode;
        int code;
    } cases[] = {{"refuse 718", 1718}, {"lie", 4}};
    for (const Case& c : cases) {
        SetGatewayMode(c.mode);
        const std::string before = Mappings();
        {
            std::lock_guard<std::mutex> lock(g_logLock);
            g_log.clear();
        }
        UpnpAdapter adapter;
        adapter.SetLocalIp(Env("CVR_UPNP_ADAPTER"));
        EXPECT_FALSE(adapter.CheckPorts()) << c.mode;
        EXPECT_EQ(adapter.LastToolExitCode(), c.code) << c.mode << "\n" << AllLines();
        EXPECT_EQ(LinesWith("0xa0040009:UPNP FAILED with error code: " + std::to_string(c.code)),
                  1u)
            << c.mode << "\n"
            << AllLines();
        EXPECT_EQ(adapter.entry().entry.ports[0], 0) << c.mode;
        EXPECT_EQ(Mappings(), before) << c.mode;
    }
}

// The tool gets its arguments back exactly as the vector held them, blanks and all: an argument
// it does not understand ends it with its usage code.
TEST_F(UpnpHostMode, ToolArgumentsArriveAsTheVectorHeldThem) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-m", "198.18.5.1 -a", "-a", "1", "2"}, 2},  // one argument with a blank inside
        {{"-a", "6783", "\"40001\""}, 2},
        {{"-m", "198.18.5.1", "-a", "6790", "40090"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunMappingToolProcess(c.args, 60000, nullptr), c.code) << c.args[1];
    }
}

}  // namespace
