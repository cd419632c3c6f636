/*
 * Turns image bytes into pixels and shows them in a static, either as one still or as a looping
 * animation. The file and resource loaders copy their data into a global block and hand it to
 * LoadFromMemory, which unloads the old picture and lets LoadBytes sort stills from animated GIFs.
 * CreateCanvas then sizes the window and builds the bitmap that painting uses. StartAnimation
 * needs that canvas: it draws a still at once or starts the worker, which changes the canvas under
 * m_lock while OnPaint copies it out under the same lock. Unload joins the worker before it frees
 * anything.
 */
#include "ui/picture_ex.h"

#include <cstring>
#include <vector>

#include "ui/portable/gif_reader.h"

IMPLEMENT_DYNAMIC(CPictureEx, CStatic)

BEGIN_MESSAGE_MAP(CPictureEx, CStatic)
ON_WM_PAINT()
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

// COLORREF keeps red in the low byte and the canvas keeps it in bits 16 to 23, so red and blue
// change places and alpha becomes opaque. RGB(255, 128, 0), stored as 0x000080FF, becomes
// 0xFFFF8000.
uint32_t ToArgb(COLORREF colour) {
    return 0xFF000000u | (uint32_t(GetRValue(colour)) << 16) | (uint32_t(GetGValue(colour)) << 8) |
           GetBValue(colour);
}

// Holds the critical section for one scope, so early returns release it too. Copying is barred
// because a second destructor would leave the section twice.
class Lock {
public:
    explicit Lock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
    ~Lock() { LeaveCriticalSection(section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION* section_;
};

// A picture object from bytes (copied into a block the stream frees).
IPicture* LoadPicture(const BYTE* data, size_t size) {
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) {
        return nullptr;
    }
    void* target = ::GlobalLock(block);
    memcpy(target, data, size);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE gives the block to the stream, which frees it on its last release. Only when no stream
    // was made is the block still ours to free.
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) {
        ::GlobalFree(block);
        return nullptr;
    }
    IPicture* picture = nullptr;
    HRESULT hr = ::OleLoadPicture(stream, LONG(size), FALSE, IID_IPicture,
                                  reinterpret_cast<void**>(&picture));
    stream->Release();
    // The picture carries one reference, which the caller must release.
    return SUCCEEDED(hr) ? picture : nullptr;
}

// The picture rendered at width x height over a solid colour, as 0xFFRRGGBB pixels.
bool RenderPicture(IPicture* picture, int width, int height, COLORREF fill,
                   std::vector<uint32_t>* out) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down: pixel (x, y) lies at index y * width + x, so
    // the copy below needs no row flipping.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        ::DeleteDC(dc);
        return false;
    }
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    RECT all = {0, 0, width, height};
    HBRUSH brush = ::CreateSolidBrush(fill);
    ::FillRect(dc, &all, brush);
    ::DeleteObject(brush);
    OLE_XSIZE_HIMETRIC hm_width = 0;
    OLE_YSIZE_HIMETRIC hm_height = 0;
    picture->get_Width(&hm_width);
    picture->get_Height(&hm_height);
    // The source rectangle is in HIMETRIC units with y pointing up. Starting at hm_height with a
    // height of -hm_height walks the picture from its top edge down, so it comes out upright.
    HRESULT hr =
        picture->Render(dc, 0, 0, width, height, 0, hm_height, hm_width, -hm_height, nullptr);
    ::GdiFlush();
    // GDI may batch its drawing; the flush above makes sure it has reached the bitmap's memory
    // before the pixels are read directly.
    const uint32_t* pixels = static_cast<const uint32_t*>(bits);
    out->resize(size_t(width) * size_t(height));
    // GDI does not maintain the fourth byte of a 32-bit pixel, so it is forced to 0xFF. That also
    // lets DecodeFrame compare two renderings by colour alone.
    for (size_t i = 0; i < out->size(); ++i) {
        (*out)[i] = pixels[i] | 0xFF000000u;
    }
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return SUCCEEDED(hr);
}

