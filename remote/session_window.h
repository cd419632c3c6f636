// The session window: starts a session for one computer, presents its frames on the video
// surface, shows the status panel while connecting, reacts to the main thread's notices
// (warnings, reconnecting, closing), switches between windowed and full screen and between the
// scaled and the original-size view (with scrolling), and ends the session when it closes.
#pragma once

#include <windows.h>

#include <vector>

#include "compat/afx/afxwin.h"
#include "remote/portable/input_mapping.h"
#include "remote/portable/view_geometry.h"
#include "remote/session.h"
#include "remote/session_display.h"
#include "res/cvrwinclt_ids.h"
#include "ui/picture_ex.h"
#include "ui/text_static.h"

constexpr UINT_PTR STATISTICS_TIMER = 301;
constexpr UINT_PTR UPNP_WAIT_TIMER = 302;
constexpr UINT_PTR PRESENT_PICTURE_TIMER = 303;
// From the keyboard-hook library: wParam the key message, lParam the virtual-key code.
constexpr UINT HOTKEY_HOOK_MSG = WM_USER + 0x031;
// From the Print Screen prompt's thread: wParam the virtual-key code, lParam the key data.
constexpr UINT PRINTSCREEN_LOCAL_MSG = WM_USER + 0x071;
// Posted to itself by the session window when something moved it off its monitor in full screen.
constexpr UINT KEEP_FULL_SCREEN_MSG = WM_USER + 0x073;
// The local pointer over the video while the streamer draws its cursor into the picture.
constexpr UINT IDC_REMOTE_DOT = 342;

class DlgVideoControll;

// The server panel that opened the session window, as the window needs it.
class ISessionTilePanel {
public:
    virtual ~ISessionTilePanel() = default;
    // Whether an internet computer's address list is ready; may fill the computer's mapped
    // address and ports.
    virtual bool TryGetWanIpListInfo(ServerInfo* server) = 0;
    // Stores the password typed for the computer (the computer's remember flag is set).
    virtual void SaveServerPassword(const ServerInfo& server) = 0;
};

// The session prompts (warning, reconnect question, password). The window uses the registered
// ones; without any it shows system message boxes.
class ISessionPrompts {
public:
    virtual ~ISessionPrompts() = default;
    virtual void ShowWarning(CWnd* parent, UINT stringId) = 0;
    // True: "Try again"; false: "Go back".
    virtual bool AskReconnect(CWnd* parent) = 0;
    // True with the typed password in `server` (and `remember` set when it is to be saved);
    // false when cancelled.
    virtual bool AskPassword(CWnd* parent, ServerInfo* server, bool* remember) = 0;
    // The Print Screen question, asked modally on the prompt's own thread without a parent:
    // 1 "Remote computer", 2 "Local computer", 3 closed. Without an override: a message box.
    virtual int AskPrintScreen();
};
void RegisterSessionPrompts(ISessionPrompts* prompts);

// The session tool bars: the windowed and the full-screen tool bar and the pull-down handle,
// top-level pop-ups owned by the session window. The window decides which one shows and where;
// the bars place, slide and hide themselves and send their buttons' commands back through
// DlgVideoControll::SessionCommand.
class ISessionBars {
public:
    virtual ~ISessionBars() = default;
    // Creates the three bars hidden, owned by `window`.
    virtual void Create(DlgVideoControll* window) = 0;
    virtual void Destroy() = 0;
    // The handle at (centre - 26, top) and both tool bars at (centre - 141, top) of `reference`
    // (screen coordinates), visibility unchanged.
    virtual void Position(const RECT& reference) = 0;
    virtual void HideAll() = 0;
    // Hides all three, then places and slides in the one `barMode` names (2 or 3: the tool bar of
    // the window mode, 4: the handle; 1: nothing).
    virtual void Show(int barMode, bool windowed, const RECT& reference, bool noAnimation) = 0;
    // viewMode 0 (scaled): "Original Size" shown; 1: "Scaled Size" shown.
    virtual void UpdateSizeButtons(int viewMode) = 0;
    virtual void UpdateMouseButtons(bool serverCursorShown, bool enabled) = 0;
    // The Ctrl+Alt+Delete buttons' pictures and tips for the streamer's platform code.
    virtual void UpdatePlatform(int platform) = 0;
};
// The bars each new session window makes (none registered: no bars).
void RegisterSessionBarsFactory(ISessionBars* (*factory)());

