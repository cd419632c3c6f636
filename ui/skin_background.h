// The part of a parent's skin that lies behind a skinned control. Every skinned control owns one:
// the skin (a PNG resource, or a context its owner keeps) is rendered once into a memory DC and
// the piece behind the control is copied from there whenever the control composes its face.
#pragma once

#include "compat/afx/afxwin.h"
#include "core/scoped_win.h"

class SkinBackground {
public:
    SkinBackground() = default;
    ~SkinBackground();
    SkinBackground(const SkinBackground&) = delete;
    SkinBackground& operator=(const SkinBackground&) = delete;

    // Pixels from the PNG resource `png_id`, loaded at the first Draw. Origin mode 1: the origin
    // is the parent's client origin on the screen; mode 0: the origin is the point in the skin.
    // A different resource drops the one loaded before.
    void SetImage(int origin_mode, UINT png_id, int origin_x, int origin_y);
    // Pixels from a context the owner keeps and frees, with an origin as for SetImage.
    void SetContext(HDC dc, int origin_mode = 0, int origin_x = 0, int origin_y = 0);
    // Moves the origin (the point in a context, or the origin for the mode set).
    void SetOrigin(int origin_x, int origin_y) { origin_ = CPoint(origin_x, origin_y); }
    // Frees the loaded skin; the next Draw loads it again. The setting stays.
    void Release();
    // No background any more.
    void Clear();

    bool IsSet() const { return kind_ != kNone; }
    bool IsLoaded() const { return source() != nullptr; }
    UINT png_id() const { return png_id_; }
    int origin_mode() const { return origin_mode_; }
    CPoint origin() const { return origin_; }

    // Copies `width` x `height` of the skin behind `window` (the control's window rectangle on
    // the screen) to `target` at (0, 0). The skin is loaded compatible with `reference` on first
    // use. False when no background is set or it cannot be loaded: the caller then draws what it
    // draws without one.
    bool Draw(HDC target, HDC reference, const CRect& window, int width, int height);
    // Draw for `control` at its window's size. Without a background, or when it cannot be
    // loaded, the control's own area on the screen is copied instead.
    void DrawBehind(HWND control, HDC target);
    // DrawBehind at the size of the control's client area.
    void DrawBehindClient(HWND control, HDC target);

private:
    enum Kind { kNone, kImage, kContext };
    HDC source() const { return kind_ == kContext ? borrowed_ : skin_.dc(); }
    bool Load(HDC reference);
    void DrawBehindAt(HWND control, HDC target, int width, int height);

    Kind kind_ = kNone;
    UINT png_id_ = 0;
    int origin_mode_ = 0;
    CPoint origin_;
    HDC borrowed_ = nullptr;
    MemoryDC skin_;
};

// A window's client origin on the screen: the origin for origin mode 1.
CPoint ClientOriginOnScreen(HWND window);
