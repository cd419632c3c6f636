#include "clientui/session_bars.h"

#include "res/cvrwinclt_ids.h"

namespace {

constexpr int kBarWidth = 282, kBarHeight = 55, kHandleWidth = 52, kHandleHeight = 16;

// Posted by a slide-in worker to its bar when the pause is over; wParam 1: without animation,
// lParam: the bar's slide turn when the slide-in began.
constexpr UINT kBarPauseOverMsg = WM_APP + 0x105;

// The worker of a slide-in: waits, then has the bar show or animate itself. The worker never
// calls into the window itself: a window shown from another thread is shown by a message sent to
// the UI thread, and under Wine that thread's X work (and the exit of a thread that touched a
// window) raced the Direct3D presenter's and hung the program.
struct SlideJob {
    HWND bar;
    bool noAnimation;
    LPARAM turn;
};

DWORD WINAPI SlideInThread(void* parameter) {
    const SlideJob job = *static_cast<SlideJob*>(parameter);
    delete static_cast<SlideJob*>(parameter);
    Sleep(job.noAnimation ? 120 : 100);
    PostMessageW(job.bar, kBarPauseOverMsg, job.noAnimation ? 1 : 0, job.turn);
    return 0;
}

BarButton Big(UINT id, int x, int p0, int p1, int p2, int p3, UINT tip, int command) {
    return BarButton{id, x, 1, 52, 36, {p0, p1, p2, p3}, tip, command};
}

BarButton Tab(UINT id, int command) {
    return BarButton{id, 115, 39, 52, 16, {192, 193, 194, 193}, IDS_HIDE_TOOLBAR, command};
}

// What the windowed and the full-screen tool bars name differently: their ids and commands.
struct ToolBarIds {
    UINT hide;
    int hideCommand;
    UINT disconnect;
    UINT ctrlAltDel;
    int ctrlAltDelCommand;
    UINT hideMouse;
    int hideMouseCommand;
    UINT showMouse;
    int showMouseCommand;
};

// A tool bar's buttons, left to right as the bar lists them; `screen` switches the screen mode.
std::vector<BarButton> ToolBarButtons(const ToolBarIds& ids, const BarButton& screen) {
    return {Tab(ids.hide, ids.hideCommand),
            Big(ids.disconnect, 221, 198, 199, 200, 199, IDS_DISCONNECT, 10),
            screen,
            Big(IDC_BAR_ORIGINAL_SIZE, 115, 205, 207, 206, 207, IDS_ORIGINAL_SIZE, 11),
            Big(IDC_BAR_SCALED_SIZE, 115, 218, 220, 219, 220, IDS_SCALED_SIZE, 12),
            Big(ids.ctrlAltDel, 62, 312, 311, 310, 311, IDS_CTRL_ALT_DELETE, ids.ctrlAltDelCommand),
            Big(ids.hideMouse, 9, 315, 314, 313, 343, IDS_HIDE_REMOTE_MOUSE, ids.hideMouseCommand),
            Big(ids.showMouse, 9, 318, 317, 316, 344, IDS_SHOW_REMOTE_MOUSE, ids.showMouseCommand)};
}

}  // namespace

BEGIN_MESSAGE_MAP(DlgBaseBar, CDlgChildBase)
END_MESSAGE_MAP()

DlgBaseBar::DlgBaseBar(UINT templateId, DlgVideoControll* window, std::vector<BarButton> buttons,
                       bool toolBar)
    : CDlgChildBase(templateId, window),
      window_(window),
      specs_(std::move(buttons)),
      toolBar_(toolBar) {
    for (size_t i = 0; i < specs_.size(); ++i) {
        buttons_.push_back(new CPictureButton);
    }
}

DlgBaseBar::~DlgBaseBar() {
    if (m_hWnd) {
        DestroyWindow();
    }
    for (CPictureButton* button : buttons_) {
        delete button;
    }
}

