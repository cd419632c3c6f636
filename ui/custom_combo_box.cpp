/*
 * Paints a drop-down list from seven PNG pictures held in memory contexts: four faces for the
 * closed control and three for its rows. Setters for pictures and background only mark the faces
 * stale; the next OnPaint runs BuildFaces, and DrawItem draws nothing until that has succeeded.
 * Reflected notifications and mouse tracking keep the dropped and hover flags, which choose the
 * face, and then invalidate. While the list is open, DrawItem keeps one hot row, taken from the
 * list's selection or from the pointer.
 */
#include "ui/custom_combo_box.h"

#include "ui/png_resources.h"
#include "ui/portable/control_rules.h"
#include "ui/text_line.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CCustomComboBox, CComboBox)

BEGIN_MESSAGE_MAP(CCustomComboBox, CComboBox)
ON_WM_MOUSEMOVE()
ON_WM_MOUSEHOVER()
ON_WM_MOUSELEAVE()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_CONTROL_REFLECT_EX(CBN_SELCHANGE, OnRefresh)
ON_CONTROL_REFLECT_EX(CBN_SETFOCUS, OnRefresh)
ON_CONTROL_REFLECT_EX(CBN_KILLFOCUS, OnRefresh)
ON_CONTROL_REFLECT_EX(CBN_DROPDOWN, OnDropDown)
ON_CONTROL_REFLECT_EX(CBN_CLOSEUP, OnCloseUp)
END_MESSAGE_MAP()

CCustomComboBox::CCustomComboBox() {
    // GDI+ has to be running before the first GDI+ object, here the StringFormat, is made.
    GdiplusStarter::Ensure();
    m_pFormat = new StringFormat();
    m_pFormat->SetAlignment(StringAlignmentCenter);
    m_pFormat->SetLineAlignment(StringAlignmentCenter);
    SetSingleLine(m_pFormat);
}

CCustomComboBox::~CCustomComboBox() {
    ReleasePictures();
    delete m_pFont;
    delete m_pFontFamily;
    delete m_pFormat;
    delete m_pTextBrush;
    delete m_pDisabledTextBrush;
}

// Attaching replaces the default caption "OK" with the window's text, even an empty one, which
// DrawCaption then skips.
void CCustomComboBox::PreSubclassWindow() {
    CString text;
    GetWindowText(text);
    m_strCaption = text;
}

void CCustomComboBox::SetFontName(LPCWSTR name) {
    delete m_pFontFamily;
    m_pFontFamily = NewFontFamily(name);
    // A Font is built from family, size, style and unit together, so a change to one of them drops
    // the cached object and EnsureFont makes it again at the next draw.
    delete m_pFont;
    m_pFont = nullptr;
}

void CCustomComboBox::SetFontSize(int points) {
    m_nFontSize = int(ScaleFontPoints(float(points)));
    delete m_pFont;
    m_pFont = nullptr;
}

void CCustomComboBox::SetFontUnit(int unit) {
    m_nFontUnit = unit;
    delete m_pFont;
    m_pFont = nullptr;
}

void CCustomComboBox::SetText(LPCWSTR text) {
    m_strCaption = text ? text : L"";
}

void CCustomComboBox::SetTextColor(BYTE red, BYTE green, BYTE blue) {
    SetTextColor(Color::MakeARGB(255, red, green, blue));
}

void CCustomComboBox::SetTextColor(ARGB colour) {
    delete m_pTextBrush;
    m_pTextBrush = new SolidBrush(Color(colour));
}

void CCustomComboBox::SetDisabledTextColor(BYTE red, BYTE green, BYTE blue) {
    SetDisabledTextColor(Color::MakeARGB(255, red, green, blue));
}

void CCustomComboBox::SetDisabledTextColor(ARGB colour) {
    delete m_pDisabledTextBrush;
    m_pDisabledTextBrush = new SolidBrush(Color(colour));
}

void CCustomComboBox::SetImages(UINT hover, UINT normal, UINT dropped, UINT disabled,
                                UINT selected_item, UINT last_item, UINT other_items) {
    // The order must match the Picture enum, because the same index later selects the id, the
    // memory context and the size.
    UINT ids[kPictures] = {hover, normal, dropped, disabled, selected_item, last_item, other_items};
    for (int i = 0; i < kPictures; ++i) {
        m_pictureIds[i] = ids[i];
    }
    m_bFacesStale = TRUE;
}

// A new background source shows from the next paint: the faces are built again over it.
void CCustomComboBox::SetBackgroundImage(UINT png_id, int x, int y, BOOL relative) {
    m_background.SetImage(relative ? 1 : 0, png_id, x, y);
    m_bBackground = TRUE;
    m_bFacesStale = TRUE;
}

