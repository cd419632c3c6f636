#include "remote/session_window.h"

#include <imm.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include <string>

#include "compat/afx/afxpriv.h"
#include "compat/utf8/portable/utf8.h"
#include "core/log.h"
#include "core/profile.h"
#include "remote/session_loop.h"
#include "remote/video_player_ffmpeg.h"

using namespace cvr;

bool g_keepExitCodeOnClose = false;

namespace {

ISessionPrompts* g_prompts = nullptr;
ISessionBars* (*g_barsFactory)() = nullptr;

CString LoadText(UINT id) {
    WCHAR text[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 512);
    return CString(text);
}

// The prompts until the session prompts are registered: system message boxes.
class MessageBoxPrompts : public ISessionPrompts {
public:
    void ShowWarning(CWnd* parent, UINT stringId) override {
        MessageBoxW(parent ? parent->m_hWnd : nullptr, LoadText(stringId), L"Corvane Remote",
                    MB_OK | MB_ICONWARNING);
    }
    bool AskReconnect(CWnd* parent) override {
        return MessageBoxW(parent ? parent->m_hWnd : nullptr, LoadText(IDS_CANNOT_CONNECT),
                           L"Corvane Remote", MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
    }
    bool AskPassword(CWnd*, ServerInfo*, bool*) override { return false; }
};

}  // namespace

ISessionPrompts& Prompts() {
    static MessageBoxPrompts fallback;
    return g_prompts ? *g_prompts : fallback;
}

int ISessionPrompts::AskPrintScreen() {
    switch (MessageBoxW(nullptr, LoadText(IDS_PRINT_SCREEN_QUESTION), LoadText(IDS_CAPTURE_SCREEN),
                        MB_YESNOCANCEL | MB_TOPMOST)) {
        case IDYES:
            return 1;
        case IDNO:
            return 2;
        default:
            return 3;
    }
}

namespace {

// The password in the thread's ANSI code page: the hello carries the digest of those bytes, as
// the streamer computes it.
std::string ToAnsi(const std::u16string& text) {
    if (text.empty()) {
        return std::string();
    }
    const auto* wide = reinterpret_cast<LPCWSTR>(text.c_str());
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_THREAD_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_THREAD_ACP, 0, wide, length, &out[0], bytes, nullptr, nullptr);
    }
    return out;
}

// The computer's name and address in UTF-8 by the one codec (an internet computer's address is
// the JID the internet layer takes; a LAN address is ASCII), cut between whole characters.
void CopyUtf8(char (&field)[256], const std::u16string& text) {
    const std::string bytes = utf8::FromUtf16(text);
    size_t n = std::min(bytes.size(), sizeof(field) - 1);
    while (n > 0 && n < bytes.size() && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) {
        --n;
    }
    memcpy(field, bytes.data(), n);
    field[n] = '\0';
}

int DecimalPort(const std::u16string& text) {
    int value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            break;
        }
        value = value * 10 + (c - u'0');
        if (value > cvr::kHighestPort) {
            return 0;
        }
    }
    return value;
}

void FillBlack(HDC dc, const RECT& rect) {
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void PaintBlack(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillBlack(dc, client);
    EndPaint(window, &paint);
}

RECT ToRect(const ViewRect& v) {
    return RECT{v.left, v.top, v.right, v.bottom};
}

// "WxH at X,Y", for the log.
std::string RectText(const RECT& r) {
    char text[64];
    snprintf(text, sizeof(text), "%dx%d at %d,%d", static_cast<int>(r.right - r.left),
             static_cast<int>(r.bottom - r.top), static_cast<int>(r.left), static_cast<int>(r.top));
    return text;
}

}  // namespace

void RegisterSessionPrompts(ISessionPrompts* prompts) {
    g_prompts = prompts;
}

void RegisterSessionBarsFactory(ISessionBars* (*factory)()) {
    g_barsFactory = factory;
}

// ---- ViewScroller --------------------------------------------------------------------------

void ViewScroller::SetDisplaySize(int width, int height) {
    baseWidth_ = width;
    baseHeight_ = height;
    x_.display = width;
    y_.display = height;
    if (window_ && window_->m_hWnd) {
        UpdateScrollBars();
    }
}

void ViewScroller::SetBar(int bar, const ScrollAxis& axis, bool shown) {
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = shown ? axis.display - 1 : 0;
    info.nPage = static_cast<UINT>(axis.page);
    info.nPos = axis.position;
    SetScrollInfo(window_->m_hWnd, bar, &info, TRUE);
    ShowScrollBar(window_->m_hWnd, bar, shown);
}