CPictureButton* DlgBaseBar::Button(UINT id) {
    for (size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].id == id) {
            return buttons_[i];
        }
    }
    return nullptr;
}

BOOL DlgBaseBar::OnInitDialog() {
    CDlgChildBase::OnInitDialog();
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd,
                            nullptr, AfxGetResourceHandle(), nullptr);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    if (toolBar_) {
        const POINT shape[] = {{0, 0},    {0, 38},   {115, 38}, {115, 55},
                               {168, 55}, {168, 38}, {282, 38}, {282, 0}};
        SetWindowRgn(m_hWnd, CreatePolygonRgn(shape, 8, WINDING), FALSE);
        MoveWindow(screenWidth / 2 - 141, 0, kBarWidth, kBarHeight, FALSE);
    } else {
        MoveWindow(screenWidth / 2 - 26, 0, kHandleWidth, kHandleHeight, FALSE);
    }
    SetBackgroundImage(IDP_BAR_BACKGROUND);
    for (size_t i = 0; i < specs_.size(); ++i) {
        const BarButton& b = specs_[i];
        CPictureButton* button = buttons_[i];
        button->SubclassDlgItem(b.id, this);
        button->MoveWindow(b.x, b.y, b.width, b.height, FALSE);
        button->SetBackground(0, IDP_BAR_BACKGROUND, b.x, b.y);
        button->SetStateImages(b.pictures[0], b.pictures[1], b.pictures[2], b.pictures[3]);
        button->m_bNeedsRender = TRUE;
        SetTip(b.id, b.tip);
    }
    return TRUE;
}

void DlgBaseBar::SetTip(UINT id, UINT textId) {
    HWND control = ::GetDlgItem(m_hWnd, static_cast<int>(id));
    if (!tips_ || !control) {
        return;
    }
    WCHAR text[128] = {};
    LoadStringW(AfxGetResourceHandle(), textId, text, 128);
    TOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = m_hWnd;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = text;
    if (!::SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info))) {
        ::SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    ::SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

BOOL DlgBaseBar::OnCommand(WPARAM wparam, LPARAM lparam) {
    const UINT id = LOWORD(wparam);
    if (HIWORD(wparam) == BN_CLICKED || lparam == 0) {
        if (id == IDC_FULL_LAYOUT && !toolBar_) {
            return CDlgChildBase::OnCommand(wparam, lparam);
        }
        if (id == IDC_FULL_LAYOUT) {
            window_->SessionCommand(6);
            return TRUE;
        }
        // The focus stays where it is: on a bar's button it would make the bar the active
        // window, and the session window's keys (and its keyboard hook) would stop.
        for (const BarButton& b : specs_) {
            if (b.id == id) {
                window_->SessionCommand(b.command);
                return TRUE;
            }
        }
    }
    return CDlgChildBase::OnCommand(wparam, lparam);
}

LRESULT DlgBaseBar::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_MOUSEACTIVATE) {
        // A click on a bar leaves the session window active (its keys stay with the remote
        // computer). Under Wine the first click that made a bar active was lost: its press or
        // its release never reached the button.
        return MA_NOACTIVATE;
    }
    if (message == kBarPauseOverMsg) {
        if (lparam != slideTurn_) {
            return 0;  // hidden or slid in again during the pause
        }
        if (wparam != 0 || !AnimateWindow(m_hWnd, 500, AW_SLIDE | AW_VER_POSITIVE)) {
            ShowWindow(SW_SHOWNOACTIVATE);
        }
        // Over the picture, which lies right above the session window (Wine may have shown the
        // bar under it), and under any other program's window above the session window: the
        // session window stacks the windows it shows, in Windows' order and on the display.
        if (window_) {
            window_->StackOwnedWindows();
        }
        return 0;
    }
    if (message == BAR_SLIDE_IN_MSG) {
        if (wparam == SW_SHOWNORMAL) {
            SlideIn(false);
        } else {
            Hide();
        }
        return 0;
    }
    return CDlgChildBase::WindowProc(message, wparam, lparam);
}

