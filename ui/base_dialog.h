// CBaseDialog: the toolkit's frameless pop-up dialog with rounded corners, its own minimise and
// close buttons, a centred title drawn with GDI+ and dragging by its top strip.
#pragma once

#include "compat/afx/afxwin.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"
#include "ui/text_static.h"
#include "ui/window_drag.h"

constexpr UINT kBaseDialogMinimize = 60001;
constexpr UINT kBaseDialogClose = 60002;
constexpr UINT kBaseDialogTitle = 60003;
// The top strip that drags the dialog: client y from 0 to this, inclusive.
constexpr int kBaseDialogDragStrip = 33;

// Moves the caption buttons to the left edge (a program-wide setting, off unless set).
extern BOOL g_bMirroredLayout;

class CBaseDialog : public CDialogExt {
    DECLARE_DYNAMIC(CBaseDialog)
public:
    CBaseDialog(UINT template_id, CWnd* parent);
    ~CBaseDialog() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    void SetTitle(LPCWSTR text);
    void SetTitleFont(LPCWSTR face, int points, BYTE red, BYTE green, BYTE blue);
    void SetMinimizeButtonImages(int hover, int normal, int pressed, int disabled);
    void SetCloseButtonImages(int hover, int normal, int pressed, int disabled);
    void SetBackgroundImageId(UINT id) { m_nBackgroundId = id; }
    void Minimize() { ShowWindow(SW_MINIMIZE); }
    void ShowMinimizeButton(int show) { m_btnMinimize.ShowWindow(show); }
    void ShowCloseButton(int show) { m_btnClose.ShowWindow(show); }
    void StopDragging();

    CPictureButton m_btnMinimize;
    CPictureButton m_btnClose;
    CCustomStatic* m_pTitle = nullptr;
    CString m_strTitle;
    UINT m_nBackgroundId = 0;
    UINT m_nDialogTemplateId;
    WindowDrag m_drag;  // dragging and the client point where it started
    BOOL m_bTopMost = FALSE;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnHelpInfo(HELPINFO*) { return TRUE; }
    void OnCaptureChanged(CWnd* window);
    void OnDestroy();
    void ReleaseTitle();
    // The title as shown at the client width: whole characters, "..." in place of the rest.
    CString CutTitleFor(const CString& title);
    bool InVisibleButton(CPictureButton& button, CPoint point);
};
