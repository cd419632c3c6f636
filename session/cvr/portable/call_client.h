// The signalling client of one login: follows the XMPP client's states and reports them to the
// application, keeps the roster of the account's available computers, sends the own and the
// device-status presence, and runs the address-list and flag queries to a peer through UPnP
// callbacks (its own one for single queries, one per peer for multi-queries). Calls are not
// available yet: IsCallUp is 0 and there is no media engine.
//
// Threads: the slots, QueryPeer, QueryPeerMulti and StartUpnp run on the signalling thread;
// WaitQueryResult, PreQueryStart_Multi, GetQueryResult and CleanUpQuery_Multi on application
// threads. A query's answer is written on the signalling thread before its event is set and read
// after the wait. Query callbacks are only ever deleted on the signalling thread (or by the
// destructor, which runs there too), so no task is left pointing at a deleted callback. Lock
// order: the client lock, then g_queryJidLocksLock, then a JID's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/nt_bridge.h"
#include "session/cvr/portable/closable_event.h"
#include "session/cvr/portable/jingleinfotask.h"
#include "session/cvr/portable/presence.h"
#include "session/cvr/portable/upnp_tasks.h"
#include "session/cvr/portable/xmppclient.h"
#include "session/cvr/upnp/portable/upnp_callback.h"

// Sends the context's event callback an nt_event with the id and code (words 1 and 2, the rest
// zero), with the context's facade as handle; nothing without context or callback.
void SendNtEvent(nt_context* context, int id, int code);

class CVR_CallClientImpl : public CVR_CallClient,
                           public talk_base::MessageHandler,
                           public sigslot::has_slots<> {
public:
    CVR_CallClientImpl(buzz::XmppClient* client, talk_base::Thread* signalling);
    ~CVR_CallClientImpl() override;

    void SetContext(nt_context* context) { context_ = context; }
    // The local address of the XMPP connection, for the device-status presence.
    void SetSocket(buzz::XmppSocket* socket) { socket_ = socket; }

    int IsCallUp() const override { return 0; }
    cricket::SessionMediaEngine* MediaEngine() const override { return nullptr; }

    // Calls are not available yet: nothing is placed.
    void CallPeer(const std::string& jid, bool video);
    void HangUp();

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

private:
    enum { MSG_DELETE_QUERY = 1 };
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
};
