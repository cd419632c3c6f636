/*
 * Runs the server-list window: a toolbar above a tile panel, fed by a login loop and by threads
 * for discovery, config changes, address changes and the refresh of internet address lists. Their
 * news comes in as window messages; WindowProc passes the WM_USER ones to OnUserNotify, which
 * updates panel and buttons on the window's thread. OnInitDialog builds events, controls and saved
 * tiles before it starts the watchers and the first discovery round. OnDestroy undoes this in a
 * fixed order: it cuts off posts, waits for the workers, then frees the records still queued.
 */
#include "clientui/server_list.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "clientui/computer_editor.h"
#include "clientui/experimental_features.h"
#include "clientui/internet_login.h"
#include "clientui/server_list_codes.h"
#include "clientui/settings_dialog.h"
#include "clientui/tile.h"
#include "clientui/tooltips.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/portable/setting_flags.h"
#include "core/profile.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"
#include "remote/lan_discovery.h"
#include "remote/session.h"
#include "res/client_dialogs_ids.h"
#include "res/server_list_ids.h"
#include "ui/general_dialogs.h"
#include "ui/png_resources.h"

HWND g_hServerListWnd = nullptr;
// Is 1 from OnInitDialog until StopWorkers. It is read and written with Interlocked calls, since
// worker threads look at it while the window's thread changes it.
volatile LONG g_bServerListAlive = 0;
HANDLE g_hDiscoveryDoneEvent = nullptr;

namespace {

// Returns null when the dialog can't be created, after deleting the object, so a caller gets
// either a list with a window or nothing.
IServerListHost* CreateServerList(CWnd* parent) {
    CServerListDlg* list = new CServerListDlg();
    if (!list->Create(IDD_SERVER_LIST, parent)) {
        delete list;
        return nullptr;
    }
    return list;
}

// A record as the window's handlers take it, from a kept roster computer.
cvr::ProbeServerRecord* RecordFromFound(const cvr::FoundComputer& found) {
    // The record is on the heap and belongs to the caller; RepostRosterServers passes it to
    // OnUserNotify, which deletes it. lstrcpynA cuts a text that is too long for its field and
    // still ends it with a zero.
    cvr::ProbeServerRecord* record = new cvr::ProbeServerRecord();
    const std::string name = utf8::FromUtf16(found.name);
    lstrcpynA(record->name, name.c_str(), sizeof(record->name));
    lstrcpynA(record->address, utf8::FromUtf16(found.address).c_str(), sizeof(record->address));
    lstrcpynA(record->id, utf8::FromUtf16(found.id).c_str(), sizeof(record->id));
    record->fromRoster = found.fromRoster;
    return record;
}

struct ButtonSetup {
    int id;
    int x;
    int hover, normal, pressed, disabled;
    bool enabled;
};

// The tooltip array in CreateToolbarAndPanel has a fixed size of five and reads this table by
// index, so a new row needs that code changed too. Delete starts disabled, because it depends on
// which entry is chosen.
constexpr ButtonSetup kButtons[] = {
    {IDC_SL_ADD, 10, 152, 153, 154, 273, true},
    {IDC_SL_DELETE, 46, 161, 163, 162, 269, false},
    {IDC_SL_REFRESH, 91, 155, 156, 157, 274, true},
    {IDC_SL_SETTINGS, 626, 158, 159, 160, 282, true},
    {IDC_SL_ABOUT, 662, 165, 167, 166, 281, true},
};

}  // namespace

void InstallServerList() {
    SetServerListFactory(CreateServerList);
    SetTileEditorFactory(MakeTileEditor);
}

CServerListDlg::CServerListDlg() : CDlgChildBase(IDD_SERVER_LIST) {
    // The outcome is remembered, so that OnInitDialog can stop early and the destructor doesn't
    // delete a lock that was not made.
    listLockReady_ = InitializeCriticalSectionAndSpinCount(&listLock_, 0x80000400) != FALSE;
}

CServerListDlg::~CServerListDlg() {
    // The window must go while this object is still whole: WM_DESTROY then reaches OnDestroy,
    // which waits for the threads that hold a pointer to it. The lock is deleted last, when those
    // threads have ended.
    if (m_hWnd) {
        DestroyWindow();
    }
    loginLoop_.reset();  // stopped and joined by OnDestroy
    delete tips_;
    tips_ = nullptr;
    if (listLockReady_) {
        DeleteCriticalSection(&listLock_);
    }
}

CPictureButton& CServerListDlg::button(int id) {
    switch (id) {
        case IDC_SL_ADD:
            return addButton_;
        case IDC_SL_DELETE:
            return deleteButton_;
        case IDC_SL_REFRESH:
            return refreshButton_;
        case IDC_SL_SETTINGS:
            return settingsButton_;
        // An id outside the four above also ends here, so the ids passed in should come from
        // kButtons.
        default:
            return aboutButton_;
    }
}

