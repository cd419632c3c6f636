/*
 * Paints a button from one of eight pictures and draws its caption beside it. SetBitmaps or
 * SetImages fills the slots, and until all eight have loaded OnPaint leaves the drawing to the
 * system button. Each paint asks PickSlot for the picture, which combines the button's own state
 * with m_bHover, a flag kept by the mouse handlers. The picture is scaled to the client height,
 * and its resulting width decides where the caption starts. Slots own their bitmap or image, and
 * the destructor frees them together with the GDI+ font objects.
 */
#include "ui/radio_box.h"

#include "ui/png_resources.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(RadioBox, CButton)

void RadioBox::Slot::Clear() {
    // Frees whichever picture the slot owns and leaves it reusable; on an empty slot this does
    // nothing harmful, since deleting a null image is allowed. Slot has no destructor for `image`,
    // so its owner has to call this.
    bitmap.DeleteObject();
    info = BITMAP{};
    delete image;
    image = nullptr;
    kind = kEmpty;
}

int RadioBox::Slot::Width() const {
    if (kind == kBitmap) {
        return info.bmWidth;
    }
    return kind == kImage ? int(image->GetWidth()) : 0;
}

int RadioBox::Slot::Height() const {
    if (kind == kBitmap) {
        return info.bmHeight;
    }
    return kind == kImage ? int(image->GetHeight()) : 0;
}

BEGIN_MESSAGE_MAP(RadioBox, CButton)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_MESSAGE(WM_MOUSEHOVER, OnMouseHover)
ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
END_MESSAGE_MAP()

RadioBox::RadioBox() {
    // GDI+ must be running before any of its objects is constructed. The font is built here from
    // the default size, style and unit; changing those fields later does not rebuild it.
    GdiplusStarter::Ensure();
    m_pFontFamily = new FontFamily(L"Calibri");
    m_pFont = new Font(m_pFontFamily, REAL(m_nFontSize), m_nFontStyle, Unit(m_nFontUnit));
    m_pFormat = new StringFormat();
}

RadioBox::~RadioBox() {
    for (auto& slot : m_slots) {
        slot.Clear();
    }
    delete m_pFont;
    delete m_pFontFamily;
    delete m_pFormat;
}

BOOL RadioBox::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT normal_checked,
                          UINT hover_checked, UINT pressed_checked, UINT disabled_checked) {
    // The arguments come as four unchecked then four checked, but the slots alternate, as PickSlot
    // computes them. `hover_checked`, the sixth argument, goes to slot 3.
    const UINT ids[8] = {normal,  normal_checked,  hover,    hover_checked,
                         pressed, pressed_checked, disabled, disabled_checked};
    int loaded = 0;
    for (int i = 0; i < 8; ++i) {
        Slot& slot = m_slots[i];
        slot.Clear();
        if (slot.bitmap.LoadBitmap(ids[i]) && slot.bitmap.GetBitmap(&slot.info)) {
            slot.kind = kBitmap;
            ++loaded;
        }
    }
    // One missing picture is enough to fail. The slots that did load keep their pictures, but
    // OnPaint does not use them.
    m_bImagesLoaded = loaded == 8;
    return m_bImagesLoaded;
}

BOOL RadioBox::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT normal_checked,
                          UINT hover_checked, UINT pressed_checked, UINT disabled_checked,
                          COLORREF key) {
    SetBitmaps(normal, hover, pressed, disabled, normal_checked, hover_checked, pressed_checked,
               disabled_checked);
    // Both fields are set even when loading failed. m_bTransparent already starts as TRUE with a
    // black key, so pictures set without a key have their black pixels left out too.
    m_bTransparent = TRUE;
    m_colourKey = key;
    return m_bImagesLoaded;
}

