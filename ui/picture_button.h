// The toolkit's push buttons: owner-drawn faces from four PNGs (hover, normal, pressed,
// disabled) over the part of the parent's skin behind the button, with a GDI+ caption.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/skin_background.h"

struct StateSlot {
    MemoryDC face;
    Gdiplus::ARGB caption_colour = 0xFFFFFFFFu;
    int image_id = -1;
};

class CPictureButton : public CButton {
    DECLARE_DYNAMIC(CPictureButton)
public:
    enum { kHover = 0, kNormal = 1, kPressed = 2, kDisabled = 3 };

    CPictureButton();
    ~CPictureButton() override;

    void SetCaption(LPCWSTR caption);
    void SetStateImages(int hover, int normal, int pressed, int disabled);
    void SetTextColors(Gdiplus::ARGB hover, Gdiplus::ARGB normal, Gdiplus::ARGB pressed,
                       Gdiplus::ARGB disabled);
    void SetBackground(int origin_mode, int background_id, int origin_x, int origin_y);
    void SetFontSize(float points);
    BOOL SetFontName(LPCWSTR face);
    Gdiplus::FontFamily* GetFontFamily();
    BOOL RenderStates();
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void PreSubclassWindow() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

    BOOL m_bHover = FALSE;
    BOOL m_bTracking = FALSE;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    float m_fFontSize = 10.0f;
    int m_nFontStyle = 0;
    int m_nHoverFontStyle = 0;
    Gdiplus::Unit m_nFontUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pStringFormat;
    CString m_strCaption = L"OK";
    BOOL m_bRendered = FALSE;
    BOOL m_bNeedsRender = TRUE;
    SkinBackground m_background;
    BOOL m_bLatched = FALSE;
    StateSlot m_slots[4];
    // Pressed in a window that is not active (a bar that does not take the activation): the
    // press is tracked here instead of by the system's button, which would take the focus.
    BOOL m_bPressedUnfocused = FALSE;

protected:
    DECLARE_MESSAGE_MAP()
    void OnMouseMove(UINT flags, CPoint point);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnMouseLeave();
    void OnMouseHover(UINT flags, CPoint point);
    void OnSetFocus(CWnd* old);
    void OnKillFocus(CWnd* next);
    void DrawFaceBackground(HDC target, CDC& client_dc, const CRect& client);
    // One face: the skin behind the button, the slot's PNG stretched over it, the caption.
    BOOL RenderFace(StateSlot& slot, int font_style, CDC& client_dc, const CRect& client);
};

// The OK / Cancel / Yes / No button of every dialog.
class DefaultButton : public CPictureButton {
public:
    DefaultButton();
    int m_nPreferredWidth = 77;
    int m_nPreferredHeight = 24;
};

// Exposed by parents of ChildPictureButton: 1 or 2 select an overlay picture.
class IOverlayStateSource {
public:
    virtual ~IOverlayStateSource() = default;
    virtual int GetOverlayState() const = 0;
};

class ChildPictureButton : public CPictureButton {
    DECLARE_DYNAMIC(ChildPictureButton)
public:
    ChildPictureButton();
    ~ChildPictureButton() override;
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    IOverlayStateSource* m_pOverlaySource = nullptr;

protected:
    CDC m_overlayDC;
    CBitmap m_overlayBitmap;
};

// A static with a hand cursor; clicks reach the parent only while clickable.
class CClickableStatic : public CStatic {
    DECLARE_DYNAMIC(CClickableStatic)
public:
    BOOL m_bClickable = FALSE;
    void SetClickable(BOOL clickable);

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnSetCursor(CWnd* wnd, UINT hit_test, UINT message);
};
