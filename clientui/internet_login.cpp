/*
 * Keeps the internet login going and carries its results to the server-list window. A login
 * sequence runs under g_loginMutex: it logs out, puts the account into the shared context and logs
 * in. The layer answers through the callbacks set by InstallLoginCallbacks, which update
 * g_loginState and post notices or records to the window. The login loop reads that state to
 * decide when to log in again. The account itself is kept in the profile, written in an order that
 * keeps a name from being paired with another account's password.
 */
#include "clientui/internet_login.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "clientui/portable/internet_login_rules.h"
#include "clientui/portable/sln_codes.h"
#include "compat/utf8/portable/utf8.h"
#include "core/base_mutex.h"
#include "core/log.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "core/stored_secret.h"

// LoginStateCallback writes this state, while the login loop and the relogin sequence read it,
// possibly on other threads; hence the atomic.
std::atomic<int> g_loginState{internet_login::kNeverLoggedIn};
std::atomic<bool> g_bUserLoggedOut{false};
std::atomic<int> g_settingLoginUiState{internet_login::kUiLoggedOut};

namespace {

// A lock kept to the process's end (never destroyed: the layer's callbacks may take it then).
CRITICAL_SECTION* NewProcessLock() {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
}

// Guards only the login account's text. It is taken inside login sequences that already hold
// g_loginMutex, so code holding this lock must not wait for that mutex.
CRITICAL_SECTION* AccountLock() {
    static CRITICAL_SECTION* lock = NewProcessLock();
    return lock;
}

// Held around every post to the server-list window and around the change of its handle.
CRITICAL_SECTION* ServerListPostLock() {
    static CRITICAL_SECTION* lock = NewProcessLock();
    return lock;
}
std::string& LoginAccountText() {
    static std::string text;
    return text;
}

// Copies `text` into the context's account, cut at 127 bytes and always terminated.
void SetContextAccount(const std::string& text) {
    nt_context* context = nt_context_pointer();
    if (!context) {
        return;
    }
    size_t n =
        text.size() < sizeof context->account - 1 ? text.size() : sizeof context->account - 1;
    // Clearing the whole field first supplies the terminator and removes the tail of a longer
    // earlier account.
    memset(context->account, 0, sizeof context->account);
    memcpy(context->account, text.data(), n);
}

std::string ContextAccount() {
    nt_context* context = nt_context_pointer();
    if (!context) {
        return std::string();
    }
    return std::string(context->account, strnlen(context->account, sizeof context->account));
}

bool ServerListAlive() {
    // Exchanging 0 for 0 changes nothing; it is an atomic read of the flag.
    return InterlockedCompareExchange(&g_bServerListAlive, 0, 0) != 0;
}

void DoNothing() {}
int NoAudioState(int, int) {
    return 0;
}

// A new zero-filled record with flag 1; null when it cannot be had.
cvr::ProbeServerRecord* NewRecord(const std::string& name, const std::string& address,
                                  const std::string& identity) {
    // The window frees the records it is posted with `delete`.
    auto* record = new (std::nothrow) cvr::ProbeServerRecord();
    if (!record) {
        return nullptr;
    }
    // Each copy stops one byte short of its field, so the zero filling terminates even a text that
    // was cut.
    strncpy(record->name, name.c_str(), sizeof record->name - 1);
    strncpy(record->address, address.c_str(), sizeof record->address - 1);
    strncpy(record->id, identity.c_str(), sizeof record->id - 1);
    record->fromRoster = 1;
    return record;
}

struct DeferredSequence {
    std::function<void()> sequence;
};

DWORD WINAPI RunDeferred(void* argument) {
    // The job belongs to this thread from here on and is freed at return, after the mutex has been
    // released.
    std::unique_ptr<DeferredSequence> job(static_cast<DeferredSequence*>(argument));
    g_loginMutex.Lock();
    job->sequence();
    g_loginMutex.Unlock();
    return 0;
}

}  // namespace

std::string GetLoginAccount() {
    EnterCriticalSection(AccountLock());
    std::string copy = LoginAccountText();
    LeaveCriticalSection(AccountLock());
    return copy;
}

void SetLoginAccount(const std::string& account) {
    EnterCriticalSection(AccountLock());
    LoginAccountText() = account;
    LeaveCriticalSection(AccountLock());
}

