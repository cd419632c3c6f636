// The first-run wizard under Wine: pages and keys, what Accept, Decline, Close and Escape write
// and start, the licence scrolling, the language of the texts, and the program's start-up paths
// (run as a separate process beside a stand-in client that records how it was started).
#include "wine_gtest.h"
#include "test_text.h"

#include "ui_test_support.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compat/afx/afxwin.h"
#include "core/dialog_class.h"
#include "core/profile.h"
#include "res/cvrsetup_ids.h"
#include "setup/setup_app.h"
#include "setup/wizard.h"
#include "ui/png_resources.h"

namespace {

using cvrsetup::CcvrsetupDlg;
using ui_test::PumpFor;
using ui_test::SaveWindowPicture;
using ui_test::WhenModal;

// Relative to HKEY_CURRENT_USER and used by the three registry helpers below. Its last two parts
// are the names SetUp passes to SetProfileApp, so both places have to change together.
const WCHAR kKey[] = L"software\\Corvane Inc.\\Corvane Remote Client";
// Stands for "no such value". A stored 0xFFFFFFFF would read the same, so no test may write that
// number.
constexpr DWORD kNoValue = 0xFFFFFFFFu;

// A missing key, a missing value and a value of another type all come back as kNoValue, so a test
// can't tell these cases apart.
DWORD ReadValue(const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return kNoValue;
    }
    // size goes in as the room available, 4 bytes. A longer value makes the query fail, and the
    // result is kNoValue rather than a cut number.
    DWORD value = 0, size = sizeof value, type = 0;
    LONG result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_DWORD ? value : kNoValue;
}

// Creates the key when it is not there yet, which an open alone would not do. The ASSERT leaves
// just this helper, and the calling test runs on.
void WriteValue(const WCHAR* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Removes the two values and leaves the key itself. A value or key that is already missing is no
// error, so SetUp and TearDown can both call this without looking first.
void DeleteValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"FirstTimeOOBE");
        RegDeleteValueW(key, L"AllowUsageTracking");
        RegCloseKey(key);
    }
}

// Keeps the trailing separator so that a file name can be appended directly: "C:\t\a.exe" has its
// last separator at index 4, and the first 5 characters give "C:\t\". A path with no separator
// gives an empty string, since npos + 1 is 0.
std::u16string ProgramFolder() {
    WCHAR exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::u16string path = U(exe);
    return path.substr(0, path.find_last_of(u"\\/") + 1);
}

