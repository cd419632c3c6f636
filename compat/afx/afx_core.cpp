// Windows, message dispatch, dialogs and the per-thread state of the framework.
#include <unordered_map>
#include <vector>

#include "compat/afx/afxwin.h"

const CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), nullptr, nullptr};
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)
IMPLEMENT_DYNAMIC(CWinAppEx, CWinApp)

// ---------------------------------------------------------------------------------------------
// Per-thread state

struct AfxThreadState {
    // Windows bound to the program's own objects, entered by CWnd::Attach and erased by
    // CWnd::Detach; the objects are not owned. The state is per thread, so a lookup from another
    // thread finds nothing.
    std::unordered_map<HWND, CWnd*> permanent;
    // Wrappers made on demand for handles without an object. These three maps own the wrappers but
    // not the handles behind them.
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary_windows;
    std::unordered_map<HDC, std::unique_ptr<CDC>> temporary_dcs;
    std::unordered_map<HGDIOBJ, std::unique_ptr<CGdiObject>> temporary_objects;
    HHOOK cbt_hook = nullptr;
    // The object waiting for its window; null again as soon as CbtFilterHook has claimed it.
    CWnd* creating = nullptr;
    // The message AfxWndProc is handling now, kept so that CWnd::Default can pass it on without
    // arguments.
    MSG current = {};
    // Set by ThreadEntry and AfxWinMain. It stays null on threads started in other ways, where
    // AfxGetThread falls back to the application.
    CWinThread* thread = nullptr;

    // Each wrapper lets go of its handle before it is destroyed, or ~CDC would delete a context it
    // does not own. Clearing m_hWnd also keeps ~CWnd from calling State() while ~AfxThreadState is
    // running. Pointers to these wrappers dangle afterwards.
    void FreeTemporaries() {
        for (auto& entry : temporary_windows) {
            entry.second->m_hWnd = nullptr;
        }
        temporary_windows.clear();
        for (auto& entry : temporary_dcs) {
            entry.second->Detach();
        }
        temporary_dcs.clear();
        for (auto& entry : temporary_objects) {
            entry.second->Detach();
        }
        temporary_objects.clear();
    }
    ~AfxThreadState() {
        FreeTemporaries();
        if (cbt_hook) {
            UnhookWindowsHookEx(cbt_hook);
        }
    }
};

namespace {

AfxThreadState& State() {
    static thread_local AfxThreadState state;
    return state;
}

CWinApp* g_app = nullptr;
HINSTANCE g_resource = nullptr;

// Finds or makes the thread's wrapper for a GDI handle. Repeated calls give the same object until
// the temporaries are freed, so a caller must neither delete it nor keep it longer.
template <typename T>
T* TemporaryGdiObject(HGDIOBJ handle) {
    if (!handle) {
        return nullptr;
    }
    auto& map = State().temporary_objects;
    auto found = map.find(handle);
    if (found == map.end()) {
        auto object = std::make_unique<T>();
        object->m_hObject = handle;
        found = map.emplace(handle, std::move(object)).first;
    }
    found->second->m_hObject = handle;
    return static_cast<T*>(found->second.get());
}

// Called for CBT events of this thread while the hook is installed. HCBT_CREATEWND comes before
// the window gets its first message, so an object bound here sees WM_NCCREATE and WM_CREATE
// through AfxWndProc.
LRESULT CALLBACK CbtFilterHook(int code, WPARAM wparam, LPARAM lparam) {
    AfxThreadState& state = State();
    if (code == HCBT_CREATEWND && state.creating) {
        CWnd* wnd = state.creating;
        // Cleared first so that only one window is bound; a dialog's controls, created while the
        // hook is still installed, pass by untouched.
        state.creating = nullptr;
        HWND hwnd = reinterpret_cast<HWND>(wparam);
        if (wnd->Attach(hwnd)) {
            wnd->PreSubclassWindow();
            auto old = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
            // AfxWndProc must not become its own super procedure, or DefWindowProc would call back
            // into it without end.
            if (old != &AfxWndProc) {
                wnd->m_pfnSuper = old;
            }
        }
    }
    return CallNextHookEx(state.cbt_hook, code, wparam, lparam);
}

INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM) {
    // Everything reaches the dialog's object through AfxWndProc first; what it hands on
    // (Default) gets the dialog manager's standard behaviour.
    return FALSE;
}

}  // namespace

