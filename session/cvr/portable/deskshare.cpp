#include "session/cvr/portable/deskshare.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/portable/login_settings.h"
#include "session/cvr/portable/presence.h"
#include "session/cvr/portable/xmpppump.h"
#include "session/cvr/upnp/portable/upnp_adapter.h"

namespace {

const char kLogTag[] = "CVR_DeskShare";

CVR_DeskShare::TransportFactory g_transport_factory = nullptr;
ServerRegistry* g_server_registry = nullptr;

// Multi-query requests handed to the signalling thread.
struct MultiRequest : talk_base::MessageData {
    explicit MultiRequest(const std::string& j) : jid(j) {}
    std::string jid;
};

void Wipe(std::string* s) {
    std::fill(s->begin(), s->end(), '\0');
    s->clear();
}

}  // namespace

void CVR_DeskShare::SetTransportFactory(TransportFactory factory) {
    g_transport_factory = factory;
}

CVR_DeskShare::TransportFactory CVR_DeskShare::GetTransportFactory() {
    return g_transport_factory;
}

void CVR_DeskShare::SetServerRegistry(ServerRegistry* registry) {
    g_server_registry = registry;
}

ServerRegistry* CVR_DeskShare::GetServerRegistry() {
    return g_server_registry;
}

// ---- CmdConsole ----

void CmdConsole::OnMessage(talk_base::Message* msg) {
    std::unique_ptr<talk_base::MessageData> data(msg->pdata);
    const std::string text =
        data ? (dynamic_cast<ControlText*>(data.get()) ? static_cast<ControlText*>(data.get())->text
                                                       : std::string())
             : std::string();
    switch (msg->message_id) {
        case CMD_CALL:
            facade_->DoCall(text);
            break;
        case CMD_HANGUP:
            facade_->DoHangUp();
            break;
        case CMD_STOP:
            facade_->StopSession();
            if (talk_base::Thread* t = talk_base::Thread::Current()) {
                t->Quit();
            }
            break;
        case CMD_QUERY_PEER:
            facade_->DoQueryPeer(text);
            break;
        case CMD_LOGIN_TIMEOUT:
            if (login_pending_) {
                facade_->OnSocketClosed(NT_CODE_SOCKET_CLOSED);
            }
            break;
        case CMD_LOGIN_DONE:
            login_pending_ = false;
            break;
        case CMD_QUERY_PEER_FLAGS: {
            // "0x%08X" and the JID.
            unsigned flag = 0;
            if (text.size() >= 10 && sscanf(text.substr(2, 8).c_str(), "%X", &flag) == 1) {
                facade_->DoQueryPeerWithFlags(text.substr(10), flag);
            }
            break;
        }
        case CMD_QUERY_PEER_MULTI:
            if (MultiRequest* r = dynamic_cast<MultiRequest*>(data.get())) {
                facade_->DoQueryPeerMulti(r->jid);
            }
            break;
        case CMD_PING:
            facade_->SendPing();
            break;
        case CMD_HEARTBEAT:
            facade_->SendHeartbeat();
            break;
        default:
            break;
    }
}

// ---- CVR_DeskShare ----

CVR_DeskShare::CVR_DeskShare(nt_context* context) : context_(context) {
    stopper_.facade = this;
}

CVR_DeskShare::~CVR_DeskShare() {
    Wipe(&password_);
}

int CVR_DeskShare::state() {
    std::lock_guard<std::mutex> lock(state_lock_);
    return state_;
}

void CVR_DeskShare::SetState(int state) {
    std::lock_guard<std::mutex> lock(state_lock_);
    state_ = state;
}

void CVR_DeskShare::SendEvent(int id, int code) {
    SendNtEvent(context_, id, code);
}

bool CVR_DeskShare::Login(const std::string& user, const std::string& password,
                          const std::string& platform, const std::string& product,
                          const std::string& oem, const std::string& version) {
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        if (state_ != 0) {
            talk_base::TaggedLogCode(kLogTag, 0xa1020002,
                                     ":XMPP Related Error Happened(ERROR_XMPP_LOGIN_ALREADY).");
            return false;
        }
        state_ = 1;
    }
    SendEvent(NT_EVENT_LOGIN_STARTED, 0);
    platform_ = platform;
    product_ = product;
    oem_ = oem;
    version_ = version;
    return Start(user, password, false);
}

