// The session side of an RTP sound or video channel: carries RTP and RTCP packets between a
// session's transport channels and the engine's media channel, applies the session's
// descriptions (RTCP multiplexing, the peer's source id) and switches receiving and sending on
// and off. No protection step: every description is accepted and packets pass unchanged.
//
// Threads: constructed, destroyed and fed by its transports on the session's worker thread;
// the public operations come from the signalling thread and reach their work on the worker
// thread by a synchronous send. The media channel calls SendPacket and SendRtcp on its own
// threads; the send path takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/media/portable/channel_session.h"
#include "session/cvr/media/portable/media_channel.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/rtcp_mux_filter.h"
#include "session/cvr/media/portable/socket_monitor.h"

namespace cricket {

class MediaEngine;

class BaseChannel : public talk_base::MessageHandler,
                    public sigslot::has_slots<>,
                    public MediaChannel::NetworkInterface {
public:
    enum {
        MSG_ENABLE = 1,
        MSG_DISABLE = 2,
        MSG_MUTE = 3,
        MSG_UNMUTE = 4,
        MSG_SETREMOTECONTENT = 5,
        MSG_SETLOCALCONTENT = 6,
        MSG_SETRENDERER = 10,
        MSG_ADDSTREAM = 11,
        MSG_REMOVESTREAM = 12,
        MSG_SETMAXSENDBANDWIDTH = 15,
        MSG_SETRTCPCNAME = 18,
    };

    struct StreamMessageData : talk_base::MessageData {
        StreamMessageData(uint32_t s1, uint32_t s2) : ssrc1(s1), ssrc2(s2) {}
        uint32_t ssrc1;
        uint32_t ssrc2;
    };
    struct SetRtcpCNameData : talk_base::MessageData {
        explicit SetRtcpCNameData(const std::string& n) : name(n) {}
        std::string name;
        bool result = false;
    };
    struct SetContentData : talk_base::MessageData {
        SetContentData(const MediaContentDescription* c, ContentAction a) : content(c), action(a) {}
        const MediaContentDescription* content;
        ContentAction action;
        bool result = false;
    };
    struct SetBandwidthData : talk_base::MessageData {
        explicit SetBandwidthData(int v) : value(v) {}
        int value;
        bool result = false;
    };

    ~BaseChannel() override;

    void OnMessage(talk_base::Message* msg) override;
    virtual MediaChannel* media_channel() const { return media_channel_; }

    // From the signalling thread; each runs on the worker thread before it returns.
    bool Enable(bool enable);
    bool Mute(bool mute);
    bool AddStream(uint32_t ssrc, uint32_t voice_ssrc = 0);
    bool RemoveStream(uint32_t ssrc);
    bool SetRtcpCName(const std::string& name);
    bool SetMaxSendBandwidth(int bps);
    bool SetLocalContent(const MediaContentDescription* content, ContentAction action);
    bool SetRemoteContent(const MediaContentDescription* content, ContentAction action);

    // The connection monitor of the RTP transport: polled on the worker thread, each update
    // re-emitted by the kind's SignalConnectionMonitor on the thread that started it (the
    // current one). Starting again replaces the running monitor. No caller in the programs.
    void StartConnectionMonitor(int cms);
    void StopConnectionMonitor();
    bool connection_monitoring() const { return socket_monitor_ != nullptr; }

    // The media channel's network interface. More than kMaxRtpPacketLen bytes, no transport or
    // a short send: -1.
    int SendPacket(const void* data, size_t len) override;
    int SendRtcp(const void* data, size_t len) override;
    // Socket 0 the RTP transport, 1 the RTCP transport; -1 otherwise or without it.
    int SetOption(talk_base::Socket::Option option, int value) override {
        return SetOption(0, option, value);
    }
    int SetOption(int socket, talk_base::Socket::Option option, int value);

    bool enabled() const { return enabled_; }
    bool writable() const { return writable_; }
    bool muted() const { return muted_; }
    const RtcpMuxFilter& rtcp_mux_filter() const { return rtcp_mux_filter_; }
    TransportChannel* rtp_transport_channel() const { return transport_channel_; }
    TransportChannel* rtcp_transport_channel() const { return rtcp_transport_channel_; }
    Session* session() const { return session_; }
    const std::string& content_name() const { return content_name_; }

protected:
    BaseChannel(talk_base::Thread* worker_thread, MediaEngine* engine, MediaChannel* media_channel,
                Session* session, const std::string& content_name,
                TransportChannel* transport_channel);
    // The constructor's last steps, once the kind is complete: this channel becomes the media
    // channel's network interface, the RTCP transport when the channel has one, then the
    // session's current state.
    void FinishConstruction(const std::string& rtcp_name, bool rtcp);
    // Called first by the kinds' destructors: disable, and the media channel forgets this
    // network interface.
    void DisableForDestruction();

    virtual int media_type() const = 0;
    virtual void ChangeState() = 0;
    virtual bool AddStream_w(uint32_t ssrc, uint32_t voice_ssrc) = 0;
    virtual bool RemoveStream_w(uint32_t ssrc) = 0;
    virtual void OnRemoteContentApplied(const MediaContentDescription* content) { (void)content; }
    // Each update of the connection monitor, on the monitoring thread.
    virtual void OnConnectionMonitorUpdate(SocketMonitor* monitor,
                                           const std::vector<ConnectionInfo>& infos) = 0;

    talk_base::Thread* worker_thread() const { return worker_thread_; }
    MediaEngine* media_engine() const { return media_engine_; }
    // The thread a monitor started now reports on: the current one, else the session's
    // signalling thread.
    talk_base::Thread* MonitoringThread() const;
    // Starts a monitor just made, its updates going to `handler` of `channel`; a negative
    // interval counts as 0.
    template <class Monitor, class Channel, class Handler>
    static void StartMonitor(Monitor* monitor, Channel* channel, Handler handler, int cms) {
        monitor->SignalUpdate.connect(channel, handler);
        monitor->Start(uint32_t(cms < 0 ? 0 : cms));
    }
    // Stops and deletes a monitor, if one runs.
    template <class Monitor>
    static void StopMonitor(std::unique_ptr<Monitor>* monitor) {
        if (*monitor) {
            (*monitor)->Stop();
            monitor->reset();
        }
    }
    // Ends a monitor during the channel's destruction on the worker thread (MediaMonitor::Halt).
    template <class Monitor>
    static void HaltMonitor(std::unique_ptr<Monitor>* monitor) {
        if (*monitor) {
            (*monitor)->Halt();
            monitor->reset();
        }
    }

private:
    void OnSessionState(Session* session, Session::State state);
    void OnWritableState(TransportChannel* channel);
    void OnChannelRead(TransportChannel* channel, const char* data, size_t len);
    void OnConnectionText(std::string text);
    void SetRtcpTransportChannel(TransportChannel* channel);
    int SendPacket(bool rtcp, const void* data, size_t len);

    void EnableMedia_w();
    void DisableMedia_w();
    void MuteMedia_w();
    void UnmuteMedia_w();
    bool SetRtcpMux_w(bool enable, ContentAction action, ContentSource source);
    bool SetLocalContent_w(const MediaContentDescription* content, ContentAction action);
    bool SetRemoteContent_w(const MediaContentDescription* content, ContentAction action);

    talk_base::Thread* worker_thread_;
    MediaEngine* media_engine_;
    Session* session_;
    MediaChannel* media_channel_;
    std::string content_name_;
    TransportChannel* transport_channel_;
    TransportChannel* rtcp_transport_channel_ = nullptr;
    RtcpMuxFilter rtcp_mux_filter_;
    bool enabled_ = false;
    bool writable_ = false;
    bool muted_ = false;
    std::unique_ptr<SocketMonitor> socket_monitor_;
};

class SoundChannel : public BaseChannel {
public:
    SoundChannel(talk_base::Thread* worker_thread, MediaEngine* engine,
                 SoundMediaChannel* media_channel, Session* session,
                 const std::string& content_name, bool rtcp);
    ~SoundChannel() override;

