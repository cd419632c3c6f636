// The tile panel: the scrolling column of computer tiles inside the server-list window. It keeps
// the entries (saved, found and internet computers; clientui/portable/merge_rules.h) under its
// items lock, gives each entry a tile and, when an editor factory is installed, an editor pane,
// lays them out, scrolls them, merges what discovery and the roster report, starts sessions and
// stores the user's edits in the saved-computer store.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clientui/address_list.h"
#include "clientui/portable/merge_rules.h"
#include "clientui/portable/tile_panel_geometry.h"
#include "compat/afx/afxwin.h"
#include "core/portable/server_info.h"
#include "remote/portable/discovery_wire.h"
#include "remote/session_window.h"
#include "ui/skin_background.h"

class OneServerDlg;
class CCustomScrollWnd;

// A found-computer record's texts, all UTF-8: the name (empty when it is not valid UTF-8), the
// address and id as the codec reads them (an ill-formed byte as U+FFFD). A record is written
// back with utf8::FromUtf16.
cvr::FoundComputer FoundFromRecord(const cvr::ProbeServerRecord& record);

// The expanded form of an entry (the computer editor). The panel works without one: an entry
// without an editor is never shown as one.
class ITileEditor {
public:
    virtual ~ITileEditor() = default;
    virtual CWnd* Window() = 0;
    virtual void SetIndex(int index) = 0;
    virtual void SetDarkSeparator(bool on) = 0;
    virtual void SetOnline(int internet, bool online) = 0;
    // Puts the entry's fields into the editor (also to discard unsaved edits). Mode: 0 saved
    // computer, 1 found computer, 2 new computer.
    virtual void Load(const cvr::TileEntry& entry, const std::u16string& shownAddress,
                      int mode) = 0;
    // Connect button shown and focused, Save hidden.
    virtual void BeginEdit() = 0;
    // The fields as the user edited them.
    virtual ServerInfo Record() = 0;
    // The save-changes question: 0 nothing changed, 1 save, 2 discard, 3 cancel.
    virtual int ConfirmLeave() = 0;
};
using TileEditorFactory = ITileEditor* (*)(CCustomScrollWnd* panel, int index);
void SetTileEditorFactory(TileEditorFactory factory);

// The session window a connection opens (tests put in one that counts frames).
using SessionWindowFactory = DlgVideoControll* (*)(CWnd* parent, ISessionTilePanel* panel);
void SetSessionWindowFactory(SessionWindowFactory factory);

// The delete question; true only for an explicit Yes (tests answer it themselves).
using DeleteQuestion = bool (*)(CWnd* parent);
void SetDeleteQuestion(DeleteQuestion question);

class CCustomScrollWnd : public CWnd, public ISessionTilePanel {
public:
    CCustomScrollWnd();
    ~CCustomScrollWnd() override;

    BOOL CreatePanel(const RECT& rect, CWnd* parent, UINT id);
    int InitLocks();
    // The panel's picture behind the tiles: the list's skin (PNG resource), or a context the
    // caller keeps for the panel's life, offset by (x, y): a point in the context, or, relative,
    // the caller's origin on the screen. The panel renders it once at its size.
    void SetBackgroundPicture();
    BOOL SetBackgroundDC(BOOL relative, CDC* dc, int x, int y);
    void SetScrollUnits() {
        horizontalUnit_ = 1;
        verticalUnit_ = cvr::kTileHeight;
    }
    void UpdateScrollBars();
    int TotalRows();
    void LayoutTiles();
    void ScrollTiles();
    void SetAccount(const std::u16string& account) { account_ = account; }
    // The service domain of the display form of internet computers.
    void SetServiceDomain(const std::u16string& domain);

    // Entries.
    void LoadSavedTiles(const std::vector<ServerInfo>& list);
    void RemoveAllTiles();
    int GetItemOrigin(int index);
    int GetItemState(int index);
    bool AddNewComputer();
    bool DiscardNewEntry();
    bool SelectTile(int index, bool showConnect);
    bool UnselectTile(int index);
    void BeginEdit(int index);
    void CloseEditor(int index);
    bool EndEditing(bool* storedNew = nullptr);

    // Merging found computers (UI thread unless noted).
    void AddProbeServer(const cvr::ProbeServerRecord* record);
    void ClearSeenList();   // any thread
    void ResetSeenFlags();  // any thread
    // Probes the saved LAN computers that did not answer and checks the found ones against
    // the seen list; results go to the list window as SLN_SERVER_(UN)REACHABLE. Runs on the
    // round's thread; holds no lock while it sends. Stops early when `stop` is signalled.
    void EndDiscoveryRound(HANDLE stop);
    void MarkServerOnline(const char* address);
    void MarkServerOffline(const char* address);
    void SetAllOffline();
    void RemoveDiscoveredTiles();
    void RemoveDuplicateTiles();
    void UpdateInternetServer(const char* jid, const char* id);
    void SetInternetServerOffline(const cvr::ProbeServerRecord* record);
    void RemoveInternetServers();