// When set, the next destruction of the session window leaves the exit code as it is.
extern bool g_keepExitCodeOnClose;

// The scroll support of the original-size view.
class ViewScroller {
public:
    void Attach(CWnd* window) { window_ = window; }
    void SetDisplaySize(int width, int height);
    void UpdateScrollBars();
    void ResetScrollPosition();
    void OnHScroll(int code);
    void OnVScroll(int code);
    void OnMouseWheel(int delta);
    int displayWidth() const { return x_.display; }
    int displayHeight() const { return y_.display; }
    int scrollX() const { return x_.position; }
    int scrollY() const { return y_.position; }

private:
    void Scroll(int bar, cvr::ScrollAxis* axis, int code);
    void SetBar(int bar, const cvr::ScrollAxis& axis, bool shown);

    CWnd* window_ = nullptr;
    int baseWidth_ = 0, baseHeight_ = 0;
    cvr::ScrollAxis x_, y_;
};

// The video surface (Direct3D presents into it).
class DlgVideoPlay : public CDialog {
public:
    explicit DlgVideoPlay(DlgVideoControll* owner) : CDialog(IDD_VIDEO_PLAY), owner_(owner) {}
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    // Sets the local pointer and forwards the surface's keys and mouse; never consumes.
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    DlgVideoControll* owner_;
    bool pointerInside_ = false;
};

// The status panel, shown while a session starts or reconnects: on black, the animated
// "connecting.gif" from the program's folder above one line of text drawn over the band
// IDP_VIDEO_INFO_BACKGROUND. The animation plays while the panel is shown.
class DlgVideoInfo : public CDialog {
public:
    DlgVideoInfo() : CDialog(IDD_VIDEO_INFO) {}
    ~DlgVideoInfo() override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    void SetTextId(UINT id);
    UINT textId() const { return textId_; }
    CCustomStatic& text() { return text_; }
    CPictureEx& picture() { return picture_; }

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    void Place();
    void LoadTextFromId();
    UINT textId_ = IDS_CONNECTING_TO_COMPUTER;
    CCustomStatic text_;
    CPictureEx picture_;
};

struct PrintScreenPrompt;  // the Print Screen prompt's share with its window

class DlgVideoControll : public CDialog {
public:
    explicit DlgVideoControll(CWnd* parent = nullptr, ISessionTilePanel* tilePanel = nullptr);
    ~DlgVideoControll() override;

    void SetServer(ServerInfo server);
    void SetServerPassword(const std::u16string& password) { server_.password = password; }
    void SetSavePasswordPending(bool pending) { savePasswordPending_ = pending; }

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

    void SwitchWindowMode(bool windowed, int viewMode, bool fit);
    void LayoutVideo();
    // The tool bars (nothing when no bars are registered).
    void PositionBars();
    void HideBars();
    void ShowToolBar(int barMode, bool force, bool noAnimation);
    void UpdateSizeButtons();
    // A tool-bar action by its command number.
    void SessionCommand(int command);
    // Switches between the streamer drawing its cursor into the picture and not.
    void UpdateShowServerMouseMode();
    // The system's on-screen keyboard: started by a shell launch of "osk.exe" from the system
    // folder, ended when it still runs; HandleVKClick ends a running one and starts one otherwise.
    bool LaunchOSK();
    void CloseOSK();
    void HandleVKClick();
    // The on-screen keyboard process started last (none once ended), for checks.
    HANDLE onScreenKeyboard() const { return oskProcess_; }

    // Input (running on the UI thread).
    BOOL PreTranslateMessage(MSG* msg) override;
    void ForwardInput(const MSG& msg);
    void OnHotkey(WPARAM message, LPARAM vk);
    void TrackLocalHotkey(const MSG& msg);
    static void PrintScreenToRemote(uint32_t key, uint32_t keyData);
    void PrintScreenToLocal(WPARAM key, LPARAM keyData);
    // Key-up records for the keys still held on the remote computer.
    void ReleaseHeldKeys();
    // Puts the picture and the bars back right above this window when the system stacked this
    // window over them: in Windows' order when it shows it, and on the display when the display
    // told of a change among its windows or `display` asks (the focus came to this window or
    // its surface, a bar was shown). With a picture (ten times a second at most), each
    // statistics tick and those events.
    void KeepPictureInPlace(bool display);
    // The windows this window shows over itself (the picture, the bars, a prompt) right above
    // it, in Windows' order and on the display: after a bar was shown.
    void StackOwnedWindows();
    HCURSOR SurfaceCursor() const {
        return serverCursorShown_ && dotCursor_ ? dotCursor_ : arrowCursor_;
    }

