// The window framework (dispatch, reflection, subclassing, modal loop) and the skinned toolkit
// under Wine: general dialog results, button faces by sampled pixel, template re-layout.
#include "wine_gtest.h"

#include "ui_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "compat/afx/afxpriv.h"
#include "compat/afx/afxwin.h"
#include "res/ui_toolkit_ids.h"
#include "ui/general_dialogs.h"
#include "ui/png_resources.h"

namespace {

using ui_test::PumpFor;
using ui_test::WhenModal;

// --- Framework ---------------------------------------------------------------------------------

class ReflectingButton : public CButton {
public:
    int clicks = 0;
    bool pass_on = false;

protected:
    DECLARE_MESSAGE_MAP()
    void OnClicked() { ++clicks; }
    BOOL OnClickedEx() {
        ++clicks;
        return pass_on ? FALSE : TRUE;
    }
};

BEGIN_MESSAGE_MAP(ReflectingButton, CButton)
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClickedEx)
END_MESSAGE_MAP()

class ConsumingButton : public CButton {
public:
    int clicks = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void OnClicked() { ++clicks; }
};

BEGIN_MESSAGE_MAP(ConsumingButton, CButton)
ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
END_MESSAGE_MAP()

class FrameworkDialog : public CDialog {
public:
    FrameworkDialog() : CDialog(300) {}
    int init_calls = 0, plain = 0, reflected = 0, reflected_ex = 0, user = 0;
    LPARAM user_lparam = 0;
    bool first_message_seen = false;
    ConsumingButton consuming;
    ReflectingButton reflecting;
    CButton plain_button;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1002, consuming);
        DDX_Control(dx, 1003, reflecting);
        DDX_Control(dx, 1001, plain_button);
    }
    BOOL OnInitDialog() override {
        ++init_calls;
        return CDialog::OnInitDialog();
    }
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message == WM_NCCREATE) {
            first_message_seen = true;  // attached before the first message
        }
        return CDialog::WindowProc(message, w, l);
    }
    void OnPlain() { ++plain; }
    void OnReflected() { ++reflected; }
    void OnReflectedEx() { ++reflected_ex; }
    LRESULT OnUser(WPARAM w, LPARAM l) {
        ++user;
        user_lparam = l;
        return LRESULT(w * 2);
    }
};

BEGIN_MESSAGE_MAP(FrameworkDialog, CDialog)
ON_BN_CLICKED(1001, OnPlain)
ON_BN_CLICKED(1002, OnReflected)
ON_BN_CLICKED(1003, OnReflectedEx)
ON_MESSAGE(WM_APP + 5, OnUser)
END_MESSAGE_MAP()

void Click(CWnd& dialog, int id) {
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       LPARAM(::GetDlgItem(dialog.m_hWnd, id)));
}

TEST(Framework, DispatchReflectionAndSubclassing) {
    FrameworkDialog dialog;
    ASSERT_TRUE(dialog.Create(300));
    EXPECT_TRUE(dialog.first_message_seen);
    EXPECT_EQ(dialog.init_calls, 1);
    EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
    // Template controls are attached by data exchange.
    EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dialog.m_hWnd, 1002)), &dialog.consuming);

    Click(dialog, 1001);
    EXPECT_EQ(dialog.plain, 1);
    // A reflect entry consumes the notification: the parent's handler does not run.
    Click(dialog, 1002);
    EXPECT_EQ(dialog.consuming.clicks, 1);
    EXPECT_EQ(dialog.reflected, 0);
    // The _EX form decides per call.
    Click(dialog, 1003);
    EXPECT_EQ(dialog.reflecting.clicks, 1);
    EXPECT_EQ(dialog.reflected_ex, 0);
    dialog.reflecting.pass_on = true;
    Click(dialog, 1003);
    EXPECT_EQ(dialog.reflecting.clicks, 2);
    EXPECT_EQ(dialog.reflected_ex, 1);

    EXPECT_EQ(dialog.SendMessage(WM_APP + 5, 21, 7), 42);
    EXPECT_EQ(dialog.user_lparam, 7);
    // Unhandled messages reach the window's own procedure.
    dialog.SetWindowText(L"Changed");
    CString title;
    dialog.GetWindowText(title);
    EXPECT_EQ(title, L"Changed");
    // Temporary objects for windows nobody attached.
    CWnd* label = dialog.GetDlgItem(1005);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(label->m_hWnd), nullptr);

    HWND hwnd = dialog.m_hWnd;
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
    EXPECT_EQ(dialog.consuming.m_hWnd, nullptr);  // children detached on their WM_NCDESTROY
}

TEST(Framework, ModalLoopEndsWithTheResultAndReenablesTheOwner) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 50, 50),
                               nullptr, 0));
    FrameworkDialog dialog;
    dialog.m_pParentWnd = &owner;
    bool owner_disabled = false;
    WhenModal([&] {
        owner_disabled = !owner.IsWindowEnabled();
        dialog.EndDialog(77);
    });
    EXPECT_EQ(dialog.DoModal(), 77);
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(dialog.m_hWnd, nullptr);

    // Esc through the PreTranslateMessage chain and IsDialogMessage: IDCANCEL.
    FrameworkDialog second;
    WhenModal([&] {
        // On a busy machine Wine may not have moved the focus into the new dialog yet (the owner
        // of the first one can still hold it): the key goes to the dialog then.
        HWND focus = ::GetFocus();
        const bool inside = focus && (focus == second.m_hWnd || ::IsChild(second.m_hWnd, focus));
        PostMessageW(inside ? focus : second.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    });
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    owner.DestroyWindow();
}

