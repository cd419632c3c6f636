/*
 * Gives a dialog the font its template names, lays its controls out again in units measured from
 * that font, and undoes the font change when the window goes. ScaleDialogTemplate and
 * ReleaseDialogFont work as a pair on a DialogFontState, whose non-null dialog handle marks that
 * there is something to release. Both find the controls by walking the template beside the child
 * windows. The child dialog class adds a background picture, held in a memory DC and copied on
 * each erase.
 */
#include "ui/dialog_ext.h"

#include "compat/gdiplus/gdiplus_classes.h"
#include "core/scoped_win.h"
#include "ui/png_resources.h"
#include "ui/portable/dialog_template.h"

IMPLEMENT_DYNAMIC(CDialogExt, CDialog)
IMPLEMENT_DYNAMIC(CDlgChildBase, CDialogExt)

namespace {

// Only FontFamilyNotFound counts as unknown; any other status, an error included, passes as known.
bool FaceKnown(const CString& face) {
    Gdiplus::FontFamily family(face);
    return family.GetLastStatus() != Gdiplus::FontFamilyNotFound;
}

// The template's items matched to the dialog's children in z-order, as the re-layout does it:
// each item is looked for from the window after the previous match; a missing one ends the walk.
template <typename Visit>
void WalkTemplateControls(dlgtpl::Bytes bytes, HWND dialog, Visit visit) {
    int count = dlgtpl::ItemCount(bytes);
    size_t item = dlgtpl::FirstItem(bytes);
    HWND start = GetWindow(dialog, GW_CHILD);
    for (int i = 0; i < count && item; ++i) {
        dlgtpl::Item read;
        if (!dlgtpl::ReadItem(bytes, item, &read)) {
            return;
        }
        HWND found = nullptr;
        // Searching on from the last match lets several items share one id, as static labels often
        // do, and pairs them in order.
        for (HWND w = start; w; w = GetWindow(w, GW_HWNDNEXT)) {
            // The id is compared in both its 16-bit and its full form: an item id of 0xFFFFFFFF
            // matches a child that reports 0xFFFF or 0xFFFFFFFF.
            if (UINT(GetDlgCtrlID(w)) == (read.id & 0xFFFF) || UINT(GetDlgCtrlID(w)) == read.id) {
                found = w;
                break;
            }
        }
        if (!found) {
            return;
        }
        visit(found, read);
        // Read after visit, which must therefore neither destroy the control nor change its
        // z-order.
        start = GetWindow(found, GW_HWNDNEXT);
        item = dlgtpl::NextItem(bytes, item);
    }
}

// The bytes point into the module's own resource data: nothing is to be freed, and they hold only
// while the module stays loaded. On failure the output is left as it was.
bool LockTemplate(HINSTANCE module, UINT id, dlgtpl::Bytes* out) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /*RT_DIALOG*/);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        return false;
    }
    *out = dlgtpl::Bytes{static_cast<const uint8_t*>(data), SizeofResource(module, found)};
    return true;
}

}  // namespace

BOOL ParseDialogTemplateFont(const void* dialog_template, DWORD size, DialogTemplateFont* out) {
    dlgtpl::Font font;
    dlgtpl::Bytes bytes{static_cast<const uint8_t*>(dialog_template), size};
    if (!dlgtpl::ParseFont(bytes, &font)) {
        return FALSE;
    }
    out->points = font.points;
    out->has_menu = font.has_menu;
    out->weight = font.weight;
    out->italic = font.italic;
    out->face = CString(font.face);
    // GDI+ must be running before FaceKnown is asked: otherwise the status is not
    // FontFamilyNotFound and a missing face would pass as known.
    GdiplusStarter::Ensure();
    if (!FaceKnown(out->face)) {
        out->face = FaceKnown(L"Arial") ? L"Arial" : L"MS Shell Dlg";
    }
    return TRUE;
}