void AfxFreeTemporaryObjects() {
    State().FreeTemporaries();
}

// Pair this with AfxUnhookWindowCreate around a single create call. The hook covers this thread
// alone, and one still installed is reused.
void AfxHookWindowCreate(CWnd* wnd) {
    AfxThreadState& state = State();
    if (!state.cbt_hook) {
        state.cbt_hook = SetWindowsHookExW(WH_CBT, CbtFilterHook, nullptr, GetCurrentThreadId());
    }
    state.creating = wnd;
}

// TRUE when the hook claimed the waiting object. Clearing `creating` matters after a failed
// creation, as a later window must not be bound to that object.
BOOL AfxUnhookWindowCreate() {
    AfxThreadState& state = State();
    BOOL attached = state.creating == nullptr;
    state.creating = nullptr;
    if (state.cbt_hook) {
        UnhookWindowsHookEx(state.cbt_hook);
        state.cbt_hook = nullptr;
    }
    return attached;
}

// Entry point for the messages of subclassed windows. The permanent map turns the handle into its
// object; a handle already detached gets the system default.
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    AfxThreadState& state = State();
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // A handler can send messages that re-enter this function, so the outer message is saved and
    // put back. Otherwise Default() in the outer handler would pass on the inner message.
    MSG saved = state.current;
    state.current.hwnd = hwnd;
    state.current.message = message;
    state.current.wParam = wparam;
    state.current.lParam = lparam;
    LRESULT result = wnd->WindowProc(message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        // The window is gone: forget it and let the object clean up after itself.
        WNDPROC super = wnd->m_pfnSuper;
        // The old procedure goes back only if ours is still installed; a procedure that other code
        // put on top later keeps its place.
        if (super &&
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &AfxWndProc) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
        }
        // Detach comes before PostNcDestroy because an override of the latter may delete the
        // object. `wnd` must not be used after that call.
        wnd->Detach();
        wnd->m_pfnSuper = nullptr;
        wnd->PostNcDestroy();
    }
    state.current = saved;
    return result;
}

// ---------------------------------------------------------------------------------------------
// GDI objects and device contexts

BOOL CGdiObject::Attach(HGDIOBJ object) {
    // A null handle, such as the result of a failed create call, leaves the present object alone.
    // Otherwise the old object is deleted first and the new one is owned from here on, so do not
    // pass the handle already held.
    if (!object) {
        return FALSE;
    }
    DeleteObject();
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) {
        return FALSE;
    }
    BOOL ok = ::DeleteObject(Detach());
    return ok;
}

CBitmap* CBitmap::FromHandle(HBITMAP bitmap) {
    return TemporaryGdiObject<CBitmap>(bitmap);
}
CFont* CFont::FromHandle(HFONT font) {
    return TemporaryGdiObject<CFont>(font);
}
CBrush* CBrush::FromHandle(HBRUSH brush) {
    return TemporaryGdiObject<CBrush>(brush);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

BOOL CBitmap::LoadBitmap(UINT id) {
    return Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id)));
}

BOOL CFont::CreatePointFont(int tenths, LPCWSTR face, CDC* dc) {
    LOGFONTW font = {};
    HDC screen = dc ? dc->m_hDC : ::GetDC(nullptr);
    // `tenths` counts tenths of a point and an inch has 72 points, hence 720: 90 at 96 DPI gives
    // 90 * 96 / 720 = 12. The minus sign asks for character height instead of cell height.
    font.lfHeight = -MulDiv(tenths, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
    if (!dc) {
        ::ReleaseDC(nullptr, screen);
    }
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, face ? face : L"", LF_FACESIZE);
    return CreateFontIndirect(&font);
}

// Deletes whatever handle is still held. Contexts from BeginPaint, GetDC or GetWindowDC must not
// be deleted, so the derived destructors, which run first, detach them.
CDC::~CDC() {
    if (m_hDC) {
        ::DeleteDC(Detach());
    }
}