    // State, for the bars and for checks.
    bool windowed() const { return windowed_; }
    int viewMode() const { return viewMode_; }
    bool connected() const { return connected_; }
    bool reconnecting() const { return reconnecting_; }
    bool startInProgress() const { return startInProgress_; }
    bool blendCapable() const { return blendCapable_; }
    int resolutionMode() const { return resolutionMode_; }
    int barMode() const { return barMode_; }
    bool serverCursorShown() const { return serverCursorShown_; }
    bool hookInstalled() const { return hookInstalled_; }
    bool printScreenPromptRunning() const;
    ISessionBars* bars() { return bars_; }
    const RECT& remoteRect() const { return remoteRect_; }
    const RECT& videoRect() const { return videoRect_; }
    const ServerInfo& server() const { return server_; }
    DlgVideoPlay& videoSurface() { return videoPlay_; }
    // The window the picture is presented into: a borderless popup owned by this window, kept
    // over the visible part of the video surface and shown while the surface is. Under Wine a
    // Direct3D device whose window is a child window renders off screen and its frames never
    // reach the screen; a childless top-level window renders straight to it. Input passes
    // through to the surface underneath.
    HWND pictureWindow() const { return picture_; }
    DlgVideoInfo& statusPanel() { return videoInfo_; }
    ViewScroller& scroller() { return *scroller_; }

protected:
    // Around presenting a picture: before it, and after it with the surface index just shown.
    virtual void OnFrameReady() {}
    virtual void OnFramePresented(int /*filled*/) {}

private:
    void StartORVAClient();
    void StartSession();
    void TakeInternetPorts();
    void CleanPreviousSessionMsg();
    void OnMainThreadNotice(WPARAM code);
    // DISPLAYBUFFER_YUV: the picture waits until the queue is empty (WM_KICKIDLE), or, given
    // out by a loop other than this window's own, for a timer, and is presented then.
    void OnDisplayBuffer();
    void PresentByTimer();
    void PresentPendingPicture();
    // Presents the last picture once more, at once: the picture's window was shown, sized or
    // uncovered. False when there is none yet.
    bool PresentAgain();
    void DropPendingPicture();
    void OnBlendCursorCap(bool capable);
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    // The window's share of ending the session (keys up, hooks and timers gone, the exit code,
    // the device released, the main thread woken, the sockets closed); once per window.
    void EndWindowSession();
    void CloseAfterFailure();
    void OnSizing(int edge, RECT* dragged);
    // In full screen the window covers its monitor whatever moved it: a window manager that
    // takes it out of full screen gives it back the size it had before, and Windows is told that
    // size. Checked with every move and size; the move back is posted, and given up (with a log
    // line) when the window is moved off again three times within a second each.
    void CheckFullScreen();
    void KeepFullScreen();
    // The switches between a window and full screen, each under a cover on the display
    // (SessionDisplay): the display shows the layout it leaves, then black (or, on the way back,
    // the new layout as a picture), then the new layout, never the steps in between.
    void EnterFullScreen();
    void LeaveFullScreen();
    // The window in a window (at `r`, with its frame) or full screen (over `r`, the monitor):
    // its style, place, layout and bars, and drawn again.
    void TakeMode(bool windowed, const RECT& r);
    // The last picture, scaled into the picture window's place, into `look` (a picture of the
    // screen part `lookAt`).
    void DrawLastPicture(cvr::CoverPicture* look, const RECT& lookAt);
    // In full screen the black cover stays as the room around the picture, over the view area.
    void PlaceRoom();
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void ReleaseVideoDevice();
    void CreatePictureWindow();
    // Places, sizes and shows or hides the picture window after the surface moved, scrolled or
    // changed visibility, and takes the part of the picture it presents.
    void SyncPictureWindow();
    // Where the picture and the bars are laid out, in client coordinates: the client area in a
    // window, the whole monitor in full screen (whatever size the system gives the window on
    // the way there or for a moment after).
    RECT ViewArea();
    // In full screen the view area is the monitor, wherever the window is: when the window
    // moves (a window manager moving it off and back), the surface goes the other way, so that
    // the picture keeps its place on the screen.
    void KeepSurfaceInViewArea();
    // Before the picture window goes (it goes before this window's WM_DESTROY): the session is
    // told the window closed and the device is released. Once per window.
    void EndPicture();
    // Stacks the shown picture window right above this window (in this window's band: topmost
    // in full screen), and everything else this window shows right above the picture (right
    // above this window without a picture), in their order: in Windows' order, each relative to
    // the window under it (never to the top: the windows of other programs above this window
    // stay above; Windows' order is left alone when it is right already), and then on the
    // display (SessionDisplay::Stack).
    void PlacePictureWindow();
    // Whether the picture is the nearest shown window above this window, with every other shown
    // window this window owns above it.
    bool PictureInPlace() const;
    // The windows this window owns, shown or not, lowest first.
    std::vector<HWND> OwnedWindows() const;
    // Whether this window and every window it owns are in one band of the order: all topmost
    // or none.
    bool InOneBand() const;
    // This window and every window it owns into the topmost band or out of it (full screen is
    // topmost); this window keeps its place when it is in the band already.
    void MoveToBand(bool topmost);

