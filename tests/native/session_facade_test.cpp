// The session facade and its signalling client against prosody (inside the test namespace),
// under the sanitizers: the login and logout life cycle with its events, a wrong password, the
// address list of a second login of the account with the answer matched by its sender, a
// query cancelled by the logout, and the login time-out on a clock the test moves.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/jingle/portable/timeutils.h"
#include "compat/jingle/portable/tlssession.h"
#include "core/portable/aes.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/p2p/portable/httpportallocator.h"
#include "session/cvr/portable/call_client.h"
#include "session/cvr/portable/deskshare.h"
#include "session/cvr/portable/xmpppump.h"
#include "session/cvr/query/portable/upnp_tasks.h"
#include "tests/native/refused_digests.h"
#include "tests/native/xmpp_test_support.h"

namespace {

const char kDomain[] = "chat.example";

// Answers the Jingle-info query as the service's servers do: a STUN server, a relay host with
// its token, and the public address under which the server sees the client.
const char kJingleInfoModule[] = R"(
local st = require "util.stanza";
module:hook("iq-get/self/google:jingleinfo:query", function(event)
    local reply = st.reply(event.stanza):tag("query", { xmlns = "google:jingleinfo" })
        :tag("stun"):tag("server", { host = "127.0.0.1", udp = "3478" }):up():up()
        :tag("relay"):tag("token"):text("relay-token-1"):up()
            :tag("server", { host = "relay.chat.example" }):up():up()
        :tag("publicip", { ip = "198.18.0.9" });
    event.origin.send(reply);
    return true;
end);
)";

int g_port = 0;
std::atomic<int> g_connects{0};  // connections the logins asked for
class LoopbackTransport : public PosixTransport {
public:
    bool Connect(const std::string&, int) override {
        ++g_connects;
        return PosixTransport::Connect("127.0.0.1", g_port);
    }
};
buzz::StreamTransport* MakeTransport() {
    return new LoopbackTransport;
}

std::mutex g_lock;
std::vector<std::pair<int, int>> g_events;
std::vector<std::pair<int, std::string>> g_roster;
const nt_context* g_context = nullptr;
std::string g_jid_at_login;  // the context's full JID when the login's open was told
void OnEvent(CVR_DeskShare*, nt_event e) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.push_back({e.words[1], e.words[2]});
    if (e.words[1] == NT_EVENT_LOGGED_IN && g_context) {
        g_jid_at_login = g_context->full_jid;
    }
}
void OnRoster(nt_context*, int show, const char* jid, const char*, const char*) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_roster.push_back({show, jid});
}
bool Has(int id, int code) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& e : g_events) {
        if (e.first == id && e.second == code) {
            return true;
        }
    }
    return false;
}

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        CVR_DeskShare::SetTransportFactory(&MakeTransport);
        server_.reset(new ProsodyServer(kDomain));
        server_->AddModule("cvr_jingleinfo", kJingleInfoModule);
        ASSERT_TRUE(server_->AddAccount("alice", "right-pw"));
        ASSERT_TRUE(server_->Start()) << server_->Log();
        g_port = server_->port();
        talk_base::SetTrustedAuthorityFile(server_->ca_file());
        memset(&context_, 0, sizeof(context_));
        strcpy(context_.account, "alice@chat.example");
        strcpy(context_.device_name, "client");
        context_.event_callback = &OnEvent;
        context_.roster_callback = &OnRoster;
        facade_.reset(new CVR_DeskShare(&context_));
        context_.facade = facade_.get();
        std::lock_guard<std::mutex> lock(g_lock);
        g_events.clear();
        g_roster.clear();
        g_context = &context_;
        g_jid_at_login.clear();
    }
    void TearDown() override {
        if (facade_) {
            facade_->Logout();
        }
    }
    bool LoginSettles(const char* password) {
        EXPECT_TRUE(
            facade_->Login(context_.account, password, "windows", "RemoteClient", "", "0.0"));
        return Eventually([] { return Has(NT_EVENT_LOGGED_IN, 0) || Has(NT_EVENT_CLOSED, 4); });
    }

    nt_context context_;
    std::unique_ptr<CVR_DeskShare> facade_;
    std::unique_ptr<ProsodyServer> server_;
};

