/*
 * Streams RTF from a file or a module resource into the rich edit and paints a saved picture as
 * its background. Both loaders hand StreamIn a callback and a cookie, and the control pulls the
 * bytes through them before StreamIn returns. SetBackground copies the picture into m_background
 * for the control's size and place at that time, and OnEraseBkgnd only copies it back, so a moved
 * or resized control needs SetBackground again. The OLE callback is reference counted and gives
 * embedded objects their storage.
 */
#include "ui/custom_rich_edit.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CCustomRichEdit, CRichEditCtrl)

// Mouse buttons are consumed without any processing: no caret moves, nothing is selected.
#define CVR_IGNORE_BUTTON(msg)                                              \
    { msg, 0, 0, 0, AFX_HANDLER_((void)self_; *result_ = 0; return TRUE;) } \
    ,

BEGIN_MESSAGE_MAP(CCustomRichEdit, CRichEditCtrl)
ON_WM_SETCURSOR()
ON_WM_ERASEBKGND()
CVR_IGNORE_BUTTON(WM_LBUTTONDOWN)
CVR_IGNORE_BUTTON(WM_LBUTTONUP)
CVR_IGNORE_BUTTON(WM_LBUTTONDBLCLK)
CVR_IGNORE_BUTTON(WM_RBUTTONDOWN)
CVR_IGNORE_BUTTON(WM_RBUTTONUP)
END_MESSAGE_MAP()

namespace {

// Cursor for ReadMemory over bytes it does not own. The offset never exceeds size, so size -
// offset cannot wrap below zero.
struct MemoryReader {
    const BYTE* data;
    DWORD size;
    DWORD offset;
};

DWORD CALLBACK ReadMemory(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* read) {
    auto* reader = reinterpret_cast<MemoryReader*>(cookie);
    DWORD left = reader->size - reader->offset;
    // Takes the smaller of the request and what is left: with size 10 and offset 8, a request for
    // 4 gives 2 bytes, and the next call gives 0, which ends the stream.
    DWORD count = wanted < 0 ? 0 : (DWORD(wanted) < left ? DWORD(wanted) : left);
    memcpy(buffer, reader->data + reader->offset, count);
    reader->offset += count;
    *read = LONG(count);
    return 0;
}

// The cookie is the open handle itself; its file pointer keeps the position between calls.
DWORD CALLBACK ReadFileStream(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* read) {
    DWORD count = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(cookie), buffer, DWORD(wanted < 0 ? 0 : wanted),
                    &count, nullptr)) {
        count = 0;
    }
    *read = LONG(count);
    return 0;
}

}  // namespace

HRESULT CCustomRichEdit::IExRichEditOleCallback::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRichEditOleCallback)) {
        *out = static_cast<IRichEditOleCallback*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CCustomRichEdit::IExRichEditOleCallback::AddRef() {
    return ULONG(::InterlockedIncrement(&m_nRefs));
}

ULONG CCustomRichEdit::IExRichEditOleCallback::Release() {
    // The count is kept in a local because m_nRefs is gone once the object deletes itself.
    LONG count = ::InterlockedDecrement(&m_nRefs);
    if (count == 0) {
        delete this;
    }
    return ULONG(count);
}

HRESULT CCustomRichEdit::IExRichEditOleCallback::GetNewStorage(LPSTORAGE* storage) {
    *storage = nullptr;
    ILockBytes* bytes = nullptr;
    // TRUE frees the memory block with the last reference to the lock bytes. The storage takes its
    // own reference, so ours is dropped right after the creation call, whether or not that
    // succeeded.
    if (FAILED(::CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes))) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = ::StgCreateDocfileOnILockBytes(
        bytes, STGM_SHARE_EXCLUSIVE | STGM_CREATE | STGM_READWRITE, 0, storage);
    bytes->Release();
    return SUCCEEDED(hr) ? S_OK : E_OUTOFMEMORY;
}

CCustomRichEdit::~CCustomRichEdit() {
    if (m_pCallback) {
        m_pCallback->Release();
    }
}

void CCustomRichEdit::InstallOleCallback() {
    if (m_pCallback) {
        return;
    }
    // The count starts at 0, so our AddRef makes it 1; the control adds its own when
    // SetOLECallback hands the object over. It is deleted only when both have let go.
    m_pCallback = new IExRichEditOleCallback;
    m_pCallback->AddRef();  // ours, released by the destructor
    SetOLECallback(m_pCallback);
}

void CCustomRichEdit::SetBackground(CDC* source, int x, int y, BOOL relative) {
    m_background.Release();
    CRect client;
    GetClientRect(&client);
    CPoint origin(0, 0);
    // With x 5, y 7 and a control at (20, 30) in its parent, the copy starts at (25, 37) of the
    // source; without relative it starts at (5, 7).
    if (relative) {
        CRect window;
        GetWindowRect(&window);
        ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<LPPOINT>(&window), 2);
        origin = window.TopLeft();
    }
    {
        CClientDC screen(this);
        if (!m_background.Create(screen, client.Width(), client.Height())) {
            return;
        }
    }
    ::BitBlt(m_background, 0, 0, client.Width(), client.Height(), source->m_hDC, x + origin.x,
             y + origin.y, SRCCOPY);
}

void CCustomRichEdit::SetBackgroundBitmap(UINT bitmap_id, int x, int y, BOOL relative) {
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(bitmap_id)) {
        return;
    }
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    ScopedSelectObject keep(memory, bitmap.m_hObject);
    SetBackground(&memory, x, y, relative);
}

BOOL CCustomRichEdit::LoadRtfFile(LPCWSTR path) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    EDITSTREAM stream = {};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(file);
    stream.pfnCallback = ReadFileStream;
    StreamIn(SF_RTF, stream);
    ::CloseHandle(file);
    return stream.dwError == 0;
}

BOOL CCustomRichEdit::LoadRtfResource(UINT id, LPCWSTR type) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) {
        return FALSE;
    }
    MemoryReader reader = {static_cast<const BYTE*>(data), ::SizeofResource(module, resource), 0};
    EDITSTREAM stream = {};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&reader);
    stream.pfnCallback = ReadMemory;
    StreamIn(SF_RTF, stream);
    return stream.dwError == 0;
}

BOOL CCustomRichEdit::OnEraseBkgnd(CDC* dc) {
    if (!m_background.dc()) {
        return FALSE;
    }
    CRect client;
    GetClientRect(&client);
    ::BitBlt(dc->m_hDC, 0, 0, client.Width(), client.Height(), m_background, 0, 0, SRCCOPY);
    return TRUE;
}
