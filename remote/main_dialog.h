// The client's main window: a fixed frame whose client area (700 x 434 pixels) hosts the
// server-list window, created through the one hook the server list registers.
#pragma once

#include <windows.h>

#include "compat/afx/afxwin.h"
#include "ui/dialog_ext.h"

// What the main dialog needs of the server-list window it hosts.
class IServerListHost {
public:
    virtual ~IServerListHost() = default;
    virtual CWnd* Window() = 0;
    // Ends an open edit (the user may be asked about saving); false when the user cancelled.
    virtual bool EndEditing() = 0;
};

// Creates the server-list window as a child of `parent`; null on failure.
using ServerListFactory = IServerListHost* (*)(CWnd* parent);
void SetServerListFactory(ServerListFactory factory);

constexpr int kMainClientWidth = 700;
constexpr int kMainClientHeight = 434;

// On the toolkit's dialog base: its template is laid out again at 96 dpi like every dialog of
// the client.
class CCorvaneRemoteClientDlg : public CDialogExt {
public:
    CCorvaneRemoteClientDlg();
    ~CCorvaneRemoteClientDlg() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    IServerListHost* serverList() const { return serverList_; }

private:
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    IServerListHost* serverList_ = nullptr;
};
