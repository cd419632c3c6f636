// The setup program's own skinned controls: the caption-less dialog base with its drag strip and
// caption buttons, the five-picture button, the check box and the title static. Every control
// takes its background from the wizard's skin (PNG 165) and renders it once, when it is set.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "ui/check_box.h"
#include "ui/dialog_ext.h"
#include "ui/text_static.h"

namespace cvrsetup {

constexpr int kSkinPng = 165;

// A background cut from a skin PNG into the control's own memory bitmap (of the PNG's size).
// Origin mode 0: (x, y) is the point in the PNG; mode 1: (x, y) is the parent's client origin on
// the screen and the control's place below it is used.
struct SkinBackground {
    int png_id = -1;
    int origin_x = 0, origin_y = 0, origin_mode = 0;
    CDC dc;
    CBitmap bitmap;
    HGDIOBJ old = nullptr;

    ~SkinBackground() { Release(); }
    // Renders the control-sized part once; a second call keeps the first rendering.
    void Render(CWnd& control, int png, int x, int y, int mode);
    bool Ready() const { return dc.m_hDC != nullptr; }
    void Release();
};

class CPictureButton : public CButton {
    DECLARE_DYNAMIC(CPictureButton)
public:
    enum { kSlots = 5 };
    struct Slot {
        CDC dc;
        CBitmap bitmap;
        HGDIOBJ old = nullptr;
        Gdiplus::ARGB caption_colour = 0xFFFFFFFFu;
        int png_id = -1;
        void Release();
    };

    CPictureButton();
    ~CPictureButton() override;

    void SetBackground(int png_id, int origin_x, int origin_y, int origin_mode);
    // Hover, normal, pressed, focused, disabled.
    void SetStateImages(int hover, int normal, int pressed, int focused, int disabled);
    void SetCaptionColour(Gdiplus::ARGB colour);
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void PreSubclassWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    Gdiplus::FontFamily* GetFontFamily();
    // The slot shown by the last DrawItem (tests sample it), -1 before.
    int ShownSlot() const { return m_nShownSlot; }

    BOOL m_bHover = FALSE;
    BOOL m_bTracking = FALSE;
    BOOL m_bFocus = FALSE;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    float m_fFontSize = 10.0f;
    int m_nFontStyle = 0;       // states 1 to 4
    int m_nHoverFontStyle = 0;  // state 0
    Gdiplus::Unit m_nFontUnit = Gdiplus::UnitPixel;
    Gdiplus::StringFormat* m_pStringFormat = nullptr;
    CString m_strCaption = L"OK";
    BOOL m_bRendered = FALSE;
    BOOL m_bNeedsRender = TRUE;
    SkinBackground m_background;
    Slot m_slots[kSlots];

protected:
    DECLARE_MESSAGE_MAP()
    void OnMouseMove(UINT flags, CPoint point);
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnMouseLeave();
    void OnMouseHover(UINT flags, CPoint point);
    void OnSetFocus(CWnd* old);
    void OnKillFocus(CWnd* next);
    BOOL RenderStates();

    int m_nShownSlot = -1;
};

// The toolkit's check box with the setup program's differences: the background is always the
// wizard's skin, and no focus rectangle is ever drawn (the focus flag is never raised).
class CCustomCheckBox : public ::CCustomCheckBox {
    DECLARE_DYNAMIC(CCustomCheckBox)
public:
    // Background from the skin at (origin x, origin y) in the PNG.
    void SetBackground(int origin_x, int origin_y);
    int DrawState() const { return m_nDrawState; }

protected:
    DECLARE_MESSAGE_MAP()
    void OnSetFocus(CWnd* old);
    void OnKillFocus(CWnd* next);
};

// The dialog base's title: display only, no click handling.
class CCustomStatic : public ::ChildStatic {
    DECLARE_DYNAMIC(CCustomStatic)
};

// The caption-less, skinned pop-up base: a drag strip along the top, a Close and a Minimize
// caption button and a title static.
class CBaseDialog : public CDialogExt {
    DECLARE_DYNAMIC(CBaseDialog)
public:
    enum { kMinimizeId = 60001, kCloseId = 60002, kTitleId = 60003, kTemplateId = 102 };

    CBaseDialog();
    ~CBaseDialog() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    virtual void OnCloseButton() { OnCancel(); }

    CPictureButton m_btnMinimize;
    CPictureButton m_btnClose;
    CCustomStatic* m_pTitle = nullptr;
    CString m_strTitle;
    int m_nBackgroundId = -1;
    BOOL m_bDragging = FALSE;
    int m_nAnchorX = 0, m_nAnchorY = 0;
    BOOL m_bTopMost = FALSE;
    BOOL m_bRounded = FALSE;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnHelp(WPARAM, LPARAM) { return TRUE; }
    bool InsideCaptionButton(CPoint client_point) const;
};

}  // namespace cvrsetup