void ViewScroller::UpdateScrollBars() {
    if (!window_ || !window_->m_hWnd) {
        return;
    }
    HWND hwnd = window_->m_hWnd;
    RECT client;
    GetClientRect(hwnd, &client);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const int vbar = GetSystemMetrics(SM_CXVSCROLL);
    const int hbar = GetSystemMetrics(SM_CYHSCROLL);
    int availW = client.right - client.left + ((style & WS_VSCROLL) ? vbar : 0);
    int availH = client.bottom - client.top + ((style & WS_HSCROLL) ? hbar : 0);
    ScrollDisplaySize(baseWidth_, baseHeight_, availW, availH, vbar, hbar, &x_.display,
                      &y_.display);
    const AxisUpdate ux = UpdateScrollAxis(&x_, availW);
    const AxisUpdate uy = UpdateScrollAxis(&y_, availH);
    SetBar(SB_HORZ, x_, ux.shown);
    SetBar(SB_VERT, y_, uy.shown);
    if (ux.delta != 0 || uy.delta != 0) {
        ScrollWindowEx(hwnd, ux.delta, uy.delta, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    }
}

void ViewScroller::ResetScrollPosition() {
    if (!window_ || !window_->m_hWnd) {
        return;
    }
    int dx = 0, dy = 0;
    if (x_.display > 0 && x_.page > 0 && x_.position > 0) {
        dx = x_.position;
        x_.position = 0;
        SetScrollPos(window_->m_hWnd, SB_HORZ, 0, TRUE);
    }
    if (y_.display > 0 && y_.page > 0 && y_.position > 0) {
        dy = y_.position;
        y_.position = 0;
        SetScrollPos(window_->m_hWnd, SB_VERT, 0, TRUE);
    }
    if (dx != 0 || dy != 0) {
        ScrollWindowEx(window_->m_hWnd, dx, dy, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    }
}

void ViewScroller::Scroll(int bar, ScrollAxis* axis, int code) {
    if (!window_ || !window_->m_hWnd) {
        return;
    }
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_TRACKPOS;
    GetScrollInfo(window_->m_hWnd, bar, &info);
    const int moved = ApplyScrollStep(axis, ScrollCodeStep(code, *axis, info.nTrackPos));
    if (moved == 0) {
        return;
    }
    SetScrollPos(window_->m_hWnd, bar, axis->position, TRUE);
    ScrollWindowEx(window_->m_hWnd, bar == SB_HORZ ? -moved : 0, bar == SB_VERT ? -moved : 0,
                   nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

void ViewScroller::OnHScroll(int code) {
    Scroll(SB_HORZ, &x_, code);
}

void ViewScroller::OnVScroll(int code) {
    Scroll(SB_VERT, &y_, code);
}

void ViewScroller::OnMouseWheel(int delta) {
    if (!window_ || !window_->m_hWnd || y_.page <= 0) {
        return;
    }
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    const int step = WheelScrollStep(delta, lines == WHEEL_PAGESCROLL ? -1 : int(lines), y_);
    const int moved = ApplyScrollStep(&y_, step);
    if (moved != 0) {
        SetScrollPos(window_->m_hWnd, SB_VERT, y_.position, TRUE);
        ScrollWindowEx(window_->m_hWnd, 0, -moved, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    }
}

// ---- video surface and status panel -------------------------------------------------------

LRESULT DlgVideoPlay::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PaintBlack(m_hWnd);
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        return 1;
    }
    if (message == WM_SETFOCUS && owner_) {
        const LRESULT result = CDialog::WindowProc(message, wparam, lparam);
        owner_->KeepPictureInPlace(true);  // the focus raised the session window
        return result;
    }
    if (message == WM_SETCURSOR && LOWORD(lparam) == HTCLIENT && owner_) {
        ::SetCursor(owner_->SurfaceCursor());
        return TRUE;
    }
    return CDialog::WindowProc(message, wparam, lparam);
}

DlgVideoInfo::~DlgVideoInfo() {
    picture_.StopAnimation();
    picture_.Unload();
}

void DlgVideoInfo::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_VIDEO_INFO_TEXT, text_);
    DDX_Control(dx, IDC_VIDEO_INFO_PICTURE, picture_);
}

BOOL DlgVideoInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    text_.SetTextColor(0xFFFFFFFFu);
    text_.SetFontName(L"Tahoma");
    text_.SetFontStyle(Gdiplus::FontStyleBold);
    text_.SetFontSize(14);
    text_.SetAlignment(Gdiplus::StringAlignmentCenter);
    text_.SetBackground(0, IDP_VIDEO_INFO_BACKGROUND, 0, 0);
    LoadTextFromId();
    if (picture_.LoadFromProgramFolder(L"connecting.gif")) {
        picture_.SetBackgroundColor(RGB(0, 0, 0));
    } else {
        CVR_LOG("connecting.gif not loaded from the program's folder");
    }
    return TRUE;
}

void DlgVideoInfo::SetTextId(UINT id) {
    textId_ = id;
    LoadTextFromId();
}

void DlgVideoInfo::LoadTextFromId() {
    if (!text_.m_hWnd) {
        return;
    }
    const CString text = LoadText(textId_);
    if (text != text_.m_strText) {
        text_.SetText(text);
    }
}

void DlgVideoInfo::Place() {
    RECT client;
    GetClientRect(&client);
    const PanelLayout layout =
        StatusPanelLayout(client.right - client.left, client.bottom - client.top);
    const struct {
        HWND item;
        RECT to;
    } items[] = {{text_.m_hWnd, ToRect(layout.text)}, {picture_.m_hWnd, ToRect(layout.picture)}};
    for (const auto& i : items) {
        RECT now = {};
        if (!i.item) {
            continue;
        }
        ::GetWindowRect(i.item, &now);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&now), 2);
        if (!::EqualRect(&now, &i.to)) {
            ::MoveWindow(i.item, i.to.left, i.to.top, i.to.right - i.to.left,
                         i.to.bottom - i.to.top, TRUE);
        }
    }
}

LRESULT DlgVideoInfo::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            Place();
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintBlack(m_hWnd);
            LoadTextFromId();
            Place();
            return 0;
        case WM_SHOWWINDOW:
            // The animation runs only while the panel is on the screen.
            if (wparam) {
                picture_.StartAnimation();
            } else {
                picture_.StopAnimation();
            }
            break;
        default:
            break;
    }
    return CDialog::WindowProc(message, wparam, lparam);
}

// ---- the session window --------------------------------------------------------------------

DlgVideoControll::DlgVideoControll(CWnd* parent, ISessionTilePanel* tilePanel)
    : CDialog(IDD_VIDEO_CONTROLL, parent),
      tilePanel_(tilePanel),
      videoPlay_(this),
      scroller_(new ViewScroller) {
    arrowCursor_ = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    dotCursor_ = LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDC_REMOTE_DOT));
    bars_ = g_barsFactory ? g_barsFactory() : nullptr;
    bigIcon_ = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(134));
    smallIcon_ = static_cast<HICON>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(341),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    scroller_->Attach(this);
}

DlgVideoControll::~DlgVideoControll() {
    ShowCursor(TRUE);
    EndPrintScreenPrompt();
    RemoveKeyHook();
    if (bars_) {
        bars_->Destroy();
        delete bars_;
        bars_ = nullptr;
    }
    delete scroller_;
    scroller_ = nullptr;
    if (oskProcess_) {  // ended at the window's destruction; only the handle is left
        CloseHandle(oskProcess_);
        oskProcess_ = nullptr;
    }
    if (smallIcon_) {
        DestroyIcon(smallIcon_);
    }
}

void DlgVideoControll::SetServer(ServerInfo server) {
    server_ = std::move(server);
    if (server_.resolution == u"800*600") {
        resolutionMode_ = 0;
        remoteRect_ = RECT{0, 0, 800, 600};
    } else if (server_.resolution == u"1024*768") {
        resolutionMode_ = 1;
        remoteRect_ = RECT{0, 0, 1024, 768};
    } else {
        resolutionMode_ = 2;
        remoteRect_ = RECT{0, 0, 1024, 768};
    }
    if (resolutionMode_ != 2) {
        scroller_->SetDisplaySize(remoteRect_.right, remoteRect_.bottom);
    }
}

BOOL DlgVideoControll::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(bigIcon_, TRUE);
    SetIcon(smallIcon_, FALSE);
    videoPlay_.Create(IDD_VIDEO_PLAY, this);
    videoInfo_.Create(IDD_VIDEO_INFO, this);
    pictureEnded_ = false;
    sessionEnded_ = false;
    display_.Attach(m_hWnd);
    CreatePictureWindow();
    if (bars_) {
        bars_->Create(this);
        bars_->UpdateSizeButtons(windowed_ ? 0 : 1);
        bars_->UpdateMouseButtons(serverCursorShown_, false);
        bars_->UpdatePlatform(g_facts.serverPlatform);
    }
    if (UIExitEvent) {
        ResetEvent(UIExitEvent);
    }
    if (!hookInstalled_) {
        InstallKeyHook(0, 0);
    }
    SetWindowText(reinterpret_cast<LPCWSTR>(server_.name.c_str()));
    return TRUE;
}

