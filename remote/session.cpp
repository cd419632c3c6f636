/*
 * Carries one remote session from the hello to its last message, over plain TCP sockets or a
 * peer-to-peer call. AuthAccess runs first: it picks the transport, says the hello and leaves its
 * findings in g_facts, g_connectMode and g_useCommandChannel, by which the connecting, sending and
 * reading functions then choose their path. EstablishTCPConnection or EstablishP2PConnection comes
 * next, and only after that can frames, control messages and commands flow. The exit code is the
 * common stop signal: a non-zero code closes the sockets or hangs up the call, and waits look at
 * it between slices. Session numbers keep a session whose window has gone from being mistaken for
 * the one started after it.
 */
#include "remote/session.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/os_helpers.h"
#include "core/portable/setting_flags.h"
#include "core/portable/sha1.h"
#include "core/profile.h"
#include "remote/video_player_ffmpeg.h"
#include "remote/session_tracker.h"

using namespace cvr;

// The parameters of the session that runs, replaced by TakeRunningSession. The hello changes them
// too: KeepAcceptedReply overwrites the requested size, and WANAuthAccess swaps the address while
// it tries the mapped one.
SessionParameters g_session = SessionParameters();
// Settled by each hello and read by the command functions, which do nothing without it.
// InitSessionLocks also hands its address to socket_stream, so it has to outlive that binding.
volatile bool g_useCommandChannel = false;
// 0 is a LAN connection, 1 a mapped address reached over TCP, 2 a peer-to-peer call. Mode 1 also
// brings shorter connect limits, a second connect attempt and its own receive time-out.
int g_connectMode = 0;
SessionFacts g_facts;

SessionSockets g_sockets;

// Guards the exit code together with the session numbers and the waiting parameters. One thread
// may enter it twice, as SetRunningExitCode calls SetExitCode while holding it. Where both locks
// are needed it is taken before g_socketLock; the reverse order could deadlock.
CBaseMutex g_exitCodeLock;
// Keeps two threads from closing the session's sockets at once: an exit code set on one thread may
// close a socket that a failed connect is closing on another.
CBaseMutex g_socketLock;
HANDLE SessionStartEvent = nullptr;
HANDLE FramePresentedEvent = nullptr;
HANDLE WindowTurnEvent = nullptr;
HANDLE JingleLoginEvent = nullptr;
HANDLE UIExitEvent = nullptr;
// Not made by InitSessionLocks: the first peer-to-peer hello creates it and later ones reset it,
// so it can be null in a process that has only used TCP.
HANDLE ControlSessionEvent = nullptr;

// Read and written with Interlocked calls here, so no lock is needed for a single counter.
SessionCounters g_live;
StreamStatistics g_statistics;

namespace {

// 0 while the session may go on; any other value ends it. Changes are made under g_exitCodeLock,
// plain reads go without it.
volatile LONG g_exitCode = 0;
// The number of the session the window started last (advanced again when its window closes),
// and the number of the session the main thread runs.
volatile LONG g_currentSession = 0;
volatile LONG g_runningSession = 0;
// The parameters the window handed over with the session numbered `g_requestedSession` (0:
// none waiting), under g_exitCodeLock.
SessionParameters g_requested;
LONG g_requestedSession = 0;
// Control messages come from the UI thread and the Print Screen prompt's thread: one at a time
// on the wire.
CBaseMutex g_controlSendLock;
// Channels of the current call that are up, one bit per channel type.
volatile LONG g_channelMask = 0;
// CHANNEL_DATA is left out, so a call counts as established before its command channel is up.
constexpr LONG kAllMediaChannels =
    (1 << CHANNEL_CONTROL) | (1 << CHANNEL_VIDEO) | (1 << CHANNEL_SOUND);
session_tracker* g_tracker = nullptr;
HWND g_statisticsWindow = nullptr;

// The hello's password digest; false (logged) when it cannot be made: a hello with the digest
// of nothing would only be refused as a wrong password.
bool PasswordDigest(const char* function, const char* password,
                    uint8_t digest[kPasswordDigestSize]) {
    if (!SHA1Digest(reinterpret_cast<const unsigned char*>(password),
                    static_cast<unsigned>(lstrlenA(password)), digest)) {
        CVR_LOG_AT(cvr::kLogNormal, function, "password digest fail: no hello is sent");
        return false;
    }
    return true;
}

// The hello, channel and audio ports all name a TCP port; false (logged) otherwise, as for a
// LAN computer whose port leaves no room for the two ports after it.
bool SessionPortsFit(const char* function) {
    // Checked before any socket is made, because the ports are later cast to unsigned short: 65537
    // would silently become port 1.
    const int ports[] = {g_session.helloPort, g_session.channelPort, g_session.audioPort};
    for (int port : ports) {
        if (!cvr::IsTcpPort(port)) {
            CVR_LOG_AT(cvr::kLogNormal, function,
                       "port out of range: hello[%d] channel[%d] audio[%d]", g_session.helloPort,
                       g_session.channelPort, g_session.audioPort);
            return false;
        }
    }
    return true;
}

void TrackServerResolution(int width, int height) {
    if (session_tracker* tracker = SessionTracker()) {
        tracker->set_server_resolution(width, height);
    }
}

// The reply fields of an accepted hello that both transports keep.
void KeepAcceptedReply(const ServerResponse& response) {
    // Mode 2 asks the server for its native size, so the answer replaces the requested one: a
    // request of 1280x720 answered with 1920x1080 goes on as 1920x1080. When either side of the
    // answer is 0, the requested size stays and no native size is reported.
    if (g_session.resolutionMode == 2 && response.nativeWidth != 0 && response.nativeHeight != 0) {
        g_session.requestedWidth = response.nativeWidth;
        g_session.requestedHeight = response.nativeHeight;
        g_facts.nativeWidth = response.nativeWidth;
        g_facts.nativeHeight = response.nativeHeight;
        g_facts.nativeSizeReported = true;
        TrackServerResolution(g_facts.nativeWidth, g_facts.nativeHeight);
    }
    g_facts.serverPlatform = response.platform;
    // Decides how many header bytes ReadVideoData takes before each TCP frame; a wrong value here
    // would put the whole video stream out of step.
    g_facts.videoTimestamps = (response.capabilities & kServerCapVideoTimestamps) != 0;
}

// Logs the failure of a hello status (4 wrong password, 5 busy, 3 refused); 0 logs nothing.
void LogHelloStatus(const char* function, int status) {
    if (status == kExitWrongPassword) {
        CVR_LOG_AT(cvr::kLogNormal, function, "wrong password");
    } else if (status == kExitBusy) {
        CVR_LOG_AT(cvr::kLogNormal, function, "one client has connected to the server");
    } else if (status != 0) {
        CVR_LOG_AT(cvr::kLogNormal, function, "can not connect to the server");
    }
}

// Closes the command sockets whatever g_useCommandChannel says and does not look at the transport,
// unlike CloseSessionSockets. It is meant for undoing a connection that was only partly made.
void CloseAllTcpSockets() {
    g_socketLock.Lock();
    g_sockets.audio.close();
    g_sockets.video.close();
    g_sockets.control.close();
    g_sockets.commandIn.close();
    g_sockets.commandOut.close();
    g_socketLock.Unlock();
}

}  // namespace

