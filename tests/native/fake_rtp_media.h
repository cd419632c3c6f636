// Sound and video media channels that record what the channel layer asks of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/cvr/media/portable/media_channel.h"

namespace fake_media {

// Calls and packets are kept apart, so the order among calls is known but not the order of a
// packet relative to a call.
struct MediaLog {
    std::vector<std::string> calls;
    std::vector<std::string> rtp, rtcp;  // packets received
    // The check for empty is needed because back() on an empty vector is undefined.
    std::string Last() const { return calls.empty() ? "" : calls.back(); }
};

// Holds what sound and video channels have in common; `Base` selects the cricket interface. The
// subclasses below log through the same Note, so shared and kind-specific calls land in one list
// in the order they were made.
template <class Base>
class RecordingMediaChannel : public Base {
public:
    int Write(const void*, int len) override { return len; }
    int Read(void*, int) override { return 0; }
    void OnPacketReceived(const void* data, int len) override {
        // The explicit length keeps zero bytes inside a packet, where a plain C string would stop.
        // `len` must not be negative, as the cast would turn it into a huge size.
        log.rtp.emplace_back(static_cast<const char*>(data), size_t(len));
    }
    void OnRtcpReceived(const void* data, int len) override {
        log.rtcp.emplace_back(static_cast<const char*>(data), size_t(len));
    }
    void SetSendSsrc(uint32_t ssrc) override { Note("ssrc " + std::to_string(ssrc)); }
    bool SetRtcpCName(const std::string& name) override {
        Note("cname " + name);
        return true;
    }
    bool Mute(bool on) override {
        // Logged before the result is chosen, so a call refused through `mute_result` still shows
        // up.
        Note(on ? "mute" : "unmute");
        return mute_result;
    }
    bool SetRtpExtensionHeaders(bool on) override {
        Note(on ? "headers on" : "headers off");
        return true;
    }
    bool SetMaxSendBandwidth(int bps) override {
        Note("bandwidth " + std::to_string(bps));
        return true;
    }
    // Accepted without a note, so Last() still names the call before it.
    bool SetOptions(int) override { return true; }
    void SetReceiveCallback(cricket::CVR_CallBackAdapt*) override {}
    void OnPayloadReceived(const void*, int) override {}

    void Note(const std::string& call) { log.calls.push_back(call); }
    MediaLog log;
    bool mute_result = true;
};

class RecordingSoundChannel : public RecordingMediaChannel<cricket::SoundMediaChannel> {
public:
    bool SetPlayout(bool playout) override {
        Note(playout ? "playout on" : "playout off");
        return true;
    }
    // The flag is logged as a number, e.g. "send 1", unlike the video channel's "send on" and
    // "send off".
    bool SetSend(int flag) override {
        Note("send " + std::to_string(flag));
        return true;
    }
    bool AddStream(uint32_t ssrc) override {
        Note("add " + std::to_string(ssrc));
        return true;
    }
    bool RemoveStream(uint32_t ssrc) override {
        Note("remove " + std::to_string(ssrc));
        return true;
    }
    // What the monitors read (on the worker thread).
    bool GetActiveStreams(StreamList* actives) override {
        // Replaces whatever the list held with a single entry pairing 42 with 9. Like the other
        // fixed answers here, it leaves the log alone, so polling doesn't disturb the recorded
        // calls.
        actives->assign({{42u, 9}});
        return true;
    }
    int GetOutputLevel() override { return 7; }
    bool GetStats(cricket::MediaInfo* info) override {
        // Only entries 0 and 8 are written; the others keep what the caller had there. The video
        // channel puts 22 in entry 0, which lets a test tell whose statistics arrived.
        info->values[0] = 11;
        info->values[8] = 0;
        return true;
    }
    void SetStateCallback(cricket::CVR_CallBackAdapt*) override {}
    int ReadAudio(void*, int) override { return 0; }
    int SendAudio(const void*, int len, bool) override { return len; }
};

class RecordingVideoChannel : public RecordingMediaChannel<cricket::VideoMediaChannel> {
public:
    bool SetRender(bool render) override {
        Note(render ? "render on" : "render off");
        return true;
    }
    bool SetSend(bool send) override {
        Note(send ? "send on" : "send off");
        return true;
    }
    bool AddStream(uint32_t ssrc, uint32_t voice) override {
        // Both numbers are logged, e.g. "add 7/3" for ssrc 7 and voice 3, where the sound channel
        // would log "add 7".
        Note("add " + std::to_string(ssrc) + "/" + std::to_string(voice));
        return true;
    }
    bool RemoveStream(uint32_t ssrc) override {
        Note("remove " + std::to_string(ssrc));
        return true;
    }
    // The renderer pointer is not logged, so setting one and passing null leave the same entry.
    bool SetRenderer(uint32_t ssrc, cricket::VideoRenderer*) override {
        Note("renderer " + std::to_string(ssrc));
        return true;
    }
    bool GetStats(cricket::MediaInfo* info) override {
        info->values[0] = 22;
        info->values[8] = 0;
        return true;
    }
    int ReadFrame(void*, int) override { return 0; }
    int SendFrameData(const void*, int len, bool) override { return len; }
};

}  // namespace fake_media
