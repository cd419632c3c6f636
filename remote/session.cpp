#include "remote/session.h"

#include <mmsystem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/portable/sha1.h"
#include "remote/session_socket.h"

using namespace cvr;

SessionParameters g_session = {};
volatile LONG g_useCommandChannel = 0;
bool g_videoTimestamps = false;
int g_serverPlatform = kPlatformWindows;
int g_framesPerAudioPackage = 1;
SessionTransport g_transport = SessionTransport::kTcp;
int g_connectMode = 0;
int g_nativeWidth = 0;
int g_nativeHeight = 0;
bool g_nativeSizeReported = false;
AudioFormat g_audioFormat;

SOCKET g_audioSocket = INVALID_SOCKET;
SOCKET g_videoSocket = INVALID_SOCKET;
SOCKET g_controlSocket = INVALID_SOCKET;
SOCKET g_commandInSocket = INVALID_SOCKET;
SOCKET g_commandOutSocket = INVALID_SOCKET;

CRITICAL_SECTION g_exitCodeLock;
CRITICAL_SECTION g_socketLock;
volatile LONG g_sessionActive = 0;
volatile LONG g_pingFailures = 0;
StreamStatistics g_statistics;
volatile LONG g_probeFrame = 0;
volatile LONG g_lastTimestamp = 0;
volatile LONG g_lastTimestampTick = 0;

namespace {

volatile LONG g_exitCode = 0;
// Control messages come from the UI thread and the Print Screen prompt's thread: one at a time
// on the wire.
CRITICAL_SECTION g_controlSendLock;
bool g_locksReady = false;

void SessionLog(const char* function, const char* format, ...) {
    char text[1024];
    int n = snprintf(text, sizeof(text), "(%s) ", function);
    va_list args;
    va_start(args, format);
    vsnprintf(text + n, sizeof(text) - n, format, args);
    va_end(args);
    OutputDebugStringA(text);
}
#define LOG(...) SessionLog(__func__, __VA_ARGS__)

bool UseCommandChannel() {
    return InterlockedCompareExchange(&g_useCommandChannel, 0, 0) != 0;
}

// SHA-1 of the password's bytes, without terminator.
bool PasswordDigest(const char* password, uint8_t digest[kPasswordDigestSize]) {
    SHA1Digest(reinterpret_cast<const unsigned char*>(password),
               static_cast<unsigned>(lstrlenA(password)), digest);
    return true;
}

// The reply fields of an accepted hello that both transports keep.
void KeepAcceptedReply(const ServerResponse& response) {
    if (g_session.resolutionMode == 2 && response.nativeWidth != 0 && response.nativeHeight != 0) {
        g_session.requestedWidth = response.nativeWidth;
        g_session.requestedHeight = response.nativeHeight;
        g_nativeWidth = response.nativeWidth;
        g_nativeHeight = response.nativeHeight;
        g_nativeSizeReported = true;
    }
    g_serverPlatform = response.platform;
    g_videoTimestamps = (response.capabilities & kServerCapVideoTimestamps) != 0;
}

void CloseSocketLocked(SOCKET* socket) {
    EnterCriticalSection(&g_socketLock);
    CloseSocket(socket);
    LeaveCriticalSection(&g_socketLock);
}

}  // namespace

bool InitSessionLocks() {
    if (g_locksReady) {
        return true;
    }
    g_locksReady = InitializeCriticalSectionAndSpinCount(&g_exitCodeLock, 0x80000400) &&
                   InitializeCriticalSectionAndSpinCount(&g_socketLock, 0x80000400) &&
                   InitializeCriticalSectionAndSpinCount(&g_controlSendLock, 0x80000400);
    return g_locksReady;
}

void FreeSessionLocks() {
    if (!g_locksReady) {
        return;
    }
    DeleteCriticalSection(&g_exitCodeLock);
    DeleteCriticalSection(&g_socketLock);
    DeleteCriticalSection(&g_controlSendLock);
    g_locksReady = false;
}

