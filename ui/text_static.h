// Text statics drawn with GDI+ over the part of the parent's skin behind them: ChildStatic
// (display only) and CCustomStatic (click command and links). Both can show a RichText: coloured
// runs, optionally linked, laid out character by character.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/portable/rich_text.h"
#include "ui/skin_background.h"
#include "ui/skinned_font.h"

class CTextStaticBase : public CStatic, public SkinnedFont {
    DECLARE_DYNAMIC(CTextStaticBase)
public:
    CTextStaticBase();
    ~CTextStaticBase() override;

    bool SetText(LPCWSTR text);
    bool SetTextColor(BYTE red, BYTE green, BYTE blue);
    bool SetTextColor(Gdiplus::ARGB colour);
    bool SetAlignment(Gdiplus::StringAlignment align);
    bool SetLineAlignment(Gdiplus::StringAlignment align);
    bool SetRightToLeft();
    bool SetBackground(int origin_mode, UINT png_id, int origin_x, int origin_y);
    bool Refresh();
    // Rejects (false) a rich text whose full text is empty or not its runs joined.
    bool SetRichText(const RichText& rich);
    Gdiplus::FontFamily* GetFontFamily();
    virtual bool HitTestLink(float x, float y, CString* url);
    void PreSubclassWindow() override;

    SkinBackground m_background;
    MemoryDC m_composedDC;
    BOOL m_bDrawn = FALSE;
    BOOL m_bPrepared = FALSE;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::ARGB m_textColor = 0xFFFFFFFFu;
    CString m_strText;
    RichText m_rich;

protected:
    HDC PrepareComposedDC(HDC dc);
    void DrawTextTo(HDC target);
    void LayoutRichText();
    void HandleSize();
};

class ChildStatic : public CTextStaticBase {
    DECLARE_DYNAMIC(ChildStatic)
protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
};

class CCustomStatic : public CTextStaticBase {
    DECLARE_DYNAMIC(CCustomStatic)
public:
    UINT m_nCommandId = 0;
    BOOL m_bLink = FALSE;
    CString m_strLink;

    bool SetLink(LPCWSTR url);
    bool SetCommandId(UINT id);
    bool HitTestLink(float x, float y, CString* url) override;
    void PreSubclassWindow() override;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    void OnMouseMove(UINT flags, CPoint point);
    void OnClicked();
};

// Opens a link with the shell: only http(s) addresses and files of the program's own folder.
bool OpenLink(const CString& url);
