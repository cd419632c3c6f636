/*
 * Drives the signalling side of a client over one XMPP login: events to the application, jingle
 * info, presence and address queries to peers. OnStateChange is the hub: when the login opens it
 * sets the key, tells the application and starts session and presence; when it closes it wakes the
 * waiting queries. A single query runs QueryPeer and WaitQueryResult. Parallel queries run
 * PreQueryStart_Multi, QueryPeerMulti, a wait on the returned event, GetQueryResult and
 * CleanUpQuery_Multi, in that order. lock_ guards the per-JID maps, roster_lock_ the roster and
 * jingle_info_lock_ the last jingle info.
 */
#include "session/cvr/portable/call_client.h"

#include <cstdio>
#include <cstring>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_session_client.h"
#include "session/cvr/portable/media_engine_view.h"

namespace {

const char kLogTag[] = "CVR_CallClient";

// The log codes of the XMPP client's errors.
const char* LoginErrorLine(int code, unsigned* logCode) {
    struct Row {
        int error;
        unsigned log;
        const char* text;
    };
    static const Row rows[] = {
        {1, 0xa1010001, ":XMPP Related Error Happened(ERROR_XMPP_XML)."},
        {2, 0xa1010002, ":XMPP Related Error Happened(ERROR_XMPP_STREAM)."},
        {3, 0xa1010003, ":XMPP Related Error Happened(ERROR_XMPP_VERSION)."},
        {4, 0xa1010004, ":XMPP Related Error Happened(ERROR_XMPP_UNAUTHORIZED)."},
        {5, 0xa1010005, ":XMPP Related Error Happened(ERROR_XMPP_TLS)."},
        {6, 0xa1010006, ":XMPP Related Error Happened(ERROR_XMPP_AUTH)."},
        {7, 0xa1010007, ":XMPP Related Error Happened(ERROR_XMPP_BIND)."},
        {8, 0xa1010008, ":XMPP Related Error Happened(ERROR_XMPP_CONNECTION_CLOSED)."},
        {9, 0xa1010009, ":XMPP Related Error Happened(ERROR_XMPP_DOCUMENT_CLOSED)."},
        {10, 0xa101000a, ":XMPP Related Error Happened(ERROR_XMPP_SOCKET_CLOSED)."},
        {11, 0xa101000b, ":XMPP Related Error Happened(ERROR_XMPP_NETWORK_TIMEOUT)."},
        {12, 0xa101000c, ":XMPP Related Error Happened(ERROR_XMPP_MISSING_USERNAME)."},
        {1000, 0xa101000d, ":XMPP Related Error Happened(ERROR_XMPP_REGISTER_UNKNOWN)."},
        {1001, 0xa101000e, ":XMPP Related Error Happened(ERROR_XMPP_REGISTER_NAME_EXIST)."},
        {1002, 0xa101000f, ":XMPP Related Error Happened(ERROR_XMPP_REGISTER_EMAIL_EXIST)."},
    };
    // Codes 1 to 12 and 1000 to 1002 have a row; 1001, for example, gives log code 0xa101000e. For
    // another code the result is null and *logCode stays as the caller set it.
    for (const Row& r : rows) {
        if (r.error == code) {
            *logCode = r.log;
            return r.text;
        }
    }
    return nullptr;
}

void CopyText(char* field, size_t size, const std::string& text) {
    // Longer text is cut to leave room for the terminator: with size 4, "abcdef" is stored as
    // "abc". A size of 0 must not be passed, because size - 1 would wrap around.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// ---- CVR_CallClientImpl ----

CVR_CallClientImpl::CVR_CallClientImpl(buzz::XmppClient* client, talk_base::Thread* signalling)
    : xmpp_(client),
      signalling_(signalling),
      query_event_(new ClosableEvent),
      own_query_(new buzz::UpnpCallback(client)) {
    query_event_->Create();
    xmpp_->SignalStateChange.connect(this, &CVR_CallClientImpl::OnStateChange);
}

CVR_CallClientImpl::~CVR_CallClientImpl() {
    // The shared event is closed first so that a thread in WaitQueryResult returns. own_query_ is
    // stopped and taken off its in-task before the delete, so that no answer is delivered to a
    // freed callback.
    query_event_->Close();
    EndCalls();
    own_query_->Stop();
    own_query_->DetachInTask();
    delete own_query_;
    own_query_ = nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& e : query_events_) {
        e.second->Close();  // a waiting query returns (without an answer)
    }
    // The waiters of the per-JID events clean up through CleanUpQuery_Multi, which needs the
    // maps; the facade calls it under its objects lock, so only what no caller took is left.
    for (auto& q : queries_) {
        q.second->Release(q.first);
        q.second->DetachInTask();
        delete q.second;
    }
    queries_.clear();
    for (auto& e : query_events_) {
        delete e.second;
    }
    query_events_.clear();
    if (signalling_) {
        signalling_->Clear(this);
    }
}

void SendNtEvent(nt_context* context, int id, int code) {
    if (context && context->event_callback) {
        nt_event event;
        memset(&event, 0, sizeof(event));
        event.words[1] = id;
        event.words[2] = code;
        context->event_callback(context->facade, event);
    }
}

void CVR_CallClientImpl::SendEvent(int id, int code) {
    SendNtEvent(context_, id, code);
}

void CVR_CallClientImpl::OnStateChange(buzz::XmppEngine::State state) {
    int id = static_cast<int>(state);
    if (xmpp_->IsRegisterMode() && state == buzz::XmppEngine::STATE_CLOSED) {
        id = NT_EVENT_REGISTER_DONE;
    }
    const int code = static_cast<int>(xmpp_->GetError(nullptr));
    // An error outranks the state: error 6 is reported as NT_EVENT_CLOSED with code 6 in whatever
    // state it is found, and it also replaces NT_EVENT_REGISTER_DONE in register mode. Codes
    // without a row are still sent, only not logged.
    if (code > 0) {
        id = NT_EVENT_CLOSED;
        unsigned logCode = 0;
        if (const char* text = LoginErrorLine(code, &logCode)) {
            talk_base::TaggedLogCode(kLogTag, logCode, text);
        }
    }
    if (state == buzz::XmppEngine::STATE_OPEN) {
        // The login's full JID, and the key derived from it, are in place before anyone hears
        // that the login is open: control messages of this login go out under that key, and the
        // streamer derives the same key from the JID of the session's sender.
        const std::string full_jid = xmpp_->jid().Str();
        if (context_) {
            CopyText(context_->full_jid, sizeof(context_->full_jid), full_jid);
        }
        // The cast gives null both when there is no engine and when it is of another class; the
        // cipher returned by TheControlCipher then takes the key.
        auto* media = dynamic_cast<cricket::CVR_MediaEngine*>(engine_);
        ControlCipher& cipher = media ? *media->cipher() : TheControlCipher();
        cipher.SetKey(full_jid.data(), int(full_jid.size()));
    }
    SendEvent(id, code > 0 ? code : 0);
    if (state == buzz::XmppEngine::STATE_OPEN) {
        InitSession();
        StartPresence();
        SignalHeartbeatStart();
        SignalPingStart();
        SignalLoginDone();
    } else if (state == buzz::XmppEngine::STATE_CLOSED) {
        SignalHeartbeatStop();
        SignalPingStop();
        if (context_) {
            memset(context_->full_jid, 0, sizeof(context_->full_jid));
        }
        query_event_->Close();
        // closed_ is set under the same lock that PreQueryStart_Multi takes. A new query is
        // therefore either in the map already and has its event closed here, or it sees closed_
        // and is refused; none is left waiting for an answer that cannot come.
        std::lock_guard<std::mutex> lock(lock_);
        closed_ = true;
        for (auto& e : query_events_) {
            e.second->Close();
        }
    }
}

void CVR_CallClientImpl::StartJingleInfo() {
    if (jingle_info_started_) {
        return;
    }
    jingle_info_started_ = true;
    buzz::JingleInfoTask* task = new buzz::JingleInfoTask(xmpp_);
    task->RefreshJingleInfoNow();
    task->SignalJingleInfo.connect(this, &CVR_CallClientImpl::OnJingleInfo);
    task->SignalPublicAddress.connect(this, &CVR_CallClientImpl::OnPublicAddress);
    task->Start();
}

void CVR_CallClientImpl::OnJingleInfo(const std::string& relay_token,
                                      const std::vector<std::string>& relay_hosts,
                                      const std::vector<talk_base::SocketAddress>& stun_hosts) {
    {
        // The lock ends before the signal goes out, since a listener that calls LastJingleInfo
        // would otherwise block on a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(jingle_info_lock_);
        has_jingle_info_ = true;
        jingle_info_.relay_token = relay_token;
        jingle_info_.relay_hosts = relay_hosts;
        jingle_info_.stun_servers = stun_hosts;
    }
    SignalJingleInfo(relay_token, relay_hosts, stun_hosts);
}

void CVR_CallClientImpl::OnPublicAddress(
    const std::string& address, const std::vector<talk_base::SocketAddress>& tcp_stun_hosts) {
    {
        std::lock_guard<std::mutex> lock(jingle_info_lock_);
        jingle_info_.public_address = address;
        jingle_info_.tcp_stun_servers = tcp_stun_hosts;
    }
    SignalPublicAddress(address, tcp_stun_hosts);
}

bool CVR_CallClientImpl::LastJingleInfo(buzz::JingleInfo* info) {
    std::lock_guard<std::mutex> lock(jingle_info_lock_);
    // Only OnJingleInfo sets the flag: if the public address arrives first, the result is still
    // false and *info is untouched.
    if (has_jingle_info_) {
        *info = jingle_info_;
    }
    return has_jingle_info_;
}

void CVR_CallClientImpl::StartPresence() {
    if (presence_started_) {
        return;
    }
    presence_started_ = true;
    device_name_ = context_ ? context_->device_name : "";
    buzz::PresencePushTask* push = new buzz::PresencePushTask(xmpp_);
    // Connected and started before the client's own presence goes out, because an XMPP server
    // answers the first presence with those of the contacts.
    push->SignalStatusUpdate.connect(this, &CVR_CallClientImpl::OnStatusUpdate);
    push->Start();

    buzz::Status own;
    own.jid = xmpp_->jid();
    own.available = true;
    own.show = buzz::Status::SHOW_ONLINE;
    own.priority = 0;
    own.know_capabilities = true;
    own.is_provider_client = true;
    // The device name travels as the version, the same field that OnStatusUpdate passes on from a
    // peer's status.
    own.version = device_name_;
    buzz::PresenceOutTask* out = new buzz::PresenceOutTask(xmpp_);
    out->Send(own);
    out->Start();

    buzz::DeviceStatus device;
    device.devicename = device_name_;
    device.ver = device_name_;
    device.devicetype = context_ ? context_->device_type : "";
    device.ip = socket_ ? socket_->LocalAddress() : std::string();
    device.upnp = context_ && context_->host_mode == 1 ? "true" : "false";
    buzz::DeviceStatusOutTask* status = new buzz::DeviceStatusOutTask(xmpp_);
    status->Send(device);
    status->Start();
}

void CVR_CallClientImpl::OnStatusUpdate(const buzz::Status& status) {
    const std::string jid = status.jid.Str();
    // The callback runs before roster_lock_ is taken, so it may itself ask for RosterJids.
    if (context_ && context_->roster_callback) {
        context_->roster_callback(context_, status.show, jid.c_str(), status.version.c_str(),
                                  status.status.c_str());
    }
    std::lock_guard<std::mutex> lock(roster_lock_);
    if (status.available) {
        roster_[jid] = status;
        return;
    }
    // The exit is reported once, and only for a peer that was in the roster: erase returns 0 for a
    // second unavailable status, and remote_jid_ is emptied. The whole JID is compared, so the
    // same account leaving from another resource does not count as the peer's exit.
    if (roster_.erase(jid) && !remote_jid_.empty() && jid == remote_jid_) {
        remote_jid_.clear();
        SendEvent(NT_EVENT_CLOSED, NT_CODE_PEER_EXIT);
        talk_base::TaggedLogCode(kLogTag, 0xa1010010,
                                 ":XMPP Related Error Happened(ERROR_XMPP_OPPOSITE_EXIT).");
    }
}

std::vector<std::string> CVR_CallClientImpl::RosterJids() {
    std::lock_guard<std::mutex> lock(roster_lock_);
    std::vector<std::string> out;
    for (const auto& r : roster_) {
        out.push_back(r.first);
    }
    return out;
}

void CVR_CallClientImpl::QueryPeer(const std::string& jid, int kind, uint32_t flag) {
    // The previous query's in-task ends: no late answer of it reaches this query.
    own_query_->DetachInTask();
    own_query_->SetPeer(buzz::Jid(jid));
    own_query_->SetResultEvent(query_event_.get());
    // Bound to the queried full JID and delivered straight: an answer from that computer is
    // taken whatever id it carries (answering sides give their own), and only one from that
    // computer. (An unbound in-task of delivery kind 0 would drop every address-list answer:
    // the own callback has no JID lock.)
    own_query_->CreateBoundInTask(xmpp_, jid, 1);
    own_query_->SendRequest(xmpp_, kind, flag);
}

int CVR_CallClientImpl::WaitQueryResult(int milliseconds) {
    if (!query_event_->Wait(static_cast<unsigned>(milliseconds))) {
        return query_event_->IsClosed() ? NT_ERR_NOT_LOGGED_IN : NT_ERR_QUERY_TIMEOUT;
    }
    if (!own_query_->answered()) {
        return NT_ERR_NOT_LOGGED_IN;  // woken by the end of the login, not by an answer
    }
    const std::vector<UpnpAddressEntry> entries = own_query_->AddressList();
    if (context_) {
        context_->peer_flags = static_cast<int>(own_query_->flag());
        nt_iplist_entry first{};
        if (!entries.empty()) {
            first = entries[0].entry;
        }
        // Network byte order: the octets in memory order, as the answer wrote them.
        const unsigned char* o = reinterpret_cast<const unsigned char*>(&first.address);
        snprintf(context_->peer_address, sizeof(context_->peer_address), "%u.%u.%u.%u", o[0], o[1],
                 o[2], o[3]);
        for (int i = 0; i < 3; ++i) {
            context_->peer_ports[i] = first.ports[i];
        }
        // The list is cleared so that a shorter answer leaves no entries of the previous query
        // behind; of 20 entries the first 16 are kept.
        memset(context_->address_list, 0, sizeof(context_->address_list));
        for (size_t i = 0; i < entries.size() && i < 16; ++i) {
            context_->address_list[i] = entries[i].entry;
        }
    }
    return 0;
}

int CVR_CallClientImpl::PreQueryStart_Multi(const std::string& jid, ClosableEvent** event) {
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_) {
        return NT_ERR_NOT_LOGGED_IN;  // the login ended: nothing would wake this query
    }
    // One query per JID at a time; the JID is free again after CleanUpQuery_Multi.
    if (queries_.count(jid)) {
        return NT_ERR_QUERY_BUSY;
    }
    buzz::UpnpCallback* callback = new buzz::UpnpCallback(xmpp_, buzz::Jid(jid));
    char line[1024];
    snprintf(line, sizeof(line), "PreQueryStart_Multi new Upnpcallback(%p) for jid:%s",
             static_cast<void*>(callback), jid.c_str());
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kLogTag, line);
    // The caller waits on this event but does not own it: CleanUpQuery_Multi closes it and has it
    // deleted, so it must not be used after that call.
    ClosableEvent* e = new ClosableEvent;
    e->Create();
    queries_[jid] = callback;
    query_events_[jid] = e;
    *event = e;
    // The bound in-task hands the answer over under this lock; the release deletes it.
    AddQueryJidLock(jid);
    return 0;
}