void DlgVideoControll::StartORVAClient() {
    if (startInProgress_) {
        return;
    }
    startInProgress_ = true;
    videoInfo_.ShowWindow(SW_SHOW);
    videoPlay_.ShowWindow(SW_HIDE);
    SwitchWindowMode(true, 0, true);
    LayoutVideo();

    if (server_.password.empty()) {
        bool remember = false;
        if (!Prompts().AskPassword(this, &server_, &remember)) {
            g_keepExitCodeOnClose = true;
            PostMessage(WM_CLOSE);
            return;
        }
        savePasswordPending_ = remember;
    }

    if (reconnecting_) {
        windowed_ = true;
        viewMode_ = 0;
        UpdateSizeButtons();  // the new start is in the scaled view
        videoInfo_.SetTextId(IDS_LOST_CONNECTION);
    } else {
        videoInfo_.SetTextId(IDS_CONNECTING_TO_COMPUTER);
    }
    videoInfo_.ShowWindow(SW_SHOW);

    // The parameters go to the main thread with the start; a session still running keeps its
    // own.
    request_ = SessionParameters();
    CopyUtf8(request_.name, server_.name);
    CopyUtf8(request_.address, server_.address);
    request_.password = ToAnsi(server_.password);
    SetWindowText(reinterpret_cast<LPCWSTR>(server_.name.c_str()));
    const int port = DecimalPort(server_.port);
    request_.helloPort = port;
    request_.channelPort = port + 1;
    request_.audioPort = port + 2;
    TakeInternetPorts();
    request_.resolutionMode = resolutionMode_;
    request_.internet = server_.internet;
    request_.sessionWindow = m_hWnd;
    request_.videoWindow = picture_ ? picture_ : videoPlay_.m_hWnd;
    if (!imeTaken_) {
        previousImc_ = ImmAssociateContext(videoPlay_.m_hWnd, nullptr);
        imeTaken_ = true;
    }

    connected_ = false;
    serverCursorShown_ = true;
    blendCapable_ = false;
    statisticsTimerRunning_ = false;
    addressListTries_ = 5;
    addressListInterval_ = 2000;
    CleanPreviousSessionMsg();

    if (server_.internet && tilePanel_ && !tilePanel_->TryGetWanIpListInfo(&server_)) {
        SetTimer(UPNP_WAIT_TIMER, addressListInterval_);
        CVR_LOG("Wait UPNP IPList updating to connect");
        return;
    }
    TakeInternetPorts();
    StartSession();
}

void DlgVideoControll::TakeInternetPorts() {
    if (!server_.internet || server_.mappedAddress.empty()) {
        return;
    }
    CopyUtf8(request_.mappedAddress, server_.mappedAddress);
    request_.helloPort = DecimalPort(server_.mappedHelloPort);
    request_.channelPort = DecimalPort(server_.mappedChannelPort);
    request_.audioPort = DecimalPort(server_.mappedAudioPort);
}

void DlgVideoControll::StartSession() {
    StartNewSession(request_);
    ResetEvent(FramePresentedEvent);
    SetEvent(SessionStartEvent);
}

void DlgVideoControll::CleanPreviousSessionMsg() {
    DropPendingPicture();  // the last session's
    MSG msg;
    for (UINT message : {DISPLAYBUFFER_YUV, MAIN_THREAD_ERROR_HANDLE_MSG}) {
        const char* name =
            message == DISPLAYBUFFER_YUV ? "DISPLAYBUFFER_YUV" : "MAIN_THREAD_ERROR_HANDLE_MSG";
        for (HWND target : {m_hWnd, static_cast<HWND>(nullptr)}) {
            while (PeekMessageW(&msg, target, message, message, PM_REMOVE)) {
                CVR_LOG("remove %s msg", name);
            }
        }
    }
}

void DlgVideoControll::CloseAfterFailure() {
    g_keepExitCodeOnClose = true;
    PostMessage(WM_CLOSE);
}

void DlgVideoControll::OnMainThreadNotice(WPARAM notice) {
    const int code = static_cast<int>(notice);
    switch (code) {
        case static_cast<int>(kNoticeNativeSize):
            remoteRect_ = RECT{0, 0, g_facts.nativeWidth, g_facts.nativeHeight};
            scroller_->SetDisplaySize(g_facts.nativeWidth, g_facts.nativeHeight);
            SwitchWindowMode(true, 0, true);
            LayoutVideo();
            return;
        case static_cast<int>(kNoticeConnected):
            if (savePasswordPending_) {
                if (tilePanel_) {
                    ServerInfo saved = server_;
                    saved.rememberPassword = true;
                    tilePanel_->SaveServerPassword(saved);
                }
                savePasswordPending_ = false;
            }
            videoInfo_.ShowWindow(SW_HIDE);
            videoPlay_.ShowWindow(SW_SHOW);
            if (bars_) {
                bars_->UpdatePlatform(g_facts.serverPlatform);
            }
            ShowToolBar(4, true, false);
            LayoutVideo();
            connected_ = true;
            return;
        case kExitCannotConnect:
            HideBars();
            startInProgress_ = false;
            if (reconnecting_) {
                if (Prompts().AskReconnect(this)) {
                    PostMessage(START_ORVA_CLIENT_MSG);
                } else {
                    CloseAfterFailure();
                }
                return;
            }
            Prompts().ShowWarning(this, IDS_CANNOT_CONNECT);
            CloseAfterFailure();
            return;
        case kExitWrongPassword:
            startInProgress_ = false;
            Prompts().ShowWarning(this, IDS_WRONG_PASSWORD);
            CloseAfterFailure();
            return;
        case kExitBusy:
            HideBars();
            videoPlay_.ShowWindow(SW_HIDE);
            SyncPictureWindow();
            startInProgress_ = false;
            Prompts().ShowWarning(this, IDS_SERVER_BUSY);
            CloseAfterFailure();
            return;
        case kExitAudio:
        case kExitVideo:
            startInProgress_ = false;
            Prompts().ShowWarning(this,
                                  code == kExitAudio ? IDS_AUDIO_INIT_FAIL : IDS_VIDEO_INIT_FAIL);
            CloseAfterFailure();
            return;
        case kExitWindowClosed:
            PostMessage(WM_CLOSE);
            return;
        default:
            break;
    }
    if ((code >= 8 && code <= 15) || code == 17 || code == 19 || code == 20 ||
        code == kExitConnectionLost) {
        HideBars();
        videoPlay_.ShowWindow(SW_HIDE);
        heldKeys_.ReleaseAll();  // the connection they went down on is gone
        startInProgress_ = false;
        reconnecting_ = true;
        LayoutVideo();
        ShowToolBar(1, false, true);
        Sleep(100);
        PostMessage(START_ORVA_CLIENT_MSG);
        KillTimer(STATISTICS_TIMER);
        KillTimer(UPNP_WAIT_TIMER);
        connected_ = false;
    }
}

