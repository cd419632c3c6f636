// The client side of the internet account: the process-wide login values, the stored account,
// the internet layer's callbacks (login events and roster presences become server-list
// notifications), the logout-and-login sequences and the login loop.
//
// No sequence sends to a window while it holds g_loginMutex: notices are posted. The UI thread
// waits for the mutex only for a bounded time; when it cannot have it in time the sequence runs
// on a worker thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/thread.h"
#include "remote/portable/discovery_wire.h"  // ProbeServerRecord
#include "session/cvr/nt_bridge.h"

// g_loginState (internet_login::LoginState).
extern std::atomic<int> g_loginState;
// The user pressed Logout: the loop does not log in again until Login.
extern std::atomic<bool> g_bUserLoggedOut;
// The server-list window (clientui/server_list.h): notices go there while it exists.
extern HWND g_hServerListWnd;
extern volatile LONG g_bServerListAlive;
// The Settings dialog's account area (internet_login::UiState); survives the dialog.
extern std::atomic<int> g_settingLoginUiState;

// The account last handed to the internet layer (UTF-8); cleared by Logout.
std::string GetLoginAccount();
void SetLoginAccount(const std::string& account);

// The stored account: CName (e-mail) and CPW (the protected password).
// LoadAccount leaves both untouched when no e-mail is stored; an unreadable CPW reads as empty.
void LoadAccount(std::u16string* email, std::u16string* password);
// The same account in two caller buffers of `emailRoom` and `passwordRoom` bytes, as the text
// the internet layer's login takes (UTF-8): true, with both copied and NUL-terminated, only when
// both are stored and both fit; otherwise both buffers are left as they were.
bool LoadAccount(char* email, size_t emailRoom, char* password, size_t passwordRoom);
// Writes nothing when the password cannot be protected. The two values are written so that a
// profile that refuses a write part-way leaves the account stored before whole, or none (an
// empty CName), never the new e-mail with the old password; false then.
bool SaveAccount(const std::u16string& email, const std::u16string& password);
// Empties CName and CPW; false when either could not be written.
bool ClearAccount();

// The internet layer's callbacks (on its login thread: they post, never touch windows).
void LoginStateCallback(CVR_DeskShare* facade, nt_event event);
void RosterCallback(nt_context* context, int show, const char* jid, const char* caps,
                    const char* status);
void XsCallback(int code);
// Fills the context's five callback slots.
void InstallLoginCallbacks(nt_context* context);

// Posts `code` with `param` to the server-list window when it exists; false otherwise.
bool PostToServerList(UINT code, LPARAM param);
// The same for a heap record (a code that CarriesServerRecord): a record that is not posted is
// freed here, one posted belongs to the window.
bool PostRecordToServerList(UINT code, cvr::ProbeServerRecord* record);
// The window the posts go to (null: none). Set under the lock of the posts: once the window is
// taken away no post reaches it any more, so its end can free every record still queued.
void SetServerListWindow(HWND window);

// Runs `sequence` under g_loginMutex. On the UI thread (`bounded`) it waits at most `waitMs`
// and otherwise hands the sequence to a worker thread. True when it ran here.
bool RunUnderLoginMutex(const std::function<void()>& sequence, bool bounded, DWORD waitMs = 2000);

// Log out and in again with the stored account (the login loop's relogin). `online` says
// whether the computer has a connection. The e-mail used is returned in `account` (the
// window's account from then on); false when nothing was started.
bool ReloginWithStoredAccount(bool online, std::u16string* account);

// Log out and in with the service form of `windowAccount`, its own password, only while the
// experimental switch (AdvancedDiscovery) is on. Runs on the UI thread.
bool AdvancedLoginWith(const std::u16string& windowAccount);

// The login loop: while the server list lives and no stop was asked, logs in again from
// state 4. Every pause looks at the stop request and the server list's life.
class CLoginLoop : public thread {
public:
    explicit CLoginLoop(std::function<void()> relogin, DWORD sliceMs = 50)
        : m_relogin(std::move(relogin)), m_sliceMs(sliceMs) {}
    ~CLoginLoop() override { request_stop(); }
    // The loop's pause unit: 1000 in the program; tests shorten it.
    static std::atomic<unsigned>& PauseScalePercent();

protected:
    void run() override;

private:
    bool Pause(unsigned ms);
    std::function<void()> m_relogin;
    DWORD m_sliceMs;
};
