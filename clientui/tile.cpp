/*
 * Shows one row of the server list and turns its mouse, menu and button messages into notices that
 * carry the row's index. Setters record the state and ask for a redraw, and the picture is
 * composed in one go when WM_ERASEBKGND arrives. Name and status are child text lines, while icon,
 * separator and highlight are painted by the tile itself. Notify sends to the list, two windows
 * up, and waits for its answer, so the list's handler runs in the middle of the tile's own message
 * handling.
 */
#include "clientui/tile.h"

#include <commctrl.h>

#include "clientui/portable/server_list_rules.h"
#include "clientui/server_list_codes.h"
#include "clientui/tooltips.h"
#include "core/scoped_win.h"
#include "res/server_list_ids.h"
#include "ui/png_resources.h"

namespace {

// Runs from a left press until the double-click time is over, and decides whether the press counts
// as a single click.
constexpr UINT_PTR kClickTimer = 1;

// One of a tile's two text lines: bold Tahoma at the left edge of the text column.
void SetUpLine(ChildStatic* line, CWnd* tile, UINT id, int y, int height, Gdiplus::ARGB colour,
               int fontSize) {
    // Binds the control first, because the calls below need its window. The text column runs from
    // 104 to 104 + 380 = 484 and so ends before the Connect button at 510.
    line->SubclassDlgItem(id, tile);
    line->MoveWindow(104, y, 380, height);
    line->SetTextColor(colour);
    line->SetFontSize(fontSize);
    line->SetFontStyle(Gdiplus::FontStyleBold);
    line->SetAlignment(Gdiplus::StringAlignmentNear);
    line->SetFontName(L"Tahoma");
}

}  // namespace

OneServerDlg::OneServerDlg() : CDialogExt(IDD_SERVER_TILE) {}

OneServerDlg::~OneServerDlg() {
    // The popup shown by OnContextMenu is a submenu of this menu and is destroyed with it.
    if (menu_) {
        DestroyMenu(menu_);
    }
}

BOOL OneServerDlg::Create(UINT templateId, int index, CWnd* parent) {
    // Stored before the window exists, so a notice sent during creation already carries the right
    // index.
    index_ = index;
    return CDialog::Create(templateId, parent);
}

BOOL OneServerDlg::OnInitDialog() {
    CDialogExt::OnInitDialog();
    menu_ = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_TILE_MENU));

    detailButton_.SubclassDlgItem(IDC_TILE_DETAIL, this);
    detailButton_.SetStateImages(169, 171, 170, 171);
    detailButton_.SetFontName(L"Tahoma");
    detailButton_.SetBackground(0, IDP_TILE_DETAIL_BACKGROUND, 0, 0);
    detailButton_.MoveWindow(626, 28, 28, 25);
    HWND tool = detailButton_.m_hWnd;
    // The tooltip's text is not given here: it is asked for through WM_NOTIFY, which WindowProc
    // answers.
    AddCallbackTooltips(m_hWnd, &tool, 1);

    connectButton_.SubclassDlgItem(IDC_TILE_CONNECT, this);
    connectButton_.SetWindowPos(nullptr, 510, 28, 100, 25, SWP_NOZORDER | SWP_NOREDRAW);
    // Stays hidden until ShowSelected is called with showConnect set.
    connectButton_.ShowWindow(SW_HIDE);
    connectButton_.SetBackground(0, IDP_CONNECT_BUTTON, 0, 0);
    connectButton_.SetCaption(LoadText(IDS_CONNECT));
    connectButton_.m_bNeedsRender = TRUE;

    iconPicture_.SubclassDlgItem(IDC_TILE_ICON, this);
    iconPicture_.MoveWindow(16, 0, 102, 80);
    // The control stays hidden because PaintBackground draws the icon from iconId_. The separator
    // below is handled the same way, through separatorId_.
    iconPicture_.ShowWindow(SW_HIDE);

    SetUpLine(&nameLine_, this, IDC_TILE_NAME, 16, 24, 0xFF202020u, 11);
    nameLine_.SetText(name_);

    SetUpLine(&statusLine_, this, IDC_TILE_STATUS, 44, 20, 0xFF808080u, 10);
    statusText_ = LoadText(IDS_COULD_NOT_REACH);
    statusLine_.SetText(statusText_);

    separatorPicture_.SubclassDlgItem(IDC_TILE_SEPARATOR, this);
    separatorPicture_.SetImage(IDP_LINE_LIGHT);
    separatorPicture_.ShowWindow(SW_HIDE);
    // Replaces the text set above with the one that fits the recorded flags, so address and state
    // set before the window was created show up now.
    UpdateStatusLine();
    return TRUE;
}