CDC* CDC::FromHandle(HDC dc) {
    if (!dc) {
        return nullptr;
    }
    auto& map = State().temporary_dcs;
    auto found = map.find(dc);
    if (found == map.end()) {
        found = map.emplace(dc, std::make_unique<CDC>()).first;
    }
    found->second->m_hDC = dc;
    return found->second.get();
}

BOOL CDC::Attach(HDC dc) {
    if (!dc) {
        return FALSE;
    }
    DeleteDC();
    m_hDC = dc;
    return TRUE;
}

HDC CDC::Detach() {
    HDC dc = m_hDC;
    m_hDC = nullptr;
    return dc;
}

BOOL CDC::DeleteDC() {
    if (!m_hDC) {
        return FALSE;
    }
    return ::DeleteDC(Detach());
}

// Returns the bitmap selected before as a temporary wrapper, or null when GDI fails. Select it
// back before deleting your own bitmap and before the temporaries are freed.
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    return CBitmap::FromHandle(
        HBITMAP(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr)));
}
CFont* CDC::SelectObject(CFont* font) {
    return CFont::FromHandle(HFONT(::SelectObject(m_hDC, font ? font->m_hObject : nullptr)));
}
CBrush* CDC::SelectObject(CBrush* brush) {
    return CBrush::FromHandle(HBRUSH(::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr)));
}
CPen* CDC::SelectObject(CPen* pen) {
    return TemporaryGdiObject<CPen>(::SelectObject(m_hDC, pen ? pen->m_hObject : nullptr));
}
CGdiObject* CDC::SelectStockObject(int index) {
    return TemporaryGdiObject<CGdiObject>(::SelectObject(m_hDC, ::GetStockObject(index)));
}
CBitmap* CDC::GetCurrentBitmap() const {
    return CBitmap::FromHandle(HBITMAP(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

// With ETO_OPAQUE and no text, ExtTextOutW paints the rectangle in the background colour, so no
// brush is needed. The former colour is put back for later text output.
void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    COLORREF old = ::SetBkColor(m_hDC, colour);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

// BeginPaint marks the window as painted, so build this only while handling WM_PAINT. The handle
// is copied so that the destructor does not need the CWnd.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) {
    Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already released the context; without this, ~CDC would try to delete it.
    Detach();
}

// A null `wnd` gives a context for the whole screen.
CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
    Attach(::GetDC(m_hWnd));
}
CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
    Attach(::GetWindowDC(m_hWnd));
}
CWindowDC::~CWindowDC() {
    ::ReleaseDC(m_hWnd, Detach());
}

// ---------------------------------------------------------------------------------------------
// CWnd

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The entry with a null pfn ends the table, and the null base-map pointer ends the chain. The
    // search loops below rely on both.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

// Destroys the window only if this object is the one bound to it, so a temporary wrapper does not.
// The derived parts are already gone here, so the old procedure is restored and the object
// detached first; the window's last messages then no longer reach it.
CWnd::~CWnd() {
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        HWND hwnd = m_hWnd;
        if (m_pfnSuper &&
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &AfxWndProc) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        }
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

// Prefers the program's own object and otherwise gives a bare CWnd. Such a wrapper serves for
// calls on the handle, but it gets no messages and must not be kept once the temporaries are
// freed.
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

// Keeps handles and objects one to one: it fails if either already has a partner. Only the map
// changes here; messages reach the object once SubclassWindow or the creation hook has installed
// AfxWndProc.
BOOL CWnd::Attach(HWND hwnd) {
    if (!hwnd || m_hWnd || FromHandlePermanent(hwnd)) {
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
        // A temporary wrapper can hold the same handle, and its Detach must not unbind the real
        // object.
        if (found != map.end() && found->second == this) {
            map.erase(found);
        }
    }
    m_hWnd = nullptr;
    return hwnd;
}

// Takes over an existing window, such as a dialog control. Binding comes before the procedure
// swap, because AfxWndProc sends messages for an unknown handle to DefWindowProcW, past the
// window's real procedure.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!::IsWindow(hwnd) || !Attach(hwnd)) {
        return FALSE;
    }
    PreSubclassWindow();
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (old != &AfxWndProc) {
        m_pfnSuper = old;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, int(id))) : FALSE;
}

