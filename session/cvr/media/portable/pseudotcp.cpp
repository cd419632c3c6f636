/*
 * Carries an ordered byte stream over a packet callback by numbering, acknowledging and resending
 * segments. Send puts bytes in a ring and describes them in a segment list; AttemptSend decides
 * how much may go, Transmit splits and counts segments, and Packet writes the header and calls the
 * owner. Incoming packets run through NotifyPacket, Parse and Process, which handles the
 * acknowledgement before the payload and then calls AttemptSend again. The owner has to keep
 * calling NotifyClock at the waits GetNextClock gives, since resending, window probes and delayed
 * acknowledgements depend on it. The public methods take the lock; the private ones count on it
 * being held.
 */
#include "session/cvr/media/portable/pseudotcp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "compat/jingle/portable/timeutils.h"
#include "core/portable/byte_order.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/channel_info.h"

namespace cricket {

namespace {

constexpr uint8_t kFlagCtl = 0x02;
constexpr uint8_t kFlagRst = 0x04;
constexpr uint8_t kCtlConnect = 0;
const char kLogTag[] = "PseudoTcp";

// The signed difference survives the wrap of the 32-bit millisecond counter: later 5 and earlier
// 0xFFFFFFFB give 10. It holds for times less than 2^31 ms apart, so compare clock values through
// it and not with < or >.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
    return int32_t(later - earlier);
}

void LogInfo(const std::string& text) {
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kLogTag, text);
}

}  // namespace

// Must stay in descending order: AdjustMTU takes the first entry that fits, and a step down is one
// index up. Code looks at the entry after msslevel_ before moving, so the level stops at 508 and
// does not reach the 0.
const uint16_t PseudoTcp::kPacketMaximums[] = {65535, 32000, 17914, 8166, 4352,
                                               2002,  1492,  1006,  508,  0};

PseudoTcp::PseudoTcp(IPseudoTcpNotify* notify, uint32_t conversation, CVR_BaseChannel* owner)
    : notify_(notify), owner_(owner), conv_(conversation) {
    // Has to be set before the Now() below, which calls it.
    clock_ = [] { return uint32_t(talk_base::TimeMs()); };
    uint32_t now = Now();
    lastrecv_ = lastsend_ = now;
}

PseudoTcp::~PseudoTcp() = default;

void PseudoTcp::SetClock(std::function<uint32_t()> clock) {
    talk_base::CritScope cs(&lock_);
    clock_ = std::move(clock);
    uint32_t now = Now();
    // Stamps from the old clock cannot be compared with the new one, so the idle and probe times
    // start afresh.
    lastrecv_ = lastsend_ = now;
}

uint32_t PseudoTcp::Now() {
    return clock_();
}

int PseudoTcp::Connect() {
    talk_base::CritScope cs(&lock_);
    if (state_ != TCP_LISTEN) {
        error_ = kErrInvalid;
        return -1;
    }
    state_ = TCP_SYN_SENT;
    char buffer[1] = {char(kCtlConnect)};
    // The connect byte takes up sequence number 0 like data, so it is acknowledged and resent the
    // same way. snd_wnd_ starts at 1, which lets just this byte out before the peer has told its
    // window.
    Queue(buffer, 1, true);
    AttemptSend();
    return 0;
}

void PseudoTcp::NotifyMTU(uint16_t mtu) {
    talk_base::CritScope cs(&lock_);
    mtu_advise_ = mtu;
    // Before the connection is established the advice is only kept; Process applies it through
    // AdjustMTU when the state changes.
    if (state_ == TCP_ESTABLISHED) {
        AdjustMTU();
    }
}