void DlgVideoControll::OnDisplayBuffer() {
    // The picture is presented once what waits in the queue has run. Posted messages come first
    // in a queue, so presenting each picture as it comes would keep input, painting and timers
    // waiting for as long as pictures come faster than the window presents them (a busy
    // machine, a large stretch): no hover face, no repaint, no tool-bar timer. The main thread
    // waits for the hand-over, so one picture at most waits here.
    picturePending_ = true;
    const MSG* loop = LoopMessage();
    if (!loop || loop->message != DISPLAYBUFFER_YUV || loop->hwnd != m_hWnd) {
        // Another loop gave the picture out (the system's while the window is moved or sized, a
        // menu, a scroll bar held, a dialog this window owns): this window's loop says nothing
        // until that one ends.
        PresentByTimer();
    }
    // Otherwise this window's own loop tells it when its queue is empty (WM_KICKIDLE).
}

void DlgVideoControll::PresentByTimer() {
    // A timer of ours, the last message a queue gives, comes once what waits before it has run.
    if ((picturePending_ || presentAgainPending_) && !pictureTimerSet_) {
        pictureTimerSet_ = SetTimer(PRESENT_PICTURE_TIMER, USER_TIMER_MINIMUM) != 0;
        if (!pictureTimerSet_) {
            PresentPendingPicture();  // the main thread must not wait for a timer that never comes
        }
    }
}

void DlgVideoControll::PresentPendingPicture() {
    if (pictureTimerSet_) {
        KillTimer(PRESENT_PICTURE_TIMER);
        pictureTimerSet_ = false;
    }
    if (!picturePending_) {
        if (presentAgainPending_) {
            presentAgainPending_ = false;
            PresentAgain();
        }
        return;
    }
    picturePending_ = false;
    presentAgainPending_ = false;  // the new picture takes the window's new size
    g_statistics.AddFrame();
    // Windows' stacking is looked at with a picture a few times a second, not with each: a look
    // asks the window server for the order of the windows, window by window, which costs a busy
    // machine about a millisecond, a tenth of the time a picture has.
    const DWORD now = GetTickCount();
    if (now - lastStackingLook_ >= kStackingLookMs) {
        lastStackingLook_ = now;
        KeepPictureInPlace(false);
    }
    OnFrameReady();
    {
        // Once the surfaces are handed over the main thread decodes the next picture while this
        // one is stretched and presented; the player stays until the presentation is done.
        VideoPlayerLock presenting(VideoPlayerUse::kPresent);
        if (g_players.video && g_pVideoSurfaces[g_videoSurfaceIndex]) {
            const int filled = g_videoSurfaceIndex;
            g_players.video->ffmpeg_play(pictureWhole_ ? nullptr : &pictureSource_);
            OnFramePresented(filled);
        } else if (FramePresentedEvent) {
            SetEvent(FramePresentedEvent);  // nothing to present: the main thread must not wait
        }
    }
    if (!statisticsTimerRunning_) {
        statisticsTimerRunning_ = true;
        SetTimer(STATISTICS_TIMER, 1000);
    }
}

void DlgVideoControll::DropPendingPicture() {
    picturePending_ = false;
    presentAgainPending_ = false;
    if (pictureTimerSet_) {
        KillTimer(PRESENT_PICTURE_TIMER);
        pictureTimerSet_ = false;
    }
}

void DlgVideoControll::OnBlendCursorCap(bool capable) {
    blendCapable_ = capable;
    if (capable) {
        // The streamer draws its cursor only when the user chose so.
        serverCursorShown_ = ReadShowServerCursorSetting();
        SendBlendCursorCommandMsg(serverCursorShown_);
    }
    if (bars_) {
        bars_->UpdateMouseButtons(serverCursorShown_, capable);
    }
}

void DlgVideoControll::OnTimer(UINT_PTR id) {
    if (id == PRESENT_PICTURE_TIMER) {
        PresentPendingPicture();
        return;
    }
    if (id == STATISTICS_TIMER) {
        PresentPendingPicture();  // whatever loop runs, a picture waits a second at most
        UpdateStatistics(nullptr, 0);
        KeepPictureInPlace(false);  // also while the streamer sends no pictures
        return;
    }
    if (id != UPNP_WAIT_TIMER) {
        return;
    }
    --addressListTries_;
    if (addressListTries_ > 0 && tilePanel_ && !tilePanel_->TryGetWanIpListInfo(&server_)) {
        CVR_LOG("Wait UPNP IPList updating to connect");
        return;  // the timer fires again
    }
    KillTimer(UPNP_WAIT_TIMER);
    TakeInternetPorts();
    StartSession();
}

void DlgVideoControll::ReleaseVideoDevice() {
    // The device and its surfaces go before the window they present into, once the main thread
    // no longer decodes into them.
    VideoPlayerLock release(VideoPlayerUse::kRelease);
    video_player_ffmpeg::ReleaseSurfaces();
    if (g_players.video) {
        g_players.video->release();
    }
}

void DlgVideoControll::EndPicture() {
    if (pictureEnded_) {
        return;
    }
    pictureEnded_ = true;
    // Keys still down on the remote computer go up before the session hears of the close.
    ReleaseHeldKeys();
    if (!g_keepExitCodeOnClose) {
        // The session of this window is no longer the current one: the main thread neither
        // notifies nor presents into this window any more.
        EndSessionOfClosedWindow();
    } else {
        g_keepExitCodeOnClose = false;
    }
    ReleaseVideoDevice();
}

