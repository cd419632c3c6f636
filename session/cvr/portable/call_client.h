// The signalling client of one login: follows the XMPP client's states and reports them to the
// application, keeps the roster of the account's available computers, sends the own and the
// device-status presence, and runs the address-list and flag queries to a peer through UPnP
// callbacks (its own one for single queries, one per peer for multi-queries). At sign-on it
// builds the Jingle machinery (worker thread, port allocator, session manager and its task,
// media session client); it places, accepts and hangs up calls and reports each session state
// of a call to the application through the call binding's channel-state callback.
//
// Threads: the slots, QueryPeer, QueryPeerMulti and StartUpnp run on the signalling thread;
// WaitQueryResult, PreQueryStart_Multi, GetQueryResult and CleanUpQuery_Multi on application
// threads. A query's answer is written on the signalling thread before its event is set and read
// after the wait. Query callbacks are only ever deleted on the signalling thread (or by the
// destructor, which runs there too), so no task is left pointing at a deleted callback. Lock
// order: the client lock, then g_queryJidLocksLock, then a JID's lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/base/portable/closable_event.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/media_channel.h"
#include "session/cvr/nt_bridge.h"
#include "session/cvr/portable/jingleinfotask.h"
#include "session/cvr/portable/presence.h"
#include "session/cvr/portable/xmppclient.h"
#include "session/cvr/query/portable/upnp_tasks.h"
#include "session/cvr/upnp/portable/upnp_callback.h"

namespace cricket {
class CVR_Call;
class HttpPortAllocator;
class MediaEngine;
class MediaSessionClient;
class SessionManager;
class SessionManagerTask;
}  // namespace cricket
class CVR_MediaEngineView;