// Changes the shown line but not name_, from which OnInitDialog takes the first text.
void OneServerDlg::SetNameText(const CString& text) {
    if (nameLine_.m_hWnd) {
        nameLine_.SetText(text);
        Redraw();
    }
}

void OneServerDlg::SetAddressText(const CString& shown) {
    shownAddress_ = shown;
    UpdateStatusLine();
}

// `internet` chooses the icon here. The status text depends on internet_, which this call does not
// change.
void OneServerDlg::SetOnline(int internet, bool online) {
    online_ = online;
    if (online) {
        iconId_ = internet == 1 ? IDP_INTERNET_ONLINE : IDP_LAN_ONLINE;
    } else {
        iconId_ = internet == 1 ? IDP_INTERNET_OFFLINE : IDP_LAN_OFFLINE;
    }
    UpdateStatusLine();
}

void OneServerDlg::SetDiscovered(bool found) {
    found_ = found;
    UpdateStatusLine();
}

void OneServerDlg::UpdateStatusLine() {
    const cvr::StatusLine line = cvr::TileStatusLine(followsDiscovery_, online_, internet_, found_);
    // For kStatusAddressOnly there is no text to load, so the line starts empty and holds just the
    // address if one is wanted. For other ids the address follows the loaded text.
    CString text = line.textId == cvr::kStatusAddressOnly ? CString() : LoadText(line.textId);
    if (line.withAddress) {
        text += shownAddress_;
    }
    statusText_ = text;
    if (statusLine_.m_hWnd) {
        statusLine_.SetText(text);
    }
    Redraw();
}

