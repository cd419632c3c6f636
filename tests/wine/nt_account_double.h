// A scripted stand-in for the internet layer's account functions (nt_login, nt_logout, the
// server list, request_iplist_multi and GetLocalServerUUID, defined at the end of this file for
// the one test program that includes it): logins that succeed or are refused, roster presences
// after a login, a lost connection on request, a slow logout, and address-list answers. Events come
// from a thread of its own, as from the real layer's login thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "session/cvr/nt_bridge.h"

namespace nt_double {

// An address-list entry for `dotted` whose three ports are `port`, `port` + 1 and `port` + 2.
inline nt_iplist_entry Entry(const char* dotted, int type, unsigned short port) {
    nt_iplist_entry e = {};
    e.address = inet_addr(dotted);
    e.ptype = uint16_t(type);
    e.ports[0] = port;
    e.ports[1] = uint16_t(port + 1);
    e.ports[2] = uint16_t(port + 2);
    return e;
}

// A listening socket on `dotted` that answers the address-list tests; its port in `port`.
inline SOCKET Listen(const char* dotted, unsigned short* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(dotted);
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int length = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    *port = ntohs(at.sin_port);
    return s;
}

}  // namespace nt_double

class NtAccountDouble;
inline NtAccountDouble*& RegisteredDouble() {
    static NtAccountDouble* registered = nullptr;
    return registered;
}

class NtAccountDouble {
public:
    struct Presence {
        int show;
        std::string jid;
        std::string caps;
    };

    std::string goodPassword = "right horse";
    std::vector<Presence> presences;           // played after every successful login
    std::vector<nt_iplist_entry> addressList;  // the answer of RequestIpListMulti
    int addressListResult = 0;
    HANDLE addressListAnswered = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set per answer
    std::string localUuid;  // this computer's identity (GetLocalServerUUID)
    std::atomic<DWORD> logoutDelayMs{0};
    std::atomic<int> logins{0}, logouts{0};
    std::string lastAccount, lastPassword;

    NtAccountDouble() {
        InitializeCriticalSection(&m_lock);
        InitializeCriticalSection(&m_threadLock);
        memset(&m_context, 0, sizeof m_context);
        m_saved = nt_context_pointer();
        nt_context_pointer() = &m_context;
        RegisteredDouble() = this;
    }
    ~NtAccountDouble() {
        JoinLoginThread();
        RegisteredDouble() = nullptr;
        nt_context_pointer() = m_saved;
        CloseHandle(addressListAnswered);
        CloseHandle(m_connecting);
        DeleteCriticalSection(&m_threadLock);
        DeleteCriticalSection(&m_lock);
    }
    nt_context& Context() { return m_context; }

    int Login(const char* account, const char* password) {
        JoinLoginThread();
        EnterCriticalSection(&m_lock);
        lastAccount = account;
        lastPassword = password;
        LeaveCriticalSection(&m_lock);
        ++logins;
        ResetEvent(m_connecting);
        HANDLE thread = CreateThread(nullptr, 0, LoginThread, this, 0, nullptr);
        EnterCriticalSection(&m_threadLock);
        m_thread = thread;
        LeaveCriticalSection(&m_threadLock);
        // The real layer reports "connecting" from its login thread as soon as that thread runs,
        // far within the login loop's 4 s before it looks at the state again. The tests shorten
        // that pause to 40 ms, which a busy machine's thread start can outlast; the loop would
        // then log in a second time. So the double returns once its thread has reported it.
        if (thread) {
            WaitForSingleObject(m_connecting, 10000);
        }
        return 0;
    }
    void Logout() {
        DWORD delay = logoutDelayMs.load();
        if (delay) {
            Sleep(delay);
        }
        JoinLoginThread();
        ++logouts;
    }
    void GetServerList(char* out, int size) { strncpy(out, "xmpp1.test;xmpp2.test", size - 1); }
    void SetServerList(const char* list) { serverList = list; }
    int RequestIpListMulti(const char*, nt_iplist_entry* out, int bytes) {
        if (addressListResult != 0) {
            SetEvent(addressListAnswered);
            return addressListResult;
        }
        size_t room = size_t(bytes) / sizeof(nt_iplist_entry);
        for (size_t i = 0; i < addressList.size() && i < room; ++i) {
            out[i] = addressList[i];
        }
        SetEvent(addressListAnswered);
        return 0;
    }