session_tracker* SessionTracker() {
    return g_tracker;
}

void RegisterSessionTracker(session_tracker* tracker) {
    g_tracker = tracker;
}

// Has to succeed before any other function here takes a lock or waits. Events that already exist
// are kept, so their handles stay valid for those who hold them.
bool InitSessionLocks() {
    if (g_exitCodeLock.Init() != 0 || g_socketLock.Init() != 0 || g_controlSendLock.Init() != 0) {
        return false;
    }
    // Manual-reset events, not signalled at first: once set they stay set for every waiter until
    // someone resets them.
    for (HANDLE* event :
         {&SessionStartEvent, &FramePresentedEvent, &JingleLoginEvent, &UIExitEvent}) {
        if (!*event) {
            *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
    }
    if (!WindowTurnEvent) {
        // Starts signalled, so the first wait for it passes at once.
        WindowTurnEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    socket_stream::bind_command_channel_flag(&g_useCommandChannel);
    return SessionStartEvent && FramePresentedEvent && JingleLoginEvent && UIExitEvent &&
           WindowTurnEvent;
}

// No thread may still be in a session when this runs, as it deletes the locks and closes the
// events others wait on. The handles are set to null so that a later InitSessionLocks makes new
// ones.
void FreeSessionLocks() {
    socket_stream::bind_command_channel_flag(nullptr);
    for (HANDLE* event : {&SessionStartEvent, &FramePresentedEvent, &JingleLoginEvent, &UIExitEvent,
                          &ControlSessionEvent, &WindowTurnEvent}) {
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    g_exitCodeLock.Delete();
    g_socketLock.Delete();
    g_controlSendLock.Delete();
}

// Code 0 clears the state without touching the sockets. Any other code is weighed against the one
// already kept by ApplyExitCodeRule, and the connection is closed whichever of the two wins. This
// acts on the newest session; code that works for the running one goes through SetRunningExitCode.
void SetExitCode(int code) {
    g_exitCodeLock.Lock();
    if (code == 0) {
        InterlockedExchange(&g_exitCode, 0);
    } else {
        InterlockedExchange(&g_exitCode, ApplyExitCodeRule(g_exitCode, code));
        // Done while g_exitCodeLock is held, so a new session cannot be registered between the
        // storing of the code and the closing.
        CloseSessionSockets();
    }
    g_exitCodeLock.Unlock();
}

int GetExitCode() {
    // An atomic read: the exchange writes 0 only where 0 already stands, so the value never
    // changes.
    return static_cast<int>(InterlockedCompareExchange(&g_exitCode, 0, 0));
}

// Only registers the session; the main thread picks it up in TakeRunningSession. With session 4
// running, this makes 5 the current number, and from then on session 4 finds that it is no longer
// current.
LONG StartNewSession(const SessionParameters& parameters) {
    g_exitCodeLock.Lock();
    const LONG number = InterlockedIncrement(&g_currentSession);
    g_requested = parameters;
    g_requestedSession = number;
    // Cleared under the same lock that advanced the number. Otherwise a late failure of the old
    // session could land after the clearing and end the new one.
    InterlockedExchange(&g_exitCode, 0);
    g_exitCodeLock.Unlock();
    return number;
}

void EndSessionOfClosedWindow() {
    g_exitCodeLock.Lock();
    InterlockedExchange(&g_exitCode, ApplyExitCodeRule(g_exitCode, kExitWindowClosed));
    // Advancing the number also voids a request not yet taken: if the window asked for session 5
    // and then closed, the current number is 6, and TakeRunningSession leaves the parameters of 5
    // alone.
    InterlockedIncrement(&g_currentSession);
    CloseSessionSockets();
    g_exitCodeLock.Unlock();
}

// Makes the newest session the running one. Until this call the running number is the old one, so
// RunningExitCode would report the new session as ended; it therefore comes before any step of the
// hello.
void TakeRunningSession() {
    g_exitCodeLock.Lock();
    const LONG current = InterlockedCompareExchange(&g_currentSession, 0, 0);
    // Only the request made with the newest number counts. If the window closed since, g_session
    // keeps what it had.
    if (g_requestedSession != 0 && g_requestedSession == current) {
        g_session = g_requested;
    }
    // The request is used up in either case, so a second call cannot adopt the same parameters
    // again.
    g_requestedSession = 0;
    g_requested = SessionParameters();
    InterlockedExchange(&g_runningSession, current);
    g_exitCodeLock.Unlock();
}

// Reads two numbers one after the other, so the answer can be outdated at once. A caller that acts
// on it and must not be overtaken holds g_exitCodeLock, as SetRunningExitCode does.
bool RunningSessionIsCurrent() {
    return InterlockedCompareExchange(&g_runningSession, 0, 0) ==
           InterlockedCompareExchange(&g_currentSession, 0, 0);
}

int RunningExitCode() {
    // The code is read before the session number. In the other order the window could start a new
    // session between the two reads, and its cleared code 0 would be taken for the old session's.
    const int code = GetExitCode();
    // When the session is no longer current, the stored code may belong to its successor, so the
    // rule starts from kExitWindowClosed instead.
    return RunningSessionIsCurrent() ? code : ApplyExitCodeRule(kExitWindowClosed, code);
}

// Holding the lock over both the check and the setting keeps StartNewSession from slipping in
// between, which would give the new session the old one's failure. A code for a session already
// replaced is dropped, but its connection is still closed.
void SetRunningExitCode(int code) {
    g_exitCodeLock.Lock();
    if (RunningSessionIsCurrent()) {
        SetExitCode(code);
    } else if (code != 0) {
        CVR_LOG("session ended before [%d]: the code is not kept", code);
        CloseSessionSockets();
    }
    g_exitCodeLock.Unlock();
}

HWND RunningSessionWindow() {
    // Null once the session is no longer current, so that nothing more is sent to a window that
    // closed or now shows another session.
    return RunningSessionIsCurrent() ? g_session.sessionWindow : nullptr;
}

// Goes by g_facts.transport, so the transport has to be set before the first attempt to connect;
// with the wrong one, the real connection would stay open. The hello's own socket is not among
// those closed here: it ends through its stop check.
void CloseSessionSockets() {
    g_socketLock.Lock();
    if (g_facts.transport == SessionTransport::kTcp) {
        g_sockets.audio.close();
        g_sockets.video.close();
        g_sockets.control.close();
        if (g_useCommandChannel) {
            g_sockets.commandIn.close();
            g_sockets.commandOut.close();
        }
    } else {
        nt_hang_up_and_forget_binding();
    }
    g_socketLock.Unlock();
}

// Returns the state to that before a hello. A request still waiting is dropped as well, so this
// must not run between StartNewSession and TakeRunningSession. The session numbers, the exit code
// and g_session are left alone.
void ResetSessionState() {
    g_exitCodeLock.Lock();
    g_requestedSession = 0;
    g_requested = SessionParameters();
    g_exitCodeLock.Unlock();
    g_useCommandChannel = false;
    g_facts = SessionFacts();
    g_connectMode = 0;
    InterlockedExchange(&g_live.pingFailures, 0);
    InterlockedExchange(&g_live.probeFrame, 0);
}

// ---- hello -------------------------------------------------------------------------------

namespace {

// The stop of the session's waits on its sockets: they end as soon as the session does (the
// window closed, the program ends). Under Wine a wait on a socket is not woken when another
// thread closes it, so each wait looks at this between short slices; `quietMs` is how long a
// receive may stay quiet before it counts as timed out.
socket_stream::StopCheck SessionStopCheck(DWORD quietMs) {
    socket_stream::StopCheck stop;
    // The argument is ignored because everything the check reads is global; ConnectOne passes
    // null.
    stop.stopped = [](void*) { return RunningExitCode() != 0; };
    stop.quietMs = quietMs;
    return stop;
}

}  // namespace

// Says the hello on a socket of its own, which is closed on every path; the session's channels
// connect anew afterwards. *outStatus is written only on failure, so callers look at the return
// value first.
bool TryTCPAuthAccess(int* outStatus) {
    // Cleared first, so that a failed hello does not leave the answer of an earlier one behind.
    g_useCommandChannel = false;
    TrackServerResolution(g_session.requestedWidth, g_session.requestedHeight);
    ServerHeader fields;
    if (!SessionPortsFit(__FUNCTION__) ||
        !PasswordDigest(__FUNCTION__, g_session.password.c_str(), fields.digest)) {
        *outStatus = kExitCannotConnect;
        return false;
    }
    fields.width = static_cast<uint16_t>(g_session.requestedWidth);
    fields.height = static_cast<uint16_t>(g_session.requestedHeight);
    fields.nativeSize = g_session.resolutionMode == 2;
    uint8_t header[kServerHeaderSize];
    BuildServerHeader(fields, header);

    socket_stream hello;
    if (!hello.create()) {
        CVR_LOG("create socket fail");
        *outStatus = kExitCannotConnect;
        return false;
    }
    // The hello waits in short slices and ends as soon as its session does (the window closed,
    // the program ends): under Wine a wait on a socket is not woken when another thread closes
    // it. Otherwise its limits are those of a plain connect and receive.
    const socket_stream::StopCheck stop = SessionStopCheck(socket_stream::kDefaultTimeoutMs);
    hello.set_timeout(socket_stream::kStopPollMs);
    const unsigned short port = static_cast<unsigned short>(g_session.helloPort);
    const bool connected = hello.connect_until_stopped(
        g_session.address, port, g_connectMode == 1 ? socket_stream::kConnectTimeoutMs : INFINITE,
        stop);
    // Starts as a failure, so each branch below only has to log; just a reply that was read whole
    // and parsed replaces it.
    int status = kExitCannotConnect;
    // The body goes into this fixed buffer right behind the head. That is why head.length is held
    // against kResponseMaxBody before the second receive: the length comes from the other end.
    uint8_t reply[kServerHeaderSize] = {};
    ResponseHead head;
    ServerResponse response;
    if (!connected) {
        CVR_LOG("socket connect server fail");
    } else if (hello.send(header, sizeof(header)) != static_cast<int>(sizeof(header))) {
        CVR_LOG("send server header fail");
    } else if (hello.recv_until_stopped(reply, kResponseHeadSize, stop) !=
                   static_cast<int>(kResponseHeadSize) ||
               !ParseResponseHead(reply, kResponseHeadSize, &head)) {
        CVR_LOG("receive server responce fail");
    } else if (head.type != 0) {
        CVR_LOG("wrong server responce package");
    } else if (head.length > kResponseMaxBody ||
               hello.recv_until_stopped(reply + kResponseHeadSize, head.length, stop) !=
                   head.length ||
               !ParseServerResponseBody(reply + kResponseHeadSize, head.length, &response)) {
        CVR_LOG("receive server responce fail");
    } else {
        status = HelloStatusToExitCode(response.status);
        LogHelloStatus(__FUNCTION__, status);
        if (status == 0) {
            KeepAcceptedReply(response);
            // Over TCP the server's reply decides on the command channel. The peer-to-peer hello
            // works the other way round: the client finds out first and tells the server.
            g_useCommandChannel = (response.capabilities & kServerCapCommandChannel) != 0;
            if (g_useCommandChannel) {
                CVR_LOG("support command channel");
            } else {
                CVR_LOG("not support command channel");
            }
        }
    }
    hello.close();
    if (status != 0) {
        *outStatus = status;
    }
    return status == 0;
}

// Counts the channels of a call as they come up, in any order, and sets ControlSessionEvent when
// control, video and sound are all there. TryP2PAuthAccess waits for that event.
void OnP2PChannelState(CVR_CallClient*, int type, int state, int) {
    if (type < 0 || type > 3) {
        return;
    }
    const LONG bit = 1L << type;
    if (state == NT_CHANNEL_UP) {
        // InterlockedOr returns the mask from before, so the new bit is added again to get the
        // present state.
        LONG mask = InterlockedOr(&g_channelMask, bit) | bit;
        if ((mask & kAllMediaChannels) == kAllMediaChannels) {
            // Emptied once complete, so the next call starts counting from nothing.
            InterlockedExchange(&g_channelMask, 0);
            if (ControlSessionEvent) {
                SetEvent(ControlSessionEvent);
            }
        }
    } else if (state == NT_CHANNEL_GONE) {
        // A channel that drops before the others are up has to come up again before the call
        // counts as established.
        InterlockedAnd(&g_channelMask, ~bit);
    }
}

namespace {

// Waits up to `timeoutMs` for `event` while the running session lasts: 1 the event, 2 the
// session ended (its window went, UIExitEvent, or any other end), 0 time-out or failure. An end
// wins over an event that is set as well.
int WaitForEventOrExit(HANDLE event, DWORD timeoutMs) {
    // UIExitEvent comes first because WaitForMultipleObjects reports the lowest signalled index:
    // when both are set, the end wins.
    HANDLE handles[2] = {UIExitEvent, event};
    for (const DWORD start = GetTickCount();;) {
        if (RunningExitCode() != 0) {
            return 2;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, that is 32 ms.
        const DWORD waited = GetTickCount() - start;
        if (waited >= timeoutMs) {
            return 0;
        }
        // The wait is cut into slices because an end other than UIExitEvent signals neither handle
        // and is seen only by the check at the top of the loop. The last slice is shortened to
        // what is left of the time-out.
        const DWORD slice =
            timeoutMs - waited < kSessionWaitSliceMs ? timeoutMs - waited : kSessionWaitSliceMs;
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, slice);
        if (result == WAIT_OBJECT_0) {
            return 2;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            // The session may have ended while the wait was returning, so the code is looked at
            // once more before the event is reported.
            return RunningExitCode() != 0 ? 2 : 1;
        }
        // A failed wait, such as one on a null handle, returns at once and would otherwise spin
        // here until the time-out.
        if (result != WAIT_TIMEOUT) {
            return 0;
        }
    }
}

}  // namespace

// Waits for the login, places the call, waits for its channels and says the hello on the control
// channel. *outStatus holds kExitCannotConnect from the start, even when the call succeeds, and
// takes another value only when the server answers with a refusal; WANAuthAccess repeats the call
// only for kExitBusy.
bool TryP2PAuthAccess(int* outStatus) {
    *outStatus = kExitCannotConnect;
    TrackServerResolution(g_session.requestedWidth, g_session.requestedHeight);

    switch (WaitForEventOrExit(JingleLoginEvent, kJingleLoginWaitMs)) {
        case 1:
            CVR_LOG("wait event triggered : jingle login finished");
            break;
        case 2:
            CVR_LOG("wait event triggered : UI Exit");
            [[fallthrough]];
        default:
            CVR_LOG("wait libjinglelogin & UI Exit event fail");
            return false;
    }

    // Reset before the call is placed: the channels may come up as soon as the callback is in.
    if (!ControlSessionEvent) {
        ControlSessionEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } else {
        ResetEvent(ControlSessionEvent);
    }
    nt_connect(g_session.address);
    if (nt_call_binding* binding = nt_binding_pointer()) {
        binding->channel_state = &OnP2PChannelState;
    }

    // Without the event there is nothing to wait on, which counts as a time-out.
    switch (ControlSessionEvent ? WaitForEventOrExit(ControlSessionEvent, kControlSessionWaitMs)
                                : 0) {
        case 1:
            CVR_LOG("wait event triggered : control session established");
            // The event is manual-reset: left set, it would let a later wait pass before its
            // channels are up.
            ResetEvent(ControlSessionEvent);
            break;
        case 2:
            CVR_LOG("wait event triggered : UI Exit");
            [[fallthrough]];
        default:
            CVR_LOG("wait libjingle InProcess & UI Exit event fail");
            return false;
    }

    // The order matters: the peer flags in the context are read only after the query for them has
    // returned 0. They must equal the constant exactly; a value with further bits set counts as no
    // command channel.
    const bool command = CheckServerVersionToken(g_session.address) &&
                         nt_query_peer_flags(g_session.address) == 0 && nt_context_pointer() &&
                         nt_context_pointer()->peer_flags == NT_PEER_FLAGS_COMMAND_CHANNEL;
    g_useCommandChannel = command;
    if (command) {
        CVR_LOG("support command channel");
    } else {
        CVR_LOG("not support command channel");
    }

    // The flag query may have waited: a session that ended meanwhile says no hello.
    if (RunningExitCode() != 0) {
        CVR_LOG("session ended before the hello");
        return false;
    }
    ServerHeader fields;
    if (!PasswordDigest(__FUNCTION__, g_session.password.c_str(), fields.digest)) {
        return false;
    }
    fields.width = static_cast<uint16_t>(g_session.requestedWidth);
    fields.height = static_cast<uint16_t>(g_session.requestedHeight);
    fields.nativeSize = g_session.resolutionMode == 2;
    fields.peerToPeer = true;
    // Tells the server what was found above, so that both ends agree on whether commands travel.
    fields.useCommandChannel = command;
    uint8_t header[kServerHeaderSize];
    BuildServerHeader(fields, header);
    if (nt_send(CHANNEL_CONTROL, header, sizeof(header)) == 0) {
        CVR_LOG("send server header fail");
        return false;
    }

    uint8_t reply[kServerHeaderSize] = {};
    ResponseHead head;
    if (nt_recv(CHANNEL_CONTROL, reply, kResponseHeadSize) <= 0 ||
        !ParseResponseHead(reply, kResponseHeadSize, &head)) {
        CVR_LOG("receive server responce fail");
        return false;
    }
    if (head.type != 0) {
        CVR_LOG("wrong server responce package");
        return false;
    }
    ServerResponse response;
    // The length is checked before the receive because reply has a fixed size. An empty body is
    // not received at all, since a receive that yields nothing counts as a failure; whether it is
    // acceptable is left to the parser.
    if (head.length > kResponseMaxBody ||
        (head.length > 0 &&
         nt_recv(CHANNEL_CONTROL, reply + kResponseHeadSize, head.length) <= 0) ||
        !ParseServerResponseBody(reply + kResponseHeadSize, head.length, &response)) {
        CVR_LOG("receive server responce fail");
        return false;
    }
    const int status = HelloStatusToExitCode(response.status);
    LogHelloStatus(__FUNCTION__, status);
    if (status != 0) {
        *outStatus = status;
        return false;
    }
    KeepAcceptedReply(response);
    // The three lowest bits each switch one channel flag, and the fourth sets the frames per sound
    // package. With 0xB (binary 1011) the flags are 1, 1 and 0 and a package holds two frames.
    nt_set_channel_flags(response.channelFlags & 1, (response.channelFlags >> 1) & 1,
                         (response.channelFlags >> 2) & 1);
    if (response.channelFlags & 0x8) {
        g_facts.framesPerAudioPackage = 2;
        CVR_LOG("two frame in a package");
    } else {
        g_facts.framesPerAudioPackage = 1;
        CVR_LOG("one frame in a package");
    }
    return true;
}

namespace {
// The pause before a busy streamer is asked again; false when the session ended meanwhile.
bool PauseBeforeRetry() {
    // Sleeps in short steps rather than once, so that closing the window does not have to wait out
    // the whole delay.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < kBusyRetryDelayMs;) {
        if (RunningExitCode() != 0) {
            return false;
        }
        Sleep(socket_stream::kStopPollMs);
    }
    // Checked again because the session may have ended during the last sleep, after the loop's own
    // check.
    return RunningExitCode() == 0;
}
}  // namespace

// Only a busy server is asked again; any other failure is final. After the last busy answer
// *outStatus still says kExitBusy for the caller to report.
bool LANAuthAccess(int* outStatus) {
    // Set before the first attempt, since CloseSessionSockets chooses by it what to close.
    g_facts.transport = SessionTransport::kTcp;
    g_connectMode = 0;
    for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
        CVR_LOG("establish TCP connection");
        if (TryTCPAuthAccess(outStatus)) {
            return true;
        }
        if (*outStatus != kExitBusy || !PauseBeforeRetry()) {
            return false;
        }
    }
    return false;
}

// Tries the mapped address over TCP when there is one, then falls back to a peer-to-peer call. The
// call is also placed when the mapped server stayed busy through every attempt or refused the
// hello.
bool WANAuthAccess(int* outStatus) {
    if (g_session.mappedAddress[0] != '\0') {
        // The mapped address takes the place of g_session.address because TryTCPAuthAccess, and
        // later ConnectOne, read it there. On success it stays, so the channels go to the same
        // place; on every other path the kept one is put back, as nt_connect needs it.
        char kept[sizeof(g_session.address)];
        memcpy(kept, g_session.address, sizeof(kept));
        lstrcpynA(g_session.address, g_session.mappedAddress, sizeof(g_session.address));
        for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
            CVR_LOG("establish upnp connection: %s", g_session.address);
            const bool ok = TryTCPAuthAccess(outStatus);
            // A hello that failed for good also passes here and leaves through the break; the
            // transport set here is then replaced before the call.
            if (ok || *outStatus != kExitBusy) {
                g_facts.transport = SessionTransport::kTcp;
                g_connectMode = 1;
                if (ok) {
                    return true;
                }
                break;
            }
            if (!PauseBeforeRetry()) {
                memcpy(g_session.address, kept, sizeof(kept));
                return false;
            }
        }
        memcpy(g_session.address, kept, sizeof(kept));
        // A session that ended during the mapped hello (its window closed) places no call.
        if (RunningExitCode() != 0) {
            *outStatus = kExitCannotConnect;
            return false;
        }
    }
    // The transport is known before the attempts: a call that ends busy three times is still a
    // call, and the exit code that follows must hang it up.
    g_facts.transport = SessionTransport::kPeerToPeer;
    for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
        CVR_LOG("establish P2P connection");
        const bool ok = TryP2PAuthAccess(outStatus);
        if (ok || *outStatus != kExitBusy) {
            g_connectMode = 2;
            return ok;
        }
        if (!PauseBeforeRetry()) {
            return false;
        }
    }
    return false;
}

