// CHyperLinkEx: a link text drawn with GDI+ on a skinned background; colour and underline
// follow hover and visited states; a click opens the http(s) address with the shell or runs
// the stored command. A failed open is reported in a warning box.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/skin_background.h"

class CHyperLinkEx : public CStatic {
    DECLARE_DYNAMIC(CHyperLinkEx)
public:
    static constexpr UINT_PTR kHoverTimer = 100;

    CHyperLinkEx();
    ~CHyperLinkEx() override;
    CHyperLinkEx(const CHyperLinkEx&) = delete;
    CHyperLinkEx& operator=(const CHyperLinkEx&) = delete;

    void PreSubclassWindow() override;
    BOOL DestroyWindow() override;

    void SetURL(LPCWSTR url) { m_strURL = url ? url : L""; }
    void SetText(LPCWSTR text);
    void SetColours(COLORREF link, COLORREF visited, COLORREF hover);
    void SetVisited();
    void SetUnderline(int mode) { m_nUnderline = mode; }
    void SetLinkCursor(HCURSOR cursor);
    void SetFontName(LPCWSTR name);
    void SetFontSize(int points);
    void SetFontStyle(int style);
    void SetFontUnit(int unit);
    void SetFont(int size, int style, int unit);
    void SetBackgroundColour(COLORREF colour);
    void SetBackgroundColour(BYTE red, BYTE green, BYTE blue) {
        SetBackgroundColour(RGB(red, green, blue));
    }
    void SetBackgroundImage(UINT png_id, int x, int y, BOOL relative);
    void SetBackgroundDC(CDC* dc, int x, int y, BOOL relative);
    void SetCommand(LPCWSTR file, LPCWSTR parameters, int show);
    void SetRightToLeft();

    // Opens an http(s) address with the shell's "open" verb: the shell's result, or
    // SE_ERR_ACCESSDENIED for any other kind of address (never started).
    static INT_PTR OpenUrl(const CString& url);

    BOOL m_bBackgroundReady = FALSE;
    MemoryDC m_backDC;     // the face being composed
    MemoryDC m_pictureDC;  // the background alone
    BOOL m_bBackgroundStale = FALSE;
    COLORREF m_crBackground;
    ULONG_PTR m_gdiplusToken = 0;
    UINT_PTR m_nTimerId = kHoverTimer;
    int m_nBackgroundSource = 0;  // 0 colour, 1 picture
    SkinBackground m_picture;
    CString m_strURL;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    Gdiplus::Font* m_pFont = nullptr;
    Gdiplus::Font* m_pUnderlineFont = nullptr;
    int m_nFontSize = 18;
    int m_nFontStyle = 0;
    int m_nFontUnit = Gdiplus::UnitPoint;
    CString m_strText;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::SolidBrush* m_pLinkBrush = nullptr;
    Gdiplus::SolidBrush* m_pVisitedBrush = nullptr;
    Gdiplus::SolidBrush* m_pHoverBrush = nullptr;
    // A disabled link: grey like every disabled caption of the toolkit.
    static constexpr Gdiplus::ARGB kDisabledColour = 0xFF808080u;
    int m_nUnderline = -1;
    HCURSOR m_hCursor = nullptr;
    BOOL m_bHovered = FALSE;
    BOOL m_bVisited = FALSE;
    BOOL m_bCommandMode = FALSE;
    CString m_strCommandFile, m_strCommandParameters;
    int m_nCommandShow = 0;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
    BOOL OnSetCursor(CWnd*, UINT, UINT);
    void OnMouseMove(UINT flags, CPoint point);
    void OnTimer(UINT_PTR id);
    void OnClicked();
    void OnEnable(BOOL) { Invalidate(TRUE); }

    void RebuildFonts();
    void BuildBackground();
    void ReleaseBackground();
    void ReportError(INT_PTR code);
};
