// The internet bridge against prosody (session_internet_test.sh starts the servers, a test
// streamer and, on request, the streamer's XMPP side): logins through nt_login with their
// events and codes, refused certificates, relogin after a server restart, the keep-alive, the
// roster callback, an address list through request_iplist_multi and a TCP session to the
// address it names; registrations against prosody and against the test broker, which also
// shows the service's additions to the login (the identification after the SASL request, the
// server list during binding); the local identity from the registry.
#include "wine_gtest.h"

#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/tlssession.h"
#include "compat/jingle/win32_thread.h"
#include "core/portable/byte_order.h"
#include "core/portable/md5.h"
#include "remote/session.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/nt_bridge.h"
#include "session/cvr/portable/deskshare.h"
#include "session/cvr/winsock_transport.h"

namespace {

// Every host name of the test lives on loopback, at the port of the server under test. The
// host a login asked for is kept.
int g_port = 0;
std::mutex g_host_lock;
std::string g_connect_host;
class LoopbackTransport : public WinsockTransport {
public:
    bool Connect(const std::string& host, int) override {
        {
            std::lock_guard<std::mutex> lock(g_host_lock);
            g_connect_host = host;
        }
        return WinsockTransport::Connect("127.0.0.1", g_port);
    }
};
std::string ConnectHost() {
    std::lock_guard<std::mutex> lock(g_host_lock);
    return g_connect_host;
}
buzz::StreamTransport* MakeLoopbackTransport() {
    return new LoopbackTransport;
}

struct Event {
    int id, code;
    DWORD thread;
};
struct RosterCall {
    int show;
    std::string jid, caps;
};
std::mutex g_lock;
std::vector<Event> g_events;
std::vector<RosterCall> g_roster;

void OnEvent(CVR_DeskShare*, nt_event event) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.push_back({event.words[1], event.words[2], GetCurrentThreadId()});
}
void OnRoster(nt_context*, int show, const char* jid, const char* caps, const char*) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_roster.push_back({show, jid, caps});
}

// The login thread stuck in the application's own event callback: it signals `g_stuck` when the
// login's open is told and stays there until `g_unstick` (at most 60 s).
HANDLE g_stuck = nullptr;
HANDLE g_unstick = nullptr;
void OnEventThenStick(CVR_DeskShare* facade, nt_event event) {
    OnEvent(facade, event);
    if (event.words[1] == NT_EVENT_LOGGED_IN) {
        SetEvent(g_stuck);
        WaitForSingleObject(g_unstick, 60000);
    }
}

std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_events;
}
bool HasEvent(int id, int code) {
    for (const Event& e : Events()) {
        if (e.id == id && e.code == code) {
            return true;
        }
    }
    return false;
}
std::string Describe(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        text += "(" + std::to_string(e.id) + "," + std::to_string(e.code) + ") ";
    }
    return text;
}

class InternetBridge : public StreamerTest {
protected:
    void SetUp() override {
        StreamerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const char* dir = getenv("CVR_XMPP_DIR");
        ASSERT_NE(dir, nullptr) << "CVR_XMPP_DIR is not set";
        xmpp_dir_ = dir;
        domain_ = getenv("CVR_XMPP_DOMAIN");
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_events.clear();
            g_roster.clear();
        }
        ASSERT_EQ(nt_init(), 0);
        CVR_DeskShare::SetTransportFactory(&MakeLoopbackTransport);
        context_ = nt_context_pointer();
        ASSERT_NE(context_, nullptr);
        ASSERT_NE(context_->facade, nullptr);
        context_->event_callback = &OnEvent;
        context_->roster_callback = &OnRoster;
        UseServer("GOOD", "good");
        const std::string account = "alice@" + domain_;
        strcpy(context_->account, account.c_str());
    }
    void TearDown() override {
        if (context_) {
            nt_logout(context_);
            nt_uninit();
        }
        StreamerTest::TearDown();
    }
    // The server under test and the authority the client trusts.
    void UseServer(const char* port, const char* name) {
        g_port = atoi(getenv((std::string("CVR_XMPP_PORT_") + port).c_str()));
        talk_base::SetTrustedAuthorityFile(xmpp_dir_ + "/" + name + "/ca.crt");
    }
    // Asks the wrapper for an action and waits until it is done.
    void Ask(const std::string& action) { AskWrapper(xmpp_dir_, action); }
    // Logs in and waits for the login to settle (logged in, or closed with a code).
    void LoginAndSettle(const char* password) {
        const size_t before = Events().size();
        ASSERT_EQ(nt_login(context_->account, password), 0);
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<Event> e = Events();
            for (size_t i = before; i < e.size(); ++i) {
                if (e[i].id == NT_EVENT_LOGGED_IN || e[i].id == NT_EVENT_CLOSED) {
                    return true;
                }
            }
            return false;
        })) << "no login outcome; events "
            << Describe(Events());
    }
    // Logs out; the release event has arrived when it returns.
    void Logout() {
        nt_logout(context_);
        EXPECT_TRUE(HasEvent(NT_EVENT_RELEASED, 0)) << Describe(Events());
        std::lock_guard<std::mutex> lock(g_lock);
        g_events.clear();
    }
    CVR_DeskShare* facade() { return context_->facade; }

    nt_context* context_ = nullptr;
    std::string xmpp_dir_, domain_;
};