void CVR_CallClientImpl::QueryPeerMulti(const std::string& jid, int kind, uint32_t flag) {
    buzz::UpnpCallback* query = nullptr;
    ClosableEvent* event = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = queries_.find(jid);
        auto e = query_events_.find(jid);
        // Without an earlier PreQueryStart_Multi for this JID nothing is sent, and no error is
        // returned.
        if (it != queries_.end() && e != query_events_.end()) {
            query = it->second;
            event = e->second;
        }
    }
    // Only this thread deletes query callbacks and their events, so the pointers stay good
    // outside the lock.
    if (query) {
        query->SetPeer(buzz::Jid(jid));
        query->SetResultEvent(event);
        query->CreateBoundInTask(xmpp_, jid, kind);
        query->SendRequest(xmpp_, kind, flag);
    }
}

int CVR_CallClientImpl::GetQueryResult(const std::string& jid, nt_iplist_entry* buffer,
                                       unsigned* byteCount) {
    std::lock_guard<std::mutex> lock(lock_);
    // *byteCount is the buffer's size in bytes on entry and the bytes written on return; room for
    // only part of an entry is not used. Room for 4 entries and an answer of 6 yields 4 entries.
    // It is zeroed before the checks, so a failed call reports 0 bytes.
    const unsigned capacity = byteCount ? *byteCount / sizeof(nt_iplist_entry) : 0;
    if (byteCount) {
        *byteCount = 0;
    }
    auto it = queries_.find(jid);
    if (it == queries_.end() || !it->second->answered()) {
        return NT_ERR_NOT_LOGGED_IN;
    }
    if (buffer && byteCount) {
        const std::vector<UpnpAddressEntry> entries = it->second->AddressList();
        unsigned copied = 0;
        for (; copied < capacity && copied < entries.size(); ++copied) {
            buffer[copied] = entries[copied].entry;
        }
        *byteCount = copied * static_cast<unsigned>(sizeof(nt_iplist_entry));
    }
    return 0;
}

