// The C library's sockets for portable code that is also linked into the Winelib programs.
//
// A Winelib program that imports ws2_32 holds an import thunk for every Windows socket function,
// under the function's own name: socket, bind, connect, send, recv, sendto, recvfrom,
// setsockopt, getsockopt, getaddrinfo, inet_pton and the others. A call by one of these names
// from code linked into the program binds to that thunk, so POSIX arguments reach Winsock (and
// fail, or worse: Winsock's addrinfo is laid out differently). These functions ask the system
// directly, in both flavours. Names that Winsock does not have (close, poll, fcntl,
// gethostbyname_r) stay safe to call by name.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace cvr {
namespace sys {

int Socket(int domain, int type, int protocol);
int Bind(int fd, const sockaddr* address, socklen_t size);
int Connect(int fd, const sockaddr* address, socklen_t size);
ssize_t Send(int fd, const void* data, size_t size, int flags);
ssize_t SendTo(int fd, const void* data, size_t size, int flags, const sockaddr* to,
               socklen_t to_size);
ssize_t Recv(int fd, void* data, size_t size, int flags);
ssize_t RecvFrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* from_size);
int SetOption(int fd, int level, int name, const void* value, socklen_t size);
int GetOption(int fd, int level, int name, void* value, socklen_t* size);
int LocalAddress(int fd, sockaddr* address, socklen_t* size);
int PeerAddress(int fd, sockaddr* address, socklen_t* size);
int Listen(int fd, int backlog);
// accept4: `flags` as SOCK_NONBLOCK and SOCK_CLOEXEC.
int Accept(int fd, sockaddr* address, socklen_t* size, int flags);
int Shutdown(int fd, int how);

// The IPv4 address of `host`, a dotted quad or a name the system's resolver knows, in host byte
// order. False when it has none.
bool ResolveIPv4(const std::string& host, uint32_t* address);

// An IPv4 socket address (address in host byte order).
sockaddr_in IPv4Address(uint32_t address, uint16_t port);

}  // namespace sys
}  // namespace cvr