// Without a stored name both outputs stay as the caller passed them. With a name but no readable
// password, the name is still returned and the password is emptied, so callers must test both.
void LoadAccount(std::u16string* email, std::u16string* password) {
    std::u16string name = ReadProfileString(L"CName");
    if (name.empty()) {
        return;
    }
    *email = name;
    std::vector<uint8_t> stored;
    std::string plain;
    bool oldForm = false;
    if (!ReadSavedPassword(&stored) || !RevealAccountPassword(stored, &plain, &oldForm)) {
        password->clear();
        return;
    }
    *password = utf8::ToUtf16(plain);
    // If this save fails, the account just read is still returned.
    if (oldForm) {
        SaveAccount(name, *password);  // store it anew in the protected form
    }
}

bool LoadAccount(char* email, size_t emailRoom, char* password, size_t passwordRoom) {
    std::u16string email16, password16;
    LoadAccount(&email16, &password16);
    std::string email8 = utf8::FromUtf16(email16);
    std::string password8 = utf8::FromUtf16(password16);
    // Strictly less leaves room for the terminator: 7 bytes fit a room of 8, 8 bytes do not.
    // Unless both texts are present and fit, neither buffer is written.
    const bool copied = !email8.empty() && !password8.empty() && email8.size() < emailRoom &&
                        password8.size() < passwordRoom;
    if (copied) {
        memcpy(email, email8.c_str(), email8.size() + 1);
        memcpy(password, password8.c_str(), password8.size() + 1);
    }
    // The local password copies are wiped whether or not they were handed out.
    SecureZeroMemory(&password8[0], password8.size());
    SecureZeroMemory(&password16[0], password16.size() * sizeof(char16_t));
    return copied;
}

bool SaveAccount(const std::u16string& email, const std::u16string& password) {
    std::vector<uint8_t> stored;
    if (!ProtectAccountPassword(utf8::FromUtf16(password), &stored)) {
        return false;
    }
    // A password is used only with a name. So the name goes first, and the new one last: at
    // every step the profile holds the old account whole, or none.
    const std::u16string oldName = ReadProfileString(L"CName");
    // The old password is kept in its stored form, so it can be written back without being
    // revealed.
    std::vector<uint8_t> oldStored;
    const bool hadStored = ReadSavedPassword(&oldStored);
    bool saved = false, passwordWritten = false;
    // If even the name cannot be emptied, nothing has been changed and the old account stays in
    // force.
    if (WriteProfileString(L"", L"CName")) {
        passwordWritten = WriteSavedPassword(stored.data(), stored.size());
        saved = passwordWritten &&
                WriteProfileString(reinterpret_cast<const WCHAR*>(email.c_str()), L"CName");
        if (!saved) {
            // The old account back; when the profile refuses that too, none is left.
            const uint8_t zero = 0;
            // A password that was not replaced needs no restoring. If there was none before, a
            // single zero byte takes the place of the new one.
            const bool passwordBack =
                !passwordWritten ||
                (hadStored ? WriteSavedPassword(oldStored.data(), oldStored.size())
                           : WriteSavedPassword(&zero, 1));
            // The old name returns only once its own password is back; otherwise the name stays
            // empty and LoadAccount finds no account.
            if (passwordBack && !oldName.empty()) {
                WriteProfileString(reinterpret_cast<const WCHAR*>(oldName.c_str()), L"CName");
            }
        }
    }
    SecureZeroMemory(oldStored.data(), oldStored.size());
    SecureZeroMemory(stored.data(), stored.size());
    return saved;
}

bool ClearAccount() {
    // The name first: without it the password is never used.
    const bool nameCleared = WriteProfileString(L"", L"CName");
    const uint8_t zero = 0;
    // This is tried even when the name could not be cleared, so that one failure does not leave
    // both behind. True means both writes succeeded.
    const bool passwordCleared = WriteSavedPassword(&zero, 1);
    return nameCleared && passwordCleared;
}

bool PostToServerList(UINT code, LPARAM param) {
    // The check and the post share the lock with SetServerListWindow: once that has returned, no
    // post to the previous handle is still under way. PostMessageW does not wait for the window,
    // so the lock is held only briefly.
    EnterCriticalSection(ServerListPostLock());
    HWND window = g_hServerListWnd;
    const bool posted =
        window && IsWindow(window) && PostMessageW(window, WM_USER, code, param) != FALSE;
    LeaveCriticalSection(ServerListPostLock());
    return posted;
}

