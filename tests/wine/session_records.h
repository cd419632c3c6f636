// What a session run on the test's own thread tells the program around it, kept for the Wine
// tests: the usage tracker's calls as text, and the session loop's notices to its window in the
// order they came.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "remote/session_loop.h"
#include "remote/session_tracker.h"

class RecordingTracker : public session_tracker {
public:
    void set_start_time() override { calls.push_back("start"); }
    void set_server_resolution(int w, int h) override {
        calls.push_back("resolution " + std::to_string(w) + "*" + std::to_string(h));
    }
    void set_conn_code(int code) override { calls.push_back("conn " + std::to_string(code)); }
    void set_exit_code(int code) override { calls.push_back("exit " + std::to_string(code)); }
    void set_stop_time() override { calls.push_back("stop"); }
    void write_session() override { calls.push_back("write"); }
    std::vector<std::string> calls;
};

// The notices (message and wParam) a window of MakeNoticeWindow got, in their order.
inline std::vector<std::pair<UINT, WPARAM>>& ReceivedNotices() {
    static std::vector<std::pair<UINT, WPARAM>> notices;
    return notices;
}

inline LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MAIN_THREAD_ERROR_HANDLE_MSG || message == BLEND_CURSOR_CAP_MSG) {
        ReceivedNotices().emplace_back(message, wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden top-level window that keeps the session loop's notices in ReceivedNotices(): the
// session window of a test, into which the set-up's video player presents as well. Null when it
// could not be made.
inline HWND MakeNoticeWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"cvr_notice_sink";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr,
                           wc.hInstance, nullptr);
}