// Leaves the window alive and hands its handle to the caller. The old procedure is restored first,
// while m_hWnd is still set.
HWND CWnd::UnsubclassWindow() {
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
    if (m_hWnd) {
        return FALSE;
    }
    // CreateWindowExW takes a child's control ID in its menu parameter; for other windows `id` is
    // dropped.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(UINT_PTR(id)) : nullptr;
    AfxHookWindowCreate(this);
    HWND hwnd =
        ::CreateWindowExW(ex_style, class_name, window_name, style, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top,
                          parent ? parent->m_hWnd : nullptr, menu, AfxGetInstanceHandle(), param);
    AfxUnhookWindowCreate();
    // A window counts as created only if the hook also bound it to this object.
    return hwnd != nullptr && m_hWnd == hwnd;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) {
        return FALSE;
    }
    // Both values are read before the call, as WM_NCDESTROY can lead to a PostNcDestroy that
    // deletes this object. For a bound window no member is touched afterwards.
    HWND hwnd = m_hWnd;
    BOOL attached = FromHandlePermanent(hwnd) == this;
    BOOL ok = ::DestroyWindow(hwnd);
    if (!attached) {
        m_hWnd = nullptr;  // a plain Attach: WM_NCDESTROY never reached us
    }
    return ok;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wparam, lparam, &result)) {
        result = DefWindowProc(message, wparam, lparam);
    }
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    // For a subclassed control this is what keeps its built-in behaviour.
    if (m_pfnSuper) {
        return CallWindowProcW(m_pfnSuper, m_hWnd, message, wparam, lparam);
    }
    return DefWindowProcW(m_hWnd, message, wparam, lparam);
}

// Passes on the message in progress with its original arguments, so it makes sense only inside a
// message handler on this thread.
LRESULT CWnd::Default() {
    const MSG& current = State().current;
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

namespace {

// The ID range includes both ends: an entry from 100 to 102 takes 100, 101 and 102.
bool MatchesControl(const AFX_MSGMAP_ENTRY& entry, UINT code, UINT id) {
    return entry.nCode == code && id >= entry.nID && id <= entry.nLastID;
}

}  // namespace

// Commands and notifications have their own searches, a few requests are offered to the child
// control first, and the rest goes through the message maps. *result is written only when TRUE is
// returned.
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
        if (item && item->CtlType != ODT_MENU) {
            child = FromHandlePermanent(item->hwndItem);
        }
    } else if (message == WM_MEASUREITEM) {
        auto* item = reinterpret_cast<const MEASUREITEMSTRUCT*>(lparam);
        if (item && item->CtlType != ODT_MENU) {
            // This structure carries no window handle, so the control is looked up by its ID. If
            // no object is bound to it yet, this window's own maps get the request.
            child = FromHandlePermanent(::GetDlgItem(m_hWnd, int(item->CtlID)));
        }
    } else if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        child = FromHandlePermanent(reinterpret_cast<HWND>(lparam));
    }
    if (child && child != this && child->OnChildNotify(message, wparam, lparam, &local)) {
        *result = local;
        return TRUE;
    }
    // The search runs from the most derived class towards CWnd, so a derived handler wins. An
    // entry whose function returns FALSE does not end the search.
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage == message && entry->pfn(this, message, wparam, lparam, &local)) {
                *result = local;
                return TRUE;
            }
        }
    }
    return FALSE;
}

// The control's own object may consume the notification before this window's maps are searched. An
// accelerator has 1 in the high word, which would miss entries made for code 0, so the code is
// forced to 0.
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
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage == WM_COMMAND && MatchesControl(*entry, code, id) &&
                entry->pfn(this, WM_COMMAND, wparam, lparam, &local)) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

