#include "remote/session_loop.h"

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/portable/byte_order.h"
#include "core/profile.h"
#include "remote/frame_timing.h"
#include "remote/integrate_audio_player.h"
#include "remote/session.h"
#include "remote/session_tracker.h"
#include "remote/video_player_ffmpeg.h"

using namespace cvr;
using cvr::remote::FrameStage;

HANDLE g_uiThreadHandle = nullptr;
uint8_t* g_frameBuffer = nullptr;
const uint8_t* g_frameReadPointer = nullptr;
SessionPlayers g_players;
benchmarkcollector g_benchmarkCollector;

namespace {
constexpr DWORD kIdleWaitMs = 20;

const InternetLayerCalls* g_internetLayer = nullptr;
bool g_internetLayerStarted = false;

// The two sides of VideoPlayerLock (session_loop.h).
CRITICAL_SECTION g_videoDecodeLock;
CRITICAL_SECTION g_videoPresentLock;
bool g_videoPlayerLockReady = false;

// How often a frame hand-off looks at the exit code while it waits for the window.
constexpr DWORD kHandOffPollMs = 50;

void DeletePlayers() {
    {
        VideoPlayerLock release(VideoPlayerUse::kRelease);
        video_player_ffmpeg::ReleaseSurfaces();
        delete g_players.video;
        g_players.video = nullptr;
    }
    delete g_players.audio;
    g_players.audio = nullptr;
}

// A set-up step found the session ended by someone else (the window closed during the hello or
// while the connections opened): what was opened is closed again.
bool EndedDuringSetUp(const char* stage) {
    const int code = RunningExitCode();
    if (code == 0) {
        return false;
    }
    g_logManager.Print(1, "(InitSession) session ended [%d] %s", code, stage);
    CloseSessionSockets();
    return true;
}

}  // namespace

VideoPlayerLock::VideoPlayerLock(VideoPlayerUse use) : use_(use), held_(g_videoPlayerLockReady) {
    if (!held_) {
        return;
    }
    if (use_ != VideoPlayerUse::kDecode) {
        EnterCriticalSection(&g_videoPresentLock);
    }
    if (use_ != VideoPlayerUse::kPresent) {
        EnterCriticalSection(&g_videoDecodeLock);
    }
}

VideoPlayerLock::~VideoPlayerLock() {
    if (!held_) {
        return;
    }
    if (use_ != VideoPlayerUse::kPresent) {
        LeaveCriticalSection(&g_videoDecodeLock);
    }
    if (use_ != VideoPlayerUse::kDecode) {
        LeaveCriticalSection(&g_videoPresentLock);
    }
}

