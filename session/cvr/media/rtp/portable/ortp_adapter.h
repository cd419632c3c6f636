// The RTP channels reach oRTP only through this file: a receive session bound to a loopback port
// (paced by a stream clock of its own), a send session to a loopback port, and a plain loopback
// datagram socket. Every port is bound on 127.0.0.1 alone and never shared: a second bind to a
// port in use fails with a log line instead of splitting the packets between two owners.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct _RtpSession;

namespace cvr_rtp {

constexpr char kLoopback[] = "127.0.0.1";

// oRTP's one-time set-up, once per process.
void InitOnce();

// The client side of a loopback stream: non-blocking, connected and symmetric, a fixed 15 ms
// jitter buffer, reset when the source changes, no receiver reports.
//
// Its reader is paced as oRTP's scheduler would pace it, on the session's own clock: the first
// Receive starts the clock, and a time stamp asked for is due once its stream time (from the
// first time stamp, at the payload type's clock rate) has passed, in steps of the scheduler's
// 10 ms tick. The stream time is counted in 64 bits from the steps between the time stamps asked
// for (each taken modulo 2^32, as a signed step), so the pacing goes on when the 32-bit stamps
// wrap (after 2^32 of them: 149 hours at 8000 Hz). It does not wait through oRTP's scheduler: that
// wait can last forever. The scheduler marks ready sessions in a mask that oRTP's receive calls
// change without its lock, so two sessions read from two threads can lose each other's mark; and
// its thread wakes the waiters through one condition variable, whose broadcast can deadlock with
// them (glibc's condition variable fault, its bug 25847), which stops every scheduled session of
// the process.
class ReceiveSession {
public:
    ReceiveSession() = default;
    ~ReceiveSession();
    ReceiveSession(const ReceiveSession&) = delete;
    ReceiveSession& operator=(const ReceiveSession&) = delete;

    // Binds 127.0.0.1 on port (RTP) and port + 1 (RTCP). False when either is taken.
    bool Open(int port, int payload_type, int receive_buffer);
    bool is_open() const { return session_ != nullptr; }
    // Waits until the time stamp last asked for by Receive is due (at once before the first
    // Receive), at most kMaxDueWaitMs. False when not open.
    bool WaitDue();
    // The packet due at the time stamp: its payload (at most cap bytes) into out and its
    // sequence number; the payload length, or -1 when no packet was due.
    int Receive(uint32_t ts, uint8_t* out, int cap, uint16_t* seq);
    void Close();

    static constexpr int kTickMs = 10;
    static constexpr int kMaxDueWaitMs = 200;

    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();
    // The clock the session reads (the steady clock unless set); for tests that move it.
    void set_clock(Now now) { now_ = now ? now : &SteadyNow; }

private:
    static Clock::time_point SteadyNow() { return Clock::now(); }

    _RtpSession* session_ = nullptr;
    // The payload type's clock rate (time stamps a second); 0 when unknown (no pacing).
    int64_t clock_rate_ = 0;
    Now now_ = &SteadyNow;
    // The clock, started by the first Receive.
    bool clock_started_ = false;
    Clock::time_point clock_start_;
    uint32_t last_ts_ = 0;
    // Time stamps from the first one asked for to the last one.
    int64_t stream_ts_ = 0;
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
