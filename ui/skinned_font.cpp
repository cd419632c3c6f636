/*
 * Stores the font settings of a skinned control and owns its family, which is created either by
 * name or on first use.
 */
#include "ui/skinned_font.h"

#include "ui/png_resources.h"

using namespace Gdiplus;

bool SkinnedFont::SetFontName(LPCWSTR face) {
    // Pointers handed out earlier by FontFamilyFor become invalid here.
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(face);
    return m_pFontFamily != nullptr;
}

bool SkinnedFont::SetFontSize(float points) {
    m_fFontSize = ScaleFontPoints(points);
    return true;
}

bool SkinnedFont::SetFontStyle(int style) {
    m_nFontStyle = style;
    return true;
}

bool SkinnedFont::SetFontUnit(int unit) {
    m_nUnit = unit;
    return true;
}

FontFamily* SkinnedFont::FontFamilyFor(HWND window) {
    if (!m_pFontFamily) {
        m_pFontFamily = NewDefaultFontFamily(window);
    }
    return m_pFontFamily;
}
