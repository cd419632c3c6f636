// The process-wide session state shared by the main thread (set-up, frame loop), the UI thread
// (input, statistics, the session window) and the audio and statistics threads, and the session
// protocol: the hello, the connections, control and command messages and the frame reader.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "core/base_mutex.h"
#include "core/portable/server_info.h"
#include "core/socket_stream.h"
#include "core/thread.h"
#include "remote/portable/exit_code.h"
#include "remote/portable/session_wire.h"
#include "remote/portable/stream_statistics.h"
#include "session/cvr/nt_bridge.h"

// ---- session parameters ---------------------------------------------------------------------

// Value-initialise to clear (SessionParameters()); the password has no length limit (only its
// digest goes on the wire). The session window fills a record of its own and hands it over with
// StartNewSession; g_session holds the parameters of the session the main thread runs, copied
// from that record when the main thread takes the session (TakeRunningSession). A window never
// writes the parameters of a session that still runs: a session closed during its set-up keeps
// its own computer, address and password to the end, whatever window opens meanwhile.
struct SessionParameters {
    char name[256];
    char address[256];
    std::string password;
    int helloPort;
    int channelPort;
    int audioPort;
    char mappedAddress[256];
    int resolutionMode;  // 0: 800 x 600, 1: 1024 x 768, 2: the computer's native size
    int internet;
    HWND sessionWindow;
    HWND videoWindow;
    int requestedWidth;
    int requestedHeight;
};

extern SessionParameters g_session;

// ---- state learned in the hello ------------------------------------------------------------

enum class SessionTransport { kTcp, kPeerToPeer };

// Bound to socket_stream's receive rule: while set, exact receives survive a run of time-outs.
extern volatile bool g_useCommandChannel;
extern int g_connectMode;  // 0 LAN, 1 mapped address, 2 peer-to-peer

// What the hello and the connections taught about the streamer. Written by the main thread
// during set-up (ResetSessionState clears it before a session); read by every thread once the
// players run.
struct SessionFacts {
    bool videoTimestamps = false;
    int serverPlatform = cvr::kPlatformWindows;
    int framesPerAudioPackage = 1;
    SessionTransport transport = SessionTransport::kTcp;
    int nativeWidth = 0;
    int nativeHeight = 0;
    bool nativeSizeReported = false;  // a hello reply carried the native size
    cvr::AudioFormat audioFormat;
};
extern SessionFacts g_facts;

// ---- the five session sockets, the exit code and the events --------------------------------

// Opened by the main thread during set-up; read by the main, UI and audio threads; shut down by
// any thread through SetExitCode / CloseSessionSockets under g_socketLock.
struct SessionSockets {
    socket_stream audio;
    socket_stream video;
    socket_stream control;
    socket_stream commandIn;   // the streamer's replies
    socket_stream commandOut;  // the client's requests
};
extern SessionSockets g_sockets;

extern CBaseMutex g_exitCodeLock;
extern CBaseMutex g_socketLock;

// Manual-reset events of the session loop. SessionStartEvent: the session window starts a
// session (or the application ends); FramePresentedEvent: the picture handed to the video player
// was taken (or the session window went away). The loop waits for each and resets it.
extern HANDLE SessionStartEvent;
extern HANDLE FramePresentedEvent;
// Manual-reset events of the peer-to-peer set-up. JingleLoginEvent: an internet computer's
// presence arrived (never reset); UIExitEvent: the session window went away;
// ControlSessionEvent: the call's control, video and sound channels are up.
extern HANDLE JingleLoginEvent;
extern HANDLE UIExitEvent;
extern HANDLE ControlSessionEvent;

// Creates the locks and events; once at start-up, before any other thread uses the session.
// Binds the command-channel flag to the socket receive rule.
bool InitSessionLocks();
void FreeSessionLocks();

// Applies `code` by the precedence rule and closes the session sockets (whether or not the code
// was stored). 0 is written as it is and closes nothing.
void SetExitCode(int code);
int GetExitCode();
// TCP: shuts down and closes the open session sockets. Peer-to-peer: hangs the call up and
// forgets the call binding.
void CloseSessionSockets();

// Sessions by number. The session window takes a new number for every session it starts
// (StartNewSession, which also clears the exit code and keeps the window's parameters for that
// number); closing the window ends that number (EndSessionOfClosedWindow: code 22). The main
// thread runs the number that was current when it took the start event (TakeRunningSession).
// What the running session does (its exit code, its notices, its pictures) reaches the exit code
// and the window only while its number is still the current one: a session started later never
// gets an earlier one's result.
LONG StartNewSession(const SessionParameters& parameters);
void EndSessionOfClosedWindow();
// Main thread, right after the start event was taken: the current number becomes the running
// one, and the parameters handed over with it (if any) become g_session.
void TakeRunningSession();
bool RunningSessionIsCurrent();
// The running session's exit code: the exit code while it is current; else 22 (its window went),
// or 23 when the program ends.
int RunningExitCode();
// SetExitCode for the running session; dropped (only its connections are closed) once it is no
// longer the current one.
void SetRunningExitCode(int code);
// The session window of the running session while that session is current, else null.
HWND RunningSessionWindow();