void benchmarkcollector::run() {
    if (!g_statistics.enabled()) {
        return;
    }
    while (!is_stopping()) {
        if (!g_useCommandChannel) {
            // No command connections (any more): nothing to read until the stop, and nothing
            // to spin on either.
            while (!is_stopping()) {
                Sleep(kIdleWaitMs);
            }
            break;
        }
        uint8_t reply[kCommandMsgSize] = {};
        // Under Wine a wait on a socket another thread shuts down is not woken: the read looks
        // at the stop request while it waits.
        socket_stream::StopCheck stop;
        stop.stopped = [](void* self) { return static_cast<thread*>(self)->is_stopping(); };
        stop.context = this;
        if (!ReadCommandMsg(reply, &stop)) {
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
                if (HWND window = RunningSessionWindow()) {
                    PostMessageW(window, BLEND_CURSOR_CAP_MSG, LoadLE32(reply + 4) != 0 ? 1 : 0, 0);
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
    // Only the window of the session the code belongs to hears of it.
    if (HWND window = RunningSessionWindow()) {
        SendMessageW(window, MAIN_THREAD_ERROR_HANDLE_MSG, code, 0);
    }
}

void RegisterInternetLayer(const InternetLayerCalls* calls) {
    g_internetLayer = calls;
}

bool InitSessionGlobals(bool showStatistics) {
    if (!g_videoPlayerLockReady) {
        InitializeCriticalSection(&g_videoDecodeLock);
        InitializeCriticalSection(&g_videoPresentLock);
        g_videoPlayerLockReady = true;
    }
    if (!FramePresentedEvent) {
        FramePresentedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (!SessionStartEvent) {
        SessionStartEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // JingleLoginEvent, UIExitEvent and the exit-code and socket locks.
    const bool locks = InitSessionLocks();
    if (!g_frameBuffer) {
        g_frameBuffer = static_cast<uint8_t*>(calloc(kFrameBufferSize, 1));
    }
    if (g_internetLayer && !g_internetLayerStarted) {
        g_internetLayer->init();
        g_internetLayer->attach_call();
        g_internetLayerStarted = true;
    }
    InitStatistics(showStatistics);
    return locks && FramePresentedEvent && SessionStartEvent && g_frameBuffer;
}

void FreeSessionGlobals() {
    // The layer logs out first: its login thread may still set the login event until then.
    if (g_internetLayerStarted) {
        g_internetLayer->uninit();
        g_internetLayerStarted = false;
    }
    for (HANDLE* event : {&FramePresentedEvent, &SessionStartEvent}) {
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    FreeSessionLocks();
    free(g_frameBuffer);
    g_frameBuffer = nullptr;
    g_frameReadPointer = nullptr;
    if (g_videoPlayerLockReady) {
        DeleteCriticalSection(&g_videoDecodeLock);
        DeleteCriticalSection(&g_videoPresentLock);
        g_videoPlayerLockReady = false;
    }
}

bool InitVideo() {
    return g_players.video != nullptr &&
           g_players.video->init(g_session.requestedWidth, g_session.requestedHeight,
                                 g_session.videoWindow, g_session.sessionWindow);
}

bool InitSession() {
    g_players.video = new video_player_ffmpeg();
    video_player_ffmpeg::SessionLinks links;
    links.frame_presented_event = FramePresentedEvent;
    g_players.video->set_session_links(links);

    const bool large = g_session.resolutionMode == 1 || g_session.resolutionMode == 2;
    g_session.requestedWidth = large ? 1024 : 800;
    g_session.requestedHeight = large ? 768 : 600;
    int status = kExitCannotConnect;
    if (!AuthAccess(&status)) {
        CVR_LOG("AuthAccess fail");
        SetRunningExitCode(status);
        DeletePlayers();
        return false;
    }
    if (EndedDuringSetUp("during the hello")) {
        DeletePlayers();
        return false;
    }
    ResetStatistics(g_session.sessionWindow);
    const bool connected = g_facts.transport == SessionTransport::kTcp ? EstablishTCPConnection()
                                                                       : EstablishP2PConnection();
    if (!connected) {
        CVR_LOG("establish socket connection fail");
        SetRunningExitCode(kExitCannotConnect);
        DeletePlayers();
        return false;
    }
    if (EndedDuringSetUp("while the connections opened")) {
        DeletePlayers();
        return false;
    }
    if (!InitVideo()) {
        CVR_LOG("init video fail");
        SetRunningExitCode(kExitVideo);
        DeletePlayers();
        return false;
    }
    g_players.audio = new integrate_audio_player();
    const bool peerToPeer = g_facts.transport == SessionTransport::kPeerToPeer;
    const bool audio = peerToPeer
                           ? g_players.audio->init(g_facts.framesPerAudioPackage, false, nullptr)
                           : g_players.audio->init(1, g_facts.videoTimestamps, &g_sockets.audio);
    if (!audio) {
        CVR_LOG("audio_player init fail");
        SetRunningExitCode(kExitAudio);
        DeletePlayers();
        return false;
    }
    // Whether the streamer is to draw its cursor, for when it answers that it can.
    ReadShowServerCursorSetting();
    if (!SendGetServerBlendCursorCapCommandMsg()) {
        CVR_LOG("send get cursor blending capability command fail");
    }
    if (!SendUpdateFPSCommandMsg()) {
        CVR_LOG("send update fps command fail");
    }
    // The players exist: the first frame may come.
    if (!SendVideoRequestToken(kFirstFrameToken)) {
        CVR_LOG("send first video request token fail");
        SetRunningExitCode(kExitFirstTokenSend);
        DeletePlayers();
        return false;
    }
    InterlockedExchange(&g_live.pingFailures, 0);
    g_benchmarkCollector.start();
    DisableSystemPowerManagement();
    InterlockedExchange(&g_live.active, 1);
    return true;
}

bool CloseSession() {
    DeletePlayers();
    g_connectMode = 0;
    InterlockedExchange(&g_live.active, 0);
    CloseSessionSockets();
    RestoreSystemPowerManagement();
    return true;
}

void StartAudioPlayer() {
    if (g_players.audio && !g_players.audio->is_running()) {
        g_players.audio->start();
    }
}

void StopAudioPlayer() {
    if (g_players.audio && !g_players.audio->is_stopping()) {
        g_players.audio->stop_player();
    }
}

namespace {

// Waits until `event` is set, the session window or the UI thread went away, or the session
// ended; true when the event was set.
bool WaitForSessionWindow(HANDLE event) {
    HANDLE waits[3] = {event, UIExitEvent, g_uiThreadHandle};
    const DWORD count = g_uiThreadHandle ? 3 : 2;
    for (;;) {
        const DWORD got = WaitForMultipleObjects(count, waits, FALSE, kHandOffPollMs);
        if (got == WAIT_OBJECT_0) {
            return true;
        }
        if (got != WAIT_TIMEOUT || RunningExitCode() != 0) {
            return false;
        }
    }
}

}  // namespace

namespace {
// A picture posted to the window that the loop has not seen taken yet (main thread only).
bool g_handOffPending = false;
}  // namespace

void PostFrame(LONGLONG received) {
    HWND window = RunningSessionWindow();
    // Written before the post: the window reads it before it gives the hand-off back, and the
    // loop writes it again only after that.
    g_frameReceivedAt = received;
    if (window && PostMessageW(window, DISPLAYBUFFER_YUV,
                               reinterpret_cast<WPARAM>(&g_session.sessionWindow), 0)) {
        g_handOffPending = true;
    }
}

void WaitForHandOff() {
    if (!g_handOffPending) {
        return;
    }
    g_handOffPending = false;
    WaitForSessionWindow(FramePresentedEvent);
    ResetEvent(FramePresentedEvent);
}

bool BeginSession(SessionLoopFlags* flags) {
    if (!flags->setUp) {
        if (session_tracker* tracker = SessionTracker()) {
            tracker->set_start_time();
        }
        if (!InitSession()) {
            return false;
        }
        flags->setUp = true;
        if (g_facts.nativeSizeReported) {
            NotifySessionWindow(kNoticeNativeSize);
        }
    }
    if (!flags->audioRunning) {
        StartAudioPlayer();
        flags->audioRunning = true;
    }
    if (!flags->connectedSent) {
        NotifySessionWindow(kNoticeConnected);
        flags->connectedSent = true;
    }
    return true;
}

bool PlayNextFrame() {
    StageClock frame_clock(FrameStage::kFrame);
    uint32_t size = 0;
    if (!TimedStage(FrameStage::kReceive, [&] { return ReadVideoData(g_frameBuffer, &size); })) {
        CVR_LOG("read video data fail");
        SetRunningExitCode(kExitFrameRead);
        return false;
    }
    const LONGLONG received = FrameStageNow();
    g_frameReadPointer = g_frameBuffer;
    RecordFrameValue(FrameStage::kFrameBytes, size);
    if (!SendVideoRequestToken(kNextFrameToken)) {
        CVR_LOG("send video request token fail");
        SetRunningExitCode(kExitNextTokenSend);
        return false;
    }
    size_t remaining = size;
    while (remaining > 0) {
        size_t consumed = 0;
        bool picture = false;
        bool decoded = false, converted = false;
        {
            // The window may still be taking or presenting the previous picture meanwhile.
            VideoPlayerLock decoding(VideoPlayerUse::kDecode);
            decoded = g_players.video && g_players.video->ffmpeg_decode_data(
                                             g_frameReadPointer, remaining, &consumed, &picture);
        }
        if (decoded && picture) {
            // The picture goes into the locked surface: the previous one must have been taken.
            TimedStage(FrameStage::kHandOff, [] {
                WaitForHandOff();
                return true;
            });
            // A hand-off given up because the session ended may still be taken by the window:
            // nothing more is converted into the surface it may be handing over.
            if (RunningExitCode() != 0) {
                return false;
            }
        }
        {
            VideoPlayerLock decoding(VideoPlayerUse::kDecode);
            converted = decoded && (!picture || ConvertVideoData());
        }
        if (!decoded) {
            CVR_LOG("decode video data fail");
            SetRunningExitCode(kExitDecode);
            return false;
        }
        if (!converted) {
            CVR_LOG("convert video data fail");
            SetRunningExitCode(kExitConvert);
            return false;
        }
        if (picture) {
            PostFrame(received);
        }
        if (consumed == 0) {
            break;  // the decoder took nothing: the rest of this frame is dropped
        }
        g_frameReadPointer += consumed;
        remaining -= consumed < remaining ? consumed : remaining;
    }
    return true;
}

namespace {
// How long each step of a session's end took, for the log.
struct EndTimes {
    DWORD started = GetTickCount();
    DWORD sound = 0;
    DWORD reader = 0;
    DWORD close = 0;
};

void StopSessionThreads(EndTimes* times) {
    DWORD at = GetTickCount();
    StopAudioPlayer();
    times->sound = GetTickCount() - at;
    at = GetTickCount();
    StopBenchmarkCollector();
    times->reader = GetTickCount() - at;
}
}  // namespace

bool ReactToExitCode(SessionLoopFlags* flags) {
    int code = RunningExitCode();
    CVR_LOG("g_exitCode: [%d]", code);
    EndTimes times;
    session_tracker* tracker = SessionTracker();
    switch (ClassifyExitCode(code)) {
        case ExitReaction::kWaitForSession:
            break;  // nothing reported: the session is closed and the loop waits
        case ExitReaction::kShutdown:
            // A session still set up (its window went while it was being set up) is closed
            // before the program goes on to its end.
            if (flags->setUp) {
                StopSessionThreads(&times);
                CloseSession();
                *flags = SessionLoopFlags();
            }
            return false;
        case ExitReaction::kConnectFailure:
            if (tracker) {
                tracker->set_conn_code(code);
            }
            NotifySessionWindow(static_cast<WPARAM>(code));
            break;
        case ExitReaction::kConnectionLost:
            SetRunningExitCode(kExitConnectionLost);
            code = RunningExitCode();
            if (tracker) {
                tracker->set_exit_code(code);
            }
            StopSessionThreads(&times);
            CloseSessionSockets();
            NotifySessionWindow(static_cast<WPARAM>(code));
            break;
        case ExitReaction::kWindowClosed:
            StopSessionThreads(&times);
            NotifySessionWindow(static_cast<WPARAM>(code));
            break;
    }
    if (tracker) {
        tracker->set_stop_time();
        tracker->write_session();
    }
    if (flags->setUp) {
        // Every notice to the window is sent synchronously, and the close waits for a
        // presentation still running: nothing is left to wait for before the close.
        const DWORD at = GetTickCount();
        CloseSession();
        times.close = GetTickCount() - at;
        CVR_LOG("session [%d] ended in %u ms: sound %u ms, reply reader %u ms, close %u ms", code,
                static_cast<unsigned>(GetTickCount() - times.started),
                static_cast<unsigned>(times.sound), static_cast<unsigned>(times.reader),
                static_cast<unsigned>(times.close));
    }
    // Ready for the next session. A code that arrived during the reaction (the window closed,
    // the program ends) is kept for the loop's next turn; so is the code of a session started
    // after this one. A picture of this session the window never took is not waited for.
    g_handOffPending = false;
    g_exitCodeLock.Lock();
    if (RunningSessionIsCurrent() && GetExitCode() == code) {
        SetExitCode(0);
    }
    g_exitCodeLock.Unlock();
    g_facts.nativeSizeReported = false;
    *flags = SessionLoopFlags();
    return true;
}

void RunSessionLoop() {
    SessionLoopFlags flags;
    for (;;) {
        if (!flags.started) {
            WaitForSingleObject(SessionStartEvent, INFINITE);
            ResetEvent(SessionStartEvent);
            TakeRunningSession();
            flags.started = true;
        }
        if (RunningExitCode() == 0 && BeginSession(&flags) && PlayNextFrame()) {
            continue;
        }
        if (!ReactToExitCode(&flags)) {
            return;
        }
    }
}