// The program's shutdown while the login thread is stuck (here in the application's own event
// callback): nt_uninit gives up on the logout after its wait and leaves the facade and its
// context to the process's end instead of freeing them under the thread, so a new layer can
// start beside it. Once the thread comes back it finishes the logout on the context it had.
TEST_F(InternetBridge, ShutdownWhileTheLoginThreadIsStuck) {
    g_stuck = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_unstick = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(g_stuck && g_unstick);
    context_->event_callback = &OnEventThenStick;
    facade()->SetLogoutWait(1500);
    ASSERT_EQ(nt_login(context_->account, "right-pw"), 0);
    ASSERT_EQ(WaitForSingleObject(g_stuck, 60000), WAIT_OBJECT_0) << Describe(Events());

    nt_context* stuck = context_;
    const DWORD start = GetTickCount();
    nt_uninit();
    const DWORD took = GetTickCount() - start;
    // (GetTickCount counts in steps of its own: about the 1.5 s of the logout's wait.)
    EXPECT_GE(took, 1400u) << "the logout did not wait for the login thread";
    EXPECT_LT(took, 10000u);
    EXPECT_EQ(nt_context_pointer(), nullptr);
    EXPECT_FALSE(HasEvent(NT_EVENT_RELEASED, 0)) << Describe(Events());
    ASSERT_NE(stuck->facade, nullptr) << "the facade was taken from under its thread";
    EXPECT_TRUE(stuck->facade->InUse());

    // A new layer beside the stuck one.
    context_ = nullptr;
    ASSERT_EQ(nt_init(), 0);
    context_ = nt_context_pointer();
    ASSERT_NE(context_, nullptr);
    EXPECT_NE(context_, stuck);
    context_->event_callback = &OnEvent;
    context_->roster_callback = &OnRoster;
    strcpy(context_->account, ("alice@" + domain_).c_str());

    // The thread comes back: its logout goes on to the release, told on its own context.
    SetEvent(g_unstick);
    EXPECT_TRUE(WaitFor([] { return HasEvent(NT_EVENT_RELEASED, 0); })) << Describe(Events());
    EXPECT_TRUE(WaitFor([&] { return !stuck->facade->InUse(); }));
    EXPECT_EQ(stuck->facade->state(), 0);
    CloseHandle(g_stuck);
    CloseHandle(g_unstick);
    g_stuck = g_unstick = nullptr;

    // The new layer logs in as ever.
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_events.clear();
    }
    LoginAndSettle("right-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
}

