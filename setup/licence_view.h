// The licence page's text view and its slider. The view is a disabled edit that draws its text
// itself from a first visible line that its owner sets; the slider is a vertical trackbar with a
// picture thumb whose position the owner copies into that line whenever the slider paints.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "setup/setup_controls.h"
#include "ui/skin_background.h"

namespace cvrsetup {

class CCustomEdit : public CEdit {
    DECLARE_DYNAMIC(CCustomEdit)
public:
    CCustomEdit();
    ~CCustomEdit() override;

    void SetBlackTextBrush();
    // A family GDI+ does not know becomes "Arial".
    void SetFontName(LPCWSTR face);
    // Stores the text and measures how many lines fit and how many the whole text needs.
    void SetText(LPCWSTR text);
    // Background: the view-sized part of the skin at (origin x, origin y) in the PNG.
    void SetBackground(int origin_x, int origin_y);
    void PreSubclassWindow() override;
    // The line height of the last paint (0 before the first paint).
    float LineHeight() const { return m_fLineHeight; }

    BOOL m_bPainted = FALSE;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    BOOL m_bFamilyChecked = FALSE;
    Gdiplus::Font* m_pFont = nullptr;
    int m_nFontSize = 28;
    int m_nFontStyle = 0;
    int m_nFontUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::SolidBrush* m_pTextBrush = nullptr;
    CString m_strText;
    int m_nBackgroundMode = 0;
    SkinBackground m_background;
    MemoryDC m_buffer;
    int m_nVisibleLines = 0;
    int m_nTotalLines = 0;
    int m_nFirstVisibleLine = 0;
    BOOL m_bTextPainted = FALSE;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    Gdiplus::Font* NewFont() const;
    float m_fLineHeight = 0;
    float m_fMeasuredLineHeight = 0;
};

class CCustomSliderCtrl : public CSliderCtrl {
    DECLARE_DYNAMIC(CCustomSliderCtrl)
public:
    ~CCustomSliderCtrl() override;
    // (x, y): a screen point, the origin of the frame's client area.
    void SetBackground(int x, int y);
    void LoadThumbImage();

    SkinBackground m_background;
    Gdiplus::Image* m_pThumbImage = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
    void OnSetFocus(CWnd* old);
};

}  // namespace cvrsetup