bool AuthAccess(int* outStatus) {
    return g_session.internet != 0 ? WANAuthAccess(outStatus) : LANAuthAccess(outStatus);
}

// ---- connections ---------------------------------------------------------------------------

namespace {

// The receive time-out of the session's sockets in connect mode 1 (the others keep the
// socket's default).
constexpr DWORD kModeOneTimeoutMs = 20000;

// A new socket with the session's options; false (logged) when it cannot be made.
bool CreateSessionSocket(const char* function, socket_stream& target, bool keepAlive) {
    // Closes whatever the object still holds, so the same socket object can serve a further
    // attempt.
    target.close();
    if (!target.create()) {
        // Logged before the close, which could overwrite the last socket error.
        CVR_LOG_AT(cvr::kLogNormal, function, "create socket fail: err[0X%x]",
                   unsigned(WSAGetLastError()));
        target.close();
        return false;
    }
    if (g_connectMode == 1) {
        target.set_timeout(kModeOneTimeoutMs);
        if (keepAlive) {
            target.set_keep_alive();
        }
    }
    return true;
}

// Connects one channel of the session, with two limited attempts in mode 1 and a single one in the
// other modes. Needs a finished hello, from which the address and the mode come. On failure the
// socket is left closed.
bool ConnectOne(const char* function, socket_stream& target, int port, bool keepAlive) {
    if (!CreateSessionSocket(function, target, keepAlive)) {
        return false;
    }
    const unsigned short p = static_cast<unsigned short>(port);
    // Each connect ends as soon as the session does, like the hello's.
    const socket_stream::StopCheck stop = SessionStopCheck(socket_stream::kDefaultTimeoutMs);
    bool ok = false;
    if (g_connectMode == 1) {
        // The stop check keeps a second attempt from starting for a session that ended during the
        // first.
        for (int attempt = 1; attempt <= 2 && !ok && !stop.stopped(nullptr); ++attempt) {
            // A connect that timed out may still be pending on its socket: each attempt gets a
            // fresh one.
            if (attempt > 1 && !CreateSessionSocket(function, target, keepAlive)) {
                break;
            }
            ok = target.connect_until_stopped(g_session.address, p,
                                              socket_stream::kConnectTimeoutMs, stop);
            if (!ok) {
                CVR_LOG_AT(cvr::kLogNormal, function, "connect socket timeout, retry: %d", attempt);
            }
        }
    } else {
        ok = target.connect_until_stopped(g_session.address, p, INFINITE, stop);
        if (!ok) {
            CVR_LOG_AT(cvr::kLogNormal, function, "connect socket fail: err[0X%x]",
                       unsigned(WSAGetLastError()));
        }
    }
    if (!ok) {
        // Locked because another thread that sets an exit code may be closing this very socket.
        g_socketLock.Lock();
        target.close();
        g_socketLock.Unlock();
    }
    return ok;
}

}  // namespace

