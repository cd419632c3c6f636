/*
 * Loads images from the program's resources through GDI+ and draws them or converts them to GDI
 * handles, with helpers for cursors, skin offsets and fonts. Resource bytes are copied into a
 * stream, decoded into an Image or Bitmap, and then drawn or converted. Image loading and handle
 * conversion first call GdiplusStarter::Ensure, since GDI+ has to be running before any of its
 * objects is made. The drawing helpers load the picture anew on each call and keep nothing, and
 * they return FALSE when it cannot be loaded.
 */
#include "ui/png_resources.h"

#include "core/log.h"
#include "ui/portable/layout.h"

using namespace Gdiplus;

namespace {

// Started first, ended last (see GdiplusStarter).
GdiplusStarter g_gdiplus __attribute__((init_priority(101)));
// Points to the first starter that succeeded. It is a constant-initialised pointer, so it is
// already null when the constructor of g_gdiplus tests it.
GdiplusStarter* g_starter = nullptr;

// A copy of the resource's bytes in a moveable global block wrapped in a stream that owns it.
IStream* ResourceStream(LPCWSTR type, UINT id) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) {
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(module, found);
    if (!bytes || size == 0) {
        return nullptr;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) {
        return nullptr;
    }
    void* copy = GlobalLock(block);
    if (!copy) {
        GlobalFree(block);
        return nullptr;
    }
    memcpy(copy, bytes, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE makes the stream free the block on its last release; on failure no stream owns it, so
    // it is freed here.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
        GlobalFree(block);
        return nullptr;
    }
    return stream;
}

IStream* PngStream(UINT id) {
    return ResourceStream(L"PNG", id);
}

}  // namespace

GdiplusStarter::GdiplusStarter() {
    GdiplusStartupInput input;  // version 1, no debug callback, background thread on
    started_ = GdiplusStartup(&token_, &input, nullptr) == Ok;
    if (started_ && !g_starter) {
        g_starter = this;
    }
}

GdiplusStarter::~GdiplusStarter() {
    if (g_starter == this) {
        g_starter = nullptr;
    }
    // Shutdown is paired only with a startup that succeeded.
    if (started_) {
        GdiplusShutdown(token_);
    }
}

bool GdiplusStarter::Ensure() {
    if (g_starter) {
        return true;
    }
    // Serves callers that run before g_gdiplus is constructed, or after its startup failed. The
    // local static is built on the first such call, and if it starts, its constructor registers
    // it, so later calls return above.
    static GdiplusStarter late;
    return late.started_;
}

BOOL LoadPngImage(UINT id, Image** image) {
    return LoadResourceImage(L"PNG", id, image);
}

BOOL LoadResourceImage(LPCWSTR type, UINT id, Image** image) {
    *image = nullptr;
    if (!GdiplusStarter::Ensure()) {
        return FALSE;
    }
    IStream* stream = ResourceStream(type, id);
    if (!stream) {
        CVR_LOG_AT(cvr::kLogDebug, "LoadResourceImage", "no resource %u", id);
        return FALSE;
    }
    Image* loaded = Image::FromStream(stream);
    stream->Release();  // the image keeps its own reference for as long as it lives
    // A failed decode can still yield an object that carries an error status, so the object is
    // checked as well as the pointer and deleted here. The caller's pointer stays null.
    if (!loaded || loaded->GetLastStatus() != Ok || !loaded->native()) {
        CVR_LOG_AT(cvr::kLogDebug, "LoadResourceImage", "resource %u does not decode", id);
        delete loaded;
        return FALSE;
    }
    *image = loaded;
    return TRUE;
}

ImagePtr LoadPngImage(UINT id) {
    return LoadResourceImage(L"PNG", id);
}

ImagePtr LoadResourceImage(LPCWSTR type, UINT id) {
    Image* image = nullptr;
    // The result can be ignored because a failed load leaves image null, which gives an empty
    // ImagePtr.
    LoadResourceImage(type, id, &image);
    return ImagePtr(image);
}

