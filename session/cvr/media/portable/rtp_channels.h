// The RTP sound and video channels. They do not parse RTP themselves: each side hands its packets
// to an oRTP session over the loopback interface (ortp_adapter.h).
//
// Client mode (receiving): every packet the transport delivers (OnPacketReceived, on the
// session's worker thread) is sent as one datagram to 127.0.0.1, port 2000 for sound and 2500 for
// video, where an oRTP receive session is bound. Sound is pulled a payload at a time by ReadAudio
// on the application's audio thread; video payloads are taken by the channel's receiver thread,
// which rebuilds frames for ReadFrame and sends the streamer a receive report every 200 ms at
// most through the engine's control channel.
//
// Host mode (sending): an oRTP send session sends to 127.0.0.1, port 3000 for sound and 3500 for
// video, where a sender thread picks each datagram up and sends it through the channel's network
// interface.
//
// The payload type (0) and the four ports are what the streamer expects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/media/portable/media_channel.h"
#include "session/cvr/media/portable/rtp_reassembly.h"
#include "session/cvr/media/rtp/portable/ortp_adapter.h"

namespace cricket {

class CVR_MediaEngine;

constexpr int kRtpPayloadType = 0;
constexpr int kRtpMaxPacket = 2048;
constexpr int kSoundClientPort = 2000;
constexpr int kSoundHostPort = 3000;
constexpr int kVideoClientPort = 2500;
constexpr int kVideoHostPort = 3500;

// Host mode: reads the datagrams the send session puts on the loopback port and sends each
// through the channel's network interface, on a thread of its own.
class RtpSenderReceiver : public talk_base::Thread,
                          public talk_base::MessageHandler,
                          public sigslot::has_slots<> {
public:
    // The channel that is told each datagram (its network interface sends it).
    class Target {
    public:
        virtual ~Target() = default;
        virtual void SendToNetwork(const void* data, int len) = 0;
    };

    ~RtpSenderReceiver() override;

    // The port is bound and the thread runs.
    bool ok() const { return ok_; }
    void SetEnabled(bool enabled);
    void OnMessage(talk_base::Message* msg) override;

protected:
    RtpSenderReceiver(Target* target, int port, bool enabled);
    // The thread dispatches its messages through this object's virtual table: it runs only
    // while the object is whole. The kinds' constructors call Begin last (binds the port and
    // starts the thread when enabled; see ok()), their destructors End first (stops the
    // thread and drops its messages).
    void Begin();
    void End();

private:
    enum { MSG_NOTHING = 0, MSG_READ = 1 };
    static constexpr int kPollMs = 20;
    void OnReadEvent();

    Target* target_;
    int port_;
    std::atomic<bool> enabled_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    cvr_rtp::LoopbackSocket socket_;
};

class CVR_SoundChannel;
class CVR_VideoChannel;

// Under the names the sound and video channels know them by.
class RtpSoundSenderReceiver final : public RtpSenderReceiver {
public:
    RtpSoundSenderReceiver(CVR_SoundChannel* channel, int port, bool enabled);
    ~RtpSoundSenderReceiver() override;
};

class RtpVideoSenderReceiver final : public RtpSenderReceiver {
public:
    RtpVideoSenderReceiver(CVR_VideoChannel* channel, int port, bool enabled);
    ~RtpVideoSenderReceiver() override;
};

// What both RTP channels answer alike, and the network interface they keep for their sender
// thread as well (set on the worker thread, used on the sender's). The sender sends under a
// lock that setting the interface takes too: once the interface is replaced (by null, before
// the channel layer's object goes), no send through the old one runs or starts.
template <class Interface>
class RtpMediaChannel : public Interface, public RtpSenderReceiver::Target {
public:
    void SetInterface(MediaChannel::NetworkInterface* iface) override {
        Interface::SetInterface(iface);
        std::lock_guard<std::mutex> lock(sender_mutex_);
        sender_iface_ = iface;
    }
    void OnRtcpReceived(const void*, int) override {}
    void SetSendSsrc(uint32_t) override {}
    bool SetRtcpCName(const std::string&) override { return true; }
    bool Mute(bool) override { return false; }
    bool SetMaxSendBandwidth(int) override { return true; }
    bool SetOptions(int) override { return true; }
    // Host mode, on the sender thread: one datagram of the send session to the transport.
    void SendToNetwork(const void* data, int len) override {
        std::lock_guard<std::mutex> lock(sender_mutex_);
        if (sender_iface_) {
            sender_iface_->SendPacket(data, size_t(len));
        }
    }

private:
    std::mutex sender_mutex_;
    MediaChannel::NetworkInterface* sender_iface_ = nullptr;
};

class CVR_SoundChannel : public RtpMediaChannel<SoundMediaChannel> {
public:
    static constexpr uint32_t kTimeStampStep = 50;

    explicit CVR_SoundChannel(bool host_mode);
    ~CVR_SoundChannel() override;

    // Its ports are bound (the loopback receive session, or the send session and the sender).
    bool ready() const { return ready_; }

    // Counts the packet and its bytes and sends it (host mode while sending); frees data.
    int Write(const void* data, int len) override;
    int Read(void* buf, int len) override { return ReadAudio(buf, len); }
    void OnPacketReceived(const void* data, int len) override;
    void SetReceiveCallback(CVR_CallBackAdapt* callback) override { receive_callback_ = callback; }
    void OnPayloadReceived(const void*, int) override {}