    SoundMediaChannel* media_channel() const override {
        return static_cast<SoundMediaChannel*>(BaseChannel::media_channel());
    }

    // The media monitor (the media channel's statistics) and the audio monitor (the engine's
    // input level, the media channel's output level and active streams), polled on the worker
    // thread and re-emitted on the thread that started them. No caller in the programs.
    void StartMediaMonitor(int cms);
    void StopMediaMonitor();
    void StartAudioMonitor(int cms);
    void StopAudioMonitor();
    bool media_monitoring() const { return media_monitor_ != nullptr; }
    bool audio_monitoring() const { return audio_monitor_ != nullptr; }

    sigslot::signal2<SoundChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
    sigslot::signal2<SoundChannel*, const MediaInfo&> SignalMediaMonitor;
    sigslot::signal2<SoundChannel*, const AudioInfo&> SignalAudioMonitor;

private:
    int media_type() const override { return MEDIA_TYPE_AUDIO; }
    void ChangeState() override;
    bool AddStream_w(uint32_t ssrc, uint32_t voice_ssrc) override;
    bool RemoveStream_w(uint32_t ssrc) override;
    void OnConnectionMonitorUpdate(SocketMonitor* monitor,
                                   const std::vector<ConnectionInfo>& infos) override;
    void OnMediaMonitorUpdate(SoundMediaChannel* media_channel, const MediaInfo& info);
    void OnAudioMonitorUpdate(AudioMonitor* monitor, const AudioInfo& info);