TEST_F(InternetBridge, LoginRightAndWrongPasswordAndRefusedAccount) {
    // Right password: started (on the caller's thread, then on the signalling thread),
    // connecting, logged in; the full JID is the account's with a resource.
    LoginAndSettle("right-pw");
    std::vector<Event> e = Events();
    ASSERT_GE(e.size(), 4u) << Describe(e);
    EXPECT_EQ(e[0].id, NT_EVENT_LOGIN_STARTED);
    EXPECT_EQ(e[0].thread, GetCurrentThreadId());
    EXPECT_EQ(e[1].id, NT_EVENT_LOGIN_STARTED);
    EXPECT_NE(e[1].thread, GetCurrentThreadId());
    EXPECT_EQ(e[2].id, NT_EVENT_CONNECTING);
    EXPECT_EQ(e[3].id, NT_EVENT_LOGGED_IN);
    EXPECT_EQ(e[3].code, 0);
    // Written just after the event, on the signalling thread.
    EXPECT_TRUE(WaitFor([&] {
        return std::string(context_->full_jid).rfind("alice@" + domain_ + "/", 0) == 0;
    })) << context_->full_jid;
    EXPECT_STREQ(context_->device_name, context_->account);
    Logout();
    EXPECT_STREQ(context_->full_jid, "");

    // Wrong password: closed with the XMPP error unauthorized (4).
    LoginAndSettle("wrong-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_CLOSED, 4)) << Describe(Events());
    EXPECT_FALSE(HasEvent(NT_EVENT_LOGGED_IN, 0));
    Logout();

    // An account without a user name: 1, 4 with code 4 and 7, all before nt_login returns.
    strcpy(context_->account, domain_.c_str());
    ASSERT_EQ(nt_login(context_->account, "right-pw"), 0);
    e = Events();
    ASSERT_EQ(e.size(), 3u) << Describe(e);
    EXPECT_EQ(e[0].id, NT_EVENT_LOGIN_STARTED);
    EXPECT_TRUE(e[1].id == NT_EVENT_CLOSED && e[1].code == 4);
    EXPECT_EQ(e[2].id, NT_EVENT_RELEASED);
    // A null name does nothing.
    EXPECT_EQ(nt_login(nullptr, "x"), 1);
    EXPECT_EQ(Events().size(), 3u);
}

// The program's shutdown ends the layer with nt_uninit, logged in or not: it logs out, waits for
// the login thread and frees the context, in a bounded time.
TEST_F(InternetBridge, ShutdownEndsTheLayerWhetherLoggedInOrNot) {
    for (bool loggedIn : {true, false}) {
        SCOPED_TRACE(loggedIn ? "logged in" : "not logged in");
        if (loggedIn) {
            LoginAndSettle("right-pw");
            ASSERT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
        }
        const DWORD start = GetTickCount();
        nt_uninit();
        EXPECT_LT(GetTickCount() - start, 10000u);
        context_ = nullptr;
        EXPECT_EQ(nt_context_pointer(), nullptr);
        if (loggedIn) {
            EXPECT_TRUE(HasEvent(NT_EVENT_RELEASED, 0)) << Describe(Events());
        }
        // A later start makes the layer again.
        ASSERT_EQ(nt_init(), 0);
        context_ = nt_context_pointer();
        ASSERT_NE(context_, nullptr);
        context_->event_callback = &OnEvent;
        context_->roster_callback = &OnRoster;
        strcpy(context_->account, ("alice@" + domain_).c_str());
    }
}

TEST_F(InternetBridge, ServerListTextAndCallsWithoutLogin) {
    nt_set_server_list("a.example  b.example c.example");
    char list[512];
    memset(list, 'x', sizeof(list));
    nt_get_server_list(list);
    EXPECT_STREQ(list, "a.example b.example c.example ");
    EXPECT_EQ(nt_attach_call(), 1);
    EXPECT_EQ(nt_query_peer_flags("alice@x/y"), NT_ERR_NOT_LOGGED_IN);
    EXPECT_EQ(nt_query_peer(context_, "alice@x/y"), NT_ERR_NOT_LOGGED_IN);
    nt_logout(context_);  // idle: returns at once, no event
    EXPECT_TRUE(Events().empty()) << Describe(Events());
}

bool RefuseToStart(void (*)(void*), void*) {
    return false;
}

TEST_F(InternetBridge, LoginWhoseThreadCannotStartEndsIdleWithItsEvents) {
    talk_base::SetThreadStarter(&RefuseToStart);
    EXPECT_EQ(nt_login(context_->account, "right-pw"), 0);
    talk_base::InstallWin32ThreadStarter();
    const std::vector<Event> e = Events();
    ASSERT_EQ(e.size(), 3u) << Describe(e);
    EXPECT_EQ(e[0].id, NT_EVENT_LOGIN_STARTED);
    EXPECT_TRUE(e[1].id == NT_EVENT_CLOSED && e[1].code == NT_CODE_SOCKET_CLOSED);
    EXPECT_EQ(e[2].id, NT_EVENT_RELEASED);
    EXPECT_EQ(facade()->state(), 0);
    // Idle again: the next login runs.
    LoginAndSettle("right-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
}

struct PendingQuery {
    std::string jid;
    int result = 0;
};
DWORD WINAPI RunQuery(LPVOID param) {
    PendingQuery* q = static_cast<PendingQuery*>(param);
    nt_iplist_entry entries[16];
    unsigned bytes = sizeof(entries);
    q->result = request_iplist_multi(nt_context_pointer(), q->jid.c_str(), entries, &bytes);
    return 0;
}

TEST_F(InternetBridge, QueryCancelledByLogoutReturnsItsOwnResultAtOnce) {
    LoginAndSettle("right-pw");
    ASSERT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    // A computer of the account that is not there: nobody answers within the 30 s.
    PendingQuery query;
    query.jid = "alice@" + domain_ + "/absent";
    HANDLE thread = CreateThread(nullptr, 0, &RunQuery, &query, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitFor([&] { return facade()->queries_in_flight() == 1; }))
        << "the query did not start";
    Sleep(200);  // past its registration and post, into the wait (either way it is cancelled)
    const DWORD start = GetTickCount();
    Logout();
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(query.result, NT_ERR_NOT_LOGGED_IN);
}

TEST_F(InternetBridge, CertificatesThatDoNotVerifyAreRefusedWithTheTlsError) {
    const struct {
        const char* port;
        const char* name;
    } cases[] = {{"WRONGNAME", "wrongname"}, {"UNTRUSTED", "untrusted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseServer(c.port, c.name);
        LoginAndSettle("right-pw");
        EXPECT_TRUE(HasEvent(NT_EVENT_CLOSED, 5)) << Describe(Events());
        EXPECT_FALSE(HasEvent(NT_EVENT_LOGGED_IN, 0));
        Logout();
    }
}

TEST_F(InternetBridge, RelogsInAfterTheServerRestarted) {
    LoginAndSettle("right-pw");
    ASSERT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    Ask("restart");
    // The lost connection is reported (socket closed, 100), the application logs out and in.
    ASSERT_TRUE(WaitFor([] { return HasEvent(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED); }))
        << Describe(Events());
    Logout();
    LoginAndSettle("right-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
}

TEST_F(InternetBridge, PingsGoOutEveryIntervalUntilLogout) {
    // The service's interval is 50 s; the same loop with 300 ms.
    facade()->SetPingInterval(300);
    const int before = facade()->pings_sent();
    LoginAndSettle("right-pw");
    ASSERT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    ASSERT_TRUE(WaitFor([&] { return facade()->pings_sent() - before >= 3; }))
        << "pings sent: " << facade()->pings_sent() - before;
    // The server answers pings: the login is still open, no close was reported.
    EXPECT_FALSE(HasEvent(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED));
    Logout();
    const int after = facade()->pings_sent();
    Sleep(1000);  // over three intervals: a queued ping finds the loop stopped
    EXPECT_EQ(facade()->pings_sent(), after);
}

TEST_F(InternetBridge, StreamerOfTheAccountIsListedAnswersItsAddressAndServesFrames) {
    // Before any login there is nothing to ask.
    nt_iplist_entry entries[16] = {};
    unsigned bytes = sizeof(entries);
    EXPECT_EQ(request_iplist_multi(context_, "alice@x/y", entries, &bytes), NT_ERR_NOT_LOGGED_IN);
    EXPECT_EQ(request_iplist_multi(nullptr, "alice@x/y", entries, &bytes), NT_ERR_NO_CONTEXT);

    LoginAndSettle("right-pw");
    ASSERT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    Ask("peer-start");
    std::string peer;
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(g_lock);
        for (const RosterCall& r : g_roster) {
            if (r.show == 5 && r.jid != context_->full_jid) {
                peer = r.jid;
                return r.caps == "TestStreamer0123456789abcdef0123456789abcdef";
            }
        }
        return false;
    })) << "the streamer's presence did not arrive with its device status";
    EXPECT_EQ(peer.rfind("alice@" + domain_ + "/", 0), 0u) << peer;

    // Its address list: one local entry, the test streamer's three ports.
    memset(entries, 0, sizeof(entries));
    bytes = sizeof(entries);
    ASSERT_EQ(request_iplist_multi(context_, peer.c_str(), entries, &bytes), 0);
    ASSERT_EQ(bytes, 24u);
    EXPECT_EQ(entries[0].address, inet_addr("127.0.0.1"));
    EXPECT_EQ(entries[0].ptype, 0);
    EXPECT_EQ(entries[0].pversion, 1);
    EXPECT_EQ(entries[0].ports[0], Port(0));
    EXPECT_EQ(entries[0].ports[1], Port(0) + 1);
    EXPECT_EQ(entries[0].ports[2], Port(0) + 2);

    // The flag query: the streamer echoes the flag word asked for (3, the command channel).
    EXPECT_EQ(nt_query_peer_flags(peer.c_str()), 0);
    EXPECT_EQ(context_->peer_flags, NT_PEER_FLAGS_COMMAND_CHANNEL);
    EXPECT_STREQ(context_->peer_address, "127.0.0.1");
    EXPECT_EQ(context_->peer_ports[0], Port(0));
    // A call is placed: the binding points at the login's call client, through which the
    // session code reaches the engine the facade handed over; the hang-up ends the call.
    EXPECT_EQ(nt_attach_call(), 0);
    EXPECT_EQ(nt_connect(peer.c_str()), 0);
    {
        nt_binding_use use;
        ASSERT_NE(use.client(), nullptr);
        EXPECT_NE(use.client()->MediaEngine(), nullptr);
    }
    nt_hang_up_and_forget_binding();

    // A TCP session to the named address shows numbered frames.
    in_addr a;
    a.s_addr = entries[0].address;
    AimSessionAtStreamer(entries[0].ports[0], "abc");
    strcpy(g_session.address, inet_ntoa(a));
    int status = 0;
    ASSERT_TRUE(AuthAccess(&status)) << status;
    ASSERT_TRUE(EstablishTCPConnection());
    std::vector<uint8_t> frame(cvr::kMaxFrameBody + cvr::kFrameBufferPadding, 0);
    ASSERT_TRUE(SendVideoRequestToken(cvr::kFirstFrameToken));
    for (uint32_t n = 0; n < 10; ++n) {
        uint32_t size = 0;
        ASSERT_TRUE(ReadVideoData(frame.data(), &size)) << "frame " << n;
        ASSERT_GE(size, 8u);
        EXPECT_EQ(memcmp(frame.data(), "CVRF", 4), 0);
        EXPECT_EQ(cvr::LoadLE32(frame.data() + 4), n);
        ASSERT_TRUE(SendVideoRequestToken(cvr::kNextFrameToken));
    }
    SetExitCode(cvr::kExitWindowClosed);

    // Going offline is reported through the roster callback.
    Ask("peer-stop");
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(g_lock);
        return !g_roster.empty() && g_roster.back().jid == peer && g_roster.back().show <= 1;
    })) << "the streamer's going offline was not reported";

    // A query nobody answers times out, releases the peer, and the next one may run.
    facade()->SetQueryWait(1500);
    bytes = sizeof(entries);
    EXPECT_EQ(request_iplist_multi(context_, peer.c_str(), entries, &bytes), NT_ERR_QUERY_TIMEOUT);
    bytes = sizeof(entries);
    EXPECT_EQ(request_iplist_multi(context_, peer.c_str(), entries, &bytes), NT_ERR_QUERY_TIMEOUT);
}