void SetExitCode(int code) {
    EnterCriticalSection(&g_exitCodeLock);
    if (code == 0) {
        InterlockedExchange(&g_exitCode, 0);
    } else {
        InterlockedExchange(&g_exitCode, ApplyExitCodeRule(g_exitCode, code));
        CloseSessionSockets();
    }
    LeaveCriticalSection(&g_exitCodeLock);
}

int GetExitCode() {
    return static_cast<int>(InterlockedCompareExchange(&g_exitCode, 0, 0));
}

void CloseSessionSockets() {
    EnterCriticalSection(&g_socketLock);
    if (g_transport == SessionTransport::kTcp) {
        CloseSocket(&g_audioSocket);
        CloseSocket(&g_videoSocket);
        CloseSocket(&g_controlSocket);
        if (UseCommandChannel()) {
            CloseSocket(&g_commandInSocket);
            CloseSocket(&g_commandOutSocket);
        }
    }
    LeaveCriticalSection(&g_socketLock);
}

void ResetSessionState() {
    InterlockedExchange(&g_useCommandChannel, 0);
    g_videoTimestamps = false;
    g_serverPlatform = kPlatformWindows;
    g_framesPerAudioPackage = 1;
    g_transport = SessionTransport::kTcp;
    g_connectMode = 0;
    g_nativeWidth = 0;
    g_nativeHeight = 0;
    g_nativeSizeReported = false;
    g_audioFormat = AudioFormat();
    InterlockedExchange(&g_pingFailures, 0);
    InterlockedExchange(&g_probeFrame, 0);
}

// ---- hello -------------------------------------------------------------------------------

bool TryTCPAuthAccess(int* outStatus) {
    InterlockedExchange(&g_useCommandChannel, 0);
    ServerHeaderFields fields;
    if (!PasswordDigest(g_session.password, fields.digest)) {
        LOG("password digest fail");
        *outStatus = 3;
        return false;
    }
    fields.width = static_cast<uint16_t>(g_session.requestedWidth);
    fields.height = static_cast<uint16_t>(g_session.requestedHeight);
    fields.nativeSize = g_session.resolutionMode == 2;
    uint8_t header[kServerHeaderSize];
    BuildServerHeader(fields, header);

    SOCKET s = CreateSessionSocket();
    if (s == INVALID_SOCKET) {
        LOG("create socket fail");
        *outStatus = 3;
        return false;
    }
    int status = 3;
    bool accepted = false;
    const bool connected =
        g_connectMode == 1
            ? ConnectSocketWithTimeout(s, g_session.address, g_session.helloPort, kConnectTimeoutMs)
            : ConnectSocket(s, g_session.address, g_session.helloPort);
    uint8_t reply[kServerHeaderSize] = {};
    ResponseHead head;
    ServerResponse response;
    if (!connected) {
        LOG("socket connect server fail");
    } else if (SendAll(s, header, sizeof(header)) != static_cast<int>(sizeof(header))) {
        LOG("send server header fail");
    } else if (RecvExact(s, reply, kResponseHeadSize) != static_cast<int>(kResponseHeadSize) ||
               !ParseResponseHead(reply, kResponseHeadSize, &head)) {
        LOG("receive server responce fail");
    } else if (head.type != 0) {
        LOG("wrong server responce package");
    } else if (head.length > kResponseMaxBody ||
               RecvExact(s, reply + kResponseHeadSize, head.length) != head.length ||
               !ParseServerResponseBody(reply + kResponseHeadSize, head.length, &response)) {
        LOG("receive server responce fail");
    } else {
        status = HelloStatusToExitCode(response.status);
        if (status == 4) {
            LOG("wrong password");
        } else if (status == 5) {
            LOG("one client has connected to the server");
        } else if (status == 3) {
            LOG("can not connect to the server");
        } else {
            accepted = true;
            KeepAcceptedReply(response);
            const bool command = (response.capabilities & kServerCapCommandChannel) != 0;
            InterlockedExchange(&g_useCommandChannel, command ? 1 : 0);
            LOG(command ? "support command channel" : "not support command channel");
        }
    }
    CloseSocket(&s);
    if (!accepted) {
        *outStatus = status;
    }
    return accepted;
}

