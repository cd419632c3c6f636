// RadioBox: an owner-painted toggle with eight state pictures (bitmaps or decoded images) and a
// GDI caption. Clicks reach the parent as the button's ordinary BN_CLICKED.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"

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