// The only channel that asks for keep-alive, which takes effect in mode 1 alone.
bool ConnectControl() {
    return ConnectOne(__FUNCTION__, g_sockets.control, g_session.channelPort, true);
}

bool ConnectVideo() {
    return ConnectOne(__FUNCTION__, g_sockets.video, g_session.channelPort, false);
}

// Makes both directions or neither: when the second connect fails, the first socket is closed as
// well. Control, video and both command connections go to the same port.
bool ConnectCommand() {
    if (!ConnectOne(__FUNCTION__, g_sockets.commandIn, g_session.channelPort, false) ||
        !ConnectOne(__FUNCTION__, g_sockets.commandOut, g_session.channelPort, false)) {
        g_socketLock.Lock();
        g_sockets.commandIn.close();
        g_sockets.commandOut.close();
        g_socketLock.Unlock();
        return false;
    }
    // 0xFFFFFFFF is the value of INFINITE: a command connection may stay quiet for long without
    // that being an error.
    g_sockets.commandIn.set_timeout(0xFFFFFFFF);
    g_sockets.commandOut.set_timeout(0xFFFFFFFF);
    return true;
}

// Connects to the audio port and takes the format package that precedes the sound. The package has
// to be read here, or its bytes would be played as the first samples.
bool ConnectAudio() {
    if (!ConnectOne(__FUNCTION__, g_sockets.audio, g_session.audioPort, false)) {
        return false;
    }
    // The format package is awaited within the socket's receive time-out, in short slices so
    // that the wait ends with the session; the socket keeps its time-out for the sound after.
    const DWORD timeoutMs =
        g_connectMode == 1 ? kModeOneTimeoutMs : socket_stream::kDefaultTimeoutMs;
    uint8_t package[kAudioFormatPackageSize];
    g_sockets.audio.set_timeout(socket_stream::kStopPollMs);
    const int got =
        g_sockets.audio.recv_until_stopped(package, sizeof(package), SessionStopCheck(timeoutMs));
    // Put back before the result is looked at, so that sound is later received with the full
    // time-out and not with the short slice.
    g_sockets.audio.set_timeout(timeoutMs);
    if (got != static_cast<int>(sizeof(package))) {
        CVR_LOG("get audio format package fail: err[0X%x]", unsigned(WSAGetLastError()));
        g_socketLock.Lock();
        g_sockets.audio.close();
        g_socketLock.Unlock();
        return false;
    }
    g_facts.audioFormat = DecodeAudioFormatPackage(package);
    // A rate of zero is only logged: the connection stands, and the session goes on with that
    // format in g_facts.
    if (g_facts.audioFormat.sampleRate == 0) {
        CVR_LOG("sample rate is zero");
    }
    return true;
}