BOOL RadioBox::SetImages(LPCWSTR type, UINT normal, UINT hover, UINT pressed, UINT disabled,
                         UINT normal_checked, UINT hover_checked, UINT pressed_checked,
                         UINT disabled_checked) {
    const UINT ids[8] = {normal,  normal_checked,  hover,    hover_checked,
                         pressed, pressed_checked, disabled, disabled_checked};
    int loaded = 0;
    for (int i = 0; i < 8; ++i) {
        Slot& slot = m_slots[i];
        slot.Clear();
        // On success the slot owns the decoded image until its next Clear.
        if (LoadResourceImage(type, ids[i], &slot.image)) {
            slot.kind = kImage;
            ++loaded;
        }
    }
    m_bImagesLoaded = loaded == 8;
    return m_bImagesLoaded;
}

void RadioBox::SetTextColor(COLORREF colour) {
    m_textColor = colour;
    if (m_hWnd) {
        Invalidate(TRUE);
    }
}

int RadioBox::PickSlot() const {
    UINT state = GetState();
    // The low two bits are the check state: 1 checked, 2 indeterminate. Both use the checked
    // picture.
    int checked = (state & 3) != 0 ? 1 : 0;
    int pair;
    // The order sets the priority: pressed wins over disabled, and disabled over hover.
    if (state & BST_PUSHED) {
        pair = 2;
    } else if (!IsWindowEnabled()) {
        pair = 3;
    } else if (m_bHover) {
        pair = 1;
    } else {
        pair = 0;
    }
    // A checked button under the pointer has pair 1 and checked 1, giving 1 * 2 + 1 = slot 3.
    return pair * 2 + checked;
}

HFONT RadioBox::CreateCaptionFont(HDC dc) const {
    LOGFONTW logfont = {};
    if (m_pFont && m_pFont->native()) {
        Graphics graphics(dc);
        // Converts the GDI+ font into a GDI one at the resolution of `dc`, because the caption is
        // drawn with GDI. The caller owns the returned handle; null means that the conversion
        // failed.
        if (DllExports::GdipGetLogFontW(m_pFont->native(), graphics.native(), &logfont) == Ok) {
            return CreateFontIndirectW(&logfont);
        }
    }
    return nullptr;
}

void RadioBox::DrawSlot(HDC dc, const Slot& slot, int width, int height) {
    if (slot.kind == kBitmap) {
        // COLORONCOLOR drops surplus rows and columns instead of blending them, so key pixels keep
        // their exact colour when a bitmap shrinks and still match the mask.
        ScopedHdc source(::CreateCompatibleDC(dc));
        ScopedSelectObject select(source.get(), slot.bitmap.m_hObject);
        ::SetStretchBltMode(dc, COLORONCOLOR);
        ::StretchBlt(dc, 0, 0, width, height, source.get(), 0, 0, slot.Width(), slot.Height(),
                     SRCCOPY);
    } else if (slot.kind == kImage) {
        Graphics graphics(dc);
        graphics.DrawImage(slot.image, 0, 0, width, height);
    }
}