void PseudoTcp::NotifyClock(uint32_t now) {
    talk_base::CritScope cs(&lock_);
    if (state_ == TCP_CLOSED) {
        return;
    }
    // Retransmission time-out.
    if (rto_base_ && TimeDiff(rto_base_ + rx_rto_, now) <= 0 && !slist_.empty()) {
        OnRetransmitTimeout(now);
        if (state_ == TCP_CLOSED) {
            return;
        }
    }
    // Probe a closed window.
    if (snd_wnd_ == 0 && TimeDiff(lastsend_ + rx_rto_, now) <= 0) {
        // Process renews lastrecv_ for segments of this conversation, so a peer that keeps
        // answering with a zero window holds the connection open; only 15 seconds of silence end
        // it.
        if (TimeDiff(now, lastrecv_) >= int32_t(kProbeGiveUpMs)) {
            Closedown(kErrConnAborted);
            return;
        }
        // An empty segment with an already used sequence number is not what the peer expects next,
        // so its Process answers with an immediate acknowledgement, which carries the current
        // window.
        Packet(snd_nxt_ - 1, 0, nullptr, 0);
        // Packet renews lastsend_ only for payload. Without this line the probe would be due again
        // on the next clock call.
        lastsend_ = now;
        rx_rto_ = std::min<uint32_t>(kMaxRto, rx_rto_ * 2);
        CapRto();
    }
    // A delayed acknowledgement is due.
    if (t_ack_ && TimeDiff(t_ack_ + kAckDelay, now) <= 0) {
        Packet(snd_nxt_, 0, nullptr, 0);
    }
}

void PseudoTcp::OnRetransmitTimeout(uint32_t now) {
    // The first segments of the send list go again, in order, sent before or not.
    SList::iterator it = slist_.begin();
    // When Transmit splits a segment, the rest is inserted right behind it and is the next one
    // visited, so it counts towards the batch of 10.
    for (uint32_t n = 0; n < kMaxRetransmitBatch && it != slist_.end(); ++n, ++it) {
        if (!Transmit(it, now)) {
            Closedown(kErrConnAborted);
            return;
        }
        ++retransmitted_total_;
        if (owner_) {
            owner_->info().lost_or_retransmitted = int32_t(retransmitted_total_);
        }
    }
    // Too many time-outs in the last minute: a smaller segment size.
    while (!retransmit_times_.empty() &&
           TimeDiff(now - kRetransmitWindowMs, retransmit_times_.front()) > 0) {
        retransmit_times_.pop_front();
    }
    // The current time-out is recorded only further down, so 30 earlier ones must be in the list:
    // the step comes with the 31st inside a minute. Clearing the list then gives the new size a
    // full count of its own.
    if (retransmit_times_.size() >= kRetransmitsForStepDown &&
        kPacketMaximums[msslevel_ + 1] != 0) {
        ++msslevel_;
        mss_ = kPacketMaximums[msslevel_];
        cwnd_ = 2 * mss_;
        retransmit_times_.clear();
        LogInfo("To many retransmit,adjust mss to" + std::to_string(mss_));
    }
    retransmit_times_.push_back(now);

    uint32_t in_flight = snd_nxt_ - snd_una_;
    // Half of what is in flight becomes the point where slow start ends, and sending restarts from
    // one segment. With 8000 bytes in flight and an mss of 1000, ssthresh_ is 4000 and cwnd_ 1000.
    ssthresh_ = std::max(in_flight / 2, 2 * mss_);
    cwnd_ = mss_;

    uint32_t rto_limit = (state_ < TCP_ESTABLISHED) ? kDefaultRto : kMaxRto;
    // Doubles the wait, with CapRto having the last word: 400 goes to 800 and then to 1500. The
    // initial 3000 drops to 1500 at the first time-out.
    rx_rto_ = std::min(rto_limit, rx_rto_ * 2);
    CapRto();
    rto_base_ = now;
}

void PseudoTcp::CapRto() {
    rx_rto_ = std::min(rx_rto_, kRtoCap);
}

bool PseudoTcp::NotifyPacket(const char* data, size_t len) {
    if (len > kMaxPacket) {
        return false;
    }
    if (owner_) {
        ChannelInfo& info = owner_->info();
        // Counted before parsing, so a packet refused later, for instance for its conversation
        // number, is included. The byte count takes in the header.
        info.packets_received += 1;
        info.bytes_received += int32_t(len);
    }
    talk_base::CritScope cs(&lock_);
    return Parse(reinterpret_cast<const uint8_t*>(data), uint32_t(len));
}

