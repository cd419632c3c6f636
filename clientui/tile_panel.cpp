/*
 * Keeps the windows of a scrolling column of computers in step with a list of entries. Changes go
 * into model_ under the items lock; Sync then matches windows_ to the model by entry key,
 * ApplyLook passes on just the fields that differ from the copy in shown_, and LayoutTiles has
 * Place position the rows. The scroll position lives in the window's own scroll bar, which the
 * layout and the scroll handlers read back after setting. Tiles and editor panes are owned here,
 * and the list window hears of events through messages to the parent.
 */
#include "clientui/tile_panel.h"

#include <algorithm>

#include "clientui/server_list_codes.h"
#include "clientui/tile.h"
#include "compat/utf8/portable/utf8.h"
#include "core/scoped_win.h"
#include "res/server_list_ids.h"

using cvr::TileEntry;

namespace {

// While this is null MakeWindows creates tiles alone and AddNewComputer refuses. Windows are made
// once per entry, so a factory set later gives no editor to entries that already have theirs.
TileEditorFactory g_editorFactory = nullptr;

// The cast works because char16_t and WCHAR are both 16 bits wide on Windows. The length is passed
// along, so the copy does not depend on the terminator.
CString Wide(const std::u16string& text) {
    return CString(reinterpret_cast<const WCHAR*>(text.c_str()), int(text.size()));
}

SCROLLINFO ScrollInfo(UINT mask) {
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    return info;
}

}  // namespace

void SetTileEditorFactory(TileEditorFactory factory) {
    g_editorFactory = factory;
}

// The locks come first because the callback ends in StoreWanIpList, which takes the items lock.
CCustomScrollWnd::CCustomScrollWnd() {
    InitLocks();
    wanLists_.SetStoredCallback(
        [this](const std::u16string& uuid, const address_list::WanAddress& wan) {
            StoreWanIpList(uuid, wan);
        });
}

CCustomScrollWnd::~CCustomScrollWnd() {
    // The window has to go while the object is still a CCustomScrollWnd. In the base destructor a
    // virtual call would no longer reach this class's WindowProc, and its WM_DESTROY case is what
    // frees the tiles.
    if (m_hWnd) {
        DestroyWindow();
    }
    wanLists_.StopWanIpListThreads();  // before the items lock goes
    // If InitLocks failed, neither section exists and deleting them would be undefined.
    if (locksReady_) {
        DeleteCriticalSection(&itemsLock_);
        DeleteCriticalSection(&scrollLock_);
    }
}

// Returns 0 when both locks exist, also on a repeated call, and -1 on failure. locksReady_ is set
// after both succeed, so it never stands for half a pair.
int CCustomScrollWnd::InitLocks() {
    if (locksReady_) {
        return 0;
    }
    if (!InitializeCriticalSectionAndSpinCount(&itemsLock_, 0x80000400)) {
        return -1;
    }
    if (!InitializeCriticalSectionAndSpinCount(&scrollLock_, 0x80000400)) {
        // Undoing the first section leaves nothing behind, so a later call can start over.
        DeleteCriticalSection(&itemsLock_);
        return -1;
    }
    locksReady_ = true;
    return 0;
}

BOOL CCustomScrollWnd::CreatePanel(const RECT& rect, CWnd* parent, UINT id) {
    static const WCHAR kClass[] = L"CvrTilePanel";
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // The class is registered by the first panel and found by later ones. After a failed lookup
    // the structure is cleared again before it is filled in, so the fields not set below are zero,
    // the background brush among them.
    if (!GetClassInfoExW(AfxGetInstanceHandle(), kClass, &wc)) {
        wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);
    }
    return CreateEx(0, kClass, L"custom scroll",
                    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN, rect, parent, id);
}

void CCustomScrollWnd::SetBackgroundPicture() {
    backgroundOn_ = true;
    background_.SetImage(0, IDP_SERVER_LIST_BACKGROUND, 0, 0);
    backgroundReady_ = false;
}

BOOL CCustomScrollWnd::SetBackgroundDC(BOOL relative, CDC* dc, int x, int y) {
    backgroundOn_ = true;
    background_.SetContext(dc ? dc->m_hDC : nullptr, relative ? 1 : 0, x, y);
    backgroundReady_ = false;
    if (m_hWnd) {
        Invalidate(FALSE);
    }
    return TRUE;
}

