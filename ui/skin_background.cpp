/*
 * Copies the piece of a skin that lies behind a control into the control's drawing context. The
 * setters only record the source and origin; Draw loads a PNG skin when first needed and keeps it
 * in skin_ for later calls. The DrawBehind variants add a fallback that copies the control's own
 * pixels from the screen.
 */
#include "ui/skin_background.h"

#include "ui/png_resources.h"

SkinBackground::~SkinBackground() {
    Release();
}

void SkinBackground::SetImage(int origin_mode, UINT png_id, int origin_x, int origin_y) {
    // Setting the same resource again keeps the rendered skin, so moving the origin costs no
    // reload.
    if (kind_ != kImage || png_id != png_id_) {
        Release();
    }
    kind_ = kImage;
    png_id_ = png_id;
    borrowed_ = nullptr;
    origin_mode_ = origin_mode;
    origin_ = CPoint(origin_x, origin_y);
}

void SkinBackground::SetContext(HDC dc, int origin_mode, int origin_x, int origin_y) {
    Release();
    kind_ = kContext;
    borrowed_ = dc;
    origin_mode_ = origin_mode;
    origin_ = CPoint(origin_x, origin_y);
}

void SkinBackground::Clear() {
    Release();
    kind_ = kNone;
    borrowed_ = nullptr;
}

void SkinBackground::Release() {
    // Frees only the rendered PNG; a borrowed context is left to its owner.
    skin_.Release();
}

bool SkinBackground::Load(HDC reference) {
    ImagePtr image = LoadPngImage(png_id_);
    if (!image || !skin_.Create(reference, int(image->GetWidth()), int(image->GetHeight()))) {
        return false;
    }
    DrawImageToDC(image.get(), skin_);
    return true;
}

bool SkinBackground::Draw(HDC target, HDC reference, const CRect& window, int width, int height) {
    // A failed load is not remembered, so each later Draw tries again.
    if (kind_ == kImage && !skin_.dc() && !Load(reference)) {
        return false;
    }
    HDC from = source();
    if (!from) {
        return false;
    }
    CPoint at = SkinSourcePoint(origin_mode_, origin_, window);
    ::BitBlt(target, 0, 0, width, height, from, at.x, at.y, SRCCOPY);
    return true;
}

void SkinBackground::DrawBehind(HWND control, HDC target) {
    CRect window;
    ::GetWindowRect(control, &window);
    DrawBehindAt(control, target, window.Width(), window.Height());
}

void SkinBackground::DrawBehindClient(HWND control, HDC target) {
    CRect client;
    ::GetClientRect(control, &client);
    DrawBehindAt(control, target, client.Width(), client.Height());
}

void SkinBackground::DrawBehindAt(HWND control, HDC target, int width, int height) {
    CRect window;
    ::GetWindowRect(control, &window);
    HDC own = ::GetDC(control);
    // The control's DC serves both as the reference for loading and as the source of the fallback
    // copy.
    if (!Draw(target, own, window, width, height)) {
        ::BitBlt(target, 0, 0, width, height, own, 0, 0, SRCCOPY);
    }
    ::ReleaseDC(control, own);
}

CPoint ClientOriginOnScreen(HWND window) {
    POINT origin = {0, 0};
    ::ClientToScreen(window, &origin);
    return CPoint(origin);
}