bool CVR_DeskShare::Register(const std::string& user, const std::string& password,
                             const std::string& email) {
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        if (state_ != 0) {
            talk_base::TaggedLogCode(kLogTag, 0xa1020003,
                                     ":XMPP Related Error Happened(ERROR_XMPP_REGISTER_ALREADY).");
            return false;
        }
        state_ = 1;
    }
    email_ = email;
    return Start(user, password, true);
}

bool CVR_DeskShare::Start(const std::string& user, const std::string& password, bool registration) {
    {
        // A session still being released (its thread not yet ended) is waited for first.
        std::unique_lock<std::mutex> lock(thread_lock_);
        thread_ended_.wait_for(lock, std::chrono::milliseconds(logout_wait_ms_),
                               [this] { return !thread_running_; });
    }
    user_ = user;
    Wipe(&password_);
    password_ = password;
    account_ = buzz::Jid(user);
    if (account_.IsValid() && !account_.node().empty()) {
        {
            std::lock_guard<std::mutex> lock(thread_lock_);
            thread_running_ = true;
        }
        talk_base::ThreadStarter starter = talk_base::GetThreadStarter();
        if (starter && starter(registration ? &CVR_DeskShare::RegisterThreadProc
                                            : &CVR_DeskShare::LoginThreadProc,
                               this)) {
            return true;
        }
        // No thread: the login cannot run. Report it and go back to idle.
        ThreadEnded();
        Wipe(&password_);
        SendEvent(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED);
        ReleaseSession();
        SetState(0);
        return false;
    }
    Wipe(&password_);
    SendEvent(NT_EVENT_CLOSED, buzz::XmppEngine::ERROR_UNAUTHORIZED);
    ReleaseSession();
    SetState(0);
    talk_base::TaggedLogCode(kLogTag, 0xa1020001,
                             ":XMPP Related Error Happened(ERROR_XMPP_ACCOUNT_INVALID).");
    return false;
}

void CVR_DeskShare::ThreadEnded() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    thread_running_ = false;
    thread_ended_.notify_all();
}

void CVR_DeskShare::LoginThreadProc(void* facade) {
    static_cast<CVR_DeskShare*>(facade)->RunSession(false);
}

void CVR_DeskShare::RegisterThreadProc(void* facade) {
    static_cast<CVR_DeskShare*>(facade)->RunSession(true);
}

void CVR_DeskShare::RunLoginSession() {
    RunSession(false);
}

void CVR_DeskShare::RunRegisterSession() {
    RunSession(true);
}

void CVR_DeskShare::RunSession(bool registration) {
    const std::string resource = context_ ? context_->resource : "";
    buzz::XmppClientSettings settings;
    std::string host;
    if (registration) {
        settings = MakeRegisterSettings(account_, password_, email_, resource);
        host = settings.server_host();
        printf("Register %s\n", account_.Str().c_str());
    } else {
        {
            talk_base::CritScope lock(&objects_lock_);
            host = servers_.Choose(account_.domain(), host_mode(), g_server_registry);
        }
        if (!MakeLoginSettings(account_, user_, password_, resource, host, platform_, product_,
                               oem_, version_, &settings)) {
            // The account's password needs a digest this host refuses: the login cannot run.
            // It ends as a login that found no connection, before any byte went out.
            Wipe(&password_);
            talk_base::TaggedLogMessage(talk_base::LS_ERROR, kLogTag,
                                        "the password digest of " + account_.Str() +
                                            " cannot be made: the login does not run");
            SendEvent(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED);
            ReleaseSession();
            SetState(0);
            ThreadEnded();
            return;
        }
        talk_base::TaggedLogMessage(talk_base::LS_INFO, kLogTag, "xmpp server address: " + host);
        printf("Logging in as %s [server = %s] \n", account_.Str().c_str(), host.c_str());
    }
    Wipe(&password_);  // the settings hold it until SASL has used it
    fflush(stdout);

    talk_base::Thread* thread = new talk_base::Thread;
    thread->WrapCurrent();
    {
        talk_base::CritScope lock(&objects_lock_);
        signalling_ = thread;
        if (!registration) {
            console_ = new CmdConsole(this);
        }
        pump_ = new XmppPump;
        call_client_ = new CVR_CallClientImpl(pump_->client(), thread);
        call_client_->SetContext(context_);
        if (!registration) {
            call_client_->SetMediaEngine(
                new cricket::CVR_MediaEngine(context_ && context_->host_mode == 1));
            call_client_->SignalHeartbeatStart.connect(this, &CVR_DeskShare::OnHeartbeatStart);
            call_client_->SignalHeartbeatStop.connect(this, &CVR_DeskShare::OnHeartbeatStop);
            call_client_->SignalPingStart.connect(this, &CVR_DeskShare::OnPingStart);
            call_client_->SignalPingStop.connect(this, &CVR_DeskShare::OnPingStop);
            call_client_->SignalLoginDone.connect(this, &CVR_DeskShare::OnLoginDone);
        }
        buzz::StreamTransport* transport = g_transport_factory ? g_transport_factory() : nullptr;
        socket_ = transport ? new buzz::XmppSocket(transport, true) : nullptr;
        call_client_->SetSocket(socket_);
        if (socket_ && !registration) {
            socket_->SignalClosed.connect(this, &CVR_DeskShare::OnSocketClosedSignal);
            pump_->client()->SignalServerList.connect(this, &CVR_DeskShare::OnServerListReceived);
        }
    }
    if (!registration) {
        thread->PostDelayed(login_timeout_ms_, console_, CMD_LOGIN_TIMEOUT);
        pump_->Login(settings, socket_, nullptr);
    } else {
        pump_->RegisterAccount(settings, socket_, nullptr);
    }
    settings.wipe_pass();
    SetState(2);
    thread->Run();
    ReleaseSession();
    SetState(0);
    ThreadEnded();
}

