// CCustomComboBox: an owner-drawn drop-down list whose closed face is one of four PNG pictures
// chosen by state and whose items are painted with three PNG pictures; texts drawn with GDI+.
#pragma once

#include <vector>

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/skin_background.h"

class CCustomComboBox : public CComboBox {
    DECLARE_DYNAMIC(CCustomComboBox)
public:
    enum Picture { kHover, kNormal, kDropped, kDisabled, kSelectedItem, kLastItem, kOtherItems };
    static constexpr int kPictures = 7;
    static constexpr int kFaces = 4;

    CCustomComboBox();
    ~CCustomComboBox() override;
    CCustomComboBox(const CCustomComboBox&) = delete;
    CCustomComboBox& operator=(const CCustomComboBox&) = delete;

    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    void SetFontName(LPCWSTR name);
    void SetFontSize(int points);
    void SetFontUnit(int unit);
    void SetText(LPCWSTR text);
    void SetTextColor(BYTE red, BYTE green, BYTE blue);
    void SetTextColor(Gdiplus::ARGB colour);
    void SetDisabledTextColor(BYTE red, BYTE green, BYTE blue);
    void SetDisabledTextColor(Gdiplus::ARGB colour);
    void SetImages(UINT hover, UINT normal, UINT dropped, UINT disabled, UINT selected_item,
                   UINT last_item, UINT other_items);
    void SetBackgroundImage(UINT png_id, int x, int y, BOOL relative);
    void SetBackgroundDC(CDC* dc, int x, int y, BOOL relative);
    void SetTextOffsetMode() { m_nTextOffsetMode = 1; }
    // The PNG stretched into `rect` of the control's window, the caption centred over it.
    void DrawImageWithCaption(UINT png_id, const CRect& rect);
    // The face the closed control shows now (kHover, kNormal, kDropped or kDisabled).
    int CurrentFace() const;

    BOOL m_bHover = FALSE;
    BOOL m_bTracking = FALSE;
    Gdiplus::FontFamily* m_pFontFamily = nullptr;
    Gdiplus::Font* m_pFont = nullptr;
    int m_nFontSize = 10;
    int m_nFontStyle = Gdiplus::FontStyleRegular;
    int m_nFontUnit = Gdiplus::UnitPoint;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::SolidBrush* m_pTextBrush = nullptr;
    Gdiplus::SolidBrush* m_pDisabledTextBrush = nullptr;
    CString m_strCaption = L"OK";
    BOOL m_bFacesReady = FALSE;
    BOOL m_bFacesStale = TRUE;
    SkinBackground m_background;
    BOOL m_bBackground = FALSE;
    UINT m_pictureIds[kPictures] = {};
    MemoryDC m_pictureDC[kPictures];
    CSize m_pictureSize[kPictures];
    BOOL m_bDropped = FALSE;
    BOOL m_bFirstPaintAfterDrop = FALSE;
    // Per list index: the item's text is drawn over its current picture (grows with the list).
    std::vector<BYTE> m_textDrawn;
    // The item last painted as hot, its rectangle in the list, and whether it was taken from the
    // list's selection rather than from the pointer.
    int m_nHotItem = -1;
    CRect m_rcHotItem;
    BOOL m_bHotFromSelection = FALSE;
    int m_nTextOffsetMode = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void OnMouseMove(UINT flags, CPoint point);
    void OnMouseHover(UINT flags, CPoint point);
    void OnMouseLeave();
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnPaint();
    BOOL OnRefresh();
    BOOL OnDropDown();
    BOOL OnCloseUp();

    void BuildFaces();
    void PaintClosedFace(HDC dc);
    void PaintItem(HDC dc, int index, const CRect& rect, bool hot);
    void SetHotItem(int index, const CRect& rect, bool from_selection);
    bool PointerOverList(HWND list) const;
    // The pointer lies in the band below the control that the item is taken to occupy.
    bool PointerInItemBand(int index, int item_height) const;
    void ReleasePictures();
    Gdiplus::Font* EnsureFont();
    Gdiplus::SolidBrush* TextBrush(bool disabled);
    void DrawCaption(Gdiplus::Graphics& graphics, const CString& text, const Gdiplus::RectF& box,
                     Gdiplus::SolidBrush* brush);
};