TEST_F(FacadeTest, LoginLogoutAndWrongPassword) {
    ASSERT_TRUE(LoginSettles("right-pw"));
    EXPECT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));
    // In place before the open login is told: whoever hears of it (a call placed at once, the
    // control key) finds the full JID.
    {
        std::lock_guard<std::mutex> lock(g_lock);
        EXPECT_EQ(g_jid_at_login.rfind("alice@chat.example/", 0), 0u) << g_jid_at_login;
    }
    EXPECT_EQ(std::string(context_.full_jid).rfind("alice@chat.example/", 0), 0u)
        << context_.full_jid;
    // A second login while one runs is refused without events.
    EXPECT_FALSE(facade_->Login(context_.account, "right-pw", "", "", "", ""));
    facade_->Logout();
    EXPECT_TRUE(Has(NT_EVENT_RELEASED, 0));
    EXPECT_EQ(facade_->state(), 0);
    EXPECT_STREQ(context_.full_jid, "");
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_events.clear();
    }
    ASSERT_TRUE(LoginSettles("wrong-pw"));
    EXPECT_TRUE(Has(NT_EVENT_CLOSED, 4));
    facade_->Logout();
    EXPECT_TRUE(Has(NT_EVENT_RELEASED, 0));
}

// Once the login is open, the control channel's messages go out under the key derived from the
// login's full JID. The expected key was worked out by hand: the JID "alice@chat.example/d"
// (20 bytes, then zeros) combined byte by byte (XOR) with the channel key
// "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" read from its last character back ("543210ZYX...A").
TEST_F(FacadeTest, TheLoginsFullJidKeysTheControlChannel) {
    const char kKey[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    const unsigned char kDerived[32] = {
        0x54, 0x58, 0x5a, 0x51, 0x54, 0x70, 0x39, 0x31, 0x39, 0x23, 0x78,  // a l i c e @ c h a t .
        0x30, 0x2c, 0x32, 0x3f, 0x21, 0x3c, 0x2a, 0x61, 0x29,              // e x a m p l e / d
        'L',  'K',  'J',  'I',  'H',  'G',  'F',  'E',  'D',  'C',  'B',  'A'};
    ControlCipher& cipher = TheControlCipher();
    const std::string saved(cipher.channel_key(), ControlCipher::kKeyLength);
    cipher.SetChannelKey(kKey);
    strcpy(context_.resource, "d");
    ASSERT_TRUE(LoginSettles("right-pw"));
    ASSERT_TRUE(Eventually([&] {
        return std::string(context_.full_jid) == "alice@chat.example/d";
    })) << context_.full_jid;
    const unsigned char message[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    unsigned char wire[64];
    int room = sizeof(wire);
    ASSERT_EQ(1, cipher.Encrypt(message, 12, cipher.channel_key(), ControlCipher::kKeyLength, wire,
                                &room));
    ASSERT_EQ(28, room);
    unsigned char plain[64];
    int plain_len = sizeof(plain);
    ASSERT_EQ(1, AesDecrypt(wire, room, kDerived, 32, plain, &plain_len));
    ASSERT_EQ(12, plain_len);
    EXPECT_EQ(0, memcmp(plain, message, 12)) << "not enciphered under the JID's key";
    plain_len = sizeof(plain);
    const bool bare = AesDecrypt(wire, room, reinterpret_cast<const unsigned char*>(kKey), 32,
                                 plain, &plain_len) == 1 &&
                      plain_len == 12 && memcmp(plain, message, 12) == 0;
    EXPECT_FALSE(bare) << "enciphered under the bare channel key";
    facade_->Logout();
    cipher.SetChannelKey(saved.data());
}

// A reader of the call that does not leave within the logout wait (here a use of the binding the
// test holds) keeps the call client alive: the session's objects are left to the process's end
// instead of being freed under the reader, and the facade tells its owner it is still in use.
TEST_F(FacadeTest, AReaderStillInsideAtTheLogoutKeepsTheCallClientAlive) {
    ASSERT_TRUE(LoginSettles("right-pw"));
    ASSERT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));
    CVR_CallClient* client = facade_->call_client();
    ASSERT_NE(client, nullptr);
    nt_bind_call_client(client);
    {
        nt_binding_use reader;
        ASSERT_EQ(reader.client(), client);
        facade_->SetLogoutWait(300);
        facade_->Logout();
        // The logout's own wait may end first: the release follows the readers' wait.
        ASSERT_TRUE(Eventually([] { return Has(NT_EVENT_RELEASED, 0); }));
        EXPECT_EQ(facade_->call_client(), nullptr) << "the facade answers as logged out";
        // The reader is still inside: its call client must still be there (the sanitizer
        // reports a use after free otherwise).
        EXPECT_EQ(reader.client()->IsCallUp(), 0);
        EXPECT_TRUE(facade_->InUse()) << "the owner would free the facade under the reader";
    }
    EXPECT_FALSE(nt_call_client_bound());
}