LRESULT CALLBACK DlgVideoControll::PictureWindowProc(HWND window, UINT message, WPARAM wparam,
                                                     LPARAM lparam) {
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_NCHITTEST:
            return HTTRANSPARENT;  // the surface underneath takes the mouse
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ACTIVATE:
            // Wine hands the activation to the next window in the stacking order when another
            // window closes (the picture is one, whatever its styles): pass it on to the owner,
            // whose surface takes the keys.
            if (LOWORD(wparam) != WA_INACTIVE) {
                HWND owner = ::GetWindow(window, GW_OWNER);
                if (owner && ::IsWindowEnabled(owner)) {
                    ::SetActiveWindow(owner);
                }
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            // What the picture window shows is the picture: Wine asks for painting when the
            // display uncovers it (a cover of a switch went, a bar closed), and black painted
            // there would show until the next picture. Black only before the first one.
            auto* owner =
                reinterpret_cast<DlgVideoControll*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (owner && owner->PresentAgain()) {
                ValidateRect(window, nullptr);
            } else {
                PaintBlack(window);
            }
            return 0;
        }
        case WM_DESTROY:
            // Owned windows go before their owner's WM_DESTROY: the device goes first.
            if (auto* owner =
                    reinterpret_cast<DlgVideoControll*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                owner->EndPicture();
                owner->picture_ = nullptr;
                owner->display_.SetPicture(nullptr);
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void DlgVideoControll::CreatePictureWindow() {
    static const wchar_t kClass[] = L"CvrSessionPicture";
    static ATOM registered = 0;
    if (!registered) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &DlgVideoControll::PictureWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClass;
        windowClass.hCursor = nullptr;
        registered = RegisterClassW(&windowClass);
    }
    RECT client;
    GetClientRect(&client);
    ClientToScreen(&client);
    picture_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kClass, L"",
                               WS_POPUP | WS_CLIPSIBLINGS, client.left, client.top,
                               std::max<LONG>(1, client.right - client.left),
                               std::max<LONG>(1, client.bottom - client.top), m_hWnd, nullptr,
                               GetModuleHandleW(nullptr), this);
    if (!picture_) {
        CVR_LOG("picture window not created: %u", static_cast<unsigned>(GetLastError()));
    }
    display_.SetPicture(picture_);
}

void DlgVideoControll::SyncPictureWindow() {
    if (!picture_) {
        return;
    }
    const RECT area = ViewArea();
    VisiblePicture visible;
    if (videoPlay_.m_hWnd && videoPlay_.IsWindowVisible() && IsWindowVisible() && !IsIconic() &&
        !sessionEnded_) {
        RECT surface;
        videoPlay_.GetWindowRect(&surface);
        ScreenToClient(&surface);
        OffsetRect(&surface, -area.left, -area.top);
        visible = VisiblePictureIn(
            ViewRect{surface.left, surface.top, surface.right, surface.bottom},
            area.right - area.left, area.bottom - area.top, remoteRect_.right - remoteRect_.left,
            remoteRect_.bottom - remoteRect_.top);
    }
    if (visible.shown.width() <= 0) {
        if (::IsWindowVisible(picture_)) {
            ::ShowWindow(picture_, SW_HIDE);
        }
        return;
    }
    pictureWhole_ = visible.whole;
    pictureSource_ = ToRect(visible.source);
    RECT shown = ToRect(visible.shown);
    OffsetRect(&shown, area.left, area.top);
    ClientToScreen(&shown);
    // The stacking changes only where this window's own changes (mode switches) are over, never
    // from inside them: see PlacePictureWindow.
    const bool wasShown = ::IsWindowVisible(picture_) != FALSE;
    RECT was;
    ::GetWindowRect(picture_, &was);
    ::SetWindowPos(picture_, nullptr, shown.left, shown.top, shown.right - shown.left,
                   shown.bottom - shown.top,
                   SWP_NOACTIVATE | SWP_NOZORDER | (wasShown ? 0 : SWP_SHOWWINDOW));
    if (!wasShown) {
        PlacePictureWindow();
    }
    // A window just shown holds nothing yet, and one sized holds the last picture at its old
    // size in its corner until the next one: that may be a while away (a mode switch keeps this
    // thread busy for a few hundred milliseconds), so the last one is presented again at once,
    // and once more when the queue is next empty. Under Wine the window's new size reaches the
    // display only once this thread waits for messages (the drawing goes to the display on
    // another connection): the first presentation can still be cut to the old size.
    if (!wasShown || was.right - was.left != shown.right - shown.left ||
        was.bottom - was.top != shown.bottom - shown.top) {
        PresentAgain();
        presentAgainPending_ = true;
        PresentByTimer();
    }
}

bool DlgVideoControll::PresentAgain() {
    VideoPlayerLock presenting(VideoPlayerUse::kPresent);
    return g_players.video &&
           g_players.video->present_again(pictureWhole_ ? nullptr : &pictureSource_);
}

bool DlgVideoControll::PictureInPlace() const {
    HWND above = ::GetWindow(m_hWnd, GW_HWNDPREV);
    while (above && above != picture_ && !::IsWindowVisible(above)) {
        above = ::GetWindow(above, GW_HWNDPREV);  // hidden windows in between show nothing
    }
    if (above != picture_) {
        return false;
    }
    for (HWND z = ::GetWindow(m_hWnd, GW_HWNDNEXT); z; z = ::GetWindow(z, GW_HWNDNEXT)) {
        if (::GetWindow(z, GW_OWNER) == m_hWnd && ::IsWindowVisible(z)) {
            return false;  // a bar (or prompt) of this window lies under it
        }
    }
    return true;
}

void DlgVideoControll::KeepPictureInPlace(bool display) {
    // The system may stack this window over its picture and bars without a word to it. Wine
    // raises the window that takes the focus (from another window or between this window and
    // its surface) to the top of the display; with its virtual desktop on that is above the
    // windows it owns too. A window manager raises a window on a click, and keeps the windows it
    // frames over the unframed ones Wine shows for the picture and bars (they stay above every
    // framed window, other programs' included, unless put right above this window's frame).
    // So Windows' order, and the display whenever it told of a change, are looked at with the
    // pictures (ten times a second at most) and every statistics tick, and the display when the
    // focus came in (`display`). Not inside a mode switch, which stacks the picture itself once
    // its own changes are over.
    if (!picture_ || !::IsWindowVisible(picture_) || switchingMode_) {
        return;
    }
    if (!PictureInPlace()) {
        PlacePictureWindow();
    } else if (display_.Changed() || display) {
        display_.Stack();
    }
}

