/*
 * Carries RTP between socket ports and the sound and video channels, in one of two roles fixed by
 * host_mode_ at construction. A host writes data into a send session, while a sender thread reads
 * datagrams from a bound port and gives them to its target's SendToNetwork. A client forwards each
 * arriving packet to its client port, where a receive session picks it up: ReadAudio pulls sound
 * from it, and ORtpReceiverThread pushes video into the reassembler for ReadFrame. Calls meant for
 * the other role return without effect on the sockets.
 */
#include "session/cvr/media/portable/rtp_channels.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/media/portable/media_engine.h"

namespace cricket {

namespace {

constexpr int kReceiveBuffer = 2048;

}  // namespace

// ---------------------------------------------------------------------------------------------
// RtpSenderReceiver

RtpSenderReceiver::RtpSenderReceiver(Target* target, int port, bool enabled)
    : target_(target), port_(port), enabled_(enabled) {}

// Called from the derived constructors, and End from their destructors, so the thread runs only
// while the whole object exists. The first MSG_READ starts a chain that OnMessage keeps going; ok_
// stays false if any condition fails.
void RtpSenderReceiver::Begin() {
    if (enabled_ && socket_.Bind(port_) && Start()) {
        ok_ = true;
        Post(this, MSG_READ);
    }
}

// The flag comes first so that a running handler does not post again, and Clear removes a read
// message left in the queue. Destruction gets here twice, from the derived and then the base
// destructor, so each step has to bear repeating.
void RtpSenderReceiver::End() {
    stop_ = true;
    Stop();
    Clear(this);
}

RtpSenderReceiver::~RtpSenderReceiver() {
    End();
    socket_.Close();
}

void RtpSenderReceiver::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled && ok_) {
        Post(this, MSG_NOTHING);
    }
}

// Only MSG_READ is posted again, which keeps a single read message in circulation. If MSG_NOTHING
// did the same, each SetEnabled(true) would add another.
void RtpSenderReceiver::OnMessage(talk_base::Message* msg) {
    if (msg->message_id != MSG_READ || stop_) {
        return;
    }
    OnReadEvent();
    if (!stop_) {
        Post(this, MSG_READ);  // one datagram per message: a Stop is seen between two
    }
}

void RtpSenderReceiver::OnReadEvent() {
    // One byte more than a packet may have, so that a longer datagram shows and is dropped.
    uint8_t buf[kRtpMaxPacket + 1];
    int got = socket_.Receive(buf, int(sizeof buf), kPollMs);
    // A result of kRtpMaxPacket + 1 betrays a datagram that is too long. While disabled, datagrams
    // are still taken off the socket and dropped, so stale ones are not sent after enabling.
    if (got >= 1 && got <= kRtpMaxPacket && enabled_) {
        target_->SendToNetwork(buf, got);
    }
}

RtpSoundSenderReceiver::RtpSoundSenderReceiver(CVR_SoundChannel* channel, int port, bool enabled)
    : RtpSenderReceiver(channel, port, enabled) {
    Begin();
}

RtpSoundSenderReceiver::~RtpSoundSenderReceiver() {
    End();
}

RtpVideoSenderReceiver::RtpVideoSenderReceiver(CVR_VideoChannel* channel, int port, bool enabled)
    : RtpSenderReceiver(channel, port, enabled) {
    Begin();
}

RtpVideoSenderReceiver::~RtpVideoSenderReceiver() {
    End();
}

// ---------------------------------------------------------------------------------------------
// CVR_SoundChannel

CVR_SoundChannel::CVR_SoundChannel(bool host_mode) : host_mode_(host_mode) {
    if (host_mode_) {
        sender_.reset(new RtpSoundSenderReceiver(this, kSoundHostPort, true));
        // Both halves are tried before their results are joined, so one may be open although
        // ready_ is false.
        bool sending = send_session_.Open(kSoundHostPort, kRtpPayloadType);
        ready_ = sender_->ok() && sending;
    } else {
        bool forwarding = forward_socket_.Open();
        bool receiving = receive_session_.Open(kSoundClientPort, kRtpPayloadType, kReceiveBuffer);
        ready_ = forwarding && receiving;
    }
}

CVR_SoundChannel::~CVR_SoundChannel() {
    if (state_callback_) {
        // The channel's audio state goes to 0.
        int32_t state = 0;
        // Points at a local variable, valid only during OnData, which is why the fields are
        // cleared straight afterwards.
        state_callback_->data_ = &state;
        state_callback_->len_ = 4;
        state_callback_->OnData();
        state_callback_->data_ = nullptr;
        state_callback_->len_ = 0;
    }
    if (host_mode_) {
        sender_.reset();
        send_session_.Close();
    } else {
        receive_session_.Close();
        forward_socket_.Close();
    }
}

