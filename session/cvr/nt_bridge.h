// The internet bridge as the session code sees it: the process-wide internet context and call
// binding, the channel types of a peer-to-peer call, the call client's and the media engine's
// operations the session uses, and the nt_* calls that start a call, query the peer and move
// bytes over the call's channels.
//
// The internet layer supplies the objects: it registers its signalling operations with
// nt_register_signalling() at start-up and creates the call client and media engine of a call
// (classes derived from the two interfaces below). nt_send and nt_recv reach the media engine
// through the binding and need nothing else. Without a registered layer every call answers as
// "no facade" / "no binding", so the LAN code never depends on the internet layer.
//
// Lifetime of a call's objects. Four session threads read them: the main thread (hello, frames),
// the audio thread (sound packages), the statistics thread (command replies) and the UI thread
// (control messages). The binding pointer, its call client and the channel-state callback are
// atomic; what they point to follows three rules:
//   1. Every call into the binding's call client goes through an nt_binding_use, which the
//      process counts. The binding object itself is never freed (nt_hang_up_and_forget_binding
//      only forgets it). Before the internet layer deletes a call client (when its login ends)
//      it takes the client out of the binding with nt_unbind_call_client, hangs the call up
//      and waits until no use is left; a later use finds no call client.
//   2. After HangUp, ReceiveData returns at once with 0 or less on every channel, also for a
//      receive that was already waiting, so every reader learns of the hang-up promptly.
//   3. No reader is ended with TerminateThread: the session stops its readers by hanging up (a
//      set exit code does that) and then joining them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>

#include "session/cvr/query/portable/address_list.h"  // nt_iplist_entry

// Channel types of a peer-to-peer call.
enum nt_channel_type {
    CHANNEL_CONTROL = 0,  // hello, AuthAndConn, control messages and frame requests
    CHANNEL_VIDEO = 1,    // video frames, each behind a 16-byte P2PVideoHeader
    CHANNEL_SOUND = 2,    // CELT sound packages
    CHANNEL_DATA = 3,     // 64-byte command messages
};

// Session states the channel-state callback reports (libjingle's numbering).
enum nt_channel_state {
    NT_CHANNEL_UP = 12,    // in progress: the channel carries data
    NT_CHANNEL_GONE = 13,  // de-initialised
};

// Results of the query functions.
constexpr int NT_ERR_QUERY_TIMEOUT = static_cast<int>(0xa0030001);
constexpr int NT_ERR_NO_CONTEXT = static_cast<int>(0xa0030002);
constexpr int NT_ERR_NO_FACADE = static_cast<int>(0xa0030003);
constexpr int NT_ERR_NOT_LOGGED_IN = static_cast<int>(0xa0030004);
constexpr int NT_ERR_NOT_CONNECTED = static_cast<int>(0xa0030005);
constexpr int NT_ERR_QUERY_BUSY = static_cast<int>(0xa0030006);
constexpr int NT_ERR_NO_ANSWER = NT_ERR_QUERY_TIMEOUT;

// Login events (word 1 of an nt_event) and their codes (word 2).
enum nt_event_id {
    NT_EVENT_LOGIN_STARTED = 1,
    NT_EVENT_CONNECTING = 2,
    NT_EVENT_LOGGED_IN = 3,
    NT_EVENT_CLOSED = 4,
    NT_EVENT_REGISTER_DONE = 6,
    NT_EVENT_RELEASED = 7,
};
constexpr int NT_CODE_SOCKET_CLOSED = 100;
constexpr int NT_CODE_PEER_EXIT = 101;

// Peer flags that mean the streamer speaks the command channel.
constexpr int NT_PEER_FLAGS_COMMAND_CHANNEL = 3;

