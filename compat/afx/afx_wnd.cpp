// CWnd: attaching, creation, message dispatch and reflection.
#include <vector>

#include "compat/afx/afx_internal.h"
#include "compat/afx/portable/window_place.h"

using namespace afx_internal;

// ---------------------------------------------------------------------------------------------
// CWnd

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The null handler marks the end of the table, and the null base map ends the walk in
    // CallMessageMaps. CWnd handles nothing through its map, so messages no derived class takes go
    // on to DefWindowProc.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

CWnd::~CWnd() {
    // Only the object registered for the window destroys it. The temporary objects made by
    // FromHandle are not in the permanent map, so freeing them leaves their windows alone.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        HWND hwnd = m_hWnd;
        // The old procedure is put back only while AfxWndProc is still the current one; if other
        // code has subclassed the window since, overwriting would cut that code out.
        if (m_pfnSuper &&
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &AfxWndProc) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        }
        // Detached first, so that the messages sent during destruction no longer find this
        // half-destroyed object in the map.
        Detach();
        ::DestroyWindow(hwnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    auto& map = State().permanent;
    auto found = map.find(hwnd);
    return found == map.end() ? nullptr : found->second;
}

// Gives the registered object if there is one, otherwise a temporary wrapper, shared by later
// calls for the same handle while it lives. Use the result at once and do not store it:
// AfxFreeTemporaryObjects runs from OnIdle and when a thread ends.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    if (CWnd* wnd = FromHandlePermanent(hwnd)) {
        return wnd;
    }
    auto& map = State().temporary_windows;
    auto found = map.find(hwnd);
    if (found == map.end()) {
        auto wnd = std::make_unique<CWnd>();
        wnd->m_hWnd = hwnd;
        found = map.emplace(hwnd, std::move(wnd)).first;
    }
    return found->second.get();
}

// Ties the handle to this object in the permanent map only; the window procedure stays as it is,
// which SubclassWindow changes. One object holds one handle, and a handle belongs to one permanent
// object, so a second Attach on either side fails.
BOOL CWnd::Attach(HWND hwnd) {
    if (!AFX_PRECONDITION(hwnd && !m_hWnd && !FromHandlePermanent(hwnd))) {
        return FALSE;
    }
    State().permanent[hwnd] = this;
    m_hWnd = hwnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (hwnd) {
        auto& map = State().permanent;
        auto found = map.find(hwnd);
        // A temporary object holds a handle without owning a map entry, so the entry is removed
        // only when it points to this object.
        if (found != map.end() && found->second == this) {
            map.erase(found);
        }
    }
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    // Attach comes before the procedure is swapped, so the handle already leads to this object
    // when AfxWndProc gets its first message.
    if (!::IsWindow(hwnd) || !Attach(hwnd)) {
        return FALSE;
    }
    PreSubclassWindow();
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // A window that already uses AfxWndProc keeps m_pfnSuper unchanged. Storing AfxWndProc there
    // would make DefWindowProc call back into it without end.
    if (old != &AfxWndProc) {
        m_pfnSuper = old;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    // A missing control gives a null handle, which SubclassWindow rejects through IsWindow.
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, int(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    // The procedure must be restored before Detach, which clears m_hWnd.
    if (m_pfnSuper) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        m_pfnSuper = nullptr;
    }
    return Detach();
}

BOOL CWnd::Create(LPCWSTR class_name, LPCWSTR window_name, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id) {
    return CreateEx(0, class_name, window_name, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, LPVOID param) {
    if (!AFX_PRECONDITION(!m_hWnd)) {
        return FALSE;
    }
    // CreateWindowExW takes the control id in its menu parameter for child windows. For other
    // windows `id` is ignored and no menu is passed.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(UINT_PTR(id)) : nullptr;
    AfxHookWindowCreate(this);
    HWND hwnd =
        ::CreateWindowExW(ex_style, class_name, window_name, style, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top,
                          parent ? parent->m_hWnd : nullptr, menu, AfxGetInstanceHandle(), param);
    AfxUnhookWindowCreate();
    // Nothing here stores the new handle: m_hWnd has to be set while CreateWindowExW runs, between
    // the hook and unhook calls. A window that was created but not bound to this object therefore
    // counts as a failure.
    return hwnd != nullptr && m_hWnd == hwnd;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) {
        return FALSE;
    }
    HWND hwnd = m_hWnd;
    // Looked up before the call, because destroying the window can change the map.
    BOOL attached = FromHandlePermanent(hwnd) == this;
    BOOL ok = ::DestroyWindow(hwnd);
    if (!attached) {
        m_hWnd = nullptr;  // a plain Attach: WM_NCDESTROY never reached us
    }
    return ok;
}

// The message maps get the first chance; only a message that OnWndMsg leaves unhandled reaches the
// default processing.
LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wparam, lparam, &result)) {
        result = DefWindowProc(message, wparam, lparam);
    }
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    // A subclassed window passes unhandled messages to its former procedure, which keeps a
    // standard control working. CallWindowProcW is required because the stored value may be a
    // handle rather than a plain function address.
    if (m_pfnSuper) {
        return CallWindowProcW(m_pfnSuper, m_hWnd, message, wparam, lparam);
    }
    return DefWindowProcW(m_hWnd, message, wparam, lparam);
}