namespace {
bool IsTopmost(HWND window) {
    return (::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// Puts `window` right above `below` in Windows' order, in its own band: right above is the place
// after the window now above `below` when that one is in the window's band; else (`below` is
// the first of its band, or the bands differ) the top of the window's band. Never to the top of
// its band over other windows: Wine raises a window on the display when it becomes the
// uppermost shown window, and the display restack follows (SessionDisplay::Stack).
void PlaceRightAbove(HWND window, HWND below) {
    const bool topmost = IsTopmost(window);
    HWND above = ::GetWindow(below, GW_HWNDPREV);
    if (above == window) {
        return;
    }
    HWND after =
        (above && IsTopmost(above) == topmost) ? above : (topmost ? HWND_TOPMOST : HWND_TOP);
    ::SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}
}  // namespace

void DlgVideoControll::PlacePictureWindow() {
    // Right above this window and under everything else this window owns (the tool bars and
    // the handle slide in over the picture), in this window's band: topmost in full screen.
    const bool pictureShown = picture_ && ::IsWindowVisible(picture_);
    const bool oneBand = InOneBand();
    if (!pictureShown || !PictureInPlace() || !oneBand) {
        if (!oneBand) {
            MoveToBand(IsTopmost(m_hWnd));  // each window into this window's band
        }
        if (pictureShown) {
            PlaceRightAbove(picture_, m_hWnd);
        }
        // What else this window shows (the bars, a prompt) right above the picture, in the
        // order it has (lowest first), wherever it lies now (under this window too, after the
        // system raised it).
        HWND shown[8];
        int count = 0;
        for (HWND z = ::GetWindow(m_hWnd, GW_HWNDLAST); z && count < 8;
             z = ::GetWindow(z, GW_HWNDPREV)) {
            if (z != picture_ && ::GetWindow(z, GW_OWNER) == m_hWnd && ::IsWindowVisible(z)) {
                shown[count++] = z;
            }
        }
        HWND below = pictureShown ? picture_ : m_hWnd;
        for (int i = 0; i < count; ++i) {
            PlaceRightAbove(shown[i], below);
            below = shown[i];
        }
    }
    display_.Stack();
}

void DlgVideoControll::StackOwnedWindows() {
    if (!switchingMode_) {
        PlacePictureWindow();
    }
}

void DlgVideoControll::EndWindowSession() {
    if (sessionEnded_) {
        return;
    }
    sessionEnded_ = true;
    // Keys still down on the remote computer go up before the connections close.
    ReleaseHeldKeys();
    EndPrintScreenPrompt();
    RemoveKeyHook();
    // The monitor's last look goes with the session, not with the window, which hides a while
    // after it closes (under Wine without a window manager 2 s, its thread waiting meanwhile):
    // the bars, the picture and the covers leave the display now.
    HideBars();
    if (picture_) {
        ::ShowWindow(picture_, SW_HIDE);
    }
    display_.End();
    KillTimer(STATISTICS_TIMER);
    KillTimer(UPNP_WAIT_TIMER);
    DropPendingPicture();
    EndPicture();
    if (FramePresentedEvent) {
        SetEvent(FramePresentedEvent);
    }
    if (UIExitEvent) {
        SetEvent(UIExitEvent);
    }
    CloseSessionSockets();
}

void DlgVideoControll::OnDestroy() {
    EndWindowSession();
    Sleep(500);
    CloseOSK();
    if (imeTaken_ && videoPlay_.m_hWnd) {
        ImmAssociateContext(videoPlay_.m_hWnd, previousImc_);
        imeTaken_ = false;
    }
}

namespace {
// The monitor a window is on (the nearest one when it is on none).
MONITORINFO MonitorOf(HWND window) {
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info;
}

}  // namespace

std::vector<HWND> DlgVideoControll::OwnedWindows() const {
    std::vector<HWND> owned;
    for (HWND z = ::GetWindow(m_hWnd, GW_HWNDLAST); z; z = ::GetWindow(z, GW_HWNDPREV)) {
        if (::GetWindow(z, GW_OWNER) == m_hWnd) {
            owned.push_back(z);
        }
    }
    return owned;
}

bool DlgVideoControll::InOneBand() const {
    const bool topmost = IsTopmost(m_hWnd);
    for (HWND w : OwnedWindows()) {
        if (IsTopmost(w) != topmost) {
            return false;
        }
    }
    return true;
}

void DlgVideoControll::MoveToBand(bool topmost) {
    // Windows moves the windows a window owns into or out of the topmost band with it. Wine
    // keeps an owned window right above its owner instead, and the band follows the neighbours
    // it lands between: this window (owned by the main window, hidden during a session) stays
    // topmost when it leaves the band, since it lands right above its owner, under the lowest
    // topmost window; the windows it owns stay topmost for the same reason; and a window that
    // enters the band lands under the windows it owns and leaves the band again when the lowest
    // of those is not in it. So the windows move one by one, each with its owner let go for the
    // move (a window without an owner goes where it is told): this window, the picture, then
    // the others in their order. Into the band each goes to its top; out of it each goes to the
    // top of the other windows, where this window then stacks the ones it owns right above
    // itself (PlacePictureWindow). The owners come back in the end.
    std::vector<HWND> owned = OwnedWindows();
    std::stable_partition(owned.begin(), owned.end(), [&](HWND w) { return w == picture_; });
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    ::SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, 0);
    for (HWND w : owned) {
        ::SetWindowLongPtrW(w, GWLP_HWNDPARENT, 0);
    }
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    const HWND band = topmost ? HWND_TOPMOST : HWND_NOTOPMOST;
    if (IsTopmost(m_hWnd) != topmost) {
        ::SetWindowPos(m_hWnd, band, 0, 0, 0, 0, flags);
    }
    for (HWND w : owned) {
        if (topmost || IsTopmost(w)) {
            ::SetWindowPos(w, band, 0, 0, 0, 0, flags);
        }
    }
    ::SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    for (HWND w : owned) {
        ::SetWindowLongPtrW(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hWnd));
    }
}

void DlgVideoControll::SwitchWindowMode(bool windowed, int viewMode, bool fit) {
    struct Switching {
        bool& flag;
        bool was;
        explicit Switching(bool& f) : flag(f), was(f) { flag = true; }
        ~Switching() { flag = was; }
    };
    {
        Switching switching(switchingMode_);
        // The new view is laid out with the new window mode, under the switch's cover.
        viewMode_ = viewMode;
        if (windowed != windowed_) {
            if (windowed) {
                LeaveFullScreen();
            } else {
                EnterFullScreen();
            }
        }
        if (!windowed_ && (!IsTopmost(m_hWnd) || !InOneBand())) {
            MoveToBand(true);
            PlacePictureWindow();
        }
        if (fit) {
            RECT frame = remoteRect_;
            AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
            const int frameW = (frame.right - frame.left) - (remoteRect_.right - remoteRect_.left);
            const int frameH = (frame.bottom - frame.top) - (remoteRect_.bottom - remoteRect_.top);
            const RECT work = MonitorOf(m_hWnd).rcWork;
            const FitResult fitted = FitWindowToWorkArea(
                remoteRect_.right - remoteRect_.left, remoteRect_.bottom - remoteRect_.top, frameW,
                frameH, work.right - work.left, work.bottom - work.top);
            if (!reconnecting_ && windowed_) {
                MoveWindow(work.left + fitted.left, work.top + fitted.top, fitted.width,
                           fitted.height);
            }
        }
        LayoutVideo();
    }
    // A move of the window's that came while the switch ran (a window manager answers the way
    // into full screen late, with the window's old size) went unanswered then: it is now.
    CheckFullScreen();
}