// Connects control, video, the command pair and sound, in this order, and stops at the first
// failure. ConnectOne sends nothing that names the channel, and all but sound share one port, so
// the order should not be changed. A failure closes everything made so far.
bool EstablishTCPConnection() {
    const char* failure = nullptr;
    if (!ConnectControl()) {
        failure = "connect control fail";
    } else if (!ConnectVideo()) {
        failure = "connect vidoe fail";
    } else if (g_useCommandChannel && !ConnectCommand()) {
        failure = "connect command channel fail";
    } else if (!ConnectAudio()) {
        failure = "connect audio fail";
    }
    if (failure == nullptr) {
        return true;
    }
    CVR_LOG("%s", failure);
    CloseAllTcpSockets();
    return false;
}

// The channels are already up when the hello has succeeded, so only the record with the sound
// format is still to come.
bool EstablishP2PConnection() {
    uint8_t record[kAuthAndConnSize] = {};
    if (nt_recv(CHANNEL_CONTROL, record, sizeof(record)) <= 0) {
        CVR_LOG("receive audio format package error");
        return false;
    }
    // A record without its flag leaves the format all zero: no sound this session.
    g_facts.audioFormat = DecodeAuthAndConn(record);
    return true;
}

// ---- control messages and frame requests ---------------------------------------------------