// The model is replaced by one built from the domain alone, so entries already in it are lost. Set
// the domain before loading tiles.
void CCustomScrollWnd::SetServiceDomain(const std::u16string& domain) {
    ItemsLock lock(this);
    model_ = cvr::TileModel(domain);
}

std::u16string CCustomScrollWnd::Shown(const std::u16string& address) const {
    return cvr::DisplayAddress(address, model_.serviceDomain());
}

// An open new entry adds to the count only when it has an editor, the same condition Place uses to
// show it.
int CCustomScrollWnd::TotalRows() {
    ItemsLock lock(this);
    std::vector<int> states;
    for (const TileEntry& e : model_.entries()) {
        states.push_back(e.state);
    }
    return cvr::TotalRows(states, model_.newEntryOpen() && newWindows_.editor);
}

int CCustomScrollWnd::verticalPosition() {
    SCROLLINFO info = ScrollInfo(SIF_ALL);
    ::GetScrollInfo(m_hWnd, SB_VERT, &info);
    return info.nPos;
}

// The range is inclusive, so 8 rows give 0 to 7. The position goes back to the top, but no tile
// moves here: that is left to Place, which reads the position from the scroll bar.
void CCustomScrollWnd::UpdateScrollBars() {
    CRect window;
    GetWindowRect(&window);
    SCROLLINFO v = ScrollInfo(SIF_ALL);
    v.nMin = 0;
    v.nMax = TotalRows() - 1;
    v.nPage = UINT(cvr::ScrollPage(window.Height(), verticalUnit_));
    v.nPos = 0;
    ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);
}

// Turns the scroll bar's position and page into window positions and shows either the tile or the
// editor of each entry. It also sets totalRows_, which LayoutTiles needs for the new range.
void CCustomScrollWnd::Place() {
    SCROLLINFO v = ScrollInfo(SIF_ALL);
    ::GetScrollInfo(m_hWnd, SB_VERT, &v);
    CRect client;
    GetClientRect(&client);
    const int width = client.Width();
    ItemsLock lock(this);
    std::vector<int> states;
    for (const TileEntry& e : model_.entries()) {
        // An entry without an editor is never shown as one.
        const Windows* w = windows_.count(e.key) ? &windows_[e.key] : nullptr;
        // Each state but an editing one with a real editor becomes 0, so a selected tile is placed
        // just like a normal one. For example, a selected entry followed by one being edited is
        // passed on as 0, kEntryEditing.
        states.push_back(e.state == cvr::kEntryEditing && w && w->editor ? e.state : 0);
    }
    const bool newOpen = model_.newEntryOpen() && newWindows_.editor;
    totalRows_ = cvr::TotalRows(states, newOpen);
    const std::vector<cvr::Placement> places =
        cvr::PlaceEntries(states, newOpen, model_.savedCount(), v.nPos, int(v.nPage));
    // Placements come in row order with the open new entry first. With it open, the first entry
    // takes places[1]; otherwise it takes places[0].
    size_t p = 0;
    if (newOpen) {
        const cvr::Placement& place = places[p++];
        CWnd* editor = newWindows_.editor->Window();
        newWindows_.editor->SetDarkSeparator(place.darkSeparator);
        editor->SetWindowPos(nullptr, 0, place.top, width, place.height,
                             SWP_NOZORDER | SWP_NOACTIVATE);
        editor->ShowWindow(SW_SHOW);
    }
    for (const TileEntry& e : model_.entries()) {
        const cvr::Placement& place = places[p++];
        Windows& w = windows_[e.key];
        // The editor is used without a null check because kEntryEditing was passed in above just
        // for entries that have one.
        if (place.editor) {
            w.editor->SetDarkSeparator(place.darkSeparator);
            w.editor->Window()->SetWindowPos(nullptr, 0, place.top, width, place.height,
                                             SWP_NOZORDER | SWP_NOACTIVATE);
            w.editor->Window()->ShowWindow(SW_SHOW);
            if (w.tile) {
                w.tile->ShowWindow(SW_HIDE);
            }
        } else if (w.tile) {
            w.tile->SetDarkSeparator(place.darkSeparator);
            w.tile->SetWindowPos(nullptr, 0, place.top, width, place.height,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
            w.tile->ShowWindow(SW_SHOW);
            if (w.editor) {
                w.editor->Window()->ShowWindow(SW_HIDE);
            }
        }
    }
}

void CCustomScrollWnd::ScrollTiles() {
    Place();
}

// Place runs first because the range below is computed from the totalRows_ it leaves behind.
// Before the window exists there is nothing to lay out.
void CCustomScrollWnd::LayoutTiles() {
    if (!m_hWnd) {
        return;
    }
    Place();
    SCROLLINFO v = ScrollInfo(SIF_ALL);
    ::GetScrollInfo(m_hWnd, SB_VERT, &v);
    v.fMask = SIF_RANGE | SIF_PAGE;
    v.nMin = 0;
    v.nMax = totalRows_ - 1;
    ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);
    v.fMask = SIF_ALL;
    ::GetScrollInfo(m_hWnd, SB_VERT, &v);
    // The view reaching past the last row goes back one row per layout.
    if (cvr::ViewPastLastRow(int(v.nPage), v.nMax, v.nPos)) {
        // Windows limits the position to the range, so the result is read back and compared. From
        // position 1 the step reaches 0 and the tiles move; from 0 the requested -1 is held at 0
        // and nothing happens.
        const int before = v.nPos;
        v.fMask = SIF_POS;
        v.nPos = before - 1;
        ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);
        v.fMask = SIF_ALL;
        ::GetScrollInfo(m_hWnd, SB_VERT, &v);
        if (v.nPos != before) {
            ScrollTiles();
            UpdateWindow();
        }
    }
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

