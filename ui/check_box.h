// The toolkit's owner-painted toggles: CCustomCheckBox (a PNG box per state with a GDI+ caption
// over the part of the parent's skin behind it) and RadioBox (eight state pictures with a GDI
// caption). Clicks reach the parent as the button's ordinary BN_CLICKED.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/portable/check_box_state.h"
#include "ui/skin_background.h"

class CCustomCheckBox : public CButton {
    DECLARE_DYNAMIC(CCustomCheckBox)
public:
    static constexpr int kStates = 6;

    CCustomCheckBox();
    ~CCustomCheckBox() override;

    bool SetFontName(LPCWSTR face);
    bool SetFontSize(float points);
    bool SetFontStyle(int style);
    bool SetFontUnit(int unit);
    Gdiplus::FontFamily* GetFontFamily();
    bool SetCaption(LPCWSTR caption);
    bool SetTextColor(Gdiplus::ARGB colour);
    bool SetDefaultTextColor();
    bool SetStateImages(UINT checked, UINT unchecked);
    bool SetDefaultStateImages();
    bool SetBackground(UINT png_id, int origin_x, int origin_y);
    bool SetRightToLeft();
    bool SetCheck(bool checked);
    bool GetCheck() const { return m_bChecked != 0; }
    void SetDrawState(int state);
    void DrawItem(LPDRAWITEMSTRUCT) override {}
    void PreSubclassWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    BYTE m_bBoxOnRight = 0;
    BYTE m_bDisabled = 0;
    BYTE m_bChecked = 0;
    int m_nDrawState = checkbox::kUnchecked;
    int m_nBoxSize = 17;
    UINT m_stateIds[kStates] = {};
    MemoryDC m_stateDC[kStates];
    BOOL m_bRendered = FALSE;
    CString m_strCaption;
    BYTE m_bPointerInside = 0;
    BYTE m_bSpaceHeld = 0;
    BYTE m_bMouseHeld = 0;
    SkinBackground m_background;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    float m_fFontSize = 10.0f;
    int m_nFontStyle = 0;
    int m_nUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    int m_nLineHeight = 0;
    BYTE m_bHasFocus = 0;
    CRect m_focusRect;
    BOOL m_bMultiLine = FALSE;
    Gdiplus::ARGB m_textColor = 0xFFFFFFFFu;

    // Whether a focus rectangle of some check box is on screen (XOR drawing keeps it balanced).
    static BYTE s_bFocusDrawn;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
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

    BOOL RenderStates();
    BOOL RenderState(int index);
    void DrawBackground(HDC target);
    void ReleaseStates();
    void Show(int state);
    void DrawFocus(CDC* dc);
    checkbox::Machine Machine() const;
    void Store(const checkbox::Machine& machine);
};

class RadioBox : public CButton {
    DECLARE_DYNAMIC(RadioBox)
public:
    enum SlotKind { kBitmap = 0, kImage = 1, kEmpty = 2 };
    struct Slot {
        int kind = kEmpty;
        CBitmap bitmap;
        BITMAP info = {};
        Gdiplus::Image* image = nullptr;
        void Clear();
        int Width() const;
        int Height() const;
    };

    RadioBox();
    ~RadioBox() override;

    // Bitmap resources in the order normal, hover, pressed, disabled, then the same four checked.
    BOOL SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT normal_checked,
                    UINT hover_checked, UINT pressed_checked, UINT disabled_checked);
    BOOL SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT normal_checked,
                    UINT hover_checked, UINT pressed_checked, UINT disabled_checked, COLORREF key);
    // Resources of `type` (for example "PNG") decoded by GDI+, same order.
    BOOL SetImages(LPCWSTR type, UINT normal, UINT hover, UINT pressed, UINT disabled,
                   UINT normal_checked, UINT hover_checked, UINT pressed_checked,
                   UINT disabled_checked);
    void SetTextColor(COLORREF colour);

    // Slots: normal, normal checked, hover, hover checked, pressed, pressed checked, disabled,
    // disabled checked.
    Slot m_slots[8];
    MemoryDC m_bgDC;
    BOOL m_bImagesLoaded = FALSE;
    BOOL m_bBackgroundMade = FALSE;
    BOOL m_bTracking = FALSE;
    BOOL m_bHover = FALSE;
    BOOL m_bTransparent = TRUE;
    COLORREF m_colourKey = RGB(0, 0, 0);
    COLORREF m_textColor = RGB(0xDC, 0xDC, 0xDC);
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    Gdiplus::Font* m_pFont = nullptr;
    int m_nFontSize = 10;
    int m_nFontStyle = 0;
    int m_nFontUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pFormat = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
    void OnMouseMove(UINT flags, CPoint point);
    LRESULT OnMouseHover(WPARAM, LPARAM);
    LRESULT OnMouseLeave(WPARAM, LPARAM);
    // The slot for the button's current look.
    int PickSlot() const;
    void DrawSlot(HDC dc, const Slot& slot, int width, int height);
    HFONT CreateCaptionFont(HDC dc) const;
};
