// The main thread's session loop: waiting for the session window's start, setting the session
// up (players, hello, connections, first frame request), pulling frames (the next one is asked
// for as soon as the current body is read, before it is decoded), handing each picture to the
// session window, the reaction to the exit code a session ended with, and the session close.
// Also the notices that tell the session window what happened and the benchmarkcollector thread
// that reads the streamer's command replies.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "core/thread.h"

// Session-window messages.
constexpr UINT START_ORVA_CLIENT_MSG = WM_USER + 0x003;
constexpr UINT DISPLAYBUFFER_YUV = WM_USER + 0x06F;  // wParam: &g_session.sessionWindow
constexpr UINT MAIN_THREAD_ERROR_HANDLE_MSG =
    WM_USER + 0x070;  // wParam: 1 native size, 2 connected, else a code
constexpr UINT BLEND_CURSOR_CAP_MSG = WM_USER + 0x072;  // wParam: 1 the streamer can blend
constexpr WPARAM kNoticeNativeSize = 1;
constexpr WPARAM kNoticeConnected = 2;

// Manual-reset events between the UI thread and the main thread (made by InitSessionGlobals).
// SessionStartEvent: the session window filled the parameters (or the program ends);
// FramePresentedEvent: the session window took the posted picture.
extern HANDLE SessionStartEvent;
extern HANDLE FramePresentedEvent;
// The UI thread, when one runs: a frame hand-off also ends when it ends.
extern HANDLE g_uiThreadHandle;

// The frame buffer: the largest body and 8 bytes that stay 0 for the decoder; allocated once.
extern uint8_t* g_frameBuffer;
extern const uint8_t* g_frameReadPointer;
constexpr size_t kFrameBufferSize = 0x100008;

// Who holds the video player for a while. Two threads use it at once: the main thread decodes
// and converts a picture into the locked surface while the session window presents the one it
// filled before (the frame-presented event hands the surfaces over, not these locks). Each side
// holds a lock of its own while it uses the player, so that the other side never waits for it;
// whatever releases the player, its device or its surfaces (the session close on the main
// thread, the window going on the UI thread) holds both, so nothing goes while either side uses
// it. Both locks may be taken again by the thread that holds them. Neither side waits for the
// other thread while it holds its lock, and a release takes the present lock first: no thread
// ever holds the decode lock while it waits for the present lock.
enum class VideoPlayerUse {
    kDecode,   // main thread: decoding and converting into the locked surface
    kPresent,  // UI thread: handing the surfaces over, stretching and presenting
    kRelease,  // either thread: deleting the player, releasing its device or surfaces
};
class VideoPlayerLock {
public:
    explicit VideoPlayerLock(VideoPlayerUse use);
    ~VideoPlayerLock();
    VideoPlayerLock(const VideoPlayerLock&) = delete;
    VideoPlayerLock& operator=(const VideoPlayerLock&) = delete;

private:
    VideoPlayerUse use_;
    bool held_;
};

// Reads the command replies while the command connections are in use: PING answers go into the
// statistics, the cursor-blending answer is posted to the session window.
class benchmarkcollector : public thread {
public:
    ~benchmarkcollector() override { request_stop(); }

protected:
    void run() override;
};

extern benchmarkcollector g_benchmarkCollector;

// When the reader runs and was not asked yet: asks it to stop and joins it (800 ms, then forced).
void StopBenchmarkCollector();

// Sends MAIN_THREAD_ERROR_HANDLE_MSG (wParam = code) to the session window when there is one and
// the running session is still its current one; returns when the window has handled it.
void NotifySessionWindow(WPARAM code);

// The internet layer's start and end as the program registers them (the LAN code does not link
// that layer): `init` and `attach_call` run when the session globals are made, `uninit` (which
// logs out and frees the layer's context) when they are freed. Null: nothing is called.
struct InternetLayerCalls {
    int (*init)();
    int (*attach_call)();
    void (*uninit)();
};
void RegisterInternetLayer(const InternetLayerCalls* calls);

// Creates the events, the frame buffer, the internet layer's context and call binding, the
// statistics and the locks (once, at start-up); FreeSessionGlobals gives them back.
bool InitSessionGlobals(bool showStatistics);
void FreeSessionGlobals();

// Sets a session up; false with the exit code set (and what was made for it released).
bool InitSession();
// Tears the session down: surfaces, players, connections, power management.
bool CloseSession();
bool InitVideo();
void StartAudioPlayer();
void StopAudioPlayer();
// Posts DISPLAYBUFFER_YUV to the session window (while the running session is its current one)
// for the picture in the locked surface; `received`: when its frame was read (FrameStageNow).
void PostFrame(LONGLONG received);
// Waits for the hand-off of the picture PostFrame posted last, if it is not taken yet: until the
// window took it, the window or the UI thread went away, or the session ended. The session
// loop waits only when it needs the locked surface again, before it converts the next picture:
// the next frame is read and decoded while the window takes this one.
void WaitForHandOff();

// The flags the loop keeps per session.
struct SessionLoopFlags {
    bool started = false;
    bool setUp = false;
    bool audioRunning = false;
    bool connectedSent = false;
};

// Loop steps 3 to 5: records the start and sets the session up once, reports the native size
// (when the hello carried it), starts the sound, then reports "connected". False when the
// set-up failed.
bool BeginSession(SessionLoopFlags* flags);

// Loop steps 6 to 8: reads one frame, asks for the next one at once, then decodes, converts and
// hands over every picture in it. False with the exit code set.
bool PlayNextFrame();

// The reaction to the exit code the session ended with: records it, stops the sound and the
// reply reader, closes the connections, tells the window, closes the session and makes the loop
// ready for the next one. False when the program must end (23).
bool ReactToExitCode(SessionLoopFlags* flags);

// The whole loop; returns when an exit code ends the program.
void RunSessionLoop();