// The modal loop tells the dialog, as the class library's does, when nothing waits in its
// thread's queue (WM_KICKIDLE, counted from 0), again while the dialog answers TRUE, and again
// after the next message: never while a posted message still waits.
class IdleDialog : public CDialog {
public:
    static constexpr UINT kPosted = WM_APP + 9;
    IdleDialog() : CDialog(300) {}
    std::vector<std::string> seen;  // "kick N" and "posted", in order

protected:
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message == WM_KICKIDLE) {
            seen.push_back("kick " + std::to_string(l));
            if (seen.size() > 200) {
                EndDialog(IDABORT);  // a loop that kicks for ever
            }
            if (seen.size() == 1) {
                // Messages posted while the dialog is told: they come before the next kick.
                for (int i = 0; i < 3; ++i) {
                    PostMessage(kPosted);
                }
            }
            if (l == 2 && posted_ == 3) {
                EndDialog(IDOK);
            }
            return l < 2;
        }
        if (message == kPosted) {
            seen.push_back("posted");
            ++posted_;
            return 0;
        }
        return CDialog::WindowProc(message, w, l);
    }

private:
    int posted_ = 0;
};

TEST(Framework, ModalLoopSaysWhenTheQueueIsEmpty) {
    IdleDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const std::vector<std::string>& seen = dialog.seen;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "kick 0");
    // Asked again while the dialog answers TRUE (to the first two), then not until a message.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == "kick 1" || seen[i] == "kick 2") {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(seen[i - 1], seen[i] == "kick 1" ? "kick 0" : "kick 1") << "entry " << i;
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "kick 3"), 0);
    // No kick while the posted messages wait; one once they have been dispatched.
    const auto first = std::find(seen.begin(), seen.end(), "posted");
    ASSERT_GE(seen.end() - first, 4);
    EXPECT_EQ(std::vector<std::string>(first, first + 4),
              (std::vector<std::string>{"posted", "posted", "posted", "kick 0"}));
    EXPECT_EQ(seen.back(), "kick 2");
}

struct ThreadProbe {
    DWORD id = 0;
    bool saw_app_thread_state = false;
};

UINT __cdecl ProbeThread(LPVOID param) {
    auto* probe = static_cast<ThreadProbe*>(param);
    probe->id = GetCurrentThreadId();
    // A window made on this thread is in this thread's map only.
    CWnd wnd;
    probe->saw_app_thread_state =
        wnd.CreateEx(0, L"STATIC", L"t", WS_POPUP, CRect(0, 0, 1, 1), nullptr, 0) &&
        CWnd::FromHandlePermanent(wnd.m_hWnd) == &wnd;
    wnd.DestroyWindow();
    return 5;
}

TEST(Framework, AfxBeginThreadRunsOnAWindowsThread) {
    ThreadProbe probe;
    CWinThread* thread =
        AfxBeginThread(ProbeThread, &probe, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread->m_hThread, &code);
    EXPECT_EQ(code, 5u);
    EXPECT_NE(probe.id, GetCurrentThreadId());
    EXPECT_TRUE(probe.saw_app_thread_state);
    delete thread;
}

TEST(Framework, RuntimeClassNames) {
    CCTwoBtnWarning two;
    EXPECT_STREQ(two.GetRuntimeClass()->m_lpszClassName, "CCTwoBtnWarning");
    EXPECT_TRUE(two.IsKindOf(RUNTIME_CLASS(CDlgChildBase)));
    EXPECT_TRUE(two.IsKindOf(RUNTIME_CLASS(CDialogExt)));
    EXPECT_TRUE(two.IsKindOf(RUNTIME_CLASS(CDialog)));
    DefaultButton button;
    EXPECT_STREQ(button.GetRuntimeClass()->m_lpszClassName, "CPictureButton");
    EXPECT_STREQ(RUNTIME_CLASS(CDlgChildBase)->m_pBaseClass->m_lpszClassName, "CDialogExt");
}

// --- General dialogs -----------------------------------------------------------------------------

enum Action { kButton, kEscape, kCloseBox };

