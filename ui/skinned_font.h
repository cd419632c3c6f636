// The font of a skinned control's GDI+ text: a family (made on first use from the window's
// default when no face was named), a size in points normalised to 96 dpi, a style and a unit.
// The controls that draw their own text derive from it beside their window class.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"

class SkinnedFont {
public:
    explicit SkinnedFont(float points) : m_fFontSize(points) {}
    ~SkinnedFont() { delete m_pFontFamily; }
    SkinnedFont(const SkinnedFont&) = delete;
    SkinnedFont& operator=(const SkinnedFont&) = delete;

    // `face`, or "Arial" when that face is not installed.
    bool SetFontName(LPCWSTR face);
    bool SetFontSize(float points);
    bool SetFontStyle(int style);
    bool SetFontUnit(int unit);

    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    float m_fFontSize;
    int m_nFontStyle = 0;
    int m_nUnit = Gdiplus::UnitPoint;

protected:
    // The family set, else the default for `window` (kept from then on).
    Gdiplus::FontFamily* FontFamilyFor(HWND window);
};