// A context the owner keeps; a null one leaves the control without a background source.
void CCustomComboBox::SetBackgroundDC(CDC* dc, int x, int y, BOOL relative) {
    if (dc && dc->m_hDC) {
        m_background.SetContext(dc->m_hDC, relative ? 1 : 0, x, y);
        m_bBackground = TRUE;
    } else {
        m_background.Clear();
        m_bBackground = FALSE;
    }
    m_bFacesStale = TRUE;
}

// Turns the portable rule's answer into an index into m_pictureDC; an answer other than disabled,
// hover or dropped becomes kNormal.
int CCustomComboBox::CurrentFace() const {
    switch (uirules::ChooseComboFace(!IsWindowEnabled(), m_bHover, m_bDropped)) {
        case uirules::ComboFace::Disabled:
            return kDisabled;
        case uirules::ComboFace::Hover:
            return kHover;
        case uirules::ComboFace::Dropped:
            return kDropped;
        default:
            return kNormal;
    }
}

// The family comes first because the Font constructor needs it. Both stay owned by the control, so
// callers must not delete the result.
Font* CCustomComboBox::EnsureFont() {
    if (!m_pFontFamily) {
        m_pFontFamily = NewDefaultFontFamily(m_hWnd);
    }
    if (!m_pFont) {
        m_pFont = new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, Unit(m_nFontUnit));
    }
    return m_pFont;
}

SolidBrush* CCustomComboBox::TextBrush(bool disabled) {
    if (disabled) {
        if (!m_pDisabledTextBrush) {
            // The top byte 0xC0 is the alpha: 192 of 255, so the default disabled text is light
            // grey at about 75% opacity.
            m_pDisabledTextBrush = new SolidBrush(Color(0xC0C0C0C0u));
        }
        return m_pDisabledTextBrush;
    }
    if (!m_pTextBrush) {
        m_pTextBrush = new SolidBrush(Color(0xFFFFFFFFu));
    }
    return m_pTextBrush;
}

void CCustomComboBox::DrawCaption(Graphics& graphics, const CString& text, const RectF& box,
                                  SolidBrush* brush) {
    if (text.IsEmpty()) {
        return;
    }
    graphics.SetTextRenderingHint(TextRenderingHintAntiAlias);
    // DrawTextLine below is given m_pFontFamily, which may still be null here; this call fills it
    // in along with the font.
    EnsureFont();
    DrawTextLine(graphics, text,
                 TextFont{m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, m_nFontUnit}, box,
                 m_pFormat, brush);
}

// Clearing m_bFacesReady together with the contexts keeps PaintClosedFace and DrawItem from
// copying out of released pictures.
void CCustomComboBox::ReleasePictures() {
    for (MemoryDC& picture : m_pictureDC) {
        picture.Release();
    }
    m_bFacesReady = FALSE;
}

// The four faces at the control's size and the three item pictures at their PNGs' sizes:
// background behind the control, the PNG stretched over it, the caption centred.
void CCustomComboBox::BuildFaces() {
    // Cleared before the work, so a failed build is not repeated at each paint; the next try waits
    // for SetImages or a background setter.
    m_bFacesStale = FALSE;
    ReleasePictures();
    CRect window;
    GetWindowRect(&window);
    CClientDC screen(this);
    for (int i = 0; i < kPictures; ++i) {
        ImagePtr image = LoadPngImage(m_pictureIds[i]);
        // Indexes 0 to 3 are faces and take the window's size; from 4 on a row picture keeps its
        // PNG's size and PaintItem stretches it later. The null test comes first so that a missing
        // image is not asked for its width.
        CSize size = !image || i < kFaces ? window.Size()
                                          : CSize(int(image->GetWidth()), int(image->GetHeight()));
        // All or nothing: one picture that fails to load or to get a context releases those
        // already built, and the faces stay not ready.
        if (!image || !m_pictureDC[i].Create(screen, size.cx, size.cy)) {
            ReleasePictures();
            return;
        }
        m_pictureSize[i] = size;
        // The background source, or without one what the screen shows under the control.
        if (!m_bBackground) {
            m_background.Clear();
        }
        m_background.DrawBehind(m_hWnd, m_pictureDC[i]);
        Graphics graphics(m_pictureDC[i].dc());
        // The explicit width and height make GDI+ fit the picture to these pixels instead of
        // scaling it by the resolution stored in the PNG.
        graphics.DrawImage(image.get(), 0, 0, size.cx, size.cy);
        DrawCaption(graphics, m_strCaption, MakeRectF(0, 0, REAL(size.cx), REAL(size.cy)),
                    TextBrush(false));
    }
    m_background.Release();  // every face holds its part of the skin now
    m_bFacesReady = TRUE;
}

