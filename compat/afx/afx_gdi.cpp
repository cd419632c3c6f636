// GDI objects and device contexts.
#include "compat/afx/afx_internal.h"

using namespace afx_internal;

// ---------------------------------------------------------------------------------------------
// GDI objects and device contexts

namespace {

// The handle a wrapper holds, handed out and forgotten.
template <typename Handle>
Handle TakeHandle(Handle* held) {
    Handle handle = *held;
    *held = nullptr;
    return handle;
}

// Makes `handle` the one a wrapper holds; what it held before goes first, by `release`.
template <typename Handle, typename Release>
BOOL HoldHandle(Handle* held, Handle handle, Release release) {
    // A null handle is refused before anything is released, so a failed creation or load passed to
    // Attach leaves the wrapper with the object it had.
    if (!handle) {
        return FALSE;
    }
    release();
    *held = handle;
    return TRUE;
}

// Destroys the handle a wrapper holds by `destroy` (FALSE when it holds none).
template <typename Handle, typename Destroy>
BOOL DestroyHandle(Handle* held, Destroy destroy) {
    if (!*held) {
        return FALSE;
    }
    // The member is cleared before `destroy` runs, so the wrapper no longer holds the handle even
    // when the call fails.
    return destroy(TakeHandle(held));
}

}  // namespace

BOOL CGdiObject::Attach(HGDIOBJ object) {
    return HoldHandle(&m_hObject, object, [this] { DeleteObject(); });
}

HGDIOBJ CGdiObject::Detach() {
    return TakeHandle(&m_hObject);
}

BOOL CGdiObject::DeleteObject() {
    return DestroyHandle(&m_hObject, ::DeleteObject);
}

// The wrapper belongs to the thread's temporary map and lasts until the temporaries are freed;
// callers must neither delete nor keep it.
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
    // With no context given, the screen's is borrowed for the resolution and given back below; a
    // caller's own context is not released.
    HDC screen = dc ? dc->m_hDC : ::GetDC(nullptr);
    // 720 is 72 points to the inch times ten. At 96 dots per inch, 90 tenths (9 points) give 90 *
    // 96 / 720 = 12, stored as -12; the minus sign asks for character height rather than cell
    // height.
    font.lfHeight = -MulDiv(tenths, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
    if (!dc) {
        ::ReleaseDC(nullptr, screen);
    }
    font.lfCharSet = DEFAULT_CHARSET;
    // A face name longer than LF_FACESIZE - 1 characters is cut, and the terminator is always
    // written.
    lstrcpynW(font.lfFaceName, face ? face : L"", LF_FACESIZE);
    return CreateFontIndirect(&font);
}

// Contexts from BeginPaint, GetDC or GetWindowDC must not reach DeleteDC. The derived classes
// therefore detach in their own destructors, which run before this one.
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
    // Set on every lookup, since a wrapper found in the map may have been detached or given
    // another handle in the meantime.
    found->second->m_hDC = dc;
    return found->second.get();
}

BOOL CDC::Attach(HDC dc) {
    return HoldHandle(&m_hDC, dc, [this] { DeleteDC(); });
}

HDC CDC::Detach() {
    return TakeHandle(&m_hDC);
}

BOOL CDC::DeleteDC() {
    return DestroyHandle(&m_hDC, ::DeleteDC);
}

// The result wraps the bitmap that was selected before, so that the caller can select it back; it
// is a temporary wrapper, and null if the selection failed.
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

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    // An opaque text call with no text fills the rectangle with the background colour, which saves
    // creating a brush. The previous colour is put back afterwards.
    COLORREF old = ::SetBkColor(m_hDC, colour);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) {
    Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already given the context back; forgetting the handle keeps the base destructor
    // from deleting it.
    Detach();
}

// A null window gives the context of the whole screen, and the same null handle is used for the
// release.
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