template <typename Dialog>
INT_PTR RunAndClose(Dialog& dialog, Action action, int button) {
    WhenModal([&dialog, action, button] {
        HWND hwnd = dialog.m_hWnd;
        if (action == kButton) {
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         LPARAM(GetDlgItem(hwnd, button)));
        } else if (action == kEscape) {
            HWND focus = GetFocus();
            PostMessageW(focus ? focus : hwnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        } else {
            PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    });
    return dialog.DoModal();
}

TEST(GeneralDialogs, ResultsOfEveryWayOut) {
    struct {
        Action action;
        int button;
        INT_PTR expected;
    } two[] = {{kButton, IDOK, 6}, {kButton, IDCANCEL, 7}, {kEscape, 0, 7}, {kCloseBox, 0, 7}};
    for (auto& c : two) {
        CCTwoBtnWarning dialog;
        dialog.SetDeleteComputerMessage();
        EXPECT_EQ(RunAndClose(dialog, c.action, c.button), c.expected)
            << "two-button " << c.action << "/" << c.button;
    }
    struct {
        Action action;
        int button;
        INT_PTR expected;
    } close[] = {{kButton, IDYES, 1},
                 {kButton, IDC_CLOSE_WARNING_NO, 2},
                 {kButton, IDCANCEL, 3},
                 {kEscape, 0, 3},
                 {kCloseBox, 0, 3}};
    for (auto& c : close) {
        CCloseWarning dialog;
        dialog.SetSaveChangesMessage();
        EXPECT_EQ(RunAndClose(dialog, c.action, c.button), c.expected)
            << "save prompt " << c.action << "/" << c.button;
    }
    CCOneBtnWarning one;
    one.SetMessageId(IDS_DELETE_COMPUTER);
    EXPECT_EQ(RunAndClose(one, kButton, IDOK), IDOK);
}

// A warning opens over the window that owns it, wherever that window stands, and stays on the
// owner's monitor when the owner reaches past the screen's edge (it then touches the edge it
// would have crossed); without an owner, in the middle of the work area.
TEST(GeneralDialogs, WarningOpensCentredOnItsOwner) {
    CRect area;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    enum Edge { kCentred, kLeft, kBottom };
    struct Case {
        const char* what;
        bool owned;
        CRect owner;
        Edge edge = kCentred;  // the edge of the work area the warning is kept against
    } cases[] = {
        {"owner near the top-left corner", true, CRect(20, 30, 520, 430)},
        {"owner towards the bottom-right", true,
         CRect(area.right - 460, area.bottom - 340, area.right - 20, area.bottom - 20)},
        {"no owner", false, area},
        {"owner mostly off the left edge", true, CRect(area.left - 600, 100, area.left + 100, 534),
         kLeft},
        {"owner mostly below the bottom edge", true,
         CRect(100, area.bottom - 60, 800, area.bottom + 374), kBottom},
    };
    for (const Case& c : cases) {
        HWND owner_window = nullptr;
        if (c.owned) {
            owner_window =
                CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, c.owner.left,
                                c.owner.top, c.owner.Width(), c.owner.Height(), nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
            ASSERT_NE(owner_window, nullptr);
            PumpFor(50);
        }
        CCOneBtnWarning warning(owner_window ? CWnd::FromHandle(owner_window) : nullptr);
        warning.SetMessageId(IDS_DELETE_COMPUTER);
        CRect shown;
        WhenModal([&] {
            warning.GetWindowRect(&shown);
            warning.EndDialog(IDOK);
        });
        warning.DoModal();
        if (owner_window) {
            DestroyWindow(owner_window);
        }
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(shown.IsRectEmpty());
        if (c.edge == kCentred) {
            EXPECT_LE(std::abs(shown.CenterPoint().x - c.owner.CenterPoint().x), 1);
            EXPECT_LE(std::abs(shown.CenterPoint().y - c.owner.CenterPoint().y), 1);
            continue;
        }
        EXPECT_GE(shown.left, area.left);
        EXPECT_GE(shown.top, area.top);
        EXPECT_LE(shown.right, area.right);
        EXPECT_LE(shown.bottom, area.bottom);
        if (c.edge == kLeft) {
            EXPECT_EQ(shown.left, area.left);
        } else {
            EXPECT_EQ(shown.bottom, area.bottom);
        }
        // Along the other axis it is still centred on its owner.
        if (c.edge == kBottom) {
            EXPECT_LE(std::abs(shown.CenterPoint().x - c.owner.CenterPoint().x), 1);
        } else {
            EXPECT_LE(std::abs(shown.CenterPoint().y - c.owner.CenterPoint().y), 1);
        }
    }
}

TEST(GeneralDialogs, TwoButtonLayoutTitleAndVersion) {
    CCTwoBtnWarning dialog;
    CRect yes, no, client;
    CString title;
    WhenModal([&] {
        dialog.GetClientRect(&client);
        dialog.m_btnYes.GetWindowRect(&yes);
        dialog.m_btnNo.GetWindowRect(&no);
        dialog.ScreenToClient(&yes);
        dialog.ScreenToClient(&no);
        dialog.GetWindowText(title);
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(yes.Width(), 77);
    EXPECT_EQ(yes.Height(), 24);
    EXPECT_EQ(yes.left, client.Width() / 2 - 77 - 4);
    EXPECT_EQ(no.left, client.Width() / 2 + 4);
    EXPECT_EQ(yes.top, client.Height() - 24 - 20);
    EXPECT_EQ(title, L"Warning");
    EXPECT_EQ(CAbout::GetVersionString(), L"Version 1.2.3.4");
}

TEST(GeneralDialogs, DisabledYesShowsTheDisabledFace) {
    CCloseWarning dialog;
    dialog.DisableYesButton();
    COLORREF face = 0;
    BOOL enabled = TRUE;
    WhenModal([&] {
        dialog.UpdateWindow();
        dialog.m_btnYes.UpdateWindow();
        enabled = dialog.m_btnYes.IsWindowEnabled();
        CClientDC dc(&dialog.m_btnYes);
        face = dc.GetPixel(3, 3);
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    EXPECT_FALSE(enabled);
    EXPECT_EQ(face, RGB(0xEE, 0xEE, 0xEE));
}

// Dark pixels of a control on screen.
int Ink(CWnd& wnd) {
    CRect client;
    wnd.GetClientRect(&client);
    CClientDC dc(&wnd);
    int ink = 0;
    for (int y = 0; y < client.Height(); ++y) {
        for (int x = 0; x < client.Width(); ++x) {
            ink += GetRValue(dc.GetPixel(x, y)) < 128 ? 1 : 0;
        }
    }
    return ink;
}

TEST(GeneralDialogs, WarningMessageIsBold) {
    CCTwoBtnWarning warning;
    warning.SetDeleteComputerMessage();
    ASSERT_TRUE(warning.Create(IDD_TWO_BUTTON_WARNING));
    warning.ShowWindow(SW_SHOW);
    warning.UpdateWindow();
    CCustomStatic& message = warning.m_stcMessage;
    EXPECT_EQ(message.GetStyle() & SS_TYPEMASK, DWORD(SS_OWNERDRAW));
    EXPECT_EQ(message.m_nFontStyle, Gdiplus::FontStyleBold);
    message.Invalidate(FALSE);
    message.UpdateWindow();
    int bold = Ink(message);
    message.SetFontStyle(Gdiplus::FontStyleRegular);
    message.Refresh();
    message.UpdateWindow();
    int regular = Ink(message);
    EXPECT_GT(regular, 50);
    EXPECT_GT(bold, regular + regular / 5) << "bold " << bold << ", regular " << regular;
    warning.DestroyWindow();
}

// The skin's 1 px frame colour, and whether it shows at the middle of each client edge.
void ExpectFrameOnEveryEdge(CDlgChildBase& dialog, const char* name) {
    const COLORREF edge = RGB(0xC9, 0xD2, 0xDC);
    CRect client;
    dialog.GetClientRect(&client);
    CDC* dc = dialog.GetBackgroundDC();
    ASSERT_NE(dc, nullptr) << name;
    const int w = client.Width(), h = client.Height();
    struct {
        const char* edge_name;
        int x, y;
    } edges[] = {{"left", 0, h / 2 + 20},
                 {"right", w - 1, h / 2 + 20},
                 {"bottom", w / 2, h - 1},
                 {"top", w / 2, 0}};
    for (auto& e : edges) {
        if (dialog.IsKindOf(RUNTIME_CLASS(CAbout)) && e.y == 0) {
            continue;  // the header band covers the top edge
        }
        EXPECT_EQ(dc->GetPixel(e.x, e.y), edge) << name << ", " << e.edge_name << " edge";
    }
}

TEST(GeneralDialogs, SkinFrameOnEveryEdge) {
    CAbout about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    ExpectFrameOnEveryEdge(about, "About");
    about.DestroyWindow();
    CCTwoBtnWarning warning;
    warning.SetDeleteComputerMessage();
    ASSERT_TRUE(warning.Create(IDD_TWO_BUTTON_WARNING));
    ExpectFrameOnEveryEdge(warning, "warning");
    warning.DestroyWindow();
}

// Relative luminance contrast (WCAG) of two colours, as a ratio >= 1.
double Contrast(Gdiplus::ARGB a, COLORREF b) {
    auto channel = [](int c) {
        double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
    };
    auto luminance = [&](int r, int g, int bl) {
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(bl);
    };
    double la = luminance((a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    double lb = luminance(GetRValue(b), GetGValue(b), GetBValue(b));
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(GeneralDialogs, VersionTextIsReadable) {
    CAbout about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    CRect version;
    about.m_stcVersion.GetWindowRect(&version);
    about.ScreenToClient(&version);
    COLORREF behind = about.GetBackgroundDC()->GetPixel(version.left + 1, version.top + 1);
    EXPECT_GE(Contrast(about.m_stcVersion.m_textColor, behind), 4.5);
    about.DestroyWindow();
}

// Whether a row of the dialog's client area (inside its 1 px frame) has dark text on it.
bool RowHasInk(CDC& dc, int y, int width) {
    for (int x = 2; x < width - 2; ++x) {
        COLORREF p = dc.GetPixel(x, y);
        if (GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 160) {
            return true;
        }
    }
    return false;
}

// The extent of a link's underline (its row with the most ink) and of the characters above it.
struct InkExtents {
    int line_left = -1, line_right = -1, text_left = -1, text_right = -1;
};

InkExtents LinkInk(CWnd& link) {
    CRect client;
    link.GetClientRect(&client);
    CClientDC dc(&link);
    auto ink = [&](int x, int y) {
        COLORREF p = dc.GetPixel(x, y);
        return GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 160;
    };
    int line_row = -1, most = 0;
    for (int y = 0; y < client.Height(); ++y) {
        int count = 0;
        for (int x = 0; x < client.Width(); ++x) {
            count += ink(x, y);
        }
        if (count > most) {
            most = count;
            line_row = y;
        }
    }
    InkExtents e;
    for (int x = 0; x < client.Width() && line_row > 0; ++x) {
        if (ink(x, line_row)) {
            e.line_left = e.line_left < 0 ? x : e.line_left;
            e.line_right = x;
        }
        for (int y = 0; y < line_row - 1; ++y) {
            if (ink(x, y)) {
                e.text_left = e.text_left < 0 ? x : e.text_left;
                e.text_right = x;
            }
        }
    }
    return e;
}

TEST(GeneralDialogs, AboutLinksAreUnderlinedUnderTheirTextOnly) {
    CAbout about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    about.ShowWindow(SW_SHOW);
    about.UpdateWindow();
    PumpFor(200);
    struct {
        const char* name;
        CCustomStatic* link;
    } links[] = {{"web", &about.m_stcWebLink}, {"acknowledgement", &about.m_stcAckLink}};
    for (auto& l : links) {
        l.link->Invalidate(FALSE);
        l.link->UpdateWindow();
        InkExtents e = LinkInk(*l.link);
        ASSERT_GE(e.text_right, 0) << l.name;
        EXPECT_LE(std::abs(e.line_left - e.text_left), 2)
            << l.name << ": line from " << e.line_left << ", text from " << e.text_left;
        EXPECT_LE(std::abs(e.line_right - e.text_right), 2)
            << l.name << ": line to " << e.line_right << ", text to " << e.text_right;
    }
    about.DestroyWindow();
}

TEST(GeneralDialogs, NoWideEmptyBandsUnderTheHeaderOrAroundTheQuestion) {
    CAbout about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    about.ShowWindow(SW_SHOW);
    about.UpdateWindow();
    PumpFor(200);
    CRect client;
    about.GetClientRect(&client);
    int first_text = -1, widest_between = 0;
    {
        CClientDC dc(&about);
        const int band = 50;  // the header band and its soft line below
        int last_ink = -1;
        for (int y = band; y < client.Height() - 2; ++y) {
            if (!RowHasInk(dc, y, client.Width())) {
                continue;
            }
            if (first_text < 0) {
                first_text = y;
            } else {
                widest_between = std::max(widest_between, y - last_ink - 1);
            }
            last_ink = y;
        }
        ASSERT_GT(first_text, 0);
        // The space under the band is no wider than the widest space between the sections.
        EXPECT_LE(first_text - band, widest_between)
            << "empty band under the header: " << first_text - band << " px";
        EXPECT_LE(widest_between, 45) << "a wide empty band between the sections";
    }
    about.DestroyWindow();

    CCTwoBtnWarning warning;
    warning.SetDeleteComputerMessage();
    ASSERT_TRUE(warning.Create(IDD_TWO_BUTTON_WARNING));
    warning.ShowWindow(SW_SHOW);
    warning.UpdateWindow();
    PumpFor(200);
    warning.GetClientRect(&client);
    CRect yes;
    warning.m_btnYes.GetWindowRect(&yes);
    warning.ScreenToClient(&yes);
    int top = -1, bottom = -1;
    {
        CClientDC dc(&warning);
        for (int y = 2; y < yes.top; ++y) {
            if (RowHasInk(dc, y, client.Width())) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
    }
    ASSERT_GT(top, 0);
    // The question sits in the middle of the space above the buttons.
    int above = top, below = yes.top - 1 - bottom;
    EXPECT_LE(std::abs(above - below), 8) << "above " << above << ", below " << below;
    warning.DestroyWindow();
}

// --- Button faces ------------------------------------------------------------------------------

class FaceDialog : public CDialog {
public:
    FaceDialog() : CDialog(300) {}
    DefaultButton button;

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1004, button); }
};

COLORREF SampleFace(DefaultButton& button) {
    button.Invalidate(FALSE);
    button.UpdateWindow();
    CClientDC dc(&button);
    return dc.GetPixel(3, 3);  // inside the border, away from the caption
}

TEST(PictureButton, FacesBySampledPixel) {
    FaceDialog dialog;
    ASSERT_TRUE(dialog.Create(300));
    dialog.ShowWindow(SW_SHOW);
    dialog.UpdateWindow();
    DefaultButton& b = dialog.button;
    EXPECT_TRUE(b.GetStyle() & BS_OWNERDRAW);
    EXPECT_EQ(b.m_strCaption, L"Face");  // taken from the window text

    EXPECT_EQ(SampleFace(b), RGB(0xE6, 0xEB, 0xF0)) << "normal";
    b.m_bHover = TRUE;
    EXPECT_EQ(SampleFace(b), RGB(0xDC, 0xE9, 0xF5)) << "hover";
    b.SendMessage(BM_SETSTATE, TRUE);
    EXPECT_EQ(SampleFace(b), RGB(0xB4, 0xCD, 0xE6)) << "pressed";
    b.SendMessage(BM_SETSTATE, FALSE);
    b.m_bHover = FALSE;
    b.m_bLatched = TRUE;
    EXPECT_EQ(SampleFace(b), RGB(0xB4, 0xCD, 0xE6)) << "latched";
    b.m_bLatched = FALSE;
    b.EnableWindow(FALSE);
    EXPECT_EQ(SampleFace(b), RGB(0xEE, 0xEE, 0xEE)) << "disabled";
    // A face that cannot be loaded: nothing is drawn until images are set again.
    b.EnableWindow(TRUE);
    b.SetStateImages(9999, 9999, 9999, 9999);
    SampleFace(b);
    EXPECT_FALSE(b.m_bRendered);
    b.SetStateImages(213, 214, 215, 216);
    EXPECT_EQ(SampleFace(b), RGB(0xE6, 0xEB, 0xF0));
    dialog.DestroyWindow();
}

// A bar as the session window has them: a popup owned by an active window, which a click leaves
// active (the bar answers WM_MOUSEACTIVATE with MA_NOACTIVATE), with a picture button.
class BarDialog : public FaceDialog {
public:
    int clicks = 0;

protected:
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override {
        if (LOWORD(wparam) == 1004 && HIWORD(wparam) == BN_CLICKED) {
            ++clicks;
            return TRUE;
        }
        return FaceDialog::OnCommand(wparam, lparam);
    }
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_MOUSEACTIVATE) {
            return MA_NOACTIVATE;
        }
        return FaceDialog::WindowProc(message, wparam, lparam);
    }
};

// The real pointer, as a hand moves it: input the system routes to the window under it.
void PointerTo(int x, int y) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG((x * 65535.0 + GetSystemMetrics(SM_CXSCREEN) / 2) /
                    (GetSystemMetrics(SM_CXSCREEN) - 1));
    in.mi.dy = LONG((y * 65535.0 + GetSystemMetrics(SM_CYSCREEN) / 2) /
                    (GetSystemMetrics(SM_CYSCREEN) - 1));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof(in));
}

void LeftButton(bool down) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof(in));
}

class BarButton : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(owner.Create(300));
        owner.SetWindowPos(nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        owner.ShowWindow(SW_SHOW);
        ASSERT_TRUE(bar.Create(300, &owner));
        bar.SetWindowPos(nullptr, 420, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        bar.ShowWindow(SW_SHOWNOACTIVATE);
        owner.SetForegroundWindow();
        ::SetActiveWindow(owner.m_hWnd);
        ui_test::PumpThroughFramework(200);
        bar.button.GetWindowRect(&button);
        normal = SampleFace(bar.button);
        bar.button.m_bHover = TRUE;
        hover = SampleFace(bar.button);
        bar.button.m_bHover = FALSE;
        SampleFace(bar.button);
        ASSERT_NE(normal, hover);
    }
    void TearDown() override {
        LeftButton(false);
        PointerTo(5, GetSystemMetrics(SM_CYSCREEN) - 5);
        bar.DestroyWindow();
        owner.DestroyWindow();
    }
    // What the button shows now, as it paints itself.
    COLORREF Face() {
        CClientDC dc(&bar.button);
        return dc.GetPixel(3, 3);
    }
    bool Shows(COLORREF face) {
        return ui_test::PumpUntil(3000, [&] { return Face() == face; });
    }
    FaceDialog owner;
    BarDialog bar;
    CRect button;
    COLORREF normal = 0, hover = 0;
};

// The pointer rests on the button: its hover face; it leaves to the owner: the normal face again,
// each time, and also when the pointer leaves to a window the button knows nothing of.
TEST_F(BarButton, HoverFaceComesWithThePointerAndGoesWithIt) {
    for (int round = 0; round < 3; ++round) {
        PointerTo(button.CenterPoint().x, button.CenterPoint().y);
        EXPECT_TRUE(Shows(hover)) << "round " << round << ": no hover face with the pointer on it";
        CRect ownerRect;
        owner.GetWindowRect(&ownerRect);
        PointerTo(ownerRect.CenterPoint().x, ownerRect.CenterPoint().y);
        EXPECT_TRUE(Shows(normal)) << "round " << round << ": the hover face stayed";
    }
}

// A move the button takes only after the pointer has gone on (a busy thread): the pointer that
// comes back shows the hover face, and leaving clears it.
TEST_F(BarButton, LateMoveDoesNotStopTheHover) {
    PointerTo(button.left - 40, button.bottom + 60);
    ui_test::PumpThroughFramework(100);
    bar.button.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ui_test::PumpThroughFramework(200);
    PointerTo(button.CenterPoint().x, button.CenterPoint().y);
    EXPECT_TRUE(Shows(hover)) << "no hover face with the pointer on it";
    PointerTo(button.left - 40, button.bottom + 60);
    EXPECT_TRUE(Shows(normal)) << "the hover face stayed";
}

// The first press on the bar is taken: the pressed face shows while the button is down and the
// release clicks it once.
TEST_F(BarButton, FirstPressOnTheBarClicks) {
    const COLORREF pressed = RGB(0xB4, 0xCD, 0xE6);
    PointerTo(button.CenterPoint().x, button.CenterPoint().y);
    ASSERT_TRUE(Shows(hover));
    LeftButton(true);
    EXPECT_TRUE(Shows(pressed)) << "the press does not show";
    LeftButton(false);
    EXPECT_TRUE(ui_test::PumpUntil(3000, [&] { return bar.clicks > 0; })) << "no click";
    ui_test::PumpThroughFramework(200);
    EXPECT_EQ(bar.clicks, 1);
    EXPECT_TRUE(Shows(hover)) << "the pointer still rests on it";
}

// A press on the bar leaves the owner the active window with its focus where it was, while the
// button is down and after the click; a press released off the button does not click. A press
// in the active window itself still takes the focus, as a push button does.
TEST_F(BarButton, PressLeavesTheOwnerActiveWithItsFocus) {
    const COLORREF pressed = RGB(0xB4, 0xCD, 0xE6);
    ASSERT_EQ(::GetActiveWindow(), owner.m_hWnd);
    const HWND focus = ::GetFocus();
    ASSERT_TRUE(focus == owner.m_hWnd || ::IsChild(owner.m_hWnd, focus));
    auto ownerKeepsIt = [&](const char* when) {
        EXPECT_EQ(::GetForegroundWindow(), owner.m_hWnd) << when;
        EXPECT_EQ(::GetActiveWindow(), owner.m_hWnd) << when;
        EXPECT_EQ(::GetFocus(), focus) << when;
    };
    PointerTo(button.CenterPoint().x, button.CenterPoint().y);
    ASSERT_TRUE(Shows(hover));
    LeftButton(true);
    EXPECT_TRUE(Shows(pressed)) << "the press does not show";
    ownerKeepsIt("while the button is down");
    LeftButton(false);
    EXPECT_TRUE(ui_test::PumpUntil(3000, [&] { return bar.clicks > 0; })) << "no click";
    ui_test::PumpThroughFramework(200);
    EXPECT_EQ(bar.clicks, 1);
    ownerKeepsIt("after the click");

    // Pressed, then released off the button: no click, the capture is given back. (After the
    // double-click time: a second press at once is a double click, which the button only
    // reports.)
    ui_test::PumpThroughFramework(GetDoubleClickTime() + 100);
    LeftButton(true);
    EXPECT_TRUE(Shows(pressed)) << "the second press does not show";
    PointerTo(button.left - 40, button.bottom + 60);
    LeftButton(false);
    ui_test::PumpThroughFramework(300);
    EXPECT_EQ(bar.clicks, 1) << "a release off the button clicked";
    EXPECT_EQ(::GetCapture(), nullptr);
    EXPECT_TRUE(Shows(normal)) << "the press stayed on the face";
    ownerKeepsIt("after the press released off the button");

    // The owner's own button, in the active window: the press takes the focus.
    ::SetFocus(owner.m_hWnd);
    ::SetFocus(nullptr);
    ASSERT_NE(::GetFocus(), owner.button.m_hWnd);
    CRect own;
    owner.button.GetWindowRect(&own);
    PointerTo(own.CenterPoint().x, own.CenterPoint().y);
    ui_test::PumpThroughFramework(100);
    LeftButton(true);
    EXPECT_TRUE(ui_test::PumpUntil(3000, [&] { return ::GetFocus() == owner.button.m_hWnd; }))
        << "a press in the active window did not take the focus";
    LeftButton(false);
    ui_test::PumpThroughFramework(200);
}

// --- Images ------------------------------------------------------------------------------------

TEST(PngResources, LoadingAndSizes) {
    EXPECT_EQ(GetPngSize(IDP_ABOUT_BACKGROUND), CSize(435, 445));
    EXPECT_EQ(GetPngSize(4242), CSize(0, 0));
    Gdiplus::Image* image = nullptr;
    EXPECT_FALSE(LoadPngImage(IDD_ABOUT, &image));  // exists, but not as a PNG
    HBITMAP bitmap = nullptr;
    ASSERT_TRUE(LoadPngBitmap(IDP_BUTTON_NORMAL, &bitmap));
    BITMAP info = {};
    GetObjectW(bitmap, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 77);
    DeleteObject(bitmap);
    HICON icon = nullptr;
    ASSERT_TRUE(LoadPngIcon(IDP_CHECK_CHECKED, &icon));
    DestroyIcon(icon);
    EXPECT_EQ(LoadAniCursor(1), nullptr);  // no animated cursors in the program

    // An image stays drawable long after it was loaded (its stream lives with it).
    ASSERT_TRUE(LoadPngImage(IDP_BUTTON_PRESSED, &image));
    CClientDC screen(nullptr);
    CDC memory;
    CBitmap target;
    ASSERT_TRUE(PrepareMemoryDC(CRect(0, 0, 80, 30), &screen, memory, target));
    HGDIOBJ kept = memory.GetCurrentBitmap()->m_hObject;
    PrepareMemoryDC(CRect(0, 0, 500, 500), &screen, memory, target);
    EXPECT_EQ(memory.GetCurrentBitmap()->m_hObject, kept);  // the first pair is kept
    DrawImageToDC(image, memory);
    delete image;
    EXPECT_EQ(memory.GetPixel(5, 5), RGB(0xB4, 0xCD, 0xE6));
}

// --- Re-layout ---------------------------------------------------------------------------------

class RelaidDialog : public CDialogExt {
public:
    RelaidDialog() : CDialogExt(300) {}
};

TEST(DialogExt, RelayoutGivesTemplatePixelsAndAFixedFont) {
    RelaidDialog dialog;
    ASSERT_TRUE(dialog.Create(300));
    LOGFONTW font = {};
    HFONT hfont = dialog.m_fontState.created;
    ASSERT_NE(hfont, nullptr);
    GetObjectW(hfont, sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -11);  // 8 points at 96 dpi, whatever the screen's resolution
    CClientDC dc(&dialog);
    CSize base = MeasureDialogBaseUnits(dc, hfont);
    CRect client;
    dialog.GetClientRect(&client);
    EXPECT_EQ(client.Width(), int(200 * base.cx * 0.25 + 0.5));
    EXPECT_EQ(client.Height(), int(100 * base.cy * 0.125 + 0.5));
    CRect control;
    dialog.GetDlgItem(1002)->GetWindowRect(&control);
    dialog.ScreenToClient(&control);
    EXPECT_EQ(control.left, int(80 * base.cx * 0.25 + 0.5));
    EXPECT_EQ(control.Height(), int(14 * base.cy * 0.125 + 0.5));
    EXPECT_EQ(HFONT(dialog.GetDlgItem(1002)->SendMessage(WM_GETFONT)), hfont);

    // Laying out again releases the first font before making the second.
    HFONT first = dialog.m_fontState.created;
    ScaleDialogTemplate(AfxGetResourceHandle(), dialog.m_fontState, dialog.m_hWnd, 300, 96.0);
    EXPECT_NE(dialog.m_fontState.created, nullptr);
    EXPECT_EQ(GetObjectType(first), 0u);  // deleted
    dialog.DestroyWindow();
}

TEST(DialogExt, FontsAreGivenBackWhenTheWindowIsDestroyed) {
    RelaidDialog dialog;
    ASSERT_TRUE(dialog.Create(300));
    HFONT created = dialog.m_fontState.created;
    ASSERT_NE(created, nullptr);
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.m_fontState.dialog, nullptr);
    EXPECT_EQ(GetObjectType(created), 0u);  // deleted with the window, not with the object
}

