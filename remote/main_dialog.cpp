/*
 * Sets up and runs the client's main window around a server list that comes from a replaceable
 * factory. OnInitDialog first gives the frame its final size, then calls the factory once, so
 * SetServerListFactory has an effect only when it runs before that. The dialog owns the returned
 * host until its destructor, and WindowProc asks the same host for permission before closing.
 */
#include "remote/main_dialog.h"

#include "core/saved_computer_store.h"
#include "res/cvrwinclt_ids.h"

namespace {

// Until the server list registers itself: an empty panel that fills the client area.
class EmptyServerList : public IServerListHost {
public:
    explicit EmptyServerList(CWnd* parent) {
        RECT client;
        parent->GetClientRect(&client);
        panel_.CreateEx(0, L"Static", L"", WS_CHILD | SS_WHITERECT, client, parent, 0);
    }
    // The panel may never have been created, so the handle is tested before it is destroyed.
    ~EmptyServerList() override {
        if (panel_.m_hWnd) {
            panel_.DestroyWindow();
        }
    }
    CWnd* Window() override { return panel_.m_hWnd ? &panel_ : nullptr; }
    bool EndEditing() override { return true; }

private:
    CWnd panel_;
};

IServerListHost* CreateEmptyServerList(CWnd* parent) {
    return new EmptyServerList(parent);
}

ServerListFactory g_serverListFactory = CreateEmptyServerList;

}  // namespace

// Null selects the empty panel again, so OnInitDialog can call the pointer without a test.
void SetServerListFactory(ServerListFactory factory) {
    g_serverListFactory = factory ? factory : CreateEmptyServerList;
}

CCorvaneRemoteClientDlg::CCorvaneRemoteClientDlg() : CDialogExt(IDD_CORVANE_REMOTE_CLIENT_DIALOG) {
    // LoadIconW returns a shared icon, which must not be destroyed. The small one is loaded
    // without LR_SHARED and belongs to this object, so the destructor frees that one alone.
    bigIcon_ = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(134));
    smallIcon_ = static_cast<HICON>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(341),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
}

CCorvaneRemoteClientDlg::~CCorvaneRemoteClientDlg() {
    delete serverList_;
    serverList_ = nullptr;
    if (smallIcon_) {
        DestroyIcon(smallIcon_);
    }
}

BOOL CCorvaneRemoteClientDlg::OnInitDialog() {
    CDialogExt::OnInitDialog();
    RECT window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // Window size minus client size is the space taken by borders and caption. A 516 x 339 window
    // with a 500 x 300 client area becomes 716 x 473, which leaves 700 x 434 inside.
    const int width = kMainClientWidth + (window.right - window.left) - client.right;
    const int height = kMainClientHeight + (window.bottom - window.top) - client.bottom;
    SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Invalidate();
    SetIcon(bigIcon_, TRUE);
    SetIcon(smallIcon_, FALSE);
    GetUIDataAdapter();
    SetWindowText(L"Corvane Remote");
    // This follows the resize because the list may measure the client area while it is built, as
    // EmptyServerList does.
    serverList_ = g_serverListFactory(this);
    // A missing list is only logged and the dialog still opens, so later users of serverList_ must
    // test for null.
    if (!serverList_ || !serverList_->Window()) {
        OutputDebugStringW(L"CServerListDlg was created failed");
    } else {
        serverList_->Window()->ShowWindow(SW_SHOW);
    }
    return TRUE;
}

LRESULT CCorvaneRemoteClientDlg::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // False means the user cancelled; returning 0 without EndDialog keeps the window and
            // the edit open.
            if (serverList_ && !serverList_->EndEditing()) {
                return 0;
            }
            EndDialog(IDCANCEL);
            return 0;
        case WM_PAINT:
            if (IsIconic()) {
                PAINTSTRUCT paint;
                HDC dc = ::BeginPaint(m_hWnd, &paint);
                SendMessage(WM_ICONERASEBKGND, WPARAM(dc), 0);
                RECT client;
                GetClientRect(&client);
                // Centres the icon, rounding up: a client width of 36 and an icon width of 32 give
                // (36 - 32 + 1) / 2 = 2.
                const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
                const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
                DrawIcon(dc, x, y, bigIcon_);
                ::EndPaint(m_hWnd, &paint);
                return 0;
            }
            break;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(bigIcon_);
        default:
            break;
    }
    return CDialogExt::WindowProc(message, wparam, lparam);
}