void CCustomComboBox::OnPaint() {
    // Constructing CPaintDC validates the update region, so WM_PAINT does not keep coming back
    // even when no face could be built.
    CPaintDC dc(this);
    if (m_bFacesStale) {
        BuildFaces();
    }
    PaintClosedFace(dc.m_hDC);
}

// The closed control: the face of its state and the current selection's text over it.
void CCustomComboBox::PaintClosedFace(HDC dc) {
    if (!m_bFacesReady) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    int face = CurrentFace();
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_pictureDC[face], 0, 0, SRCCOPY);
    CString text;
    // Without a selection this is -1, the text stays empty and DrawCaption returns at once,
    // leaving the bare face.
    int selection = GetCurSel();
    if (selection >= 0) {
        GetLBText(selection, text);
    }
    uirules::Box box = uirules::ComboTextBox(m_nTextOffsetMode, client.Width(), client.Height());
    Graphics graphics(dc);
    DrawCaption(graphics, text,
                MakeRectF(REAL(box.x), REAL(box.y), REAL(box.width), REAL(box.height)),
                TextBrush(!IsWindowEnabled()));
}

void CCustomComboBox::DrawItem(LPDRAWITEMSTRUCT item) {
    if (!m_bFacesReady) {
        return;
    }
    if (item->itemState & ODS_COMBOBOXEDIT) {
        // The combo box repaints its selection field by itself (a program's SetCurSel, a
        // keyboard change) outside WM_PAINT: that field is part of the closed face.
        PaintClosedFace(item->hDC);
        return;
    }
    // An empty list reports itemID as 0xFFFFFFFF, which the cast turns into -1: there is no row to
    // paint.
    if (int(item->itemID) < 0) {
        return;
    }
    int index = int(item->itemID);
    CRect rect(item->rcItem);
    // Zeroed so that hwndList is null if GetComboBoxInfo fails; PointerOverList then answers false
    // and the first-paint check below is skipped.
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    ::GetComboBoxInfo(m_hWnd, &info);
    // The list's selection decides the hot row when the closed control is hovered, during the
    // first paint after opening, and when the pointer is outside the list. In the remaining case
    // the pointer's position decides.
    if (m_bHover || m_bFirstPaintAfterDrop || !PointerOverList(info.hwndList)) {
        // The list's own selection is the hot item.
        if (item->itemState & ODS_SELECTED) {
            SetHotItem(index, rect, true);
        } else if (index == m_nHotItem) {
            m_nHotItem = -1;
        }
    } else if (PointerInItemBand(index, rect.Height())) {
        // The pointer rests on this item: the item hot before goes back to its own picture.
        if (m_nHotItem >= 0 && m_nHotItem != index && m_nHotItem < GetCount()) {
            PaintItem(item->hDC, m_nHotItem, m_rcHotItem, false);
        }
        SetHotItem(index, rect, false);
    } else if (index == m_nHotItem) {
        m_nHotItem = -1;
    }
    // Runs after the hot row is settled. With row 2 hot and the pointer now on row 5, row 2 has
    // just been repainted plain in m_rcHotItem, and this call paints row 5 with the hot picture.
    PaintItem(item->hDC, index, rect, index == m_nHotItem);
    if (m_bFirstPaintAfterDrop && info.hwndList) {
        CRect list;
        ::GetClientRect(info.hwndList, &list);
        // The bottom test ends the phase for lists longer than their window: with rows 20 high in
        // a list 60 high, row 2 ends at 60 and closes it even if ten items exist.
        if (index >= GetCount() - 1 || rect.bottom >= list.bottom) {
            m_bFirstPaintAfterDrop = FALSE;  // the list's first paint reached its last row
        }
    }
}

void CCustomComboBox::SetHotItem(int index, const CRect& rect, bool from_selection) {
    m_nHotItem = index;
    m_rcHotItem = rect;
    m_bHotFromSelection = from_selection;
}

bool CCustomComboBox::PointerOverList(HWND list) const {
    CPoint pointer;
    CRect window;
    // The chain stops at the first failure, so pointer and window are not compared unless both
    // calls filled them.
    return list && ::GetCursorPos(&pointer) && ::GetWindowRect(list, &window) &&
           window.PtInRect(pointer);
}

