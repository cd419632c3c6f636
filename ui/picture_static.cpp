/*
 * Paints PNG resources into owner-drawn statics by way of a memory context, so the screen receives
 * one finished blit. Both paint handlers get the context from MakeMemory and draw the main picture
 * with DrawPngFitted. ChildPictureStatic composes anew on each paint, while CPictureStatic does so
 * only while m_bRendered is false, which SetImages brings about.
 */
#include "ui/picture_static.h"

#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(ChildPictureStatic, CStatic)
IMPLEMENT_DYNAMIC(CPictureStatic, CStatic)

namespace {

// A client-sized memory context compatible with the control's client DC, with the given layout.
bool MakeMemory(CWnd* wnd, MemoryDC& memory, DWORD layout) {
    CRect client;
    wnd->GetClientRect(&client);
    CClientDC own(wnd);
    if (!memory.Create(own, client.Width(), client.Height())) {
        return false;
    }
    ::SetLayout(memory, layout ? LAYOUT_RTL : 0);
    return true;
}

}  // namespace

BOOL DrawPngFitted(HDC dc, UINT id, int width, int height) {
    ImagePtr image = LoadPngImage(id);
    if (!image) {
        return FALSE;
    }
    REAL w = REAL(image->GetWidth()), h = REAL(image->GetHeight());
    {
        Graphics graphics(dc);
        // A 32 x 32 picture in a 48 x 48 area keeps its size at the top left. In a 48 x 20 area it
        // does not fit, so it is drawn 48 x 20, without keeping its proportions.
        if (REAL(width) >= w && REAL(height) >= h) {
            graphics.DrawImage(image.get(), MakeRectF(0, 0, w, h), 0, 0, w, h, UnitPixel);
        } else {
            graphics.DrawImage(image.get(), MakeRectF(0, 0, REAL(width), REAL(height)), 0, 0, w, h,
                               UnitPixel);
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(ChildPictureStatic, CStatic)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

ChildPictureStatic::~ChildPictureStatic() = default;

void ChildPictureStatic::PreSubclassWindow() {
    ModifyStyle(SS_TYPEMASK, SS_OWNERDRAW);  // the type bits are replaced, not combined
}

void ChildPictureStatic::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!MakeMemory(this, m_memDC, m_nLayout)) {
        return;
    }
    {
        // What the screen shows in the control's place.
        CClientDC own(this);
        ::BitBlt(m_memDC, 0, 0, client.Width(), client.Height(), own, 0, 0, SRCCOPY);
    }
    // The result is not needed: if the PNG cannot be loaded, the copied screen content simply goes
    // back unchanged.
    DrawPngFitted(m_memDC, m_nPngId, client.Width(), client.Height());
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_memDC, 0, 0, SRCCOPY);
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPictureStatic, CStatic)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

CPictureStatic::~CPictureStatic() = default;

void CPictureStatic::PreSubclassWindow() {
    ModifyStyle(SS_TYPEMASK, SS_OWNERDRAW);  // the type bits are replaced, not combined
}

void CPictureStatic::SetImages(UINT foreground_id, UINT background_id) {
    m_nForegroundId = foreground_id;
    m_nBackgroundId = background_id;
    // Only marks the composed picture as stale; the new images appear at the next paint, which the
    // caller has to bring about.
    m_bRendered = FALSE;
}

void CPictureStatic::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!m_bRendered && m_nForegroundId != 0) {
        if (!MakeMemory(this, m_memDC, m_nLayout)) {
            return;
        }
        if (m_nBackgroundId != 0) {
            DrawPngStretched(m_memDC, m_nBackgroundId,
                             CRect(0, 0, client.Width(), client.Height()));
        }
        // Drawn after the background so that it lies on top and its transparent parts show the
        // background.
        DrawPngFitted(m_memDC, m_nForegroundId, client.Width(), client.Height());
        m_bRendered = TRUE;
    }
    if (m_memDC.dc()) {
        ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_memDC, 0, 0, SRCCOPY);
    }
}