namespace cricket {

struct ChannelInfo;  // a channel's statistics record (session/cvr/media/portable/channel_info.h)
class CVR_CallBackAdapt;  // a receiver of pushed bytes (session/cvr/base/portable/callback_adapt.h)

// The media engine of a call as the session code uses it: exact receives and owning sends per
// channel type. The media layer's cricket::CVR_MediaEngine is reached through a view of this
// shape (session/cvr/portable/media_engine_view.h); tests give their own.
class SessionMediaEngine {
public:
    virtual ~SessionMediaEngine() = default;
    // Blocks until exactly `length` bytes arrived on the channel (the sound channel: until one
    // package is there, at most `length` bytes) and returns the byte count; 0 or less on
    // failure, -1 when the engine has no channel of that type. Returns at once (0 or less) once
    // the call was hung up, also when it was already waiting.
    virtual int ReceiveData(int type, void* buffer, int length) = 0;
    // Sends a heap block (malloc) on the channel and frees it, sent or not. The byte count the
    // channel took; 0 when there is no channel of the type or it refused the bytes.
    virtual int SendData(int type, void* heapBlock, int length) = 0;
    // Copies the statistics record of the channel of the type into `out`; false (and `out`
    // untouched) when the engine has no such channel.
    virtual bool GetChannelInfo(int /*type*/, ChannelInfo* /*out*/) { return false; }
    // Makes `receiver` the receiver of the channel type's bytes (they are pushed to it instead
    // of waiting for a receive); false when the engine takes no receivers.
    virtual bool SetChannelCallback(int /*type*/, CVR_CallBackAdapt* /*receiver*/) { return false; }
};

}  // namespace cricket

// The signalling client of one login session, as far as the session code reads it.
class CVR_CallClient {
public:
    virtual ~CVR_CallClient() = default;
    // Non-zero while the call's session is established.
    virtual int IsCallUp() const = 0;
    // The call's media engine; null: a receive yields nothing.
    virtual cricket::SessionMediaEngine* MediaEngine() const = 0;
};

class CVR_DeskShare;

typedef void (*nt_channel_state_callback)(CVR_CallClient* client, int type, int state,
                                          int reserved);

// Ties the current call to the application. The call client calls the callback on the
// signalling thread for every channel state of the call.
struct nt_call_binding {
    // Read only through an nt_binding_use; cleared by nt_unbind_call_client.
    std::atomic<CVR_CallClient*> call_client{nullptr};
    // Written by the session after nt_connect while the signalling thread may already call it.
    std::atomic<nt_channel_state_callback> channel_state{nullptr};
};

struct nt_event {
    int words[33];  // [1] the event id, [2] the code
};
typedef void (*nt_event_callback)(CVR_DeskShare* facade, nt_event event);
typedef void (*nt_roster_callback)(struct nt_context* context, int show, const char* fullJid,
                                   const char* caps, const char* status);
typedef void (*nt_log_callback)(int value);
typedef int (*nt_audio_state_callback)(int kind, int state);

// The application's record of the internet connection, one per process.
struct nt_context {
    CVR_DeskShare* facade;
    char account[128];   // the bare JID the next login uses
    char full_jid[128];  // of the running login
    char device_type[64];
    char device_name[128];  // set by nt_login from its first argument
    char resource[64];
    int host_mode;   // never set by this client
    int peer_flags;  // written by nt_query_peer_flags
    nt_event_callback event_callback;
    nt_roster_callback roster_callback;
    nt_log_callback log_callback;
    nt_audio_state_callback audio_state_callback;
    void (*spare_callback)();
    char peer_address[64];  // dotted IPv4 of the first entry of the last answer
    int peer_ports[3];
    nt_iplist_entry address_list[16];  // the last single-query answer
};

// The signalling operations the internet layer registers.
class nt_signalling {
public:
    virtual ~nt_signalling() = default;
    // Calls the peer; makes (or reuses) the binding and points it at the call client. 0 when a
    // call client exists afterwards, else 1 (after hanging up).
    virtual int Connect(const char* address) = 0;
    // Asks the peer for its flags (waits up to 10000 ms); 0 when answered, the flags then in the
    // context's peer_flags.
    virtual int QueryPeerFlags(const char* address) = 0;
    // Bits 0, 1 and 2 of the hello reply's channel flags.
    virtual void SetChannelFlags(int a, int b, int c) = 0;
    // Asks the signalling thread to hang the current call up, without waiting.
    virtual void HangUp() = 0;
};

