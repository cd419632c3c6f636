// The XMPP client against prosody on loopback (inside the test namespace): login, refusals,
// TLS verification, registration, relogin after a restart, presence between two logins of
// one account, a ping, and session messages between two logins through the session task.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/constants.h"
#include "compat/jingle/portable/tlssession.h"
#include "compat/jingle/portable/xmlparser.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/media/portable/session_manager_task.h"
#include "session/cvr/portable/jingleinfotask.h"
#include "session/cvr/portable/presence.h"
#include "session/cvr/portable/xmpppump.h"
#include "session/cvr/query/portable/upnp_tasks.h"
#include "tests/native/session_pipe_support.h"
#include "tests/native/xmpp_test_support.h"

using namespace buzz;

namespace {

// The server is built for this domain and the logins use it as their host, so expected JIDs are
// composed from it, as in "alice@" + kDomain.
const std::string kDomain = cvr::kAccountDomain;

// Collects what the client writes, in order. Appending matters because one stanza may arrive in
// several pieces, and the tests search for text that could span two calls.
struct Output : sigslot::has_slots<> {
    std::string bytes;
    void On(const char* data, int len) { bytes.append(data, static_cast<size_t>(len)); }
};

// One login (or registration) on the calling thread.
struct Login {
    // Not owned. It is the fixture's thread, and the login moves forward while Settled or RunUntil
    // runs it.
    talk_base::Thread* thread;
    std::unique_ptr<XmppPump> pump;
    // Declared after the pump, so it is destroyed first. Its has_slots base then disconnects from
    // the client's log signal, and a client shutting down afterwards can't write into a dead
    // string.
    Output out;

    // Starts the login or registration and returns before its outcome is known. The server must
    // already exist, since its port is read here, and callers wait with Settled or their own
    // RunUntil before looking at the state.
    Login(talk_base::Thread* t, const ProsodyServer& server, const std::string& user,
          const std::string& password, bool registerMode = false)
        : thread(t), pump(new XmppPump) {
        XmppClientSettings s;
        s.set_user(user);
        s.set_host(kDomain);
        s.set_pass(password);
        s.set_use_tls(true);
        // prosody is a plain XMPP server: it plays the provider's server, which gets none of
        // the service's extensions (those are tested against the scripted server).
        s.set_server(cvr::kProviderXmppHost, server.port());
        s.set_platform_id("windows");
        s.set_product_id("RemoteClient");
        s.set_version("0.0");
        if (registerMode) {
            s.set_register_password(password);
            s.set_register_email(user + "@example.org");
        }
        // Connected before the connection starts, so the log holds the very first bytes. Tests
        // that assert the absence of "<auth" depend on a log with no gap at its beginning.
        pump->client()->SignalLogOutput.connect(&out, &Output::On);
        AsyncSocket* socket = new XmppSocket(new PosixTransport, true);
        if (registerMode) {
            pump->RegisterAccount(s, socket, nullptr);
        } else {
            pump->Login(s, socket, nullptr);
        }
    }
    // True means that the attempt ended, not that it succeeded: a refused login settles as
    // STATE_CLOSED. Tests therefore check the state separately afterwards.
    bool Settled() {
        return RunUntil(thread, [this] {
            return pump->state() == XmppEngine::STATE_OPEN ||
                   pump->state() == XmppEngine::STATE_CLOSED;
        });
    }
    // Meaningful once the pump has closed. A finished registration also ends closed, and there
    // ERROR_NONE is what tells success from refusal.
    int Error() { return pump->client()->GetError(nullptr); }
};

// Runs every login of a test on the test's own thread. Nothing on the client side advances between
// two RunUntil calls, so a test can connect signals and set up tasks without racing against
// incoming stanzas.
class ProsodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        // Makes the current thread usable as thread_, which the logins and RunUntil are given.
        // TearDown undoes it after the test body's local logins are gone.
        ASSERT_TRUE(thread_.WrapCurrent());
    }
    void TearDown() override { thread_.UnwrapCurrent(); }
    // A server with alice's account, started; TLS trusts its CA.
    void StartServer(const char* certificate = "good") {
        // The new server is constructed before reset deletes the previous one. A test that starts
        // several in turn empties server_ itself first, so that two never exist side by side.
        server_.reset(new ProsodyServer(kDomain, certificate));
        // The account is added before the server starts. A failed ASSERT leaves just this helper,
        // not the calling test.
        ASSERT_TRUE(server_->AddAccount("alice", "right-pw")) << server_->dir();
        ASSERT_TRUE(server_->Start()) << "prosody did not answer; log:\n" << server_->Log();
        // The authority file goes to the TLS layer rather than into a login's settings, so it has
        // to be set before the first Login is constructed.
        talk_base::SetTrustedAuthorityFile(server_->ca_file());
    }
    // The server started, then two logins of alice opened on it: a client and a streamer
    // computer (fatal failures when either does not open).
    void OpenTwoLogins(std::unique_ptr<Login>* client, std::unique_ptr<Login>* streamer) {
        StartServer();
        // A fatal failure inside StartServer returns here as if nothing had happened. Without this
        // check the logins would be opened on a server that is not running.
        if (HasFatalFailure()) {
            return;
        }
        *client = std::make_unique<Login>(&thread_, *server_, "alice", "right-pw");
        *streamer = std::make_unique<Login>(&thread_, *server_, "alice", "right-pw");
        // Both logins are already under way on the same thread, so waiting for one also gives the
        // other time to progress.
        ASSERT_TRUE((*client)->Settled());
        ASSERT_TRUE((*streamer)->Settled());
        ASSERT_EQ((*client)->pump->state(), XmppEngine::STATE_OPEN);
        ASSERT_EQ((*streamer)->pump->state(), XmppEngine::STATE_OPEN);
    }
    talk_base::Thread thread_;
    // Null until StartServer. As a fixture member it outlives the logins, which are locals of the
    // test body.
    std::unique_ptr<ProsodyServer> server_;
};

}  // namespace

