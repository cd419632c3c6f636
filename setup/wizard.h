// The first-run wizard: a caption-less frame showing three pages in turn (welcome, how-to,
// licence). Accept on the licence page stores the usage-data choice, starts the client and marks
// the first run as done; Decline, Escape and the Close caption button end it writing nothing.
#pragma once

#include "compat/afx/afxwin.h"
#include "setup/licence_view.h"
#include "setup/setup_controls.h"
#include "ui/picture_static.h"
#include "ui/skin_background.h"
#include "ui/text_static.h"

#include <vector>

namespace cvrsetup {

// Sent by a page to the frame (wParam 0, lParam 0).
constexpr UINT WM_OOBE_NEXTPAGE = WM_USER + 1;
constexpr UINT WM_OOBE_CLOSE = WM_USER + 4;

// The page base: no OK, no Cancel, no erasing (the frame's skin shows through). Each page sits at
// (0, 30) in the frame's client area, 660 x 410, from its first message on.
class CEmbedDialog : public CDialog {
    DECLARE_DYNAMIC(CEmbedDialog)
public:
    explicit CEmbedDialog(UINT template_id) : CDialog(template_id, nullptr) {}
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    // The point of the frame's skin that lies under `control` (the frame draws its skin from its
    // client area's top-left corner).
    CPoint SkinPointOf(const CWnd& control) const;
    void SetUpMainButton(CPictureButton& button, UINT caption_id);
    void SendToFrame(UINT message);
};

class CTutorDialog : public CEmbedDialog {
    DECLARE_DYNAMIC(CTutorDialog)
public:
    CTutorDialog();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void InitControls();

    CPictureButton m_btnGo;
    ChildStatic m_text;
    ChildPictureStatic m_picture;
    ChildPictureStatic m_indicator;

protected:
    DECLARE_MESSAGE_MAP()
    void OnBnClickedGo();
    void OnNothing() {}
    void OnSetFocus(CWnd* old);
};

class CEducationDialog : public CEmbedDialog {
    DECLARE_DYNAMIC(CEducationDialog)
public:
    CEducationDialog();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnCancel() override;

    ChildStatic m_description;
    ChildPictureStatic m_picture;
    CPictureButton m_btnNext;
    ChildPictureStatic m_indicator;
    ChildStatic m_stepTitles[6];
    ChildStatic m_stepNotes[6];
    ChildStatic m_heading;

protected:
    DECLARE_MESSAGE_MAP()
    void OnBnClickedNext();
};

class CEulaDialog : public CEmbedDialog {
    DECLARE_DYNAMIC(CEulaDialog)
public:
    CEulaDialog();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void InitControls();
    static BOOL LoadEulaText(CString& text);
    // Moves the slider (and with it the text) to `position`, kept inside the slider's range.
    void ScrollTo(int position);

    CCustomCheckBox m_chkUsage;
    CPictureButton m_btnAccept;
    CPictureButton m_btnDecline;
    CCustomEdit m_editLicence;
    CCustomSliderCtrl m_slider;
    ChildStatic m_title;
    ChildStatic m_instruction;
    ChildPictureStatic m_separatorTop;
    ChildPictureStatic m_separatorBottom;
    ChildPictureStatic m_indicator;

protected:
    DECLARE_MESSAGE_MAP()
    void OnBnClickedAccept();
    void OnBnClickedDecline();
    void OnNMCustomdrawSlider(NMHDR* header, LRESULT* result);
    void OnSetFocus(CWnd* old);
    void FollowSlider();
};

class CcvrsetupDlg : public CBaseDialog {
    DECLARE_DYNAMIC(CcvrsetupDlg)
public:
    CcvrsetupDlg();
    ~CcvrsetupDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void CreatePages();
    void ShowPage(int index);
    int CurrentPage() const { return m_nCurrentPage; }
    int PageCount() const { return int(m_pages.size()); }

    HICON m_hIcon = nullptr;
    CTutorDialog m_tutorDlg;
    CEulaDialog m_eulaDlg;
    CEducationDialog m_educationDlg;
    std::vector<CDialog*> m_pages;
    int m_nCurrentPage = 0;
    int m_bShowEula = 1;
    // The frame's skin, loaded at the first erase and kept.
    SkinBackground m_skin;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
    LRESULT OnNextPage(WPARAM, LPARAM);
    LRESULT OnCloseWizard(WPARAM, LPARAM);
    HCURSOR OnQueryDragIcon();
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnNcHitTest(WPARAM, LPARAM) { return HTCLIENT; }
};

// Starts the client beside this program with the command line "-f" and does not wait for it.
// FALSE when it could not be started.
BOOL StartClient();

}  // namespace cvrsetup