// The process-wide records: the context (made by nt_init) and the binding of the current call.
inline nt_context*& nt_context_pointer() {
    static nt_context* context = nullptr;
    return context;
}
inline std::atomic<nt_call_binding*>& nt_binding_pointer() {
    static std::atomic<nt_call_binding*> binding{nullptr};
    return binding;
}
inline nt_signalling*& nt_registered_signalling() {
    static nt_signalling* signalling = nullptr;
    return signalling;
}

// The bridge functions over the session facade (login, registration, server list, address
// queries). The internet layer (session/cvr) defines them; a program or test that does not link
// that layer links a stand-in that defines the same functions. Each checks, in this order, the
// context (nt_init called), its facade and the running login, and answers with the result codes
// above; none raises an error.

// Creates the context (zero-filled) and the facade unless they exist; 0.
int nt_init();
// Logs out, deletes the facade and frees the context.
void nt_uninit();
// "auto" returns to the built-in brokers; anything else becomes the fixed server.
void nt_set_server(nt_context* context, const char* text);
// The space-separated list becomes the current server list.
void nt_set_server_list(const char* text);
// Every server of the current list followed by one space; at most 512 bytes with the NUL.
void nt_get_server_list(char* buffer);
// Starts a login of the context's account (name becomes the device name); null name: 1.
// Otherwise 0: the outcome arrives as events.
int nt_login(const char* name, const char* password);
// Starts an in-band registration; results as for nt_login.
int nt_register(const char* name, const char* password, const char* email);
// Ends the running login; returns once its thread has ended (event 7 sent).
void nt_logout(nt_context* context);
// Binds the call client of the running login; 1 without facade or call client, else 0.
int nt_attach_call();
// Hangs the current call up.
void nt_disconnect(nt_context* context);
// Asks the peer for its address list and waits up to 30 s. On 0 `entries` holds the answer and
// `*byteCount` is 24 times the entry count (it gives the room on entry).
int request_iplist_multi(nt_context* context, const char* jid, nt_iplist_entry* entries,
                         unsigned* byteCount);
// Single address query (the answer lands in the context); waits up to 30 s.
int nt_query_peer(nt_context* context, const char* jid);
// request_iplist_multi into the context's address list.
int nt_query_peer_default(nt_context* context, const char* jid);
void nt_set_upnp_base_port(nt_context* context, unsigned short port);
// 32 lower-case hexadecimal digits of this computer's identity, or the empty string; out holds
// 33 bytes.
void GetLocalServerUUID(char* out);
// "[C:%s, V:%s, A:%s] -> [C:%s, V:%s, A:%s]": the local and then the remote candidate names of
// the control, video and sound channels of the current call, from their connection texts
// (nt_get_channel_info), into `out` (256 bytes). 1 when all six names are known; 0 without
// `out` or binding (nothing is written then).
int DescribeChannelCandidates(char* out);

// The internet layer's operations; null unregisters them.
inline void nt_register_signalling(nt_signalling* signalling) {
    nt_registered_signalling() = signalling;
}

inline int nt_connect(const char* address) {
    nt_signalling* s = nt_registered_signalling();
    return s ? s->Connect(address) : 1;
}

inline int nt_query_peer_flags(const char* address) {
    nt_context* context = nt_context_pointer();
    if (!context) {
        return NT_ERR_NO_CONTEXT;
    }
    nt_signalling* s = nt_registered_signalling();
    if (!s) {
        return NT_ERR_NO_FACADE;
    }
    context->peer_flags = 0;
    return s->QueryPeerFlags(address);
}

inline void nt_set_channel_flags(int a, int b, int c) {
    if (nt_signalling* s = nt_registered_signalling()) {
        s->SetChannelFlags(a, b, c);
    }
}

// Hangs the current call up (when a layer is registered) and forgets the binding; the next
// nt_connect makes a new one.
inline void nt_hang_up_and_forget_binding() {
    if (nt_binding_pointer().load() == nullptr) {
        return;
    }
    if (nt_signalling* s = nt_registered_signalling()) {
        s->HangUp();
    }
    nt_binding_pointer().store(nullptr);
}