bool PseudoTcp::GetNextClock(uint32_t now, long& timeout) {
    talk_base::CritScope cs(&lock_);
    if (shutdown_ == SD_FORCEFUL) {
        return false;
    }
    // After a graceful close the clock is still wanted while an established connection has bytes
    // not yet acknowledged or owes an acknowledgement.
    if (shutdown_ == SD_GRACEFUL && (state_ != TCP_ESTABLISHED || (slen_ == 0 && t_ack_ == 0))) {
        return false;
    }
    if (state_ == TCP_CLOSED) {
        timeout = kClosedClock;
        return true;
    }
    // Takes the nearest of the running timers, at most 500 ms, and 0 for one already overdue. With
    // an acknowledgement due in 60 ms and a resend due in 900 the wait is 60.
    timeout = kIdleClock;
    if (t_ack_) {
        timeout = std::min<long>(timeout, TimeDiff(t_ack_ + kAckDelay, now));
    }
    if (rto_base_) {
        timeout = std::min<long>(timeout, TimeDiff(rto_base_ + rx_rto_, now));
    }
    if (snd_wnd_ == 0) {
        timeout = std::min<long>(timeout, TimeDiff(lastsend_ + rx_rto_, now));
    }
    timeout = std::max<long>(timeout, 0);
    return true;
}

int PseudoTcp::Recv(char* buffer, size_t len) {
    talk_base::CritScope cs(&lock_);
    if (state_ != TCP_ESTABLISHED) {
        error_ = kErrNotConnected;
        return -1;
    }
    if (rlen_ == 0) {
        error_ = kErrWouldBlock;
        return -1;
    }
    uint32_t read = uint32_t(std::min<size_t>(len, rlen_));
    uint32_t first = std::min(read, kReceiveBufferSize - rpos_);
    std::memcpy(buffer, rbuf_ + rpos_, first);
    std::memcpy(buffer + first, rbuf_, read - first);
    rpos_ = (rpos_ + read) % kReceiveBufferSize;
    rlen_ -= read;

    uint32_t reopen = std::min<uint32_t>(kReceiveBufferSize / 2, mss_);
    // The window is widened only by a worthwhile step, so that the peer is not drawn into tiny
    // segments. With an mss of 1376 and a closed window, reading 1000 bytes changes nothing; 400
    // more make 1400 free and reopen it. rcv_wnd_ never exceeds the free space, so the subtraction
    // cannot wrap.
    if (kReceiveBufferSize - rlen_ - rcv_wnd_ >= reopen) {
        bool was_closed = (rcv_wnd_ == 0);
        rcv_wnd_ = kReceiveBufferSize - rlen_;
        // A peer facing a zero window sends no data and would learn of the room only through its
        // next probe, so it is told at once. Otherwise the new window travels with the next
        // packet.
        if (was_closed) {
            AttemptSend(sfImmediateAck);
        }
    }
    return int(read);
}

int PseudoTcp::Send(const char* data, size_t len) {
    talk_base::CritScope cs(&lock_);
    if (state_ != TCP_ESTABLISHED) {
        error_ = kErrNotConnected;
        return -1;
    }
    if (slen_ == kSendBufferSize) {
        // Only a refused call arms OnTcpWriteable. A partial write returns the smaller count
        // without arming it, so a caller with bytes left has to call again until it gets -1.
        write_enable_ = true;
        error_ = kErrWouldBlock;
        return -1;
    }
    uint32_t written = Queue(data, uint32_t(std::min<size_t>(len, kSendBufferSize)), false);
    AttemptSend();
    return int(written);
}

void PseudoTcp::Close(bool force) {
    talk_base::CritScope cs(&lock_);
    // Sends nothing and leaves state_ alone. The flag makes GetNextClock end the clock and makes
    // Process discard later payload.
    shutdown_ = force ? SD_FORCEFUL : SD_GRACEFUL;
}

int PseudoTcp::GetError() {
    talk_base::CritScope cs(&lock_);
    return error_;
}

PseudoTcp::TcpState PseudoTcp::State() {
    talk_base::CritScope cs(&lock_);
    return state_;
}

uint32_t PseudoTcp::mss() {
    talk_base::CritScope cs(&lock_);
    return mss_;
}
uint32_t PseudoTcp::rto() {
    talk_base::CritScope cs(&lock_);
    return rx_rto_;
}
uint32_t PseudoTcp::cwnd() {
    talk_base::CritScope cs(&lock_);
    return cwnd_;
}
uint16_t PseudoTcp::mtu_advice() {
    talk_base::CritScope cs(&lock_);
    return mtu_advise_;
}
size_t PseudoTcp::retransmit_record_size() {
    talk_base::CritScope cs(&lock_);
    return retransmit_times_.size();
}

