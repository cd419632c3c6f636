#include "remote/session_loop.h"

#include <mmsystem.h>

#include "core/log.h"
#include "core/portable/byte_order.h"
#include "remote/session.h"
#include "remote/session_tracker.h"

using namespace cvr;

benchmarkcollector g_benchmarkCollector;

void benchmarkcollector::run() {
    if (!g_statistics.enabled()) {
        return;
    }
    while (!is_stopping()) {
        uint8_t reply[kCommandMsgSize] = {};
        if (!ReadCommandMsg(reply)) {
            break;
        }
        if (LoadLE16(reply) != 0) {
            continue;
        }
        switch (LoadLE16(reply + 2)) {
            case kCmdPing:
                g_statistics.AddPingAnswer(timeGetTime(), LoadLE32(reply + 4));
                break;
            case kCmdBlendCursorCap:
                if (g_session.sessionWindow) {
                    PostMessageW(g_session.sessionWindow, BLEND_CURSOR_CAP_MSG,
                                 LoadLE32(reply + 4) != 0 ? 1 : 0, 0);
                }
                break;
            default:
                break;
        }
    }
}

void StopBenchmarkCollector() {
    if (g_statistics.enabled() && !g_benchmarkCollector.is_stopping()) {
        g_benchmarkCollector.set_stop_request();
        g_benchmarkCollector.stop();
    }
}

void NotifySessionWindow(WPARAM code) {
    if (g_session.sessionWindow) {
        SendMessageW(g_session.sessionWindow, MAIN_THREAD_ERROR_HANDLE_MSG, code, 0);
    }
}

bool SetUpSessionStream() {
    const bool large = g_session.resolutionMode == 1 || g_session.resolutionMode == 2;
    g_session.requestedWidth = large ? 1024 : 800;
    g_session.requestedHeight = large ? 768 : 600;
    int status = kExitCannotConnect;
    if (!AuthAccess(&status)) {
        CVR_LOG("AuthAccess fail");
        SetExitCode(status);
        return false;
    }
    ResetStatistics(g_session.sessionWindow);
    const bool connected =
        g_transport == SessionTransport::kTcp ? EstablishTCPConnection() : EstablishP2PConnection();
    if (!connected) {
        CVR_LOG("establish socket connection fail");
        SetExitCode(kExitCannotConnect);
        return false;
    }
    if (!SendGetServerBlendCursorCapCommandMsg()) {
        CVR_LOG("send get cursor blending capability command fail");
    }
    if (!SendUpdateFPSCommandMsg()) {
        CVR_LOG("send update fps command fail");
    }
    if (!SendVideoRequestToken(kFirstFrameToken)) {
        CVR_LOG("send first video request token fail");
        SetExitCode(kExitFirstTokenSend);
        return false;
    }
    InterlockedExchange(&g_pingFailures, 0);
    g_benchmarkCollector.start();
    InterlockedExchange(&g_sessionActive, 1);
    return true;
}

bool BeginSession(SessionLoopFlags* flags) {
    if (!flags->setUp) {
        if (session_tracker* tracker = SessionTracker()) {
            tracker->set_start_time();
        }
        if (!SetUpSessionStream()) {
            return false;
        }
        flags->setUp = true;
        if (g_nativeSizeReported) {
            NotifySessionWindow(kNoticeNativeSize);
        }
    }
    if (!flags->connectedSent) {
        NotifySessionWindow(kNoticeConnected);
        flags->connectedSent = true;
    }
    return true;
}

bool ReactToExitCode(SessionLoopFlags* flags) {
    int code = GetExitCode();
    CVR_LOG("g_exitCode: [%d]", code);
    session_tracker* tracker = SessionTracker();
    switch (ClassifyExitCode(code)) {
        case ExitReaction::kWaitForSession:
            return true;
        case ExitReaction::kShutdown:
            return false;
        case ExitReaction::kConnectFailure:
            if (tracker) {
                tracker->set_conn_code(code);
            }
            NotifySessionWindow(static_cast<WPARAM>(code));
            break;
        case ExitReaction::kConnectionLost:
            SetExitCode(kExitConnectionLost);
            code = GetExitCode();
            if (tracker) {
                tracker->set_exit_code(code);
            }
            StopBenchmarkCollector();
            CloseSessionSockets();
            NotifySessionWindow(static_cast<WPARAM>(code));
            break;
        case ExitReaction::kWindowClosed:
            StopBenchmarkCollector();
            NotifySessionWindow(static_cast<WPARAM>(code));
            break;
    }
    if (tracker) {
        tracker->set_stop_time();
        tracker->write_session();
    }
    if (flags->setUp) {
        Sleep(100);
        g_connectMode = 0;
        InterlockedExchange(&g_sessionActive, 0);
        CloseSessionSockets();
    }
    SetExitCode(0);
    g_nativeSizeReported = false;
    *flags = SessionLoopFlags();
    return true;
}