// Takes ownership of the record in every case: the window frees it after a successful post, and it
// is deleted here after a failed one. The caller must not touch it afterwards.
bool PostRecordToServerList(UINT code, cvr::ProbeServerRecord* record) {
    if (!record) {
        return false;
    }
    if (!PostToServerList(code, reinterpret_cast<LPARAM>(record))) {
        delete record;
        return false;
    }
    return true;
}

void SetServerListWindow(HWND window) {
    EnterCriticalSection(ServerListPostLock());
    g_hServerListWnd = window;
    LeaveCriticalSection(ServerListPostLock());
}

void LoginStateCallback(CVR_DeskShare*, nt_event event) {
    using namespace internet_login;
    EventOutcome out = ApplyLoginEvent(g_loginState.load(), event.words[1], event.words[2],
                                       GetAdvancedDiscoveryFlag() != 0, g_bAdvancedInternet != 0,
                                       ContextAccount());
    // The new state is stored before the notices go out, so a window handling one of them does not
    // read the state from before the event.
    g_loginState.store(out.state);
    if (out.storeServerList) {
        char list[512] = {};
        printf("nt_get_server_list\n");
        nt_get_server_list(list);
        std::u16string text = utf8::ToUtf16(std::string(list, strnlen(list, sizeof list)));
        WriteProfileString(reinterpret_cast<const WCHAR*>(text.c_str()), L"ServerList");
    }
    for (const Notice& notice : out.notices) {
        if (notice.logoutRecord) {
            // NewRecord may return null; PostRecordToServerList then posts nothing.
            PostRecordToServerList(notice.code, NewRecord("", "", ""));
        } else {
            PostToServerList(notice.code, notice.param);
        }
    }
}

void RosterCallback(nt_context*, int show, const char* jid, const char* caps, const char*) {
    // Once the list is closing, roster entries are dropped before a record is allocated for them.
    if (!ServerListAlive()) {
        return;
    }
    auto record = internet_login::RosterRecordFor(show, jid, caps);
    if (!record) {
        return;
    }
    PostRecordToServerList(record->notice,
                           NewRecord(record->name, record->address, record->identity));
}

void XsCallback(int code) {
    CVR_LOG_AT(cvr::kLogNormal, "XsCallback", "XsCallback from libjingle --- %d", code);
}

void InstallLoginCallbacks(nt_context* context) {
    if (!context) {
        return;
    }
    context->event_callback = LoginStateCallback;
    context->roster_callback = RosterCallback;
    context->log_callback = XsCallback;
    // The last two slots get functions that do nothing, so the layer has something valid to call
    // there.
    context->audio_state_callback = NoAudioState;
    context->spare_callback = DoNothing;
}

// Runs the sequence alone among logins. True means it has finished; false means it was passed to a
// worker or, if no thread could be created, not run. Unbounded calls wait as long as needed and
// always finish here. Before the mutex is initialised the sequence runs without it.
bool RunUnderLoginMutex(const std::function<void()>& sequence, bool bounded, DWORD waitMs) {
    if (!g_loginMutex.IsInitialised()) {
        sequence();
        return true;
    }
    if (!bounded) {
        g_loginMutex.Lock();
        sequence();
        g_loginMutex.Unlock();
        return true;
    }
    DWORD start = GetTickCount();
    for (;;) {
        if (g_loginMutex.TryLock() == 0) {
            sequence();
            g_loginMutex.Unlock();
            return true;
        }
        // The time is tested after a try, so even a wait of 0 ms makes one attempt. The unsigned
        // difference stays right when the tick count wraps.
        if (GetTickCount() - start >= waitMs) {
            break;
        }
        Sleep(10);
    }
    // Another login holds the mutex: do not block the window, finish on a worker.
    CVR_LOG("login lock busy: the sequence goes on on a worker");
    // The job holds its own copy of the function because the caller may return first. A sequence
    // passed with `bounded` must therefore own its data and not refer to the caller's locals.
    auto* job = new DeferredSequence{sequence};
    HANDLE thread = CreateThread(nullptr, 0, RunDeferred, job, 0, nullptr);
    if (!thread) {
        delete job;
        return false;
    }
    CloseHandle(thread);
    return false;
}