void RadioBox::OnPaint() {
    // This has to come before CPaintDC: its BeginPaint validates the update region, and the system
    // button would then find nothing to paint.
    if (!m_bImagesLoaded) {
        Default();
        return;
    }
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!m_bBackgroundMade) {
        m_bgDC.Create(dc, client.Width(), client.Height());
        CDC::FromHandle(m_bgDC)->FillSolidRect(0, 0, client.Width(), client.Height(), RGB(0, 0, 0));
        m_bBackgroundMade = TRUE;
    }
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), m_bgDC, 0, 0, SRCCOPY);

    const Slot& slot = m_slots[PickSlot()];
    // Scaled to the client height.
    int height = slot.Height() > 0 ? client.Height() : 0;
    // Keeps the proportions: a 32 x 16 picture in a client 20 high becomes 20 * 32 / 16 = 40 wide.
    // An empty slot has height 0 and must not reach the division.
    int width = slot.Height() > 0 ? client.Height() * slot.Width() / slot.Height() : 0;
    if (width > 0 && height > 0) {
        if (m_bTransparent) {
            MemoryDC colour, mask;
            colour.Create(dc, width, height);
            // Filled with the key first, so that the transparent parts of a decoded image end up
            // as key pixels.
            CDC::FromHandle(colour)->FillSolidRect(0, 0, width, height, m_colourKey);
            DrawSlot(colour, slot, width, height);
            mask.Create(dc, width, height, true);
            ::SetBkColor(colour, m_colourKey);
            ::BitBlt(mask, 0, 0, width, height, colour, 0, 0, SRCCOPY);  // key pixels white
            // Key pixels of the picture become black, so that OR leaves the destination there
            // (mask bits 1 turn into the background colour, 0 into the text colour).
            ::SetBkColor(colour, RGB(0, 0, 0));
            ::SetTextColor(colour, RGB(255, 255, 255));
            ::BitBlt(colour, 0, 0, width, height, mask, 0, 0, SRCAND);
            // The mask now expands to white for key pixels and black for the rest. AND keeps the
            // destination under white and clears it under black; OR then adds the picture, which
            // is black wherever the destination was kept.
            dc.SetBkColor(RGB(255, 255, 255));
            dc.SetTextColor(RGB(0, 0, 0));
            ::BitBlt(dc, client.left, client.top, width, height, mask, 0, 0, SRCAND);
            ::BitBlt(dc, client.left, client.top, width, height, colour, 0, 0, SRCPAINT);
        } else if (slot.kind == kBitmap) {
            ScopedHdc source(::CreateCompatibleDC(dc));
            ScopedSelectObject select(source.get(), slot.bitmap.m_hObject);
            ::StretchBlt(dc, client.left, client.top, width, client.Height(), source.get(), 0, 0,
                         slot.Width(), slot.Height(), SRCCOPY);
        } else {
            // Over a copy of the destination, mirrored back for a right-to-left layout.
            MemoryDC copy;
            copy.Create(dc, width + 1, height);
            ::BitBlt(copy, 0, 0, width + 1, height, dc, 0, 0, SRCCOPY);
            {
                Graphics graphics(copy.dc());
                // Drawn one pixel in from the left, which is why the copy is width + 1 wide.
                graphics.DrawImage(slot.image, 1, 0, width, height);
            }
            if (dc.GetLayout() & LAYOUT_RTL) {
                ::StretchBlt(dc, width, 0, -(width + 1), height, copy, 0, 0, width + 1, height,
                             SRCCOPY);
            } else {
                ::BitBlt(dc, 0, 0, width + 1, height, copy, 0, 0, SRCCOPY);
            }
        }
    }

    CString text;
    GetWindowText(text);
    if (!text.IsEmpty()) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(m_textColor);
        // The font is declared before its selection, so the selection's scope ends first and the
        // font is not deleted while still selected.
        ScopedGdiObject<HFONT> font(CreateCaptionFont(dc));
        ScopedSelectObject select(dc, font.get());
        SIZE extent = {};
        // Only the height is used, to centre the caption: 14 in a client of 20 gives y = 3. The
        // "&" prefixes counted in the width therefore do not matter.
        GetTextExtentPoint32W(dc, text, text.GetLength(), &extent);
        int y = client.top + (client.Height() - extent.cy) / 2;
        // DrawState underlines the letter after "&" and gives the text the disabled look itself.
        UINT flags = DST_PREFIXTEXT | (IsWindowEnabled() ? 0 : DSS_DISABLED);
        DrawStateW(dc, nullptr, nullptr, LPARAM(LPCWSTR(text)), WPARAM(text.GetLength()), width + 2,
                   y, 0, 0, flags);
    }
}

void RadioBox::OnMouseMove(UINT, CPoint) {
    // One request lasts until the pointer leaves, so it is not repeated on every move. If it
    // fails, m_bTracking stays FALSE and the next move tries again. The hover time is 1 ms, so the
    // hover look appears almost at once.
    if (!m_bTracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
        m_bTracking = TrackMouseEvent(&track);
    }
    Default();
}

LRESULT RadioBox::OnMouseHover(WPARAM, LPARAM) {
    m_bHover = TRUE;
    Invalidate(TRUE);
    return 0;
}

LRESULT RadioBox::OnMouseLeave(WPARAM, LPARAM) {
    m_bHover = FALSE;
    // WM_MOUSELEAVE ends the tracking; without this reset the next entry would not ask for it
    // again and the hover look would not return.
    m_bTracking = FALSE;
    Invalidate(TRUE);
    return 0;
}
