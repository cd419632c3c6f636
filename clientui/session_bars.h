// The session tool bars: the windowed tool bar, the full-screen tool bar and the pull-down
// handle, with their picture buttons, tips, slide-in and the commands they send to the session
// window.
#pragma once

#include <vector>

#include "remote/session_window.h"
#include "ui/dialog_ext.h"
#include "ui/picture_button.h"

constexpr UINT BAR_SLIDE_IN_MSG = WM_USER + 0x005;  // wParam SW_SHOWNORMAL: slide in; 0: hide

// One button of a bar: its control, place, pictures in slot order, tip and session command.
struct BarButton {
    UINT id;
    int x, y, width, height;
    int pictures[4];
    UINT tip;
    int command;
};

class DlgBaseBar : public CDlgChildBase {
public:
    DlgBaseBar(UINT templateId, DlgVideoControll* window, std::vector<BarButton> buttons,
               bool toolBar);
    ~DlgBaseBar() override;
    // Shows the bar after a short pause, sliding down from the top edge unless `noAnimation`.
    void SlideIn(bool noAnimation);
    void SlideOut();
    // Hides the bar; a slide-in still in its pause is called off.
    void Hide();
    CPictureButton* Button(UINT id);
    // The remote-mouse pair enabled or not; which of it shows.
    void UpdateMouseButtons(bool serverCursorShown, bool enabled, UINT hideId, UINT showId);
    void UpdateSizeButtons(int viewMode);
    void SetPlatform(UINT ctrlAltDelId, int platform);

    bool m_bNoAnimation = false;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    void SetTip(UINT id, UINT textId);

    DlgVideoControll* window_;
    std::vector<BarButton> specs_;
    std::vector<CPictureButton*> buttons_;
    bool toolBar_;
    HWND tips_ = nullptr;
    // Counts the slide-ins and hides: a pause that ends after a newer hide or slide-in shows
    // nothing.
    LPARAM slideTurn_ = 0;
};

class DlgMenuBar : public DlgBaseBar {
public:
    explicit DlgMenuBar(DlgVideoControll* window);
};

class DlgFullMenuBar : public DlgBaseBar {
public:
    explicit DlgFullMenuBar(DlgVideoControll* window);
};

class DlgDown : public DlgBaseBar {
public:
    explicit DlgDown(DlgVideoControll* window);
};

// The bars of one session window.
class SessionBars : public ISessionBars {
public:
    void Create(DlgVideoControll* window) override;
    void Destroy() override;
    void Position(const RECT& reference) override;
    void HideAll() override;
    void Show(int barMode, bool windowed, const RECT& reference, bool noAnimation) override;
    void UpdateSizeButtons(int viewMode) override;
    void UpdateMouseButtons(bool serverCursorShown, bool enabled) override;
    void UpdatePlatform(int platform) override;

    DlgMenuBar* menuBar() { return menu_; }
    DlgFullMenuBar* fullMenuBar() { return full_; }
    DlgDown* down() { return down_; }

    static ISessionBars* Make() { return new SessionBars; }

private:
    DlgMenuBar* menu_ = nullptr;
    DlgFullMenuBar* full_ = nullptr;
    DlgDown* down_ = nullptr;
};