// Reads the stand-in client's log (UTF-8 lines "<command line>|<current directory>").
std::string ReadLog(const std::u16string& path) {
    HANDLE file = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // A log that does not exist yet reads as empty, which the waiting tests take to mean that no
    // client has written so far.
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    char buffer[8192] = {};
    DWORD read = 0;
    // At most 8191 bytes are read. The string is built from the count read, not from a terminator.
    ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

// The length -1 converts the terminator as well, so the buffer can be returned as a C string.
std::string Utf8(const std::u16string& text) {
    char buffer[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, W(text), -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// Waits (pumping this thread's messages through the framework) until `done` holds.
bool WaitFor(const std::function<bool()>& done, DWORD ms = 30000) {
    // The tick count wraps around, so the time left is taken as a signed difference. With end at
    // 0x10 after the wrap and the clock at 0xFFFFFFF0, the difference is 0x20, and 32 ms remain. A
    // plain comparison of the two would give up at once.
    DWORD end = GetTickCount() + ms;
    while (!done()) {
        if (int(end - GetTickCount()) <= 0) {
            return false;
        }
        // The wizard lives on this thread, so a plain sleep here would stop the very messages the
        // condition may be waiting for.
        PumpFor(20, true);
    }
    return true;
}

// The keys are posted, not sent, so that they pass through the message loop and its translation
// step, where a dialog handles Escape, Enter and the like. A sent message would go straight to the
// window procedure and miss that step.
void PostKey(HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    // The lParam has a repeat count of 1 with bits 30 and 31 set, meaning the key was down before
    // and is now being released, as Windows reports a real key-up.
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    PumpFor(150, true);
}

void Click(CWnd& button) {
    // Sent, so the button has dealt with the click on return. The pumping afterwards lets messages
    // posted in response run before the test looks at the result.
    button.SendMessage(BM_CLICK);
    PumpFor(100, true);
}

// What the screen shows of a rectangle (screen coordinates), read in one copy.
class ScreenArea {
public:
    explicit ScreenArea(const CRect& rect) : rect_(rect), pixels_(ui_test::ScreenPixels(rect)) {
        // The fixed size also keeps the index in At inside the vector when the screen could not be
        // read.
        pixels_.resize(size_t(rect.Width() * rect.Height()));  // black when it was not read
    }
    // The pixel at screen point (x, y) as red, green, blue.
    void At(int x, int y, int* r, int* g, int* b) const {
        // Pixels lie row by row from the top. In an area 10 wide with its corner at (100, 50), the
        // point (103, 52) is at 2 * 10 + 3 = 23. Nothing checks the point, so callers must stay
        // within the rectangle given to the constructor.
        uint32_t p = pixels_[size_t((y - rect_.top) * rect_.Width() + (x - rect_.left))];
        *r = int((p >> 16) & 0xFF);
        *g = int((p >> 8) & 0xFF);
        *b = int(p & 0xFF);
    }
    // The columns of `within` (screen coordinates) holding a pixel that `match`es, grouped into
    // runs that gaps wider than `gap` columns separate: each run as (first, last) column.
    std::vector<std::pair<int, int>> Runs(const CRect& within,
                                          const std::function<bool(int, int, int)>& match,
                                          int gap) const {
        // Works column by column and leaves a column at its first match, so a run tells where
        // something stands horizontally but not how much of it there is. `within` has to lie
        // inside the area that was read.
        std::vector<std::pair<int, int>> runs;
        for (int x = within.left; x < within.right; ++x) {
            bool hit = false;
            for (int y = within.top; y < within.bottom && !hit; ++y) {
                int r, g, b;
                At(x, y, &r, &g, &b);
                hit = match(r, g, b);
            }
            if (!hit) {
                continue;
            }
            // The gap is the distance between matching columns. With gap 30, columns 10, 11 and 40
            // form the run (10, 40), since 40 - 11 is 29, while a hit at column 72 starts a new
            // one. With gap 0 even neighbours stay apart, which is enough to ask whether there is
            // a match at all.
            if (!runs.empty() && x - runs.back().second <= gap) {
                runs.back().second = x;
            } else {
                runs.push_back({x, x});
            }
        }
        return runs;
    }

private:
    CRect rect_;
    std::vector<uint32_t> pixels_;
};

// All three channels must be dark, so dark text counts, while a blue such as (0x20, 0x50, 0xC0)
// does not.
bool Ink(int r, int g, int b) {
    return r < 0xB0 && g < 0xB0 && b < 0xB0;
}

// The wizard with a view of its modal loop's state.
class TestWizard : public CcvrsetupDlg {
public:
    // EndDialog marks the modal loop as finished, but the window can live on until the loop
    // returns. A valid m_hWnd alone therefore doesn't show that the wizard is still open.
    bool Ending() const { return m_bEndModal; }
};

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        SetProfileApp(ProfileApp{u"Corvane Inc.", u"Corvane Remote Client"});
        // The class has to exist before a wizard is created. Its name is also how the Program
        // tests find the window of another process.
        ASSERT_TRUE(RegisterDialogClassCopy(GetModuleHandleW(nullptr), cvrsetup::kWizardClass));
        // Values left by an earlier run would spoil the tests that expect kNoValue.
        DeleteValues();
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The letter comes from the clock, for example a tick count of 27 gives 27 % 26 = 1 and so
        // "b". Names can repeat between runs, which is why the file is deleted before use.
        log_ = U(temp) + u"cvr_stand_in_" +
               std::u16string(1, char16_t(u'a' + (GetTickCount() % 26))) + u".log";
        DeleteFileW(W(log_));
        SetEnvironmentVariableW(L"CVR_STAND_IN_LOG", W(log_));
    }
    void TearDown() override {
        DeleteValues();
        DeleteFileW(W(log_));
        SetEnvironmentVariableW(L"CVR_STAND_IN_LOG", nullptr);
    }

    // Runs the wizard modally; `steps` drive it once its loop runs. The wizard is ended when the
    // steps leave it open (a failed step). Returns the modal result.
    INT_PTR Run(const std::function<void(CcvrsetupDlg&)>& steps) {
        TestWizard wizard;
        // DoModal blocks until the dialog ends, so the steps must be registered beforehand and
        // then run from inside its loop.
        WhenModal([&] {
            PumpFor(100, true);
            steps(wizard);
            // A failed ASSERT in the steps returns from their lambda and not from the test.
            // Without this way out the wizard would stay open and DoModal would never come back.
            if (wizard.m_hWnd && !wizard.Ending()) {
                still_open_ = true;
                // The tests use -2 as the mark of a forced end, distinct from the IDCANCEL they
                // expect of an ordinary close.
                wizard.EndDialog(-2);
            }
        });
        // Runs before the steps do, although it stands below them: they start within DoModal. This
        // clears what an earlier Run in the same test left behind.
        still_open_ = false;
        return wizard.DoModal();
    }

    // Counts on a fresh wizard showing page 0, from where two moves lead to page 2, the licence.
    // The messages are sent, so both moves are done before the pumping starts.
    static void ToLicence(CcvrsetupDlg& wizard) {
        wizard.SendMessage(cvrsetup::WM_OOBE_NEXTPAGE);
        wizard.SendMessage(cvrsetup::WM_OOBE_NEXTPAGE);
        PumpFor(200, true);
    }

    // The client is a process of its own and may write well after the wizard has closed, hence the
    // wait of up to 30 seconds instead of a single look.
    bool ClientStarted() {
        return WaitFor([&] { return !ReadLog(log_).empty(); });
    }

    std::u16string log_;
    bool still_open_ = false;
};

// The program's manifest (this test program carries the wizard's resources): the invoker's
// level, no UI access and no common-controls version.
TEST(SetupResources, TheManifestAsksForTheInvokersLevelOnly) {
    // The process's manifest: id 1 of type 24 (RT_MANIFEST).
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    HGLOBAL loaded = LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    // A resource has no terminator, so its length has to come from SizeofResource.
    const std::string text(static_cast<const char*>(LockResource(loaded)),
                           SizeofResource(nullptr, found));
    // Compared as literal text: another order of attributes or other spacing in the manifest fails
    // here even if the meaning is the same.
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Common-Controls"), std::string::npos) << text;
    EXPECT_EQ(text.find("<dependency"), std::string::npos) << text;
}

TEST_F(Wizard, OpensCentredOnTheWelcomePageWithGoFocused) {
    Run([&](CcvrsetupDlg& wizard) {
        CRect window, area;
        wizard.GetWindowRect(&window);
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        EXPECT_EQ(window.Width(), 666);
        EXPECT_EQ(window.Height(), 436);
        // On a work area 1280 wide starting at 0, the left edge belongs at (1280 - 666) / 2 = 307.
        // One pixel either way is allowed for rounding.
        EXPECT_LE(abs(window.left - (area.left + (area.Width() - 666) / 2)), 1);
        EXPECT_LE(abs(window.top - (area.top + (area.Height() - 436) / 2)), 1);
        WCHAR name[64] = {};
        GetClassNameW(wizard.m_hWnd, name, 64);
        EXPECT_EQ(U(name), U(cvrsetup::kWizardClass));
        EXPECT_EQ(wizard.CurrentPage(), 0);
        EXPECT_EQ(wizard.PageCount(), 3);
        EXPECT_TRUE(wizard.m_tutorDlg.IsWindowVisible());
        EXPECT_FALSE(wizard.m_educationDlg.IsWindowVisible());
        EXPECT_EQ(GetFocus(), wizard.m_tutorDlg.m_btnGo.m_hWnd);
        CRect page;
        wizard.m_tutorDlg.GetWindowRect(&page);
        wizard.ScreenToClient(&page);
        // The page begins below a strip of 30 pixels. Its lower edge at 440 lies beyond the
        // window's height of 436, so the bottom of the page is cut off by the frame.
        EXPECT_EQ(page, CRect(0, 30, 660, 440));
        // The steps must end the wizard themselves, or Run sets still_open_ and the check below
        // fails.
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_FALSE(still_open_);
}

TEST_F(Wizard, ButtonsAndKeysMoveForwardThroughThePages) {
    // Each step acts on the page shown and names the page expected afterwards (-1: closed).
    struct Step {
        const char* what;
        std::function<void(CcvrsetupDlg&)> act;
        int page;
    };
    // The focus is looked up when the step runs, not when the table is built, because each page
    // change can move it to another control.
    auto focus_key = [](WPARAM key) { return [key](CcvrsetupDlg&) { PostKey(GetFocus(), key); }; };
    const std::vector<std::vector<Step>> runs = {
        {{"GO", [](CcvrsetupDlg& w) { Click(w.m_tutorDlg.m_btnGo); }, 1},
         {"Next", [](CcvrsetupDlg& w) { Click(w.m_educationDlg.m_btnNext); }, 2},
         {"next on the last page",
          [](CcvrsetupDlg& w) { w.SendMessage(cvrsetup::WM_OOBE_NEXTPAGE); }, 2},
         {"Escape on the licence", focus_key(VK_ESCAPE), -1}},
        {{"Escape on the welcome page", focus_key(VK_ESCAPE), 0},
         {"Enter on GO", focus_key(VK_RETURN), 1},
         {"Enter on the how-to page", focus_key(VK_RETURN), 2},
         {"frame OK on the licence", [](CcvrsetupDlg& w) { w.SendMessage(WM_COMMAND, IDOK); }, -1}},
        {{"Space on GO", focus_key(VK_SPACE), 1},
         {"frame OK on the how-to page", [](CcvrsetupDlg& w) { w.SendMessage(WM_COMMAND, IDOK); },
          2}},
        {{"GO", [](CcvrsetupDlg& w) { Click(w.m_tutorDlg.m_btnGo); }, 1},
         {"Escape on the how-to page", focus_key(VK_ESCAPE), -1}},
    };
    for (const auto& run : runs) {
        INT_PTR result = Run([&](CcvrsetupDlg& wizard) {
            for (const Step& step : run) {
                step.act(wizard);
                PumpFor(100, true);
                if (step.page < 0) {
                    // The cast holds because Run creates a TestWizard. Returning here also skips
                    // the close message below, which is meant for runs that leave the wizard open.
                    EXPECT_TRUE(static_cast<TestWizard&>(wizard).Ending()) << step.what;
                    return;
                }
                EXPECT_EQ(wizard.CurrentPage(), step.page) << step.what;
            }
            wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
        });
        EXPECT_FALSE(still_open_);
        EXPECT_NE(result, -2);
    }
    // Checked once after all the runs. Two of them leave from the licence page, by Escape and by
    // the frame's OK, so neither of these counts as accepting.
    EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), kNoValue);
    EXPECT_EQ(ReadValue(L"AllowUsageTracking"), kNoValue);
}

TEST_F(Wizard, WithoutTheLicencePageNextKeepsTheHowToPage) {
    CcvrsetupDlg wizard;
    // Has to be set before DoModal, so this test makes its own wizard instead of using Run. It
    // thereby lacks Run's forced end: the steps use EXPECT throughout, because an ASSERT could
    // return before the close message and leave DoModal waiting.
    wizard.m_bShowEula = 0;
    WhenModal([&] {
        PumpFor(100, true);
        Click(wizard.m_tutorDlg.m_btnGo);
        Click(wizard.m_educationDlg.m_btnNext);
        EXPECT_EQ(wizard.CurrentPage(), 1);
        wizard.SendMessage(WM_COMMAND, IDOK);  // the frame's OK only moves on
        EXPECT_EQ(wizard.CurrentPage(), 1);
        EXPECT_TRUE(wizard.IsWindowVisible());
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
}

TEST_F(Wizard, AcceptWritesTheUsageChoiceStartsTheClientAndEndsTheFirstRun) {
    struct Case {
        const char* what;
        bool clear_usage;
        std::function<void(cvrsetup::CEulaDialog&)> accept;
    } cases[] = {
        {"Accept clicked", false, [](cvrsetup::CEulaDialog& p) { Click(p.m_btnAccept); }},
        {"Accept with the box cleared", true,
         [](cvrsetup::CEulaDialog& p) { Click(p.m_btnAccept); }},
        {"Enter on Accept", false,
         [](cvrsetup::CEulaDialog& p) {
             p.m_btnAccept.SetFocus();
             PostKey(p.m_btnAccept.m_hWnd, VK_RETURN);
         }},
        {"Enter on the check box", true,
         [](cvrsetup::CEulaDialog& p) {
             // Enter on the box has to accept without toggling it. The box was cleared before, so
             // a toggle on the way would store 1 instead of the expected 0.
             p.m_chkUsage.SetFocus();
             PostKey(p.m_chkUsage.m_hWnd, VK_RETURN);
         }},
    };
    WCHAR here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    for (const Case& c : cases) {
        // Each case starts from nothing. Otherwise the values and the log line of the case before
        // would let a failing one pass.
        DeleteValues();
        DeleteFileW(W(log_));
        Run([&](CcvrsetupDlg& wizard) {
            ToLicence(wizard);
            ASSERT_EQ(wizard.CurrentPage(), 2);
            cvrsetup::CEulaDialog& page = wizard.m_eulaDlg;
            EXPECT_TRUE(page.m_chkUsage.GetCheck()) << "checked unless the user clears it";
            if (c.clear_usage) {
                RECT box;
                page.m_chkUsage.GetClientRect(&box);
                // Press and release are sent straight to the box at a point inside it, so the real
                // mouse pointer plays no part.
                page.m_chkUsage.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                page.m_chkUsage.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                PumpFor(50, true);
                EXPECT_FALSE(page.m_chkUsage.GetCheck());
            }
            c.accept(page);
        });
        EXPECT_FALSE(still_open_) << c.what;
        // The stored number follows the box: 1 when it stayed checked, 0 when it was cleared.
        EXPECT_EQ(ReadValue(L"AllowUsageTracking"), c.clear_usage ? 0u : 1u) << c.what;
        EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), 0u) << c.what;
        ASSERT_TRUE(ClientStarted()) << c.what << ": the stand-in client wrote nothing";
        EXPECT_EQ(ReadLog(log_), "-f|" + Utf8(U(here)) + "\n") << c.what;
    }
}

TEST_F(Wizard, DeclineCloseAndEscapeWriteNothingAndStartNothing) {
    struct Case {
        const char* what;
        std::function<void(CcvrsetupDlg&)> leave;
    } cases[] = {
        {"Decline clicked", [](CcvrsetupDlg& w) { Click(w.m_eulaDlg.m_btnDecline); }},
        {"Enter on Decline",
         [](CcvrsetupDlg& w) {
             w.m_eulaDlg.m_btnDecline.SetFocus();
             PostKey(w.m_eulaDlg.m_btnDecline.m_hWnd, VK_RETURN);
         }},
        {"Escape", [](CcvrsetupDlg&) { PostKey(GetFocus(), VK_ESCAPE); }},
        {"Close caption button", [](CcvrsetupDlg& w) { Click(w.m_btnClose); }},
    };
    // Nothing is reset between the cases, as none may write. A value or log line left by one of
    // them still shows in the checks that follow.
    for (const Case& c : cases) {
        INT_PTR result = Run([&](CcvrsetupDlg& wizard) {
            ToLicence(wizard);
            c.leave(wizard);
        });
        EXPECT_FALSE(still_open_) << c.what;
        EXPECT_EQ(result, IDCANCEL) << c.what;
        EXPECT_EQ(ReadValue(L"AllowUsageTracking"), kNoValue) << c.what;
        EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), kNoValue) << c.what;
    }
    // A client start would have been complete before the wizard closed; give a started client a
    // moment to write its line all the same.
    EXPECT_FALSE(WaitFor([&] { return !ReadLog(log_).empty(); }, 1500));
}

