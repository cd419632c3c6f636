// The dialog bases of the client: CDialogExt lays its template out again at a fixed 96 dpi, so
// that every dialog has the same pixel size and font height at any screen resolution (the skins
// are drawn in pixels); CDlgChildBase adds a PNG background rendered once and blitted on erase.
#pragma once

#include "compat/afx/afxwin.h"
#include "core/scoped_win.h"

struct DialogFontState {
    UINT template_id = 0;
    HINSTANCE module = nullptr;
    HWND dialog = nullptr;     // zero when nothing is applied
    HFONT created = nullptr;   // owned
    HFONT previous = nullptr;  // not owned
};

struct DialogTemplateFont {
    int points = 8;
    BOOL has_menu = FALSE;
    int weight = 400;
    BOOL italic = FALSE;
    CString face;
};

// Reads the template's font; a face GDI+ does not know becomes "Arial", then "MS Shell Dlg".
BOOL ParseDialogTemplateFont(const void* dialog_template, DWORD size, DialogTemplateFont* out);
// Dialog base units of `font` on `dc`: x from the average width of the 52 letters, y the height.
CSize MeasureDialogBaseUnits(HDC dc, HFONT font);
void ScaleDialogTemplate(HINSTANCE module, DialogFontState& state, HWND dialog, UINT template_id,
                         double dpi);
void ReleaseDialogFont(DialogFontState& state);

// The string resource `id` of the resource module; empty when there is none.
CString LoadText(UINT id);
// Where `control`'s window sits in `dialog`'s client area (the offset a control that draws the
// dialog's background behind itself needs).
CPoint OffsetInClient(CWnd* dialog, CWnd* control);

class CDialogExt : public CDialog {
    DECLARE_DYNAMIC(CDialogExt)
public:
    explicit CDialogExt(UINT template_id, CWnd* parent = nullptr);
    ~CDialogExt() override;
    BOOL OnInitDialog() override;

    DialogFontState m_fontState;
    UINT m_nTemplateId;

protected:
    DECLARE_MESSAGE_MAP()
    void OnDestroy();
};

class CDlgChildBase : public CDialogExt {
    DECLARE_DYNAMIC(CDlgChildBase)
public:
    explicit CDlgChildBase(UINT template_id, CWnd* parent = nullptr);
    ~CDlgChildBase() override;
    BOOL OnInitDialog() override;
    void SetBackgroundImage(int png_id);
    // The rendered background (for controls that take their background from the dialog).
    CDC* GetBackgroundDC() { return CDC::FromHandle(m_memDC.dc()); }

    int m_nBackgroundId = -1;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC* dc);

    MemoryDC m_memDC;
};
