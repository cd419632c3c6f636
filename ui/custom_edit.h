// CCustomEdit: an edit control that paints itself. Its face is a cached image made of the part
// of a skin behind it plus its text drawn with GDI+; the edit's own drawing is never shown.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/skin_background.h"

class CCustomEdit : public CEdit {
    DECLARE_DYNAMIC(CCustomEdit)
public:
    CCustomEdit();
    ~CCustomEdit() override;
    CCustomEdit(const CCustomEdit&) = delete;
    CCustomEdit& operator=(const CCustomEdit&) = delete;

    // The painted text (the window text is the owner's to set).
    void SetText(LPCWSTR text);
    // A face GDI+ does not know becomes "Arial".
    void SetFontName(LPCWSTR face);
    // 9 points normalised to 96 dpi, truncated to whole points.
    void SetDefaultFontSize();
    void SetRegularStyle();
    void SetDefaultTextBrush();
    void SetTextColor(Gdiplus::ARGB colour);
    // Background from a PNG resource (the edit shows the part of it behind itself).
    void SetBackgroundImage(int origin_mode, int png_id, int origin_x, int origin_y);
    // Background from a context the owner keeps (origin mode 0 at (0, 0) until the owner sets
    // the origin).
    void SetBackgroundContext(CDC* dc);
    HDC GetImageContext() const { return m_image.dc(); }
    // Whether the text has a "(tm)"; makes the small font for it when needed.
    BOOL PrepareTrademarkFont();
    // The text with a raised, smaller "TM" in place of its first "(tm)".
    void DrawTrademarkText(int left, int top, int right, int bottom);
    // Repaints the parent's area under the edit.
    void InvalidateUnderEdit();
    // Makes the face again at the next paint (background and text).
    void Redraw();

    BOOL m_bImageValid = FALSE;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    Gdiplus::Font* m_pFont = nullptr;
    Gdiplus::Font* m_pSmallFont = nullptr;
    int m_nFontSize = 28;
    int m_nFontStyle = Gdiplus::FontStyleRegular;
    int m_nFontUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::SolidBrush* m_pTextBrush = nullptr;
    CString m_strText;
    SkinBackground m_background;  // a PNG resource or a context the owner keeps
    MemoryDC m_image;             // the cached face
    BOOL m_bTextDrawn = FALSE;
    // First character of the painted text shown: follows the edit's first visible line.
    int m_nFirstChar = 0;

    BOOL PreTranslateMessage(MSG* msg) override;
    void PreSubclassWindow() override;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    void OnKillFocus();
    void OnUpdate();
    void OnLButtonDown(UINT flags, CPoint point);

    void DrawBackground(HDC target, HDC own, const CRect& window);
    void EnsureFont(Gdiplus::Graphics& graphics);
    int VisibleFirstChar() const;
};