// ---- registration -------------------------------------------------------------------------

class Registration : public InternetBridge {
protected:
    // Registers the account and waits for the outcome: the closing event's code, 0 for done.
    int RegisterAndSettle(const char* account, const char* password, const char* email) {
        strcpy(context_->account, account);
        const size_t before = Events().size();
        EXPECT_EQ(nt_register(context_->account, password, email), 0);
        int outcome = -1;
        EXPECT_TRUE(WaitFor([&] {
            const std::vector<Event> e = Events();
            for (size_t i = before; i < e.size(); ++i) {
                if (e[i].id == NT_EVENT_REGISTER_DONE || e[i].id == NT_EVENT_CLOSED) {
                    outcome = e[i].id == NT_EVENT_CLOSED ? e[i].code : 0;
                    return true;
                }
            }
            return false;
        })) << "no registration outcome; events "
            << Describe(Events());
        Logout();  // the application ends the registration's session
        return outcome;
    }
};

TEST_F(Registration, OverTlsAtProsodyAndASecondOfTheSameName) {
    UseServer("REGISTER", "register");
    EXPECT_EQ(RegisterAndSettle("newuser@corvane.net", "new-pw", "newuser@example.org"), 0);
    // prosody keeps the new account among its data. (A login to it cannot be shown here: the
    // identification the client sends right behind its SASL request reaches prosody after it
    // restarted its stream, which it refuses; the brokers expect it there.)
    EXPECT_NE(GetFileAttributesA(
                  WinPath(xmpp_dir_ + "/register/corvane%2enet/accounts/newuser.dat").c_str()),
              INVALID_FILE_ATTRIBUTES);
    // The name is taken now: prosody refuses it (its refusal carries no legacy code: 1000).
    const int again = RegisterAndSettle("newuser@corvane.net", "other-pw", "newuser@example.org");
    EXPECT_GE(again, 1000);
    EXPECT_LE(again, 1002);
}