bool LANAuthAccess(int* outStatus) {
    g_transport = SessionTransport::kTcp;
    g_connectMode = 0;
    for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
        LOG("establish TCP connection");
        if (TryTCPAuthAccess(outStatus)) {
            return true;
        }
        if (*outStatus != 5) {
            return false;
        }
        Sleep(kBusyRetryDelayMs);
    }
    return false;
}

bool TryP2PAuthAccess(int* outStatus) {
    // The peer-to-peer road needs the internet layer's call; without it the hello cannot run.
    LOG("wait libjinglelogin & UI Exit event fail");
    *outStatus = 3;
    return false;
}

bool WANAuthAccess(int* outStatus) {
    if (g_session.mappedAddress[0] != '\0') {
        char kept[sizeof(g_session.address)];
        memcpy(kept, g_session.address, sizeof(kept));
        lstrcpynA(g_session.address, g_session.mappedAddress, sizeof(g_session.address));
        for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
            LOG("establish upnp connection: %s", g_session.address);
            const bool ok = TryTCPAuthAccess(outStatus);
            if (ok || *outStatus != 5) {
                g_transport = SessionTransport::kTcp;
                g_connectMode = 1;
                if (ok) {
                    return true;
                }
                break;
            }
            Sleep(kBusyRetryDelayMs);
        }
        memcpy(g_session.address, kept, sizeof(kept));
    }
    for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
        LOG("establish P2P connection");
        const bool ok = TryP2PAuthAccess(outStatus);
        if (ok || *outStatus != 5) {
            g_transport = SessionTransport::kPeerToPeer;
            g_connectMode = 2;
            return ok;
        }
        Sleep(kBusyRetryDelayMs);
    }
    return false;
}

bool AuthAccess(int* outStatus) {
    return g_session.internet != 0 ? WANAuthAccess(outStatus) : LANAuthAccess(outStatus);
}

// ---- connections ---------------------------------------------------------------------------

namespace {

bool ConnectOne(SOCKET* target, int port, bool keepAlive) {
    SOCKET s = CreateSessionSocket();
    if (s == INVALID_SOCKET) {
        SessionLog("ConnectOne", "create socket fail: err[0X%x]", WSAGetLastError());
        return false;
    }
    bool ok = false;
    if (g_connectMode == 1) {
        SetSocketTimeouts(s, kMappedSocketTimeoutMs);
        if (keepAlive) {
            BOOL on = TRUE;
            setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on));
        }
        for (int attempt = 1; attempt <= 2 && !ok; ++attempt) {
            ok = ConnectSocketWithTimeout(s, g_session.address, port, kConnectTimeoutMs);
            if (!ok) {
                SessionLog("ConnectOne", "connect socket timeout, retry: %d", attempt);
            }
        }
    } else {
        ok = ConnectSocket(s, g_session.address, port);
        if (!ok) {
            SessionLog("ConnectOne", "connect socket fail: err[0X%x]", WSAGetLastError());
        }
    }
    if (!ok) {
        CloseSocket(&s);
        return false;
    }
    EnterCriticalSection(&g_socketLock);
    CloseSocket(target);
    *target = s;
    LeaveCriticalSection(&g_socketLock);
    return true;
}

}  // namespace

bool ConnectControl() {
    return ConnectOne(&g_controlSocket, g_session.channelPort, true);
}

bool ConnectVideo() {
    return ConnectOne(&g_videoSocket, g_session.channelPort, false);
}

bool ConnectCommand() {
    if (!ConnectOne(&g_commandInSocket, g_session.channelPort, false) ||
        !ConnectOne(&g_commandOutSocket, g_session.channelPort, false)) {
        CloseSocketLocked(&g_commandInSocket);
        CloseSocketLocked(&g_commandOutSocket);
        return false;
    }
    SetSocketTimeouts(g_commandInSocket, 0xFFFFFFFF);
    SetSocketTimeouts(g_commandOutSocket, 0xFFFFFFFF);
    return true;
}

