// Statics that show a PNG of the program: ChildPictureStatic paints one PNG over what the screen
// shows in its place (its transparent parts let the parent's skin through); CPictureStatic
// composes a stretched background PNG and a foreground PNG once and keeps the result.
#pragma once

#include "compat/afx/afxwin.h"
#include "core/scoped_win.h"

class ChildPictureStatic : public CStatic {
    DECLARE_DYNAMIC(ChildPictureStatic)
public:
    ~ChildPictureStatic() override;
    void SetImage(UINT png_id) { m_nPngId = png_id; }
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT) override {}

    MemoryDC m_memDC;
    UINT m_nPngId = 0;
    DWORD m_nLayout = 0;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
};

class CPictureStatic : public CStatic {
    DECLARE_DYNAMIC(CPictureStatic)
public:
    ~CPictureStatic() override;
    void SetImages(UINT foreground_id, UINT background_id);
    void SetMirrored() { m_nLayout = 1; }
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT) override {}

    BOOL m_bRendered = FALSE;
    MemoryDC m_memDC;
    UINT m_nForegroundId = 0;
    UINT m_nBackgroundId = 0;
    DWORD m_nLayout = 0;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
};

// Draws the PNG at (0, 0) in its natural size when the area holds it, else stretched to the area.
BOOL DrawPngFitted(HDC dc, UINT id, int width, int height);