TEST_F(Registration, BrokerAnswersTurnIntoTheirCodes) {
    UseServer("BROKER", "broker");
    const struct {
        const char* account;
        const char* email;
        int outcome;
    } cases[] = {
        {"newbie@corvane.net", "newbie@example.org", 0},
        {"newbie@corvane.net", "second@example.org", 1001},   // the name exists
        {"another@corvane.net", "newbie@example.org", 1002},  // the e-mail address is in use
        {"alice@corvane.net", "alice@example.org", 1001},     // an account from the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " " + c.email);
        EXPECT_EQ(RegisterAndSettle(c.account, "new-pw", c.email), c.outcome) << Describe(Events());
    }
    // The new account logs in at once.
    strcpy(context_->account, "newbie@corvane.net");
    LoginAndSettle("new-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
}

// ---- the service's additions, against the test broker ----------------------------------------

// The key of the streaming side's server list and local identity.
const WCHAR kServerKey[] = L"Software\\Corvane Inc.\\Corvane Remote Server";

class Broker : public InternetBridge {
protected:
    void SetUp() override {
        InternetBridge::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        UseServer("BROKER", "broker");
    }
    // The transcript lines of the broker's newest connection: "<phase> <element>".
    std::vector<std::string> LastConnection() {
        std::ifstream in(xmpp_dir_ + "/broker/transcript.txt");
        std::vector<std::string> lines;
        std::string line, last;
        while (std::getline(in, line)) {
            const std::string number = line.substr(0, line.find(' '));
            if (number != last) {
                lines.clear();
                last = number;
            }
            lines.push_back(line.substr(line.find(' ') + 1));
        }
        return lines;
    }
    std::string ServerList() {
        char list[512];
        memset(list, 'x', sizeof(list));
        nt_get_server_list(list);
        return list;
    }
};

TEST_F(Broker, IdentificationFollowsTheSaslRequestAndTheServerListIsStored) {
    strcpy(context_->account, "alice@corvane.net");
    LoginAndSettle("right-pw");
    ASSERT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());

    const std::vector<std::string> lines = LastConnection();
    std::string all;
    for (const std::string& l : lines) {
        all += l + "\n";
    }
    size_t auth = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("tls <auth ", 0) == 0 &&
            lines[i].find("mechanism=\"PLAIN\"") != std::string::npos) {
            auth = i;
        }
    }
    ASSERT_LT(auth + 1, lines.size()) << all;
    // Right behind the SASL request, inside TLS, before the stream restarts.
    unsigned char digest[16];
    const char texts[] = "windowsRemoteClient0.0";  // platform, product, OEM (empty), version
    ASSERT_TRUE(
        MD5Digest(digest, reinterpret_cast<const unsigned char*>(texts), sizeof(texts) - 1));
    char code[33];
    for (int i = 0; i < 16; ++i) {
        snprintf(code + 2 * i, 3, "%02x", digest[i]);
    }
    EXPECT_EQ(lines[auth + 1], std::string("tls <corvane><JID>alice@corvane.net</JID>"
                                           "<platformID>windows</platformID>"
                                           "<productID>RemoteClient</productID><OEMID />"
                                           "<version>0.0</version><code>") +
                                   code + "</code></corvane>")
        << all;
    EXPECT_EQ(all.find("<corvane>"), all.rfind("<corvane>")) << "sent more than once:\n" << all;
    // Nothing of the password in the clear before TLS.
    for (const std::string& l : lines) {
        if (l.rfind("plain ", 0) == 0) {
            EXPECT_EQ(l.find("auth"), std::string::npos) << l;
        }
    }

    // The list the broker sent during binding is stored, the built-in brokers behind it.
    EXPECT_EQ(ServerList(), "xmpp3.corvane.net xmpp1.corvane.net xmpp2.corvane.net ");
    Logout();
    // The next login, to the first host of the stored list, opens as well.
    LoginAndSettle("right-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
}