// A frame's pixels: rendered over black and over white; where the two differ the frame is
// transparent.
bool DecodeFrame(IPicture* picture, gif::FramePixels* frame) {
    std::vector<uint32_t> on_black, on_white;
    if (!RenderPicture(picture, frame->width, frame->height, RGB(0, 0, 0), &on_black) ||
        !RenderPicture(picture, frame->width, frame->height, RGB(255, 255, 255), &on_white)) {
        return false;
    }
    frame->argb.resize(on_black.size());
    // A solid red pixel is 0xFFFF0000 in both renderings and is kept. A pixel the picture leaves
    // untouched is 0xFF000000 in one and 0xFFFFFFFF in the other, and becomes 0, which has zero
    // alpha.
    for (size_t i = 0; i < on_black.size(); ++i) {
        frame->argb[i] = on_black[i] == on_white[i] ? on_black[i] : 0;
    }
    return true;
}

}  // namespace

CPictureEx::CPictureEx() {
    InitializeCriticalSection(&m_lock);
    // Manual reset, initially unsignalled: once set, the event stays set, so a worker that begins
    // its wait after the signal still wakes at once.
    m_hStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CPictureEx::~CPictureEx() {
    // Must come first, because the worker uses both the event and the lock destroyed below.
    Unload();
    if (m_hStopEvent) {
        ::CloseHandle(m_hStopEvent);
    }
    DeleteCriticalSection(&m_lock);
}

BOOL CPictureEx::LoadFromFile(LPCWSTR path) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    LARGE_INTEGER size = {};
    // Empty files and files of 67,108,864 bytes (64 << 20) or more are refused. The limit also
    // keeps the later casts to DWORD lossless.
    BOOL ok = ::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20);
    HGLOBAL block = ok ? ::GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size.QuadPart)) : nullptr;
    DWORD read = 0;
    if (block) {
        void* data = ::GlobalLock(block);
        // A short read counts as failure, so a partly filled block never reaches the decoder.
        ok = ::ReadFile(file, data, DWORD(size.QuadPart), &read, nullptr) &&
             read == DWORD(size.QuadPart);
        ::GlobalUnlock(block);
    }
    ::CloseHandle(file);
    if (!block || !ok) {
        if (block) {
            ::GlobalFree(block);
        }
        return FALSE;
    }
    // LoadFromMemory leaves the block with its caller, so it is freed here whether or not the load
    // worked.
    BOOL loaded = LoadFromMemory(block, read);
    ::GlobalFree(block);
    return loaded;
}

BOOL CPictureEx::LoadFromProgramFolder(LPCWSTR name) {
    WCHAR module[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    // For C:\App\tool.exe the last backslash is at index 6, Left(6) gives C:\App, and the
    // backslash and name are then appended.
    CString path(module, int(length));
    const int slash = path.ReverseFind(L'\\');
    path = slash >= 0 ? path.Left(slash) : CString();
    path += L"\\";
    path += name;
    return LoadFromFile(path);
}

BOOL CPictureEx::LoadFromResource(LPCWSTR name, LPCWSTR type) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = ::FindResourceW(module, name, type);
    HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
    DWORD size = resource ? ::SizeofResource(module, resource) : 0;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data || size == 0) {
        return FALSE;
    }
    // LoadFromMemory calls GlobalSize and GlobalLock on what it is given, and resource data is not
    // a block from GlobalAlloc, so the bytes are copied into one first.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) {
        return FALSE;
    }
    memcpy(::GlobalLock(block), data, size);
    ::GlobalUnlock(block);
    BOOL result = LoadFromMemory(block, size);
    ::GlobalFree(block);
    return result;
}

BOOL CPictureEx::LoadFromMemory(HGLOBAL block, DWORD size) {
    // Runs before the checks, so a refused block still leaves the control empty. A file that
    // cannot be opened never gets this far, and the earlier picture stays.
    Unload();
    // The caller's size is checked against the block: bytes beyond it are not the picture's.
    if (!block || size == 0 || size > ::GlobalSize(block)) {
        return FALSE;
    }
    const BYTE* data = static_cast<const BYTE*>(::GlobalLock(block));
    if (!data) {
        return FALSE;
    }
    BOOL result = LoadBytes(data, size, block);
    ::GlobalUnlock(block);
    return result;
}

