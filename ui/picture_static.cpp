#include "ui/picture_static.h"

#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(ChildPictureStatic, CStatic)
IMPLEMENT_DYNAMIC(CPictureStatic, CStatic)

namespace {

// A client-sized memory pair compatible with the control's client DC, with the given layout.
void MakeMemory(CWnd* wnd, CDC& memory, CBitmap& bitmap, HGDIOBJ& old, DWORD layout) {
    CRect client;
    wnd->GetClientRect(&client);
    CClientDC own(wnd);
    bitmap.CreateCompatibleBitmap(&own, client.Width(), client.Height());
    memory.CreateCompatibleDC(&own);
    old = memory.SelectObject(static_cast<HGDIOBJ>(bitmap.m_hObject));
    memory.SetLayout(layout ? LAYOUT_RTL : 0);
}

void FreeMemory(CDC& memory, CBitmap& bitmap, HGDIOBJ& old) {
    if (memory.m_hDC && old) {
        memory.SelectObject(old);
    }
    old = nullptr;
    memory.DeleteDC();
    bitmap.DeleteObject();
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

ChildPictureStatic::~ChildPictureStatic() {
    ReleaseMemory();
}

void ChildPictureStatic::ReleaseMemory() {
    FreeMemory(m_memDC, m_memBitmap, m_memOld);
}

void ChildPictureStatic::PreSubclassWindow() {
    ModifyStyle(SS_TYPEMASK, SS_OWNERDRAW);  // the type bits are replaced, not combined
}

void ChildPictureStatic::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    ReleaseMemory();
    MakeMemory(this, m_memDC, m_memBitmap, m_memOld, m_nLayout);
    {
        // What the screen shows in the control's place.
        CClientDC own(this);
        m_memDC.BitBlt(0, 0, client.Width(), client.Height(), &own, 0, 0, SRCCOPY);
    }
    DrawPngFitted(m_memDC, m_nPngId, client.Width(), client.Height());
    dc.BitBlt(0, 0, client.Width(), client.Height(), &m_memDC, 0, 0, SRCCOPY);
}

// ---------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPictureStatic, CStatic)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

CPictureStatic::~CPictureStatic() {
    ReleaseMemory();
}

void CPictureStatic::ReleaseMemory() {
    FreeMemory(m_memDC, m_memBitmap, m_memOld);
}

void CPictureStatic::PreSubclassWindow() {
    ModifyStyle(SS_TYPEMASK, SS_OWNERDRAW);  // the type bits are replaced, not combined
}

void CPictureStatic::SetImages(UINT foreground_id, UINT background_id) {
    m_nForegroundId = foreground_id;
    m_nBackgroundId = background_id;
    m_bRendered = FALSE;
}

void CPictureStatic::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!m_bRendered && m_nForegroundId != 0) {
        ReleaseMemory();
        MakeMemory(this, m_memDC, m_memBitmap, m_memOld, m_nLayout);
        if (m_nBackgroundId != 0) {
            DrawPngStretched(m_memDC, m_nBackgroundId,
                             CRect(0, 0, client.Width(), client.Height()));
        }
        DrawPngFitted(m_memDC, m_nForegroundId, client.Width(), client.Height());
        m_bRendered = TRUE;
    }
    if (m_memDC.m_hDC) {
        dc.BitBlt(0, 0, client.Width(), client.Height(), &m_memDC, 0, 0, SRCCOPY);
    }
}