namespace {
// A released query and its event, deleted together on the signalling thread (or with the
// queue when that thread is gone).
struct ReleasedQuery : talk_base::MessageData {
    buzz::UpnpCallback* query = nullptr;
    ClosableEvent* event = nullptr;
    // Either pointer may be null, as when the JID had no entry. The callback goes before the
    // event, which it was given through SetResultEvent.
    ~ReleasedQuery() override {
        if (query) {
            query->DetachInTask();
            delete query;
        }
        delete event;
    }
};
}  // namespace

void CVR_CallClientImpl::CleanUpQuery_Multi(const std::string& jid) {
    ReleasedQuery* released = new ReleasedQuery;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto e = query_events_.find(jid);
        if (e != query_events_.end()) {
            e->second->Close();
            released->event = e->second;
            query_events_.erase(e);
        }
        auto q = queries_.find(jid);
        if (q != queries_.end()) {
            // No answer is taken any more once this returns; the JID's lock is gone.
            q->second->Release(jid);
            released->query = q->second;
            char line[1024];
            snprintf(line, sizeof(line), "CleanUpQuery_Multi delete Upnpcallback(%p) for jid:%s",
                     static_cast<void*>(q->second), jid.c_str());
            talk_base::TaggedLogMessage(talk_base::LS_INFO, kLogTag, line);
            // Once the lock is released, PreQueryStart_Multi accepts the JID again, even though
            // the old callback may not be deleted yet.
            queries_.erase(q);
        }
    }
    // A late answer may still reach the callback on the signalling thread: it is deleted there.
    signalling_->Post(this, MSG_DELETE_QUERY, released);
}

void CVR_CallClientImpl::StartUpnp() {
    // OnPublicAddress thus also feeds the TCP STUN hosts to own_query_. QueryPeer later detaches
    // the unbound in-task made here and binds one to a peer.
    SignalPublicAddress.connect(own_query_, &buzz::UpnpCallback::OnTcpStunHosts);
    own_query_->CreateInTask(xmpp_, 0);
    own_query_->StartQuery(std::string());
}

void CVR_CallClientImpl::OnMessage(talk_base::Message* msg) {
    // Freeing the data is the whole job: for MSG_DELETE_QUERY it runs ~ReleasedQuery, which
    // deletes the callback and the event on this thread. The id is not looked at, so a new kind of
    // message would need its own branch.
    delete msg->pdata;
}