// The result points into the ring or into sjoin_, which the next wrapping call overwrites, so use
// it at once as Transmit does. With the start at 49000, 400 bytes are joined from 152 at the end
// and 248 at the front.
const char* PseudoTcp::SendBytes(uint32_t offset, uint32_t len) {
    uint32_t at = (sstart_ + offset) % kSendBufferSize;
    if (len <= kSendBufferSize - at) {
        return sbuf_ + at;
    }
    // Across the end of the ring: the two pieces are joined for the packet.
    uint32_t first = kSendBufferSize - at;
    std::memcpy(sjoin_, sbuf_ + at, first);
    std::memcpy(sjoin_ + first, sbuf_, len - first);
    return sjoin_;
}

// Takes only what fits and returns that count. The list covers the ring without gaps: the segment
// lengths add up to slen_ and the first one starts at snd_una_. Control and data bytes stay in
// separate segments because the control flag applies to a whole packet.
uint32_t PseudoTcp::Queue(const char* data, uint32_t len, bool ctrl) {
    if (len > kSendBufferSize - slen_) {
        len = kSendBufferSize - slen_;
    }
    // Data joins the last segment when it is of the same kind and not sent yet.
    if (!slist_.empty() && slist_.back().ctrl == ctrl && slist_.back().xmit == 0) {
        slist_.back().len += len;
    } else {
        slist_.push_back(SSegment(snd_una_ + slen_, len, ctrl));
    }
    uint32_t at = (sstart_ + slen_) % kSendBufferSize;
    uint32_t first = std::min(len, kSendBufferSize - at);
    std::memcpy(sbuf_ + at, data, first);
    std::memcpy(sbuf_, data + first, len - first);
    slen_ += len;
    return len;
}

IPseudoTcpNotify::WriteResult PseudoTcp::Packet(uint32_t seq, uint8_t flags, const char* data,
                                                uint32_t len) {
    uint32_t now = Now();
    uint8_t buffer[kMaxPacket];
    len = std::min(len, kMaxPacket - kHeaderSize);
    cvr::StoreBE32(buffer, conv_);
    cvr::StoreBE32(buffer + 4, seq);
    cvr::StoreBE32(buffer + 8, rcv_nxt_);
    buffer[12] = 0;
    buffer[13] = flags;
    cvr::StoreBE16(buffer + 14, uint16_t(std::min<uint32_t>(rcv_wnd_, 0xFFFF)));
    cvr::StoreBE32(buffer + 16, now);
    cvr::StoreBE32(buffer + 20, ts_recent_);
    // Remembers which byte the peer was last told is expected; Process uses it to choose the time
    // stamp to echo.
    ts_lastack_ = rcv_nxt_;
    if (len) {
        std::memcpy(buffer + kHeaderSize, data, len);
    }
    IPseudoTcpNotify::WriteResult wres =
        notify_->TcpWritePacket(this, reinterpret_cast<const char*>(buffer), len + kHeaderSize);
    // An acknowledgement that could not go counts as lost; only data segments are retried.
    if (wres != IPseudoTcpNotify::WR_SUCCESS && data != nullptr) {
        return wres;
    }
    if (wres == IPseudoTcpNotify::WR_SUCCESS && owner_) {
        ChannelInfo& info = owner_->info();
        info.packets_sent += 1;
        info.bytes_sent += int32_t(len);
    }
    // Whatever the packet was for, it carried rcv_nxt_, so a pending delayed acknowledgement is
    // settled.
    t_ack_ = 0;
    if (len > 0) {
        lastsend_ = now;
    }
    return IPseudoTcpNotify::WR_SUCCESS;
}

bool PseudoTcp::Parse(const uint8_t* buffer, uint32_t size) {
    if (size < kHeaderSize) {
        return false;
    }
    Segment seg;
    seg.conv = cvr::LoadBE32(buffer);
    seg.seq = cvr::LoadBE32(buffer + 4);
    seg.ack = cvr::LoadBE32(buffer + 8);
    seg.flags = buffer[13];
    seg.wnd = cvr::LoadBE16(buffer + 14);
    seg.tsval = cvr::LoadBE32(buffer + 16);
    seg.tsecr = cvr::LoadBE32(buffer + 20);
    seg.data = reinterpret_cast<const char*>(buffer) + kHeaderSize;
    seg.len = size - kHeaderSize;
    return Process(seg);
}