void OneServerDlg::Redraw() {
    if (m_hWnd) {
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
}

// With showConnect false the Connect button is left as it is and not hidden.
bool OneServerDlg::ShowSelected(bool showConnect) {
    SetVisualState(kSelected);
    if (showConnect) {
        ShowConnectButton(true);
    }
    return true;
}

bool OneServerDlg::ShowNormal() {
    SetVisualState(kNormal);
    ShowConnectButton(false);
    return true;
}

void OneServerDlg::SetVisualState(int state) {
    // An unchanged state causes no redraw, which avoids needless repainting while the mouse moves
    // about.
    if (visualState_ != state) {
        visualState_ = state;
        if (detailButton_.m_hWnd) {
            const int back = state == kHover      ? IDP_TILE_DETAIL_HOVER
                             : state == kSelected ? IDP_TILE_DETAIL_SELECTED
                                                  : IDP_TILE_DETAIL_BACKGROUND;
            // The button paints its own background, so it needs the piece that matches the tile's
            // new look and has to be rendered again.
            detailButton_.SetBackground(0, back, 0, 0);
            detailButton_.m_bNeedsRender = TRUE;
        }
        Redraw();
    }
}

void OneServerDlg::ShowConnectButton(bool show) {
    if (connectButton_.m_hWnd) {
        connectButton_.ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
}

bool OneServerDlg::connectVisible() const {
    // IsWindowVisible also looks at the parents, so the answer is false while the tile or its
    // panel is hidden, even if the button itself is set to show.
    return connectButton_.m_hWnd && ::IsWindowVisible(connectButton_.m_hWnd);
}

void OneServerDlg::SetDarkSeparator(bool on) {
    if (on == darkSeparator_) {
        return;
    }
    darkSeparator_ = on;
    separatorId_ = on ? IDP_LINE_DARK : IDP_LINE_LIGHT;
    Redraw();
}

// Resets only the look. Unlike ShowNormal it leaves the Connect button alone, which is why the
// detail button's branch hides that button first.
void OneServerDlg::ReturnToNormal() {
    if (visualState_ != kNormal) {
        SetVisualState(kNormal);
    }
}

// The tile's parent is the panel and the panel's parent is the list. SendMessageW returns after
// the list has handled the notice; without a panel or list the notice is dropped.
void OneServerDlg::Notify(WPARAM code) {
    CWnd* panel = GetParent();
    HWND list = panel ? ::GetParent(panel->m_hWnd) : nullptr;
    if (list) {
        ::SendMessageW(list, WM_USER, code, LPARAM(index_));
    }
}

// Builds the whole picture in memory and copies it once, which avoids flicker. The order matters:
// fill, list background, highlight, icon and separator each cover what was drawn before.
void OneServerDlg::PaintBackground(HDC dc) {
    CRect client;
    GetClientRect(&client);
    MemoryDC back;
    if (!back.Create(dc, client.Width(), client.Height())) {
        return;
    }
    CRect mine, parent;
    GetWindowRect(&mine);
    CWnd* owner = GetParent();
    if (owner) {
        owner->GetWindowRect(&parent);
    } else {
        parent = mine;
    }
    HBRUSH fill = ::CreateSolidBrush(RGB(0xF3, 0xF5, 0xF7));
    ::FillRect(back.dc(), &client, fill);
    ::DeleteObject(fill);
    // Shifts the list's background by the tile's place in its parent, so the picture runs on
    // across the tiles: one 160 pixels down draws it at y = -160.
    DrawPngAt(back.dc(), IDP_SERVER_LIST_BACKGROUND, -(mine.left - parent.left),
              -(mine.top - parent.top));
    if (visualState_ == kHover) {
        DrawPngAt(back.dc(), IDP_TILE_HOVER, 0, 0);
    } else if (visualState_ == kSelected) {
        DrawPngAt(back.dc(), IDP_TILE_SELECTED, 0, 0);
    }
    DrawPngAt(back.dc(), UINT(iconId_), 10, 0);
    // The separator takes the last row of pixels, y = 79 in a tile 80 high.
    DrawPngAt(back.dc(), UINT(separatorId_), 0, client.Height() - 1);
    ::BitBlt(dc, 0, 0, client.Width(), client.Height(), back.dc(), 0, 0, SRCCOPY);
}

void OneServerDlg::OnContextMenu(CPoint point) {
    HMENU popup = menu_ ? GetSubMenu(menu_, 0) : nullptr;
    if (popup) {
        // ModifyMenuW sets the caption in the current language. The id is given twice, first to
        // find the item and then to keep it as its command.
        ModifyMenuW(popup, ID_TILE_DELETE, MF_BYCOMMAND | MF_STRING, ID_TILE_DELETE,
                    LoadText(IDS_MENU_DELETE));
        ModifyMenuW(popup, ID_TILE_EDIT, MF_BYCOMMAND | MF_STRING, ID_TILE_EDIT,
                    LoadText(IDS_MENU_EDIT));
        ModifyMenuW(popup, ID_TILE_CONNECT, MF_BYCOMMAND | MF_STRING, ID_TILE_CONNECT,
                    LoadText(IDS_CONNECT));
        // Comes after ModifyMenuW, which replaces the item's state too. A discovered server's tile
        // has Delete greyed.
        EnableMenuItem(popup, ID_TILE_DELETE, MF_BYCOMMAND | (found_ ? MF_GRAYED : MF_ENABLED));
    }
    // The list handles the notice before Notify returns and may destroy this window meanwhile. The
    // handle is therefore kept in a local and tested before the menu opens.
    const HWND self = m_hWnd;
    Notify(SLN_TILE_RCLICKED);
    if (popup && ::IsWindow(self)) {
        ClientToScreen(&point);
        // The choice arrives as WM_COMMAND at this window and is handled in WindowProc.
        TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, point.x, point.y, 0, m_hWnd, nullptr);
    }
}

BOOL OneServerDlg::PreTranslateMessage(MSG* msg) {
    // A dialog takes Enter and Escape as OK and Cancel and would close. Swallowing the keys keeps
    // the tile in the list.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        return TRUE;
    }
    return CDialogExt::PreTranslateMessage(msg);
}