    std::unique_ptr<MediaMonitorT<SoundMediaChannel, MediaInfo>> media_monitor_;
    std::unique_ptr<AudioMonitor> audio_monitor_;
};

class VideoChannel : public BaseChannel {
public:
    struct RenderMessageData : talk_base::MessageData {
        RenderMessageData(uint32_t s, VideoRenderer* r) : ssrc(s), renderer(r) {}
        uint32_t ssrc;
        VideoRenderer* renderer;
    };

    VideoChannel(talk_base::Thread* worker_thread, MediaEngine* engine,
                 VideoMediaChannel* media_channel, Session* session,
                 const std::string& content_name, bool rtcp, SoundChannel* sound_channel);
    ~VideoChannel() override;

    VideoMediaChannel* media_channel() const override {
        return static_cast<VideoMediaChannel*>(BaseChannel::media_channel());
    }
    bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer);
    void OnMessage(talk_base::Message* msg) override;
    SoundChannel* sound_channel() const { return sound_channel_; }

    // As the sound channel's media monitor. No caller in the programs.
    void StartMediaMonitor(int cms);
    void StopMediaMonitor();
    bool media_monitoring() const { return media_monitor_ != nullptr; }

    sigslot::signal2<VideoChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
    sigslot::signal2<VideoChannel*, const MediaInfo&> SignalMediaMonitor;

private:
    int media_type() const override { return MEDIA_TYPE_VIDEO; }
    void ChangeState() override;
    bool AddStream_w(uint32_t ssrc, uint32_t voice_ssrc) override;
    bool RemoveStream_w(uint32_t ssrc) override;
    void OnRemoteContentApplied(const MediaContentDescription* content) override;
    void OnConnectionMonitorUpdate(SocketMonitor* monitor,
                                   const std::vector<ConnectionInfo>& infos) override;
    void OnMediaMonitorUpdate(VideoMediaChannel* media_channel, const MediaInfo& info);

    SoundChannel* sound_channel_;
    std::unique_ptr<MediaMonitorT<VideoMediaChannel, MediaInfo>> media_monitor_;
};

}  // namespace cricket
