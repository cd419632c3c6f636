// One blocking TCP socket (IPv4) with exact sends and receives and a connect with time-out.
// Sockets are closed by their owner; closing one makes a receive blocked on another thread fail.
//
// Closing from another thread is safe: the closer swaps the handle out atomically and shuts the
// socket down, which ends every send and receive in flight; the system handle itself is released
// only when the last of them has returned. Until then its number cannot be given to a new socket,
// so a receive that began on the old socket never takes bytes of the next one.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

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
    // What a receive that waits in short slices asks after each quiet slice.
    struct StopCheck {
        bool (*stopped)(void* context) = nullptr;
        void* context = nullptr;
        // How long a quiet stretch lasts before it counts as one receive time-out (see recv).
        DWORD quietMs = kDefaultTimeoutMs;
    };
    // recv for a socket whose receive time-out the owner set to a short slice: after a slice
    // that brought nothing it returns -1 when `stop` says so, else it waits again and keeps the
    // bytes it has; only a quiet stretch of stop.quietMs counts as a time-out of recv's rule.
    // Under Wine a receive blocked on a socket that another thread shuts down is not woken:
    // this one sees a stop within one slice.
    int recv_until_stopped(void* buffer, int length, const StopCheck& stop);
    // Waits without time-out until the socket is readable: 1 readable without a pending error,
    // -1 with one, else the select result (0 or less).
    int wait_readable();
    // Receives one 64-byte command reply, waiting for readability before every receive.
    int block_recv(void* buffer);
    // The same, looking at `stop` every kStopPollMs while it waits (quietMs is not used: the
    // wait has no limit); -1 once stopped.
    static constexpr DWORD kStopPollMs = 100;
    int block_recv_until_stopped(void* buffer, const StopCheck& stop);
    // connect_with_timeout that also looks at `stop` every kStopPollMs: false (WSAEINTR) once
    // stopped. INFINITE waits until the system gives up on the connect, as a blocking connect
    // does. Under Wine a blocking connect is not ended by a close from another thread: this one
    // is.
    bool connect_until_stopped(const char* host, unsigned short port, DWORD timeout_ms,
                               const StopCheck& stop);

    void set_no_delay();
    // Keep-alive with 60 s idle time and 60 s interval.
    bool set_keep_alive();
    void set_timeout(DWORD milliseconds);
    void set_blocking(bool blocking);
    bool is_valid() const { return current() != nullptr; }
    // Shuts the socket down and releases it (at once, or when the last send or receive in
    // flight on another thread returns). Safe to call from any thread.
    bool close();

    SOCKET handle() const;
    // Holders of the system handle: this object and every send or receive in flight.
    long holders() const;
    const sockaddr_in& peer_address() const { return m_peer; }

    // The session flag that says the streamer is probed by PING commands; while it is set an
    // exact receive tolerates a run of receive time-outs (see RecvTimeoutRule). Not bound: clear.
    static void bind_command_channel_flag(const volatile bool* flag);
    // Whether this socket's receives follow that flag (the session's sockets, the default) or
    // always fail at their first time-out (sockets outside the session, such as discovery's).
    void follow_command_channel(bool follow) { m_followCommandChannel = follow; }

private:
    // The system handle, closed when its last holder lets go.
    struct Handle {
        explicit Handle(SOCKET s) : socket(s) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        const SOCKET socket;
    };
    using HandlePtr = std::shared_ptr<const Handle>;

    HandlePtr current() const;
    // The handle, or INVALID_SOCKET, for an operation of the owner (create, connect, options).
    SOCKET own_handle() const;
    bool resolve(const char* host, unsigned short port);
    bool connect_polled(const char* host, unsigned short port, DWORD timeout_ms,
                        const StopCheck* stop);
    int receive(void* buffer, int length, const StopCheck* stop);
    int block_receive(void* buffer, const StopCheck* stop);

    HandlePtr m_handle;
    bool m_followCommandChannel =
        true;  // read and swapped only with the atomic shared_ptr operations
    sockaddr_in m_peer;
};