bool ConnectAudio() {
    if (!ConnectOne(&g_audioSocket, g_session.audioPort, false)) {
        return false;
    }
    uint8_t package[kAudioFormatPackageSize];
    if (RecvExact(g_audioSocket, package, sizeof(package)) != static_cast<int>(sizeof(package))) {
        LOG("get audio format package fail: err[0X%x]", WSAGetLastError());
        CloseSocketLocked(&g_audioSocket);
        return false;
    }
    g_audioFormat = DecodeAudioFormatPackage(package);
    if (g_audioFormat.sampleRate == 0) {
        LOG("sample rate is zero");
    }
    return true;
}

bool EstablishTCPConnection() {
    const char* failure = nullptr;
    if (!ConnectControl()) {
        failure = "connect control fail";
    } else if (!ConnectVideo()) {
        failure = "connect vidoe fail";
    } else if (UseCommandChannel() && !ConnectCommand()) {
        failure = "connect command channel fail";
    } else if (!ConnectAudio()) {
        failure = "connect audio fail";
    }
    if (failure == nullptr) {
        return true;
    }
    LOG("%s", failure);
    EnterCriticalSection(&g_socketLock);
    CloseSocket(&g_audioSocket);
    CloseSocket(&g_videoSocket);
    CloseSocket(&g_controlSocket);
    CloseSocket(&g_commandInSocket);
    CloseSocket(&g_commandOutSocket);
    LeaveCriticalSection(&g_socketLock);
    return false;
}

bool EstablishP2PConnection() {
    LOG("receive audio format package error");
    return false;
}

// ---- control messages and frame requests ---------------------------------------------------

bool SendControlMsg(const ControlMsg& msg) {
    uint8_t bytes[kControlMsgSize];
    EncodeControlMsg(msg, bytes);
    EnterCriticalSection(&g_controlSendLock);
    const SOCKET s = g_controlSocket;
    const bool open = s != INVALID_SOCKET;
    const bool sent = open && SendAll(s, bytes, sizeof(bytes)) == static_cast<int>(sizeof(bytes));
    LeaveCriticalSection(&g_controlSendLock);
    if (!open) {
        return false;
    }
    if (!sent) {
        LOG("send control msg fail");
        SetExitCode(kExitConnectionLost);
        return false;
    }
    return true;
}

bool SendCtrlAltDel() {
    return SendControlMsg({kCtlCtrlAltDel, 0, 1});
}

bool SendDisconnectMsg() {
    if (g_transport != SessionTransport::kTcp) {
        return true;
    }
    uint8_t bytes[kControlMsgSize];
    EncodeControlMsg({kCtlDisconnect, 0, 0}, bytes);
    EnterCriticalSection(&g_controlSendLock);
    if (g_controlSocket != INVALID_SOCKET) {
        SendAll(g_controlSocket, bytes, sizeof(bytes));
    }
    LeaveCriticalSection(&g_controlSendLock);
    return true;
}

bool SendEmptyControlMsg() {
    if (InterlockedCompareExchange(&g_sessionActive, 0, 0) == 0) {
        return true;
    }
    return SendControlMsg({kCtlEmpty, 0, 0});
}

bool SendVideoRequestToken(uint32_t token) {
    const SOCKET s = g_videoSocket;
    if (s == INVALID_SOCKET) {
        return false;
    }
    uint8_t bytes[kTokenSize];
    EncodeToken(token, bytes);
    if (SendAll(s, bytes, sizeof(bytes)) != static_cast<int>(sizeof(bytes))) {
        LOG("send video request token fail");
        SetExitCode(kExitConnectionLost);
        return false;
    }
    return true;
}

bool ReadVideoData(uint8_t* buffer, uint32_t* size) {
    InterlockedExchange(&g_probeFrame, 0);
    const SOCKET s = g_videoSocket;
    uint8_t header[8];
    int got = RecvExact(s, header, 4);
    if (got != 4) {
        LOG("read video header fail: size[0x%X]", got);
        return false;
    }
    if (g_videoTimestamps) {
        got = RecvExact(s, header + 4, 4);
        if (got != 4) {
            LOG("read video timestamps fail: size[0x%X]", got);
            return false;
        }
    }
    TcpFrameHeader frame;
    if (ParseTcpFrameHeader(header, TcpFrameHeaderSize(g_videoTimestamps), g_videoTimestamps,
                            &frame) != FrameHeaderResult::kOk) {
        LOG("read video body fail: size[0x%X]", frame.length);
        return false;
    }
    if (frame.hasTimestamp) {
        if (UseCommandChannel() && (frame.timestamp & 1) != 0) {
            InterlockedExchange(&g_probeFrame, 1);
        }
        InterlockedExchange(&g_lastTimestamp, static_cast<LONG>(frame.timestamp));
        InterlockedExchange(&g_lastTimestampTick, static_cast<LONG>(timeGetTime()));
    }
    got = RecvExact(s, buffer, static_cast<int>(frame.length));
    if (got != static_cast<int>(frame.length)) {
        LOG("read video body fail: size[0x%X]", got);
        return false;
    }
    g_statistics.AddBytes(frame.length);
    *size = frame.length;
    return true;
}