void PseudoTcp::RecordRttSample(uint32_t rtt, uint32_t now) {
    if (!rtt_window_open_ || TimeDiff(now, rtt_window_start_) > int32_t(kRttWindowMs)) {
        // The new averaging window starts on a whole second counted from the old one: start 5000
        // and now 7300 give past = 300 and a new start of 7000.
        uint32_t past = rtt_window_open_ ? uint32_t(TimeDiff(now, rtt_window_start_)) % 1000 : 0;
        rtt_window_open_ = true;
        rtt_window_start_ = now - past;
        rtt_sum_ = rtt;
        rtt_count_ = 1;
    } else {
        rtt_sum_ += rtt;
        rtt_count_ += 1;
    }
    if (owner_) {
        owner_->info().rtt_ms = int32_t(rtt_sum_ / rtt_count_);
    }
    if (rx_srtt_ == 0) {
        rx_srtt_ = rtt;
        rx_rttvar_ = rtt / 2;
    } else {
        // The deviation needs the old average, so it is worked out before rx_srtt_ changes. With
        // average 100, variation 50 and a sample of 180, the deviation is 80, the variation 57,
        // the average 110 and the time-out 110 + 228 = 338. Results below 250 are raised to 250.
        uint32_t deviation = rtt > rx_srtt_ ? rtt - rx_srtt_ : rx_srtt_ - rtt;
        rx_rttvar_ = (3 * rx_rttvar_ + deviation) / 4;
        rx_srtt_ = (7 * rx_srtt_ + rtt) / 8;
    }
    uint32_t rto = rx_srtt_ + std::max<uint32_t>(1, 4 * rx_rttvar_);
    rx_rto_ = std::max(kMinRto, std::min(rto, kMaxRto));
    CapRto();
}