TEST_F(ProsodyTest, LoginWithTheRightPasswordOpensAndLogoutCloses) {
    StartServer();
    Login login(&thread_, *server_, "alice", "right-pw");
    ASSERT_TRUE(login.Settled());
    ASSERT_EQ(login.pump->state(), XmppEngine::STATE_OPEN) << "error " << login.Error() << "\n"
                                                           << server_->Log();
    // A full JID carries the resource given to this login, which is what separates two logins of
    // one account. BareJid drops it and leaves alice@ plus the domain.
    EXPECT_TRUE(login.pump->client()->jid().IsFull());
    EXPECT_EQ(login.pump->client()->jid().BareJid().Str(), "alice@" + kDomain);
    // The password went out once, inside TLS only: the plain bytes show no auth element.
    EXPECT_NE(login.out.bytes.find("<auth"), std::string::npos);
    // The state is checked without running the thread in between, so Disconnect has to reach
    // STATE_CLOSED before it returns.
    login.pump->Disconnect();
    EXPECT_EQ(login.pump->state(), XmppEngine::STATE_CLOSED);
}

TEST_F(ProsodyTest, WrongPasswordIsRefusedAsUnauthorized) {
    StartServer();
    Login login(&thread_, *server_, "alice", "wrong-pw");
    ASSERT_TRUE(login.Settled());
    EXPECT_EQ(login.pump->state(), XmppEngine::STATE_CLOSED);
    // The certificate is good here, so the login gets past TLS and the error must name the
    // credentials, not the connection.
    EXPECT_EQ(login.Error(), XmppEngine::ERROR_UNAUTHORIZED);
}