bool SendControlMsg(const ControlMsg& msg) {
    uint8_t bytes[kControlMsgSize];
    EncodeControlMsg(msg, bytes);
    // On a call the message is handed over and reported as sent whatever nt_send returns; no exit
    // code comes from here.
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        nt_send(CHANNEL_CONTROL, bytes, sizeof(bytes));
        return true;
    }
    g_controlSendLock.Lock();
    const bool open = g_sockets.control.is_valid();
    const bool sent = open && g_sockets.control.send(bytes, sizeof(bytes)) == int(sizeof(bytes));
    // Released before SetExitCode runs, which takes g_exitCodeLock and g_socketLock: the send lock
    // is never held while waiting for those.
    g_controlSendLock.Unlock();
    // A socket that is not open, before the connection or after its end, is no lost connection, so
    // no exit code is set. Only a send that fails on an open socket ends the session.
    if (!open) {
        return false;
    }
    if (!sent) {
        CVR_LOG("send control msg fail");
        SetExitCode(kExitConnectionLost);
        return false;
    }
    return true;
}

bool SendCtrlAltDel() {
    return SendControlMsg({kCtlCtrlAltDel, 0, 1});
}

// A farewell at best effort: the result of the send is ignored and no exit code is set, as the
// session is ending anyway. On a call nothing is sent.
bool SendDisconnectMsg() {
    if (g_facts.transport != SessionTransport::kTcp) {
        return true;
    }
    uint8_t bytes[kControlMsgSize];
    EncodeControlMsg({kCtlDisconnect, 0, 0}, bytes);
    g_controlSendLock.Lock();
    if (g_sockets.control.is_valid()) {
        g_sockets.control.send(bytes, sizeof(bytes));
    }
    g_controlSendLock.Unlock();
    return true;
}

bool SendEmptyControlMsg() {
    // While the session is not active there is nothing to keep up, and skipping the message counts
    // as success.
    if (InterlockedCompareExchange(&g_live.active, 0, 0) == 0) {
        return true;
    }
    return SendControlMsg({kCtlEmpty, 0, 0});
}

// Asks for a frame. On a call the token travels inside a control message; over TCP it goes bare on
// the video socket, the same one the frame comes back on.
bool SendVideoRequestToken(uint32_t token) {
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        uint8_t bytes[kControlMsgSize];
        EncodeControlMsg({kCtlFrameRequest, token, 0}, bytes);
        nt_send(CHANNEL_CONTROL, bytes, sizeof(bytes));
        return true;
    }
    if (!g_sockets.video.is_valid()) {
        return false;
    }
    uint8_t bytes[kTokenSize];
    EncodeToken(token, bytes);
    if (g_sockets.video.send(bytes, sizeof(bytes)) != static_cast<int>(sizeof(bytes))) {
        CVR_LOG("send video request token fail");
        // Goes through the running session's variant, so that a request failing after the window
        // has closed cannot end the session started next.
        SetRunningExitCode(kExitConnectionLost);
        return false;
    }
    return true;
}