void DlgBaseBar::SlideIn(bool noAnimation) {
    m_bNoAnimation = noAnimation;
    auto* job = new SlideJob{m_hWnd, noAnimation, ++slideTurn_};
    HANDLE thread = CreateThread(nullptr, 0, SlideInThread, job, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
    } else {
        delete job;
    }
}

void DlgBaseBar::Hide() {
    ++slideTurn_;
    ShowWindow(SW_HIDE);
}

void DlgBaseBar::SlideOut() {
    ++slideTurn_;
    AnimateWindow(m_hWnd, 300, AW_SLIDE | AW_HIDE | AW_VER_NEGATIVE);
}

void DlgBaseBar::UpdateMouseButtons(bool serverCursorShown, bool enabled, UINT hideId,
                                    UINT showId) {
    for (UINT id : {hideId, showId}) {
        if (HWND b = ::GetDlgItem(m_hWnd, static_cast<int>(id))) {
            ::EnableWindow(b, enabled);
            ::ShowWindow(b, (id == hideId) == serverCursorShown ? SW_SHOW : SW_HIDE);
        }
    }
}

void DlgBaseBar::UpdateSizeButtons(int viewMode) {
    if (HWND b = ::GetDlgItem(m_hWnd, IDC_BAR_ORIGINAL_SIZE)) {
        ::ShowWindow(b, viewMode == 0 ? SW_SHOW : SW_HIDE);
    }
    if (HWND b = ::GetDlgItem(m_hWnd, IDC_BAR_SCALED_SIZE)) {
        ::ShowWindow(b, viewMode == 0 ? SW_HIDE : SW_SHOW);
    }
}

void DlgBaseBar::SetPlatform(UINT ctrlAltDelId, int platform) {
    CPictureButton* button = Button(ctrlAltDelId);
    if (!button) {
        return;
    }
    if (platform == cvr::kPlatformMac) {
        button->SetStateImages(309, 308, 307, 308);
        SetTip(ctrlAltDelId, IDS_COMMAND_OPTION_ESC);
    } else {
        button->SetStateImages(312, 311, 310, 311);
        SetTip(ctrlAltDelId, IDS_CTRL_ALT_DELETE);
    }
    button->m_bNeedsRender = TRUE;
    button->Invalidate(FALSE);
}

DlgMenuBar::DlgMenuBar(DlgVideoControll* window)
    : DlgBaseBar(
          IDD_MENU_BAR, window,
          ToolBarButtons({IDC_MENU_HIDE, 2, IDC_MENU_DISCONNECT, IDC_MENU_CTRL_ALT_DEL, 16,
                          IDC_MENU_HIDE_MOUSE, 14, IDC_MENU_SHOW_MOUSE, 15},
                         Big(IDC_MENU_FULL_SCREEN, 168, 265, 266, 182, 266, IDS_FULL_SCREEN, 4)),
          true) {}

DlgFullMenuBar::DlgFullMenuBar(DlgVideoControll* window)
    : DlgBaseBar(IDD_FULL_MENU_BAR, window,
                 ToolBarButtons({IDC_FULL_HIDE, 5, IDC_FULL_DISCONNECT, IDC_FULL_CTRL_ALT_DEL, 19,
                                 IDC_FULL_HIDE_MOUSE, 17, IDC_FULL_SHOW_MOUSE, 18},
                                Big(IDC_FULL_CLOSE_FULL_SCREEN, 168, 189, 190, 191, 190,
                                    IDS_CLOSE_FULL_SCREEN, 8)),
                 true) {}

DlgDown::DlgDown(DlgVideoControll* window)
    : DlgBaseBar(
          IDD_DOWN_BAR, window,
          {BarButton{IDC_DOWN_SHOW, 0, 0, 52, 16, {295, 296, 297, 296}, IDS_SHOW_TOOLBAR, 1}},
          false) {}