// Works on a copy because the header is changed, and cuts anything beyond kRtpMaxPacket. The sound
// still has to be fetched with ReadAudio.
void CVR_SoundChannel::OnPacketReceived(const void* data, int len) {
    if (host_mode_ || !data || len <= 0) {
        return;
    }
    uint8_t copy[kRtpMaxPacket];
    int n = std::min(len, kRtpMaxPacket);
    std::memcpy(copy, data, size_t(n));
    // Time stamp 0: the receive session then hands packets out in sequence order as soon as
    // they are there, whatever time stamps the streamer used.
    for (int i = 4; i < 8 && i < n; ++i) {
        copy[i] = 0;
    }
    if (forward_socket_.is_open()) {
        forward_socket_.SendTo(kSoundClientPort, copy, n);
    }
    int64_t now = talk_base::TimeMs();
    // The old count is 0 for the first packet, which has no predecessor to measure from. Arrivals
    // at 1000, 1020 and 1050 ms give intervals of 20 and 30 and a sum of 50.
    if (packets_forwarded_.fetch_add(1) > 0) {
        int64_t interval = now - last_arrival_ms_;
        info().last_interval_ms = int32_t(interval);
        interval_sum_ms_ += interval;
    }
    last_arrival_ms_ = now;
}

// Returns the bytes of at most one packet, or 0 when there is none. Once past the first check,
// each call moves timestamp_ on by one step even if nothing came, so a gap does not hold back the
// calls after it.
int CVR_SoundChannel::ReadAudio(void* buf, int len) {
    if (host_mode_ || !receive_session_.is_open() || !buf) {
        return 0;
    }
    int result = 0;
    if (receive_session_.WaitDue()) {
        uint16_t seq = 0;
        // A negative length becomes 0 and a large one is held to kRtpMaxPacket.
        int cap = std::min(std::max(len, 0), kRtpMaxPacket);
        int got = receive_session_.Receive(timestamp_, static_cast<uint8_t*>(buf), cap, &seq);
        if (got >= 0) {
            ChannelInfo& stats = info();
            stats.packets_received += 1;
            stats.lost_or_retransmitted += loss_.Count(seq);
            stats.bytes_received += got;
            result = got;
        }
    }
    timestamp_ += kTimeStampStep;
    return result;
}

// Takes over the block, which must come from malloc, and frees it even when SendAudio refuses it.
// The counters record what was handed in, not what went out.
int CVR_SoundChannel::Write(const void* data, int len) {
    ChannelInfo& stats = info();
    stats.packets_sent += 1;
    stats.bytes_sent += len;
    int sent = SendAudio(data, len, true);
    std::free(const_cast<void*>(data));
    return sent;
}

int CVR_SoundChannel::SendAudio(const void* data, int len, bool new_frame) {
    if (!host_mode_ || !sending_ || !data || len < 0) {
        return 0;
    }
    if (new_frame) {
        // Pieces of one frame share a time stamp: three sends with new_frame true, false, false
        // raise it by one step in all.
        timestamp_ += kTimeStampStep;
    }
    return send_session_.Send(data, len, timestamp_);
}

void CVR_SoundChannel::DeliverReceived(void* data, int len) {
    if (receive_callback_) {
        receive_callback_->data_ = data;
        receive_callback_->len_ = len;
        receive_callback_->OnData();
    }
}

// ---------------------------------------------------------------------------------------------
// ORtpReceiverThread

ORtpReceiverThread::ORtpReceiverThread(CVR_VideoChannel* channel, int port, int payload_type,
                                       int ts_step)
    : port_(port), payload_type_(payload_type), ts_step_(uint32_t(ts_step)), channel_(channel) {
    // The session opens before the thread starts, since the single message posted here runs the
    // whole receive loop.
    if (session_.Open(port_, payload_type_, kReceiveBuffer) && Start()) {
        ok_ = true;
        Post(this, 0);
    }
}

ORtpReceiverThread::~ORtpReceiverThread() {
    // Set before asking for the lock: the loop holds lock_ through a whole pass, and this flag
    // cuts short its draining of packets.
    stop_ = true;
    {
        // A pass of the loop ends before the session goes.
        talk_base::CritScope cs(&lock_);
        session_.Close();
    }
    Stop();
    Clear(this);
}