TEST_F(Wizard, CloseCaptionButtonSitsTopRightAndClosesLikeDecline) {
    INT_PTR result = Run([&](CcvrsetupDlg& wizard) {
        CRect close;
        wizard.m_btnClose.GetWindowRect(&close);
        wizard.ScreenToClient(&close);
        EXPECT_EQ(close, CRect(630, 10, 640, 20));
        EXPECT_FALSE(wizard.m_btnMinimize.IsWindowVisible());
        // A press in the drag strip outside the button moves the window with the mouse.
        CRect before;
        wizard.GetWindowRect(&before);
        CPoint start(100, 10), end(140, 30);
        // Both points are converted before the drag begins. Once the window has moved, the same
        // client coordinates would give other screen points.
        wizard.ClientToScreen(&start);
        wizard.ClientToScreen(&end);
        // The messages go directly to PreTranslateMessage, so no real mouse is needed. Each
        // carries the client position in lParam and the screen position in its point, as a message
        // from the queue would.
        MSG down = {wizard.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 10), 0, start};
        wizard.PreTranslateMessage(&down);
        MSG move = {wizard.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(140, 30), 0, end};
        wizard.PreTranslateMessage(&move);
        MSG up = {wizard.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(140, 30), 0, end};
        wizard.PreTranslateMessage(&up);
        CRect after;
        wizard.GetWindowRect(&after);
        // The window moves by what the pointer moved: 140 - 100 = 40 across and 30 - 10 = 20 down,
        // with its width unchanged.
        EXPECT_EQ(after.left - before.left, 40);
        EXPECT_EQ(after.top - before.top, 20);
        EXPECT_EQ(after.Width(), 666);
        Click(wizard.m_btnClose);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), kNoValue);
}

