// Blocking TCP helpers of the session connections and the discovery probes: the options every
// session socket gets, connect with and without time-out, exact sends and receives.
#pragma once

#include <winsock2.h>

namespace cvr {

constexpr DWORD kSessionSocketTimeoutMs = 15000;
constexpr DWORD kMappedSocketTimeoutMs = 20000;
constexpr DWORD kConnectTimeoutMs = 20000;

// A TCP socket with TCP_NODELAY, a 64 KiB send buffer and 15 s receive and send time-outs;
// INVALID_SOCKET on failure.
SOCKET CreateSessionSocket();
// Resolves `host` (name or IPv4 text) to an IPv4 address in network order; false when unknown.
bool ResolveHost(const char* host, in_addr* out);
// A blocking connect.
bool ConnectSocket(SOCKET socket, const char* host, int port);
// A connect that gives up after `timeoutMs`; the socket is blocking again afterwards.
bool ConnectSocketWithTimeout(SOCKET socket, const char* host, int port, DWORD timeoutMs);
void SetSocketTimeouts(SOCKET socket, DWORD milliseconds);
void SetSocketBlocking(SOCKET socket, bool blocking);
// Sends every byte; the length, or -1.
int SendAll(SOCKET socket, const void* data, int length);
// Receives exactly `length` bytes; the length, 0 for a length of 0, or -1.
int RecvExact(SOCKET socket, void* data, int length);
// Shuts a socket down both ways, closes it and marks it invalid; nothing for an invalid one.
void CloseSocket(SOCKET* socket);

}  // namespace cvr