bool PseudoTcp::Process(Segment& seg) {
    if (seg.conv != conv_) {
        return false;
    }
    uint32_t now = Now();
    lastrecv_ = now;

    if (state_ == TCP_CLOSED) {
        return false;
    }
    if (seg.flags & kFlagRst) {
        Closedown(kErrConnReset);
        return false;
    }

    // Control data: the connect segment.
    bool connect = false;
    if (seg.flags & kFlagCtl) {
        if (seg.len == 0 || uint8_t(seg.data[0]) != kCtlConnect) {
            return false;
        }
        connect = true;
        // Only the first connect segment queues an answer. A repeated one finds another state and
        // is merely acknowledged again, its byte being old by then.
        if (state_ == TCP_LISTEN) {
            state_ = TCP_SYN_RECEIVED;
            char buffer[1] = {char(kCtlConnect)};
            Queue(buffer, 1, true);
        } else if (state_ == TCP_SYN_SENT) {
            state_ = TCP_ESTABLISHED;
            AdjustMTU();
            notify_->OnTcpOpen(this);
        }
    }

    // The time stamp to echo.
    if (seg.seq <= ts_lastack_ && ts_lastack_ < seg.seq + seg.len) {
        ts_recent_ = seg.tsval;
    }

    // Only numbers actually sent are accepted. That keeps acked within slen_, so the subtraction
    // below cannot wrap.
    if (seg.ack > snd_una_ && seg.ack <= snd_nxt_) {
        // An acknowledgement of new data.
        if (seg.tsecr) {
            int32_t rtt = TimeDiff(now, seg.tsecr);
            if (rtt >= 0) {
                RecordRttSample(uint32_t(rtt), now);
            }
        }
        snd_wnd_ = seg.wnd;
        uint32_t acked = seg.ack - snd_una_;
        snd_una_ = seg.ack;
        // The timer stops when nothing is in flight; otherwise it starts again for the bytes still
        // out.
        rto_base_ = (snd_una_ == snd_nxt_) ? 0 : now;
        slen_ -= acked;
        sstart_ = (sstart_ + acked) % kSendBufferSize;
        // Drops whole segments and shortens a partly acknowledged one, so that the list starts at
        // snd_una_ again and the offsets given to SendBytes stay right. With two segments of 1000,
        // acknowledging 1500 removes the first and leaves 500 of the second.
        for (uint32_t free = acked; free > 0 && !slist_.empty();) {
            if (free < slist_.front().len) {
                slist_.front().len -= free;
                slist_.front().seq += free;
                free = 0;
            } else {
                free -= slist_.front().len;
                slist_.pop_front();
            }
        }
        if (dup_acks_ >= 3) {
            if (snd_una_ >= recover_) {
                // Leaving fast recovery.
                uint32_t in_flight = snd_nxt_ - snd_una_;
                cwnd_ = std::min(ssthresh_, in_flight + mss_);
                dup_acks_ = 0;
            } else {
                // A partial acknowledgement: the next hole goes at once.
                if (!slist_.empty() && !Transmit(slist_.begin(), now)) {
                    Closedown(kErrConnAborted);
                    return false;
                }
                // Takes the acknowledged bytes off the window and adds one segment: 8000 with 3000
                // acknowledged and an mss of 1000 gives 6000. The difference may wrap, but the
                // unsigned addition wraps back; the min keeps at least one mss.
                cwnd_ += mss_ - std::min(acked, cwnd_);
            }
        } else {
            dup_acks_ = 0;
            // Slow start, then congestion avoidance.
            if (cwnd_ < ssthresh_) {
                cwnd_ += mss_;
            } else {
                // Adds roughly one segment per window of acknowledgements: mss 1376 and cwnd_
                // 32768 give 57 bytes here. The minimum of 1 keeps it growing when the division
                // yields 0.
                cwnd_ += std::max<uint32_t>(1, mss_ * mss_ / cwnd_);
            }
        }
        // The accepting side opens only when its own connect byte is acknowledged by a segment
        // that is not itself a connect.
        if (state_ == TCP_SYN_RECEIVED && !connect) {
            state_ = TCP_ESTABLISHED;
            LogInfo("Adjust MTU from State: TCP_ESTABLISHED 3");
            AdjustMTU();
            notify_->OnTcpOpen(this);
        }
        if (write_enable_ && slen_ < kWriteableBelow) {
            write_enable_ = false;
            notify_->OnTcpWriteable(this);
        }
    } else if (seg.ack == snd_una_) {
        // The window may reopen on any acknowledgement.
        snd_wnd_ = seg.wnd;
        if (seg.len > 0) {
            // Data with an old acknowledgement is no duplicate acknowledgement.
        } else if (snd_una_ != snd_nxt_) {
            dup_acks_ += 1;
            if (dup_acks_ == 3) {
                // Fast retransmit.
                if (!slist_.empty() && !Transmit(slist_.begin(), now)) {
                    Closedown(kErrConnAborted);
                    return false;
                }
                // Recovery lasts until all that was sent by now is acknowledged. The three extra
                // segments in cwnd_ stand for those that caused the duplicates and have left the
                // network: 10000 in flight with an mss of 1000 gives ssthresh_ 5000 and cwnd_
                // 8000.
                recover_ = snd_nxt_;
                uint32_t in_flight = snd_nxt_ - snd_una_;
                ssthresh_ = std::max(in_flight / 2, 2 * mss_);
                cwnd_ = ssthresh_ + 3 * mss_;
            } else if (dup_acks_ > 3) {
                cwnd_ += mss_;
            }
        } else {
            dup_acks_ = 0;
        }
    }
    if (state_ == TCP_CLOSED) {
        return false;
    }

    // An acknowledgement goes at once for a segment out of order, delayed for data in order.
    SendFlags sflags = sfNone;
    if (seg.seq != rcv_nxt_) {
        sflags = sfImmediateAck;
    } else if (seg.len != 0) {
        sflags = sfDelayedAck;
    }

    // Cut the segment to what is new and what fits the free part of the ring.
    if (int32_t(seg.seq - rcv_nxt_) < 0) {
        uint32_t adjust = rcv_nxt_ - seg.seq;
        if (adjust < seg.len) {
            seg.seq += adjust;
            seg.data += adjust;
            seg.len -= adjust;
        } else {
            seg.len = 0;
        }
    }
    uint32_t room = kReceiveBufferSize - rlen_;
    uint32_t offset = seg.seq - rcv_nxt_;
    if (seg.len > 0) {
        if (offset >= room) {
            seg.len = 0;
        } else if (seg.len > room - offset) {
            seg.len = room - offset;
        }
    }

    bool ignore_data = (seg.flags & kFlagCtl) || shutdown_ != SD_NONE;
    bool new_data = false;
    if (seg.len > 0) {
        if (ignore_data) {
            // Discarded bytes in order still move rcv_nxt_, so the peer gets them acknowledged and
            // does not resend them.
            if (seg.seq == rcv_nxt_) {
                rcv_nxt_ += seg.len;
            }
        } else {
            // Bytes beyond a gap go straight to their final place in the ring, past rlen_, and
            // only rlist_ records them. Once the gap closes, counters move and nothing is copied.
            uint32_t at = (rpos_ + rlen_ + offset) % kReceiveBufferSize;
            uint32_t first = std::min(seg.len, kReceiveBufferSize - at);
            std::memcpy(rbuf_ + at, seg.data, first);
            std::memcpy(rbuf_, seg.data + first, seg.len - first);
            if (seg.seq == rcv_nxt_) {
                rlen_ += seg.len;
                rcv_nxt_ += seg.len;
                rcv_wnd_ -= std::min(rcv_wnd_, seg.len);
                new_data = true;
                auto it = rlist_.begin();
                // Records are sorted by sequence number, so the loop can stop at the first
                // remaining gap. If 1500 to 1999 is stored and 1000 to 1499 arrives, rcv_nxt_ goes
                // to 1500 and then 2000. Records already covered are erased without adding
                // anything.
                while (it != rlist_.end() && int32_t(it->seq - rcv_nxt_) <= 0) {
                    if (int32_t(it->seq + it->len - rcv_nxt_) > 0) {
                        sflags = sfImmediateAck;
                        uint32_t adjust = it->seq + it->len - rcv_nxt_;
                        rlen_ += adjust;
                        rcv_nxt_ += adjust;
                        rcv_wnd_ -= std::min(rcv_wnd_, adjust);
                    }
                    it = rlist_.erase(it);
                }
            } else {
                RSegment rseg{seg.seq, seg.len};
                auto it = rlist_.begin();
                while (it != rlist_.end() && int32_t(it->seq - rseg.seq) < 0) {
                    ++it;
                }
                rlist_.insert(it, rseg);
            }
        }
    }

    AttemptSend(sflags);

    if (new_data && state_ != TCP_CLOSED) {
        notify_->OnTcpReadable(this);
    }
    return true;
}