TEST_F(Wizard, LicenceScrollsBySliderKeysAndWheelAndTheSliderFollows) {
    Run([&](CcvrsetupDlg& wizard) {
        ToLicence(wizard);
        cvrsetup::CEulaDialog& page = wizard.m_eulaDlg;
        cvrsetup::CCustomEdit& text = page.m_editLicence;
        CSliderCtrl& slider = page.m_slider;
        ASSERT_GT(text.m_nVisibleLines, 3);
        ASSERT_GT(text.m_nTotalLines, text.m_nVisibleLines);
        const int maximum = slider.GetRangeMax();
        // The slider's position is the first visible line. With 200 lines of which 20 fit, the
        // last position is 180, and the end of the text then fills the view.
        EXPECT_EQ(maximum, text.m_nTotalLines - text.m_nVisibleLines);
        EXPECT_EQ(slider.GetPos(), 0);
        EXPECT_EQ(text.m_nFirstVisibleLine, 0);

        // The slider moved by the mouse: the text follows once the slider paints.
        slider.SetPos(5);
        EXPECT_TRUE(WaitFor([&] { return text.m_nFirstVisibleLine == 5; }, 5000))
            << "the text stayed at line " << text.m_nFirstVisibleLine;
        EXPECT_GT(text.LineHeight(), 5.0f);

        struct Key {
            WPARAM key;
            int expected;
        } keys[] = {
            {VK_DOWN, 6},
            {VK_NEXT, 6 + text.m_nVisibleLines - 1},
            {VK_UP, 6 + text.m_nVisibleLines - 2},
            {VK_END, maximum},
            {VK_HOME, 0},
        };
        // With the focus on the check box, the keys reach the licence although neither the text
        // nor the slider holds the focus.
        page.m_chkUsage.SetFocus();
        for (const Key& k : keys) {
            PostKey(GetFocus(), k.key);
            EXPECT_EQ(slider.GetPos(), k.expected) << "key " << k.key;
            EXPECT_EQ(text.m_nFirstVisibleLine, k.expected) << "key " << k.key;
        }
        // The keys scroll the text; they do not move the focus or toggle the box.
        EXPECT_EQ(GetFocus(), page.m_chkUsage.m_hWnd);
        EXPECT_TRUE(page.m_chkUsage.GetCheck());

        // The wheel distance is the high word of wParam. One notch towards the user, -120, moves
        // three lines down.
        PostMessageW(GetFocus(), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 0);
        PumpFor(100, true);
        EXPECT_EQ(slider.GetPos(), 3);
        EXPECT_EQ(text.m_nFirstVisibleLine, 3);
        PostMessageW(GetFocus(), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(240)), 0);
        PumpFor(100, true);
        EXPECT_EQ(slider.GetPos(), 0);

        // The slider hands the keyboard focus straight back.
        slider.SetFocus();
        EXPECT_EQ(GetFocus(), page.m_chkUsage.m_hWnd);
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_FALSE(still_open_);
}

// Each step's title and note stand centred under the step's circle, as the screen shows them.
TEST_F(Wizard, HowToStepLabelsStandCentredUnderTheirCircles) {
    Run([&](CcvrsetupDlg& wizard) {
        wizard.ShowPage(1);
        // The pixels come from the screen itself, so another window in front would be read in
        // place of the wizard.
        wizard.SetForegroundWindow();
        wizard.RedrawWindow(nullptr, nullptr,
                            RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        PumpFor(300, true);
        cvrsetup::CEducationDialog& page = wizard.m_educationDlg;
        CRect area;
        page.GetWindowRect(&area);
        // One picture of the entire page serves both circles and labels, so their columns are
        // compared at the same moment.
        ScreenArea screen(area);
        // The circles: rings in the accent colour across the picture's circle row.
        CRect picture;
        page.m_picture.GetWindowRect(&picture);
        CRect circle_row(picture.left + 2, picture.top + 130, picture.right - 2, picture.top + 150);
        // Accent means little red and clearly more blue: (0x20, any, 0xC0) passes, as 0xC0 is
        // above 0x20 + 0x30 = 0x50. A grey fails because its red and blue are equal.
        auto accent = [](int r, int, int b) { return r < 0x60 && b > 0x70 && b > r + 0x30; };
        // The gap of 30 joins the two sides of a ring where the strip crosses its hollow middle,
        // while wider spaces keep neighbouring circles apart.
        auto circles = screen.Runs(circle_row, accent, 30);
        ASSERT_EQ(circles.size(), 6u) << "circles found in the picture";
        for (int k = 0; k < 6; ++k) {
            // First plus last column is twice the centre, which keeps half pixels in whole
            // numbers: a run from 100 to 121 gives 221 for a centre of 110.5.
            const int circle = circles[size_t(k)].first + circles[size_t(k)].second;  // twice
            for (ChildStatic* label : {&page.m_stepTitles[k], &page.m_stepNotes[k]}) {
                CRect rect;
                label->GetWindowRect(&rect);
                ::IntersectRect(&rect, &rect, &area);
                // A gap this wide joins letters and words into one run, so its ends are the outer
                // edges of the label's text.
                auto ink = screen.Runs(rect, Ink, 1000);
                ASSERT_EQ(ink.size(), 1u) << "step " << k + 1 << ": no text seen";
                const int text = ink[0].first + ink[0].second;
                // Both sums are doubled, so 2 * 3 allows the centres to differ by 3 pixels.
                EXPECT_LE(std::abs(text - circle), 2 * 3)
                    << "step " << k + 1 << ": text centred at " << text / 2.0 << ", circle at "
                    << circle / 2.0;
            }
        }
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_FALSE(still_open_);
}

// The licence view shows whole lines only: below the last line that fits whole, the view is
// empty (no line cut in half), at the top as at the end of the text, where the text's last line
// is the last one shown.
TEST_F(Wizard, LicenceViewShowsNoLineCutInHalf) {
    Run([&](CcvrsetupDlg& wizard) {
        ToLicence(wizard);
        wizard.SetForegroundWindow();
        cvrsetup::CEulaDialog& page = wizard.m_eulaDlg;
        cvrsetup::CCustomEdit& text = page.m_editLicence;
        // The first and last positions are tested, since a cut line could appear at either.
        for (int position : {0, page.m_slider.GetRangeMax()}) {
            page.ScrollTo(position);
            text.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            PumpFor(200, true);
            ASSERT_GT(text.LineHeight(), 5.0f);
            CRect view;
            text.GetWindowRect(&view);
            // In a view 250 high with lines of 16.5, 15 lines fit whole. They end int(247.5) = 247
            // rows down, and the 3 rows left must stay empty.
            const int whole = int(float(view.Height()) / text.LineHeight());
            const int bottom = view.top + int(float(whole) * text.LineHeight());
            // Without spare rows there would be nothing to check, and the test would pass without
            // proving anything.
            ASSERT_LT(bottom, view.bottom) << "the view is a whole number of lines high";
            ScreenArea screen(view);
            // Starts one row further down, as the line height is a fraction and the edge of the
            // last line may be rounded either way.
            auto below = screen.Runs(CRect(view.left, bottom + 1, view.right, view.bottom), Ink, 0);
            EXPECT_TRUE(below.empty()) << "position " << position << ": ink in the "
                                       << view.bottom - bottom << " rows below the last line";
            // Looks at the band of the last whole line. An empty view would pass the check above,
            // so this makes sure that text really reaches down to there.
            auto last = screen.Runs(
                CRect(view.left, bottom - int(text.LineHeight()), view.right, bottom), Ink, 1000);
            EXPECT_FALSE(last.empty())
                << "position " << position << ": the last line is empty"
                << " (rows " << bottom - int(text.LineHeight()) << " to " << bottom << " of "
                << view.top << " to " << view.bottom << ", line " << text.LineHeight() << ")";
            EXPECT_LE(text.m_nVisibleLines, whole) << "the slider's range counts a cut line";
        }
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_FALSE(still_open_);
}

// The slider shows a track along its length and a thumb of one length wherever it stands: at
// the top as halfway down and at the end.
TEST_F(Wizard, LicenceSliderShowsItsTrackAndAWholeThumbEverywhere) {
    Run([&](CcvrsetupDlg& wizard) {
        ToLicence(wizard);
        wizard.SetForegroundWindow();
        cvrsetup::CEulaDialog& page = wizard.m_eulaDlg;
        const int maximum = page.m_slider.GetRangeMax();
        // Keeps the halfway position well away from both ends, so that its thumb can serve as the
        // measure for the other two.
        ASSERT_GT(maximum, 10);
        auto accent = [](int r, int, int b) { return r < 0x60 && b > 0x70 && b > r + 0x30; };
        auto track = [](int r, int g, int b) {
            return r >= 0xB0 && r <= 0xE0 && g >= 0xB0 && g <= 0xE8 && b >= 0xC0 && b <= 0xF0;
        };
        std::vector<int> lengths;
        // As the page first painted itself (no position set yet), then halfway and at the end.
        for (int position : {0, maximum / 2, maximum}) {
            // Position 0 is left as first painted. Scrolling there would force a redraw and could
            // hide a fault of the first painting.
            if (position > 0) {
                page.ScrollTo(position);
                page.RedrawWindow(nullptr, nullptr,
                                  RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            }
            PumpFor(200, true);
            CRect slider;
            page.m_slider.GetWindowRect(&slider);
            ScreenArea screen(slider);
            int thumb_rows = 0, track_rows = 0;
            for (int y = slider.top; y < slider.bottom; ++y) {
                bool thumb = false, rail = false;
                for (int x = slider.left; x < slider.right; ++x) {
                    int r, g, b;
                    screen.At(x, y, &r, &g, &b);
                    thumb = thumb || accent(r, g, b);
                    rail = rail || track(r, g, b);
                }
                thumb_rows += thumb;
                // A row showing both colours counts for the thumb alone, so the two sums never
                // share a row.
                track_rows += rail && !thumb;
            }
            EXPECT_GT(thumb_rows, 8) << "position " << position;
            EXPECT_GT(track_rows, slider.Height() / 2) << "position " << position << ": no track";
            lengths.push_back(thumb_rows);
        }
        // A thumb cut off at either end of the track would cover fewer rows than the one halfway
        // down.
        EXPECT_EQ(lengths[0], lengths[1]) << "the thumb at the top against halfway";
        EXPECT_EQ(lengths[2], lengths[1]) << "the thumb at the end against halfway";
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_FALSE(still_open_);
}

TEST_F(Wizard, ButtonsShowTheFocusedPictureAndTheCheckBoxCountsDoubleClicks) {
    Run([&](CcvrsetupDlg& wizard) {
        ToLicence(wizard);
        cvrsetup::CEulaDialog& page = wizard.m_eulaDlg;
        page.m_btnAccept.SetFocus();
        // Both buttons are painted now, so that the slots asked for below belong to the new focus.
        page.m_btnAccept.UpdateWindow();
        page.m_btnDecline.UpdateWindow();
        PumpFor(100, true);
        // Of the slots seen in this test, 3 goes with the focused button, 1 with one that has no
        // focus and 4 with a disabled one.
        EXPECT_EQ(page.m_btnAccept.ShownSlot(), 3);
        EXPECT_EQ(page.m_btnDecline.ShownSlot(), 1);
        page.m_btnDecline.EnableWindow(FALSE);
        page.m_btnDecline.UpdateWindow();
        PumpFor(50, true);
        EXPECT_EQ(page.m_btnDecline.ShownSlot(), 4);
        page.m_btnDecline.EnableWindow(TRUE);

        // A double click is two clicks: the box ends where it began.
        auto& box = page.m_chkUsage;
        ASSERT_TRUE(box.GetCheck());
        EXPECT_EQ(box.DrawState(), 0);
        // Windows reports the second press of a double click as WM_LBUTTONDBLCLK, not as another
        // WM_LBUTTONDOWN. A box that ignored it would toggle once and end unchecked.
        for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) {
            PostMessageW(box.m_hWnd, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON,
                         MAKELPARAM(5, 5));
        }
        PumpFor(150, true);
        EXPECT_TRUE(box.GetCheck());
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
    EXPECT_FALSE(still_open_);
}

TEST_F(Wizard, TextsFollowTheThreadsUiLanguage) {
    LANGID before = GetThreadUILanguage();
    struct Case {
        LANGID language;
        const WCHAR* go;
        const WCHAR* accept;
    } cases[] = {
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), L"Los", L"Annehmen"},
        {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), L"Go", L"Accept"},
    };
    for (const Case& c : cases) {
        // The resource lookup follows the thread's language (Wine reads its locale, Windows its
        // UI language): both are switched.
        SetThreadUILanguage(c.language);
        // Both switches come before Run, because the wizard takes its captions from the resources
        // while it is being created.
        SetThreadLocale(MAKELCID(c.language, SORT_DEFAULT));
        Run([&](CcvrsetupDlg& wizard) {
            EXPECT_EQ(U(wizard.m_tutorDlg.m_btnGo.m_strCaption), U(c.go));
            // The licence page is never shown here, so its caption must be loaded when the wizard
            // opens and not on the first visit.
            EXPECT_EQ(U(wizard.m_eulaDlg.m_btnAccept.m_strCaption), U(c.accept));
            wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
        });
    }
    LCID locale = GetThreadLocale();
    SetThreadUILanguage(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
    CString welcome;
    welcome.LoadString(IDS_SETUP_WELCOME);
    // The comparison covers the first 36 characters, exactly the length of the expected text, and
    // leaves the rest of the string free to change.
    EXPECT_EQ(U(welcome).substr(0, 36), u"Mit Corvane Remote erreichen Sie Ihr");
    SetThreadUILanguage(before);
    SetThreadLocale(locale);
}

// --- Screenshots (scripts/setup-screenshots.sh) -------------------------------------------------

// Pictures of the three pages and of the licence scrolled halfway, into CVR_SCREENSHOT_DIR.
TEST_F(Wizard, DISABLED_Screenshots) {
    WCHAR folder[MAX_PATH] = {};
    // The DISABLED_ prefix keeps the test out of ordinary runs. Started on request without the
    // folder variable, it stops here before a window opens.
    ASSERT_TRUE(GetEnvironmentVariableW(L"CVR_SCREENSHOT_DIR", folder, MAX_PATH));
    std::u16string out = U(folder) + u"\\";
    Run([&](CcvrsetupDlg& wizard) {
        wizard.SetForegroundWindow();
        auto shoot = [&](const char16_t* name) {
            // Redraws the wizard and its children at once, then leaves half a second for the
            // picture to settle before it is saved.
            wizard.RedrawWindow(nullptr, nullptr,
                                RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            PumpFor(500, true);
            EXPECT_TRUE(SaveWindowPicture(wizard.m_hWnd, out + name)) << Utf8(name);
        };
        shoot(u"SetupWelcome.png");
        wizard.ShowPage(1);
        shoot(u"SetupHowTo.png");
        wizard.ShowPage(2);
        shoot(u"SetupLicence.png");
        wizard.m_eulaDlg.ScrollTo(wizard.m_eulaDlg.m_slider.GetRangeMax() / 2);
        shoot(u"SetupLicenceHalfway.png");
        wizard.SendMessage(cvrsetup::WM_OOBE_CLOSE);
    });
}

// --- The program itself -----------------------------------------------------------------------

class Program : public Wizard {
protected:
    // Starts the setup program beside this test (with the stand-in client) in `directory`.
    HANDLE Start(const std::u16string& directory) {
        std::u16string program = ProgramFolder() + u"cvrsetup.exe.so";
        // Quoted because the folder may contain blanks, and CreateProcessW takes the program's
        // name from the command line when its first argument is null.
        std::u16string command = u"\"" + program + u"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write into the command line it is given. The local string provides a
        // buffer of its own, so casting the const away is allowed here.
        if (!CreateProcessW(nullptr, const_cast<WCHAR*>(W(command)), nullptr, nullptr, FALSE, 0,
                            nullptr, W(directory), &startup, &process)) {
            return nullptr;
        }
        CloseHandle(process.hThread);
        // The caller owns this handle and has to close it. A failed start gives null instead.
        return process.hProcess;
    }
    static bool Ended(HANDLE process, DWORD ms = 60000) {
        // False means the time ran out. The process is then left running, not ended.
        return WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    }
    static HWND WaitForWizard() {
        HWND found = nullptr;
        // Searches by class name across processes, so a wizard left open by an earlier case would
        // be found as well. Each case therefore waits for its program to end before the next
        // begins.
        WaitFor([&] { return (found = FindWindowW(cvrsetup::kWizardClass, nullptr)) != nullptr; },
                60000);
        return found;
    }
    std::u16string TempFolder() {
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        std::u16string path = U(temp);
        // GetTempPathW ends its path with a separator, while the current directory the client logs
        // has none. "C:\Temp\" becomes "C:\Temp", and the two texts can be compared.
        while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) {
            path.pop_back();
        }
        return path;
    }
};

TEST_F(Program, CompletedFirstRunStartsOnlyTheClient) {
    // 0 marks the first run as done, the same value that accepting the licence stores.
    WriteValue(L"FirstTimeOOBE", 0);
    // Started elsewhere: the client is found beside the program, and inherits its folder.
    std::u16string elsewhere = TempFolder();
    HANDLE process = Start(elsewhere);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(Ended(process)) << "a window kept the program open";
    CloseHandle(process);
    // The setup program may end before the client it started has written its line, so its end
    // alone proves nothing about the client.
    ASSERT_TRUE(ClientStarted());
    EXPECT_EQ(ReadLog(log_), "-f|" + Utf8(elsewhere) + "\n");
    EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), 0u);
    EXPECT_EQ(ReadValue(L"AllowUsageTracking"), kNoValue);
}

TEST_F(Program, FirstRunShowsTheWizardAndASecondStartTouchesNothing) {
    struct Case {
        DWORD value;  // kNoValue: missing
    } cases[] = {{kNoValue}, {1}, {5}};
    // A missing value, 1 and 5 all bring up the wizard, so a number other than the 0 stored by
    // accepting does not count as a finished first run.
    for (const Case& c : cases) {
        DeleteValues();
        if (c.value != kNoValue) {
            WriteValue(L"FirstTimeOOBE", c.value);
        }
        HANDLE first = Start(ProgramFolder());
        ASSERT_NE(first, nullptr);
        HWND wizard = WaitForWizard();
        ASSERT_NE(wizard, nullptr) << "no wizard for FirstTimeOOBE " << c.value;
        if (c.value == kNoValue) {
            // A second start while the wizard is open ends without reading or writing anything.
            HANDLE second = Start(ProgramFolder());
            ASSERT_NE(second, nullptr);
            EXPECT_TRUE(Ended(second));
            CloseHandle(second);
            // The second start has ended by now, and the first one's wizard must have survived it.
            EXPECT_TRUE(IsWindow(wizard));
            EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), kNoValue);
        }
        // Posted, because the wizard belongs to another process and the test should not block on
        // it. The wait for the program's end follows.
        PostMessageW(wizard, cvrsetup::WM_OOBE_CLOSE, 0, 0);
        EXPECT_TRUE(Ended(first));
        CloseHandle(first);
        // Closing leaves the value as the case set it. For the first case c.value is kNoValue,
        // which is also what ReadValue returns for a missing value.
        EXPECT_EQ(ReadValue(L"FirstTimeOOBE"), c.value);
        EXPECT_EQ(ReadValue(L"AllowUsageTracking"), kNoValue);
    }
    // SetUp deleted the log and no case clears it, so a line from one of the four starts above
    // would still be here.
    EXPECT_TRUE(ReadLog(log_).empty());
}

}  // namespace