BOOL CPictureEx::LoadBytes(const BYTE* data, DWORD size, HGLOBAL) {
    if (!gif::IsGif(data, size)) {
        m_pPicture = LoadPicture(data, size);
        if (!m_pPicture) {
            return FALSE;
        }
        OLE_XSIZE_HIMETRIC hm_width = 0;
        OLE_YSIZE_HIMETRIC hm_height = 0;
        m_pPicture->get_Width(&hm_width);
        m_pPicture->get_Height(&hm_height);
        // With no window yet, GetDC(nullptr) gives the screen's context, so the size can be worked
        // out before the control exists.
        HDC dc = ::GetDC(m_hWnd);
        // HIMETRIC units are hundredths of a millimetre, 2540 to the inch. At 96 dots per inch a
        // width of 1270 becomes 48 pixels.
        m_nWidth = ::MulDiv(hm_width, ::GetDeviceCaps(dc, LOGPIXELSX), 2540);
        m_nHeight = ::MulDiv(hm_height, ::GetDeviceCaps(dc, LOGPIXELSY), 2540);
        ::ReleaseDC(m_hWnd, dc);
        return CreateCanvas(m_nWidth, m_nHeight);
    }
    m_bIsGif = TRUE;
    gif::Info info;
    if (!gif::ReadGif(data, size, &info)) {
        return FALSE;
    }
    m_nWidth = info.width;
    m_nHeight = info.height;
    // A GIF with one frame is loaded whole like any other still. The frame list stays empty, so
    // HasAnimation is false and StartAnimation takes the m_pPicture branch.
    if (info.frame_count == 1) {
        m_pPicture = LoadPicture(data, size);
        return m_pPicture ? CreateCanvas(m_nWidth, m_nHeight) : FALSE;
    }
    size_t pixels = 0;
    for (const gif::Frame& frame : info.frames) {
        pixels += size_t(frame.width) * size_t(frame.height);
        // The limit is tested before a frame is decoded. It is 33,554,432 pixels, so with 1000 x
        // 1000 frames 33 fit and the 34th ends the loop; the animation then plays with the frames
        // gathered so far.
        if (pixels > kMaxDecodedPixels) {
            break;
        }
        std::vector<uint8_t> file = gif::BuildFrameFile(data, size, info, frame);
        IPicture* picture = file.empty() ? nullptr : LoadPicture(file.data(), file.size());
        if (!picture) {
            // A frame that cannot be loaded is left out and the others still play.
            continue;
        }
        gif::FramePixels decoded;
        decoded.left = frame.left;
        decoded.top = frame.top;
        decoded.width = frame.width;
        decoded.height = frame.height;
        decoded.delay = frame.delay;
        decoded.disposal = frame.disposal;
        if (DecodeFrame(picture, &decoded)) {
            m_animation.frames.push_back(std::move(decoded));
        }
        picture->Release();
    }
    if (m_animation.frames.empty()) {
        return FALSE;
    }
    return CreateCanvas(m_nWidth, m_nHeight);
}