namespace {

bool ReadP2PVideoData(uint8_t* buffer, uint32_t* size) {
    uint8_t bytes[kP2PVideoHeaderSize];
    int got = nt_recv(CHANNEL_VIDEO, bytes, sizeof(bytes));
    if (got <= 0) {
        CVR_LOG_AT(cvr::kLogNormal, "ReadVideoData", "read video header fail: size[0x%X]",
                   unsigned(got));
        return false;
    }
    const P2PVideoHeader header = DecodeP2PVideoHeader(bytes);
    // The length comes from the other end and the buffer is the caller's, so it has to pass this
    // check before it is used as a receive size.
    if (!P2PBodyLengthFits(header.length)) {
        CVR_LOG_AT(cvr::kLogNormal, "ReadVideoData", "read video body fail: size[0x%X]",
                   unsigned(-1));
        return false;
    }
    // A body of length 0 is no frame: its receive gives nothing, and nothing is a failed read.
    got = header.length > 0 ? nt_recv(CHANNEL_VIDEO, buffer, header.length) : 0;
    // Any positive count is taken as the frame, and that count, not the header's length, becomes
    // *size. The TCP path insists on the exact length instead.
    if (got <= 0) {
        CVR_LOG_AT(cvr::kLogNormal, "ReadVideoData", "read video body fail: size[0x%X]",
                   unsigned(got));
        return false;
    }
    g_statistics.AddBytes(static_cast<uint32_t>(got));
    *size = static_cast<uint32_t>(got);
    return true;
}

}  // namespace

// Reads one whole frame into the caller's buffer. *size is set only on success. A failure sets no
// exit code here, but over TCP the stream may then stand in the middle of a frame, so reading on
// would misread the next header.
bool ReadVideoData(uint8_t* buffer, uint32_t* size) {
    // Cleared for every frame, so the mark of an earlier probe does not stick to this one.
    InterlockedExchange(&g_live.probeFrame, 0);
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        return ReadP2PVideoData(buffer, size);
    }
    // Room for four bytes of length and, when the server sends them, four bytes of timestamp.
    uint8_t header[8];
    int got = g_sockets.video.recv(header, 4);
    if (got != 4) {
        CVR_LOG("read video header fail: size[0x%X]", unsigned(got));
        return false;
    }
    if (g_facts.videoTimestamps) {
        got = g_sockets.video.recv(header + 4, 4);
        if (got != 4) {
            CVR_LOG("read video timestamps fail: size[0x%X]", unsigned(got));
            return false;
        }
    }
    TcpFrameHeader frame;
    // The parser's verdict comes before frame.length is used, since that value sets how much is
    // written into the buffer.
    if (ParseTcpFrameHeader(header, TcpFrameHeaderSize(g_facts.videoTimestamps),
                            g_facts.videoTimestamps, &frame) != FrameHeaderResult::kOk) {
        CVR_LOG("read video body fail: size[0x%X]", frame.length);
        return false;
    }
    if (frame.hasTimestamp) {
        // With a command channel the lowest bit of the timestamp marks a probe frame: 1001 sets
        // the mark, 1000 does not. Without the channel an odd timestamp means nothing special.
        if (g_useCommandChannel && (frame.timestamp & 1) != 0) {
            InterlockedExchange(&g_live.probeFrame, 1);
        }
        InterlockedExchange(&g_live.lastTimestamp, static_cast<LONG>(frame.timestamp));
        // The local arrival time is kept beside the server's timestamp, so the two can be compared
        // later.
        InterlockedExchange(&g_live.lastTimestampTick, static_cast<LONG>(timeGetTime()));
    }
    got = g_sockets.video.recv(buffer, static_cast<int>(frame.length));
    if (got != static_cast<int>(frame.length)) {
        CVR_LOG("read video body fail: size[0x%X]", unsigned(got));
        return false;
    }
    g_statistics.AddBytes(frame.length);
    *size = frame.length;
    return true;
}

// ---- command messages ----------------------------------------------------------------------

namespace {

// One send of a command on the command-out connection or the data channel (nt_send's result).
bool SendCommandOnce(const CommandMsg& msg) {
    uint8_t bytes[kCommandMsgSize];
    EncodeCommandMsg(msg, bytes);
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        return nt_send(CHANNEL_DATA, bytes, sizeof(bytes)) != 0;
    }
    return g_sockets.commandOut.is_valid() && g_sockets.commandOut.send(bytes, sizeof(bytes)) >= 0;
}

// The update-FPS and cursor commands: three tries on TCP; on the peer-to-peer transport a
// heap copy goes to the media engine when the call is up (reported as sent either way).
bool SendCommandWithRetries(const char* function, const CommandMsg& msg, const char* failure) {
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        // These tries look for a call that is up, not for a successful send. The first one to find
        // it sends once and returns true; three misses in a row, with no pause between them, give
        // false.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (nt_call_client_bound()) {
                uint8_t bytes[kCommandMsgSize];
                EncodeCommandMsg(msg, bytes);
                nt_send(CHANNEL_DATA, bytes, sizeof(bytes));
                return true;
            }
        }
    } else {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (SendCommandOnce(msg)) {
                return true;
            }
        }
    }
    CVR_LOG_AT(cvr::kLogNormal, function, "%s", failure);
    return false;
}

}  // namespace

// Starts a round-trip measurement. Like the other command senders it returns true without a
// command channel, so a server lacking it is not taken for a failure.
bool SendRTTCommandMsg() {
    if (!g_useCommandChannel) {
        CVR_LOG("server not support command channel");
        return true;
    }
    // Noted before the send, so that even a very quick answer finds its start time.
    g_statistics.SetRoundTripStart(timeGetTime());
    if (!SendCommandOnce(MakeCommand(kCmdRoundTrip))) {
        CVR_LOG("send RTT command msg fail");
        return false;
    }
    return true;
}

// Sends the present time and the last ping measured. Over TCP failures in a row are counted and in
// the end close the session; on a call a failure is only logged and returned.
bool SendPINGCommandMsg() {
    if (!g_useCommandChannel) {
        CVR_LOG("server not support command channel");
        return true;
    }
    const bool sent = SendCommandOnce(MakePingCommand(timeGetTime(), g_statistics.lastPing()));
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        if (!sent) {
            CVR_LOG("send PING command msg fail");
        }
        return sent;
    }
    if (!sent) {
        CVR_LOG("send PING command msg fail");
        const LONG failures = InterlockedIncrement(&g_live.pingFailures);
        CVR_LOG("ping timeout counts is: %d", static_cast<int>(failures));
        // Fifteen failures without a success between them count as a lost connection. After
        // fourteen failures one success sets the counter back to 0, and it takes fifteen more.
        if (failures >= 15) {
            InterlockedExchange(&g_live.pingFailures, 0);
            CVR_LOG("PING command 15 time fail, so send connection lost event");
            SetExitCode(kExitConnectionLost);
        }
        return false;
    }
    InterlockedExchange(&g_live.pingFailures, 0);
    return true;
}