constexpr DWORD kJingleLoginWaitMs = 30000;
constexpr DWORD kControlSessionWaitMs = 60000;
// The two peer-to-peer waits (for the login's computers, then for the call's channels) end as
// soon as the running session does: at UIExitEvent, and at any end of the session, looked at
// between slices of this many milliseconds (a new window resets UIExitEvent when it opens).
constexpr DWORD kSessionWaitSliceMs = 100;
// The channel-state callback of a peer-to-peer call (internet-signalling thread).
void OnP2PChannelState(CVR_CallClient* client, int type, int state, int reserved);

// ---- hello and connections -----------------------------------------------------------------

// Out-status on failure: 3 cannot connect, 4 wrong password, 5 busy.
bool AuthAccess(int* outStatus);
bool LANAuthAccess(int* outStatus);
bool WANAuthAccess(int* outStatus);
bool TryTCPAuthAccess(int* outStatus);
bool TryP2PAuthAccess(int* outStatus);
bool EstablishTCPConnection();
bool EstablishP2PConnection();
bool ConnectControl();
bool ConnectVideo();
bool ConnectCommand();
bool ConnectAudio();

// Busy answers are retried after this many milliseconds (tests shorten nothing: 2000 ms).
constexpr DWORD kBusyRetryDelayMs = 2000;
constexpr int kHelloAttempts = 3;

// ---- messages ------------------------------------------------------------------------------

bool SendControlMsg(const cvr::ControlMsg& msg);
bool SendCtrlAltDel();
bool SendDisconnectMsg();
bool SendEmptyControlMsg();
bool SendVideoRequestToken(uint32_t token);
// Reads one frame into `buffer` (kMaxFrameBody bytes and padding); the body length in `size`.
bool ReadVideoData(uint8_t* buffer, uint32_t* size);
bool SendRTTCommandMsg();
bool SendPINGCommandMsg();
bool SendUpdateFPSCommandMsg();
// Asks the streamer to blend the cursor into the picture (`enable`) or to stop doing so.
bool SendBlendCursorCommandMsg(bool enable);
bool SendGetServerBlendCursorCapCommandMsg();
bool ReadCommandMsg(uint8_t buffer[cvr::kCommandMsgSize]);
// The same for a reader that must see a stop while it waits (TCP: looked at every 100 ms; a call
// hangs its receives up itself).
bool ReadCommandMsg(uint8_t buffer[cvr::kCommandMsgSize], const socket_stream::StopCheck* stop);
// One statistics tick: the line (when shown; also the session window's title) and the probes
// (when command connections are used). `line` may be null.
bool UpdateStatistics(char* line, size_t lineSize);
// Per session: clears the counters, keeps the window whose title shows the line, enables the
// probes and the reply reader when the command connections are used.
bool ResetStatistics(HWND sessionWindow);
// Once at start-up: every counter, minimum and maximum 0, probes off, the line shown when the
// profile value AllowShowDebugInfo is set.
bool InitStatistics();
// The same with the setting already read.
bool InitStatistics(bool show);
// The round-trip probe, then the PING (the PING's result).
bool SendProbeCommands();

// Converts the decoded picture of the session's video player and records the frame timing (the
// round-trip end of a probed frame). False when there is no player or the conversion failed.
bool ConvertVideoData();

// Keeps the display and the system awake and switches a configured screen saver off for the
// session; the restore undoes both. Neither changes anything when AllowScreenSaver is set. Both
// run on the main thread, which owns the execution state.
bool DisableSystemPowerManagement();
bool RestoreSystemPowerManagement();

// Live counters of the running session, each written with Interlocked calls. `active`: the main
// thread (set when the players start, cleared when they stop); `pingFailures`: the UI thread's
// statistics tick (cleared by the main thread at set-up); `probeFrame`, `lastTimestamp`,
// `lastTimestampTick`: the main thread's frame reader.
struct SessionCounters {
    volatile LONG active = 0;
    volatile LONG pingFailures = 0;
    volatile LONG probeFrame = 0;         // the current frame answers a round-trip probe
    volatile LONG lastTimestamp = 0;      // of the last TCP frame
    volatile LONG lastTimestampTick = 0;  // its arrival (timeGetTime)
};
extern SessionCounters g_live;
// Frame and ping counts with their own lock: frames from the UI thread, ping answers from the
// reply reader, the line from the UI thread's statistics tick.
extern cvr::StreamStatistics g_statistics;

// The current session's players: created by the set-up and deleted by the close, both on the
// main thread. The session window presents through the video player under VideoPlayerLock.
class video_player_ffmpeg;
class integrate_audio_player;
struct SessionPlayers {
    video_player_ffmpeg* video = nullptr;
    integrate_audio_player* audio = nullptr;
};
extern SessionPlayers g_players;

// Resets the hello state and the per-session counters (the session loop does this before a
// session; tests use it between sessions).
void ResetSessionState();