void DlgVideoControll::TakeMode(bool windowed, const RECT& r) {
    // The layout follows the new mode from here on, whatever size the window has meanwhile.
    windowed_ = windowed;
    const DWORD frame = WS_CAPTION | WS_THICKFRAME;
    ModifyStyle(windowed ? 0 : frame, windowed ? frame : 0);
    ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    LayoutVideo();
    ShowToolBar(barMode_, true, false);
    RedrawWindow();
}

void DlgVideoControll::EnterFullScreen() {
    const RECT m = MonitorOf(m_hWnd).rcMonitor;
    CVR_LOG("full screen over the monitor: %s", RectText(m).c_str());
    fullScreenReturns_ = 0;
    // Into the topmost band while the display still shows the window: Wine raises the X window
    // of a window that becomes the uppermost shown one, which would show it over the cover.
    MoveToBand(true);
    PlacePictureWindow();
    display_.EnterFullScreen(m, [&] {
        GetWindowRect(&savedWindowRect_);
        TakeMode(false, m);
    });
    PlaceRoom();
    PresentAgain();
}

void DlgVideoControll::PlaceRoom() {
    // The view area: the monitor, but for the scroll bars of the original size.
    RECT area = ViewArea();
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&area), 2);
    display_.PlaceRoom(area);
}

void DlgVideoControll::LeaveFullScreen() {
    // Out of the topmost band while the display still shows full screen (see EnterFullScreen).
    MoveToBand(false);
    PlacePictureWindow();
    display_.LeaveFullScreen(
        MonitorOf(m_hWnd).rcMonitor, [&] { TakeMode(true, savedWindowRect_); },
        [&](CoverPicture* look, const RECT& lookAt) { DrawLastPicture(look, lookAt); });
    PresentAgain();
}

void DlgVideoControll::DrawLastPicture(CoverPicture* look, const RECT& lookAt) {
    if (!picture_ || !::IsWindowVisible(picture_)) {
        return;
    }
    VideoPlayerLock presenting(VideoPlayerUse::kPresent);
    video_player_ffmpeg* player = g_players.video;
    if (!player || player->width() <= 0 || player->height() <= 0) {
        return;
    }
    std::vector<uint32_t> frame(static_cast<size_t>(player->width()) * player->height());
    if (!player->read_presented(frame.data())) {
        return;
    }
    RECT shown;
    ::GetWindowRect(picture_, &shown);
    OffsetRect(&shown, -lookAt.left, -lookAt.top);
    const RECT whole = {0, 0, player->width(), player->height()};
    DrawScaled(frame.data(), player->width(), player->height(),
               ToCoverRect(pictureWhole_ ? whole : pictureSource_), look, ToCoverRect(shown));
}

RECT DlgVideoControll::ViewArea() {
    RECT area;
    if (windowed_) {
        GetClientRect(&area);
    } else {
        area = MonitorOf(m_hWnd).rcMonitor;
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
        // The scroll bars of the original size keep their room at the right and the bottom.
        const DWORD style = GetStyle();
        if (style & WS_VSCROLL) {
            area.right -= GetSystemMetrics(SM_CXVSCROLL);
        }
        if (style & WS_HSCROLL) {
            area.bottom -= GetSystemMetrics(SM_CYHSCROLL);
        }
    }
    return area;
}

void DlgVideoControll::KeepSurfaceInViewArea() {
    if (windowed_) {
        return;  // the client area: it moves with the window
    }
    const RECT area = ViewArea();
    const int dx = area.left - viewOrigin_.x;
    const int dy = area.top - viewOrigin_.y;
    viewOrigin_ = POINT{area.left, area.top};
    if (dx == 0 && dy == 0) {
        return;
    }
    RECT surface;
    videoPlay_.GetWindowRect(&surface);
    ScreenToClient(&surface);
    OffsetRect(&surface, dx, dy);
    videoPlay_.MoveWindow(&surface);
    OffsetRect(&videoRect_, dx, dy);
}

void DlgVideoControll::CheckFullScreen() {
    if (windowed_ || switchingMode_ || sessionEnded_ || fullScreenPosted_ || IsIconic()) {
        return;
    }
    const RECT monitor = MonitorOf(m_hWnd).rcMonitor;
    RECT now;
    GetWindowRect(&now);
    if (!EqualRect(&now, &monitor)) {
        fullScreenPosted_ = PostMessage(KEEP_FULL_SCREEN_MSG) != FALSE;
    }
}

