/*
 * Checks how an allocator session arrives at its port configuration: from the server's jingle
 * info, through the relay's key=value answer, to the configuration a session signals. The parsing
 * tests call their functions directly, while the Allocation tests start a real session on a worker
 * thread and wait for its signal. Those tests set hosts, token, port and scripted answer first and
 * call Allocate last. The relay side is either a scripted requester in memory or a one-shot HTTP
 * server on loopback.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/portable/jingleinfotask.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

using buzz::JingleInfo;
using buzz::XmlElement;
using cricket::HttpPortAllocator;
using cricket::HttpPortAllocatorSession;
using cricket::HttpResult;
using cricket::PortConfiguration;
using cricket::RelayRequester;
using talk_base::SocketAddress;

namespace {

std::string Addresses(const std::vector<SocketAddress>& list) {
    std::string text;
    for (const SocketAddress& a : list)
        text += (text.empty() ? "" : " ") + a.ToString();
    return text;
}

// A one-item list comes back as that item unchanged, which the defaults test relies on when it
// compares a host list with a single host name.
std::string Joined(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& s : list)
        text += (text.empty() ? "" : " ") + s;
    return text;
}

// Pins how lenient the parser is. Port digits are read up to the first other character, so
// '19302x' gives 19302, and 'x1' gives port 0 yet keeps the entry. A STUN entry with no port
// attribute at all is dropped. Relay entries need only a non-empty host; their port attributes do
// not show in the result.
TEST(JingleInfoAnswer, ReadsTheServersTokenAndTheServiceAdditions) {
    struct Case {
        const char* name;
        const char* query;  // children of the query
        const char* stun;
        const char* token;
        const char* relays;
        const char* public_address;
        const char* tcp_stun;
    } cases[] = {
        {"broker answer",
         "<stun><server host='10.0.0.1' udp='3478'/><server host='10.0.0.2' udp='19302x'/></stun>"
         "<publicip ip='203.0.113.5'/>"
         "<tcpstun><server host='10.0.0.3' tcp='443'/></tcpstun>"
         "<relay><token>tok=en</token><server host='relay-a' udp='3478' tcp='443'/>"
         "<server host='relay-b'/></relay>",
         "10.0.0.1:3478 10.0.0.2:19302", "tok=en", "relay-a relay-b", "203.0.113.5",
         "10.0.0.3:443"},
        {"chat provider's answer: no service additions",
         "<stun><server host='10.0.0.1' udp='3478'/></stun><relay><token>t</token></relay>",
         "10.0.0.1:3478", "t", "", "", ""},
        {"entries without host or port are skipped one by one",
         "<stun><server host='10.0.0.1'/><server udp='1'/><server host='10.0.0.4' udp='9'/></stun>"
         "<tcpstun><server host='10.0.0.3'/><server host='10.0.0.6' tcp='80'/></tcpstun>"
         "<relay><server udp='1'/><server host=''/><server host='r'/></relay>",
         "10.0.0.4:9", "", "r", "", "10.0.0.6:80"},
        {"a port that does not start with digits reads 0",
         "<stun><server host='10.0.0.1' udp='x1'/></stun><publicip ip=''/>", "10.0.0.1:0", "", "",
         "", ""},
        {"only the first of each child counts",
         "<stun><server host='10.0.0.1' udp='1'/></stun><stun><server host='10.0.0.2' "
         "udp='2'/></stun>"
         "<publicip ip='1.1.1.1'/><publicip ip='2.2.2.2'/>",
         "10.0.0.1:1", "", "", "1.1.1.1", ""},
        {"empty query", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case strings carry no xmlns, so their elements inherit the query's namespace.
        std::unique_ptr<XmlElement> iq(
            buzz::ParseXml(std::string("<iq xmlns='jabber:client' type='result' id='1'>"
                                       "<query xmlns='google:jingleinfo'>") +
                           c.query + "</query></iq>"));
        ASSERT_TRUE(iq);
        JingleInfo info;
        ASSERT_TRUE(buzz::ParseJingleInfo(iq.get(), &info));
        EXPECT_EQ(c.stun, Addresses(info.stun_servers));
        EXPECT_EQ(c.token, info.relay_token);
        EXPECT_EQ(c.relays, Joined(info.relay_hosts));
        EXPECT_EQ(c.public_address, info.public_address);
        EXPECT_EQ(c.tcp_stun, Addresses(info.tcp_stun_servers));
    }
    // A query in another namespace makes the parse return false. That differs from the "empty
    // query" case above, which succeeds with every field empty.
    std::unique_ptr<XmlElement> without(buzz::ParseXml(
        "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='other'/></iq>"));
    JingleInfo info;
    EXPECT_FALSE(buzz::ParseJingleInfo(without.get(), &info));
}

// Line ends may be \n, \r\n or a last \r. Spaces around the key and value are kept: "username = u"
// gives the key "username " and the value " u". Lines with no key, no '=', or a value that is
// empty or blank leave no entry, so "=x", "y=" and "z= \t" vanish. Of the two lines for "a", the
// later value 3 remains.
TEST(RelayAnswer, KeyValueLines) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> map;
    } cases[] = {
        {"username=u\r\npassword=p\nmagic_cookie=c\r",
         {{"username", "u"}, {"password", "p"}, {"magic_cookie", "c"}}},
        {"username = u\n", {{"username ", " u"}}},
        {"\n\n=x\ny=\nz= \t\nnoequals\na=1=2\na=3\n", {{"a", "3"}}},
        {"k=v", {{"k", "v"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.map, cricket::ParseKeyValueMap(c.text));
    }
}

// Answers every request from a script and records the hosts asked.
struct ScriptedRequester : RelayRequester {
    std::mutex mutex;
    std::vector<Request> requests;
    // Returned for every request alike. Set it before Allocate, since tests write it without the
    // lock.
    HttpResult answer;
    HttpResult Get(const Request& request) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        return answer;
    }
};

// Collects the session's configuration.
struct ConfigWaiter : sigslot::has_slots<> {
    std::mutex mutex;
    std::condition_variable cv;
    // A list, not a single value, so that a second delivery would show up in the count.
    std::vector<PortConfiguration> configs;
    void OnConfig(HttpPortAllocatorSession*, const PortConfiguration& config) {
        std::lock_guard<std::mutex> lock(mutex);
        configs.push_back(config);
        cv.notify_all();
    }
};

class Allocation : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override {
        // The session goes on the thread that made it, and before Stop, while that thread can
        // still run the reset. The allocator is a local of the test body and is already gone by
        // now, so the session's destruction must not need it.
        RunOn(&worker_, [this] { session_.reset(); });
        worker_.Stop();
    }
    // Starts a session on the worker and waits for its one configuration.
    PortConfiguration Allocate(HttpPortAllocator* allocator) {
        // The slot is connected before GetPortConfigurations because with no relay host the answer
        // can come at once, and a later connect would miss it. "Common session" reappears in the
        // requests as the X-Session-Type header.
        RunOn(&worker_, [this, allocator] {
            session_.reset(allocator->CreateSession("data", "Common session", &worker_));
            session_->SignalConfigReady.connect(&waiter_, &ConfigWaiter::OnConfig);
            session_->GetPortConfigurations();
        });
        // EXPECT, not ASSERT, because gtest's fatal checks cannot be used in a function that
        // returns a value. After a timeout the count check below fails too, and the caller gets a
        // default PortConfiguration.
        EXPECT_TRUE(WaitFor(waiter_.mutex, waiter_.cv, 30, [this] {
            return !waiter_.configs.empty();
        })) << "no configuration was delivered";
        // Nothing more comes: a session delivers once.
        RunOn(&worker_, [] {});
        std::lock_guard<std::mutex> lock(waiter_.mutex);
        EXPECT_EQ(1u, waiter_.configs.size());
        return waiter_.configs.empty() ? PortConfiguration() : waiter_.configs[0];
    }

    talk_base::Thread worker_;
    std::unique_ptr<HttpPortAllocatorSession> session_;
    ConfigWaiter waiter_;
    // Takes part only where a test passes it to set_requester. The tests with a loopback peer
    // leave it out, so their requests go over a real socket.
    ScriptedRequester requester_;
};

TEST_F(Allocation, NoRelayHostGivesTheStunOnlyConfigurationAtOnce) {
    LogCapture log;
    HttpPortAllocator allocator("cvr");
    allocator.set_requester(&requester_);
    // Needed because a new allocator starts with a default relay host, which would otherwise be
    // asked.
    allocator.SetRelayHosts({});
    allocator.SetStunHosts({SocketAddress("10.0.0.1", 3478)});
    PortConfiguration config = Allocate(&allocator);
    EXPECT_EQ("10.0.0.1:3478", config.stun_address.ToString());
    EXPECT_TRUE(config.relays.empty());
    // The credentials come from a relay's answer, so without one they stay empty.
    EXPECT_TRUE(config.username.empty());
    EXPECT_TRUE(requester_.requests.empty());
    EXPECT_EQ(1u, LogCapture::CountContaining(
                      "0xa2000101: HttpPortAllocator: maximum number of requests reached"));
}

TEST_F(Allocation, EveryFailingHostIsAskedOnceInSomeOrderThenStunOnly) {
    LogCapture log;
    HttpPortAllocator allocator("cvr");
    allocator.set_requester(&requester_);
    allocator.SetRelayHosts({"relay-a", "relay-b", "relay-c"});
    allocator.SetStunHosts({});
    allocator.SetRelayToken("secret-token");
    // Every host gets this same failure, so the session moves on through all three before it
    // settles for STUN only.
    requester_.answer.status = 503;
    PortConfiguration config = Allocate(&allocator);
    EXPECT_EQ("0.0.0.0:0", config.stun_address.ToString());
    EXPECT_TRUE(config.relays.empty());
    ASSERT_EQ(3u, requester_.requests.size());
    // The order is shuffled, so only the set is compared. Three requests and three distinct hosts
    // together prove that none was asked twice.
    std::set<std::string> hosts;
    for (const RelayRequester::Request& r : requester_.requests) {
        hosts.insert(r.host);
        // The default port, as set_relay_port is not called here.
        EXPECT_EQ(80, r.port);
        EXPECT_EQ("/create_session", r.path);
        EXPECT_EQ("cvr", r.user_agent);
        // The token goes out under two header names. The comparison covers the order of the
        // headers as well as their content.
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                      {"X-Talk-Google-Relay-Auth", "secret-token"},
                      {"X-Google-Relay-Auth", "secret-token"},
                      {"X-Session-Type", "Common session"}}),
                  r.headers);
    }
    EXPECT_EQ(3u, hosts.size());
    EXPECT_EQ(3u, LogCapture::CountContaining(
                      "0xa2000101: HTTPPortAllocator: request  received error 503"));
    EXPECT_EQ(1u,
              LogCapture::CountContaining("0xa2000102: HttpPortAllocator: Stun Address is empty!"));
    EXPECT_EQ(1u, LogCapture::CountContaining("maximum number of requests reached"));
    EXPECT_EQ(3u, LogCapture::CountContaining("HTTPPortAllocator: sending to host  relay-"));
    for (const std::string& line : LogCapture::Lines())
        EXPECT_EQ(std::string::npos, line.find("secret-token")) << "the relay token was logged";
}

// The hosts a new allocator starts with are settings: the build's names no host that could
// resolve, and a deployment's (here a test's) replace them for every allocator made after.
TEST(AllocatorDefaults, ANewAllocatorStartsWithTheSetHostsAndTheBuildsNameNoRealHost) {
    // Kept both to be checked and to be put back below, since the defaults are shared by the whole
    // process and later tests build allocators too.
    const cricket::AllocatorDefaults built = cricket::GetAllocatorDefaults();
    const std::string invalid = ".invalid";
    for (const std::string& host : {built.relay_host, built.stun_host}) {
        // Guards the subtraction below: with a host shorter than the suffix the unsigned
        // difference would wrap and substr would throw. A 9-character "x.invalid" gives substr(1),
        // which is ".invalid".
        ASSERT_GT(host.size(), invalid.size());
        EXPECT_EQ(host.substr(host.size() - invalid.size()), invalid) << host;
    }
    EXPECT_EQ(built.stun_port, 19302);
    {
        HttpPortAllocator allocator("cvr");
        EXPECT_EQ(Joined(allocator.relay_hosts()), built.relay_host);
        EXPECT_EQ(Addresses(allocator.stun_hosts()), built.stun_host + ":19302");
    }
    cricket::AllocatorDefaults set;
    set.relay_host = "127.0.0.1";
    set.stun_host = "127.0.0.2";
    set.stun_port = 3478;
    cricket::SetAllocatorDefaults(set);
    HttpPortAllocator allocator("cvr");
    // Restored before the checks, which also shows that the allocator took its hosts when it was
    // constructed and does not look them up later.
    cricket::SetAllocatorDefaults(built);
    EXPECT_EQ(Joined(allocator.relay_hosts()), "127.0.0.1");
    EXPECT_EQ(Addresses(allocator.stun_hosts()), "127.0.0.2:3478");
    // Jingle info replaces all of them, also with empty lists.
    allocator.OnJingleInfo("", {}, {});
    EXPECT_TRUE(allocator.relay_hosts().empty());
    EXPECT_TRUE(allocator.stun_hosts().empty());
}

TEST(AllocationOrder, TheRelayOrderVariesBetweenSessions) {
    InstallPlainThreadStarter();
    talk_base::Thread thread;
    HttpPortAllocator allocator("cvr");
    std::vector<std::string> hosts;
    // Single digits keep the list in string order, which the comparison after the sort needs. With
    // more than ten hosts "relay-10" would sort before "relay-2" and the check would fail.
    for (int i = 0; i < 8; ++i)
        hosts.push_back("relay-" + std::to_string(i));
    allocator.SetRelayHosts(hosts);
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 20; ++i) {
        // Creating the session is enough to fix its order. No configuration is requested, so the
        // thread is never started.
        std::unique_ptr<HttpPortAllocatorSession> s(allocator.CreateSession("data", "t", &thread));
        std::vector<std::string> sorted = s->relay_hosts();
        // Recorded before the sort; afterwards all orders would look the same. Eight hosts have
        // 40320 orders, so twenty equal shuffles are not a practical risk.
        orders.insert(sorted);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(hosts, sorted);
    }
    // Sessions of the same second shuffle from the system's random source, not from the time.
    EXPECT_GT(orders.size(), 1u);
}

// A loopback HTTP peer that answers one request with a fixed reply and keeps what it got.
class TestHttpPeer {
public:
    // Binding with port 0 lets the system pick a free port, which getsockname reads back. listen
    // comes before the thread starts, so a client that connects as soon as the constructor returns
    // waits in the backlog until accept runs.
    explicit TestHttpPeer(std::string reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char buffer[4096];
            std::string request;
            // The request may arrive in pieces, so it is read until the blank line that ends the
            // headers; a GET has no body to wait for. If the client closes early, whatever came is
            // kept.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                // Stored before the reply is sent, so whoever has seen the reply also finds the
                // request here.
                std::lock_guard<std::mutex> lock(mutex_);
                request_ = request;
            }
            // MSG_NOSIGNAL turns a write to a client that has already closed into an error instead
            // of a SIGPIPE that would end the test process.
            send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    // On Linux shutdown wakes an accept that no client ever satisfied; it then fails and the
    // thread returns, so join cannot hang on it. The descriptor is closed only after the join, so
    // its number cannot be reused while the thread still holds it.
    ~TestHttpPeer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Read after the exchange (the session's answer has come by then).
    std::string request() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }

private:
    std::string reply_;
    int fd_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

TEST_F(Allocation, RelayAnswerOverHttpGivesTheRelayPorts) {
    LogCapture log;
    const std::string body =
        "username=ru\r\npassword=rp\r\nmagic_cookie=mc\r\nrelay.ip=198.51.100.9\r\n"
        "relay.udp_port=19295\r\nrelay.tcp_port=\r\nrelay.ssltcp_port=443\r\n";
    TestHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
    HttpPortAllocator allocator("cvr");
    allocator.SetRelayHosts({"127.0.0.1"});
    allocator.SetStunHosts({});
    allocator.SetRelayToken("tk");
    // Sends the request to the peer's port in place of 80.
    allocator.set_relay_port(peer.port());
    PortConfiguration config = Allocate(&allocator);
    EXPECT_EQ("0.0.0.0:0", config.stun_address.ToString());
    EXPECT_EQ("ru", config.username);
    EXPECT_EQ("rp", config.password);
    EXPECT_EQ("mc", config.magic_cookie);
    ASSERT_EQ(1u, config.relays.size());
    // The answer names three ports, but "relay.tcp_port=" is empty and leaves no entry, so only
    // UDP and SSL-TCP remain, in that order.
    ASSERT_EQ(2u, config.relays[0].ports.size());
    EXPECT_EQ("198.51.100.9:19295", config.relays[0].ports[0].address.ToString());
    EXPECT_EQ(cricket::PROTO_UDP, config.relays[0].ports[0].proto);
    EXPECT_EQ("198.51.100.9:443", config.relays[0].ports[1].address.ToString());
    EXPECT_EQ(cricket::PROTO_SSLTCP, config.relays[0].ports[1].proto);
    EXPECT_EQ(1u, LogCapture::CountContaining("HTTPPortAllocator: request succeeded"));
    EXPECT_EQ(1u, LogCapture::CountContaining("Stun Address is empty!"));
    const std::string request = peer.request();
    // Position 0 means the request begins with this line. The headers below may stand anywhere.
    EXPECT_EQ(0u, request.find("GET /create_session HTTP/1.1\r\n")) << request;
    for (const char* header :
         {"Host: 127.0.0.1\r\n", "User-Agent: cvr\r\n", "X-Talk-Google-Relay-Auth: tk\r\n",
          "X-Google-Relay-Auth: tk\r\n", "X-Session-Type: Common session\r\n"})
        EXPECT_NE(std::string::npos, request.find(header)) << header;
}

TEST_F(Allocation, ARefusedRelayConnectionFallsBackToStunOnly) {
    LogCapture log;
    int port;
    {
        TestHttpPeer closed("");  // bound, then gone: nothing listens on the port afterwards
        port = closed.port();
        // A throwaway connection that lets the peer's thread finish: closing it without sending
        // makes recv return 0, the loop ends and the empty reply is sent. The block's end then
        // closes the listening socket.
        int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        close(c);
    }
    HttpPortAllocator allocator("cvr");
    allocator.SetRelayHosts({"127.0.0.1"});
    allocator.SetStunHosts({SocketAddress("10.0.0.1", 3478)});
    allocator.set_relay_port(port);
    PortConfiguration config = Allocate(&allocator);
    EXPECT_EQ("10.0.0.1:3478", config.stun_address.ToString());
    EXPECT_TRUE(config.relays.empty());
    // No HTTP answer came, so the status logged is 0 where the scripted failure showed 503.
    EXPECT_EQ(1u, LogCapture::CountContaining("request  received error 0"));
}

}  // namespace