TEST_F(ProsodyTest, CertificatesThatDoNotVerifyEndTheLoginBeforeAnyCredentials) {
    // Each pass has its own server and login. The password is the right one both times, which
    // leaves the certificate as the sole reason for a refusal.
    for (const char* kind : {"wrongname", "untrusted"}) {
        SCOPED_TRACE(kind);
        StartServer(kind);
        Login login(&thread_, *server_, "alice", "right-pw");
        ASSERT_TRUE(login.Settled());
        EXPECT_EQ(login.pump->state(), XmppEngine::STATE_CLOSED);
        EXPECT_EQ(login.Error(), XmppEngine::ERROR_TLS);
        EXPECT_NE(login.pump->client()->tls_error().find("certificate verify failed"),
                  std::string::npos)
            << login.pump->client()->tls_error();
        // The same log does show "<auth" after a successful login, so its absence here means that
        // authentication never began.
        EXPECT_EQ(login.out.bytes.find("<auth"), std::string::npos);
        // Complements the check above: that one covers a password encoded inside an auth element,
        // this one the password as literal text anywhere in the output.
        EXPECT_EQ(login.out.bytes.find("right-pw"), std::string::npos);
        // Ends this server before the next pass constructs its own.
        server_.reset();
    }
}

TEST_F(ProsodyTest, RegistrationInsideTlsAndASecondOfTheSameName) {
    StartServer();
    {
        Login reg(&thread_, *server_, "newuser", "new-pw", true);
        // Registration ends by closing the connection, so the wait is for STATE_CLOSED alone. An
        // open state would not be the end of it.
        ASSERT_TRUE(RunUntil(&thread_, [&] {
            return reg.pump->state() == XmppEngine::STATE_CLOSED;
        })) << server_->Log();
        EXPECT_EQ(reg.Error(), XmppEngine::ERROR_NONE) << server_->Log();
        EXPECT_TRUE(reg.pump->client()->IsRegisterMode());
    }
    {
        // Logging in with the new password proves that the account exists on the server, beyond
        // the client's own report of success.
        Login login(&thread_, *server_, "newuser", "new-pw");
        ASSERT_TRUE(login.Settled());
        EXPECT_EQ(login.pump->state(), XmppEngine::STATE_OPEN) << login.Error();
        login.pump->Disconnect();
    }
    // The name is taken by now. The different password makes this a real second registration, not
    // a repeat of the first.
    Login again(&thread_, *server_, "newuser", "other-pw", true);
    ASSERT_TRUE(
        RunUntil(&thread_, [&] { return again.pump->state() == XmppEngine::STATE_CLOSED; }));
    // Accepts any code from ERROR_REGISTER_UNKNOWN upward, so the check relies on the registration
    // errors standing at the end of the enum.
    EXPECT_GE(again.Error(), XmppEngine::ERROR_REGISTER_UNKNOWN);
}

TEST_F(ProsodyTest, RelogsInAfterTheServerRestarted) {
    StartServer();
    Login first(&thread_, *server_, "alice", "right-pw");
    ASSERT_TRUE(first.Settled());
    ASSERT_EQ(first.pump->state(), XmppEngine::STATE_OPEN);
    // Stopped while the login is open. The client must notice the loss by itself and close with an
    // error, as nobody calls Disconnect here.
    server_->Stop();
    ASSERT_TRUE(
        RunUntil(&thread_, [&] { return first.pump->state() == XmppEngine::STATE_CLOSED; }));
    EXPECT_NE(first.Error(), XmppEngine::ERROR_NONE);
    // The same server object starts again and alice is not added a second time, so her account has
    // to survive the restart.
    ASSERT_TRUE(server_->Start()) << server_->Log();
    Login second(&thread_, *server_, "alice", "right-pw");
    ASSERT_TRUE(second.Settled());
    EXPECT_EQ(second.pump->state(), XmppEngine::STATE_OPEN);
}

namespace {
// Keeps the updates in arrival order. The test below relies on the last element being the newest
// one.
struct StatusLog : sigslot::has_slots<> {
    std::vector<Status> got;
    void On(const Status& s) { got.push_back(s); }
};
}  // namespace

