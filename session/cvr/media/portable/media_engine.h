// The media engine: it makes every channel of a call, registers it under its channel type,
// counts the references to it and deletes it when the last one goes, and routes the session's
// byte traffic by channel type.
//
// Channels live in two places: the registry of every live channel the engine made (so that a
// channel whose type was taken over by a newer one can still be destroyed) and the map from
// type to the channel that type reaches now. The engine lock guards both and the reference
// counts; it is held for lookups and references only, never across channel input or output.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "compat/jingle/portable/criticalsection.h"
#include "session/cvr/base/portable/callback_adapt.h"
#include "session/cvr/media/portable/channel_info.h"

class ControlCipher;

namespace cricket {

class ControlMediaChannel;
class CVR_DataChannel;
class SoundMediaChannel;
class VideoMediaChannel;

enum ChannelType {
    CHANNEL_CONTROL = 0,
    CHANNEL_VIDEO = 1,
    CHANNEL_SOUND = 2,
    CHANNEL_DATA = 3,
    CHANNEL_DATA_AUX = 4,
};

// What the channel manager drives.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;
    virtual bool Init() = 0;
    virtual void Terminate() = 0;
    virtual int GetCapabilities() = 0;
    virtual SoundMediaChannel* CreateSoundChannel() = 0;
    virtual void DestroyChannel(CVR_BaseChannel* channel) = 0;
    virtual VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* paired) = 0;
    virtual ControlMediaChannel* CreateDataChannel(const std::string& name) = 0;
    virtual bool SetHostMode(bool host) = 0;
    // Settings an engine has no use for by default: each is taken (true) and changes nothing.
    virtual bool SetAudioOptions(int /*options*/) { return true; }
    virtual bool SetVideoOptions(int /*options*/) { return true; }
    virtual bool SetSoundOption(int /*option*/) { return true; }
    virtual int GetInputLevel() { return 0; }
    virtual bool SetLocalMonitor(bool /*enable*/) { return true; }
    virtual bool SetLocalRenderer(void* /*renderer*/) { return true; }
    virtual void SetVoiceLogging(int /*level*/, const char* /*filter*/) {}
    virtual void SetVideoLogging(int /*level*/, const char* /*filter*/) {}
    // The loudness of the sound played, 0 (silent) to kMaxOutputVolume; false when refused.
    virtual bool SetOutputVolume(int level) = 0;

    static constexpr int kMaxOutputVolume = 255;

    // The default engine (composite_media_engine.h): it makes no channels. The caller owns it.
    static MediaEngine* Create();
};

class CVR_MediaEngine : public MediaEngine {
public:
    // `cipher`: the control channel's cipher (the process-wide one unless a test gives another).
    explicit CVR_MediaEngine(bool host_mode, ControlCipher* cipher = nullptr);
    ~CVR_MediaEngine() override;

    bool Init() override { return true; }
    void Terminate() override {}
    int GetCapabilities() override { return 63; }
    // The RTP sound channel (type 2), given the sound and audio-state callbacks set so far.
    SoundMediaChannel* CreateSoundChannel() override;
    // The RTP video channel (type 1, replacing what was registered there).
    VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* paired) override;
    void DestroyChannel(CVR_BaseChannel* channel) override;
    // "control" (type 0), "rvideo" (type 1), "data" (types 3 and 4); null for any other name.
    ControlMediaChannel* CreateDataChannel(const std::string& name) override;
    bool SetHostMode(bool host) override;
    // Kept for the sound's player: the session code plays the sound payloads it reads, so the
    // engine itself changes no sample. Out of range: false, nothing kept.
    bool SetOutputVolume(int level) override;
    int output_volume() const { return output_volume_.load(); }
    virtual void SetControlLogging(int, const char*) {}
    virtual int GetOutputLevel() { return 0; }

    // Takes `buf` (a C-heap block). The length sent (the enciphered length for an enciphered
    // control message); 0 when no channel of the type exists or the channel refused the data.
    virtual int SendData(int type, void* buf, int len);
    // The channel's exact read of len bytes into buf; -1 when no channel of the type exists.
    virtual int ReceiveData(int type, void* buf, int len);

    void SetChannelCallback(int type, CVR_CallBackAdapt* callback);
    // The receiver SetChannelCallback gave the type (null when none).
    CVR_CallBackAdapt* channel_callback(int type) const;
    void SetControlMtuCallback(int, CVR_CallBackAdapt* callback);
    void SetAudioStateCallback(CVR_CallBackAdapt* callback);
    void SetSoundCallback(CVR_CallBackAdapt* callback) { sound_callback_ = callback; }
    // Copies the statistics of the channel registered under the type; false when none.
    bool GetChannelInfo(int type, ChannelInfo* out);

    // Under the engine lock (the caller holds it): the channel of a type, a reference.
    CVR_BaseChannel* FindChannel(int type);
    void UseChannel(CVR_BaseChannel* channel);
    // Takes the lock and removes one reference; at 0 the channel is deleted and the type's map
    // entry erased if it still names that channel.
    void LeaveUsesChannel(CVR_BaseChannel* channel, int type);
    // Adds a reference under the lock (a data channel's connected stream holds one).
    void AddRef(CVR_BaseChannel* channel);

    size_t live_channels();
    // The control channel's cipher (the login's session key is derived on it).
    ControlCipher* cipher() const { return cipher_; }
    // The callbacks the RTP sound channels are given.
    CVR_CallBackAdapt* sound_callback() const { return sound_callback_; }
    CVR_CallBackAdapt* audio_state_callback() const { return audio_state_callback_; }

private:
    static int MapKey(int type) { return type == CHANNEL_DATA_AUX ? CHANNEL_DATA : type; }
    void Register(int type, CVR_BaseChannel* channel);
    // Under the lock: one reference less; at 0 the channel leaves the engine and is returned,
    // for the caller to delete once the lock is left (a channel's teardown may wait for its
    // own threads, which call back into the engine).
    CVR_BaseChannel* ReleaseLocked(CVR_BaseChannel* channel);

    std::map<int, CVR_BaseChannel*> channels_;
    std::map<CVR_BaseChannel*, int> live_;  // every channel made and not yet deleted
    CVR_CallBackAdapt* sound_callback_ = nullptr;
    CVR_CallBackAdapt* control_callback_ = nullptr;
    CVR_CallBackAdapt* control_mtu_callback_ = nullptr;
    CVR_CallBackAdapt* video_callback_ = nullptr;
    CVR_CallBackAdapt* data_callback_ = nullptr;
    CVR_CallBackAdapt* data_aux_callback_ = nullptr;
    CVR_CallBackAdapt* audio_state_callback_ = nullptr;
    bool host_mode_;
    std::atomic<int> output_volume_{kMaxOutputVolume};
    ControlCipher* cipher_;
    talk_base::CriticalSection lock_;
};

}  // namespace cricket