// False means the segment has used up its attempts or could not be written. Process and the
// time-out path then close the connection, while AttemptSend just stops and leaves the segment
// queued.
bool PseudoTcp::Transmit(SList::iterator seg, uint32_t now) {
    uint8_t limit =
        (state_ == TCP_ESTABLISHED) ? kMaxTransmitsEstablished : kMaxTransmitsConnecting;
    if (seg->xmit >= limit) {
        return false;
    }
    uint32_t transmit = std::min(seg->len, mss_);
    while (true) {
        uint8_t flags = seg->ctrl ? kFlagCtl : 0;
        IPseudoTcpNotify::WriteResult wres =
            Packet(seg->seq, flags, SendBytes(seg->seq - snd_una_, transmit), transmit);
        if (wres == IPseudoTcpNotify::WR_SUCCESS) {
            break;
        }
        if (wres == IPseudoTcpNotify::WR_FAIL) {
            return false;
        }
        // Too large for the path: step down the table until the segment is smaller.
        while (true) {
            if (kPacketMaximums[msslevel_ + 1] == 0) {
                return false;
            }
            // A level counts only if it is smaller than the size that failed. From level 1492, a
            // segment of 1376 goes to 1006 - 116 = 890, but one of 500 passes over that to 508 -
            // 116 = 392.
            mss_ = kPacketMaximums[++msslevel_] - kPacketOverhead;
            cwnd_ = 2 * mss_;
            if (mss_ < transmit) {
                transmit = mss_;
                break;
            }
        }
    }
    if (transmit < seg->len) {
        SSegment subseg(seg->seq + transmit, seg->len - transmit, seg->ctrl);
        // The rest inherits the send count. If it looked unsent, resending it would advance
        // snd_nxt_ a second time for the same bytes.
        subseg.xmit = seg->xmit;
        seg->len = transmit;
        SList::iterator next = seg;
        slist_.insert(++next, subseg);
    }
    if (seg->xmit == 0) {
        snd_nxt_ += seg->len;
    }
    seg->xmit += 1;
    if (rto_base_ == 0) {
        rto_base_ = now;
    }
    return true;
}

