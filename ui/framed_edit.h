// Text entry fields inside a PNG frame on the dialog's skin: CEditEx (an edit with its own text
// colour and font, painted on white), CPictureEdit2 (an owner-drawn static painting background
// and frame around an inner CEditEx) and CPictureEdit (an edit that paints frame and text
// itself with GDI+).
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "res/ui_toolkit_ids.h"
#include "ui/skin_background.h"

// A disabled framed edit: the read-only look of the toolkit's colour edit.
constexpr COLORREF kDisabledEditText = RGB(0xC0, 0xC0, 0xC0);
constexpr COLORREF kDisabledEditField = RGB(0xF0, 0xF0, 0xF0);

class CEditEx : public CEdit {
    DECLARE_DYNAMIC(CEditEx)
public:
    ~CEditEx() override;

    // Replaces the font: face (at most 31 characters), size in points, weight.
    CFont* RecreateFont(LPCWSTR face, int points, int weight);
    // The current font; Calibri 12 pt, weight 400 when there is none yet.
    CFont* GetFont();
    void ApplyTahomaFace();
    void ApplyTenPointSize();
    void ApplyNormalWeight();
    void SetTextColor(COLORREF colour) { m_crText = colour; }

    COLORREF m_crText = RGB(0x51, 0x51, 0x51);
    CFont* m_pFont = nullptr;
    int m_nPoints = 0;

protected:
    DECLARE_MESSAGE_MAP()
    HBRUSH CtlColor(CDC* dc, UINT kind);
    void OnDestroy();
    void OnNothing() {}
    void Apply();
};

// Renders into `face` the part of the background behind `control` (its own area when there is
// none) and the frame PNG over it (natural size when it fits, else stretched). False when the
// frame does not load (the background alone is there then).
BOOL RenderFramedEdit(HWND control, MemoryDC& face, SkinBackground& background, UINT frame_id,
                      bool transparent_text);

class CPictureEdit2 : public CStatic {
    DECLARE_DYNAMIC(CPictureEdit2)
public:
    static constexpr int kTextLimit = 114;

    ~CPictureEdit2() override;
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT) override {}

    void SetImages(UINT frame_id, int background_id);
    void SetFrameImage() { m_nFrameId = IDP_EDIT_FRAME; }
    void SetBackground(int origin_x, int origin_y);
    void SetWindowText(LPCWSTR text);
    void GetWindowText(CString& out) const;
    int GetWindowTextLength() const;
    void ApplyTahomaFace();
    void ApplyTenPointSize();
    void ApplyNormalWeight();
    void SetTextColor();

    BOOL m_bRendered = FALSE;
    MemoryDC m_face;
    UINT m_nFrameId = 0;
    SkinBackground m_background;
    CEditEx* m_pEdit = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
    void OnSetFocus(CWnd* old);
    void OnEnable(BOOL enabled);
};

class CPictureEdit : public CEdit {
    DECLARE_DYNAMIC(CPictureEdit)
public:
    CPictureEdit();
    ~CPictureEdit() override;

    void SetBackground(int origin_mode, int png_id, int origin_x, int origin_y);
    void SetImages(UINT frame_id) {
        m_nFrameId = frame_id;
        m_bRendered = FALSE;
    }
    bool SetFontName(LPCWSTR face);
    void SetFontSize(float points) { m_fFontSize = points; }
    void SetFontStyle(int style) { m_nFontStyle = style; }
    void SetFontUnit(int unit) { m_nUnit = unit; }
    Gdiplus::FontFamily* GetFontFamily();
    void SetTextColor(Gdiplus::ARGB colour) { m_textColor = colour; }
    void SetRightToLeft();
    void SetAlignment(Gdiplus::StringAlignment align);
    void SetLineAlignment(Gdiplus::StringAlignment align);
    BOOL PreTranslateMessage(MSG* msg) override;

    BOOL m_bRendered = FALSE;
    MemoryDC m_face;
    UINT m_nFrameId = 0;
    SkinBackground m_background;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    float m_fFontSize = 12.0f;
    int m_nFontStyle = 0;
    int m_nUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::ARGB m_textColor = 0xFFFFFFFFu;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
    void OnChange() { Invalidate(FALSE); }
    void OnEnable(BOOL) { Invalidate(FALSE); }
    HBRUSH CtlColor(CDC* dc, UINT kind);
};