bool SendUpdateFPSCommandMsg() {
    if (!g_useCommandChannel) {
        CVR_LOG("server not support command channel");
        return true;
    }
    return SendCommandWithRetries(__FUNCTION__, MakeUpdateFpsCommand(),
                                  "send update FPS command msg fail");
}

bool SendBlendCursorCommandMsg(bool enable) {
    if (!g_useCommandChannel) {
        CVR_LOG("server not support command channel");
        return true;
    }
    return SendCommandWithRetries(__FUNCTION__, MakeBlendCursorCommand(enable),
                                  "send Blend cursor command msg fail");
}

bool SendGetServerBlendCursorCapCommandMsg() {
    if (!g_useCommandChannel) {
        CVR_LOG("server not support command channel");
        return true;
    }
    return SendCommandWithRetries(__FUNCTION__, MakeCommand(kCmdBlendCursorCap),
                                  "send get cursor blending capability command fail");
}

bool ReadCommandMsg(uint8_t buffer[kCommandMsgSize]) {
    return ReadCommandMsg(buffer, nullptr);
}

// Without a command channel this returns true and leaves the buffer untouched, so a caller must
// check g_useCommandChannel before decoding it. The stop check is used only over TCP; a null one
// means a wait that does not look at the session's end.
bool ReadCommandMsg(uint8_t buffer[kCommandMsgSize], const socket_stream::StopCheck* stop) {
    if (!g_useCommandChannel) {
        CVR_LOG("server not support command channel");
        return true;
    }
    // Stays negative when the command socket is not open, which then ends in the same failure as a
    // broken read.
    int got = -1;
    if (g_facts.transport == SessionTransport::kPeerToPeer) {
        got = nt_recv(CHANNEL_DATA, buffer, kCommandMsgSize);
    } else if (g_sockets.commandIn.is_valid()) {
        got = stop ? g_sockets.commandIn.block_recv_until_stopped(buffer, *stop)
                   : g_sockets.commandIn.block_recv(buffer);
    }
    if (got != static_cast<int>(kCommandMsgSize)) {
        CVR_LOG("read command msg fail");
        return false;
    }
    return true;
}

// ---- statistics ----------------------------------------------------------------------------

bool InitStatistics() {
    return InitStatistics(ReadProfileInt(0, GetProfileApp(), L"AllowShowDebugInfo") != 0);
}

bool InitStatistics(bool show) {
    g_statistics.Init(show);
    return true;
}

bool SendProbeCommands() {
    // Its result is dropped on purpose of the return value: the ping alone decides what the caller
    // is told.
    SendRTTCommandMsg();
    return SendPINGCommandMsg();
}

bool ResetStatistics(HWND sessionWindow) {
    // Takes the command channel flag as it stands, so this belongs after the hello that settles
    // it.
    g_statistics.Reset(g_useCommandChannel);
    g_statisticsWindow = sessionWindow;
    return true;
}

// The session's own player: converts its decoded picture and records the frame timing.
bool ConvertVideoData() {
    video_player_ffmpeg* player = g_players.video;
    return player != nullptr && ConvertVideoData(player);
}

// Makes one statistics step: builds the text when it is to be shown, gives it to the caller and
// the window, then sends the probes. Showing and measuring are separate switches, so probes can go
// out while no text is made.
bool UpdateStatistics(char* line, size_t lineSize) {
    if (line != nullptr && lineSize > 0) {
        // Emptied first, so the caller gets a valid empty string when the statistics are hidden.
        line[0] = '\0';
    }
    if (g_statistics.show()) {
        char connection[256] = "LAN";
        if (g_connectMode == 1) {
            lstrcpynA(connection, "UPNP", sizeof(connection));
        } else if (g_connectMode == 2) {
            DescribeChannelCandidates(connection);
        }
        const std::string text = g_statistics.Tick(connection);
        if (line != nullptr && lineSize > 0) {
            // The size includes the closing zero: with a line of 8 bytes at most 7 characters are
            // copied.
            lstrcpynA(line, text.c_str(), static_cast<int>(lineSize));
        }
        if (g_statisticsWindow) {
            SetWindowTextA(g_statisticsWindow, text.c_str());
        }
    }
    if (!g_statistics.enabled()) {
        return true;
    }
    return SendProbeCommands();
}

// ---- power management ----------------------------------------------------------------------

namespace {
// Whether the screen saver was on when the session switched it off, so that
// RestoreSystemPowerManagement does not turn on one the user had disabled.
bool g_screenSaverWasSet = false;
}  // namespace

bool DisableSystemPowerManagement() {
    if (g_bAllowScreenSaver) {
        return true;
    }
    // ES_CONTINUOUS makes the request last until the next such call. It belongs to the calling
    // thread, so the restoring call has to come from the same one.
    const bool awake =
        SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
    if (awake) {
        CVR_LOG("Set thread execution active state");
    } else {
        CVR_LOG("Set thread execution active state fail");
    }
    // Recorded before the screen saver is switched off; afterwards the old state could no longer
    // be read.
    g_screenSaverWasSet = IsScreenSaverSet();
    if (!g_screenSaverWasSet) {
        CVR_LOG("Screen saver is not active");
        return awake;
    }
    CVR_LOG("Screen saver is active");
    const bool off = DisableScreenSaver() != FALSE;
    if (off) {
        CVR_LOG("Disable screen saver");
    } else {
        CVR_LOG("Disable screen saver fail");
    }
    // When there was a screen saver to switch off, the result tells of that alone; a failed wake
    // request shows only in the log.
    return off;
}

bool RestoreSystemPowerManagement() {
    if (g_bAllowScreenSaver) {
        return true;
    }
    // ES_CONTINUOUS without other flags withdraws the display and system requests made earlier on
    // this thread.
    const bool released = SetThreadExecutionState(ES_CONTINUOUS) != 0;
    if (released) {
        CVR_LOG("Set thread execution inactive state");
    } else {
        CVR_LOG("Set thread execution inactive state fail");
    }
    if (!g_screenSaverWasSet) {
        return released;
    }
    CVR_LOG("Restore screen saver active state");
    const bool on = EnableScreenSaver() != FALSE;
    if (on) {
        CVR_LOG("Enable screen saver");
    } else {
        CVR_LOG("Enable screen saver fail");
    }
    return on;
}