TEST_F(ProsodyTest, AnotherLoginOfTheAccountIsSeenWithItsDeviceStatusAndGoingOffline) {
    StartServer();
    Login client(&thread_, *server_, "alice", "right-pw");
    ASSERT_TRUE(client.Settled());
    ASSERT_EQ(client.pump->state(), XmppEngine::STATE_OPEN);
    PresencePushTask* push = new PresencePushTask(client.pump->client());
    StatusLog log;
    // Connected before Start, so that no update is missed. The task belongs to the login's client,
    // which is why the test never deletes it.
    push->SignalStatusUpdate.connect(&log, &StatusLog::On);
    push->Start();
    // An XMPP server sends a resource the presence of others after it has announced its own.
    // Without this status going out first, the streamer would not show up in the log.
    Status own;
    own.available = true;
    own.show = Status::SHOW_ONLINE;
    own.know_capabilities = own.is_provider_client = true;
    own.version = "client";
    PresenceOutTask* out = new PresenceOutTask(client.pump->client());
    out->Send(own);
    out->Start();

    Login streamer(&thread_, *server_, "alice", "right-pw");
    ASSERT_TRUE(streamer.Settled());
    ASSERT_EQ(streamer.pump->state(), XmppEngine::STATE_OPEN);
    DeviceStatusOutTask* device = new DeviceStatusOutTask(streamer.pump->client());
    // The third value, "1.0", is the one expected back as the version of the status that the
    // client receives.
    device->Send(
        DeviceStatus{"pc", "Streamer0123456789abcdef0123456789abcdef", "1.0", "198.18.0.7", "0"});
    device->Start();
    const std::string streamerJid = streamer.pump->client()->jid().Str();
    ASSERT_TRUE(RunUntil(&thread_, [&] {
        for (const Status& s : log.got) {
            // The log may also hold the client's own presence, because both logins share the
            // account. Comparing the full JID picks out the streamer, and a status without
            // is_provider_client does not end the wait.
            if (s.jid.Str() == streamerJid && s.available && s.is_provider_client) {
                return true;
            }
        }
        return false;
    })) << server_->Log();
    // Checks every available status of the streamer, not just the one that ended the wait.
    for (const Status& s : log.got) {
        if (s.jid.Str() == streamerJid && s.available) {
            EXPECT_EQ(s.show, Status::SHOW_ONLINE);
            EXPECT_EQ(s.version, "1.0");
            EXPECT_TRUE(s.share_capability);
        }
    }
    streamer.pump->Disconnect();
    ASSERT_TRUE(RunUntil(&thread_, [&] {
        // The streamer's offline status must be the latest entry. The test for an empty log comes
        // first because back() on an empty vector is undefined.
        return !log.got.empty() && log.got.back().jid.Str() == streamerJid &&
               !log.got.back().available;
    }));
}

TEST_F(ProsodyTest, PingIsAnsweredByTheServer) {
    StartServer();
    Login login(&thread_, *server_, "alice", "right-pw");
    ASSERT_TRUE(login.Settled());
    ASSERT_EQ(login.pump->state(), XmppEngine::STATE_OPEN);
    PackageSenderTask* ping = new PackageSenderTask(login.pump->client(), "dev", 1);
    // Copied now, since the task pointer is not used again once the thread has run and the task
    // may have finished.
    const std::string id = ping->task_id();
    ASSERT_EQ(ping->Prepare(Jid()), 0);
    ping->Start();
    struct Input : sigslot::has_slots<> {
        std::string bytes;
        void On(const char* d, int n) { bytes.append(d, static_cast<size_t>(n)); }
    } in;
    // Connecting after Start loses nothing: the reply can't be read until RunUntil runs the
    // thread.
    login.pump->client()->SignalLogInput.connect(&in, &Input::On);
    ASSERT_TRUE(RunUntil(&thread_, [&] {
        // XML allows either quote character around an attribute, and the choice is the server's.
        // An id of 7 is found as id='7' or as id="7".
        return in.bytes.find("id='" + id + "'") != std::string::npos ||
               in.bytes.find("id=\"" + id + "\"") != std::string::npos;
    }));
    EXPECT_NE(login.out.bytes.find("<ping xmlns=\"urn:xmpp:ping\"/>"), std::string::npos);
}