BOOL DrawImageToDC(Image* image, HDC dc) {
    if (!image) {
        return FALSE;
    }
    REAL w = REAL(image->GetWidth());
    REAL h = REAL(image->GetHeight());
    Graphics graphics(dc);
    // Giving the target size in pixels keeps the PNG's own resolution out of it: a 100-pixel
    // picture marked 192 dpi is drawn 100 pixels wide on a 96 dpi screen, not 50.
    graphics.DrawImage(image, MakeRectF(0, 0, w, h), 0, 0, w, h, UnitPixel);
    return TRUE;
}

BOOL DrawPngToDC(UINT id, HDC dc) {
    ImagePtr image = LoadPngImage(id);
    if (!image) {
        return FALSE;
    }
    DrawImageToDC(image.get(), dc);
    return TRUE;
}

namespace {

// Picture `id` decoded and turned by `convert` into a GDI handle, which goes to *out.
template <typename Handle, typename Convert>
BOOL ConvertPng(UINT id, Handle* out, Convert convert) {
    if (!GdiplusStarter::Ensure()) {
        return FALSE;
    }
    IStream* stream = PngStream(id);
    if (!stream) {
        return FALSE;
    }
    BOOL ok = FALSE;
    {
        // GDI+ may read from the stream for as long as the bitmap lives, so the inner block ends
        // the bitmap before the stream is released. On failure *out is left as it was.
        Bitmap bitmap(stream);
        Handle converted = nullptr;
        if (bitmap.GetLastStatus() == Ok && convert(bitmap, &converted) == Ok && converted) {
            *out = converted;
            ok = TRUE;
        }
    }
    stream->Release();
    return ok;
}

}  // namespace

BOOL LoadPngBitmap(UINT id, HBITMAP* out) {
    return ConvertPng(id, out, [](Bitmap& bitmap, HBITMAP* converted) {
        // An HBITMAP made this way is blended over the given colour, so transparent parts turn
        // white. The caller owns the handle and frees it with DeleteObject.
        return bitmap.GetHBITMAP(Color(0xFFFFFFFFu), converted);
    });
}

BOOL LoadPngIcon(UINT id, HICON* out) {
    // The caller owns the icon and frees it with DestroyIcon.
    return ConvertPng(id, out,
                      [](Bitmap& bitmap, HICON* converted) { return bitmap.GetHICON(converted); });
}

CSize GetPngSize(UINT id) {
    ImagePtr image = LoadPngImage(id);
    // A size of (0, 0) means the picture could not be loaded. The whole PNG is decoded just to
    // read its size, so keep the result if it is needed often.
    if (!image) {
        return CSize(0, 0);
    }
    CSize size(int(image->GetWidth()), int(image->GetHeight()));
    return size;
}

BOOL PrepareMemoryDC(const CRect& rect, CDC* dc, CDC& memory, CBitmap& bitmap) {
    // Works only on the first call: an existing context keeps its bitmap, whatever size rect has
    // later.
    if (!memory.m_hDC) {
        memory.CreateCompatibleDC(dc);
        bitmap.DeleteObject();
        // Made compatible with dc and not with memory, because a new memory context holds a
        // monochrome bitmap and would yield another one.
        bitmap.CreateCompatibleBitmap(dc, rect.Width(), rect.Height());
        memory.SelectObject(&bitmap);
    }
    return TRUE;
}

BOOL RenderPngOnColor(UINT id, CDC* dc, CDC& memory, CBitmap& bitmap, COLORREF colour) {
    ImagePtr image = LoadPngImage(id);
    if (!image) {
        return FALSE;
    }
    int w = int(image->GetWidth());
    int h = int(image->GetHeight());
    if (!memory.m_hDC) {
        memory.CreateCompatibleDC(dc);
        bitmap.DeleteObject();
        bitmap.CreateCompatibleBitmap(dc, w, h);
        memory.SelectObject(&bitmap);
        bitmap.SetBitmapDimension(w, h);
    }
    // Filling first gives the transparent parts their colour and wipes what an earlier call left
    // in a reused context.
    CBrush brush(colour);
    CRect all(0, 0, w, h);
    memory.FillRect(&all, &brush);
    {
        Graphics graphics(memory.m_hDC);
        graphics.DrawImage(image.get(), MakeRectF(0, 0, REAL(w), REAL(h)), 0, 0, REAL(w), REAL(h),
                           UnitPixel);
    }
    return TRUE;
}