    // Internet address lists: the panel keeps the best address of every internet entry that
    // publishes its list (entries by UUID); results are copied into the entries' WAN fields.
    // RefreshWanIpLists runs on the list window's refresh thread.
    void RefreshWanIpLists();
    // Starts the address-list worker of the internet entry at `address` (items lock not held).
    void RefreshWanIpListOf(const std::u16string& address);
    // An online internet entry for a roster computer, by its address or its identity.
    bool InternetEntryOnline(const cvr::FoundComputer& found);
    CWanIpLists& wanLists() { return wanLists_; }
    // The editor of entry `index` (-1: the new entry), or null.
    ITileEditor* EditorAt(int index);

    // Connection start and stored edits.
    int ConnectServer(int index);
    void SaveServerPassword(const ServerInfo& server) override;
    bool TryGetWanIpListInfo(ServerInfo* server) override;
    bool SaveEdited(int index);
    bool SaveNewServer(const ServerInfo& typed);
    bool SaveChangedServer(int index, const ServerInfo& typed);
    bool SaveDiscoveredServer(int index, const ServerInfo& typed);
    bool ConfirmEditorLeave(int index, bool* storedNew = nullptr);
    void DeleteServerWithConfirm(int index);
    void DeleteServer(int index);

    // What the panel shows, for checks (UI thread).
    cvr::TileModel Snapshot();
    OneServerDlg* TileAt(int index);
    int verticalPosition();
    bool sessionRunning() const { return sessionRunning_; }

    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    // Changes the selection of the entry at `index` by the model's `change` under the items lock;
    // when it changed, `show` gives the entry's tile (if it has one) its look and the panel syncs.
    bool ChangeSelection(int index, bool (cvr::TileModel::*change)(int),
                         const std::function<void(OneServerDlg&)>& show);
    // Stores `typed` for the entry at `index` by the model's `save` and shows its tile as normal;
    // the store gets the record as a new one when `added`, else as a change.
    bool StoreExisting(ServerInfo (cvr::TileModel::*save)(int, ServerInfo), int index,
                       const ServerInfo& typed, bool added);
    struct Windows {
        OneServerDlg* tile = nullptr;
        ITileEditor* editor = nullptr;
    };
    class ItemsLock {
    public:
        explicit ItemsLock(CCustomScrollWnd* panel) : lock_(&panel->itemsLock_) {
            EnterCriticalSection(lock_);
        }
        ~ItemsLock() { LeaveCriticalSection(lock_); }
        ItemsLock(const ItemsLock&) = delete;
        ItemsLock& operator=(const ItemsLock&) = delete;

    private:
        CRITICAL_SECTION* lock_;
    };

    // Gives every entry its windows, index and look, drops the windows of entries that went,
    // then lays the panel out. UI thread; takes the items lock.
    void Sync(bool layout = true);
    Windows MakeWindows(int index);
    void DestroyWindows(Windows& windows);
    void ApplyLook(const cvr::TileEntry& entry, Windows& windows, bool fresh);
    void Place();
    void OnVScroll(int code);
    bool OnMouseWheel(int delta);
    void OnPaint();
    void PrepareBackground(HDC reference);
    void ApplyStoreUpdates(const std::vector<cvr::StoreUpdate>& updates);
    void SendToList(WPARAM code, LPARAM lparam);
    void PostToList(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    std::u16string Shown(const std::u16string& address) const;
    void StoreWanIpList(const std::u16string& uuid, const address_list::WanAddress& wan);

    CRITICAL_SECTION itemsLock_;
    CRITICAL_SECTION scrollLock_;
    bool locksReady_ = false;
    cvr::TileModel model_;
    std::map<int, Windows> windows_;       // by entry key
    std::map<int, cvr::TileEntry> shown_;  // the look last applied, by entry key
    Windows newWindows_;
    int horizontalUnit_ = 1;
    int verticalUnit_ = 1;
    int totalRows_ = 1;
    bool backgroundOn_ = false;
    SkinBackground background_;  // the picture, or the caller's context
    MemoryDC backgroundMemory_;  // the background at the panel's size
    bool backgroundReady_ = false;
    std::u16string account_;
    bool sessionRunning_ = false;
    CWanIpLists wanLists_;
};
