// A computer tile: one row of the tile panel with the computer's icon, name and status line, a
// detail button and, while selected, a Connect button. It draws its own background with hover
// and selection looks and reports clicks and menu choices to the server-list window (its
// grandparent) as SLN_ codes with its index.
#pragma once

#include <windows.h>

#include "compat/afx/afxwin.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"
#include "ui/picture_static.h"
#include "ui/text_static.h"

class OneServerDlg : public CDialogExt {
public:
    enum VisualState { kNormal = 0, kHover = 1, kSelected = 2, kFresh = 3 };

    OneServerDlg();
    ~OneServerDlg() override;

    virtual BOOL Create(UINT templateId, int index, CWnd* parent);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

    void SetName(const CString& name) { name_ = name; }
    void SetAddress(const CString& address) { address_ = address; }
    void SetNameText(const CString& text);
    // The shown (display) form of the address; rebuilds the status line.
    void SetAddressText(const CString& shown);
    void SetOnline(int internet, bool online);
    void SetDiscovered(bool found);
    bool ShowSelected(bool showConnect);
    bool ShowNormal();
    void SetDarkSeparator(bool on);

    int index() const { return index_; }
    void SetIndex(int index) { index_ = index; }
    bool followsDiscovery() const { return followsDiscovery_; }
    void SetFollowsDiscovery(bool on) { followsDiscovery_ = on; }
    int internet() const { return internet_; }
    void SetInternet(int internet) { internet_ = internet; }
    int visualState() const { return visualState_; }
    void SetVisualState(int state);
    void ShowConnectButton(bool show);
    const CString& name() const { return name_; }
    const CString& address() const { return address_; }

    // What the tile shows, for checks.
    int iconId() const { return iconId_; }
    int separatorId() const { return separatorId_; }
    bool online() const { return online_; }
    bool found() const { return found_; }
    const CString& statusText() const { return statusText_; }
    bool connectVisible() const;

private:
    void UpdateStatusLine();
    void Redraw();
    void Notify(WPARAM code);
    void ReturnToNormal();
    void PaintBackground(HDC dc);
    void OnContextMenu(CPoint point);

    CString name_;
    CString shownAddress_;
    CString address_;
    CString statusText_;
    ChildStatic nameLine_;
    ChildStatic statusLine_;
    CPictureButton detailButton_;
    DefaultButton connectButton_;
    ChildPictureStatic separatorPicture_;
    ChildPictureStatic iconPicture_;
    int index_ = -1;
    int visualState_ = kFresh;
    HMENU menu_ = nullptr;
    bool followsDiscovery_ = false;
    bool found_ = false;
    bool darkSeparator_ = false;
    int separatorId_ = 272;
    int iconId_ = 270;
    int internet_ = 0;
    bool online_ = false;
    bool tracking_ = false;
    bool clickPending_ = false;
};