// lparam must not be null; OnWndMsg checks it. The sender's reflected entries come first, then
// this window's maps, matched on both code and control ID.
BOOL CWnd::OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
    CWnd* child = FromHandlePermanent(header->hwndFrom);
    if (child && child != this && child->OnChildNotify(WM_NOTIFY, wparam, lparam, result)) {
        return TRUE;
    }
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage == WM_NOTIFY &&
                MatchesControl(*entry, header->code, UINT(header->idFrom)) &&
                entry->pfn(this, WM_NOTIFY, wparam, lparam, result)) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    return ReflectChildNotify(message, wparam, lparam, result);
}

// Lets a control handle its own notifications. The message number is shifted by WM_REFLECT_BASE,
// which keeps such entries apart from those for messages sent to the control itself.
BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    UINT reflected = WM_REFLECT_BASE + message;
    LRESULT local = 0;
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage != reflected) {
                continue;
            }
            // IDs are not compared, since the notification already concerns this control; only the
            // code must fit.
            if (message == WM_COMMAND && entry->nCode != HIWORD(wparam)) {
                continue;
            }
            if (message == WM_NOTIFY &&
                entry->nCode != reinterpret_cast<const NMHDR*>(lparam)->code) {
                continue;
            }
            // A matching entry decides: TRUE consumes the notification, FALSE (the _EX forms)
            // lets the parent handle it too.
            BOOL handled = entry->pfn(this, message, wparam, lparam, &local);
            if (handled && result) {
                *result = local;
            }
            return handled;
        }
    }
    return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// Offers a message to each bound window from the target up through its parents, `stop` included,
// until one consumes it. This is how a dialog sees keys typed into its controls. A null msg->hwnd
// gives FALSE at once.
BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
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

// One DoDataExchange serves both directions: TRUE copies from controls to members, FALSE from
// members to controls. The result is FALSE if a step set m_bFailed.
BOOL CWnd::UpdateData(BOOL save) {
    CDataExchange exchange(this, save);
    DoDataExchange(&exchange);
    return !exchange.m_bFailed;
}

void CWnd::GetWindowText(CString& out) const {
    int length = ::GetWindowTextLengthW(m_hWnd);
    CString text;
    // One extra place is for the null that GetWindowTextW writes: "abc" needs 4, and ReleaseBuffer
    // cuts the string back to 3. The copied count decides, because the length asked for beforehand
    // may be larger than the real one.
    LPWSTR buffer = text.GetBufferSetLength(length + 1);
    int copied = ::GetWindowTextW(m_hWnd, buffer, length + 1);
    text.ReleaseBuffer(copied < 0 ? 0 : copied);
    out = text;
}

int CWnd::GetDlgItemText(int id, CString& out) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    if (!item) {
        out.Empty();
        return 0;
    }
    FromHandle(item)->GetWindowText(out);
    return out.GetLength();
}