// How many nt_binding_use objects exist in the process right now.
inline std::atomic<int>& nt_binding_users() {
    static std::atomic<int> users{0};
    return users;
}

// One use of the binding's call client: the client (or null) the binding held when the use
// began, which stays valid until the use ends. Uses are short or end with the call's hang-up.
class nt_binding_use {
public:
    nt_binding_use() {
        // Counted before the client is read: an unbinding that comes after this read sees
        // the count (both are sequentially consistent).
        nt_binding_users().fetch_add(1);
        nt_call_binding* binding = nt_binding_pointer().load();
        client_ = binding ? binding->call_client.load() : nullptr;
    }
    ~nt_binding_use() { nt_binding_users().fetch_sub(1); }
    nt_binding_use(const nt_binding_use&) = delete;
    nt_binding_use& operator=(const nt_binding_use&) = delete;

    CVR_CallClient* client() const { return client_; }

private:
    CVR_CallClient* client_;
};

// Points the process-wide binding at `client`, making the binding on first use.
inline void nt_bind_call_client(CVR_CallClient* client) {
    nt_call_binding* binding = nt_binding_pointer().load();
    if (!binding) {
        binding = new nt_call_binding;
        nt_binding_pointer().store(binding);
    }
    binding->call_client.store(client);
}

// Takes `client` out of the binding (when the binding holds it), then waits up to
// `milliseconds` until no use of the binding is left, calling `pump` (when given) in between.
// True when none is left: nothing reaches `client` through the binding any more.
template <typename Pump>
bool nt_unbind_call_client(CVR_CallClient* client, int milliseconds, Pump pump) {
    if (nt_call_binding* binding = nt_binding_pointer().load()) {
        CVR_CallClient* expected = client;
        binding->call_client.compare_exchange_strong(expected, nullptr);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (nt_binding_users().load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump();
    }
    return true;
}
inline bool nt_unbind_call_client(CVR_CallClient* client, int milliseconds) {
    return nt_unbind_call_client(client, milliseconds,
                                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

// Whether the binding holds a call client now.
inline bool nt_call_client_bound() {
    nt_binding_use use;
    return use.client() != nullptr;
}

// The media engine's result: the byte count the channel took. 0 when nothing went out: no
// binding, call client or engine, the call is not up, a negative length, or the engine refused
// the bytes (no channel of the type, a full send list). The engine owns and frees a heap copy.
inline int nt_send(int type, const void* data, int length) {
    nt_binding_use use;
    CVR_CallClient* client = use.client();
    if (!client || length < 0) {
        return 0;
    }
    cricket::SessionMediaEngine* engine = client->MediaEngine();
    if (!client->IsCallUp() || !engine) {
        return 0;
    }
    void* block = malloc(length > 0 ? static_cast<size_t>(length) : 1);
    if (!block) {
        return 0;
    }
    if (length > 0) {
        memcpy(block, data, static_cast<size_t>(length));
    }
    return engine->SendData(type, block, length);
}

// -1 without buffer, -2 without binding or call client, 0 without media engine, else the
// engine's receive result.
inline int nt_recv(int type, void* buffer, int length) {
    if (!buffer) {
        return -1;
    }
    nt_binding_use use;
    if (!use.client()) {
        return -2;
    }
    cricket::SessionMediaEngine* engine = use.client()->MediaEngine();
    return engine ? engine->ReceiveData(type, buffer, length) : 0;
}

// Copies the statistics record of the current call's channel of the type into `out`; without
// binding, call client, engine or such a channel `out` is left as it was.
inline void nt_get_channel_info(cricket::ChannelInfo* out, int type) {
    if (!out) {
        return;
    }
    nt_binding_use use;
    cricket::SessionMediaEngine* engine = use.client() ? use.client()->MediaEngine() : nullptr;
    if (engine) {
        engine->GetChannelInfo(type, out);
    }
}