// Repeats the default processing with the parameters recorded in State().current, so changes a
// handler made to its own copies have no effect here.
LRESULT CWnd::Default() {
    const MSG& current = State().current;
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

namespace {

// The id range is inclusive at both ends: an entry with nID 100 and nLastID 110 accepts 100 to
// 110. An entry for a single control needs the same id in both fields.
bool MatchesControl(const AFX_MSGMAP_ENTRY& entry, UINT code, UINT id) {
    return entry.nCode == code && id >= entry.nID && id <= entry.nLastID;
}

// The one walk over the message maps, from the most derived class to CWnd: calls the handler
// of every entry for `message` that `matches` accepts until one returns TRUE. With
// `first_decides` the first accepted entry's answer is final, TRUE or FALSE.
template <typename Matches>
BOOL CallMessageMaps(CWnd* wnd, const AFX_MSGMAP* map, UINT message, Matches matches,
                     bool first_decides, UINT handler_message, WPARAM wparam, LPARAM lparam,
                     LRESULT* result) {
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage != message || !matches(*entry)) {
                continue;
            }
            // The handler gets `handler_message`, which differs from the number looked up for
            // reflected messages: the map is searched for the reflected number, but the handler
            // sees the original.
            BOOL handled = entry->pfn(wnd, handler_message, wparam, lparam, result);
            if (handled || first_decides) {
                return handled;
            }
        }
    }
    return FALSE;
}

bool AnyEntry(const AFX_MSGMAP_ENTRY&) {
    return true;
}

}  // namespace

// Returns TRUE when the message was handled and writes `*result` only then. WM_COMMAND and
// WM_NOTIFY go to their own virtual methods and do not reach the general walk below, because their
// entries must also match a code and an id.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    LRESULT local = 0;
    if (message == WM_COMMAND) {
        if (OnCommand(wparam, lparam)) {
            *result = 1;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
        if (header && OnNotify(wparam, lparam, &local)) {
            *result = local;
            return TRUE;
        }
        return FALSE;
    }
    // Offer owner-draw requests and colour queries to the control's own object first.
    CWnd* child = nullptr;
    if (message == WM_DRAWITEM) {
        auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        // For menus hwndItem holds a menu handle rather than a window, so there is no control to
        // ask.
        if (item && item->CtlType != ODT_MENU) {
            child = FromHandlePermanent(item->hwndItem);
        }
    } else if (message == WM_MEASUREITEM) {
        auto* item = reinterpret_cast<const MEASUREITEMSTRUCT*>(lparam);
        if (item && item->CtlType != ODT_MENU) {
            // MEASUREITEMSTRUCT carries no window handle, so the control is found through its id.
            child = FromHandlePermanent(::GetDlgItem(m_hWnd, int(item->CtlID)));
        }
    } else if (message == WM_COMPAREITEM) {
        auto* item = reinterpret_cast<const COMPAREITEMSTRUCT*>(lparam);
        if (item) {
            child = FromHandlePermanent(item->hwndItem);
        }
    } else if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        child = FromHandlePermanent(reinterpret_cast<HWND>(lparam));
    }
    // The test against `this` keeps a window from reflecting a message to itself. If the control
    // declines, the walk over this window's own maps follows.
    if (child && child != this && child->OnChildNotify(message, wparam, lparam, &local)) {
        *result = local;
        return TRUE;
    }
    if (CallMessageMaps(this, GetMessageMap(), message, AnyEntry, false, message, wparam, lparam,
                        &local)) {
        *result = local;
        return TRUE;
    }
    return FALSE;
}