void PseudoTcp::AttemptSend(SendFlags sflags) {
    uint32_t now = Now();
    // After a pause longer than the time-out the old window says little about the path, so sending
    // starts again from one segment.
    if (TimeDiff(now, lastsend_) > int32_t(rx_rto_)) {
        cwnd_ = mss_;
    }
    while (true) {
        uint32_t cwnd = cwnd_;
        if (dup_acks_ == 1 || dup_acks_ == 2) {
            cwnd += dup_acks_ * mss_;  // limited transmit
        }
        uint32_t window = std::min(snd_wnd_, cwnd);
        uint32_t in_flight = snd_nxt_ - snd_una_;
        uint32_t useable = (in_flight < window) ? (window - in_flight) : 0;
        // slen_ includes the bytes in flight, so the difference is what has not been sent yet.
        uint32_t available = std::min(slen_ - in_flight, mss_);
        if (available > useable) {
            // No silly windows: wait for a quarter of the window at least.
            available = (useable * 4 < window) ? 0 : useable;
        }
        if (available == 0) {
            if (sflags == sfNone) {
                return;
            }
            // A delayed acknowledgement already pending means this is at least the second segment
            // in order, so it goes now instead of waiting longer.
            if (sflags == sfImmediateAck || t_ack_) {
                Packet(snd_nxt_, 0, nullptr, 0);
            } else {
                // 0 stands for no pending acknowledgement, so a clock reading of 0 is stored as 1.
                t_ack_ = now ? now : 1;
            }
            return;
        }
        // Nagle: with data in flight, only whole segments go.
        if (use_nagling_ && snd_nxt_ > snd_una_ && available < mss_) {
            return;
        }
        SList::iterator it = slist_.begin();
        while (it != slist_.end() && it->xmit > 0) {
            ++it;
        }
        if (it == slist_.end()) {
            return;
        }
        SList::iterator seg = it;
        if (seg->len > available) {
            SSegment subseg(seg->seq + available, seg->len - available, seg->ctrl);
            seg->len = available;
            slist_.insert(++it, subseg);
        }
        if (!Transmit(seg, now)) {
            return;
        }
        // The data packet carried the acknowledgement, so later rounds need not send one.
        sflags = sfNone;
    }
}

// Tells the peer nothing. The state is set before the notification, so the callback already sees a
// closed connection, and the emptied list invalidates iterators, which is why callers return
// straight after.
void PseudoTcp::Closedown(uint32_t err) {
    slen_ = 0;
    slist_.clear();
    state_ = TCP_CLOSED;
    error_ = int(err);
    notify_->OnTcpClosed(this, err);
}

void PseudoTcp::AdjustMTU() {
    for (msslevel_ = 0; kPacketMaximums[msslevel_ + 1] > 0; ++msslevel_) {
        if (kPacketMaximums[msslevel_] <= mtu_advise_) {
            break;
        }
    }
    LogInfo("Adjust MTU --> get" + std::to_string(kPacketMaximums[msslevel_]) +
            "  m_mtu_advise:" + std::to_string(mtu_advise_));
    // An advice that does not even hold the overhead would leave no room for data: the
    // smallest table entry stands in for it.
    uint32_t advice = mtu_advise_ > kPacketOverhead ? mtu_advise_ : kPacketMaximums[msslevel_];
    // The size follows the advice itself, while the level only marks where later steps down begin.
    // Advice 1492 gives 1376; advice 1400 gives 1284 at level 1006; advice 100 falls back to 508
    // and gives 392.
    mss_ = advice - kPacketOverhead;
    ssthresh_ = std::max(ssthresh_, 2 * mss_);
    cwnd_ = std::max(cwnd_, mss_);
}

}  // namespace cricket