void ORtpReceiverThread::OnMessage(talk_base::Message*) {
    uint8_t buf[kRtpMaxPacket];
    while (!stop_) {
        talk_base::CritScope cs(&lock_);
        // Looked at again under the lock, because the destructor may have closed the session while
        // this thread waited for it.
        if (stop_ || !session_.is_open()) {
            break;
        }
        if (session_.WaitDue()) {
            uint16_t seq = 0;
            int got;
            // Several packets can be due at one time stamp, so all are drained before it advances.
            // A negative result ends the draining; 0 is an empty payload, skipped without ending
            // it.
            while (!stop_ &&
                   (got = session_.Receive(timestamp_, buf, int(sizeof buf), &seq)) >= 0) {
                if (got > 0) {
                    channel_->OnPayloadReceived(buf, got);
                }
            }
        }
        timestamp_ += ts_step_;
    }
}

// ---------------------------------------------------------------------------------------------
// CVR_VideoChannel

CVR_VideoChannel::CVR_VideoChannel(bool host_mode, CVR_MediaEngine* engine)
    : host_mode_(host_mode), engine_(engine) {
    if (host_mode_) {
        sender_.reset(new RtpVideoSenderReceiver(this, kVideoHostPort, true));
        bool sending = send_session_.Open(kVideoHostPort, kRtpPayloadType);
        ready_ = sender_->ok() && sending;
    } else {
        bool forwarding = forward_socket_.Open();
        // Made before the receiver, whose thread can deliver payloads as soon as it starts.
        reassembler_.reset(new VideoReassembler);
        receiver_.reset(
            new ORtpReceiverThread(this, kVideoClientPort, kRtpPayloadType, int(kTimeStampStep)));
        ready_ = forwarding && receiver_->ok();
    }
}

CVR_VideoChannel::~CVR_VideoChannel() {
    // A receiver waiting for a free slot gives up once this is set.
    stopping_ = true;
    // The receiver's thread calls into the reassembler, so it ends first and the reassembler goes
    // last.
    receiver_.reset();
    sender_.reset();
    send_session_.Close();
    forward_socket_.Close();
    reassembler_.reset();
}

void CVR_VideoChannel::OnPacketReceived(const void* data, int len) {
    if (host_mode_ || !data || len <= 0 || !forward_socket_.is_open()) {
        return;
    }
    // Unlike sound, video keeps its time stamps, so no copy is needed.
    forward_socket_.SendTo(kVideoClientPort, data, std::min(len, kRtpMaxPacket));
}

void CVR_VideoChannel::OnPayloadReceived(const void* data, int len) {
    if (!reassembler_ || !data) {
        return;
    }
    // The time passed is that of delivery from the receive session, not of arrival from the
    // network.
    reassembler_->OnPayload(
        static_cast<const uint8_t*>(data), len, talk_base::TimeMs(),
        [this](const VideoReceiveReport& report) { SendReceiveReport(report); }, &stopping_);
}

void CVR_VideoChannel::SendReceiveReport(const VideoReceiveReport& report) {
    if (!engine_) {
        return;
    }
    void* buf = std::malloc(kVideoReportSize);
    if (!buf) {
        return;
    }
    WriteVideoReport(report, static_cast<uint8_t*>(buf));
    // The engine owns the block from here; enciphered when the channel cipher is on.
    engine_->SendData(CHANNEL_CONTROL, buf, kVideoReportSize);
    reports_sent_.fetch_add(1);
}

// Looks up to kReadLooks times with a pause between looks but none after the last. The buffer
// receives the whole VideoFrameSlot record, yet the result is the record's size field, not the
// number of bytes copied.
int CVR_VideoChannel::ReadFrame(void* out, int len) {
    if (!reassembler_ || !out || len < int(sizeof(VideoFrameSlot))) {
        return 0;
    }
    for (int look = 0; look < kReadLooks; ++look) {
        VideoFrameSlot record;
        if (reassembler_->TakeFrame(&record)) {
            std::memcpy(out, &record, sizeof record);
            return record.size;
        }
        if (look + 1 < kReadLooks) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
        }
    }
    return 0;
}

void CVR_VideoChannel::ReleaseFrame() {
    if (reassembler_) {
        reassembler_->ReleaseFrame();
    }
}

// Frees the malloc block on every path, sent or not, and uses the current time stamp without
// advancing it.
int CVR_VideoChannel::Write(const void* data, int len) {
    int sent = 0;
    if (host_mode_ && sending_ && data && len >= 0) {
        sent = send_session_.Send(data, len, timestamp_);
    }
    std::free(const_cast<void*>(data));
    return sent;
}

// The caller keeps the block here, unlike with Write. Passing new_frame only for a frame's first
// piece gives all its pieces one time stamp.
int CVR_VideoChannel::SendFrameData(const void* data, int len, bool new_frame) {
    if (!host_mode_ || !sending_ || !data || len < 0) {
        return 0;
    }
    if (new_frame) {
        timestamp_ += kTimeStampStep;
    }
    return send_session_.Send(data, len, timestamp_);
}

}  // namespace cricket