// `remove` is applied before `add`, so a bit in both ends up set. FALSE means that the style was
// already as wanted. Pass SWP_FRAMECHANGED in `flags` when the frame must follow the new style.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    DWORD style = GetStyle();
    DWORD changed = (style & ~remove) | add;
    if (style == changed) {
        return FALSE;
    }
    ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(changed));
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}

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
    CRect area;
    HWND around = alternate ? alternate->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimised window is no useful place to centre on, so the primary monitor's work
    // area is used.
    if (around && ::IsWindowVisible(around) && !::IsIconic(around)) {
        ::GetWindowRect(around, &area);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    CRect self;
    GetWindowRect(&self);
    // Half of the spare space goes on each side: an area 1000 wide starting at 200 and a window
    // 400 wide give x = 200 + 300 = 500.
    int x = area.left + (area.Width() - self.Width()) / 2;
    int y = area.top + (area.Height() - self.Height()) / 2;
    // A child is positioned in its parent's client coordinates, while x and y are in screen
    // coordinates so far.
    if (GetStyle() & WS_CHILD) {
        POINT p = {x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x;
        y = p.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------------------------------------
// Data exchange

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // UpdateData runs this again on later exchanges; a control already bound is then left as it
    // is.
    if (control.m_hWnd) {
        return;
    }
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item || !control.SubclassWindow(item)) {
        dx->m_bFailed = TRUE;
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item) {
        dx->m_bFailed = TRUE;
        return;
    }
    if (dx->m_bSaveAndValidate) {
        CWnd::FromHandle(item)->GetWindowText(value);
    } else {
        ::SetWindowTextW(item, value);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item) {
        dx->m_bFailed = TRUE;
        return;
    }
    if (dx->m_bSaveAndValidate) {
        // A three-state box can also report 2 (BST_INDETERMINATE), so `value` is not a plain yes
        // or no.
        value = int(::SendMessageW(item, BM_GETCHECK, 0, 0));
    } else {
        ::SendMessageW(item, BM_SETCHECK, WPARAM(value), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::~CDialog() {
    // Done here and not left to ~CWnd, so that the closing messages still pass through CDialog's
    // handlers. For a subclassed window, WM_NCDESTROY then detaches the object and ~CWnd finds
    // nothing to do.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        DestroyWindow();
    }
}

HWND CDialog::CreateFromTemplate(HWND parent) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = ::FindResourceW(module, m_lpszTemplateName, MAKEINTRESOURCEW(5) /*RT_DIALOG*/);
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    auto* dialog_template = loaded ? static_cast<LPCDLGTEMPLATEW>(::LockResource(loaded)) : nullptr;
    if (!dialog_template) {
        return nullptr;
    }
    // The dialog window is created before its controls, so it is the one the hook binds.
    // WM_INITDIALOG arrives inside the create call, so OnInitDialog has run by the time that call
    // returns.
    AfxHookWindowCreate(this);
    HWND hwnd = ::CreateDialogIndirectParamW(module, dialog_template, parent, AfxDlgProc, 0);
    AfxUnhookWindowCreate();
    return hwnd;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
    if (m_hWnd) {
        return FALSE;
    }
    m_lpszTemplateName = MAKEINTRESOURCEW(template_id);
    m_nIDHelp = template_id;
    if (parent) {
        m_pParentWnd = parent;
    }
    m_bModal = false;
    return CreateFromTemplate(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr) != nullptr;
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd || !m_lpszTemplateName) {
        return -1;
    }
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (owner) {
        // The parent may be a child window, but the whole top-level window has to be disabled to
        // block input.
        owner = ::GetAncestor(owner, GA_ROOT);
    }
    // Remembered so that an owner already disabled, for instance by another modal dialog, is not
    // enabled at the end.
    bool reenable = owner && ::IsWindowEnabled(owner);
    if (reenable) {
        ::EnableWindow(owner, FALSE);
    }
    // These are set before creation because OnInitDialog runs inside CreateFromTemplate and may
    // call EndDialog; the loop below is then skipped.
    m_bModal = true;
    m_bEndModal = false;
    m_nModalResult = -1;
    HWND hwnd = CreateFromTemplate(owner);
    if (hwnd && !m_bEndModal && !(GetStyle() & WS_VISIBLE)) {
        ShowWindow(SW_SHOWNORMAL);
    }
    // Ends on EndDialog, on the loss of the window (m_hWnd becomes null), on WM_QUIT or on a
    // GetMessageW error.
    while (hwnd && m_hWnd && !m_bEndModal) {
        MSG msg;
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(int(msg.wParam));  // leave the quit for the outer loop
            break;
        }
        if (got == -1) {
            break;
        }
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // IsDialogMessageW may already have dispatched the message, so TRUE has to keep it from
        // being dispatched twice.
        if (!WalkPreTranslateTree(root, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // Give the owner back its input before the dialog goes, so that activation returns to it.
    if (reenable) {
        ::EnableWindow(owner, TRUE);
    }
    if (m_hWnd) {
        if (owner && ::GetActiveWindow() == m_hWnd) {
            ::SetActiveWindow(owner);
        }
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        DestroyWindow();
    }
    m_bModal = false;
    return hwnd ? m_nModalResult : -1;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    // Handled ahead of the message maps, so an entry for this message is not reached; override
    // OnInitDialog instead.
    if (message == WM_INITDIALOG) {
        return OnInitDialog();
    }
    return CWnd::WindowProc(message, wparam, lparam);
}

BOOL CDialog::OnInitDialog() {
    // Binds the DDX_Control members and fills the controls, so an override should call this before
    // using them. The result answers WM_INITDIALOG, where TRUE asks the dialog manager to set the
    // default focus.
    return UpdateData(FALSE);
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    // Stored before the flag is raised, as DoModal returns it. A modal dialog is not destroyed
    // here: DoModal takes the window down after its loop, so the calling handler can still use it.
    m_nModalResult = result;
    if (m_bModal) {
        m_bEndModal = true;
        if (m_hWnd) {
            ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the modal loop
        }
    } else if (m_hWnd) {
        ::EndDialog(m_hWnd, result);
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // IsDialogMessageW gives the dialog its Tab, arrow, Enter and Escape handling; mouse and other
    // messages take the normal path.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
        return ::IsDialogMessageW(m_hWnd, msg);
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Controls

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"BUTTON", caption, style, rect, parent, id);
}

// The parent's OnWndMsg calls this, so the button can size and draw itself although Windows sends
// those requests to the parent.
BOOL CButton::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lparam));
        if (result) {
            *result = TRUE;
        }
        return TRUE;
    }
    if (message == WM_MEASUREITEM) {
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lparam));
        if (result) {
            *result = TRUE;
        }
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wparam, lparam, result);
}

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"STATIC", text, style, rect, parent, id);
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lparam));
        if (result) {
            *result = TRUE;
        }
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wparam, lparam, result);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(L"EDIT", nullptr, style, rect, parent, id);
}

