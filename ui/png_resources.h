// Skins: PNG resources (type "PNG", numeric ids) as GDI+ images, GDI bitmaps, icons and cached
// renderings in memory device contexts.
#pragma once

#include <memory>

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"

// Holds GDI+ running for the program. The one instance of static storage duration starts GDI+
// before any other static object is made and shuts it down after the last is gone; Ensure()
// covers code that runs before static initialisation reached it.
class GdiplusStarter {
public:
    GdiplusStarter();
    ~GdiplusStarter();
    GdiplusStarter(const GdiplusStarter&) = delete;
    GdiplusStarter& operator=(const GdiplusStarter&) = delete;
    static bool Ensure();

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
};

// A PNG resource of the current resource module as a GDI+ image owned by the caller (delete it).
// Fails for a missing resource and for data GDI+ cannot decode.
BOOL LoadPngImage(UINT id, Gdiplus::Image** image);
// The same for a resource of any type GDI+ can decode (PNG, GIF, BMP ...).
BOOL LoadResourceImage(LPCWSTR type, UINT id, Gdiplus::Image** image);
// Both as an owning pointer, empty on failure.
using ImagePtr = std::unique_ptr<Gdiplus::Image>;
ImagePtr LoadPngImage(UINT id);
ImagePtr LoadResourceImage(LPCWSTR type, UINT id);
// Draws the image at (0, 0) in its own pixel size.
BOOL DrawImageToDC(Gdiplus::Image* image, HDC dc);
BOOL DrawPngToDC(UINT id, HDC dc);
BOOL LoadPngBitmap(UINT id, HBITMAP* bitmap);
BOOL LoadPngIcon(UINT id, HICON* icon);
CSize GetPngSize(UINT id);
// Creates the cached pair (memory DC compatible with `dc`, bitmap of the rectangle's size) on
// first use; an existing pair is kept as it is.
BOOL PrepareMemoryDC(const CRect& rect, CDC* dc, CDC& memory, CBitmap& bitmap);
// Renders the PNG over a solid colour into the cached pair (made at the PNG's size on first use).
BOOL RenderPngOnColor(UINT id, CDC* dc, CDC& memory, CBitmap& bitmap, COLORREF colour);
BOOL RenderPngOnWhite(UINT id, CDC* dc, CDC& memory, CBitmap& bitmap);
BOOL DrawPngStretched(HDC dc, UINT id, const CRect& rect);
BOOL DrawPngAt(HDC dc, UINT id, int x, int y);
// An animated cursor from a resource of type "ANI"; nullptr on any failure (no file is left).
HCURSOR LoadAniCursor(UINT id);

// The part of a parent's skin that lies behind a control: the source point in the skin for a
// control whose window rectangle on the screen is `window`. Origin mode 1: the origin is the
// parent's client origin on the screen; mode 0: the origin is the point in the skin itself.
CPoint SkinSourcePoint(int origin_mode, CPoint origin, const CRect& window);

// Points normalised to 96 dpi for the screen: points * 96 / LOGPIXELSX.
float ScaleFontPoints(float points);

// Font families of the skinned controls (the caller deletes them):
// `face`, or "Arial" when that face is not installed;
Gdiplus::FontFamily* NewFontFamily(LPCWSTR face);
// the face of the window's font, else "MS Shell Dlg 2";
Gdiplus::FontFamily* NewWindowFontFamily(HWND window);
// "Calibri", else (for a window) the face of the window's font, else "MS Shell Dlg 2".
Gdiplus::FontFamily* NewDefaultFontFamily(HWND window);