// Either pointer of the result may be null, and callers have to check. The objects belong to
// whoever keeps the result and are freed by DestroyWindows.
CCustomScrollWnd::Windows CCustomScrollWnd::MakeWindows(int index) {
    Windows w;
    OneServerDlg* tile = new OneServerDlg();
    if (tile->Create(IDD_SERVER_TILE, index, this)) {
        w.tile = tile;
    } else {
        OutputDebugStringW(L"OneServerDlg was created failed");
        delete tile;
    }
    if (g_editorFactory) {
        w.editor = g_editorFactory(this, index);
        // An editor whose window could not be made is dropped at once, since Place and BeginEdit
        // use Window() of a non-null editor unchecked.
        if (w.editor && !w.editor->Window()) {
            OutputDebugStringW(L"OneServerDlg was created failed");
            delete w.editor;
            w.editor = nullptr;
        }
    }
    return w;
}

// Each window is destroyed before its object is deleted. The pointers are cleared through the
// reference, so a second call on the same pair does nothing; WM_DESTROY relies on this when the
// new entry was already discarded.
void CCustomScrollWnd::DestroyWindows(Windows& w) {
    if (w.tile) {
        w.tile->ShowWindow(SW_HIDE);
        w.tile->DestroyWindow();
        delete w.tile;
        w.tile = nullptr;
    }
    if (w.editor) {
        if (w.editor->Window()) {
            w.editor->Window()->ShowWindow(SW_HIDE);
            w.editor->Window()->DestroyWindow();
        }
        delete w.editor;
        w.editor = nullptr;
    }
}

// Compares the entry with the copy last applied and passes on just the differences, so an
// unchanged tile is left alone. Fresh windows have no earlier look and get everything.
void CCustomScrollWnd::ApplyLook(const TileEntry& e, Windows& w, bool fresh) {
    const auto it = shown_.find(e.key);
    const TileEntry* before = (fresh || it == shown_.end()) ? nullptr : &it->second;
    const std::u16string shown = Shown(e.address);
    if (w.tile) {
        OneServerDlg& tile = *w.tile;
        if (!before || before->name != e.name) {
            tile.SetName(Wide(e.name));
            tile.SetNameText(Wide(e.name));
        }
        // An entry with serverType 2 follows discovery even when it was not found by it, while the
        // discovered look below goes by origin alone.
        const bool follows = e.origin == cvr::kOriginFound || e.serverType == 2;
        const bool found = e.origin == cvr::kOriginFound;
        if (!before || before->internet != e.internet || before->online != e.online ||
            before->address != e.address || before->origin != e.origin ||
            before->serverType != e.serverType) {
            tile.SetInternet(e.internet);
            tile.SetFollowsDiscovery(follows);
            tile.SetAddress(Wide(e.address));
            tile.SetDiscovered(found);
            tile.SetAddressText(Wide(shown));
            tile.SetOnline(e.internet, e.online);
        }
        if (!before || before->state != e.state) {
            if (e.state == cvr::kEntrySelected) {
                tile.SetVisualState(OneServerDlg::kSelected);
            } else if (tile.visualState() == OneServerDlg::kSelected) {
                // Only the selected look is taken back. A tile showing another look, such as
                // hover, keeps it when the entry's state changes to something other than selected.
                tile.ShowNormal();
            }
        }
    }
    if (w.editor && (!before || before->online != e.online || before->internet != e.internet ||
                     before->address != e.address || before->name != e.name)) {
        w.editor->SetOnline(e.internet, e.online);
        // Load overwrites the fields, so an entry being edited would lose what the user has typed.
        // Its online state is still updated.
        if (e.state != cvr::kEntryEditing) {
            w.editor->Load(e, shown, e.origin == cvr::kOriginFound ? 1 : 0);
        }
    }
    // This comes last because before points into shown_; storing the entry earlier would make each
    // comparison above see equal values.
    shown_[e.key] = e;
}

