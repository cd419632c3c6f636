// The bridge functions over the session facade, as the application calls them.
#include "session/cvr/nt_bridge.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "compat/jingle/win32_thread.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/portable/channel_key.h"
#include "core/profile.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/portable/deskshare.h"
#include "session/cvr/server_registry_key.h"
#include "session/cvr/winsock_transport.h"

namespace {

// Null for a missing context as well as for a context without a facade, so callers need a single
// test.
CVR_DeskShare* Facade(nt_context* context) {
    return context ? context->facade : nullptr;
}

// The call-related operations: the call is posted to the signalling thread, and the binding
// points at the login's call client, whose channel states reach the session code through it.
// The flag query runs over XMPP.
class FacadeSignalling : public nt_signalling {
public:
    // A result of 0 means only that the call was posted and a call client is bound; whether the
    // peer answers shows later, in the channel states.
    int Connect(const char* address) override {
        CVR_DeskShare* facade = Facade(nt_context_pointer());
        if (!facade || !address) {
            return 1;
        }
        facade->Call(address);
        CVR_CallClient* client = facade->call_client();
        if (!client) {
            // The call was posted before the client was looked up, so the failure path has to take
            // it back.
            facade->HangUp();
            return 1;
        }
        nt_bind_call_client(client);
        return 0;
    }
    // nt_query_peer_flags has already checked the context and zeroed its peer_flags before it
    // comes here.
    int QueryPeerFlags(const char* address) override {
        CVR_DeskShare* facade = Facade(nt_context_pointer());
        if (!facade) {
            return NT_ERR_NO_FACADE;
        }
        return address ? facade->QueryPeerWithFlags(address, NT_PEER_FLAGS_COMMAND_CHANNEL)
                       : NT_ERR_NOT_CONNECTED;
    }
    // The process-wide channel cipher's flags: bit 0 turns enciphering of the control
    // messages on; its two other flags take bits 2 and 1, in that order.
    void SetChannelFlags(int a, int b, int c) override {
        // The last two arguments change places: SetChannelFlags(1, 0, 1) becomes SetFlags(true,
        // true, false).
        TheControlCipher().SetFlags(a != 0, c != 0, b != 0);
    }
    void HangUp() override {
        if (CVR_DeskShare* facade = Facade(nt_context_pointer())) {
            facade->HangUp();
        }
    }
};

// Both objects are handed out by address in nt_init, so they need static lifetime.
FacadeSignalling g_signalling;
RegistryServerStore g_server_store;

// The layer's log lines go to the program log in its tagged form, "(tag) text"; warnings and
// errors at the normal level, information lines at the debug level.
void ToProgramLog(talk_base::LoggingSeverity severity, const std::string& tag,
                  const std::string& text) {
    const int level = severity >= talk_base::LS_WARNING ? cvr::kLogNormal : cvr::kLogDebug;
    // The text goes in as an argument, not as the format, so a percent sign in a library message
    // is printed as it stands.
    CVR_LOG_AT(level, tag.c_str(), "%s", text.c_str());
}

// The channel key setting of the profile, when it holds one; a value that is not a key is
// logged (without the value) and the build's default stays.
void ReadChannelKeySetting() {
    std::u16string name = utf8::ToUtf16(cvr::kChannelKeyValue);
    // The cast relies on WCHAR being 16 bits wide, as it is on Windows; `name` must outlive the
    // call because only its pointer is passed.
    std::u16string value = ReadProfileString(reinterpret_cast<const WCHAR*>(name.c_str()));
    if (value.empty()) {
        return;
    }
    if (!cvr::SetChannelKey(utf8::FromUtf16(value))) {
        CVR_LOG_AT(cvr::kLogNormal, "nt_init",
                   "the %s setting is not 32 printable characters: the default key stays",
                   cvr::kChannelKeyValue);
    }
}

}  // namespace

// May be called again: an existing context, facade, transport factory or server registry is kept,
// and only what is absent gets filled in.
int nt_init() {
    // AsyncResolver::Start returns false while there is no thread starter, so this comes before a
    // facade exists that could need one.
    talk_base::InstallWin32ThreadStarter();
    talk_base::SetLibraryLogSink(&ToProgramLog);
    // Before any channel cipher exists: the process-wide cipher takes the key at its first use.
    ReadChannelKeySetting();
    if (!CVR_DeskShare::GetTransportFactory()) {
        CVR_DeskShare::SetTransportFactory(&WinsockTransport::Create);
    }
    if (!CVR_DeskShare::GetServerRegistry()) {
        CVR_DeskShare::SetServerRegistry(&g_server_store);
    }
    // A reference to the process-wide pointer, so the assignment below publishes the new context
    // to every nt_* function.
    nt_context*& context = nt_context_pointer();
    if (!context) {
        // Zero filling leaves the callbacks null and the strings empty. The block comes from
        // calloc, so nt_uninit releases it with free, not delete.
        context = static_cast<nt_context*>(calloc(1, sizeof(nt_context)));
        if (!context) {
            return 0;
        }
    }
    if (!context->facade) {
        context->facade = new CVR_DeskShare(context);
    }
    // Comes last, when the facade is in place; until then nt_connect answers 1 and
    // nt_query_peer_flags reports a missing context or facade.
    nt_register_signalling(&g_signalling);
    return 0;
}