void CVR_DeskShare::ReleaseSession() {
    bool queries_left;
    {
        // Queries that were woken by the end of the login leave before their objects go.
        std::unique_lock<std::mutex> lock(query_lock_);
        queries_left = query_left_.wait_for(lock, std::chrono::milliseconds(logout_wait_ms_),
                                            [this] { return queries_in_flight_ == 0; });
    }
    const bool readers_left = LetCallReadersLeave();
    if (!queries_left || !readers_left) {
        LeaveSessionToProcessEnd(!queries_left ? "a query" : "a reader of the call");
        SendEvent(NT_EVENT_RELEASED, 0);
        return;
    }
    talk_base::Thread* thread = nullptr;
    {
        talk_base::CritScope lock(&objects_lock_);
        delete console_;
        console_ = nullptr;
        // The call client first: its query callbacks point into the XMPP client's tasks. Its
        // session manager goes after the XMPP client, whose session task uses it.
        std::unique_ptr<CallSessionObjects> jingle;
        if (call_client_) {
            jingle = call_client_->TakeSessionObjects();
        }
        delete call_client_;
        call_client_ = nullptr;
        delete pump_;  // with the XMPP client, which owns the socket
        pump_ = nullptr;
        jingle.reset();
        socket_ = nullptr;
        thread = signalling_;
        signalling_ = nullptr;
    }
    if (thread) {
        thread->UnwrapCurrent();
        delete thread;
    }
    SendEvent(NT_EVENT_RELEASED, 0);
}

namespace {
// What a thread was still using when its session ended: kept reachable until the process ends.
std::vector<void*>& LeftBehind() {
    static auto* kept = new std::vector<void*>;
    return *kept;
}
std::mutex g_left_behind_lock;
}  // namespace

// A thread (a query, or a reader of the call) is still inside the session's objects after the
// logout wait: freeing them would pull them from under it. The call client, the XMPP pump with
// its client and socket, the Jingle objects and the signalling thread's record (the channels
// post to it) are left to the process's end instead; the facade answers as logged out.
void CVR_DeskShare::LeaveSessionToProcessEnd(const char* who) {
    talk_base::TaggedLogMessage(talk_base::LS_ERROR, kLogTag,
                                std::string(who) + " was still inside the session " +
                                    std::to_string(logout_wait_ms_) +
                                    " ms after its end: the session's objects are left to the "
                                    "process's end instead of being freed under it");
    talk_base::CritScope lock(&objects_lock_);
    std::lock_guard<std::mutex> kept(g_left_behind_lock);
    if (call_client_) {
        // Unlike the call client and the pump, these are released by nobody else.
        LeftBehind().push_back(call_client_->TakeSessionObjects().release());
        LeftBehind().push_back(call_client_);
    }
    LeftBehind().push_back(pump_);
    LeftBehind().push_back(console_);
    if (signalling_) {
        signalling_->UnwrapCurrent();
        LeftBehind().push_back(signalling_);
    }
    call_client_ = nullptr;
    pump_ = nullptr;
    console_ = nullptr;
    socket_ = nullptr;
    signalling_ = nullptr;
    left_behind_ = true;
}