// Windows are matched by key and not by position, so a tile survives when entries before it come
// or go. ChangeSelection passes false for layout because selection does not affect where rows are
// placed.
void CCustomScrollWnd::Sync(bool layout) {
    {
        ItemsLock lock(this);
        // Windows of entries that went.
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (model_.IndexOfKey(it->first) < 0) {
                DestroyWindows(it->second);
                shown_.erase(it->first);
                it = windows_.erase(it);
            } else {
                ++it;
            }
        }
        for (int i = 0; i < model_.size(); ++i) {
            const TileEntry& e = *model_.At(i);
            const bool fresh = windows_.count(e.key) == 0;
            if (fresh) {
                windows_[e.key] = MakeWindows(i);
            }
            Windows& w = windows_[e.key];
            // Positions shift when entries go: with entry 1 removed, the former entry 2 becomes 1.
            // The tile reports clicks by this index, so it is refreshed on each pass.
            if (w.tile) {
                w.tile->SetIndex(i);
            }
            if (w.editor) {
                w.editor->SetIndex(i);
            }
            ApplyLook(e, w, fresh);
        }
    }
    if (layout) {
        LayoutTiles();
    }
}

void CCustomScrollWnd::LoadSavedTiles(const std::vector<ServerInfo>& list) {
    {
        ItemsLock lock(this);
        model_.LoadSaved(list);
    }
    Sync();
}

// Leaves newWindows_ alone; a caller that is closing the panel destroys that pair separately. No
// layout follows.
void CCustomScrollWnd::RemoveAllTiles() {
    ItemsLock lock(this);
    model_.RemoveAll();
    for (auto& entry : windows_) {
        DestroyWindows(entry.second);
    }
    windows_.clear();
    shown_.clear();
}

int CCustomScrollWnd::GetItemOrigin(int index) {
    ItemsLock lock(this);
    return model_.GetItemOrigin(index);
}

int CCustomScrollWnd::GetItemState(int index) {
    ItemsLock lock(this);
    return model_.GetItemState(index);
}

// Returns a copy, so the caller can read it without the lock and does not see later changes.
cvr::TileModel CCustomScrollWnd::Snapshot() {
    ItemsLock lock(this);
    return model_;
}

OneServerDlg* CCustomScrollWnd::TileAt(int index) {
    ItemsLock lock(this);
    const TileEntry* e = model_.At(index);
    // The presence check matters: windows_[] on an unknown key would insert an empty pair, and
    // Sync, which takes a key in the map to mean that windows were made, would never create them.
    if (!e || !windows_.count(e->key)) {
        return nullptr;
    }
    return windows_[e->key].tile;
}

ITileEditor* CCustomScrollWnd::EditorAt(int index) {
    ItemsLock lock(this);
    if (index == -1) {
        return newWindows_.editor;
    }
    const TileEntry* e = model_.At(index);
    if (!e || !windows_.count(e->key)) {
        return nullptr;
    }
    return windows_[e->key].editor;
}