TEST_F(Broker, LoginFailsWhenTheServerListLeavesTheHostOut) {
    strcpy(context_->account, "offlist@corvane.net");
    LoginAndSettle("right-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_CLOSED, 7)) << Describe(Events());  // the bind error
    EXPECT_FALSE(HasEvent(NT_EVENT_LOGGED_IN, 0));
    // The list is kept all the same: the next login goes to a host it names.
    EXPECT_EQ(ServerList(),
              "xmpp3.corvane.net xmpp4.corvane.net xmpp1.corvane.net "
              "xmpp2.corvane.net ");
}

// A host-mode process takes the host of its service logins from "ServerList" at "ServerIndex"
// in the console user's server key, and stores there the list the service sends, with the
// hosts of "DefaultServerList" behind it; the list in memory is not used.
TEST_F(Broker, HostModeTakesItsHostFromTheRegistryAndStoresTheReceivedListThere) {
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kServerKey, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        GTEST_SKIP() << "the prefix has a server key of its own; it is left alone";
    }
    struct RemoveAtEnd {
        ~RemoveAtEnd() { RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey); }
    } remove;
    auto setText = [](const WCHAR* name, const WCHAR* text) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kServerKey, name, REG_SZ, text,
                               DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
    };
    auto setIndex = [](DWORD index) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kServerKey, L"ServerIndex", REG_DWORD, &index,
                               sizeof(index));
    };
    // The stored list as its bytes (with the terminator they must hold), or what is wrong.
    auto storedList = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::string("no key");
        }
        WCHAR text[256];
        DWORD type = 0, size = sizeof(text);
        const LONG r = RegQueryValueExW(key, L"ServerList", nullptr, &type,
                                        reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS || type != REG_SZ || size < sizeof(WCHAR) || size % 2 ||
            text[size / sizeof(WCHAR) - 1] != 0) {
            return "not a terminated REG_SZ: " + std::to_string(r) + " " + std::to_string(size);
        }
        std::string narrow;
        for (DWORD i = 0; i + 1 < size / sizeof(WCHAR); ++i) {
            narrow += char(text[i]);
        }
        return narrow;
    };
    auto storedIndex = [] {
        DWORD index = 0, size = sizeof(index);
        const LONG r = RegGetValueW(HKEY_CURRENT_USER, kServerKey, L"ServerIndex", RRF_RT_REG_DWORD,
                                    nullptr, &index, &size);
        return r == ERROR_SUCCESS ? long(index) : -1L;
    };

    context_->host_mode = 1;  // set by a streaming-side application, never by this client
    strcpy(context_->account, "alice@corvane.net");
    nt_set_server_list("memory.corvane.net");
    ASSERT_EQ(setText(L"ServerList", L"xmpp2.corvane.net xmpp1.corvane.net xmpp6.corvane.net "),
              ERROR_SUCCESS);
    ASSERT_EQ(setIndex(4), ERROR_SUCCESS);  // beyond the list: entry 4 modulo 3
    ASSERT_EQ(setText(L"DefaultServerList", L" xmpp1.corvane.net  xmpp5.corvane.net"),
              ERROR_SUCCESS);
    LoginAndSettle("right-pw");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    EXPECT_EQ(ConnectHost(), "xmpp1.corvane.net");
    // The broker's list (xmpp3, xmpp1), the default it does not name behind it; the index back
    // at 0 (the login had moved it on to 2).
    EXPECT_EQ(storedList(), "xmpp3.corvane.net xmpp1.corvane.net xmpp5.corvane.net ");
    EXPECT_EQ(storedIndex(), 0);
    EXPECT_EQ(ServerList(), "memory.corvane.net ");
    Logout();

    // The next login starts at the list's first host; the index moves on.
    LoginAndSettle("right-pw");
    EXPECT_EQ(ConnectHost(), "xmpp3.corvane.net");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    Logout();

    // Without a stored list the login goes to the fixed server; the received list is stored.
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kServerKey, L"ServerList"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kServerKey, L"DefaultServerList"),
              ERROR_SUCCESS);
    ASSERT_EQ(setIndex(7), ERROR_SUCCESS);
    nt_set_server(context_, "xmpp1.corvane.net");
    LoginAndSettle("right-pw");
    EXPECT_EQ(ConnectHost(), "xmpp1.corvane.net");
    EXPECT_TRUE(HasEvent(NT_EVENT_LOGGED_IN, 0)) << Describe(Events());
    EXPECT_EQ(storedList(), "xmpp3.corvane.net xmpp1.corvane.net ");
    EXPECT_EQ(storedIndex(), 0);
    EXPECT_EQ(ServerList(), "memory.corvane.net ");
}

