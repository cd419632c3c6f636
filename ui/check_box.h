// The toolkit's owner-painted check box: a PNG box per state with a GDI+ caption over the part of
// the parent's skin behind it. Clicks reach the parent as the button's ordinary BN_CLICKED.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/portable/check_box_state.h"
#include "ui/skin_background.h"
#include "ui/skinned_font.h"

// Takes over the drawing of a button: DrawItem does nothing and background erasing reports itself
// done, so the pixels are left to OnPaint. The check, disabled, pointer, space-key, mouse and
// focus flags are plain members beside m_nDrawState, and Machine and Store exchange a portable
// checkbox::Machine value with the rest of the class. Pictures are kept in one memory context per
// state.
class CCustomCheckBox : public CButton, public SkinnedFont {
    DECLARE_DYNAMIC(CCustomCheckBox)
public:
    static constexpr int kStates = 6;

    CCustomCheckBox();
    ~CCustomCheckBox() override;

    Gdiplus::FontFamily* GetFontFamily();
    bool SetCaption(LPCWSTR caption);
    bool SetTextColor(Gdiplus::ARGB colour);
    bool SetDefaultTextColor();
    bool SetStateImages(UINT checked, UINT unchecked);
    bool SetDefaultStateImages();
    bool SetBackground(UINT png_id, int origin_x, int origin_y);
    bool SetRightToLeft();
    bool SetCheck(bool checked);
    // Answers from m_bChecked without sending a message, so it also works before a window is
    // attached.
    bool GetCheck() const { return m_bChecked != 0; }
    void SetDrawState(int state);
    // The empty override keeps an owner-draw request from reaching the base class's DrawItem.
    void DrawItem(LPDRAWITEMSTRUCT) override {}
    void PreSubclassWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    BYTE m_bBoxOnRight = 0;
    BYTE m_bDisabled = 0;
    BYTE m_bChecked = 0;
    int m_nDrawState = checkbox::kUnchecked;
    int m_nBoxSize = 17;
    // Has kStates entries like m_stateDC; an id stays 0 until something sets it.
    UINT m_stateIds[kStates] = {};
    MemoryDC m_stateDC[kStates];
    BOOL m_bRendered = FALSE;
    CString m_strCaption;
    BYTE m_bPointerInside = 0;
    BYTE m_bSpaceHeld = 0;
    BYTE m_bMouseHeld = 0;
    SkinBackground m_background;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    int m_nLineHeight = 0;
    BYTE m_bHasFocus = 0;
    CRect m_focusRect;
    BOOL m_bMultiLine = FALSE;
    // The top byte is alpha: 0xFF makes the default opaque white, while 0x00FFFFFF would draw
    // nothing visible.
    Gdiplus::ARGB m_textColor = 0xFFFFFFFFu;

    // Whether a focus rectangle of some check box is on screen (XOR drawing keeps it balanced).
    static BYTE s_bFocusDrawn;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
    // TRUE tells Windows that the background is done, which avoids a flash of the class brush
    // before OnPaint.
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnEnable(BOOL enable);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnKeyUp(UINT key, UINT repeat, UINT flags);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnSetFocus(CWnd* old);
    void OnKillFocus(CWnd* next);
    LRESULT OnMouseHover(WPARAM, LPARAM);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    LRESULT OnGetCheckMessage(WPARAM, LPARAM);
    LRESULT OnSetCheckMessage(WPARAM state, LPARAM);

    BOOL RenderStates();
    BOOL RenderState(int index);
    void ReleaseStates();
    void Show(int state);
    void DrawFocus(CDC* dc);
    checkbox::Machine Machine() const;
    void Store(const checkbox::Machine& machine);
};