void CCustomScrollWnd::RefreshWanIpListOf(const std::u16string& address) {
    std::u16string uuid;
    {
        ItemsLock lock(this);
        const TileEntry* found = nullptr;
        for (const TileEntry& e : model_.entries()) {
            if (e.internet == 1 && cvr::EqualsIgnoreCase(e.address, address)) {
                found = &e;
                break;
            }
        }
        if (!found || found->uuid.empty()) {
            return;
        }
        // The UUID is copied because found points into the model and must not be used once the
        // lock is released, which happens before the worker is started.
        uuid = found->uuid;
    }
    wanLists_.RefreshWanIpList(wanLists_.Track(address, uuid));
}

bool CCustomScrollWnd::InternetEntryOnline(const cvr::FoundComputer& found) {
    ItemsLock lock(this);
    for (const TileEntry& e : model_.entries()) {
        // An empty id is not compared, as it would equal the empty uuid of an entry that has none
        // and report the wrong computer as online.
        if (e.internet == 1 && e.online &&
            (cvr::EqualsIgnoreCase(e.address, found.address) ||
             (!found.id.empty() && cvr::EqualsIgnoreCase(e.uuid, found.id)))) {
            return true;
        }
    }
    return false;
}

void CCustomScrollWnd::RefreshWanIpLists() {
    ItemsLock lock(this);
    for (const TileEntry& e : model_.entries()) {
        // Entries without a UUID are skipped, since StoreWanIpList finds the entry for a result by
        // its UUID.
        if (e.internet == 1 && !e.uuid.empty()) {
            wanLists_.Track(e.address, e.uuid);
        }
    }
    wanLists_.RefreshWanIpLists();
}

// Looks the entry up again by UUID because positions may have changed since the request. A result
// whose entry is gone is dropped, and if several internet entries share the UUID each gets the
// addresses.
void CCustomScrollWnd::StoreWanIpList(const std::u16string& uuid,
                                      const address_list::WanAddress& wan) {
    ItemsLock lock(this);
    for (int i = 0; i < model_.size(); ++i) {
        TileEntry& e = *model_.At(i);
        if (e.internet == 1 && cvr::EqualsIgnoreCase(e.uuid, uuid)) {
            e.wanIp = utf8::ToUtf16(wan.ip);
            e.wanPortA = utf8::ToUtf16(wan.portA);
            e.wanPortB = utf8::ToUtf16(wan.portB);
            e.wanPortC = utf8::ToUtf16(wan.portC);
        }
    }
}

bool CCustomScrollWnd::AddNewComputer() {
    if (!g_editorFactory) {
        return false;  // nothing to type into
    }
    {
        ItemsLock lock(this);
        model_.OpenNewEntry();
    }
    newWindows_ = MakeWindows(-1);
    if (newWindows_.editor) {
        newWindows_.editor->SetOnline(0, false);
        newWindows_.editor->Load(model_.newEntry(), std::u16string(), 2);
    }
    // The new entry appears only as an editor, so its tile stays hidden.
    if (newWindows_.tile) {
        newWindows_.tile->ShowWindow(SW_HIDE);
    }
    LayoutTiles();
    // The first layout used the old scroll position, which may leave the new pane above the view.
    // Going to position 0 and placing again brings it into sight as the first row.
    SCROLLINFO v = ScrollInfo(SIF_POS);
    v.nPos = 0;
    ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);
    ScrollTiles();
    UpdateWindow();
    return true;
}

// The model is closed and the windows are destroyed before the layout, so Place no longer counts
// the row and the scroll range shrinks with it.
bool CCustomScrollWnd::DiscardNewEntry() {
    {
        ItemsLock lock(this);
        model_.CloseEditor(-1);
    }
    DestroyWindows(newWindows_);
    LayoutTiles();
    return true;
}

bool CCustomScrollWnd::ChangeSelection(int index, bool (cvr::TileModel::*change)(int),
                                       const std::function<void(OneServerDlg&)>& show) {
    bool done;
    {
        ItemsLock lock(this);
        done = (model_.*change)(index);
    }
    if (done) {
        // The lock is already released here. The tile gets its look directly because the Connect
        // button choice is not part of the entry and ApplyLook cannot know it; Sync then updates
        // other tiles whose state changed and records the new states.
        OneServerDlg* tile = TileAt(index);
        if (tile) {
            show(*tile);
        }
        Sync(false);
    }
    return done;
}

bool CCustomScrollWnd::SelectTile(int index, bool showConnect) {
    return ChangeSelection(index, &cvr::TileModel::SelectTile,
                           [showConnect](OneServerDlg& tile) { tile.ShowSelected(showConnect); });
}

