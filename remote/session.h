// The process-wide session state shared by the main thread (set-up, frame loop), the UI thread
// (input, statistics, the session window) and the audio and statistics threads, and the session
// protocol: the hello, the connections, control and command messages and the frame reader.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "remote/portable/exit_code.h"
#include "remote/portable/session_wire.h"
#include "remote/portable/stream_statistics.h"

// ---- session parameters (written by the session window before SessionStartEvent) ----------

struct SessionParameters {
    char name[256];
    char address[256];
    char password[256];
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

extern volatile LONG g_useCommandChannel;
extern bool g_videoTimestamps;
extern int g_serverPlatform;
extern int g_framesPerAudioPackage;
extern SessionTransport g_transport;
extern int g_connectMode;  // 0 LAN, 1 mapped address, 2 peer-to-peer
extern int g_nativeWidth;
extern int g_nativeHeight;
extern bool g_nativeSizeReported;  // a hello reply carried the native size
extern cvr::AudioFormat g_audioFormat;

// ---- the five session sockets and the exit code --------------------------------------------

extern SOCKET g_audioSocket;
extern SOCKET g_videoSocket;
extern SOCKET g_controlSocket;
extern SOCKET g_commandInSocket;   // the streamer's replies
extern SOCKET g_commandOutSocket;  // the client's requests

extern CRITICAL_SECTION g_exitCodeLock;
extern CRITICAL_SECTION g_socketLock;

// Creates the locks; once at start-up, before any other thread uses the session.
bool InitSessionLocks();
void FreeSessionLocks();

// Applies `code` by the precedence rule and closes the session sockets (whether or not the code
// was stored). 0 is written as it is and closes nothing.
void SetExitCode(int code);
int GetExitCode();
void CloseSessionSockets();

// ---- the peer-to-peer transport's neighbours (see remote/nt_bridge.h) ---------------------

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
bool SendBlendCursorCommandMsg();
bool SendGetServerBlendCursorCapCommandMsg();
bool ReadCommandMsg(uint8_t buffer[cvr::kCommandMsgSize]);
// One statistics tick: the line (when shown) and the probes (when command connections are used).
bool UpdateStatistics(char* line, size_t lineSize);

extern volatile LONG g_sessionActive;
extern volatile LONG g_pingFailures;
extern cvr::StreamStatistics g_statistics;
extern volatile LONG g_probeFrame;         // the current frame answers a round-trip probe
extern volatile LONG g_lastTimestamp;      // of the last TCP frame
extern volatile LONG g_lastTimestampTick;  // its arrival (timeGetTime)

// Resets the hello state and the per-session counters (the session loop does this before a
// session; tests use it between sessions).
void ResetSessionState();