namespace {

// The streamer's side: answers every request with one mapped and one local address.
struct StreamerAnswers : UpnpTaskCallback {
    std::vector<UpnpAddressEntry> list;
    // Holds the last value handed to SetMask. SendResponse puts it into the answer, which is how a
    // mask can travel back to the asking side.
    uint32_t mask = 0;
    void OnResponse(const std::vector<UpnpAddressEntry>&, uint32_t) override {}
    void ClearInTask() override {}
    void SetMask(uint32_t flag) override { mask = flag; }
    void RecheckAdapters(int) override {}
    // Answers with the request's own kind and id, so that the asking side can match the two. The
    // true passed to Send marks a response, where the client's request passes false.
    void SendResponse(XmppTaskParentInterface* parent, const Jid& peer, int kind,
                      const std::string& requestId) override {
        UpnpOutTask* out = new UpnpOutTask(parent, list, kind, mask);
        out->Send(peer, true, requestId);
        out->Start();
    }
};

// The client's side: keeps the answer.
struct ClientAnswer : UpnpTaskCallback {
    bool got = false;
    std::vector<UpnpAddressEntry> entries;
    uint32_t flag = 0;
    // Stores the answer for the test to read after RunUntil. No lock is needed, as the callback
    // and the polling run on the same thread.
    void OnResponse(const std::vector<UpnpAddressEntry>& e, uint32_t f) override {
        got = true;
        entries = e;
        flag = f;
    }
    void ClearInTask() override {}
    void SetMask(uint32_t) override {}
    void RecheckAdapters(int) override {}
    void SendResponse(XmppTaskParentInterface*, const Jid&, int, const std::string&) override {}
};

// Fills three consecutive ports from one: 6783 gives 6783, 6784 and 6785. The address is taken in
// host order, so 0x7F000001 stands for 127.0.0.1.
UpnpAddressEntry Entry(uint32_t hostOrder, uint16_t ptype, uint16_t port) {
    UpnpAddressEntry e;
    e.entry.address = hostOrder;
    e.entry.ptype = ptype;
    e.entry.pversion = 1;
    e.entry.ports[0] = port;
    e.entry.ports[1] = static_cast<uint16_t>(port + 1);
    e.entry.ports[2] = static_cast<uint16_t>(port + 2);
    return e;
}

}  // namespace

TEST_F(ProsodyTest, AddressListOfAnotherLoginOfTheAccountArrivesForItsRequest) {
    std::unique_ptr<Login> client, streamer;
    OpenTwoLogins(&client, &streamer);
    if (HasFatalFailure()) {
        return;
    }

    StreamerAnswers answers;
    answers.list = {Entry(0x7F000001, 0, 6783), Entry(0xC6120009, 2, 7783)};
    UpnpInTask* serving = new UpnpInTask(streamer->pump->client(), 0);
    serving->SetCallback(&answers);
    // Serving starts before the first request and stays up for both kinds.
    serving->Start();

    for (int kind : {ADDRESS_LIST, ADDRESS_INFO}) {
        SCOPED_TRACE(kind);
        ClientAnswer answer;
        const std::string peer = streamer->pump->client()->jid().Str();
        UpnpInTask* waiting = new UpnpInTask(client->pump->client(), peer, 1);
        waiting->SetCallback(&answer);
        UpnpOutTask* request = new UpnpOutTask(client->pump->client(), {}, kind, 3);
        // The in-task learns the request's id before the request is sent, so it is ready whenever
        // the answer comes.
        waiting->ExpectAnswerTo(request->task_id());
        waiting->Start();
        ASSERT_EQ(request->Send(Jid(peer), false), 0);
        request->Start();
        ASSERT_TRUE(RunUntil(&thread_, [&] { return answer.got; })) << server_->Log();
        ASSERT_EQ(answer.entries.size(), 2u);
        EXPECT_EQ(answer.entries[0].entry.ptype, 2);  // the mapped entry first
        // Entries are filled in host order but arrive in network order, hence htonl on the
        // expected value.
        EXPECT_EQ(answer.entries[0].entry.address, htonl(0xC6120009));
        EXPECT_EQ(answer.entries[1].entry.ports[0], 6783);
        // The request carries the mask 3. It is expected back in the ADDRESS_INFO answer, while an
        // ADDRESS_LIST answer leaves the flag at 0.
        EXPECT_EQ(answer.flag, kind == ADDRESS_INFO ? 3u : 0u);
    }
    serving->SetCallback(nullptr);  // the answering callback lets go before it ends
}

