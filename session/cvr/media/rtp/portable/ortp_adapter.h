// The RTP channels reach oRTP only through this file: a receive session bound to a loopback port
// (waited on through oRTP's scheduler), a send session to a loopback port, and a plain loopback
// datagram socket. Every port is bound on 127.0.0.1 alone and never shared: a second bind to a
// port in use fails with a log line instead of splitting the packets between two owners.
#pragma once

#include <cstdint>
#include <string>

struct _RtpSession;
struct _SessionSet;

namespace cvr_rtp {

constexpr char kLoopback[] = "127.0.0.1";

// oRTP's one-time set-up: the library once per process and, when asked, its scheduler thread
// once per process (it is never stopped).
void InitOnce(bool start_scheduler);

// The client side of a loopback stream: scheduled, non-blocking, connected and symmetric, a
// fixed 15 ms jitter buffer, reset when the source changes.
class ReceiveSession {
public:
    ReceiveSession() = default;
    ~ReceiveSession();
    ReceiveSession(const ReceiveSession&) = delete;
    ReceiveSession& operator=(const ReceiveSession&) = delete;

    // Binds 127.0.0.1 on port (RTP) and port + 1 (RTCP). False when either is taken.
    bool Open(int port, int payload_type, int receive_buffer);
    bool is_open() const { return session_ != nullptr; }
    // Waits until oRTP's scheduler finds the session due. False when not open.
    bool WaitDue();
    // The packet due at the time stamp: its payload (at most cap bytes) into out and its
    // sequence number; the payload length, or -1 when no packet was due.
    int Receive(uint32_t ts, uint8_t* out, int cap, uint16_t* seq);
    void Close();

private:
    _RtpSession* session_ = nullptr;
    _SessionSet* set_ = nullptr;
};

// The host side: sends to 127.0.0.1 on a port.
class SendSession {
public:
    SendSession() = default;
    ~SendSession();
    SendSession(const SendSession&) = delete;
    SendSession& operator=(const SendSession&) = delete;

    bool Open(int remote_port, int payload_type);
    bool is_open() const { return session_ != nullptr; }
    // The bytes sent (header included), or -1.
    int Send(const void* data, int len, uint32_t ts);
    void Close();

private:
    _RtpSession* session_ = nullptr;
};

// A datagram socket on the loopback interface.
class LoopbackSocket {
public:
    LoopbackSocket() = default;
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // An unbound socket for sending (the system picks its port on the first send).
    bool Open();
    // Bound to 127.0.0.1 on the port, exclusively. False (with a log line) when taken.
    bool Bind(int port);
    bool is_open() const { return fd_ >= 0; }
    // One datagram to 127.0.0.1 on the port: the bytes sent, or -1.
    int SendTo(int port, const void* data, int len);
    // Waits up to timeout_ms for one datagram: its length, 0 when none came, -1 on error.
    int Receive(void* buf, int cap, int timeout_ms);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace cvr_rtp
