// The media channels the channel layer drives: the RTP sound and video channels implement these
// interfaces, and the channel layer's channel objects implement the network interface through
// which a media channel sends its packets. The virtual operations keep the order of their slots
// (CVR_BaseChannel gives the destructor, Write and Read).
//
// Threads: OnPacketReceived and OnRtcpReceived run on the session's worker thread; Write, Read,
// ReadAudio and ReadFrame on the application's threads (through the media engine); the rest on
// the worker or signalling thread that owns the channel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/socketaddress.h"
#include "session/cvr/base/portable/callback_adapt.h"
#include "session/cvr/media/portable/channel_info.h"
#include "session/cvr/media/portable/media_monitor.h"

namespace cricket {

class VideoFrame;

// Where a video channel's decoded pictures would be drawn. The client draws its pictures
// itself; its renderers only accept and drop.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    virtual bool SetSize(int width, int height, int reserved) = 0;
    virtual bool RenderFrame(const VideoFrame* frame) = 0;
};

class MediaChannel : public CVR_BaseChannel, public sigslot::has_slots<> {
public:
    // What the channel sends through; the channel layer's channel object implements it.
    class NetworkInterface {
    public:
        virtual int SendPacket(const void* data, size_t len) = 0;
        virtual int SendRtcp(const void* data, size_t len) = 0;
        virtual int SetOption(talk_base::Socket::Option option, int value) = 0;
        virtual ~NetworkInterface() = default;
    };

    MediaChannel() = default;
    ~MediaChannel() override = default;

    // Not owned; null until set.
    virtual void SetInterface(NetworkInterface* iface) { network_interface_ = iface; }
    // An RTP packet from the transport (at most 2048 bytes: the channel layer drops longer ones).
    virtual void OnPacketReceived(const void* data, int len) = 0;
    virtual void OnRtcpReceived(const void* data, int len) = 0;
    virtual void SetSendSsrc(uint32_t ssrc) = 0;
    virtual bool SetRtcpCName(const std::string& cname) = 0;
    virtual bool Mute(bool on) = 0;
    virtual bool SetRtpExtensionHeaders(bool) { return true; }
    virtual bool SetMaxSendBandwidth(int bps) = 0;
    virtual bool SetOptions(int options) = 0;
    // Not owned.
    virtual void SetReceiveCallback(CVR_CallBackAdapt* callback) = 0;
    // One RTP payload taken from the channel's receive session.
    virtual void OnPayloadReceived(const void* data, int len) = 0;

    NetworkInterface* network_interface() const { return network_interface_; }

protected:
    NetworkInterface* network_interface_ = nullptr;
};

class SoundMediaChannel : public MediaChannel {
public:
    typedef AudioInfo::StreamList StreamList;

    virtual bool SetPlayout(bool playout) = 0;
    // 2 when sending is on, 0 when off.
    virtual bool SetSend(int flag) = 0;
    virtual bool AddStream(uint32_t ssrc) = 0;
    virtual bool RemoveStream(uint32_t ssrc) = 0;
    virtual bool GetActiveStreams(StreamList* actives) = 0;
    virtual int GetOutputLevel() = 0;
    virtual bool GetStats(MediaInfo* info) = 0;
    // Not owned: told the channel's audio state (a 4-byte integer) when it changes.
    virtual void SetStateCallback(CVR_CallBackAdapt* callback) = 0;
    // The payload of at most one RTP packet into buf (which holds 2048 bytes); 0 when none.
    virtual int ReadAudio(void* buf, int len) = 0;
    virtual int SendAudio(const void* data, int len, bool new_frame) = 0;
};

class VideoMediaChannel : public MediaChannel {
public:
    virtual bool SetRender(bool render) = 0;
    virtual bool SetSend(bool send) = 0;
    virtual bool AddStream(uint32_t ssrc, uint32_t voice_ssrc) = 0;
    virtual bool RemoveStream(uint32_t ssrc) = 0;
    virtual bool SetRenderer(uint32_t ssrc, VideoRenderer* renderer) = 0;
    virtual bool GetStats(MediaInfo* info) = 0;
    // One whole frame's 20-byte slot record into out; the frame size, or 0 when none came.
    virtual int ReadFrame(void* out, int len) = 0;
    virtual int SendFrameData(const void* data, int len, bool new_frame) = 0;

protected:
    VideoRenderer* renderer_ = nullptr;  // never used here
};

}  // namespace cricket
