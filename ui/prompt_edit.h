// Edits on the system edit without skins: CPromptEdit shows a prompt as its own text while the
// field is empty; CColorEdit has its own text and background colours and a read-only look.
#pragma once

#include "compat/afx/afxwin.h"

class CPromptEdit : public CEdit {
    DECLARE_DYNAMIC(CPromptEdit)
public:
    CPromptEdit();
    ~CPromptEdit() override;

    void PreSubclassWindow() override;

    virtual void SetPrompt(LPCWSTR text, BOOL show, int colour_index);
    virtual void SetPromptText(LPCWSTR text);
    virtual CString GetPromptText() const;
    virtual BOOL IsPromptShown() const;
    virtual void SetShowPrompt(BOOL show);
    virtual BOOL GetShowPrompt() const;
    virtual void SetPromptColorIndex(int index);
    virtual int GetPromptColorIndex() const;
    // The window text without leading and trailing white space; 0 (and `out` untouched) when
    // the window text is empty.
    virtual int GetRealText(CString& out) const;
    virtual void SetFontAndRedraw(CFont* font);
    // Empties the field when it shows the prompt.
    void ClearPromptIfShown();
    BOOL IsAlive() const { return m_bAlive; }

    CString m_strPrompt;
    BYTE m_bShowPrompt = 1;
    int m_nColorIndex = 0;
    COLORREF m_crPrompt;
    BYTE m_bAlive = 1;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnKillFocusReflect();
    void OnLButtonDown(UINT flags, CPoint point);
    HBRUSH CtlColor(CDC* dc, UINT kind);
    void OnSysColorChange();
};

class CColorEdit : public CEdit {
    DECLARE_DYNAMIC(CColorEdit)
public:
    CColorEdit();
    ~CColorEdit() override = default;

    void SetTextColor(COLORREF colour);
    void SetBackgroundColor(COLORREF colour);
    void SetFontAndRedraw(CFont* font);
    void SetReadOnly(BOOL flag);

    CBrush m_brush;
    COLORREF m_crBackground;
    COLORREF m_crText = 0;

protected:
    DECLARE_MESSAGE_MAP()
    HBRUSH CtlColor(CDC* dc, UINT kind);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void Redraw();
};