// Offers the command to the control's own object first, then to this window's maps. The control's
// id is in the low word and its code in the high word: 0x00010064 means id 100 with code 1 from a
// control, but code 0 from an accelerator.
BOOL CWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
    UINT id = LOWORD(wparam);
    HWND control = reinterpret_cast<HWND>(lparam);
    // Menus and accelerators (no control) count as plain commands.
    UINT code = control ? HIWORD(wparam) : 0;
    LRESULT local = 0;
    if (control) {
        CWnd* child = FromHandlePermanent(control);
        if (child && child != this && child->OnChildNotify(WM_COMMAND, wparam, lparam, &local)) {
            return TRUE;
        }
    }
    auto matches = [&](const AFX_MSGMAP_ENTRY& entry) { return MatchesControl(entry, code, id); };
    return CallMessageMaps(this, GetMessageMap(), WM_COMMAND, matches, false, WM_COMMAND, wparam,
                           lparam, &local);
}

BOOL CWnd::OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
    // The header is used without a null check, because OnWndMsg tests it before calling; any other
    // caller must do the same.
    CWnd* child = FromHandlePermanent(header->hwndFrom);
    if (child && child != this && child->OnChildNotify(WM_NOTIFY, wparam, lparam, result)) {
        return TRUE;
    }
    auto matches = [&](const AFX_MSGMAP_ENTRY& entry) {
        return MatchesControl(entry, header->code, UINT(header->idFrom));
    };
    return CallMessageMaps(this, GetMessageMap(), WM_NOTIFY, matches, false, WM_NOTIFY, wparam,
                           lparam, result);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    return ReflectChildNotify(message, wparam, lparam, result);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    // Reflected entries are stored under the message number plus WM_REFLECT_BASE, so a control's
    // handlers for its own notifications stay apart from those for its children's.
    UINT reflected = WM_REFLECT_BASE + message;
    LRESULT local = 0;
    // Ids are not compared, since the notification already belongs to this control. Only commands
    // and notifications carry a code to match; the other reflected messages accept the first
    // entry.
    auto matches = [&](const AFX_MSGMAP_ENTRY& entry) {
        if (message == WM_COMMAND) {
            return entry.nCode == HIWORD(wparam);
        }
        if (message == WM_NOTIFY) {
            return entry.nCode == reinterpret_cast<const NMHDR*>(lparam)->code;
        }
        return true;
    };
    // A matching entry decides: TRUE consumes the notification, FALSE (the _EX forms) lets the
    // parent handle it too.
    BOOL handled = CallMessageMaps(this, GetMessageMap(), reflected, matches, true, message, wparam,
                                   lparam, &local);
    if (handled && result) {
        *result = local;
    }
    return handled;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
    // Goes from the window that gets the message outward, so the innermost object decides first.
    // `stop` is offered the message too before the walk ends; the limit matters because GetParent
    // returns the owner of a top-level popup and would lead on into another window.
    for (HWND hwnd = msg->hwnd; hwnd; hwnd = ::GetParent(hwnd)) {
        CWnd* wnd = FromHandlePermanent(hwnd);
        if (wnd && wnd->PreTranslateMessage(msg)) {
            return TRUE;
        }
        if (hwnd == stop) {
            break;
        }
    }
    return FALSE;
}

