// One blocking TCP socket (IPv4) with exact sends and receives and a connect with time-out.
// Sockets are closed by their owner; closing one makes a receive blocked on another thread fail.
#pragma once

#include <winsock2.h>
#include <windows.h>

class socket_stream {
public:
    static constexpr DWORD kDefaultTimeoutMs = 15000;
    static constexpr DWORD kConnectTimeoutMs = 20000;
    static constexpr int kCommandReplySize = 64;

    socket_stream();
    virtual ~socket_stream();
    socket_stream(const socket_stream&) = delete;
    socket_stream& operator=(const socket_stream&) = delete;

    // A TCP socket with TCP_NODELAY, a 64 KiB send buffer and 15 s send and receive time-outs.
    // False when any step fails (the socket then stays open until closed).
    bool create();
    bool connect(const char* host, unsigned short port);
    // Non-blocking connect, then up to kConnectTimeoutMs (or the given time) for the outcome.
    // A refused or failed connect is reported as soon as the system knows it. The socket is
    // blocking again afterwards either way.
    bool connect_with_timeout(const char* host, unsigned short port);
    bool connect_with_timeout(const char* host, unsigned short port, DWORD timeout_ms);

    // Sends every byte; -1 on failure, else the length.
    int send(const void* data, int length);
    // Receives exactly `length` bytes; 0 for a length of 0, -1 on failure or when the peer
    // closes before all bytes arrived.
    int recv(void* buffer, int length);
    // Waits without time-out until the socket is readable: 1 readable without a pending error,
    // -1 with one, else the select result (0 or less).
    int wait_readable();
    // Receives one 64-byte command reply, waiting for readability before every receive.
    int block_recv(void* buffer);

    void set_no_delay();
    // Keep-alive with 60 s idle time and 60 s interval.
    bool set_keep_alive();
    void set_timeout(DWORD milliseconds);
    void set_blocking(bool blocking);
    bool is_valid() const { return m_socket != INVALID_SOCKET; }
    bool close();

    SOCKET handle() const { return m_socket; }
    const sockaddr_in& peer_address() const { return m_peer; }

    // The session flag that says the streamer is probed by PING commands; while it is set an
    // exact receive tolerates a run of receive time-outs (see RecvTimeoutRule). Not bound: clear.
    static void bind_command_channel_flag(const volatile bool* flag);

private:
    bool resolve(const char* host, unsigned short port);

    SOCKET m_socket = INVALID_SOCKET;
    sockaddr_in m_peer;
};