CSize MeasureDialogBaseUnits(HDC dc, HFONT font) {
    ScopedSelectObject select(dc, font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SIZE extent = {};
    // 52 is the length of the string and must change with it.
    GetTextExtentPoint32W(dc, L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52, &extent);
    return CSize(dlgtpl::BaseUnitX(extent.cx), metrics.tmHeight);
}

void ScaleDialogTemplate(HINSTANCE module, DialogFontState& state, HWND dialog, UINT id,
                         double dpi) {
    if (state.dialog) {
        ReleaseDialogFont(state);
    }
    dlgtpl::Bytes bytes;
    DialogTemplateFont font;
    if (!LockTemplate(module, id, &bytes) ||
        !ParseDialogTemplateFont(bytes.data, DWORD(bytes.size), &font)) {
        return;  // nothing applied, nothing recorded: a release leaves the fonts alone
    }
    state.template_id = id;
    state.module = module;
    state.dialog = dialog;
    int points = dlgtpl::NormalisePoints(uint16_t(font.points));
    state.created =
        CreateFontW(dlgtpl::FontHeight(points, dpi), 0, 0, 0, font.weight, font.italic, FALSE,
                    FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font.face);
    // Asked for before WM_SETFONT, or the font to restore would be our own.
    state.previous = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    SendMessageW(dialog, WM_SETFONT, WPARAM(state.created), TRUE);

    HDC dc = GetDC(dialog);
    CSize base = MeasureDialogBaseUnits(dc, state.created);
    ReleaseDC(dialog, dc);

    dlgtpl::Header header;
    if (!dlgtpl::ReadHeader(bytes, &header)) {
        return;  // only extended templates are laid out again
    }
    CRect client;
    GetClientRect(dialog, &client);
    // The template gives the client size. With a scaled size of 300 by 200 and the client corner
    // at (100, 80) on screen, the rectangle becomes (100, 80) to (400, 280), and
    // AdjustWindowRectEx then adds the frame and caption around it.
    CRect rect(client.left, client.top, dlgtpl::ScaleX(header.cx, base.cx) + client.left,
               dlgtpl::ScaleY(header.cy, base.cy) + client.top);
    ClientToScreen(dialog, reinterpret_cast<POINT*>(&rect.left));
    ClientToScreen(dialog, reinterpret_cast<POINT*>(&rect.right));
    AdjustWindowRectEx(&rect, header.style, font.has_menu, header.ex_style);
    // A child dialog is placed in its parent's client area.
    HWND parent = GetParent(dialog);
    if ((GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) && parent) {
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    }
    MoveWindow(dialog, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);

    HFONT created = state.created;
    WalkTemplateControls(bytes, dialog, [&](HWND control, const dlgtpl::Item& item) {
        MoveWindow(control, dlgtpl::ScaleX(item.x, base.cx), dlgtpl::ScaleY(item.y, base.cy),
                   dlgtpl::ScaleX(item.cx, base.cx), dlgtpl::ScaleY(item.cy, base.cy), TRUE);
        SendMessageW(control, WM_SETFONT, WPARAM(created), TRUE);
    });
}

CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// Measures from the control's window corner: at screen (130, 250) with the client origin at (100,
// 200) it gives (30, 50).
CPoint OffsetInClient(CWnd* dialog, CWnd* control) {
    CRect window;
    control->GetWindowRect(&window);
    POINT origin = {0, 0};
    dialog->ClientToScreen(&origin);
    return CPoint(window.left - origin.x, window.top - origin.y);
}

void ReleaseDialogFont(DialogFontState& state) {
    if (!state.dialog) {
        return;
    }
    // The fonts go back before the delete below, because windows keep just the handle and would
    // otherwise draw with a dead one. If the window is already gone, only the delete remains to be
    // done.
    if (IsWindow(state.dialog)) {
        SendMessageW(state.dialog, WM_SETFONT, WPARAM(state.previous), TRUE);
        dlgtpl::Bytes bytes;
        if (LockTemplate(state.module, state.template_id, &bytes)) {
            HFONT previous = state.previous;
            WalkTemplateControls(bytes, state.dialog, [&](HWND control, const dlgtpl::Item&) {
                SendMessageW(control, WM_SETFONT, WPARAM(previous), TRUE);
            });
        }
    }
    if (state.created) {
        DeleteObject(state.created);
    }
    state.dialog = nullptr;
    state.created = nullptr;
    state.previous = nullptr;
}

BEGIN_MESSAGE_MAP(CDialogExt, CDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CDialogExt::CDialogExt(UINT template_id, CWnd* parent)
    : CDialog(template_id, parent), m_nTemplateId(template_id) {}

CDialogExt::~CDialogExt() {
    ReleaseDialogFont(m_fontState);
}

// At WM_DESTROY the children still exist, so they get their fonts back too. The release clears the
// state, which makes the destructor's call do nothing.
void CDialogExt::OnDestroy() {
    // Given back with the window: a handle reused after it must never get our fonts.
    ReleaseDialogFont(m_fontState);
    CDialog::OnDestroy();
}

BOOL CDialogExt::OnInitDialog() {
    if (!CDialog::OnInitDialog()) {
        return FALSE;
    }
    // Runs after the base has bound the controls. It can move them, so a position read before this
    // point may be out of date afterwards.
    ScaleDialogTemplate(AfxGetResourceHandle(), m_fontState, m_hWnd, m_nTemplateId, 96.0);
    return TRUE;
}

BEGIN_MESSAGE_MAP(CDlgChildBase, CDialogExt)
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CDlgChildBase::CDlgChildBase(UINT template_id, CWnd* parent) : CDialogExt(template_id, parent) {}

CDlgChildBase::~CDlgChildBase() = default;

BOOL CDlgChildBase::OnInitDialog() {
    CDialogExt::OnInitDialog();
    return TRUE;
}

void CDlgChildBase::SetBackgroundImage(int png_id) {
    // The memory DC takes the client size of this moment, so the call belongs after the dialog has
    // been laid out. A negative id loads no picture.
    m_nBackgroundId = png_id;
    CRect client;
    GetClientRect(&client);
    CClientDC dc(this);
    if (!m_memDC.Create(dc, client.Width(), client.Height())) {
        return;
    }
    ImagePtr image = png_id >= 0 ? LoadPngImage(UINT(png_id)) : nullptr;
    if (image) {
        DrawImageToDC(image.get(), m_memDC);
    }
}

BOOL CDlgChildBase::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    if (m_memDC.dc()) {
        ::BitBlt(*dc, 0, 0, client.Width(), client.Height(), m_memDC, 0, 0, SRCCOPY);
    }
    return TRUE;
}
