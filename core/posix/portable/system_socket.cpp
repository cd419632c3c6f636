/*
 * Passes socket calls straight to the Linux kernel by system call number, so no socket function is
 * referenced here by its library name. Each wrapper keeps the convention of syscall(): -1 on
 * failure with the reason in errno, and no retry after EINTR. Two helpers serve IPv4: ResolveIPv4
 * turns a host into a number in host byte order, and IPv4Address turns such a number and a port
 * into the sockaddr_in that Bind, Connect and SendTo take.
 */
#include "core/posix/portable/system_socket.h"

#include <netdb.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cvr {
namespace sys {

int Socket(int domain, int type, int protocol) {
    return static_cast<int>(::syscall(SYS_socket, domain, type, protocol));
}

int Bind(int fd, const sockaddr* address, socklen_t size) {
    return static_cast<int>(::syscall(SYS_bind, fd, address, size));
}

int Connect(int fd, const sockaddr* address, socklen_t size) {
    return static_cast<int>(::syscall(SYS_connect, fd, address, size));
}

// x86-64 Linux has no separate send call; sendto with a null address and size 0 does the same on a
// connected socket.
ssize_t Send(int fd, const void* data, size_t size, int flags) {
    return ::syscall(SYS_sendto, fd, data, size, flags, nullptr, 0);
}

ssize_t SendTo(int fd, const void* data, size_t size, int flags, const sockaddr* to,
               socklen_t to_size) {
    return ::syscall(SYS_sendto, fd, data, size, flags, to, to_size);
}

ssize_t Recv(int fd, void* data, size_t size, int flags) {
    return ::syscall(SYS_recvfrom, fd, data, size, flags, nullptr, nullptr);
}

ssize_t RecvFrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* from_size) {
    return ::syscall(SYS_recvfrom, fd, data, size, flags, from, from_size);
}

int SetOption(int fd, int level, int name, const void* value, socklen_t size) {
    return static_cast<int>(::syscall(SYS_setsockopt, fd, level, name, value, size));
}

int GetOption(int fd, int level, int name, void* value, socklen_t* size) {
    return static_cast<int>(::syscall(SYS_getsockopt, fd, level, name, value, size));
}

int LocalAddress(int fd, sockaddr* address, socklen_t* size) {
    return static_cast<int>(::syscall(SYS_getsockname, fd, address, size));
}

int PeerAddress(int fd, sockaddr* address, socklen_t* size) {
    return static_cast<int>(::syscall(SYS_getpeername, fd, address, size));
}

int Listen(int fd, int backlog) {
    return static_cast<int>(::syscall(SYS_listen, fd, backlog));
}

int Accept(int fd, sockaddr* address, socklen_t* size, int flags) {
    return static_cast<int>(::syscall(SYS_accept4, fd, address, size, flags));
}

int Shutdown(int fd, int how) {
    return static_cast<int>(::syscall(SYS_shutdown, fd, how));
}

bool ResolveIPv4(const std::string& host, uint32_t* address) {
    if (host.empty()) {
        return false;
    }
    // gethostbyname_r takes dotted quads as they are and asks the resolver for names.
    hostent entry{};
    hostent* found = nullptr;
    // The entry found points into this buffer, so it must outlive the reading of the address
    // below. On ERANGE it doubles from 8192 bytes up to 1 MiB; ERANGE at that size counts as a
    // failed lookup.
    std::vector<char> buffer(8192);
    int error = 0;
    for (;;) {
        int result =
            gethostbyname_r(host.c_str(), &entry, buffer.data(), buffer.size(), &found, &error);
        if (result == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A lookup can return 0 and still find nothing, which only the null pointer shows.
        if (result != 0 || !found) {
            return false;
        }
        break;
    }
    if (found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list[0]) {
        return false;
    }
    // Only the first address is used. Its bytes come in network order: 1, 2, 3, 4 give 0x01020304.
    const auto* b = reinterpret_cast<const uint8_t*>(found->h_addr_list[0]);
    *address = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

sockaddr_in IPv4Address(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    // Shifts give network order whatever the host's own order: port 5900 is 0x170C and becomes
    // 0x17, 0x0C.
    const uint8_t port_bytes[2] = {uint8_t(port >> 8), uint8_t(port)};
    const uint8_t address_bytes[4] = {uint8_t(address >> 24), uint8_t(address >> 16),
                                      uint8_t(address >> 8), uint8_t(address)};
    memcpy(&result.sin_port, port_bytes, sizeof port_bytes);
    memcpy(&result.sin_addr, address_bytes, sizeof address_bytes);
    return result;
}

}  // namespace sys
}  // namespace cvr