// A renderer that accepts every picture and draws none: the session code draws the pictures.
class NullRenderer : public cricket::VideoRenderer {
public:
    explicit NullRenderer(const char* name) : name_(name) {}
    bool SetSize(int, int, int) override { return true; }
    bool RenderFrame(const cricket::VideoFrame*) override { return true; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The Jingle objects of one login that the XMPP client's tasks lean on: the session manager
// (its task goes with the XMPP client), the port allocator and the worker thread under them.
// They are released after the XMPP client, in the order manager, allocator, worker.
struct CallSessionObjects {
    ~CallSessionObjects();
    std::unique_ptr<talk_base::Thread> worker;
    std::unique_ptr<cricket::HttpPortAllocator> allocator;
    std::unique_ptr<cricket::SessionManager> manager;
};

// Sends the context's event callback an nt_event with the id and code (words 1 and 2, the rest
// zero), with the context's facade as handle; nothing without context or callback.
void SendNtEvent(nt_context* context, int id, int code);

namespace cvr {
// A volume text: optional white space and sign, then decimal digits to the end, within int.
// False (out untouched) for anything else: empty, "12abc", "1.5", "0x10", too large.
bool ParseVolumeText(const std::string& text, int* out);
}  // namespace cvr

class CVR_CallClientImpl : public CVR_CallClient,
                           public talk_base::MessageHandler,
                           public sigslot::has_slots<> {
public:
    CVR_CallClientImpl(buzz::XmppClient* client, talk_base::Thread* signalling);
    ~CVR_CallClientImpl() override;

    void SetContext(nt_context* context) { context_ = context; }
    // The local address of the XMPP connection, for the device-status presence.
    void SetSocket(buzz::XmppSocket* socket) { socket_ = socket; }

    // Non-zero while a session of the current call is in progress.
    int IsCallUp() const override { return sessions_up_.load() > 0 ? 1 : 0; }
    // The view over the engine handed over by SetMediaEngine, from sign-on to the end.
    cricket::SessionMediaEngine* MediaEngine() const override;

    // Kept for the sign-on (the client owns it until then); without one the default engine.
    void SetMediaEngine(cricket::MediaEngine* engine);
    // The Jingle machinery, at sign-on (state OPEN); once per login.
    void InitSession();
    void OnRequestSignaling();
    // The Jingle objects the XMPP client's tasks use, for the owner to release after the XMPP
    // client; the destructor releases them when nobody took them.
    std::unique_ptr<CallSessionObjects> TakeSessionObjects() { return std::move(jingle_); }

    // Calls the roster entry with this full JID; nothing when there is none.
    void CallPeer(const std::string& jid, bool video);
    void PlaceCall(const buzz::Jid& jid, bool video, bool second);
    void OnCallCreate(cricket::CVR_Call* call);
    void OnCallDestroy(cricket::CVR_Call* call);
    void OnSessionState(cricket::CVR_Call* call, cricket::Session* session,
                        cricket::Session::State state);
    void Accept(cricket::Session* session);
    void Reject();
    void HangUp();
    // The text as a decimal number (cvr::ParseVolumeText) handed to the media session client's
    // output volume. A text that is not a number, or a number the engine's range does not
    // hold, is logged and changes nothing.
    void SetVolume(const std::string& text);
    // Writes the bytes to the call's control channel; true.
    bool SendControl(const void* data, int length);
    void AddStream(uint32_t sound_ssrc, uint32_t video_ssrc);
    void RemoveStream(uint32_t sound_ssrc, uint32_t video_ssrc);
    void Quit();
    static std::string DescribeStatus(int show, const std::string& status);
    static std::string ErrorText(int error);
    // The channel type a session's state is reported under.
    static int ChannelKind(const std::string& session_type);

    cricket::MediaSessionClient* media_client() const { return media_client_.get(); }
    cricket::SessionManager* session_manager() const;
    cricket::CVR_Call* current_call() const { return call_; }
    cricket::Session* audio_session() const { return audio_session_; }
    const std::string& remote_jid() const { return remote_jid_; }
    NullRenderer* local_renderer() const { return local_renderer_.get(); }

    // Single query (kind 0 address list, 1 INFO with the flag word) on the own callback,
    // signalling thread.
    void QueryPeer(const std::string& jid, int kind, uint32_t flag);
    // 0 with the answer in the context; NT_ERR_QUERY_TIMEOUT when none came in time;
    // NT_ERR_NOT_LOGGED_IN when the login ended before an answer.
    int WaitQueryResult(int milliseconds);
    // Consumes a stale signal of the single-query event.
    void ConsumeStaleQuerySignal() { query_event_->Wait(50); }

    int PreQueryStart_Multi(const std::string& jid, ClosableEvent** event);
    void QueryPeerMulti(const std::string& jid, int kind, uint32_t flag);
    // 0 with the entries copied (byte count := 24 x copied); NT_ERR_NOT_LOGGED_IN when the query
    // was woken without an answer (the login ended).
    int GetQueryResult(const std::string& jid, nt_iplist_entry* buffer, unsigned* byteCount);
    void CleanUpQuery_Multi(const std::string& jid);
    // Host mode only, which the client never enters: the own callback takes the TCP-STUN servers
    // of SignalPublicAddress, answers requests through an unbound in-task and builds this
    // computer's address list on its query thread.
    void StartUpnp();
    buzz::UpnpCallback* own_query() const { return own_query_; }

    void OnStateChange(buzz::XmppEngine::State state);
    void OnStatusUpdate(const buzz::Status& status);
    // Slots of the Jingle-info task (signalling thread): the answer is kept and passed on to
    // the port allocator (SignalJingleInfo) and the UPnP part (SignalPublicAddress).
    void OnJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                      const std::vector<talk_base::SocketAddress>& stun_hosts);
    void OnPublicAddress(const std::string& address,
                         const std::vector<talk_base::SocketAddress>& tcp_stun_hosts);
    // The last Jingle-info answer of this login; false while none has come.
    bool LastJingleInfo(buzz::JingleInfo* info);
    void OnMessage(talk_base::Message* msg) override;

    sigslot::signal0<> SignalLoginDone;
    sigslot::signal0<> SignalHeartbeatStart;
    sigslot::signal0<> SignalHeartbeatStop;
    sigslot::signal0<> SignalPingStart;
    sigslot::signal0<> SignalPingStop;
    // relay token, relay hosts, STUN servers (the allocator's slot takes them)
    sigslot::signal3<const std::string&, const std::vector<std::string>&,
                     const std::vector<talk_base::SocketAddress>&>
        SignalJingleInfo;
    // public address, TCP-STUN servers
    sigslot::signal2<const std::string&, const std::vector<talk_base::SocketAddress>&>
        SignalPublicAddress;

    // The full JIDs of the available computers.
    std::vector<std::string> RosterJids();

protected:
    // The session manager of the sign-on (tests give a stand-in).
    virtual cricket::SessionManager* MakeSessionManager(cricket::HttpPortAllocator* allocator,
                                                        talk_base::Thread* worker);

private:
    enum { MSG_DELETE_QUERY = 1 };
    // The media session client and the engine view go; calls end with their sessions.
    void EndCalls();
    void StartPresence();
    // Sends the Jingle-info query once per login and listens for its answers.
    void StartJingleInfo();
    void SendEvent(int id, int code);

    buzz::XmppClient* xmpp_;
    talk_base::Thread* signalling_;
    nt_context* context_ = nullptr;
    buzz::XmppSocket* socket_ = nullptr;
    std::string device_name_;
    std::string remote_jid_;
    bool presence_started_ = false;
    bool jingle_info_started_ = false;
    std::mutex jingle_info_lock_;
    bool has_jingle_info_ = false;
    buzz::JingleInfo jingle_info_;

    std::unique_ptr<ClosableEvent> query_event_;
    buzz::UpnpCallback* own_query_;  // the single queries' callback, for the client's lifetime

    std::mutex lock_;  // the client lock: the two per-JID maps
    std::map<std::string, buzz::UpnpCallback*> queries_;
    std::map<std::string, ClosableEvent*> query_events_;
    bool closed_ = false;  // the login ended (under lock_)

    std::mutex roster_lock_;
    std::map<std::string, buzz::Status> roster_;

    // Calls (signalling thread).
    std::unique_ptr<cricket::MediaEngine> pending_engine_;  // until the sign-on takes it
    cricket::MediaEngine* engine_ = nullptr;                // owned by the channel manager
    std::unique_ptr<CallSessionObjects> jingle_;
    cricket::SessionManagerTask* session_task_ = nullptr;  // owned by the XMPP client
    std::unique_ptr<cricket::MediaSessionClient> media_client_;
    std::unique_ptr<CVR_MediaEngineView> engine_view_;
    std::atomic<CVR_MediaEngineView*> published_view_{nullptr};
    cricket::CVR_Call* call_ = nullptr;
    cricket::Session* audio_session_ = nullptr;
    std::unique_ptr<NullRenderer> local_renderer_, remote_renderer_;
    std::set<cricket::Session*> sessions_in_progress_;
    std::atomic<int> sessions_up_{0};
};
