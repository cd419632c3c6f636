// A Winelib compiler defines the Windows platform macros, and oRTP's headers would then expect a
// Windows build of oRTP; this file uses Linux's oRTP and the C library's sockets, as the Linux
// code it is. The loopback sockets go through core's system-socket helper: in a Winelib program
// socket, bind, sendto and recv by name are Winsock's.
#undef _WIN32
#undef _WIN64
#undef WIN32
#undef WIN64
#undef __WIN32__
#undef __WIN64__

#include "session/cvr/media/rtp/portable/ortp_adapter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <ortp/ortp.h>

#include "core/posix/portable/system_socket.h"
#include "session/cvr/base/portable/library_log.h"

namespace cvr_rtp {

namespace {

const char kTag[] = "RtpLoopback";

std::mutex g_init_lock;
bool g_library_ready = false;

void OnSourceChanged(RtpSession* session, void*, void*, void*) {
    rtp_session_reset(session);
}

void LogPortTaken(const char* what, int port, int error) {
    talk_base::TaggedLogMessage(talk_base::LS_ERROR, kTag,
                                std::string(what) + " cannot bind 127.0.0.1 port " +
                                    std::to_string(port) + ": " + std::strerror(error));
}

}  // namespace

void InitOnce() {
    std::lock_guard<std::mutex> lock(g_init_lock);
    if (!g_library_ready) {
        ortp_init();
        // oRTP logs under its own domain; only its errors are worth a line.
        ortp_set_log_level_mask("ortp", ORTP_ERROR | ORTP_FATAL);
        g_library_ready = true;
    }
}

ReceiveSession::~ReceiveSession() {
    Close();
}

bool ReceiveSession::Open(int port, int payload_type, int receive_buffer) {
    Close();
    InitOnce();
    RtpSession* session = rtp_session_new(RTP_SESSION_RECVONLY);
    // Not scheduled: WaitDue paces the reader (see the header).
    rtp_session_set_scheduling_mode(session, 0);
    rtp_session_set_blocking_mode(session, 0);
    // oRTP shares ports (SO_REUSEADDR/SO_REUSEPORT) unless told not to.
    rtp_session_set_reuseaddr(session, FALSE);
    errno = 0;
    if (rtp_session_set_local_addr(session, kLoopback, port, port + 1) < 0) {
        LogPortTaken("RTP receive session", port, errno ? errno : EADDRINUSE);
        rtp_session_destroy(session);
        return false;
    }
    rtp_session_set_connected_mode(session, TRUE);
    rtp_session_set_symmetric_rtp(session, TRUE);
    rtp_session_enable_adaptive_jitter_compensation(session, FALSE);
    rtp_session_set_jitter_compensation(session, 15);
    rtp_session_set_payload_type(session, payload_type);
    const PayloadType* type =
        rtp_profile_get_payload(rtp_session_get_recv_profile(session), payload_type);
    clock_rate_ = type && type->clock_rate > 0 ? type->clock_rate : 0;
    rtp_session_signal_connect(session, "ssrc_changed", OnSourceChanged, nullptr);
    rtp_session_set_recv_buf_size(session, receive_buffer);
    // No receiver reports (the RTCP port stays bound): nobody reads them on the loopback
    // interface, and oRTP builds them with a source description that a receive-only session does
    // not have, which crashes it at the first report, about 3 s into a stream.
    rtp_session_enable_rtcp(session, FALSE);
    session_ = session;
    clock_started_ = false;
    return true;
}

bool ReceiveSession::WaitDue() {
    if (!session_) {
        return false;
    }
    if (!clock_started_ || clock_rate_ <= 0 || stream_ts_ <= 0) {
        return true;
    }
    // The stream time of the time stamp last asked for, rounded up to the scheduler's tick; in
    // 64 bits, like the clock it is laid against.
    const int64_t stream_ms = stream_ts_ * 1000 / clock_rate_;
    const int64_t due_ms = (stream_ms + kTickMs - 1) / kTickMs * kTickMs;
    const Clock::duration wait = clock_start_ + std::chrono::milliseconds(due_ms) - now_();
    if (wait > Clock::duration::zero()) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(wait, std::chrono::milliseconds(kMaxDueWaitMs)));
    }
    return true;
}