BOOL RenderPngOnWhite(UINT id, CDC* dc, CDC& memory, CBitmap& bitmap) {
    return RenderPngOnColor(id, dc, memory, bitmap, RGB(255, 255, 255));
}

BOOL DrawPngStretched(HDC dc, UINT id, const CRect& rect) {
    ImagePtr image = LoadPngImage(id);
    if (!image) {
        return FALSE;
    }
    {
        Graphics graphics(dc);
        // The whole picture is fitted to rect, and its proportions change if those of rect differ.
        graphics.DrawImage(
            image.get(),
            MakeRectF(REAL(rect.left), REAL(rect.top), REAL(rect.Width()), REAL(rect.Height())), 0,
            0, REAL(image->GetWidth()), REAL(image->GetHeight()), UnitPixel);
    }
    return TRUE;
}

BOOL DrawPngAt(HDC dc, UINT id, int x, int y) {
    ImagePtr image = LoadPngImage(id);
    if (!image) {
        return FALSE;
    }
    {
        REAL w = REAL(image->GetWidth()), h = REAL(image->GetHeight());
        Graphics graphics(dc);
        graphics.DrawImage(image.get(), MakeRectF(REAL(x), REAL(y), w, h), 0, 0, w, h, UnitPixel);
    }
    return TRUE;
}

HCURSOR LoadAniCursor(UINT id) {
    WCHAR folder[MAX_PATH + 1] = {};
    WCHAR path[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH, folder);
    // GetTempFileNameW with 0 also creates the file, so the exits after this point delete it.
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"ani", 0, path)) {
        return nullptr;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        return nullptr;
    }
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"ANI");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = found ? SizeofResource(module, found) : 0;
    DWORD written = 0;
    bool ok = bytes && size && WriteFile(file, bytes, size, &written, nullptr) && written == size;
    // Closed before LoadImageW opens the path, so that no write handle stands in its way.
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(path);
        return nullptr;
    }
    auto cursor = static_cast<HCURSOR>(
        LoadImageW(nullptr, path, IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE | LR_SHARED));
    DeleteFileW(path);
    return cursor;
}

CPoint SkinSourcePoint(int origin_mode, CPoint origin, const CRect& window) {
    // In mode 1 the source point is the window's offset from origin: a window at (130, 90) with
    // origin (100, 50) gives (30, 40). In other modes origin already is the source point.
    if (origin_mode == 1) {
        return CPoint(window.left - origin.x, window.top - origin.y);
    }
    return origin;
}

float ScaleFontPoints(float points) {
    HDC screen = GetDC(nullptr);
    int logpixels = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return uilayout::ScaleFontPoints(points, logpixels);
}

FontFamily* NewFontFamily(LPCWSTR face) {
    auto* family = new FontFamily(face);
    // Only a missing face falls back to Arial. The caller owns the returned object, as with the
    // two functions below.
    if (family->GetLastStatus() == FontFamilyNotFound) {
        delete family;
        family = new FontFamily(L"Arial");
    }
    return family;
}

FontFamily* NewWindowFontFamily(HWND window) {
    auto font =
        window ? reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)) : nullptr;
    LOGFONTW logfont = {};
    // WM_GETFONT returns null when the window uses the system font; that case and a null window
    // both end at the shell dialog font.
    if (font && GetObjectW(font, sizeof logfont, &logfont)) {
        return new FontFamily(logfont.lfFaceName);
    }
    return new FontFamily(L"MS Shell Dlg 2");
}

FontFamily* NewDefaultFontFamily(HWND window) {
    auto* family = new FontFamily(L"Calibri");
    // Without a window there is no font to fall back on, so the Calibri object is returned even if
    // the face is not installed, and its status tells.
    if (family->GetLastStatus() != FontFamilyNotFound || !window) {
        return family;
    }
    delete family;
    return NewWindowFontFamily(window);
}