// ---- the local identity ----------------------------------------------------------------------

const WCHAR kIdentities[] = L"Identities";

void ClearIdentity() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kIdentities);
}

// The peer-to-peer hello reply's bits 0, 1 and 2 set the process-wide channel cipher, which
// the call's engine enciphers the control messages with.
TEST(ChannelFlags, HelloReplyBitsSetTheProcessWideCipher) {
    ASSERT_EQ(nt_init(), 0);
    const struct {
        int a, b, c;
        bool enabled, flag2, flag3;
    } cases[] = {
        {1, 0, 0, true, false, false}, {0, 1, 1, false, true, true}, {0, 1, 0, false, false, true},
        {0, 0, 1, false, true, false}, {1, 1, 1, true, true, true},  {0, 0, 0, false, false, false},
    };
    ControlCipher& cipher = TheControlCipher();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + std::to_string(c.b) + std::to_string(c.c));
        nt_set_channel_flags(c.a, c.b, c.c);
        EXPECT_EQ(cipher.IsEnabled(), c.enabled);
        EXPECT_EQ(cipher.flag2(), c.flag2);
        EXPECT_EQ(cipher.flag3(), c.flag3);
    }
    nt_uninit();
}

TEST(LocalIdentity, FromTheServerValueOrTheFirstIdentityOrNothing) {
    HKEY probe = nullptr;
    for (const WCHAR* key : {kServerKey, kIdentities}) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
            RegCloseKey(probe);
            GTEST_SKIP() << "the prefix has an identity of its own; it is left alone";
        }
    }
    struct RemoveAtEnd {
        ~RemoveAtEnd() { ClearIdentity(); }
    } remove;
    const unsigned char bytes[20] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                     0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13};
    const struct {
        const char* name;
        DWORD type;
        int valueSize;  // -1: no "ServerUUID" value
        bool identities;
        const char* expected;
    } cases[] = {
        {"16 bytes", REG_BINARY, 16, false, "000102030405060708090a0b0c0d0e0f"},
        {"8 bytes, zeros behind", REG_BINARY, 8, false, "00010203040506070000000000000000"},
        {"not binary, read all the same", REG_DWORD, 4, false, "00010203000000000000000000000000"},
        {"too long: the identity decides", REG_BINARY, 20, true,
         "67452301ab89efcd0123456789abcdef"},
        {"only the identity", REG_BINARY, -1, true, "67452301ab89efcd0123456789abcdef"},
        {"neither", REG_BINARY, -1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearIdentity();
        if (c.valueSize >= 0) {
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kServerKey, L"ServerUUID", c.type, bytes,
                                      DWORD(c.valueSize)),
                      ERROR_SUCCESS);
        }
        if (c.identities) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                                      L"Identities\\{01234567-89AB-CDEF-0123-456789ABCDEF}", 0,
                                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        char first[33], second[33];
        memset(first, 'x', sizeof(first));
        GetLocalServerUUID(first);
        GetLocalServerUUID(second);
        EXPECT_STREQ(first, c.expected);
        EXPECT_STREQ(second, first);  // stable
    }
    GetLocalServerUUID(nullptr);  // no room: nothing happens
}

}  // namespace
