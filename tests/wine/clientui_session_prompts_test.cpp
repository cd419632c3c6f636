// The session window's own prompts as the program shows them (SessionPrompts, the real
// ISessionPrompts): the one-button warning, the reconnect question with both answers and its
// close box, and the Print Screen question. Each is answered the way a user answers it, with its
// buttons; CVR_SCREENSHOT_DIR gets a picture of each (scripts/ui-screenshots.sh).
#include "wine_gtest.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "clientui/session_prompts.h"
#include "remote/client_app.h"
#include "res/cvrwinclt_ids.h"
#include "res/ui_toolkit_ids.h"
#include "test_text.h"
#include "ui/dialog_ext.h"
#include "ui/text_static.h"
#include "ui_test_support.h"

using namespace ui_test;

namespace {

// What a prompt showed while it was open.
struct Seen {
    bool found = false;
    std::u16string title;
    std::u16string text;
    CRect rect;
};

// Looks at the open prompt captioned `caption` (a window of this process), reads its title, the
// text of its label `labelId` and its place, saves a picture as `picture` when asked, and clicks
// its button `buttonId` (0: its close box instead).
void AnswerOpenPrompt(const WCHAR* caption, int labelId, const char16_t* picture, int buttonId,
                      Seen* seen) {
    WhenModal([=] {
        HWND prompt = FindOwnWindow(caption);
        if (!prompt) {
            return;  // the modal run is ended by the test's bound below
        }
        seen->found = true;
        WCHAR title[128] = {};
        GetWindowTextW(prompt, title, 128);
        seen->title = U(title);
        CWnd* label = CWnd::FromHandle(GetDlgItem(prompt, labelId));
        if (auto* text = dynamic_cast<CCustomStatic*>(label)) {
            seen->text = U(text->m_strText);
        }
        GetWindowRect(prompt, &seen->rect);
        if (picture) {
            EXPECT_TRUE(SaveWindowPictureIfAsked(prompt, picture));
        }
        if (buttonId != 0) {
            PostMessageW(GetDlgItem(prompt, buttonId), BM_CLICK, 0, 0);
        } else {
            PostMessageW(prompt, WM_CLOSE, 0, 0);
        }
    });
}

class SessionPromptsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { RegisterWindowClasses(GetModuleHandleW(nullptr)); }
    void SetUp() override {
        // The session window the prompts belong to, where a session window stands.
        ASSERT_TRUE(owner_.CreateEx(0, L"Static", L"", WS_POPUP | WS_VISIBLE,
                                    CRect(60, 40, 700, 520), nullptr, 0));
        PumpFor(50);
    }
    void TearDown() override {
        if (owner_.m_hWnd) {
            owner_.DestroyWindow();
        }
    }
    // A bound for a prompt that never gets its answer: closes whatever modal window is open.
    static void CALLBACK Bound(HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        HWND active = GetActiveWindow();
        if (active) {
            PostMessageW(active, WM_CLOSE, 0, 0);
        }
    }
    UINT_PTR StartBound() { return SetTimer(nullptr, 0, 20000, Bound); }

    CWnd owner_;
    SessionPrompts prompts_;
};

// A failure the session window reports opens the warning over the window with the failure's
// text (a short one and the longest); its OK button closes it. (Which failure shows which text
// is the session window test's.)
TEST_F(SessionPromptsTest, WarningShowsTheFailureOverTheWindowAndClosesWithOk) {
    const UINT failures[] = {IDS_CANNOT_CONNECT, IDS_SERVER_BUSY};
    for (UINT id : failures) {
        SCOPED_TRACE(id);
        Seen seen;
        AnswerOpenPrompt(L"Warning", IDC_WARNING_TEXT,
                         id == IDS_CANNOT_CONNECT ? u"SessionWarning.png" : nullptr, IDC_WARNING_OK,
                         &seen);
        const UINT_PTR bound = StartBound();
        const DWORD start = GetTickCount();
        prompts_.ShowWarning(&owner_, id);
        KillTimer(nullptr, bound);
        ASSERT_TRUE(seen.found) << "no warning";
        EXPECT_LT(GetTickCount() - start, 15000u) << "closed by the bound, not by its button";
        EXPECT_EQ(seen.title, U(LoadText(IDS_WARNING)));
        EXPECT_EQ(seen.text, U(LoadText(id)));
        CRect over;
        owner_.GetWindowRect(&over);
        EXPECT_LE(std::abs(seen.rect.CenterPoint().x - over.CenterPoint().x), 1);
        EXPECT_LE(std::abs(seen.rect.CenterPoint().y - over.CenterPoint().y), 1);
    }
}

// The question after a failed reconnect: "Try again" says yes, "Go back" and the close box say
// no.
TEST_F(SessionPromptsTest, ReconnectQuestionTryAgainGoBackAndClose) {
    const struct Case {
        const char* what;
        int button;  // 0: the close box
        bool again;
        const char16_t* picture;
    } cases[] = {
        {"Try again", IDC_RECONNECT_TRY_AGAIN, true, u"ReconnectQuestion.png"},
        {"Go back", IDC_RECONNECT_GO_BACK, false, nullptr},
        {"the close box", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        AnswerOpenPrompt(L"Warning", IDC_RECONNECT_TEXT, c.picture, c.button, &seen);
        const UINT_PTR bound = StartBound();
        const DWORD start = GetTickCount();
        const bool again = prompts_.AskReconnect(&owner_);
        KillTimer(nullptr, bound);
        ASSERT_TRUE(seen.found) << "no question";
        EXPECT_LT(GetTickCount() - start, 15000u) << "closed by the bound, not by the answer";
        EXPECT_EQ(again, c.again);
        EXPECT_EQ(seen.text, U(LoadText(IDS_UNABLE_TO_RECONNECT)));
    }
}

// The Print Screen question opens near the middle of the screen with its text; "Remote computer"
// answers 1. (Its other answers, reached with real key presses in a session, are the session
// input test's.)
TEST_F(SessionPromptsTest, PrintScreenQuestionOpensWithItsTextAndAnswers) {
    const struct Case {
        const char* what;
        int button;
        int answer;
        const char16_t* picture;
    } cases[] = {
        {"Remote computer", IDOK, 1, u"PrintScreenQuestion.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        AnswerOpenPrompt(L"Capture Screen", IDC_PRINT_QUESTION, c.picture, c.button, &seen);
        const UINT_PTR bound = StartBound();
        const int answer = prompts_.AskPrintScreen();
        KillTimer(nullptr, bound);
        ASSERT_TRUE(seen.found) << "no question";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen.text, U(LoadText(IDS_PRINT_SCREEN_QUESTION)));
        EXPECT_EQ(seen.rect.left, GetSystemMetrics(SM_CXSCREEN) / 2 - 200);
        EXPECT_EQ(seen.rect.top, GetSystemMetrics(SM_CYSCREEN) / 2 - 100);
    }
}

}  // namespace