LRESULT OneServerDlg::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND:
            PaintBackground(reinterpret_cast<HDC>(wparam));
            // TRUE says that the background is done, so it is not erased again over the picture.
            return TRUE;
        case WM_LBUTTONDOWN:
            // A click is reported once the system's double-click time has passed without a
            // second click; a double click is reported alone.
            clickPending_ = true;
            SetTimer(kClickTimer, GetDoubleClickTime(), nullptr);
            return 0;
        case WM_LBUTTONDBLCLK:
            // The first press of the double click started this timer. Clearing clickPending_ as
            // well covers a WM_TIMER that was already queued, which KillTimer does not remove.
            KillTimer(kClickTimer);
            clickPending_ = false;
            ReturnToNormal();
            Notify(SLN_TILE_DBLCLICKED);
            return 0;
        case WM_TIMER:
            if (wparam == kClickTimer) {
                KillTimer(kClickTimer);
                if (clickPending_) {
                    clickPending_ = false;
                    Notify(SLN_TILE_CLICKED);
                }
                return 0;
            }
            break;
        case WM_RBUTTONDOWN:
            // The coordinates are signed 16-bit values: 0xFFFF has to become -1 and not 65535.
            OnContextMenu(CPoint(int(short(LOWORD(lparam))), int(short(HIWORD(lparam)))));
            break;  // and default processing
        case WM_MOUSEMOVE:
            if (!tracking_) {
                TRACKMOUSEEVENT track = {};
                track.cbSize = sizeof(track);
                track.dwFlags = TME_HOVER | TME_LEAVE;
                track.hwndTrack = m_hWnd;
                track.dwHoverTime = 5;
                // One request serves until a hover or leave message arrives. Both handlers clear
                // tracking_, so the next move asks again, as it does after a failed request.
                tracking_ = ::TrackMouseEvent(&track) != FALSE;
            }
            break;
        case WM_MOUSEHOVER:
            tracking_ = false;
            // A selected tile keeps its look when the mouse rests on it.
            if (visualState_ == kNormal || visualState_ == kFresh) {
                SetVisualState(kHover);
            }
            return 0;
        case WM_MOUSELEAVE: {
            tracking_ = false;
            if (visualState_ == kHover) {
                CRect window;
                GetWindowRect(&window);
                POINT cursor;
                ::GetCursorPos(&cursor);
                // WM_MOUSELEAVE also comes when the cursor moves onto one of the tile's own
                // children. The cursor's place on the screen tells this from really leaving the
                // tile.
                if (!cvr::InsideTileHoverArea(window.left, window.top, window.right, window.bottom,
                                              cursor.x, cursor.y)) {
                    SetVisualState(kNormal);
                }
            }
            return 0;
        }
        case WM_COMMAND: {
            const UINT id = LOWORD(wparam);
            const UINT code = HIWORD(wparam);
            // The tile turns normal again and tells the panel what was asked of it.
            const auto ask = [this](WPARAM notice) -> LRESULT {
                // The look is reset before the notice goes out, because the list may remove the
                // tile while handling it. Nothing of the tile is touched here afterwards.
                ReturnToNormal();
                Notify(notice);
                return 0;
            };
            // The menu item and the button lead to the same request. The button's other
            // notifications are kept out by the BN_CLICKED test.
            if (id == ID_TILE_CONNECT || (id == IDC_TILE_CONNECT && code == BN_CLICKED)) {
                return ask(SLN_TILE_CONNECT);
            }
            if (id == ID_TILE_EDIT) {
                return ask(SLN_TILE_EDIT);
            }
            if (id == IDC_TILE_DETAIL && code == BN_CLICKED) {
                ShowConnectButton(false);
                return ask(SLN_TILE_EDIT);
            }
            if (id == ID_TILE_DELETE) {
                return ask(SLN_TILE_DELETE);
            }
            break;
        }
        case WM_NOTIFY: {
            LRESULT answer = FALSE;
            // Supplies the detail button's tooltip text. Other notifications go on to the base
            // class.
            if (AnswerTooltipText(lparam, {{IDC_TILE_DETAIL, IDS_TIP_DETAIL}}, &answer)) {
                return answer;
            }
            break;
        }
        case WM_MOVE:
            return 0;
        default:
            break;
    }
    return CDialogExt::WindowProc(message, wparam, lparam);
}
