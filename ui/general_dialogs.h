// The general dialogs: one-button message, Yes/No question, Yes/No/Cancel save prompt, the About
// box, the acknowledgements viewer and the "Connecting ..." overlay.
#pragma once

#include "ui/custom_edit.h"
#include "ui/custom_scrollbar.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"
#include "ui/picture_ex.h"
#include "ui/text_static.h"

// Common part of the skinned general dialogs: window icons, plain (system) layout.
class CGeneralDialogBase : public CDlgChildBase {
public:
    CGeneralDialogBase(UINT template_id, CWnd* parent);

protected:
    BOOL InitPlain(int background_png);
    void SetupButton(DefaultButton& button, UINT caption_id);
    void SetupMessage(CCustomStatic& text, UINT message_id, Gdiplus::ARGB colour,
                      Gdiplus::StringAlignment align);
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
};

class CCOneBtnWarning : public CGeneralDialogBase {
    DECLARE_DYNAMIC(CCOneBtnWarning)
public:
    explicit CCOneBtnWarning(CWnd* parent = nullptr);
    void SetMessageId(UINT id) { m_nMessageId = id; }
    void SetTitle(LPCWSTR title) { m_strTitle = title; }
    void SetButtonText(LPCWSTR text) { m_strButtonText = text; }
    void SetTextAlignment(Gdiplus::StringAlignment align) {
        m_bAlignmentSet = TRUE;
        m_alignment = align;
    }

    UINT m_nMessageId = 0;
    DefaultButton m_btnOK;
    CCustomStatic m_stcMessage;
    CString m_strButtonText;
    BOOL m_bAlignmentSet = FALSE;
    Gdiplus::StringAlignment m_alignment = Gdiplus::StringAlignmentCenter;
    CString m_strTitle;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};

class CCTwoBtnWarning : public CGeneralDialogBase {
    DECLARE_DYNAMIC(CCTwoBtnWarning)
public:
    explicit CCTwoBtnWarning(CWnd* parent = nullptr);
    void SetDeleteComputerMessage() { m_nMessageId = 150; }
    // 6 for Yes, 7 for No (also Esc and the close box).
    INT_PTR DoModal() override;

    UINT m_nMessageId = 0;
    int m_nResult = 0;
    CCustomStatic m_stcMessage;
    DefaultButton m_btnYes;
    DefaultButton m_btnNo;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnYes();
    void OnNo();
};

class CCloseWarning : public CGeneralDialogBase {
    DECLARE_DYNAMIC(CCloseWarning)
public:
    explicit CCloseWarning(CWnd* parent = nullptr);
    void SetSaveChangesMessage() { m_nMessageId = 146; }
    void DisableYesButton() { m_bYesEnabled = FALSE; }
    // 1 for Yes, 2 for No, 3 for Cancel (also Esc and the close box).
    INT_PTR DoModal() override;

    UINT m_nMessageId = 0;
    int m_nResult = 0;
    CCustomStatic m_stcMessage;
    DefaultButton m_btnYes;
    DefaultButton m_btnNo;
    DefaultButton m_btnCancel;
    BYTE m_bYesEnabled = 1;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnYes();
    void OnNo();
    void OnCancelButton();
};

class CAbout : public CGeneralDialogBase {
    DECLARE_DYNAMIC(CAbout)
public:
    explicit CAbout(CWnd* parent = nullptr);
    static CString GetVersionString();
    void InitTexts();

    DefaultButton m_btnOK;
    ChildStatic m_stcVersion, m_stcLegalTitle, m_stcLegalText, m_stcHowToTitle, m_stcStep1Number,
        m_stcStep2Number, m_stcStep1Text, m_stcStep2Text;
    CCustomStatic m_stcWebLink, m_stcAckLink;
    ChildStatic m_stcHeader;  // the dialog's caption, in the skin's header band

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};

// Shows "Acknowledgements.txt" of the current directory over its skin.
class CAcknowlegement : public CGeneralDialogBase {
    DECLARE_DYNAMIC(CAcknowlegement)
public:
    explicit CAcknowlegement(CWnd* parent = nullptr);
    // Reads the whole file (a missing or unreadable file gives an empty text) into the view.
    void LoadAcknowledgements();
    // The file's text with every line ended by "\r\n"; FALSE when it cannot be read.
    static BOOL ReadAcknowledgements(CString* text);

    CCustomEdit m_edtText;
    DefaultButton m_btnOK;
    // The toolkit's scroll bar beside the view (the edit has none of its own); shown only when
    // the text has more lines than the view.
    CCustomScrollbar m_scrollBar;
    CFont m_viewFont;  // the edit's own font: the painted face in GDI, so both break lines alike
    int m_nLineHeight = 0;
    int m_nViewLines = 0;  // the view is exactly this many whole lines high

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnTextScroll();
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    // Sizes the view to whole lines and puts the scroll bar at its right.
    void LayOutView();
    void UpdateScrollBar();
};

class DlgRefreshInfo : public CDialogExt {
    DECLARE_DYNAMIC(DlgRefreshInfo)
public:
    DlgRefreshInfo();
    ~DlgRefreshInfo() override;
    ChildStatic m_stcText;
    // Plays "connecting.gif" from the program's folder.
    CPictureEx m_picture;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
};