void DlgVideoControll::KeepFullScreen() {
    fullScreenPosted_ = false;
    if (windowed_ || sessionEnded_ || IsIconic()) {
        return;
    }
    const RECT m = MonitorOf(m_hWnd).rcMonitor;
    RECT now;
    GetWindowRect(&now);
    if (EqualRect(&now, &m)) {
        return;
    }
    const DWORD tick = GetTickCount();
    fullScreenReturns_ = tick - lastFullScreenReturn_ < 1000 ? fullScreenReturns_ + 1 : 1;
    lastFullScreenReturn_ = tick;
    if (fullScreenReturns_ > 3) {
        if (fullScreenReturns_ == 4) {
            CVR_LOG("full screen: the window keeps being moved to %s; left there",
                    RectText(now).c_str());
        }
        return;
    }
    CVR_LOG("full screen: the window was moved to %s; back over the whole screen",
            RectText(now).c_str());
    MoveToBand(true);
    ::SetWindowPos(m_hWnd, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // The move restacked this window on the display too: its picture and bars go back above it
    // there, not only in Windows' order.
    KeepPictureInPlace(true);
}

void DlgVideoControll::LayoutVideo() {
    const bool surfaceShown = videoPlay_.m_hWnd && videoPlay_.IsWindowVisible();
    // The scroll bars first: they take their room from the client area, and the picture is
    // placed in what they leave (a scroll bar shown or hidden sizes the client area, and the
    // layout that size asks for runs inside this call; the one below then keeps it). The
    // scaled view has none, whether it shows the picture or the status panel.
    if (viewMode_ != 1) {
        ShowScrollBar(m_hWnd, SB_BOTH, FALSE);
    } else if (surfaceShown) {
        scroller_->UpdateScrollBars();
    }
    const RECT client = ViewArea();
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    viewOrigin_ = POINT{client.left, client.top};
    PlaceRoom();
    if (videoInfo_.m_hWnd) {
        videoInfo_.MoveWindow(&client);
    }
    if (!surfaceShown) {
        SyncPictureWindow();
        return;
    }
    const int rw = remoteRect_.right - remoteRect_.left;
    const int rh = remoteRect_.bottom - remoteRect_.top;
    RECT current;
    videoPlay_.GetWindowRect(&current);
    ScreenToClient(&current);
    RECT target =
        ToRect(viewMode_ == 1 ? OriginalVideoRect(w, h, rw, rh) : ScaledVideoRect(w, h, rw, rh));
    OffsetRect(&target, client.left, client.top);
    if (!EqualRect(&current, &target)) {
        if (viewMode_ == 1) {
            scroller_->ResetScrollPosition();
        }
        videoPlay_.MoveWindow(&target);
        videoRect_ = target;
    }
    SyncPictureWindow();
    PositionBars();
}

void DlgVideoControll::OnSizing(int edge, RECT* dragged) {
    const int rw = remoteRect_.right - remoteRect_.left;
    const int rh = remoteRect_.bottom - remoteRect_.top;
    if (viewMode_ != 1 || rw <= 0 || rh <= 0 || IsRectEmpty(dragged)) {
        return;
    }
    RECT client;
    GetClientRect(&client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    RECT heightFrame = {0, 0, w, rh * w / rw};
    RECT widthFrame = {0, 0, rw * h / rh, h};
    AdjustWindowRectEx(&heightFrame, GetStyle(), FALSE, GetExStyle());
    AdjustWindowRectEx(&widthFrame, GetStyle(), FALSE, GetExStyle());
    ViewRect d{dragged->left, dragged->top, dragged->right, dragged->bottom};
    KeepAspectWhileSizing(edge, heightFrame.right - heightFrame.left,
                          heightFrame.bottom - heightFrame.top, widthFrame.right - widthFrame.left,
                          widthFrame.bottom - widthFrame.top, &d);
    *dragged = ToRect(d);
}

void DlgVideoControll::OnGetMinMaxInfo(MINMAXINFO* info) {
    info->ptMinTrackSize = POINT{400, 300};
    if (viewMode_ == 1) {
        RECT frame = remoteRect_;
        AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
        info->ptMaxTrackSize = POINT{frame.right - frame.left, frame.bottom - frame.top};
    } else {
        info->ptMaxTrackSize = POINT{2100, 1400};
    }
}

LRESULT DlgVideoControll::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SHOWWINDOW:
            PostMessage(START_ORVA_CLIENT_MSG);
            break;
        case START_ORVA_CLIENT_MSG:
            StartORVAClient();
            return 0;
        case DISPLAYBUFFER_YUV:
            OnDisplayBuffer();
            return 0;
        case MAIN_THREAD_ERROR_HANDLE_MSG:
            OnMainThreadNotice(wparam);
            return 0;
        case BLEND_CURSOR_CAP_MSG:
            OnBlendCursorCap(wparam != 0);
            return 0;
        case HOTKEY_HOOK_MSG:
            OnHotkey(wparam, lparam);
            return 0;
        case PRINTSCREEN_LOCAL_MSG:
            PrintScreenToLocal(wparam, lparam);
            return 0;
        case KEEP_FULL_SCREEN_MSG:
            KeepFullScreen();
            return 0;
        case WM_KICKIDLE:
            PresentPendingPicture();  // the queue is empty
            return FALSE;
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
        case WM_NCLBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
            PresentByTimer();  // a loop of the system's may begin: a waiting picture still comes
            break;
        case WM_ENABLE:
            if (!wparam) {
                PresentByTimer();  // a dialog of this window's runs its own loop
            }
            break;
        case WM_ACTIVATE:
            OnActivate(wparam);
            break;
        case WM_SETFOCUS: {
            const LRESULT result = CDialog::WindowProc(message, wparam, lparam);
            KeepPictureInPlace(true);  // the focus raised this window
            return result;
        }
        case WM_COMMAND:
            // Enter and Escape belong to the remote computer; only WM_CLOSE ends the window.
            if (lparam == 0 && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
                return 0;
            }
            break;
        case WM_CLOSE:
            // The session ends now, not when the window is destroyed: hiding a window can take
            // a while (under Wine without a window manager 2 s), and the main thread tears the
            // session down meanwhile.
            EndWindowSession();
            EndDialog(IDCANCEL);
            return 0;
        case WM_TIMER:
            OnTimer(wparam);
            return 0;
        case WM_SIZE: {
            const LRESULT result = CDialog::WindowProc(message, wparam, lparam);
            LayoutVideo();
            if (viewMode_ == 1) {
                scroller_->UpdateScrollBars();
            }
            CheckFullScreen();
            return result;
        }
        case WM_SIZING:
            OnSizing(static_cast<int>(wparam), reinterpret_cast<RECT*>(lparam));
            return TRUE;
        case WM_GETMINMAXINFO: {
            const LRESULT result = CDialog::WindowProc(message, wparam, lparam);
            OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lparam));
            return result;
        }
        case WM_HSCROLL:
            if (viewMode_ == 1) {
                scroller_->OnHScroll(LOWORD(wparam));
                SyncPictureWindow();
            }
            return 0;
        case WM_VSCROLL:
            if (viewMode_ == 1) {
                scroller_->OnVScroll(LOWORD(wparam));
                SyncPictureWindow();
            }
            return 0;
        case WM_MOUSEWHEEL:
            if (viewMode_ == 1) {
                scroller_->OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wparam));
                SyncPictureWindow();
            }
            return 0;
        case WM_MOVE:
            if (videoPlay_.m_hWnd) {
                KeepSurfaceInViewArea();
                // A mode switch moves the window before it sizes it, and the surface is laid
                // out for the new mode only once it has its size: the switch places the picture
                // itself once its changes are over.
                if (!switchingMode_) {
                    SyncPictureWindow();
                }
                PositionBars();
            }
            CheckFullScreen();
            break;
        case WM_SYSCOMMAND:
            if ((wparam & 0xFFF0) == SC_MINIMIZE) {
                HideBars();
                // The room of full screen goes with the window.
                display_.HideRoom();
                const LRESULT result = CDialog::WindowProc(message, wparam, lparam);
                Sleep(100);
                return result;
            }
            if ((wparam & 0xFFF0) == SC_RESTORE) {
                const LRESULT result = CDialog::WindowProc(message, wparam, lparam);
                PlaceRoom();  // back in full screen
                display_.Stack();
                ShowToolBar(barMode_, true, true);
                return result;
            }
            break;
        case WM_WINDOWPOSCHANGING:
            // The window leaves the screen as it hides (see SessionDisplay::Hide).
            if (reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_HIDEWINDOW) {
                display_.Hide();
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(m_hWnd, &paint);
            RECT client;
            GetClientRect(&client);
            FillBlack(dc, client);
            if (IsIconic() && bigIcon_) {
                const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
                const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
                DrawIcon(dc, x, y, bigIcon_);
            }
            ::EndPaint(m_hWnd, &paint);
            return 0;
        }
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(bigIcon_);
        case WM_DESTROY:
            OnDestroy();
            break;
        default:
            break;
    }
    return CDialog::WindowProc(message, wparam, lparam);
}