int ReceiveSession::Receive(uint32_t ts, uint8_t* out, int cap, uint16_t* seq) {
    if (!session_) {
        return -1;
    }
    if (!clock_started_) {
        clock_started_ = true;
        clock_start_ = now_();
        last_ts_ = ts;
        stream_ts_ = 0;
    }
    // The step from the last time stamp, modulo 2^32: forward up to 2^31 - 1, else back.
    stream_ts_ += int32_t(ts - last_ts_);
    last_ts_ = ts;
    mblk_t* packet = rtp_session_recvm_with_ts(session_, ts);
    if (!packet) {
        return -1;
    }
    *seq = rtp_get_seqnumber(packet);
    unsigned char* payload = nullptr;
    int len = rtp_get_payload(packet, &payload);
    if (len < 0) {
        len = 0;
    }
    if (len > cap) {
        len = cap;
    }
    if (len > 0) {
        std::memcpy(out, payload, size_t(len));
    }
    freemsg(packet);
    return len;
}

void ReceiveSession::Close() {
    if (session_) {
        rtp_session_destroy(session_);
        session_ = nullptr;
    }
    clock_started_ = false;
}

SendSession::~SendSession() {
    Close();
}

bool SendSession::Open(int remote_port, int payload_type) {
    Close();
    InitOnce();
    RtpSession* session = rtp_session_new(RTP_SESSION_SENDONLY);
    rtp_session_set_reuseaddr(session, FALSE);
    // Its own end on the loopback interface too (oRTP would take 0.0.0.0), on ports of the
    // system's choice.
    if (rtp_session_set_local_addr(session, kLoopback, 0, 0) < 0) {
        LogPortTaken("RTP send session", 0, errno ? errno : EADDRINUSE);
        rtp_session_destroy(session);
        return false;
    }
    rtp_session_set_connected_mode(session, TRUE);
    if (rtp_session_set_remote_addr(session, kLoopback, remote_port) < 0) {
        rtp_session_destroy(session);
        return false;
    }
    rtp_session_set_payload_type(session, payload_type);
    session_ = session;
    return true;
}

int SendSession::Send(const void* data, int len, uint32_t ts) {
    if (!session_ || len < 0) {
        return -1;
    }
    return rtp_session_send_with_ts(session_, static_cast<const uint8_t*>(data), len, ts);
}

void SendSession::Close() {
    if (session_) {
        rtp_session_destroy(session_);
        session_ = nullptr;
    }
}

LoopbackSocket::~LoopbackSocket() {
    Close();
}

bool LoopbackSocket::Open() {
    Close();
    fd_ = cvr::sys::Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0;
}

bool LoopbackSocket::Bind(int port) {
    if (!Open()) {
        return false;
    }
    const sockaddr_in addr = cvr::sys::IPv4Address(INADDR_LOOPBACK, uint16_t(port));
    if (cvr::sys::Bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        LogPortTaken("RTP loopback socket", port, errno);
        Close();
        return false;
    }
    return true;
}

int LoopbackSocket::SendTo(int port, const void* data, int len) {
    if (fd_ < 0) {
        return -1;
    }
    const sockaddr_in addr = cvr::sys::IPv4Address(INADDR_LOOPBACK, uint16_t(port));
    ssize_t sent = cvr::sys::SendTo(fd_, data, size_t(len), 0,
                                    reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return sent < 0 ? -1 : int(sent);
}

int LoopbackSocket::Receive(void* buf, int cap, int timeout_ms) {
    if (fd_ < 0) {
        return -1;
    }
    pollfd pfd{fd_, POLLIN, 0};
    int ready = poll(&pfd, 1, timeout_ms);
    if (ready < 0) {
        return errno == EINTR ? 0 : -1;
    }
    if (ready == 0) {
        return 0;
    }
    ssize_t got = cvr::sys::Recv(fd_, buf, size_t(cap), MSG_DONTWAIT);
    if (got < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }
    return int(got);
}

void LoopbackSocket::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace cvr_rtp