// TRUE moves data from the controls to the members, FALSE the other way. Failure is reported
// through the exchange object's m_bFailed.
BOOL CWnd::UpdateData(BOOL save) {
    CDataExchange exchange(this, save);
    DoDataExchange(&exchange);
    return !exchange.m_bFailed;
}

void CWnd::GetWindowText(CString& out) const {
    int length = ::GetWindowTextLengthW(m_hWnd);
    CString text;
    // The extra character is room for the NUL, which GetWindowTextW writes but does not count:
    // "abc" needs 4, reports 3 and is cut back to 3. The reported length may also exceed the real
    // text, so the copied count decides.
    LPWSTR buffer = text.GetBufferSetLength(length + 1);
    int copied = ::GetWindowTextW(m_hWnd, buffer, length + 1);
    text.ReleaseBuffer(copied < 0 ? 0 : copied);
    out = text;
}

int CWnd::GetDlgItemText(int id, CString& out) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    if (!item) {
        // A missing control clears `out`, so old text does not survive; the result 0 is the same
        // as for an empty control.
        out.Empty();
        return 0;
    }
    FromHandle(item)->GetWindowText(out);
    return out.GetLength();
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    DWORD style = GetStyle();
    // Removal comes first, so a bit in both masks ends up set: style 6 with remove 2 and add 1
    // becomes 5. FALSE only means that nothing changed.
    DWORD changed = (style & ~remove) | add;
    if (style == changed) {
        return FALSE;
    }
    ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(changed));
    // The window caches frame data, so a change to its borders needs SWP_FRAMECHANGED in `flags`
    // to show. With 0 only the style bits are written.
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}

// Works like ModifyStyle, but on the extended style bits.
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
    DWORD style = GetExStyle();
    DWORD changed = (style & ~remove) | add;
    if (style == changed) {
        return FALSE;
    }
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, LONG(changed));
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}

void CWnd::CenterWindow(CWnd* alternate) {
    CRect centre;
    CRect area;
    HWND around = alternate ? alternate->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimized window gives no useful position on the screen, so the work area serves
    // as the centre instead.
    if (around && ::IsWindowVisible(around) && !::IsIconic(around)) {
        ::GetWindowRect(around, &centre);
        // The work area of the monitor the window centred on lies on (mostly), so that a window
        // partly off the screen never takes the centred one with it.
        MONITORINFO monitor = {};
        // GetMonitorInfoW fails unless the size is filled in first.
        monitor.cbSize = sizeof(monitor);
        if (::GetMonitorInfoW(::MonitorFromWindow(around, MONITOR_DEFAULTTONEAREST), &monitor)) {
            area = monitor.rcWork;
        } else {
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        }
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        centre = area;
    }
    CRect self;
    GetWindowRect(&self);
    // Half of the spare width goes to the left: a 200 wide window over one spanning 100 to 500
    // lands at 100 + (400 - 200) / 2 = 200. Only child windows use this result; the others take
    // theirs from CentredInside.
    int x = centre.left + (centre.Width() - self.Width()) / 2;
    int y = centre.top + (centre.Height() - self.Height()) / 2;
    if (GetStyle() & WS_CHILD) {
        // SetWindowPos places a child relative to its parent's client area, while the position so
        // far is in screen coordinates.
        POINT p = {x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x;
        y = p.y;
    } else {
        const afx_place::Point at = afx_place::CentredInside(
            {centre.left, centre.top, centre.right, centre.bottom}, self.Width(), self.Height(),
            {area.left, area.top, area.right, area.bottom});
        x = at.x;
        y = at.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