void nt_uninit() {
    nt_context*& context = nt_context_pointer();
    if (!context) {
        return;
    }
    // Unregistered before the logout, so that nt_connect and nt_query_peer_flags no longer reach a
    // facade that is being taken down.
    nt_register_signalling(nullptr);
    if (CVR_DeskShare* facade = context->facade) {
        facade->Logout();
        if (facade->InUse()) {
            // The login thread, a query or a reader is still inside: the facade and the context
            // it reports to stay, left to the process's end, rather than freed under it.
            CVR_LOG_AT(cvr::kLogNormal, "nt_uninit",
                       "a thread is still inside the internet layer after the logout: its "
                       "facade and context are left to the process's end");
            // With the pointer cleared, a later nt_init builds a fresh context and facade. The log
            // sink stays installed on this path.
            context = nullptr;
            return;
        }
        // The facade lets go of the context and is deleted first; the context it refers to is
        // freed only after that.
        facade->set_context(nullptr);
        delete facade;
    }
    free(context);
    context = nullptr;
    talk_base::SetLibraryLogSink(nullptr);
}

void nt_set_server(nt_context* context, const char* text) {
    printf("nt_set_server\n");
    if (CVR_DeskShare* facade = Facade(context)) {
        facade->SetServer(text ? text : "");
    }
}

void nt_set_server_list(const char* text) {
    printf("nt_set_server_list: %s \n", text ? text : "");
    if (CVR_DeskShare* facade = Facade(nt_context_pointer())) {
        facade->SetServerList(text ? text : "");
    }
}

void nt_get_server_list(char* buffer) {
    printf("nt_get_server_list\n");
    if (!buffer) {
        return;
    }
    // Written before the facade is looked up, so the caller gets an empty string when there is
    // none.
    buffer[0] = '\0';
    if (CVR_DeskShare* facade = Facade(nt_context_pointer())) {
        // The size is fixed here and not passed by the caller, whose buffer must therefore hold
        // 512 bytes.
        facade->GetServerList(buffer, 512);
    }
}

namespace {
// The context whose device name became `name`, or null (no name: 1 is returned; no context:
// nothing happens).
nt_context* TakeName(const char* name) {
    nt_context* context = nt_context_pointer();
    if (name && context) {
        // strncpy writes no NUL when the name fills the space, hence the explicit one below: of a
        // 200-byte name the first 127 bytes stay, and the NUL goes to index 127.
        strncpy(context->device_name, name, sizeof(context->device_name) - 1);
        context->device_name[sizeof(context->device_name) - 1] = '\0';
    }
    return name ? context : nullptr;
}
}  // namespace

int nt_login(const char* name, const char* password) {
    if (!name) {
        return 1;
    }
    // The name sets only the device name; the login uses context->account, which must be filled in
    // beforehand. Without a context or facade no login starts, yet the result is still 0.
    nt_context* context = TakeName(name);
    if (context && context->facade) {
        context->facade->Login(context->account, password ? password : "", "windows",
                               "RemoteClient", "", "0.0");
    }
    return 0;
}

int nt_register(const char* name, const char* password, const char* email) {
    if (!name) {
        return 1;
    }
    // Registration also replaces the device name, just as a login does.
    nt_context* context = TakeName(name);
    if (context && context->facade) {
        context->facade->Register(context->account, password ? password : "", email ? email : "");
    }
    return 0;
}

void nt_logout(nt_context* context) {
    if (CVR_DeskShare* facade = Facade(context)) {
        facade->Logout();
    }
}

// Unlike FacadeSignalling::Connect this places no call: it only points the binding at the client
// the login already has, so that nt_send and nt_recv can reach it.
int nt_attach_call() {
    CVR_DeskShare* facade = Facade(nt_context_pointer());
    CVR_CallClient* client = facade ? facade->call_client() : nullptr;
    if (!client) {
        return 1;
    }
    nt_bind_call_client(client);
    return 0;
}

// The binding stays as it is; nt_hang_up_and_forget_binding is the one that drops it as well.
void nt_disconnect(nt_context* context) {
    if (CVR_DeskShare* facade = Facade(context)) {
        facade->HangUp();
    }
}

int request_iplist_multi(nt_context* context, const char* jid, nt_iplist_entry* entries,
                         unsigned* byteCount) {
    if (!context) {
        return NT_ERR_NO_CONTEXT;
    }
    CVR_DeskShare* facade = context->facade;
    if (!facade) {
        return NT_ERR_NO_FACADE;
    }
    if (!jid) {
        return NT_ERR_NOT_CONNECTED;
    }
    // A null byteCount is replaced by a room of 0 bytes, so a caller that wants entries has to
    // pass the size of its array.
    unsigned ignored = 0;
    return facade->QueryPeerMulti(jid, entries, byteCount ? byteCount : &ignored);
}

int nt_query_peer(nt_context* context, const char* jid) {
    if (!context) {
        return NT_ERR_NO_CONTEXT;
    }
    if (!context->facade) {
        return NT_ERR_NO_FACADE;
    }
    return jid ? context->facade->QueryPeer(jid) : NT_ERR_NOT_CONNECTED;
}