// ---- command messages ----------------------------------------------------------------------

namespace {

bool SendCommand(const CommandMsg& msg) {
    uint8_t bytes[kCommandMsgSize];
    EncodeCommandMsg(msg, bytes);
    const SOCKET s = g_commandOutSocket;
    return s != INVALID_SOCKET && SendAll(s, bytes, sizeof(bytes)) >= 0;
}

bool SendCommandWithRetries(const CommandMsg& msg, const char* failure) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (SendCommand(msg)) {
            return true;
        }
    }
    SessionLog("SendCommand", "%s", failure);
    return false;
}

}  // namespace

bool SendRTTCommandMsg() {
    if (!UseCommandChannel()) {
        LOG("server not support command channel");
        return true;
    }
    g_statistics.SetRoundTripStart(timeGetTime());
    if (!SendCommand(MakeCommand(kCmdRoundTrip))) {
        LOG("send RTT command msg fail");
        return false;
    }
    return true;
}

bool SendPINGCommandMsg() {
    if (!UseCommandChannel()) {
        LOG("server not support command channel");
        return true;
    }
    if (!SendCommand(MakePingCommand(timeGetTime(), g_statistics.lastPing()))) {
        LOG("send PING command msg fail");
        const LONG failures = InterlockedIncrement(&g_pingFailures);
        LOG("ping timeout counts is: %d", static_cast<int>(failures));
        if (failures >= 15) {
            InterlockedExchange(&g_pingFailures, 0);
            LOG("PING command 15 time fail, so send connection lost event");
            SetExitCode(kExitConnectionLost);
        }
        return false;
    }
    InterlockedExchange(&g_pingFailures, 0);
    return true;
}

bool SendUpdateFPSCommandMsg() {
    if (!UseCommandChannel()) {
        LOG("server not support command channel");
        return true;
    }
    return SendCommandWithRetries(MakeUpdateFpsCommand(), "send update FPS command msg fail");
}

bool SendBlendCursorCommandMsg() {
    if (!UseCommandChannel()) {
        LOG("server not support command channel");
        return true;
    }
    return SendCommandWithRetries(MakeBlendCursorCommand(true),
                                  "send Blend cursor command msg fail");
}

bool SendGetServerBlendCursorCapCommandMsg() {
    if (!UseCommandChannel()) {
        LOG("server not support command channel");
        return true;
    }
    return SendCommandWithRetries(MakeCommand(kCmdBlendCursorCap),
                                  "send get cursor blending capability command fail");
}

bool ReadCommandMsg(uint8_t buffer[kCommandMsgSize]) {
    if (!UseCommandChannel()) {
        LOG("server not support command channel");
        return true;
    }
    if (RecvExact(g_commandInSocket, buffer, kCommandMsgSize) !=
        static_cast<int>(kCommandMsgSize)) {
        LOG("read command msg fail");
        return false;
    }
    return true;
}

bool UpdateStatistics(char* line, size_t lineSize) {
    if (line != nullptr && lineSize > 0) {
        line[0] = '\0';
        if (g_statistics.show()) {
            const char* connection = g_connectMode == 1 ? "UPNP" : "LAN";
            lstrcpynA(line, g_statistics.Tick(connection).c_str(), static_cast<int>(lineSize));
        }
    }
    if (!g_statistics.enabled()) {
        return true;
    }
    SendRTTCommandMsg();
    return SendPINGCommandMsg();
}
