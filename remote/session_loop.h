// The session loop's part in the protocol: setting a session's stream up, the notices that tell
// the session window what happened (native size before "connected", failures), the reaction to
// an exit code with its usage-tracking records, and the benchmarkcollector thread that reads the
// streamer's command replies.
#pragma once

#include <windows.h>

#include "core/thread.h"

// Session-window messages.
constexpr UINT MAIN_THREAD_ERROR_HANDLE_MSG =
    0x470;                                    // wParam: 1 native size, 2 connected, else a code
constexpr UINT BLEND_CURSOR_CAP_MSG = 0x472;  // wParam: 1 the streamer can blend the cursor
constexpr WPARAM kNoticeNativeSize = 1;
constexpr WPARAM kNoticeConnected = 2;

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

// Sends MAIN_THREAD_ERROR_HANDLE_MSG (wParam = code) to the session window when there is one;
// returns when the window has handled it.
void NotifySessionWindow(WPARAM code);

// The flags the loop keeps per session.
struct SessionLoopFlags {
    bool setUp = false;
    bool connectedSent = false;
};

// The stream part of a session's set-up: requested size, hello (its status becomes the exit
// code), statistics reset, connections (3 on failure), the cursor and frame-rate commands, the
// first frame request (20 on failure), the PING count and the reply reader. False with the exit
// code set.
bool SetUpSessionStream();

// Loop steps 3 and 5: records the start, sets the stream up once, then reports the native size
// (when the hello carried it) before "connected". False when the set-up failed.
bool BeginSession(SessionLoopFlags* flags);

// The reaction to the exit code the session ended with: records it, stops the reply reader,
// closes the connections, tells the window and makes the loop ready for the next session.
// False when the program must end (23); codes without a reaction of their own end the session
// as a lost connection.
bool ReactToExitCode(SessionLoopFlags* flags);
