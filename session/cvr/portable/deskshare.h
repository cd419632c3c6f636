// The session facade: one per process. It runs each login (or registration) on a thread of its
// own, which becomes the signalling thread of that session: the XMPP pump and client, the call
// client and the command console run there, and every command of the application (queries,
// hang-up, keep-alive) reaches it as a posted message. It reports the session's life to the
// application as nt_event records and chooses the XMPP server for each login.
//
// The byte transport of the XMPP socket comes from a factory (the Windows socket API in the
// programs); threads come from talk_base's thread starter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/asyncsocket.h"
#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/jid.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/base/portable/closable_event.h"
#include "session/cvr/nt_bridge.h"
#include "session/cvr/portable/call_client.h"
#include "session/cvr/portable/server_choice.h"

class XmppPump;
class CVR_DeskShare;

enum CmdConsoleId {
    CMD_CALL = 1,
    CMD_HANGUP = 2,
    CMD_STOP = 3,
    CMD_QUERY_PEER = 4,
    CMD_LOGIN_TIMEOUT = 5,
    CMD_LOGIN_DONE = 6,
    CMD_QUERY_PEER_FLAGS = 7,
    CMD_QUERY_PEER_MULTI = 8,
    CMD_PING = 9,
    CMD_HEARTBEAT = 10,
};

// A text handed to the signalling thread with a command.
struct ControlText : talk_base::MessageData {
    explicit ControlText(const std::string& t) : text(t) {}
    std::string text;
};

class CmdConsole : public talk_base::MessageHandler {
public:
    explicit CmdConsole(CVR_DeskShare* facade) : facade_(facade) {}
    void OnMessage(talk_base::Message* msg) override;
    bool login_pending() const { return login_pending_; }

private:
    CVR_DeskShare* facade_;
    bool login_pending_ = true;
};

class CVR_DeskShare : public sigslot::has_slots<> {
public:
    typedef buzz::StreamTransport* (*TransportFactory)();
    // The transport of every later session's XMPP socket.
    static void SetTransportFactory(TransportFactory factory);
    static TransportFactory GetTransportFactory();
    // Where a host-mode process keeps its server list (the registry in the programs); null
    // makes every host-mode read of it fail.
    static void SetServerRegistry(ServerRegistry* registry);
    static ServerRegistry* GetServerRegistry();

    explicit CVR_DeskShare(nt_context* context);
    ~CVR_DeskShare() override;

    void set_context(nt_context* context) { context_ = context; }
    nt_context* context() const { return context_; }

    bool Login(const std::string& user, const std::string& password, const std::string& platform,
               const std::string& product, const std::string& oem, const std::string& version);
    bool Register(const std::string& user, const std::string& password, const std::string& email);
    void Logout();
    void Call(const std::string& jid);
    void HangUp();
    int QueryPeer(const std::string& jid);
    int QueryPeerWithFlags(const std::string& jid, unsigned flag);
    int QueryPeerMulti(const std::string& jid, nt_iplist_entry* entries, unsigned* byteCount);

    void SetServerList(const std::string& text);
    void GetServerList(char* buffer, size_t size);
    void SetServer(const std::string& text);
    // The first of the three ports this computer's adapters map (g_upnpBasePort).
    void SetUpnpBasePort(unsigned short port);

    // Time settings (the defaults are the service's: 50 s between pings, 60 s for a login to
    // open, 30 s for the login thread to end on logout).
    void SetPingInterval(int milliseconds) { ping_interval_ms_ = milliseconds; }
    void SetLoginTimeout(int milliseconds) { login_timeout_ms_ = milliseconds; }
    void SetLogoutWait(int milliseconds) { logout_wait_ms_ = milliseconds; }
    void SetQueryWait(int milliseconds) { query_wait_ms_ = milliseconds; }
    // How many pings went out since the facade was made.
    int pings_sent() const { return pings_sent_; }
    int state();
    // How many application threads are inside a query now.
    int queries_in_flight() {
        std::lock_guard<std::mutex> lock(query_lock_);
        return queries_in_flight_;
    }
    // True while a thread may still be inside this facade or what it made: the login thread
    // runs, a query is inside, or a session's objects were left behind because a thread was
    // still inside them when the session ended. The owner must not free the facade (nor the
    // context it points to) then.
    bool InUse();
    // Sends a C-heap block (taken and freed) on the current call's control channel through the
    // call client; a 12-byte message goes out enciphered and framed while the channel cipher is
    // on, as the engine sends every control message. -1 without a call client, else the call
    // client's result (1).
    int SendData(int type, void* data, int length);
    // The call client of the running login (null when none), for the bridge's binding.
    CVR_CallClient* call_client();
    // The full JIDs of the available computers of the running login.
    std::vector<std::string> RosterJids();

    // Signalling-thread handlers.
    void DoCall(const std::string& jid);
    void DoHangUp();
    void StopSession();
    void DoQueryPeer(const std::string& jid);
    void DoQueryPeerWithFlags(const std::string& jid, unsigned flag);
    void DoQueryPeerMulti(const std::string& jid);
    void OnSocketClosed(int error);
    void OnSocketClosedSignal() { OnSocketClosed(0); }
    void OnLoginDone();
    void OnHeartbeatStart();
    void OnHeartbeatStop();
    void OnPingStart();
    void OnPingStop();
    void SendPing();
    bool SendHeartbeat();
    void OnServerListReceived(const std::vector<std::string>& list);

private:
    static void LoginThreadProc(void* facade);
    static void RegisterThreadProc(void* facade);
    bool Start(const std::string& user, const std::string& password, bool registration);
    void RunLoginSession();
    void RunRegisterSession();
    void RunSession(bool registration);
    void ReleaseSession();
    // False when a reader was still inside the call client at the end of the logout wait.
    bool LetCallReadersLeave();
    void LeaveSessionToProcessEnd(const char* who);
    void SendEvent(int id, int code);
    void SetState(int state);
    void ThreadEnded();
    bool host_mode() const { return context_ && context_->host_mode == 1; }
    // A query keeps the session's objects until it leaves (the release waits for it).
    int EnterQuery();
    void LeaveQuery();
    int SingleQuery(int id, const std::string& text, int milliseconds);

    // Stops a registration session, which has no command console.
    struct Stopper : talk_base::MessageHandler {
        CVR_DeskShare* facade;
        void OnMessage(talk_base::Message* msg) override;
    } stopper_{};

    nt_context* context_;
    buzz::Jid account_;
    XmppPump* pump_ = nullptr;
    CVR_CallClientImpl* call_client_ = nullptr;
    buzz::XmppSocket* socket_ = nullptr;
    CmdConsole* console_ = nullptr;
    talk_base::Thread* signalling_ = nullptr;
    int state_ = 0;
    talk_base::CriticalSection objects_lock_, logout_lock_;
    std::mutex state_lock_;
    LockedFlag heartbeat_flag_, ping_flag_;
    std::string user_, password_, email_, platform_, product_, oem_, version_;
    ServerChoice servers_;

    // The login thread: whether one runs, and its end.
    std::mutex thread_lock_;
    std::condition_variable thread_ended_;
    bool thread_running_ = false;

    std::mutex query_lock_;
    std::condition_variable query_left_;
    int queries_in_flight_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> left_behind_{false};

    int ping_interval_ms_ = 50000;
    int query_wait_ms_ = 30000;
    int login_timeout_ms_ = 60000;
    int logout_wait_ms_ = 30000;
    std::atomic<int> pings_sent_{0};
};