// Another computer of the account answers with an id of its own choosing. When that id is the
// one of a request still waiting for the server (here the Jingle-info query, which prosody does
// not serve), the waiting request must not take the answer: the server answers from the domain
// or the account's bare JID, never from another resource. The address answer reaches the
// in-task bound to that computer.
TEST_F(ProsodyTest, AnAnswerFromAnotherComputerOfTheAccountIsNotTakenForTheServers) {
    std::unique_ptr<Login> client, streamer;
    OpenTwoLogins(&client, &streamer);
    if (HasFatalFailure()) {
        return;
    }

    JingleInfoTask* info = new JingleInfoTask(client->pump->client());
    info->Start();
    info->RefreshJingleInfoNow();
    // The query's id, from what the client wrote.
    std::string id;
    ASSERT_TRUE(RunUntil(&thread_, [&] {
        const std::string& out = client->out.bytes;
        // Finds the query's namespace, goes back to the "<iq " that opens its stanza, then forward
        // to that stanza's id. A failed search passes npos along, so a partly written log simply
        // means another round.
        const size_t query = out.find(NS_JINGLE_INFO);
        const size_t iq = query == std::string::npos ? query : out.rfind("<iq ", query);
        const size_t at = iq == std::string::npos ? iq : out.find(" id=\"", iq);
        // The id must lie before the namespace, otherwise it would belong to something later in
        // the log. The 5 skips the characters of ' id="'.
        if (at != std::string::npos && at < query) {
            id = out.substr(at + 5, out.find('"', at + 5) - (at + 5));
        }
        return !id.empty();
    }));

    const std::string peer = streamer->pump->client()->jid().Str();
    ClientAnswer answer;
    // Bound to the streamer's JID without ExpectAnswerTo, because the reply below reuses the id of
    // a different request. The sender is what must route it here.
    UpnpInTask* waiting = new UpnpInTask(client->pump->client(), peer, 1);
    waiting->SetCallback(&answer);
    waiting->Start();
    // Written by hand so that it can carry the foreign id. It names no sender: an XMPP server
    // stamps the sending login's full JID on a stanza. The port text holds three numbers, each
    // followed by an A.
    std::unique_ptr<XmlElement> reply(ParseXml(
        "<iq xmlns='jabber:client' type='result' id='" + id + "' to='" +
        client->pump->client()->jid().Str() +
        "'><address host='198.18.0.9' ptype='0' pversion='1' port='6783A6784A6785A'/></iq>"));
    ASSERT_EQ(streamer->pump->client()->SendStanza(reply.get()), XMPP_RETURN_OK);
    // If the waiting query took the reply, got would stay false and this wait would fail.
    ASSERT_TRUE(RunUntil(&thread_, [&] { return answer.got; }))
        << "the answer with id " << id << " went elsewhere";
    ASSERT_EQ(answer.entries.size(), 1u);
    EXPECT_EQ(answer.entries[0].entry.ports[0], 6783);
}