// ---- the bars of a session window ----------------------------------------------------------

void SessionBars::Create(DlgVideoControll* window) {
    down_ = new DlgDown(window);
    full_ = new DlgFullMenuBar(window);
    menu_ = new DlgMenuBar(window);
    down_->Create(IDD_DOWN_BAR, window);
    full_->Create(IDD_FULL_MENU_BAR, window);
    menu_->Create(IDD_MENU_BAR, window);
    UpdateMouseButtons(true, false);
}

void SessionBars::Destroy() {
    for (DlgBaseBar* bar : std::initializer_list<DlgBaseBar*>{down_, full_, menu_}) {
        if (bar) {
            if (bar->m_hWnd) {
                bar->DestroyWindow();
            }
            delete bar;
        }
    }
    down_ = nullptr;
    full_ = nullptr;
    menu_ = nullptr;
}

void SessionBars::Position(const RECT& r) {
    const int centre = r.left + (r.right - r.left) / 2;
    if (down_ && down_->m_hWnd) {
        ::SetWindowPos(down_->m_hWnd, nullptr, centre - 26, r.top, kHandleWidth, kHandleHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (DlgBaseBar* bar : std::initializer_list<DlgBaseBar*>{full_, menu_}) {
        if (bar && bar->m_hWnd) {
            ::SetWindowPos(bar->m_hWnd, nullptr, centre - 141, r.top, kBarWidth, kBarHeight,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}

void SessionBars::HideAll() {
    for (DlgBaseBar* bar : std::initializer_list<DlgBaseBar*>{down_, full_, menu_}) {
        if (bar && bar->m_hWnd) {
            bar->Hide();
        }
    }
}

void SessionBars::Show(int barMode, bool windowed, const RECT& r, bool noAnimation) {
    HideAll();
    const int centre = r.left + (r.right - r.left) / 2;
    if (barMode == 2 || barMode == 3) {
        DlgBaseBar* bar = windowed ? static_cast<DlgBaseBar*>(menu_) : full_;
        if (bar && bar->m_hWnd) {
            ::SetWindowPos(bar->m_hWnd, nullptr, centre - 141, windowed ? r.top : 0, kBarWidth,
                           kBarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
            bar->SlideIn(noAnimation);
        }
    } else if (barMode == 4 && down_ && down_->m_hWnd) {
        ::SetWindowPos(down_->m_hWnd, nullptr, centre - 26, r.top, kHandleWidth, kHandleHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        down_->SlideIn(noAnimation);
    }
}

void SessionBars::UpdateSizeButtons(int viewMode) {
    for (DlgBaseBar* bar : std::initializer_list<DlgBaseBar*>{full_, menu_}) {
        if (bar && bar->m_hWnd) {
            bar->UpdateSizeButtons(viewMode);
        }
    }
}

void SessionBars::UpdateMouseButtons(bool serverCursorShown, bool enabled) {
    if (menu_ && menu_->m_hWnd) {
        menu_->UpdateMouseButtons(serverCursorShown, enabled, IDC_MENU_HIDE_MOUSE,
                                  IDC_MENU_SHOW_MOUSE);
    }
    if (full_ && full_->m_hWnd) {
        full_->UpdateMouseButtons(serverCursorShown, enabled, IDC_FULL_HIDE_MOUSE,
                                  IDC_FULL_SHOW_MOUSE);
    }
}

void SessionBars::UpdatePlatform(int platform) {
    if (menu_ && menu_->m_hWnd) {
        menu_->SetPlatform(IDC_MENU_CTRL_ALT_DEL, platform);
    }
    if (full_ && full_->m_hWnd) {
        full_->SetPlatform(IDC_FULL_CTRL_ALT_DEL, platform);
    }
}