    // Raises one event now, on a thread of the layer's own (the login thread's stand-in), once
    // the login thread has ended. The raising thread is not the login thread: a relogin that the
    // event starts may make a new login thread while this one is still being waited for.
    void RaiseFromLayer(int event, int code) {
        JoinLoginThread();
        auto* job = new std::pair<NtAccountDouble*, int>(this, event * 10000 + code);
        HANDLE thread = CreateThread(nullptr, 0, RaiseThread, job, 0, nullptr);
        if (thread) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
        }
    }

    std::string serverList;

private:
    void Event(int id, int code) {
        nt_event event = {};
        event.words[1] = id;
        event.words[2] = code;
        if (m_context.event_callback) {
            m_context.event_callback(nullptr, event);
        }
    }
    static DWORD WINAPI LoginThread(void* self) {
        auto* me = static_cast<NtAccountDouble*>(self);
        EnterCriticalSection(&me->m_lock);
        bool right = me->lastPassword == me->goodPassword ||
                     (me->lastAccount.find("#cv#") != std::string::npos &&
                      me->lastPassword == me->lastAccount);
        LeaveCriticalSection(&me->m_lock);
        me->Event(NT_EVENT_LOGIN_STARTED, 0);
        me->Event(NT_EVENT_CONNECTING, 0);
        SetEvent(me->m_connecting);
        if (!right) {
            me->Event(NT_EVENT_CLOSED, 4);
            me->Event(NT_EVENT_RELEASED, 0);
            return 0;
        }
        me->Event(NT_EVENT_LOGGED_IN, 0);
        for (const Presence& p : me->presences) {
            if (me->m_context.roster_callback) {
                me->m_context.roster_callback(&me->m_context, p.show, p.jid.c_str(), p.caps.c_str(),
                                              "");
            }
        }
        return 0;
    }
    static DWORD WINAPI RaiseThread(void* argument) {
        auto* job = static_cast<std::pair<NtAccountDouble*, int>*>(argument);
        job->first->Event(job->second / 10000, job->second % 10000);
        delete job;
        return 0;
    }
    // Logins come from the login loop's thread, the Settings dialog's worker and the test's
    // thread: the handle is taken under a lock, so that it is waited for and closed once.
    void JoinLoginThread() {
        EnterCriticalSection(&m_threadLock);
        HANDLE thread = m_thread;
        m_thread = nullptr;
        LeaveCriticalSection(&m_threadLock);
        if (thread) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
        }
    }

    CRITICAL_SECTION m_lock;
    CRITICAL_SECTION m_threadLock;
    nt_context m_context;
    nt_context* m_saved = nullptr;
    HANDLE m_thread = nullptr;
    HANDLE m_connecting = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set by the login thread
};

// The functions the client windows call, over the registered double.
int nt_login(const char* name, const char* password) {
    if (!name) {
        return 1;
    }
    if (nt_context* context = nt_context_pointer()) {
        strncpy(context->device_name, name, sizeof context->device_name - 1);
    }
    if (NtAccountDouble* d = RegisteredDouble()) {
        d->Login(name, password ? password : "");
    }
    return 0;
}

void nt_logout(nt_context*) {
    if (NtAccountDouble* d = RegisteredDouble()) {
        d->Logout();
    }
}

void nt_get_server_list(char* buffer) {
    buffer[0] = '\0';
    if (NtAccountDouble* d = RegisteredDouble()) {
        d->GetServerList(buffer, 512);
    }
}

void nt_set_server_list(const char* text) {
    if (NtAccountDouble* d = RegisteredDouble()) {
        d->SetServerList(text ? text : "");
    }
}

int request_iplist_multi(nt_context* context, const char* jid, nt_iplist_entry* entries,
                         unsigned* byteCount) {
    if (!context) {
        return NT_ERR_NO_CONTEXT;
    }
    NtAccountDouble* d = RegisteredDouble();
    if (!d) {
        return NT_ERR_NO_FACADE;
    }
    return d->RequestIpListMulti(jid, entries, int(*byteCount));
}

void GetLocalServerUUID(char* out) {
    out[0] = '\0';
    if (NtAccountDouble* d = RegisteredDouble()) {
        strncpy(out, d->localUuid.c_str(), 32);
        out[32] = '\0';
    }
}