// ---------------------------------------------------------------------------------------------
// Threads and the application

CWinThread::~CWinThread() {
    if (m_hThread) {
        ::CloseHandle(m_hThread);
    }
}

// A worker thread runs m_pfnThreadProc; a thread without one runs InitInstance and then a message
// loop. Run ends by calling ExitInstance, so it is called directly only when InitInstance fails.
DWORD WINAPI CWinThread::ThreadEntry(LPVOID param) {
    auto* self = static_cast<CWinThread*>(param);
    State().thread = self;
    int code;
    if (self->m_pfnThreadProc) {
        code = int(self->m_pfnThreadProc(self->m_pThreadParams));
    } else if (self->InitInstance()) {
        code = self->Run();
    } else {
        code = self->ExitInstance();
    }
    State().thread = nullptr;
    AfxFreeTemporaryObjects();
    // `code` is a local, so it can still be returned after the object is gone.
    if (self->m_bAutoDelete) {
        delete self;
    }
    return DWORD(code);
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stack_size, LPSECURITY_ATTRIBUTES security) {
    if (m_hThread) {
        return FALSE;
    }
    // Created suspended so that the handle and id are stored before the thread can run (and,
    // with auto-delete, end and free this object).
    m_hThread = ::CreateThread(security, stack_size, ThreadEntry, this, flags | CREATE_SUSPENDED,
                               &m_nThreadID);
    if (!m_hThread) {
        return FALSE;
    }
    // Skipped when the caller asked for a suspended start. Once resumed, an auto-delete thread may
    // already have freed this object, so no member is used afterwards.
    if (!(flags & CREATE_SUSPENDED)) {
        ::ResumeThread(m_hThread);
    }
    return TRUE;
}

// While the queue is empty, OnIdle is called with a rising count (0, 1, 2) until it returns FALSE;
// GetMessageW then sleeps until a message comes. Each message starts the count again at 0.
int CWinThread::Run() {
    MSG msg = {};
    LONG idle = 0;
    for (;;) {
        while (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idle++)) {
                break;
            }
        }
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        idle = 0;
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    m_nExitCode = int(msg.wParam);
    return ExitInstance();
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    if (!msg->hwnd) {
        return FALSE;
    }
    return CWnd::WalkPreTranslateTree(::GetAncestor(msg->hwnd, GA_ROOT), msg);
}

BOOL CWinThread::OnIdle(LONG) {
    // This is why pointers to temporary wrappers must not be kept from one message to the next.
    // Returning FALSE ends the idle round after one call.
    AfxFreeTemporaryObjects();
    return FALSE;
}

int CWinThread::ExitInstance() {
    return m_nExitCode;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stack_size,
                           DWORD flags, LPSECURITY_ATTRIBUTES security) {
    auto* thread = new CWinThread(proc, param);
    // Created suspended in each case, so that the priority is set before the thread runs and a
    // short auto-delete thread cannot free `thread` while it is still in use here.
    if (!thread->CreateThread(flags | CREATE_SUSPENDED, stack_size, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED)) {
        thread->ResumeThread();
    }
    return thread;
}