    bool SetPlayout(bool) override { return true; }
    bool SetSend(int flag) override {
        sending_ = flag == 2;
        return true;
    }
    bool AddStream(uint32_t) override { return true; }
    bool RemoveStream(uint32_t) override { return true; }
    bool GetActiveStreams(StreamList*) override { return true; }
    int GetOutputLevel() override { return 0; }
    bool GetStats(MediaInfo*) override { return true; }
    void SetStateCallback(CVR_CallBackAdapt* callback) override { state_callback_ = callback; }
    // Client mode: waits until the receive session is due, then copies the payload of the packet
    // due (at most len bytes) into buf. The payload length; 0 when none was due.
    int ReadAudio(void* buf, int len) override;
    int SendAudio(const void* data, int len, bool new_frame) override;
    // Hands data and len to the receive callback.
    virtual void DeliverReceived(void* data, int len);

    // Arrival statistics (for tests and logs).
    int64_t packets_forwarded() const { return packets_forwarded_.load(); }
    int64_t interval_sum_ms() const { return interval_sum_ms_; }

private:
    std::atomic<bool> sending_{false};
    const bool host_mode_;
    bool ready_ = false;
    uint32_t timestamp_ = 0;
    cvr_rtp::ReceiveSession receive_session_;
    cvr_rtp::SendSession send_session_;
    SequenceLossCounter loss_;
    std::atomic<int64_t> packets_forwarded_{0};
    int64_t last_arrival_ms_ = 0;
    int64_t interval_sum_ms_ = 0;
    CVR_CallBackAdapt* receive_callback_ = nullptr;
    CVR_CallBackAdapt* state_callback_ = nullptr;
    std::unique_ptr<RtpSoundSenderReceiver> sender_;
    cvr_rtp::LoopbackSocket forward_socket_;
};

// Client mode: the thread that takes the video payloads out of the receive session.
class ORtpReceiverThread : public talk_base::Thread, public talk_base::MessageHandler {
public:
    ORtpReceiverThread(CVR_VideoChannel* channel, int port, int payload_type, int ts_step);
    // Sets the stop flag, closes the session under the lock and joins the thread.
    ~ORtpReceiverThread() override;

    bool ok() const { return ok_; }
    void OnMessage(talk_base::Message* msg) override;

private:
    std::atomic<bool> stop_{false};
    int port_;
    uint32_t timestamp_ = 0;
    int payload_type_;
    uint32_t ts_step_;
    bool ok_ = false;
    cvr_rtp::ReceiveSession session_;
    CVR_VideoChannel* channel_;
    talk_base::CriticalSection lock_;
};

class CVR_VideoChannel : public RtpMediaChannel<VideoMediaChannel> {
public:
    static constexpr uint32_t kTimeStampStep = 8;
    static constexpr int kReadLooks = 201;
    static constexpr int kReadPauseMs = 5;

    CVR_VideoChannel(bool host_mode, CVR_MediaEngine* engine);
    ~CVR_VideoChannel() override;

    bool ready() const { return ready_; }

    // Host mode while sending: sends at the current time stamp; frees data.
    int Write(const void* data, int len) override;
    int Read(void* buf, int len) override { return ReadFrame(buf, len); }
    void OnPacketReceived(const void* data, int len) override;
    void SetReceiveCallback(CVR_CallBackAdapt*) override {}
    // One payload from the receiver thread: the report, then the fragment.
    void OnPayloadReceived(const void* data, int len) override;

    bool SetRender(bool) override { return true; }
    bool SetSend(bool send) override {
        sending_ = send;
        return false;
    }
    bool AddStream(uint32_t, uint32_t) override { return true; }
    bool RemoveStream(uint32_t) override { return true; }
    bool SetRenderer(uint32_t, VideoRenderer*) override { return true; }
    bool GetStats(MediaInfo*) override { return true; }
    // The next whole frame's record (a VideoFrameSlot, 24 bytes) into out, which must hold it;
    // the frame size, or 0 when none came within about one second. The frame's data stays valid
    // until the next ReadFrame or ReleaseFrame.
    int ReadFrame(void* out, int len) override;
    void ReleaseFrame();
    int SendFrameData(const void* data, int len, bool new_frame) override;

    // Client mode only (null in host mode).
    const VideoReassembler* reassembler() const { return reassembler_.get(); }
    uint64_t reports_sent() const { return reports_sent_.load(); }

private:
    void SendReceiveReport(const VideoReceiveReport& report);

    std::atomic<bool> sending_{false};
    std::atomic<bool> stopping_{false};
    const bool host_mode_;
    bool ready_ = false;
    uint32_t timestamp_ = 0;
    cvr_rtp::SendSession send_session_;
    std::unique_ptr<RtpVideoSenderReceiver> sender_;
    CVR_MediaEngine* engine_;
    std::atomic<uint64_t> reports_sent_{0};
    std::unique_ptr<VideoReassembler> reassembler_;  // client mode
    cvr_rtp::LoopbackSocket forward_socket_;
    std::unique_ptr<ORtpReceiverThread> receiver_;  // last: it goes first
};

}  // namespace cricket
