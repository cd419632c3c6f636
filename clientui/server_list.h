// The server-list window: the tool bar, the scanning animation and the tile panel that fill the
// main window, and the hub of the client windows. Tiles, the panel, the discovery round, the
// folder and address watchers and the roster report to it with WM_USER / SLN_ codes; it owns the
// worker threads, starts them when it opens and stops and joins them when it is destroyed.
// Workers only post (or, where the sender must wait, send) to it; they never touch controls.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "clientui/portable/server_list_rules.h"
#include "clientui/tile_panel.h"
#include "core/scoped_win.h"
#include "remote/main_dialog.h"
#include "remote/portable/discovery_wire.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"
#include "ui/picture_ex.h"
#include "ui/picture_static.h"

class CFirstTimeWizard;
class CLoginLoop;
class DlgSetting;

extern HWND g_hServerListWnd;
extern volatile LONG g_bServerListAlive;
extern HANDLE g_hDiscoveryDoneEvent;

// Makes the main window host the server list and gives the tile panel its editor panes (the
// program's start calls it).
void InstallServerList();

class CServerListDlg : public CDlgChildBase, public IServerListHost {
public:
    CServerListDlg();
    ~CServerListDlg() override;

    // IServerListHost
    CWnd* Window() override { return m_hWnd ? this : nullptr; }
    // Also dismisses the network warning, so that a close request is never held up by it.
    bool EndEditing() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

    // Merges one found or internet computer (UI thread, under the list lock).
    void AddDiscoveredServer(const cvr::ProbeServerRecord* record);
    // The filter of every record; a logout notice gets the account as its address.
    bool AcceptServer(cvr::ProbeServerRecord* record);
    // One discovery round, on the calling (worker) thread.
    void RunDiscoveryRound();
    // The address watcher's report that this computer's addresses changed (UI thread): an
    // unsaved edit is settled first, then a round starts (after the running one when one runs).
    void OnAddressesChanged();
    bool ReloadServerList();
    void LoadSavedServers();
    void SetAccount(const std::u16string& account);
    void SetServiceDomain(const std::u16string& domain);
    // Log out and in again with the stored account (the login loop's thread); the window's
    // account follows through SLN_ACCOUNT_CHANGED.
    void Relogin();
    // Log out and in with the service form of the window's account (UI thread).
    void AdvancedLogin();

    CCustomScrollWnd& panel() { return panel_; }
    bool roundRunning() const { return discoveryThread_.valid(); }
    LONG roundsCompleted() const { return roundsCompleted_; }
    bool watcherRunning() const { return configWatcher_.valid(); }
    const cvr::RosterList& roster() const { return roster_; }
    CPictureButton& button(int id);
    bool scanningShown() const { return scanning_.m_hWnd && ::IsWindowVisible(scanning_.m_hWnd); }
    const std::u16string& account() const { return account_; }
    CFirstTimeWizard* tips() const { return tips_; }
    // The Settings dialog while OnSettings runs it.
    DlgSetting* settingsDialog() const { return settings_; }
    bool loginLoopRunning() const;
    bool wanRefreshRunning() const { return wanRefresh_.valid(); }

private:
    void CreateToolbarAndPanel();
    void EnableToolbar(bool enable);
    void DeleteButtonFollowsEntry(int index);
    void OnUserNotify(WPARAM code, LPARAM lparam);
    void OnStartDiscovery(WPARAM reason);
    void OnRoundEnded();
    void OnTileClicked(int index);
    void OnTileConnect(int index);
    void OnDestroy();
    void OnSettings();
    void ShowFirstTimeTips();
    void OnTipsClosed();
    void StartLoginLoop();
    void AddRosterServer(const cvr::ProbeServerRecord& record);
    void RepostRosterServers();
    void StopWorkers();
    void FreeQueuedRecords();
    void WaitPumpingSent(HANDLE thread);

    static DWORD WINAPI DiscoveryThreadProc(void* self);
    static DWORD WINAPI ConfigWatchThreadProc(void* self);
    static DWORD WINAPI AddrChangeThreadProc(void* self);
    static DWORD WINAPI WanRefreshThreadProc(void* self);
    void DoLANProbe();
    void WatchConfigFile();
    void WatchAddresses();

    CPictureEx scanning_;
    CCustomScrollWnd panel_;
    CPictureButton deleteButton_, addButton_, aboutButton_, refreshButton_, settingsButton_;
    CPictureStatic divider_;
    ChildPictureStatic separator_;
    int currentIndex_ = -1;
    CRITICAL_SECTION listLock_;
    bool listLockReady_ = false;
    std::u16string account_;
    std::u16string dataFolder_;
    volatile LONG firstRoundDone_ = 0;
    volatile LONG roundsCompleted_ = 0;
    volatile LONG restartRound_ = 0;
    cvr::RosterList roster_;
    ScopedHandle discoveryThread_;
    ScopedHandle configWatcher_;
    ScopedHandle addressWatcher_;
    ScopedHandle wanRefresh_;
    std::unique_ptr<CLoginLoop> loginLoop_;
    CFirstTimeWizard* tips_ = nullptr;  // the first-run banner while it exists
    DlgSetting* settings_ = nullptr;    // while OnSettings runs the dialog
    ScopedHandle stopEvent_;            // ends every worker
    ScopedHandle roundCancelEvent_;     // ends the running round early (a reload)
    HWND tooltips_ = nullptr;
    CDialog* networkWarning_ = nullptr;  // while the warning is up
};