CWinThread* AfxBeginThread(const CRuntimeClass* thread_class, int priority, UINT stack_size,
                           DWORD flags, LPSECURITY_ATTRIBUTES security) {
    if (!thread_class || !thread_class->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) {
        return nullptr;
    }
    auto* thread = static_cast<CWinThread*>(thread_class->CreateObject());
    if (!thread) {
        return nullptr;
    }
    if (!thread->CreateThread(flags | CREATE_SUSPENDED, stack_size, security)) {
        // The thread was not created, so ThreadEntry will not run to delete the object.
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED)) {
        thread->ResumeThread();
    }
    return thread;
}

// ExitThread does not return to ThreadEntry, so its clean-up is done here as well. C++ objects
// still on the thread's stack are not destroyed.
void AfxEndThread(UINT exit_code, BOOL destroy) {
    CWinThread* thread = State().thread;
    State().thread = nullptr;
    AfxFreeTemporaryObjects();
    if (thread && destroy && thread->m_bAutoDelete && thread != g_app) {
        delete thread;
    }
    ::ExitThread(exit_code);
}

CWinThread* AfxGetThread() {
    CWinThread* thread = State().thread;
    return thread ? thread : g_app;
}

// The constructor registers the object, so a CWinApp must exist before AfxWinMain runs.
// Auto-delete is turned off so that the framework does not free the application object.
CWinApp::CWinApp(LPCWSTR app_name) : m_pszAppName(app_name) {
    g_app = this;
    m_bAutoDelete = FALSE;
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
    m_hThread = nullptr;  // the main thread's handle is not ours to close
}

void CWinApp::SetRegistryKey(LPCWSTR key) {
    m_strRegistryKey = key;
    if (m_pszAppName) {
        m_strProfileName = m_pszAppName;
    }
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    return thread ? thread->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    if (g_app && g_app->m_hInstance) {
        return g_app->m_hInstance;
    }
    return ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    return g_resource ? g_resource : AfxGetInstanceHandle();
}

// Shared by the whole process, not kept per thread. Null goes back to the instance handle's
// module.
void AfxSetResourceHandle(HINSTANCE module) {
    g_resource = module;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int show) {
    CWinApp* app = g_app;
    if (!app) {
        return -1;
    }
    app->m_hInstance = instance;
    app->m_lpCmdLine = command_line;
    app->m_nCmdShow = show;
    app->m_nThreadID = ::GetCurrentThreadId();
    // The main thread does not pass through ThreadEntry, so its state is set here by hand.
    State().thread = app;
    int code;
    // If either step fails, the message loop is not entered and a main window already made is
    // destroyed. ExitInstance is called here because Run, which would call it, is skipped.
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
            app->m_pMainWnd->DestroyWindow();
        }
        code = app->ExitInstance();
    } else {
        code = app->Run();
    }
    AfxFreeTemporaryObjects();
    State().thread = nullptr;
    return code;
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    CWnd* main = AfxGetMainWnd();
    // The active window comes first, so that a box raised from a dialog blocks that dialog and not
    // just the main window.
    HWND owner = ::GetActiveWindow();
    if (!owner && main) {
        owner = main->m_hWnd;
    }
    LPCWSTR title = (g_app && g_app->m_pszAppName) ? g_app->m_pszAppName : L"";
    return ::MessageBoxW(owner, text, title, type);
}

int AfxMessageBox(UINT string_id, UINT type, UINT help_id) {
    CString text;
    text.LoadString(string_id);
    return AfxMessageBox(text, type, help_id);
}

BOOL CString::LoadString(UINT id) {
    const WCHAR* resource = nullptr;
    // A buffer size of 0 makes LoadStringW store a pointer to the resource itself and return its
    // length. That text need not end in a null, so the copy is made by length.
    int length = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || !resource) {
        Empty();
        return FALSE;
    }
    *this = CString(resource, length);
    return TRUE;
}