bool CCustomComboBox::PointerInItemBand(int index, int item_height) const {
    CRect client;
    GetClientRect(&client);
    // GetCursorPos reports screen coordinates, so the control's rectangle has to be in them too
    // before the band is worked out.
    ClientToScreen(&client);
    uirules::Box band = uirules::ComboItemBand(
        uirules::Box{client.left, client.top, client.Width(), client.Height()}, index, item_height,
        m_nHotItem, m_bHotFromSelection != FALSE);
    CPoint pointer;
    return ::GetCursorPos(&pointer) && uirules::InBox(band, pointer.x, pointer.y);
}

// One row of the open list: its picture stretched over the row, then its text. The picture covers
// the text drawn before, so the text is drawn with every picture; the row's flag records that its
// text has been drawn since the list opened.
void CCustomComboBox::PaintItem(HDC dc, int index, const CRect& rect, bool hot) {
    // Hot wins over last: in a list of five, row 4 takes kLastItem unless it is the hot one.
    int picture = hot ? kSelectedItem : (index == GetCount() - 1 ? kLastItem : kOtherItems);
    // COLORONCOLOR drops surplus rows and columns instead of merging them, which would distort
    // colours. The old mode is put back because the context belongs to the caller.
    int mode = ::SetStretchBltMode(dc, COLORONCOLOR);
    ::StretchBlt(dc, rect.left, rect.top, rect.Width(), rect.Height(), m_pictureDC[picture], 0, 0,
                 m_pictureSize[picture].cx, m_pictureSize[picture].cy, SRCCOPY);
    ::SetStretchBltMode(dc, mode);
    // Grows on demand: painting row 6 first makes seven entries, the new ones 0.
    if (size_t(index) >= m_textDrawn.size()) {
        m_textDrawn.resize(size_t(index) + 1, 0);
    }
    CString text;
    GetLBText(index, text);
    // Only the box's x and width are used; vertically the text is centred in the whole row by
    // m_pFormat.
    uirules::Box box = uirules::ComboTextBox(m_nTextOffsetMode, rect.Width(), rect.Height());
    Graphics graphics(dc);
    DrawCaption(
        graphics, text,
        MakeRectF(REAL(rect.left + box.x), REAL(rect.top), REAL(box.width), REAL(rect.Height())),
        TextBrush(false));
    m_textDrawn[size_t(index)] = 1;
}

void CCustomComboBox::DrawImageWithCaption(UINT png_id, const CRect& rect) {
    Image* image = nullptr;
    if (!LoadPngImage(png_id, &image)) {
        return;
    }
    // A window context, so rect counts from the window's outer top-left corner, borders included.
    CWindowDC dc(this);
    {
        // The inner scope destroys this Graphics before the image is deleted and before dc is
        // released.
        Graphics graphics(dc.m_hDC);
        graphics.DrawImage(image, rect.left, rect.top, rect.Width(), rect.Height());
        DrawCaption(
            graphics, m_strCaption,
            MakeRectF(REAL(rect.left), REAL(rect.top), REAL(rect.Width()), REAL(rect.Height())),
            TextBrush(!IsWindowEnabled()));
    }
    delete image;
}

void CCustomComboBox::OnMouseMove(UINT, CPoint) {
    if (!m_bTracking) {
        // The hover time is 1 millisecond, so OnMouseHover follows almost as soon as the pointer
        // rests. m_bTracking stops further moves from arming the request again until OnMouseLeave
        // clears it.
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_HOVER, m_hWnd, 1};
        m_bTracking = ::TrackMouseEvent(&track);
    }
    Default();
}

void CCustomComboBox::OnMouseHover(UINT, CPoint) {
    m_bHover = TRUE;
    Invalidate(TRUE);
}

void CCustomComboBox::OnMouseLeave() {
    m_bHover = FALSE;
    m_bTracking = FALSE;
    Invalidate(FALSE);
}

BOOL CCustomComboBox::OnRefresh() {
    Invalidate(TRUE);
    return FALSE;  // the parent hears the notification as well
}

// CBN_DROPDOWN arrives before the list becomes visible, so the hot row of the last opening is
// forgotten before rows are painted; -1 matches no index.
BOOL CCustomComboBox::OnDropDown() {
    m_bDropped = TRUE;
    m_bFirstPaintAfterDrop = TRUE;
    m_nHotItem = -1;
    m_bHotFromSelection = FALSE;
    // Keeps the vector's length and sets its flags back to 0.
    m_textDrawn.assign(m_textDrawn.size(), 0);
    Invalidate(TRUE);
    return FALSE;
}

BOOL CCustomComboBox::OnCloseUp() {
    m_bDropped = FALSE;
    m_bFirstPaintAfterDrop = FALSE;
    m_textDrawn.assign(m_textDrawn.size(), 0);
    Invalidate(TRUE);
    return FALSE;
}