    static LRESULT CALLBACK PictureWindowProc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);
    bool Send(const cvr::ControlMsg& msg);
    void InstallKeyHook(int passKey, int passCount);
    void RemoveKeyHook();
    void OnActivate(WPARAM state);
    void StartPrintScreenPrompt();
    void EndPrintScreenPrompt();
    RECT BarReference();
    static DWORD WINAPI PrintHotkeyThreadProc(void* parameter);

    ISessionTilePanel* tilePanel_;
    ServerInfo server_;
    // The parameters of the next start, handed to the main thread by StartSession.
    SessionParameters request_;
    RECT remoteRect_ = {0, 0, 1024, 768};
    int resolutionMode_ = 1;
    bool windowed_ = true;
    int viewMode_ = 0;
    int barMode_ = 1;
    RECT savedWindowRect_ = {};
    RECT videoRect_ = {};
    POINT viewOrigin_ = {};  // the view area's top left when the surface was last placed
    bool startInProgress_ = false;
    bool reconnecting_ = false;
    bool connected_ = false;
    bool savePasswordPending_ = false;
    bool serverCursorShown_ = true;
    bool blendCapable_ = false;
    bool statisticsTimerRunning_ = false;
    int addressListTries_ = 5;
    UINT addressListInterval_ = 2000;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HIMC previousImc_ = nullptr;
    bool imeTaken_ = false;
    bool hookInstalled_ = false;
    bool sessionEnded_ = false;
    uint32_t hotkeyMask_ = 0;
    cvr::HeldKeys heldKeys_;
    HANDLE printThread_ = nullptr;
    PrintScreenPrompt* printPrompt_ = nullptr;  // shared with the prompt's thread
    DWORD printThreadId_ = 0;
    uint32_t remotePrintScreenData_ = 0;
    HANDLE oskProcess_ = nullptr;  // the on-screen keyboard's launch record: its process
    HCURSOR arrowCursor_ = nullptr;
    HCURSOR dotCursor_ = nullptr;
    ISessionBars* bars_ = nullptr;
    DlgVideoPlay videoPlay_;
    DlgVideoInfo videoInfo_;
    HWND picture_ = nullptr;
    RECT pictureSource_ = {};
    bool pictureWhole_ = true;
    bool pictureEnded_ = false;
    bool switchingMode_ = false;        // inside SwitchWindowMode
    bool picturePending_ = false;       // a picture came and waits to be presented
    bool presentAgainPending_ = false;  // the last picture is presented again when idle
    bool pictureTimerSet_ = false;
    // When a picture last looked at the stacking, and how often pictures look.
    static constexpr DWORD kStackingLookMs = 100;
    DWORD lastStackingLook_ = 0;
    // The session's windows on the X display: their stacking, the switches' covers and the room
    // of full screen.
    SessionDisplay display_;
    bool fullScreenPosted_ = false;
    int fullScreenReturns_ = 0;  // moves back over the monitor, each within a second of the last
    DWORD lastFullScreenReturn_ = 0;
    ViewScroller* scroller_;
};