bool CCustomScrollWnd::UnselectTile(int index) {
    return ChangeSelection(index, &cvr::TileModel::UnselectTile,
                           [](OneServerDlg& tile) { tile.ShowNormal(); });
}

void CCustomScrollWnd::BeginEdit(int index) {
    ITileEditor* editor = nullptr;
    {
        ItemsLock lock(this);
        const TileEntry* e = model_.At(index);
        // Without an editor the model is left unchanged, so no entry enters the editing state with
        // nothing to show for it.
        if (!e || !windows_.count(e->key) || !windows_[e->key].editor) {
            return;
        }
        editor = windows_[e->key].editor;
        model_.BeginEdit(index);
    }
    editor->BeginEdit();
    LayoutTiles();
    CRect rect;
    // The pane's position is known only after the layout. It is converted from screen to client
    // coordinates, and when its lower edge lies below the panel the view moves down by one line
    // step.
    editor->Window()->GetWindowRect(&rect);
    ScreenToClient(&rect);
    if (rect.bottom > cvr::kPanelHeight) {
        OnVScroll(SB_LINEDOWN);
    }
}

void CCustomScrollWnd::CloseEditor(int index) {
    if (index == -1) {
        DiscardNewEntry();
        return;
    }
    {
        ItemsLock lock(this);
        model_.CloseEditor(index);
        const TileEntry* e = model_.At(index);
        if (e && windows_.count(e->key) && windows_[e->key].editor) {
            // Loading the stored entry throws away unsaved text. It has to be done here because
            // the Sync below reloads an editor only when the entry itself changed, and typing does
            // not change it.
            windows_[e->key].editor->Load(*e, Shown(e->address),
                                          e->origin == cvr::kOriginFound ? 1 : 0);
        }
    }
    Sync();
}

// Returns true when the panel is free for something else and false when ConfirmEditorLeave
// refuses, in which case the editor stays open. A mere selection is taken back without a question
// or a message to the list.
bool CCustomScrollWnd::EndEditing(bool* storedNew) {
    int mode, index;
    {
        // Mode and index are read together so that they belong to the same moment. The lock is
        // released before ConfirmEditorLeave, which may wait for the user.
        ItemsLock lock(this);
        mode = model_.mode();
        index = model_.currentIndex();
    }
    if (mode == cvr::kPanelIdle) {
        return true;
    }
    if (mode == cvr::kPanelSelected) {
        UnselectTile(index);
        return true;
    }
    if (!ConfirmEditorLeave(index, storedNew)) {
        return false;
    }
    CloseEditor(index);
    SendToList(SLN_EDITING_ENDED, index);
    return true;
}

// Waits until the list window has handled the message, so the list may call back into the panel
// before this returns.
void CCustomScrollWnd::SendToList(WPARAM code, LPARAM lparam) {
    CWnd* list = GetParent();
    if (list) {
        ::SendMessageW(list->m_hWnd, WM_USER, code, lparam);
    }
}

// Queues the message and returns at once, so anything lparam points to must live until the list
// window handles it.
void CCustomScrollWnd::PostToList(UINT message, WPARAM wparam, LPARAM lparam) {
    CWnd* list = GetParent();
    if (list) {
        ::PostMessageW(list->m_hWnd, message, wparam, lparam);
    }
}

void CCustomScrollWnd::OnVScroll(int code) {
    SCROLLINFO v = ScrollInfo(SIF_ALL);
    ::GetScrollInfo(m_hWnd, SB_VERT, &v);
    bool handled = false;
    const int delta = cvr::ScrollDelta(code, int(v.nPage), v.nPos, v.nTrackPos, &handled);
    if (!handled) {
        return;
    }
    const int before = v.nPos;
    v.fMask = SIF_POS;
    v.nPos = before + delta;
    ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);
    // Windows keeps the position within the range, so the value is read back. A line down at the
    // last position returns the same number, and nothing is moved or redrawn.
    v.fMask = SIF_ALL;
    ::GetScrollInfo(m_hWnd, SB_VERT, &v);
    if (v.nPos != before) {
        ScrollTiles();
        UpdateWindow();
    }
}

