// The setup program's own skinned controls: the caption-less dialog base with its drag strip and
// caption buttons, the five-picture button, the check box and the title static. Every control
// takes its background from the wizard's skin (PNG 165) and renders it once, when it is set.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "ui/check_box.h"
#include "ui/picture_button.h"
#include "ui/dialog_ext.h"
#include "ui/text_static.h"
#include "ui/window_drag.h"

namespace cvrsetup {

constexpr int kSkinPng = 165;

// The toolkit's picture button with a fifth picture for the focused state, the wizard's slot
// choice, no focus rectangle, a caption in pixels, and Enter activating the focused button.
class CPictureButton : public ::CPictureButton {
    DECLARE_DYNAMIC(CPictureButton)
public:
    enum { kSlots = 5, kFocusedSlot = 3 };

    CPictureButton();

    // Background from the skin `png_id`; origin modes as for the toolkit's buttons.
    void SetBackground(int png_id, int origin_x, int origin_y, int origin_mode);
    // Hover, normal, pressed, focused, disabled.
    void SetStateImages(int hover, int normal, int pressed, int focused, int disabled);
    void SetCaptionColour(Gdiplus::ARGB colour);
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // The slot shown by the last DrawItem (tests sample it), -1 before.
    int ShownSlot() const { return m_nShownSlot; }

    BOOL m_bFocus = FALSE;
    StateSlot m_focused;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSetFocus(CWnd* old);
    void OnKillFocus(CWnd* next);
    BOOL RenderAllStates();
    // The face of a wizard slot (hover, normal, pressed, focused, disabled).
    StateSlot& SlotFace(int slot);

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
    WindowDrag m_drag;
    BOOL m_bTopMost = FALSE;
    BOOL m_bRounded = FALSE;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnHelp(WPARAM, LPARAM) { return TRUE; }
    void OnCaptureChanged(CWnd* window);
    bool InsideCaptionButton(CPoint client_point) const;
};

}  // namespace cvrsetup