// Where libcrypto refuses MD5, a marked account's login cannot make the password its brokers
// expect: it ends as a login that found no connection (event 4 with the socket code, then the
// release), with libcrypto's reason and the login's own line in the log, before any connection
// is made. Nothing sends the server a digest of nothing.
TEST_F(FacadeTest, AMarkedAccountWhosePasswordDigestIsRefusedDoesNotLogIn) {
    static std::mutex lines_lock;
    static std::vector<std::string> lines;
    talk_base::LibraryLogSink previous = talk_base::SetLibraryLogSink(
        [](talk_base::LoggingSeverity, const std::string&, const std::string& text) {
            std::lock_guard<std::mutex> lock(lines_lock);
            lines.push_back(text);
        });
    const int connects = g_connects.load();
    {
        RefusedDigests refused;
        EXPECT_TRUE(facade_->Login("alice#cv#@chat.example", "right-pw", "windows", "RemoteClient",
                                   "", "0.0"));
        ASSERT_TRUE(Eventually([] { return Has(NT_EVENT_RELEASED, 0); }));
        const std::vector<std::string> reports = RefusedDigests::Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind("MD5 failed at digest: error:", 0), 0u) << reports[0];
    }
    talk_base::SetLibraryLogSink(previous);
    EXPECT_TRUE(Has(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED));
    EXPECT_FALSE(Has(NT_EVENT_LOGGED_IN, 0));
    EXPECT_EQ(g_connects.load(), connects) << "the login went to the server";
    EXPECT_EQ(facade_->state(), 0);
    EXPECT_FALSE(facade_->InUse());
    {
        std::lock_guard<std::mutex> lock(lines_lock);
        bool told = false;
        for (const std::string& line : lines) {
            told = told || line.find("password digest of alice#cv#@chat.example cannot be made") !=
                               std::string::npos;
        }
        EXPECT_TRUE(told);
    }
    // With the digest served again the same facade logs in.
    ASSERT_TRUE(LoginSettles("right-pw"));
    EXPECT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));
}

// SendData takes the caller's heap block in every case (the sanitizer reports a leak otherwise);
// without a login there is no call client to send through.
TEST_F(FacadeTest, SendDataGoesThroughTheCallClientOfTheLogin) {
    auto block = [](int length) { return calloc(1, size_t(length)); };
    EXPECT_EQ(facade_->SendData(0, block(12), 12), -1) << "no login";
    ASSERT_TRUE(LoginSettles("right-pw"));
    ASSERT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));
    ControlCipher& cipher = TheControlCipher();
    for (bool enciphered : {false, true}) {
        cipher.SetFlags(enciphered, false, false);
        EXPECT_EQ(facade_->SendData(0, block(12), 12), 1);
        EXPECT_EQ(facade_->SendData(3, block(64), 64), 1);
    }
    cipher.SetFlags(false, false, false);
    facade_->Logout();
    EXPECT_EQ(facade_->SendData(0, block(12), 12), -1) << "logged out";
}

TEST_F(FacadeTest, AFacadeWhoseSessionsAllEndedIsNotInUse) {
    EXPECT_FALSE(facade_->InUse());
    ASSERT_TRUE(LoginSettles("right-pw"));
    EXPECT_TRUE(facade_->InUse()) << "the login thread runs";
    facade_->Logout();
    EXPECT_TRUE(Has(NT_EVENT_RELEASED, 0));
    EXPECT_FALSE(facade_->InUse());
}

