// Reachability in host mode, with the real pieces: the query thread (started with CreateThread)
// probes an adapter against the test TCP-STUN server, which reports a NAT, and starts the
// port-mapping tool cvupnp.exe from the program's folder, which maps the ports at the test UPnP
// gateway. session_upnp_test.sh starts both peers and names them in the environment.
// Beside it, the other portable code of the internet layer that opens sockets runs inside this
// Winelib program (the relay allocation over HTTP, the RTP loopback sockets), against peers made
// here with Winsock: such code must reach the C library's sockets, not Winsock's namesakes.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "compat/jingle/win32_thread.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/rtp/portable/ortp_adapter.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/upnp/mapping_tool.h"
#include "session/cvr/upnp/portable/upnp_adapter.h"
#include "session/cvr/upnp/portable/upnp_callback.h"
#include "tests/native/p2p_test_support.h"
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

// ---- Portable sockets inside the program --------------------------------------------------

class PortableSockets : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        talk_base::InstallWin32ThreadStarter();
    }
    void TearDown() override { WSACleanup(); }
};

// A loopback HTTP peer on Winsock, served by a thread of the Windows API: answers one request
// with a fixed reply and keeps what it got. With an empty reply it closes its port at once, so
// that nothing listens there.
class WinsockHttpPeer {
public:
    explicit WinsockHttpPeer(std::string reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof at;
        if (listener_ == INVALID_SOCKET ||
            bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
            listen(listener_, 4) != 0) {
            return;
        }
        port_ = ntohs(at.sin_port);
        if (reply_.empty()) {
            closesocket(listener_);
            listener_ = INVALID_SOCKET;
            return;
        }
        thread_ = CreateThread(nullptr, 0, &WinsockHttpPeer::Serve, this, 0, nullptr);
    }
    ~WinsockHttpPeer() {
        if (listener_ != INVALID_SOCKET) {
            closesocket(listener_);  // ends a wait in accept
        }
        if (thread_) {
            WaitForSingleObject(thread_, 30000);
            CloseHandle(thread_);
        }
    }
    int port() const { return port_; }
    // Read after the exchange.
    const std::string& request() const { return request_; }

private:
    static DWORD WINAPI Serve(void* self) {
        auto* peer = static_cast<WinsockHttpPeer*>(self);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(peer->listener_, &readable);
        timeval limit = {30, 0};
        if (select(0, &readable, nullptr, nullptr, &limit) != 1) {
            return 1;
        }
        SOCKET c = accept(peer->listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET) {
            return 1;
        }
        DWORD receiveLimit = 30000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveLimit),
                   sizeof receiveLimit);
        char buffer[4096];
        while (peer->request_.find("\r\n\r\n") == std::string::npos) {
            int n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            peer->request_.append(buffer, size_t(n));
        }
        send(c, peer->reply_.data(), int(peer->reply_.size()), 0);
        shutdown(c, SD_SEND);
        closesocket(c);
        return 0;
    }

    std::string reply_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    HANDLE thread_ = nullptr;
    std::string request_;
};

struct ConfigWaiter : sigslot::has_slots<> {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<cricket::PortConfiguration> configs;
    void OnConfig(cricket::HttpPortAllocatorSession*, const cricket::PortConfiguration& config) {
        std::lock_guard<std::mutex> lock(mutex);
        configs.push_back(config);
        cv.notify_all();
    }
};

