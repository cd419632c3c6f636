// The Wine test programs whose cases are the steps of a wrapper script that runs cvrwinclt
// itself (see client_program.sh): the fixture that runs a case only when the script asks for it
// by name, and the steps they share.
#pragma once

#include "wine_gtest.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

// The class of the client's main window.
constexpr WCHAR kClientMainClass[] = L"__corvane_remote_windows_client__";

// Skips every case but the one CVR_CLIENT_STEP names. A subclass's SetUp calls this one first
// and returns when IsSkipped().
class ClientStepTest : public testing::Test {
protected:
    void SetUp() override {
        const char* step = getenv("CVR_CLIENT_STEP");
        const char* name = testing::UnitTest::GetInstance()->current_test_info()->name();
        if (step == nullptr || strcmp(step, name) != 0) {
            GTEST_SKIP() << "one step of its wrapper script, which names it in CVR_CLIENT_STEP";
        }
    }
};

// The step that closes the client's main window, as its user does.
inline void CloseClientMainWindow() {
    HWND main = FindWindowW(kClientMainClass, nullptr);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
}