bool ReloginWithStoredAccount(bool online, std::u16string* account) {
    if (!online) {
        return false;
    }
    bool started = false;
    // Capturing by reference is allowed only because the call is unbounded: the sequence has ended
    // before `started` and `account` are used again.
    RunUnderLoginMutex(
        [&] {
            // The state is read under the mutex, so a login that another thread began during the
            // wait is seen and not started twice.
            int state = g_loginState.load();
            if (state == internet_login::kConnecting || state == internet_login::kLoggedIn) {
                return;
            }
            std::u16string email, password;
            LoadAccount(&email, &password);
            if (email.empty() || password.empty() || !GetInternetDiscoveryFlag()) {
                return;
            }
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::Relogin", "nt_logout+");
            nt_logout(nt_context_pointer());
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::Relogin", "nt_logout-");
            PostToServerList(SLN_LOGGED_OUT, 0);
            Sleep(100);
            std::string account8 = utf8::FromUtf16(email);
            SetContextAccount(account8);
            // Read back from the context, so the remembered account is the same, possibly cut,
            // text that LoginStateCallback passes on.
            SetLoginAccount(ContextAccount());
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::Relogin", "nt_login+");
            nt_login(account8.c_str(), utf8::FromUtf16(password).c_str());
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::Relogin", "nt_login-");
            *account = email;
            started = true;
        },
        false);
    return started;
}

bool AdvancedLoginWith(const std::u16string& windowAccount) {
    std::string copy = utf8::FromUtf16(windowAccount);
    // The account is captured by value since this sequence may outlive the call on a worker. The
    // result below is true in either case and does not tell whether a login was started.
    RunUnderLoginMutex(
        [copy]() mutable {
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::AdvancedLogin", "nt_logout+");
            nt_logout(nt_context_pointer());
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::AdvancedLogin", "nt_logout-");
            PostToServerList(SLN_LOGGED_OUT, 0);
            Sleep(100);
            // The service expects its own account form to log in with itself as password;
            // only while the user has the experimental switch on.
            if (!internet_login::MakeAdvancedAccount(&copy) || !GetInternetDiscoveryFlag() ||
                !GetAdvancedDiscoveryFlag()) {
                // The logout has already been done, so stopping here leaves the user logged out.
                return;
            }
            SetContextAccount(copy);
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::AdvancedLogin", "nt_login+");
            nt_login(copy.c_str(), copy.c_str());
            CVR_LOG_AT(cvr::kLogNormal, "CServerListDlg::AdvancedLogin", "nt_login-");
        },
        true);
    return true;
}

std::atomic<unsigned>& CLoginLoop::PauseScalePercent() {
    static std::atomic<unsigned> percent{100};
    return percent;
}

bool CLoginLoop::Pause(unsigned ms) {
    // At 10 percent a pause of 5000 ms becomes 500 ms; at 0 it ends at once, though the stop test
    // below still comes first.
    unsigned scaled = ms * PauseScalePercent().load() / 100;
    DWORD start = GetTickCount();
    for (;;) {
        if (is_stopping() || !ServerListAlive()) {
            return false;
        }
        DWORD passed = GetTickCount() - start;
        if (passed >= scaled) {
            return true;
        }
        DWORD left = scaled - passed;
        // Sleeping in slices bounds the delay before a stop is noticed: with 250 ms left and a
        // slice of 100, it looks again after about 100 ms.
        Sleep(left < m_sliceMs ? left : m_sliceMs);
    }
}

void CLoginLoop::run() {
    using namespace internet_login;
    while (ServerListAlive() && !is_stopping()) {
        // The step is worked out anew each turn, so a login, a logout or a changed switch counts
        // after the current pause at the latest.
        LoopStep step = NextLoopStep(g_loginState.load(), g_bInternetLoginEnabled.load(),
                                     g_bUserLoggedOut.load());
        if (step.relogin && m_relogin) {
            m_relogin();
        }
        if (!Pause(step.sleepMs)) {
            break;
        }
    }
    OutputDebugStringA("exit login thread\n");
}