// The relay allocation of a peer-to-peer transport, whole: the session asks the relay host over
// HTTP on a thread of its own and parses the answer into the relay's ports. The host is given
// as an address and as a name the system's resolver knows; a relay host where nothing listens
// falls back to the STUN server alone.
TEST_F(PortableSockets, RelayAllocationOverHttpGivesTheParsedRelay) {
    const std::string body =
        "username=ru\r\npassword=rp\r\nmagic_cookie=mc\r\nrelay.ip=198.51.100.9\r\n"
        "relay.udp_port=19295\r\nrelay.tcp_port=\r\nrelay.ssltcp_port=443\r\n";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    struct Case {
        const char* host;
        bool listening;
    } cases[] = {{"127.0.0.1", true}, {"localhost", true}, {"127.0.0.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.listening ? "" : ", nothing listening"));
        WinsockHttpPeer peer(c.listening ? answer : "");
        ASSERT_NE(peer.port(), 0) << "the test peer has no port";
        cricket::HttpPortAllocator allocator("cvr");
        allocator.SetRelayHosts({c.host});
        allocator.SetStunHosts({talk_base::SocketAddress("10.0.0.1", 3478)});
        allocator.SetRelayToken("tk");
        allocator.set_relay_port(peer.port());
        talk_base::Thread worker;
        ASSERT_TRUE(worker.Start());
        ConfigWaiter waiter;
        std::unique_ptr<cricket::HttpPortAllocatorSession> session;
        RunOn(&worker, [&] {
            session.reset(allocator.CreateSession("data", "Common session", &worker));
            session->SignalConfigReady.connect(&waiter, &ConfigWaiter::OnConfig);
            session->GetPortConfigurations();
        });
        const bool delivered =
            WaitFor(waiter.mutex, waiter.cv, 60, [&] { return !waiter.configs.empty(); });
        RunOn(&worker, [&] { session.reset(); });
        worker.Stop();
        ASSERT_TRUE(delivered) << "no configuration within 60 s";
        const cricket::PortConfiguration& config = waiter.configs[0];
        EXPECT_EQ(config.stun_address.ToString(), "10.0.0.1:3478");
        if (!c.listening) {
            EXPECT_TRUE(config.relays.empty());
            EXPECT_TRUE(config.username.empty());
            continue;
        }
        EXPECT_EQ(config.username, "ru");
        EXPECT_EQ(config.password, "rp");
        EXPECT_EQ(config.magic_cookie, "mc");
        ASSERT_EQ(config.relays.size(), 1u);
        ASSERT_EQ(config.relays[0].ports.size(), 2u);
        EXPECT_EQ(config.relays[0].ports[0].address.ToString(), "198.51.100.9:19295");
        EXPECT_EQ(config.relays[0].ports[0].proto, cricket::PROTO_UDP);
        EXPECT_EQ(config.relays[0].ports[1].address.ToString(), "198.51.100.9:443");
        EXPECT_EQ(config.relays[0].ports[1].proto, cricket::PROTO_SSLTCP);
        EXPECT_EQ(peer.request().find("GET /create_session HTTP/1.1\r\n"), 0u) << peer.request();
        for (const std::string& header :
             {"Host: " + std::string(c.host), std::string("User-Agent: cvr"),
              std::string("X-Google-Relay-Auth: tk"),
              std::string("X-Session-Type: Common session")}) {
            EXPECT_NE(peer.request().find(header + "\r\n"), std::string::npos) << header;
        }
    }
}

// A UDP port of 127.0.0.1 that was free a moment ago (Winsock's pick).
int FreeLoopbackUdpPort() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof at;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
        port = ntohs(at.sin_port);
    }
    closesocket(s);
    return port;
}

// The RTP channels' loopback datagram sockets: bound on 127.0.0.1 alone, a second bind to the
// port refused, a datagram sent and received whole, a quiet socket reporting none; and a Winsock
// sender on the same loopback reaches the bound socket too.
TEST_F(PortableSockets, RtpLoopbackSocketsCarryDatagrams) {
    const int port = FreeLoopbackUdpPort();
    ASSERT_NE(port, 0);
    cvr_rtp::LoopbackSocket receiver, second, sender;
    ASSERT_TRUE(receiver.Bind(port)) << "port " << port;
    EXPECT_FALSE(second.Bind(port)) << "a second bind to port " << port << " was allowed";
    ASSERT_TRUE(sender.Open());
    EXPECT_EQ(sender.SendTo(port, "frame-1", 7), 7);
    char buffer[64] = {};
    ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, 10000), 7);
    EXPECT_EQ(std::string(buffer, 7), "frame-1");

    SOCKET winsock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(u_short(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(winsock, "frame-2", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 7);
    closesocket(winsock);
    ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, 10000), 7);
    EXPECT_EQ(std::string(buffer, 7), "frame-2");
    EXPECT_EQ(receiver.Receive(buffer, sizeof buffer, 50), 0) << "a datagram came from nowhere";
}

}  // namespace