bool CServerListDlg::EndEditing() {
    // The warning box runs its own message loop inside SL_NETWORK_WARNING_MSG; ending it lets that
    // handler go on. With no panel window there is nothing being edited, which counts as success.
    if (networkWarning_ && networkWarning_->m_hWnd) {
        networkWarning_->EndDialog(IDOK);
    }
    return panel_.m_hWnd ? panel_.EndEditing() : true;
}

void CServerListDlg::SetAccount(const std::u16string& account) {
    // The window keeps its own copy for AcceptServer and the advanced login; the panel is told at
    // the same moment so that the two agree.
    account_ = account;
    panel_.SetAccount(account);
}

void CServerListDlg::SetServiceDomain(const std::u16string& domain) {
    panel_.SetServiceDomain(domain);
}

BOOL CServerListDlg::OnInitDialog() {
    CDlgChildBase::OnInitDialog();
    // Must be set before a worker starts: WanRefreshThreadProc leaves its loop at once on 0, and
    // OnStartDiscovery refuses to begin a round.
    InterlockedExchange(&g_bServerListAlive, 1);
    CRect parent(0, 0, kMainClientWidth, kMainClientHeight);
    if (GetParent()) {
        GetParent()->GetClientRect(&parent);
    }
    SetWindowPos(nullptr, 0, 0, parent.Width(), parent.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    SetBackgroundImage(IDP_SERVER_LIST_BACKGROUND);
    SetServerListWindow(m_hWnd);
    // Without the lock the set-up ends here, before the events, the panel and the workers exist.
    // StopWorkers therefore checks each of them before using it.
    if (!listLockReady_) {
        return FALSE;
    }
    // Manual-reset, so once set it stays set and each thread waiting on it is released. The
    // round's cancel event is manual-reset too and is cleared only when OnStartDiscovery begins a
    // new round.
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    roundCancelEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_hDiscoveryDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The internet layer reports to this window from now on.
    InstallLoginCallbacks(nt_context_pointer());
    // The XMPP servers of the last successful login.
    const std::string servers = utf8::FromUtf16(ReadProfileString(L"ServerList"));
    printf("nt_set_server_list: %s \n", servers.c_str());
    nt_set_server_list(servers.c_str());
    {
        std::u16string email, password;
        LoadAccount(&email, &password);
        if (!email.empty() && !password.empty()) {
            g_loginState.store(4);  // offline with a stored account: the loop logs in
        }
        SetAccount(email);
    }
    // The server list, the login state and the account are set above, so the loop finds them in
    // place on its first pass.
    StartLoginLoop();

    separator_.SubclassDlgItem(IDC_SL_SEPARATOR, this);
    separator_.SetImage(IDP_LINE_LIGHT);
    separator_.MoveWindow(0, 29, 700, 2);

    CreateToolbarAndPanel();
    LoadSavedServers();

    // The config watcher's acknowledgement event exists before the store's first write.
    if (!g_hConfigAckEvent) {
        g_hConfigAckEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    configWatcher_.reset(CreateThread(nullptr, 0, ConfigWatchThreadProc, this, 0, nullptr));
    // Posted, not called, so the first round starts only when messages are being dispatched and
    // this set-up has returned.
    PostMessage(START_DISCOVERY_MSG, 0, 0);
    addressWatcher_.reset(CreateThread(nullptr, 0, AddrChangeThreadProc, this, 0, nullptr));
    wanRefresh_.reset(CreateThread(nullptr, 0, WanRefreshThreadProc, this, 0, nullptr));
    return TRUE;
}

void CServerListDlg::StartLoginLoop() {
    // The callback keeps a bare pointer to this window, so the loop has to end before the object
    // does; StopWorkers waits for it.
    loginLoop_.reset(new CLoginLoop([this] { Relogin(); }));
    // A failed start is only logged: the window still opens and lists computers, but without
    // automatic login.
    if (loginLoop_->start()) {
        char line[64];
        snprintf(line, sizeof line, "create login thread: [0x%x]\n",
                 unsigned(GetThreadId(loginLoop_->handle())));
        OutputDebugStringA(line);
    } else {
        OutputDebugStringA("create login thread fail\n");
    }
}

bool CServerListDlg::loginLoopRunning() const {
    return loginLoop_ && loginLoop_->is_running();
}

void CServerListDlg::Relogin() {
    std::u16string account;
    if (ReloginWithStoredAccount(IsInternetConnected(), &account)) {
        // The window's account belongs to the UI thread: it reads the stored account again.
        PostToServerList(SLN_ACCOUNT_CHANGED, 0);
    }
}

void CServerListDlg::AdvancedLogin() {
    AdvancedLoginWith(account_);
}

DWORD WINAPI CServerListDlg::WanRefreshThreadProc(void* self) {
    auto* list = static_cast<CServerListDlg*>(self);
    // Every 60 s the internet computers' address lists are fetched again; the stop event ends
    // the pause at once.
    while (InterlockedCompareExchange(&g_bServerListAlive, 0, 0)) {
        list->panel_.RefreshWanIpLists();
        // Only a full 60 s pause leads to another pass. A failed wait ends the thread as well, so
        // a bad handle can't turn the loop into a busy one.
        if (WaitForSingleObject(list->stopEvent_.get(), 60000) != WAIT_TIMEOUT) {
            break;
        }
    }
    return 0;
}

void CServerListDlg::ShowFirstTimeTips() {
    // A banner that already exists is not created again, even when the notice comes twice.
    if (ReadProfileInt(1, GetProfileApp(), L"FirstTimeStart") != 1 || tips_) {
        return;
    }
    tips_ = new CFirstTimeWizard();
    if (!tips_->Create(IDD_FIRST_TIME_TIPS, this)) {
        OutputDebugStringW(L"CFirstTimeWizard was created failed");
        delete tips_;
        tips_ = nullptr;
        return;
    }
    // The banner covers y 30 to 112, just the strip that CreateToolbarAndPanel leaves free by
    // starting the panel at 112.
    tips_->SetWindowPos(nullptr, 0, 30, 700, 82, SWP_NOZORDER | SWP_NOACTIVATE);
    tips_->ShowWindow(SW_SHOW);
}

void CServerListDlg::OnTipsClosed() {
    // Written first, so the banner stays away at the next start. The banner is only hidden here;
    // the destructor deletes it. The panel then grows by the freed 82 px: its top moves from 112
    // to 30 and its height from 322 to 404.
    WriteProfileInt(L"FirstTimeStart", 0);
    if (tips_ && tips_->m_hWnd) {
        tips_->ShowWindow(SW_HIDE);
    }
    panel_.MoveWindow(0, 30, 700, 404);
    panel_.SetFocus();
}

void CServerListDlg::OnSettings() {
    DlgSetting dialog(this);
    // The dialog lives on the stack, but its modal loop still dispatches messages to this window,
    // so OnUserNotify can pass login states to it through this pointer. It is cleared as soon as
    // DoModal returns, before the dialog is gone.
    settings_ = &dialog;
    dialog.DoModal();
    settings_ = nullptr;
    panel_.SetFocus();
}

void CServerListDlg::CreateToolbarAndPanel() {
    CWnd* placeholder = GetDlgItem(IDC_SL_PLACEHOLDER);
    CRect rect(0, 30, 700, 434);
    if (placeholder) {
        placeholder->MoveWindow(0, 30, 700, 404);
    }
    panel_.CreatePanel(rect, this, IDC_SL_PANEL);
    panel_.InitLocks();
    panel_.SetBackgroundPicture();
    // The first-run banner takes the top 82 pixels until the user confirms it.
    if (ReadProfileInt(1, GetProfileApp(), L"FirstTimeStart") == 1) {
        panel_.MoveWindow(0, 112, 700, 322);
    } else {
        panel_.MoveWindow(0, 30, 700, 404);
    }

    for (const ButtonSetup& setup : kButtons) {
        CPictureButton& b = button(setup.id);
        b.SubclassDlgItem(UINT(setup.id), this);
        b.SetStateImages(setup.hover, setup.normal, setup.pressed, setup.disabled);
        b.SetFontName(L"Tahoma");
        b.m_bNeedsRender = TRUE;
        b.MoveWindow(setup.x, 3, 28, 24);
        // The button gets its own x and y as the offset into the toolbar picture, so the part
        // behind it lines up with the strip that WM_ERASEBKGND draws from 0, 0.
        b.SetBackground(0, IDP_TOOLBAR_BACKGROUND, setup.x, 3);
        b.EnableWindow(setup.enabled);
    }
    divider_.SubclassDlgItem(IDC_SL_DIVIDER, this);
    divider_.MoveWindow(78, 3, 1, 32);
    divider_.SetImages(173, IDP_TILE_DETAIL_BACKGROUND);
    divider_.ShowWindow(SW_HIDE);

    HWND tools[5];
    for (size_t i = 0; i < 5; ++i) {
        tools[i] = button(kButtons[i].id).m_hWnd;
    }
    // Only the windows are registered here; the texts are looked up by control id when WM_NOTIFY
    // asks for them.
    tooltips_ = AddCallbackTooltips(m_hWnd, tools, 5);

    scanning_.SubclassDlgItem(IDC_SL_SCANNING, this);
    if (scanning_.LoadFromProgramFolder(L"scanning.gif")) {
        scanning_.StartAnimation();
    }
    // Same place and size as the refresh button (x 91, 28 by 24): a running round shows one and
    // hides the other.
    scanning_.MoveWindow(91, 3, 28, 24);
    scanning_.ShowWindow(SW_HIDE);
    // Sent, not posted: on the same thread this calls OnUserNotify directly, so the banner is up
    // before the rest of OnInitDialog goes on.
    SendMessage(WM_USER, SLN_SHOW_TIPS, 0);
}

void CServerListDlg::LoadSavedServers() {
    std::vector<ServerInfo>* saved = GetUIDataAdapter()->LoadServers();
    panel_.SetScrollUnits();
    panel_.UpdateScrollBars();
    panel_.SetAccount(account_);
    EnterCriticalSection(&listLock_);
    // A null list from the store counts as an empty one. The conditional yields a temporary, so
    // the panel is given a copy and not the store's own vector.
    panel_.LoadSavedTiles(saved ? *saved : std::vector<ServerInfo>());
    LeaveCriticalSection(&listLock_);
}

// The two directions differ on purpose in what they touch. Switching on leaves Delete alone, since
// that depends on the chosen entry; switching off leaves Add, Settings and About as they were, so
// they can be used during a scan.
void CServerListDlg::EnableToolbar(bool enable) {
    if (enable) {
        addButton_.EnableWindow(TRUE);
        refreshButton_.EnableWindow(TRUE);
        settingsButton_.EnableWindow(TRUE);
        aboutButton_.EnableWindow(TRUE);
    } else {
        deleteButton_.EnableWindow(FALSE);
        refreshButton_.EnableWindow(FALSE);
    }
}

void CServerListDlg::DeleteButtonFollowsEntry(int index) {
    // Only a saved computer can be deleted from the toolbar; for an entry with another origin the
    // button goes grey.
    deleteButton_.EnableWindow(panel_.GetItemOrigin(index) == cvr::kOriginSaved);
}

bool CServerListDlg::AcceptServer(cvr::ProbeServerRecord* record) {
    if (!record) {
        return false;
    }
    // The rule works on a converted copy, and what it changes there is not carried back. The one
    // thing written to the record is the address: for a logout notice it becomes this window's
    // account, which the handlers that run next then see.
    cvr::FoundComputer found = FoundFromRecord(*record);
    const cvr::AcceptVerdict verdict = cvr::AcceptServer(&found, account_);
    if (verdict == cvr::AcceptVerdict::kLogoutNotice) {
        lstrcpynA(record->address, utf8::FromUtf16(account_).c_str(), 256);
    }
    return verdict != cvr::AcceptVerdict::kRejected;
}

void CServerListDlg::AddDiscoveredServer(const cvr::ProbeServerRecord* record) {
    if (!record) {
        return;
    }
    // Held over the whole check and the insertion; the early return for this computer's own
    // streamer has to leave it too.
    EnterCriticalSection(&listLock_);
    if (record->fromRoster) {
        // The streamer of this very computer, announced through the account, gets no tile.
        char local[33] = {};
        GetLocalServerUUID(local);
        // The length is bounded by the field, so an id that fills it without a closing zero is not
        // read past its end.
        const std::string id(record->id, strnlen(record->id, sizeof record->id));
        const std::u16string localId = utf8::ToUtf16(local), recordId = utf8::ToUtf16(id);
        bool own = false;
        // An empty local id would match at the first position of any record and hide every roster
        // computer, so the search is skipped.
        if (!localId.empty()) {
            // Looks for the local id anywhere inside the record's id, ignoring case. A local id of
            // 32 characters in a record id of 40 is tried at positions 0 to 8. Adding on the left,
            // instead of subtracting on the right, avoids unsigned wrap-round when the record's id
            // is the shorter one.
            for (size_t at = 0; !own && at + localId.size() <= recordId.size(); ++at) {
                own = cvr::EqualsIgnoreCase(recordId.substr(at, localId.size()), localId);
            }
        }
        if (own) {
            LeaveCriticalSection(&listLock_);
            return;
        }
        if (JingleLoginEvent) {
            SetEvent(JingleLoginEvent);
        }
    }
    panel_.AddProbeServer(record);
    LeaveCriticalSection(&listLock_);
}

void CServerListDlg::AddRosterServer(const cvr::ProbeServerRecord& record) {
    roster_.Add(FoundFromRecord(record));
}

void CServerListDlg::RepostRosterServers() {
    // A copy, so changes to the roster while the notices are handled can't disturb the loop. The
    // records go in as internet servers coming online, not as roster presence, which would add
    // them to the roster again.
    const std::vector<cvr::FoundComputer> kept = roster_.records();
    for (const cvr::FoundComputer& found : kept) {
        OnUserNotify(SLN_INTERNET_SERVER_ONLINE, reinterpret_cast<LPARAM>(RecordFromFound(found)));
    }
}

void CServerListDlg::OnTileClicked(int index) {
    switch (panel_.GetItemState(index)) {
        case cvr::kEntryNormal:
            // The open editor may refuse to close; then the selection stays where it was, but the
            // Delete button still follows the clicked entry.
            if (panel_.EndEditing()) {
                panel_.SelectTile(index, true);
            }
            DeleteButtonFollowsEntry(index);
            break;
        case cvr::kEntryEditing:
            panel_.UnselectTile(index);
            if (panel_.GetItemOrigin(index) == cvr::kOriginSaved) {
                deleteButton_.EnableWindow(FALSE);
            }
            break;
        default:
            break;
    }
}

void CServerListDlg::OnTileConnect(int index) {
    if (panel_.EndEditing()) {
        panel_.SelectTile(index, true);
        panel_.ConnectServer(index);
    }
    // Entries may have been renumbered or removed while the session ran.
    DeleteButtonFollowsEntry(panel_.Snapshot().currentIndex());
}

// The lParam is read both as a pointer and as an index, and the code decides which of the two
// means something. Codes that carry a record hand over its ownership, so each of their cases must
// delete it on every path. It also calls itself for roster records.
void CServerListDlg::OnUserNotify(WPARAM code, LPARAM lparam) {
    auto* record = reinterpret_cast<cvr::ProbeServerRecord*>(lparam);
    const int index = int(lparam);
    switch (code) {
        case SLN_TILE_CLICKED:
        case SLN_TILE_DBLCLICKED:
        case SLN_TILE_RCLICKED:
        case SLN_TILE_CONNECT:
        case SLN_TILE_EDIT:
        case SLN_TILE_DELETE:
        case SLN_EDITOR_CONNECT:
        case SLN_EDITOR_EDIT:
        case SLN_EDITOR_DELETE:
        case SLN_EDITOR_SAVE:
        case SLN_EDITOR_CANCEL:
        case SLN_EDITING_ENDED:
            // The toolbar's Delete button brings no index of its own; it acts on the one
            // remembered here.
            currentIndex_ = index;
            break;
        default:
            break;
    }
    switch (code) {
        case SLN_LAN_SERVER_FOUND:
            if (AcceptServer(record)) {
                AddDiscoveredServer(record);
            }
            delete record;
            break;
        case SLN_SCAN_FINISHED:
            // Undoes SL_ROUND_STARTED_MSG: the buttons are enabled again and the refresh button
            // takes its place back from the animation.
            EnableToolbar(true);
            refreshButton_.ShowWindow(SW_SHOW);
            scanning_.ShowWindow(SW_HIDE);
            ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
            panel_.SetFocus();
            break;
        case SLN_NETWORK_UNAVAILABLE:
            // What discovery had added is removed first, then the entries that remain are set
            // offline.
            panel_.RemoveDiscoveredTiles();
            panel_.ClearSeenList();
            panel_.SetAllOffline();
            panel_.RemoveDuplicateTiles();
            panel_.SetFocus();
            break;
        case SLN_TILE_CLICKED:
            OnTileClicked(index);
            panel_.SetFocus();
            break;
        case SLN_TILE_DBLCLICKED:
        case SLN_TILE_CONNECT:
            OnTileConnect(index);
            break;
        case SLN_TILE_RCLICKED:
            if (panel_.EndEditing()) {
                panel_.SelectTile(index, false);
            }
            DeleteButtonFollowsEntry(index);
            break;
        case SLN_TILE_EDIT:
            // If the current editor refuses to close, no second one is opened.
            if (panel_.EndEditing()) {
                panel_.BeginEdit(index);
            }
            if (panel_.GetItemOrigin(index) == cvr::kOriginSaved) {
                deleteButton_.EnableWindow(TRUE);
            }
            break;
        case SLN_TILE_DELETE:
        case SLN_EDITOR_DELETE:
            panel_.EndEditing();
            panel_.DeleteServerWithConfirm(index);
            // Runs whichever way the confirmation was answered, so the user has to choose an entry
            // again before the button works.
            deleteButton_.EnableWindow(FALSE);
            break;
        case SLN_EDITOR_CONNECT:
            panel_.ConnectServer(index);
            if (panel_.GetItemOrigin(index) == cvr::kOriginSaved) {
                deleteButton_.EnableWindow(TRUE);
            }
            break;
        case SLN_EDITOR_EDIT:
        case SLN_EDITOR_CHANGED:
            deleteButton_.EnableWindow(FALSE);
            break;
        case SLN_EDITOR_SAVE:
            addButton_.EnableWindow(TRUE);
            refreshButton_.EnableWindow(TRUE);
            panel_.SaveEdited(index);
            break;
        case SLN_EDITOR_CANCEL:
            addButton_.EnableWindow(TRUE);
            deleteButton_.EnableWindow(FALSE);
            refreshButton_.EnableWindow(TRUE);
            panel_.CloseEditor(index);
            panel_.SetFocus();
            break;
        case SLN_EDITING_ENDED:
            EnableToolbar(true);
            break;
        case SLN_ARRANGE_TILES:
            panel_.RemoveDuplicateTiles();
            break;
        case SLN_SERVER_REACHABLE:
            // Here the lParam is a text, not a record. It is only read and not freed, so it stays
            // the sender's and must remain valid until this call returns; CarriesServerRecord
            // leaves both reachability codes out.
            panel_.MarkServerOnline(reinterpret_cast<const char*>(lparam));
            break;
        case SLN_SERVER_UNREACHABLE:
            panel_.MarkServerOffline(reinterpret_cast<const char*>(lparam));
            break;
        case SLN_INTERNET_SERVER_ONLINE:
            if (AcceptServer(record)) {
                const cvr::FoundComputer found = FoundFromRecord(*record);
                // Taken before the two updates below, because they can change the answer. Only a
                // change from offline or absent to online fetches the address list; a repeated
                // presence notice for a computer already online doesn't.
                const bool wasOnline = panel_.InternetEntryOnline(found);
                panel_.UpdateInternetServer(record->address, record->id);
                AddDiscoveredServer(record);
                // An internet computer that appeared or came online: its address list.
                if (!wasOnline && panel_.InternetEntryOnline(found)) {
                    panel_.RefreshWanIpListOf(found.address);
                }
            }
            delete record;
            break;
        case SLN_INTERNET_SERVER_OFFLINE:
            if (AcceptServer(record)) {
                panel_.SetInternetServerOffline(record);
            }
            delete record;
            panel_.RemoveDuplicateTiles();
            break;
        case SLN_LOGGED_OUT:
            panel_.RemoveInternetServers();
            break;
        case SLN_SHOW_TIPS:
            ShowFirstTimeTips();
            break;
        case SLN_TIPS_CLOSED:
            OnTipsClosed();
            break;
        case SLN_ACCOUNT_CHANGED: {
            std::u16string email, password;
            LoadAccount(&email, &password);
            // Only the email is kept; the password read with it is dropped at the end of this
            // block.
            SetAccount(email);
            break;
        }
        case SLN_LOGIN_SUCCEEDED:
        case SLN_LOGIN_STATE:
            // Login states are of interest only to an open settings dialog; with none open the
            // notice is dropped.
            if (settings_ && settings_->m_hWnd) {
                settings_->OnLoginState(int(lparam));
            }
            break;
        case SLN_ADVANCED_LOGIN:
            AdvancedLogin();
            break;
        case SLN_CONFIG_CHANGED:
            ReloadServerList();
            break;
        case SLN_ROSTER_PRESENCE:
        case SLN_ROSTER_OFFLINE:
            // A rejected record changes neither the roster nor the panel, but still has to be
            // freed.
            if (!AcceptServer(record)) {
                delete record;
                break;
            }
            {
                // Until the first round is done, a roster change is only noted in roster_, and
                // SLN_REPOST_ROSTER can bring the kept computers to the panel later. After that it
                // goes to both.
                const bool toPanel = InterlockedCompareExchange(&firstRoundDone_, 0, 0) != 0;
                cvr::ProbeServerRecord* copy =
                    toPanel ? new cvr::ProbeServerRecord(*record) : nullptr;
                if (code == SLN_ROSTER_PRESENCE) {
                    AddRosterServer(*record);
                } else {
                    roster_.Remove(FoundFromRecord(*record));
                }
                delete record;
                if (copy) {
                    // The nested call takes over the copy and deletes it, which is why the
                    // original could be freed above and must not be passed on.
                    OnUserNotify(code == SLN_ROSTER_PRESENCE ? SLN_INTERNET_SERVER_ONLINE
                                                             : SLN_INTERNET_SERVER_OFFLINE,
                                 reinterpret_cast<LPARAM>(copy));
                }
            }
            break;
        case SLN_REPOST_ROSTER:
            RepostRosterServers();
            break;
        case SLN_FOCUS_PANEL:
            panel_.SetFocus();
            break;
        default:
            break;
    }
}

void CServerListDlg::OnStartDiscovery(WPARAM reason) {
    // A valid handle means a round is running or its end is not yet handled, so there is at most
    // one round at a time. An ordinary request that comes meanwhile is dropped.
    if (discoveryThread_.valid()) {
        // A reload asked the running round to stop, or the addresses changed under it: start
        // again once it has ended.
        if (reason == kRoundAfterAddressChange ||
            WaitForSingleObject(roundCancelEvent_.get(), 0) == WAIT_OBJECT_0) {
            InterlockedExchange(&restartRound_, 1);
        }
        return;
    }
    // A thread started after StopWorkers has cleared the flag might have nobody to wait for it.
    if (!InterlockedCompareExchange(&g_bServerListAlive, 0, 0)) {
        return;
    }
    // Cleared before the thread is created; otherwise the new round would find the cancel request
    // meant for the last one.
    ResetEvent(roundCancelEvent_.get());
    discoveryThread_.reset(CreateThread(nullptr, 0, DiscoveryThreadProc, this, 0, nullptr));
}

void CServerListDlg::OnRoundEnded() {
    if (discoveryThread_.valid()) {
        WaitForSingleObject(discoveryThread_.get(), INFINITE);  // it has posted its last word
        // Closing the handle is what lets OnStartDiscovery begin again, so it must come before the
        // restart is posted.
        discoveryThread_.Close();
    }
    InterlockedIncrement(&roundsCompleted_);
    // Reads and clears in one step: several restart requests during one round lead to a single new
    // round.
    if (InterlockedExchange(&restartRound_, 0)) {
        PostMessage(START_DISCOVERY_MSG, 0, 0);
    }
}

void CServerListDlg::WaitPumpingSent(HANDLE thread) {
    // Workers may be sending to this window (end-of-round results, the config watcher): keep
    // answering sent messages while waiting for them to end.
    for (;;) {
        // Wakes when the thread ends or when another thread sends this one a message. A plain wait
        // would deadlock with a worker inside SendMessage, each waiting for the other. A time-out
        // is only logged, because the workers still use this object and can't be left behind.
        const DWORD result = MsgWaitForMultipleObjects(1, &thread, FALSE, 60000, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) {
            return;
        }
        if (result == WAIT_TIMEOUT) {
            CVR_LOG("a worker of the server list has not ended within 60 s; still waiting");
            continue;
        }
        MSG msg;
        // Peeking is what delivers the waiting sent messages to WindowProc. The flags keep posted
        // messages in the queue, where FreeQueuedRecords finds them later.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void CServerListDlg::StopWorkers() {
    // The flag drops before the events are set, so a worker they wake already reads 0 when it
    // checks.
    InterlockedExchange(&g_bServerListAlive, 0);
    if (stopEvent_.valid()) {
        SetEvent(stopEvent_.get());
    }
    if (roundCancelEvent_.valid()) {
        SetEvent(roundCancelEvent_.get());
    }
    if (loginLoop_) {
        // The loop looks at its stop request every 50 ms; a relogin in progress ends within
        // the internet layer's own bounds. Joined here, never ended forcibly.
        loginLoop_->set_stop_request();
        if (loginLoop_->handle()) {
            WaitPumpingSent(loginLoop_->handle());
        }
        loginLoop_->request_stop();
    }
    // All stop signals have been given by now, so the threads wind down side by side while they
    // are waited for one after another.
    for (ScopedHandle* worker :
         {&discoveryThread_, &configWatcher_, &addressWatcher_, &wanRefresh_}) {
        if (worker->valid()) {
            WaitPumpingSent(worker->get());
            worker->Close();
        }
    }
}

void CServerListDlg::OnDestroy() {
    scanning_.Unload();
    // No post reaches the window from here on; the workers that post to it directly end next.
    if (g_hServerListWnd == m_hWnd) {
        SetServerListWindow(nullptr);
    }
    StopWorkers();
    // Closed only after StopWorkers, so none of the window's threads can still be using the
    // handle.
    if (g_hDiscoveryDoneEvent) {
        CloseHandle(g_hDiscoveryDoneEvent);
        g_hDiscoveryDoneEvent = nullptr;
    }
    // Comes last: with the workers ended, none of them can queue another record behind this sweep.
    FreeQueuedRecords();
}

void CServerListDlg::FreeQueuedRecords() {
    // Records posted to the window are the window's: those it will never handle go with it.
    MSG msg;
    // The filter takes WM_USER alone and drops every such message, but frees only what
    // CarriesServerRecord names, as other codes hold an index or a text in lParam. A new code that
    // carries a record must be added there, or its queued records leak.
    while (PeekMessageW(&msg, m_hWnd, WM_USER, WM_USER, PM_REMOVE)) {
        if (CarriesServerRecord(static_cast<unsigned>(msg.wParam))) {
            delete reinterpret_cast<cvr::ProbeServerRecord*>(msg.lParam);
        }
    }
}

BOOL CServerListDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN &&
        (msg->wParam == VK_TAB || msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        // Reports the key as handled, so Tab, Enter and Escape don't reach the usual dialog
        // handling, where Enter and Escape stand for OK and Cancel.
        return TRUE;
    }
    return CDlgChildBase::PreTranslateMessage(msg);
}

LRESULT CServerListDlg::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_SL_ADD:
                    if (HIWORD(wparam) != BN_CLICKED)
                        break;
                    if (!(panel_.EndEditing() && panel_.AddNewComputer())) {
                        panel_.SetFocus();
                    }
                    // Off while the new entry is open. Saving, cancelling or ending the edit
                    // switches Add and Refresh on again through OnUserNotify.
                    addButton_.EnableWindow(FALSE);
                    deleteButton_.EnableWindow(FALSE);
                    refreshButton_.EnableWindow(FALSE);
                    if (!panel_.Snapshot().newEntryOpen()) {
                        // No editor to type into: nothing will bring the buttons back.
                        addButton_.EnableWindow(TRUE);
                        refreshButton_.EnableWindow(TRUE);
                    }
                    return 0;
                case IDC_SL_REFRESH:
                    if (HIWORD(wparam) != BN_CLICKED)
                        break;
                    panel_.EndEditing();
                    EnterCriticalSection(&listLock_);
                    PostMessage(START_DISCOVERY_MSG, 0, 0);
                    LeaveCriticalSection(&listLock_);
                    panel_.SetFocus();
                    return 0;
                case IDC_SL_DELETE:
                    if (HIWORD(wparam) != BN_CLICKED)
                        break;
                    panel_.EndEditing();
                    // Uses the index of the last tile or editor notice, since the button's own
                    // message doesn't say which entry is meant.
                    panel_.DeleteServerWithConfirm(currentIndex_);
                    deleteButton_.EnableWindow(FALSE);
                    return 0;
                case IDC_SL_ABOUT: {
                    if (HIWORD(wparam) != BN_CLICKED)
                        break;
                    CAbout about(this);
                    about.DoModal();
                    panel_.SetFocus();
                    return 0;
                }
                case IDC_SL_SETTINGS:
                    if (HIWORD(wparam) != BN_CLICKED)
                        break;
                    OnSettings();
                    return 0;
                default:
                    break;
            }
            break;
        case ENABLE_DELETE_BUTTON_MSG:
            deleteButton_.EnableWindow(wparam != 0);
            return 0;
        case ENABLE_ADD_REFRESH_MSG:
            addButton_.EnableWindow(wparam != 0);
            refreshButton_.EnableWindow(wparam != 0);
            return 0;
        case START_DISCOVERY_MSG:
            OnStartDiscovery(wparam);
            return 0;
        case WM_USER:
            OnUserNotify(wparam, lparam);
            return 0;
        case SL_ROUND_STARTED_MSG:
            // The animation takes the refresh button's place until SLN_SCAN_FINISHED swaps them
            // back.
            EnableToolbar(false);
            scanning_.ShowWindow(SW_SHOW);
            refreshButton_.ShowWindow(SW_HIDE);
            return 0;
        case SL_ROUND_ENDED_MSG:
            OnRoundEnded();
            return 0;
        case SL_ADDRESSES_CHANGED_MSG:
            OnAddressesChanged();
            return 0;
        case SL_NETWORK_WARNING_MSG:
            // DoModal keeps dispatching messages, so this one can arrive again while the box is
            // open. The pointer prevents a second box and lets EndEditing close the first; the
            // notice below is posted in either case.
            if (IsWindowVisible() && !networkWarning_) {
                CCOneBtnWarning warning(this);
                warning.SetMessageId(IDS_NETWORK_UNAVAILABLE);
                networkWarning_ = &warning;
                warning.DoModal();
                networkWarning_ = nullptr;
            }
            PostMessage(WM_USER, SLN_NETWORK_UNAVAILABLE, 0);
            return 0;
        case WM_PAINT: {
            ::ValidateRect(m_hWnd, nullptr);
            return 0;
        }
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wparam);
            CRect client;
            GetClientRect(&client);
            HBRUSH fill = ::CreateSolidBrush(RGB(0xF3, 0xF5, 0xF7));
            ::FillRect(dc, &client, fill);
            ::DeleteObject(fill);
            DrawPngAt(dc, IDP_TOOLBAR_BACKGROUND, 0, 0);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
            // The hollow brush leaves the static controls' background unfilled, so the window's
            // own shows through.
            return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORBTN:
            return 0;
        case WM_NOTIFY: {
            LRESULT answer = FALSE;
            if (AnswerTooltipText(lparam,
                                  {{IDC_SL_ADD, IDS_TIP_ADD},
                                   {IDC_SL_REFRESH, IDS_TIP_REFRESH},
                                   {IDC_SL_DELETE, IDS_TIP_DELETE},
                                   {IDC_SL_SETTINGS, IDS_TIP_SETTINGS},
                                   {IDC_SL_ABOUT, IDS_TIP_ABOUT}},
                                  &answer)) {
                return answer;
            }
            break;
        }
        case WM_DESTROY:
            // The window still exists at this point, so its queue can be emptied; the base class
            // gets the message afterwards.
            OnDestroy();
            break;
        default:
            break;
    }
    return CDlgChildBase::WindowProc(message, wparam, lparam);
}