// Translates the wheel into scroll bar steps and runs each through OnVScroll, so the limits are
// the same as for the scroll bar. False lets WindowProc hand the message to the base class.
bool CCustomScrollWnd::OnMouseWheel(int delta) {
    SCROLLINFO v = ScrollInfo(SIF_ALL);
    ::GetScrollInfo(m_hWnd, SB_VERT, &v);
    // This value stands if the system setting cannot be read.
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    const cvr::WheelSteps steps =
        cvr::WheelScroll(delta, verticalUnit_, int(lines), v.nMin, v.nMax);
    if (!steps.handled) {
        return false;
    }
    for (int i = 0; i < steps.count; ++i) {
        OnVScroll(steps.code);
    }
    return true;
}

// The background is rendered once into a memory context at the window's size: the picture (or
// the caller's context) from its offset, over the list's surface colour, which stays where there
// is no picture to be had; without a background the panel is white.
void CCustomScrollWnd::PrepareBackground(HDC reference) {
    if (backgroundReady_) {
        return;
    }
    CRect window;
    GetWindowRect(&window);
    // On failure backgroundReady_ stays false, so OnPaint copies nothing and the next paint tries
    // again.
    if (!backgroundMemory_.Create(reference, window.Width(), window.Height())) {
        return;
    }
    const CRect area(0, 0, window.Width(), window.Height());
    {
        // The inner block ends the brush's life as soon as the fill is done.
        const ScopedGdiObject<HBRUSH> fill(
            ::CreateSolidBrush(backgroundOn_ ? RGB(0xF3, 0xF5, 0xF7) : RGB(0xFF, 0xFF, 0xFF)));
        ::FillRect(backgroundMemory_.dc(), &area, fill.get());
    }
    if (backgroundOn_) {
        HDC client = ::GetDC(m_hWnd);
        background_.Draw(backgroundMemory_.dc(), client, window, window.Width(), window.Height());
        ::ReleaseDC(m_hWnd, client);
    }
    backgroundReady_ = true;
}

// BeginPaint and EndPaint have to run even when nothing is drawn, because they mark the area as
// painted; otherwise Windows would keep sending WM_PAINT.
void CCustomScrollWnd::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    int entries;
    {
        ItemsLock lock(this);
        entries = model_.size();
    }
    PrepareBackground(dc);
    // Five tiles cover the panel: nothing of it shows.
    if (entries < 5 && backgroundReady_) {
        CRect client;
        GetClientRect(&client);
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), backgroundMemory_.dc(), 0, 0, SRCCOPY);
    }
    ::EndPaint(m_hWnd, &paint);
}

LRESULT CCustomScrollWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_VSCROLL:
            // Only the scroll code is taken from the message. OnVScroll reads the thumb position
            // from the scroll bar, which is not limited to the 16 bits the message has for it.
            OnVScroll(LOWORD(wparam));
            return 0;
        case WM_MOUSEWHEEL:
            if (OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wparam))) {
                return TRUE;
            }
            break;
        case WM_SIZE: {
            LRESULT result = CWnd::WindowProc(message, wparam, lparam);
            backgroundReady_ = false;  // rendered again at the new size
            UpdateScrollBars();
            return result;
        }
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased without drawing, which avoids a flash before
            // OnPaint copies the finished picture.
            return TRUE;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORDLG:
            return 0;
        case WM_DESTROY:
            // The workers are stopped first because their results are written into the entries
            // removed next. The items lock is not held here, as a worker's callback may need it.
            // Child windows still exist during the parent's WM_DESTROY, so the tiles can be taken
            // down in order.
            wanLists_.StopWanIpListThreads();
            RemoveAllTiles();
            DestroyWindows(newWindows_);
            break;
        case WM_USER:
            if (wparam == SLN_PANEL_UPDATE_SCROLL) {
                EnterCriticalSection(&scrollLock_);
                UpdateScrollBars();
                LeaveCriticalSection(&scrollLock_);
                ::ScrollWindow(m_hWnd, 0, 0, nullptr, nullptr);
                return 0;
            }
            if (wparam == SLN_PANEL_ENABLE) {
                CWnd* list = GetParent();
                // The flag arrives in lparam and is passed on as the wparam of the list's own
                // message.
                if (list) {
                    ::SendMessageW(list->m_hWnd, ENABLE_DELETE_BUTTON_MSG, WPARAM(lparam), 0);
                }
                return 0;
            }
            break;
        default:
            break;
    }
    return CWnd::WindowProc(message, wparam, lparam);
}