bool CVR_DeskShare::InUse() {
    {
        std::lock_guard<std::mutex> lock(thread_lock_);
        if (thread_running_) {
            return true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(query_lock_);
        if (queries_in_flight_ > 0) {
            return true;
        }
    }
    return left_behind_.load();
}

// The session code's readers leave the call client before it goes. The binding stops handing it
// out, the call is hung up (its channels close, which wakes a waiting receive) and this thread
// goes on handling the call's messages until no reader is inside, within the logout wait.
bool CVR_DeskShare::LetCallReadersLeave() {
    CVR_CallClientImpl* client;
    talk_base::Thread* thread;
    {
        talk_base::CritScope lock(&objects_lock_);
        client = call_client_;
        thread = signalling_;
        if (thread) {
            // Commands still queued (a call, a ping) are dropped: the login is over.
            if (console_) {
                thread->Clear(console_);
            }
            thread->Clear(&stopper_);
            thread->Restart();  // its loop was told to quit
        }
    }
    if (!client) {
        return true;
    }
    client->HangUp();
    const bool left = nt_unbind_call_client(client, logout_wait_ms_, [thread] {
        if (!thread || !thread->ProcessMessages(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    if (!left) {
        talk_base::TaggedLogMessage(talk_base::LS_ERROR, kLogTag,
                                    "a reader of the call did not leave within " +
                                        std::to_string(logout_wait_ms_) + " ms of the logout");
    }
    return left;
}

void CVR_DeskShare::Logout() {
    talk_base::CritScope logoutLock(&logout_lock_);
    int s = state();
    bool running;
    {
        std::lock_guard<std::mutex> lock(thread_lock_);
        running = thread_running_;
    }
    if (s == 0 && !running) {
        return;
    }
    if (s == 1) {
        for (int i = 0; i < 5 && s != 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            s = state();
        }
        if (s == 1) {
            talk_base::TaggedLogCode(kLogTag, 0xa1020004,
                                     ":XMPP Related Error Happened(ERROR_XMPP_LOGOUT_TIMEOUT).");
            return;
        }
    }
    {
        talk_base::CritScope lock(&objects_lock_);
        if (signalling_) {
            // The signalling thread stops the session itself (the XMPP client is only ever
            // touched there), then its loop quits.
            stopping_ = true;
            signalling_->Post(
                console_ ? static_cast<talk_base::MessageHandler*>(console_) : &stopper_, CMD_STOP);
        }
    }
    std::unique_lock<std::mutex> lock(thread_lock_);
    if (!thread_ended_.wait_for(lock, std::chrono::milliseconds(logout_wait_ms_),
                                [this] { return !thread_running_; })) {
        talk_base::TaggedLogCode(kLogTag, 0xa1020004,
                                 ":XMPP Related Error Happened(ERROR_XMPP_LOGOUT_TIMEOUT).");
    }
    stopping_ = false;
}

void CVR_DeskShare::Stopper::OnMessage(talk_base::Message* msg) {
    delete msg->pdata;
    facade->StopSession();
    if (talk_base::Thread* t = talk_base::Thread::Current()) {
        t->Quit();
    }
}

void CVR_DeskShare::Call(const std::string& jid) {
    talk_base::CritScope lock(&objects_lock_);
    if (signalling_ && console_) {
        signalling_->Post(console_, CMD_CALL, new ControlText(jid));
    }
}

void CVR_DeskShare::HangUp() {
    talk_base::CritScope lock(&objects_lock_);
    if (signalling_ && call_client_ && console_) {
        signalling_->Post(console_, CMD_HANGUP);
    }
}

int CVR_DeskShare::SendData(int type, void* data, int length) {
    std::unique_ptr<void, decltype(&free)> owned(data, &free);
    talk_base::CritScope lock(&objects_lock_);
    if (!call_client_) {
        return -1;
    }
    // The bytes go to the call's control channel as they are: while the channel cipher is on,
    // the engine enciphers a 12-byte control message and frames it, as it does every control
    // message, so the peer reads it like any other. (Enciphered here, the 28 bytes would go out
    // without their frame, which no peer reads.) The type only says what the bytes are.
    (void)type;
    return call_client_->SendControl(data, length) ? 1 : 0;
}

CVR_CallClient* CVR_DeskShare::call_client() {
    talk_base::CritScope lock(&objects_lock_);
    return call_client_;
}

std::vector<std::string> CVR_DeskShare::RosterJids() {
    talk_base::CritScope lock(&objects_lock_);
    return call_client_ ? call_client_->RosterJids() : std::vector<std::string>();
}

int CVR_DeskShare::EnterQuery() {
    talk_base::CritScope lock(&objects_lock_);
    if (!signalling_) {
        return NT_ERR_NOT_LOGGED_IN;
    }
    if (!call_client_ || !pump_ || !console_) {
        return NT_ERR_NOT_CONNECTED;
    }
    std::lock_guard<std::mutex> q(query_lock_);
    ++queries_in_flight_;
    return 0;
}

void CVR_DeskShare::LeaveQuery() {
    std::lock_guard<std::mutex> q(query_lock_);
    --queries_in_flight_;
    query_left_.notify_all();
}

int CVR_DeskShare::SingleQuery(int id, const std::string& text, int milliseconds) {
    const int entered = EnterQuery();
    if (entered != 0) {
        return entered;
    }
    // While this query is in flight the call client stays (the release waits for it).
    CVR_CallClientImpl* client;
    {
        talk_base::CritScope lock(&objects_lock_);
        client = call_client_;
    }
    client->ConsumeStaleQuerySignal();
    {
        talk_base::CritScope lock(&objects_lock_);
        if (signalling_ && console_) {
            signalling_->Post(console_, static_cast<uint32_t>(id), new ControlText(text));
        }
    }
    const int result = client->WaitQueryResult(milliseconds);
    LeaveQuery();
    return result;
}

int CVR_DeskShare::QueryPeer(const std::string& jid) {
    return SingleQuery(CMD_QUERY_PEER, jid, 30000);
}

int CVR_DeskShare::QueryPeerWithFlags(const std::string& jid, unsigned flag) {
    char word[11];
    snprintf(word, sizeof(word), "0x%08X", flag);
    return SingleQuery(CMD_QUERY_PEER_FLAGS, word + jid, 10000);
}

int CVR_DeskShare::QueryPeerMulti(const std::string& jid, nt_iplist_entry* entries,
                                  unsigned* byteCount) {
    int result = EnterQuery();
    if (result != 0) {
        return result;
    }
    ClosableEvent* event = nullptr;
    {
        talk_base::CritScope lock(&objects_lock_);
        if (call_client_ && pump_ && signalling_ && console_) {
            result = call_client_->PreQueryStart_Multi(jid, &event);
            if (result == 0) {
                signalling_->Post(console_, CMD_QUERY_PEER_MULTI, new MultiRequest(jid));
            }
        } else {
            result = NT_ERR_NOT_CONNECTED;
        }
    }
    if (result != 0) {
        LeaveQuery();
        return result;
    }
    const bool signalled = event->Wait(static_cast<unsigned>(query_wait_ms_));
    // A login that ended before this thread began to wait closed the event with nobody there
    // to take its signal: the wait fails at once, and that is a cancellation too.
    const bool cancelled = !signalled && event->IsClosed();
    {
        talk_base::CritScope lock(&objects_lock_);
        if (call_client_) {
            // Answered: the entries. Woken by the end of the login: no answer, a result of its
            // own. Timed out: the peer's registration is released all the same, so the next
            // query for it can run.
            if (signalled) {
                result = call_client_->GetQueryResult(jid, entries, byteCount);
            } else {
                result = cancelled ? NT_ERR_NOT_LOGGED_IN : NT_ERR_QUERY_TIMEOUT;
            }
            call_client_->CleanUpQuery_Multi(jid);
        } else {
            result = signalled || cancelled ? NT_ERR_NOT_LOGGED_IN : NT_ERR_QUERY_TIMEOUT;
        }
    }
    LeaveQuery();
    return result;
}

void CVR_DeskShare::SetServerList(const std::string& text) {
    talk_base::CritScope lock(&objects_lock_);
    servers_.SetServerList(text);
}

void CVR_DeskShare::GetServerList(char* buffer, size_t size) {
    talk_base::CritScope lock(&objects_lock_);
    servers_.GetServerList(buffer, size);
}

void CVR_DeskShare::SetServer(const std::string& text) {
    talk_base::CritScope lock(&objects_lock_);
    servers_.SetServer(text);
}

void CVR_DeskShare::SetUpnpBasePort(unsigned short port) {
    g_upnpBasePort = port;  // the adapters read it when they map and probe
}

// ---- signalling thread ----

void CVR_DeskShare::DoCall(const std::string& jid) {
    if (call_client_) {
        call_client_->CallPeer(jid, false);
    }
}

void CVR_DeskShare::DoHangUp() {
    if (call_client_) {
        call_client_->HangUp();
    }
}

void CVR_DeskShare::StopSession() {
    heartbeat_flag_.Set(0);
    ping_flag_.Set(0);
    DoHangUp();
    if (pump_) {
        pump_->Disconnect();
    }
}

void CVR_DeskShare::DoQueryPeer(const std::string& jid) {
    talk_base::CritScope lock(&objects_lock_);
    if (call_client_ && pump_) {
        call_client_->QueryPeer(jid, buzz::ADDRESS_LIST, 0);
    }
}

void CVR_DeskShare::DoQueryPeerWithFlags(const std::string& jid, unsigned flag) {
    talk_base::CritScope lock(&objects_lock_);
    if (call_client_ && pump_) {
        call_client_->QueryPeer(jid, buzz::ADDRESS_INFO, flag);
    }
}

void CVR_DeskShare::DoQueryPeerMulti(const std::string& jid) {
    talk_base::CritScope lock(&objects_lock_);
    if (call_client_ && pump_) {
        call_client_->QueryPeerMulti(jid, buzz::ADDRESS_LIST, 0);
    }
}

void CVR_DeskShare::OnSocketClosed(int) {
    if (stopping_) {
        return;  // the facade closed it itself
    }
    SendEvent(NT_EVENT_CLOSED, NT_CODE_SOCKET_CLOSED);
    talk_base::TaggedLogCode(kLogTag, 0xa101000a,
                             ":XMPP Related Error Happened(ERROR_XMPP_SOCKET_CLOSED).");
}

void CVR_DeskShare::OnLoginDone() {
    if (signalling_ && console_) {
        signalling_->Post(console_, CMD_LOGIN_DONE);
    }
}

void CVR_DeskShare::OnHeartbeatStart() {
    if (heartbeat_flag_.Get()) {
        printf("####ERROR Heart Beat Already Started !!!!\n");
    } else {
        printf("#### Heart Beat Message Loop Started\n");
        heartbeat_flag_.Set(1);
    }
}

void CVR_DeskShare::OnHeartbeatStop() {
    if (heartbeat_flag_.Get() == 1) {
        printf("#### Heart Beat Message Loop Stopped\n");
        heartbeat_flag_.Set(0);
    } else {
        printf("####ERROR Heart Beat Already Stopped !!!!\n");
    }
}

void CVR_DeskShare::OnPingStart() {
    if (ping_flag_.Get()) {
        printf("####ERROR Ping Already Started !!!!\n");
        return;
    }
    printf("#### Ping  Loop  Started\n");
    ping_flag_.Set(1);
    if (signalling_ && console_) {
        signalling_->PostDelayed(ping_interval_ms_, console_, CMD_PING);
    }
}

void CVR_DeskShare::OnPingStop() {
    if (ping_flag_.Get() == 1) {
        printf("#### Ping Message Loop Stopped\n");
        ping_flag_.Set(0);
    } else {
        printf("####ERROR Ping Already Stopped !!!!\n");
    }
}

void CVR_DeskShare::SendPing() {
    if (ping_flag_.Get() != 1) {
        printf("#####  Detected Ping Stopped\n");
        return;
    }
    if (call_client_ && signalling_ && pump_) {
        buzz::PackageSenderTask* ping =
            new buzz::PackageSenderTask(pump_->client(), context_ ? context_->device_name : "", 1);
        ping->Prepare(buzz::Jid());
        ping->Start();
        ++pings_sent_;
        signalling_->PostDelayed(ping_interval_ms_, console_, CMD_PING);
    }
}

bool CVR_DeskShare::SendHeartbeat() {
    if (heartbeat_flag_.Get() != 1) {
        printf("#####  Detected Heart Beat Stopped\n");
        return false;
    }
    if (call_client_ && signalling_ && pump_) {
        const char* name = context_ ? context_->device_name : "";
        buzz::PackageSenderTask* beat = new buzz::PackageSenderTask(pump_->client(), name, 0);
        printf("-------> get computer name%s\n", name);
        beat->Prepare(buzz::Jid());
        beat->Start();
        printf(
            "#####  one heart beat pckage generated, resend in 60 seconds ( m_pclient=%p "
            "m_pmain_thread=%p JID=%s)\n",
            static_cast<void*>(call_client_), static_cast<void*>(signalling_),
            account_.Str().c_str());
    }
    return true;
}

void CVR_DeskShare::OnServerListReceived(const std::vector<std::string>& list) {
    talk_base::CritScope lock(&objects_lock_);
    servers_.OnServerListReceived(list, host_mode(), g_server_registry);
}