// A streamer's XMPP side on this thread: answers with an id of its own.
struct Answers : buzz::UpnpTaskCallback {
    std::vector<UpnpAddressEntry> list;
    void OnResponse(const std::vector<UpnpAddressEntry>&, uint32_t) override {}
    void ClearInTask() override {}
    void SetMask(uint32_t) override {}
    void RecheckAdapters(int) override {}
    void SendResponse(buzz::XmppTaskParentInterface* parent, const buzz::Jid& peer, int kind,
                      const std::string&) override {
        buzz::UpnpOutTask* out = new buzz::UpnpOutTask(parent, list, kind, 0);
        out->Send(peer, true, out->task_id());
        out->Start();
    }
};

// At sign-on the call client asks for the Jingle info once; the answer is kept for the login
// and handed to the port allocator, whose three lists it replaces.
TEST_F(FacadeTest, JingleInfoIsAskedAtSignOnAndReachesThePortAllocator) {
    ASSERT_TRUE(LoginSettles("right-pw"));
    ASSERT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));
    auto* client = dynamic_cast<CVR_CallClientImpl*>(facade_->call_client());
    ASSERT_NE(client, nullptr);
    buzz::JingleInfo info;
    ASSERT_TRUE(Eventually([&] { return client->LastJingleInfo(&info); }, 30))
        << "no Jingle-info answer reached the call client\n"
        << server_->Log();
    EXPECT_EQ(info.relay_token, "relay-token-1");
    EXPECT_EQ(info.relay_hosts, std::vector<std::string>{"relay.chat.example"});
    ASSERT_EQ(info.stun_servers.size(), 1u);
    EXPECT_EQ(info.stun_servers[0].ToString(), "127.0.0.1:3478");
    EXPECT_EQ(info.public_address, "198.18.0.9");

    cricket::HttpPortAllocator allocator("cvr");
    EXPECT_EQ(allocator.relay_hosts().size(), 1u) << "the built-in relay host first";
    client->SignalJingleInfo.connect(&allocator, &cricket::HttpPortAllocator::OnJingleInfo);
    client->OnJingleInfo(info.relay_token, info.relay_hosts, info.stun_servers);
    EXPECT_EQ(allocator.relay_token(), "relay-token-1");
    EXPECT_EQ(allocator.relay_hosts(), info.relay_hosts);
    ASSERT_EQ(allocator.stun_hosts().size(), 1u);
    EXPECT_EQ(allocator.stun_hosts()[0].ToString(), "127.0.0.1:3478");
    client->OnJingleInfo("", {}, {});
    EXPECT_TRUE(allocator.relay_hosts().empty() && allocator.stun_hosts().empty() &&
                allocator.relay_token().empty())
        << "an empty answer empties the lists too";
    client->SignalJingleInfo.disconnect(&allocator);
}