BOOL CPictureEx::CreateCanvas(int width, int height) {
    if (width <= 0 || height <= 0 || width > gif::kMaxSide || height > gif::kMaxSide) {
        return FALSE;
    }
    if (m_hWnd) {
        SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // Top-down 32-bit rows have no padding, which lets OnPaint copy the whole canvas with a single
    // memcpy.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    m_hPaintDC = ::CreateCompatibleDC(nullptr);
    m_hPaintBitmap = ::CreateDIBSection(m_hPaintDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Whatever was created is undone here and the handles are cleared, so a later Unload does not
    // free them again.
    if (!m_hPaintDC || !m_hPaintBitmap || !bits) {
        if (m_hPaintBitmap) {
            ::DeleteObject(m_hPaintBitmap);
        }
        if (m_hPaintDC) {
            ::DeleteDC(m_hPaintDC);
        }
        m_hPaintDC = nullptr;
        m_hPaintBitmap = nullptr;
        return FALSE;
    }
    m_pPaintBits = static_cast<uint32_t*>(bits);
    // The displaced bitmap is kept because ours cannot be deleted while selected; Unload selects
    // the old one back first.
    m_hPaintOld = ::SelectObject(m_hPaintDC, m_hPaintBitmap);
    m_crBackground = ::GetSysColor(COLOR_BTNFACE);
    {
        Lock lock(&m_lock);
        m_animation.background = ToArgb(m_crBackground);
        m_animation.canvas.Reset(width, height, ToArgb(::GetSysColor(COLOR_MENU)));
        m_animation.current = 0;
    }
    m_bCanvasReady = TRUE;
    return TRUE;
}

BOOL CPictureEx::StartAnimation() {
    if (!m_bCanvasReady) {
        return FALSE;
    }
    // This branch returns FALSE whether or not the thread starts; IsAnimating tells whether the
    // worker is running. m_hThread stays set until StopAnimation, so an animation needs that call
    // before it can be started again.
    if (HasAnimation()) {
        if (m_hThread) {
            return FALSE;  // already playing
        }
        ::InterlockedExchange(&m_bStopRequested, 0);
        ::ResetEvent(m_hStopEvent);
        // The stop flag and event were cleared first, since a leftover signal would end the new
        // worker at once. The thread is created suspended so that m_hThread is stored before it
        // runs.
        m_hThread =
            ::CreateThread(nullptr, 0, AnimationThreadProc, this, CREATE_SUSPENDED, nullptr);
        if (m_hThread) {
            ::ResumeThread(m_hThread);
        }
        return FALSE;
    }
    bool drawn = false;
    if (m_pPicture) {
        std::vector<uint32_t> pixels;
        // Rendering happens outside the lock, which is taken only to draw the result on the
        // canvas. Transparent parts take on m_crBackground here.
        if (RenderPicture(m_pPicture, m_nWidth, m_nHeight, m_crBackground, &pixels)) {
            Lock lock(&m_lock);
            gif::FramePixels whole;
            whole.width = m_nWidth;
            whole.height = m_nHeight;
            whole.argb = std::move(pixels);
            m_animation.canvas.Draw(whole);
            drawn = true;
        }
    } else if (m_animation.frames.size() == 1) {
        // Reached when several frames were listed but only one was decoded: HasAnimation wants
        // more than one, and no whole picture was loaded.
        Lock lock(&m_lock);
        m_animation.current = 0;
        drawn = m_animation.DrawCurrent();
    }
    if (drawn && m_hWnd) {
        Invalidate(FALSE);
    }
    return drawn;
}

void CPictureEx::StopAnimation() {
    ::InterlockedExchange(&m_bStopRequested, 1);
    // The flag is raised before the event, so a worker woken by the event already sees the request
    // and does not go on to another frame.
    if (m_hStopEvent) {
        ::SetEvent(m_hStopEvent);
    }
    if (m_hThread) {
        // The thread only waits on the stop event and the canvas lock: it ends promptly, and it
        // is always joined before the canvas or the frames can change.
        ::WaitForSingleObject(m_hThread, INFINITE);
        ::CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    ::InterlockedExchange(&m_bAnimating, 0);
    // Cleared only after the join; clearing earlier could let the worker miss the request and
    // leave the wait above without an end.
    if (m_hStopEvent) {
        ::ResetEvent(m_hStopEvent);
    }
    ::InterlockedExchange(&m_bStopRequested, 0);
}

void CPictureEx::Unload() {
    StopAnimation();
    if (m_pPicture) {
        m_pPicture->Release();
        m_pPicture = nullptr;
    }
    {
        Lock lock(&m_lock);
        m_animation = gif::Animation();
    }
    // The order matters: deselect the bitmap, delete the context, then delete the bitmap.
    if (m_hPaintDC) {
        ::SelectObject(m_hPaintDC, m_hPaintOld);
        ::DeleteDC(m_hPaintDC);
        m_hPaintDC = nullptr;
    }
    if (m_hPaintBitmap) {
        ::DeleteObject(m_hPaintBitmap);
        m_hPaintBitmap = nullptr;
    }
    m_pPaintBits = nullptr;
    m_rcSource.SetRectEmpty();
    m_bIsGif = FALSE;
    m_bCanvasReady = FALSE;
    ::InterlockedExchange(&m_nFramesDrawn, 0);
    m_crBackground = RGB(255, 255, 255);
}

// Takes effect only after a successful load, because CreateCanvas sets its own background. It
// overwrites the canvas, so call it before StartAnimation draws a still.
void CPictureEx::SetBackgroundColor(COLORREF colour) {
    if (!m_bCanvasReady) {
        return;
    }
    m_crBackground = colour;
    Lock lock(&m_lock);
    m_animation.background = ToArgb(colour);
    m_animation.canvas.Fill(ToArgb(colour));
}

COLORREF CPictureEx::CanvasPixel(int x, int y) {
    Lock lock(&m_lock);
    const gif::Canvas& canvas = m_animation.canvas;
    // Checked against the canvas's own size, under the lock; a point outside gives CLR_INVALID.
    if (x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height()) {
        return CLR_INVALID;
    }
    uint32_t p = canvas.At(x, y);
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

DWORD WINAPI CPictureEx::AnimationThreadProc(LPVOID self) {
    auto* picture = static_cast<CPictureEx*>(self);
    ::InterlockedExchange(&picture->m_bAnimating, 1);
    picture->RunAnimation();
    ::InterlockedExchange(&picture->m_bAnimating, 0);
    return 0;
}

void CPictureEx::RunAnimation() {
    {
        Lock lock(&m_lock);
        if (m_animation.frames.empty()) {
            return;
        }
        m_animation.Settle();
    }
    while (!StopRequested()) {
        bool drawn;
        DWORD wait;
        {
            // The lock covers only the drawing and the reading of the delay, not the wait, so the
            // window can paint while the frame is on show.
            Lock lock(&m_lock);
            drawn = m_animation.DrawCurrent();
            wait = m_animation.CurrentWaitMs();
        }
        if (drawn) {
            ::InterlockedIncrement(&m_nFramesDrawn);
            // Without a window yet there is nothing to repaint (a null window would mean every
            // window on the desktop); the first paint shows the current frame.
            if (HWND window = m_hWnd) {
                ::InvalidateRect(window, nullptr, FALSE);
            }
            if (StopRequested()) {
                return;
            }
            ::WaitForSingleObject(m_hStopEvent, wait);
            // The wait ends on timeout or on the stop event, and this check tells them apart. With
            // a 100 ms delay, a stop after 30 ms ends the thread then, not 70 ms later.
            if (StopRequested()) {
                return;
            }
            // Settle and Advance come after the wait, so the canvas keeps the drawn frame for its
            // full delay.
            Lock lock(&m_lock);
            m_animation.Settle();
        }
        Lock lock(&m_lock);
        m_animation.Advance();
    }
}

void CPictureEx::OnPaint() {
    // Created before the early return because it validates the update region; without it Windows
    // would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (!m_bCanvasReady || !m_pPaintBits) {
        return;
    }
    {
        Lock lock(&m_lock);
        const std::vector<uint32_t>& pixels = m_animation.canvas.pixels();
        // Both sides have the same size and layout: 100 x 50 pixels is 20,000 bytes. The slower
        // blit then works from the window's private copy, without the lock.
        memcpy(m_pPaintBits, pixels.data(), pixels.size() * sizeof(uint32_t));
    }
    ::GdiFlush();
    CRect drawn(0, 0, m_nWidth, m_nHeight);
    // A source rectangle with some width selects a part of the picture, drawn at the window's
    // origin: (10, 20)-(60, 50) appears as 50 x 30 at (0, 0).
    if (m_rcSource.right > m_rcSource.left) {
        drawn.SetRect(0, 0, m_rcSource.Width(), m_rcSource.Height());
        ::BitBlt(dc, 0, 0, m_rcSource.Width(), m_rcSource.Height(), m_hPaintDC, m_rcSource.left,
                 m_rcSource.top, SRCCOPY);
    } else {
        ::BitBlt(dc, 0, 0, m_nWidth, m_nHeight, m_hPaintDC, 0, 0, SRCCOPY);
    }
    // A window larger than the picture shows the background colour around it.
    CRect client;
    GetClientRect(&client);
    // OnEraseBkgnd erases nothing, so the surroundings are filled here. The picture's area is
    // clipped out first, so the brush does not cover it.
    if (drawn.right < client.right || drawn.bottom < client.bottom) {
        ::ExcludeClipRect(dc, drawn.left, drawn.top, drawn.right, drawn.bottom);
        HBRUSH brush = ::CreateSolidBrush(m_crBackground);
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
    }
}

void CPictureEx::OnDestroy() {
    // Joins the worker while the window still exists, so it cannot invalidate a handle that is
    // gone. The picture itself stays loaded.
    StopAnimation();
    Default();
}