TEST(DialogExt, TemplateThatCannotBeLoadedRecordsNothing) {
    RelaidDialog dialog;
    ASSERT_TRUE(dialog.Create(300));
    ReleaseDialogFont(dialog.m_fontState);
    HFONT before = HFONT(dialog.GetDlgItem(1001)->SendMessage(WM_GETFONT));
    ScaleDialogTemplate(AfxGetResourceHandle(), dialog.m_fontState, dialog.m_hWnd, 59999, 96.0);
    EXPECT_EQ(dialog.m_fontState.dialog, nullptr);
    ReleaseDialogFont(dialog.m_fontState);  // changes nothing
    EXPECT_EQ(HFONT(dialog.GetDlgItem(1001)->SendMessage(WM_GETFONT)), before);
    dialog.DestroyWindow();
}

// A child window laid out again stays where it was in its parent's client area (the parent
// sits at 150, 120 on the screen).
TEST(DialogExt, ChildDialogKeepsItsPlaceInTheParent) {
    RelaidDialog parent;
    ASSERT_TRUE(parent.Create(300));
    parent.SetWindowPos(nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 7, 9, 30, 30,
                                 parent.m_hWnd, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    DialogFontState state;
    ScaleDialogTemplate(AfxGetResourceHandle(), state, child, 300, 96.0);
    CRect placed;
    ::GetWindowRect(child, &placed);
    parent.ScreenToClient(&placed);
    // Near where it was (the template's frame style widens it), not at its screen position.
    EXPECT_NEAR(placed.left, 7, 10);
    EXPECT_NEAR(placed.top, 9, 40);
    ReleaseDialogFont(state);
    ::DestroyWindow(child);
    parent.DestroyWindow();
}

TEST(DialogExt, MissingControlStopsTheWalk) {
    RelaidDialog dialog;
    // Created without re-layout first: remove control 1002, then lay out.
    ASSERT_TRUE(dialog.Create(300));
    ReleaseDialogFont(dialog.m_fontState);
    HFONT system_font = reinterpret_cast<HFONT>(dialog.SendMessage(WM_GETFONT));
    ::DestroyWindow(::GetDlgItem(dialog.m_hWnd, 1002));
    ScaleDialogTemplate(AfxGetResourceHandle(), dialog.m_fontState, dialog.m_hWnd, 300, 96.0);
    HFONT created = dialog.m_fontState.created;
    EXPECT_EQ(HFONT(dialog.GetDlgItem(1001)->SendMessage(WM_GETFONT)), created);
    EXPECT_EQ(HFONT(dialog.GetDlgItem(1003)->SendMessage(WM_GETFONT)), system_font);
    dialog.DestroyWindow();
}

// --- Screenshots (run by scripts/ui-screenshots.sh) ----------------------------------------------

// Shows the About box, then the two-button warning, each for CVR_SHOW_MS milliseconds.
TEST(DISABLED_Screenshot, AboutTwoButtonWarningAndSaveChangesWarning) {
    const char* env = getenv("CVR_SHOW_MS");
    DWORD ms = DWORD(atoi(env ? env : "3000"));
    CAbout about;
    ASSERT_TRUE(about.Create(IDD_ABOUT));
    about.CenterWindow();
    about.ShowWindow(SW_SHOW);
    PumpFor(ms);
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(about.m_hWnd, u"AboutBox.png"));
    about.DestroyWindow();
    CCTwoBtnWarning warning;
    warning.SetDeleteComputerMessage();
    ASSERT_TRUE(warning.Create(IDD_TWO_BUTTON_WARNING));
    warning.CenterWindow();
    warning.ShowWindow(SW_SHOW);
    PumpFor(ms);
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(warning.m_hWnd, u"TwoButtonWarning.png"));
    warning.DestroyWindow();
    CCloseWarning question;
    question.SetSaveChangesMessage();
    ASSERT_TRUE(question.Create(IDD_CLOSE_WARNING));
    question.CenterWindow();
    question.ShowWindow(SW_SHOW);
    PumpFor(ms);
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(question.m_hWnd, u"SaveChangesWarning.png"));
    question.DestroyWindow();
}

}  // namespace