int nt_query_peer_default(nt_context* context, const char* jid) {
    if (!context) {
        return NT_ERR_NO_CONTEXT;
    }
    // The room is given in bytes, not entries: 16 entries of 24 bytes make 384. The count that
    // comes back is not passed on to the caller.
    unsigned bytes = sizeof(context->address_list);
    return request_iplist_multi(context, jid, context->address_list, &bytes);
}

void nt_set_upnp_base_port(nt_context* context, unsigned short port) {
    if (CVR_DeskShare* facade = Facade(context)) {
        facade->SetUpnpBasePort(port);
    }
}

namespace {

const char kFunction[] = "GetLocalServerUUID";

bool GetServerUuidFromReg(unsigned char identity[16]) {
    HKEY root = nullptr;
    // Opens the hive of the user the calling thread runs as, which under impersonation can differ
    // from the process's HKEY_CURRENT_USER.
    if (RegOpenCurrentUser(KEY_READ, &root) != ERROR_SUCCESS) {
        return false;
    }
    HKEY key = nullptr;
    bool ok = false;
    if (RegOpenKeyExW(root, L"Software\\Corvane Inc.\\Corvane Remote Server", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD type = 0;
        // Holds the buffer's capacity going in and the value's length coming out. A value longer
        // than 16 bytes makes the query fail, which ends in the else branch below.
        DWORD size = 16;
        const LONG r = RegQueryValueExW(key, L"ServerUUID", nullptr, &type, identity, &size);
        if (r == ERROR_SUCCESS) {
            ok = true;
            // A mismatch is only logged and the value still counts; after a shorter one the
            // remaining bytes keep the zeros GetLocalServerUUID put there.
            if (type != REG_BINARY || size != 16) {
                CVR_LOG_AT(cvr::kLogNormal, "GetServerUuidFromReg",
                           "%S key type is not REG_BINARY or len is not %d (type: %d, len: %d)",
                           L"ServerUUID", 16, int(type), int(size));
            }
        } else {
            CVR_LOG_AT(cvr::kLogNormal, "GetServerUuidFromReg", "%S key is not exist",
                       L"ServerUUID");
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return ok;
}

// The fallback identity: the name of the first subkey under Identities, parsed as a GUID. Every
// failure returns false with `identity` untouched.
bool GetCurrentUserIdFromReg(unsigned char identity[16]) {
    HKEY root = nullptr;
    LONG r = RegOpenCurrentUser(KEY_READ, &root);
    if (r != ERROR_SUCCESS) {
        CVR_LOG_AT(cvr::kLogNormal, "GetCurrentUserIdFromReg", "RegOpenCurrentUser fail: %d",
                   int(r));
        return false;
    }
    HKEY key = nullptr;
    r = RegOpenKeyExW(root, L"Identities", 0, KEY_READ, &key);
    // The opened subkey does not depend on its parent handle, so the root can be closed before the
    // result is checked.
    RegCloseKey(root);
    if (r != ERROR_SUCCESS) {
        CVR_LOG_AT(cvr::kLogNormal, "GetCurrentUserIdFromReg", "RegOpenKeyEx fail: %d", int(r));
        return false;
    }
    WCHAR name[40] = {};
    // Counted in characters including the NUL: a GUID in braces takes 38 plus 1, so it fits, and a
    // longer name makes the enumeration fail.
    DWORD length = 40;
    r = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        CVR_LOG_AT(cvr::kLogNormal, "GetCurrentUserIdFromReg", "RegEnumKeyEx fail: %d", int(r));
        return false;
    }
    CVR_LOG_AT(cvr::kLogNormal, "GetCurrentUserIdFromReg", "UserID is %S", name);
    GUID guid;
    // Accepts only the braced form, so a subkey with another kind of name yields no identity.
    if (FAILED(IIDFromString(name, &guid))) {
        return false;
    }
    // Copies the memory layout, whose first three fields are little-endian:
    // {00112233-4455-6677-8899-aabbccddeeff} is later printed as 33221100554477668899aabbccddeeff.
    memcpy(identity, &guid, 16);
    return true;
}

}  // namespace

void GetLocalServerUUID(char* out) {
    if (!out) {
        return;
    }
    unsigned char identity[16] = {};
    char result[64] = {};
    // The second source is read only when the first fails, and on success it overwrites all 16
    // bytes, so the two never mix.
    if (GetServerUuidFromReg(identity) || GetCurrentUserIdFromReg(identity)) {
        for (int i = 0; i < 16; ++i) {
            // Each round writes two digits and a NUL that the next round overwrites; the last, i =
            // 15, fills indexes 30 and 31 and leaves the NUL at 32.
            snprintf(result + 2 * i, 3, "%02x", identity[i]);
        }
    } else {
        CVR_LOG_AT(cvr::kLogNormal, kFunction, "can not get user Id from registry, generate uuid");
    }
    // Copies 33 bytes when an identity was found and just the NUL otherwise.
    memcpy(out, result, strlen(result) + 1);
}