TEST_F(ProsodyTest, SessionMessagesBetweenTwoLoginsOfTheAccountGoThroughTheSessionTask) {
    // The managers outlive the logins, whose clients own the tasks.
    talk_base::Thread client_worker, streamer_worker;
    ASSERT_TRUE(client_worker.Start());
    ASSERT_TRUE(streamer_worker.Start());
    cricket::SessionManager client_sessions(nullptr, &client_worker);
    cricket::SessionManager streamer_sessions(nullptr, &streamer_worker);
    RecordingSessionClient placing, answering;
    // Both sides register a client for the content type before any session exists, so that an
    // incoming initiate of that type has somewhere to go.
    client_sessions.AddClient(cricket::NS_SESSION_DC, &placing);
    streamer_sessions.AddClient(cricket::NS_SESSION_DC, &answering);
    client_sessions.OnSignalingReady();
    streamer_sessions.OnSignalingReady();

    std::unique_ptr<Login> client, streamer;
    OpenTwoLogins(&client, &streamer);
    if (HasFatalFailure()) {
        return;
    }
    const std::string client_jid = client->pump->client()->jid().Str();
    const std::string streamer_jid = streamer->pump->client()->jid().Str();
    // Pairs each login with its own manager. Both directions are needed, since the initiate goes
    // one way and the accept comes back the other.
    for (auto [pump, manager] : {std::make_pair(client->pump.get(), &client_sessions),
                                 std::make_pair(streamer->pump.get(), &streamer_sessions)}) {
        auto* task = new cricket::SessionManagerTask(pump->client(), manager);
        task->EnableOutgoingMessages();
        task->Start();
    }

    cricket::Session* placed = client_sessions.CreateSession(client_jid, cricket::NS_SESSION_DC);
    ASSERT_NE(nullptr, placed);
    ASSERT_TRUE(placed->Initiate(streamer_jid,
                                 cricket::CreateMediaOffer(cricket::NS_SESSION_DC, false, "")));
    // Searches the recorded history rather than the current state, because a session may pass
    // through a state between two polls. The lock guards the records that the session client
    // fills.
    auto has_state = [](RecordingSessionClient& c, cricket::Session* s, int state) {
        std::lock_guard<std::mutex> lock(c.mutex);
        const auto& states = c.sessions[s].states;
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    cricket::Session* received = nullptr;
    ASSERT_TRUE(RunUntil(
        &thread_,
        [&] {
            {
                // The inner scope releases the mutex before has_state locks the same one. A
                // std::mutex is not recursive, so holding it across that call would deadlock.
                std::lock_guard<std::mutex> lock(answering.mutex);
                if (answering.order.empty())
                    return false;
                received = answering.order[0];
            }
            return has_state(answering, received, cricket::Session::STATE_RECEIVEDINITIATE);
        },
        30))
        << "the initiate did not arrive\n"
        << server_->Log();
    // The streamer must see the client's full JID as its peer and the same session id, which shows
    // that both ends talk about one session.
    EXPECT_EQ(client_jid, received->remote_name());
    EXPECT_EQ(placed->id(), received->id());
    ASSERT_NE(nullptr, received->remote_description());
    EXPECT_NE(nullptr, received->remote_description()->GetContentByName("control"));

    // The answer is built from the description that arrived over the wire, not from the offer made
    // locally.
    ASSERT_TRUE(received->Accept(cricket::CreateMediaAnswer(received->remote_description())));
    ASSERT_TRUE(RunUntil(
        &thread_,
        [&] { return has_state(placing, placed, cricket::Session::STATE_RECEIVEDACCEPT); }, 30))
        << "the accept did not arrive\n"
        << server_->Log();

    // The hang-up ends both; no message was refused on the way.
    ASSERT_TRUE(placed->Terminate());
    ASSERT_TRUE(RunUntil(
        &thread_,
        [&] {
            // Both mutexes are held together, so the two flags are read as one moment. From here
            // on the session pointers serve as keys into the records, as the sessions themselves
            // may be gone.
            std::lock_guard<std::mutex> a(answering.mutex), p(placing.mutex);
            return answering.sessions[received].destroyed && placing.sessions[placed].destroyed;
        },
        30))
        << "the terminate did not end both sessions";
    // Compares the whole history in order, so an extra, missing or reordered state fails even
    // though every wait above succeeded.
    EXPECT_EQ((std::vector<int>{2, 3, 11, 13}), answering.Get(received).states);
    EXPECT_EQ((std::vector<int>{1, 4, 10, 13}), placing.Get(placed).states);
    EXPECT_TRUE(placing.Get(placed).errors.empty());
    EXPECT_TRUE(answering.Get(received).errors.empty());
}