TEST_F(FacadeTest, AddressListOfAnotherLoginAndAQueryCancelledByLogout) {
    ASSERT_TRUE(LoginSettles("right-pw"));
    ASSERT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));

    talk_base::Thread thread;
    ASSERT_TRUE(thread.WrapCurrent());
    Answers answers;
    {
        XmppPump streamer;
        buzz::XmppClientSettings s;
        s.set_user("alice");
        s.set_host(kDomain);
        s.set_pass("right-pw");
        s.set_use_tls(true);
        s.set_server(cvr::kProviderXmppHost, g_port);  // prosody gets no extensions
        streamer.Login(s, new buzz::XmppSocket(new LoopbackTransport, true), nullptr);
        ASSERT_TRUE(
            RunUntil(&thread, [&] { return streamer.state() == buzz::XmppEngine::STATE_OPEN; }));
        UpnpAddressEntry e;
        e.entry.address = 0xC0A80105;  // 192.168.1.5
        e.entry.ptype = 0;
        e.entry.ports[0] = 6783;
        e.entry.ports[1] = 6784;
        e.entry.ports[2] = 6785;
        answers.list = {e};
        buzz::UpnpInTask* serving = new buzz::UpnpInTask(streamer.client(), 0);
        serving->SetCallback(&answers);
        serving->Start();
        buzz::DeviceStatusOutTask* device = new buzz::DeviceStatusOutTask(streamer.client());
        device->Send(buzz::DeviceStatus{"pc", "S", "S0123456789abcdef0123456789abcdef", "", ""});
        device->Start();
        const std::string peer = streamer.client()->jid().Str();
        ASSERT_TRUE(RunUntil(&thread, [&] {
            std::lock_guard<std::mutex> lock(g_lock);
            for (const auto& r : g_roster) {
                if (r.first == 5 && r.second == peer) {
                    return true;
                }
            }
            return false;
        }));

        // The query blocks its caller while this thread serves the streamer.
        nt_iplist_entry entries[16] = {};
        unsigned bytes = 2 * sizeof(nt_iplist_entry);
        int result = -1;
        std::thread asker([&] { result = facade_->QueryPeerMulti(peer, entries, &bytes); });
        ASSERT_TRUE(RunUntil(&thread, [&] { return result != -1; }));
        asker.join();
        ASSERT_EQ(result, 0);
        ASSERT_EQ(bytes, 24u);
        const unsigned char* octets = reinterpret_cast<const unsigned char*>(&entries[0].address);
        EXPECT_EQ(octets[0], 192);
        EXPECT_EQ(octets[3], 5);
        EXPECT_EQ(entries[0].ports[2], 6785);
        serving->SetCallback(nullptr);
        streamer.Disconnect();
        ASSERT_TRUE(RunUntil(&thread, [&] {
            std::lock_guard<std::mutex> lock(g_lock);
            return !g_roster.empty() && g_roster.back().second == peer &&
                   g_roster.back().first <= 1;
        }));
    }
    thread.UnwrapCurrent();

    // Nobody answers this one; the logout cancels it with a result of its own.
    int result = -1;
    std::thread asker([&] {
        nt_iplist_entry entries[16];
        unsigned bytes = sizeof(entries);
        result = facade_->QueryPeerMulti("alice@chat.example/absent", entries, &bytes);
    });
    ASSERT_TRUE(Eventually([&] { return facade_->queries_in_flight() == 1; }));
    facade_->Logout();
    asker.join();
    EXPECT_EQ(result, NT_ERR_NOT_LOGGED_IN);
}

// The clock of the signalling thread, moved by the test; it counts its readers.
std::atomic<int64_t> g_now{1000000};
std::atomic<int> g_clock_reads{0};
int64_t TestClock() {
    ++g_clock_reads;
    return g_now.load();
}
// Moves the clock on and waits until the signalling thread has read it twice: whatever was due
// by the new time has been handled by then.
bool AdvanceClock(int64_t milliseconds) {
    g_now += milliseconds;
    const int reads = g_clock_reads;
    return Eventually([&] { return g_clock_reads >= reads + 2; });
}
int Count(int id, int code) {
    std::lock_guard<std::mutex> lock(g_lock);
    int n = 0;
    for (const auto& e : g_events) {
        n += e.first == id && e.second == code ? 1 : 0;
    }
    return n;
}

// A server that takes the connection and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(a);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~SilentServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(FacadeTest, LoginTimeOutIsReportedOnceAfterSixtySecondsWhenTheLoginDidNotOpen) {
    talk_base::SetClockForTesting(&TestClock);
    struct RestoreClock {
        ~RestoreClock() { talk_base::SetClockForTesting(nullptr); }
    } restore;

    // A server that never answers: the login stays opening.
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    g_port = silent.port();
    ASSERT_TRUE(facade_->Login(context_.account, "right-pw", "windows", "RemoteClient", "", "0.0"));
    ASSERT_TRUE(Eventually([&] { return facade_->state() == 2; })) << "the login did not start";
    ASSERT_TRUE(AdvanceClock(59999));
    EXPECT_EQ(Count(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED), 0) << "reported before 60 s";
    ASSERT_TRUE(AdvanceClock(1));
    EXPECT_EQ(Count(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED), 1) << "not reported at 60 s";
    // Only reported: the login goes on, and nothing more comes later.
    EXPECT_EQ(facade_->state(), 2);
    ASSERT_TRUE(AdvanceClock(120000));
    EXPECT_EQ(Count(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED), 1);
    facade_->Logout();
    EXPECT_EQ(facade_->state(), 0);

    // A login that opens in time is never reported, however long it then stays open.
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_events.clear();
    }
    g_port = server_->port();
    ASSERT_TRUE(LoginSettles("right-pw"));
    ASSERT_TRUE(Has(NT_EVENT_LOGGED_IN, 0));
    ASSERT_TRUE(AdvanceClock(120000));
    EXPECT_EQ(Count(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED), 0);
    facade_->Logout();
}

}  // namespace
