// Makes and destroys the channels of every call on the worker thread and owns the media engine
// under them: sound, video and control channels, each kind in its own list. Every create and
// destroy is a synchronous send to the worker thread, so the caller holds the finished channel
// when the call returns. Before Init succeeded (or without a worker thread) every create gives
// null and every destroy does nothing.
//
// Threads: public operations on the signalling thread (the thread that made the manager); the
// lists are guarded by the manager's lock on the worker thread and in Terminate.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"

namespace cricket {

class ControlChannel;
class MediaEngine;
class Session;
class SoundChannel;
class VideoChannel;
class VideoRenderer;

struct CreationParams : public talk_base::MessageData {
    CreationParams(Session* s, const std::string& name, bool r, SoundChannel* sound)
        : session(s), content_name(name), rtcp(r), sound_channel(sound) {}
    Session* session;
    std::string content_name;  // the channel name of a control channel
    bool rtcp;
    SoundChannel* sound_channel;
    SoundChannel* sound_result = nullptr;
    VideoChannel* video_result = nullptr;
    ControlChannel* control_result = nullptr;
};

class ChannelManager : public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    enum {
        MSG_CREATESOUNDCHANNEL = 1,
        MSG_DESTROYSOUNDCHANNEL = 2,
        MSG_SETLOCALMONITOR = 5,
        MSG_SETVOICELOGGING = 6,
        MSG_CREATEVIDEOCHANNEL = 11,
        MSG_DESTROYVIDEOCHANNEL = 12,
        MSG_SETLOCALRENDERER = 14,
        MSG_SETVIDEOLOGGING = 16,
        MSG_CREATECONTROLCHANNEL = 21,
        MSG_DESTROYCONTROLCHANNEL = 22,
        MSG_DELETETHREAD = 23,
        MSG_TERMINATE = 30,        // our own: Terminate's work on the worker thread
        MSG_SETOUTPUTVOLUME = 31,  // our own: the engine's output volume
    };

    // Takes the engine. The calling thread is the main (signalling) thread.
    ChannelManager(MediaEngine* engine, talk_base::Thread* worker_thread);
    // The default engine, which makes no channels.
    explicit ChannelManager(talk_base::Thread* worker_thread);
    ~ChannelManager() override;

    // False when already initialised, when the worker thread is missing or not running, or when
    // the engine's Init fails.
    bool Init();
    // Destroys the channels left (video, then sound, then control; the newest first) and
    // terminates the engine, on the worker thread (on the caller's when the worker has ended).
    void Terminate();
    bool initialized() const { return initialized_; }

    SoundChannel* CreateSoundChannel(Session* session, const std::string& content_name, bool rtcp);
    void DestroySoundChannel(SoundChannel* channel);
    VideoChannel* CreateVideoChannel(Session* session, const std::string& content_name, bool rtcp,
                                     SoundChannel* sound_channel);
    void DestroyVideoChannel(VideoChannel* channel);
    ControlChannel* CreateControlChannel(Session* session, const std::string& channel_name);
    void DestroyControlChannel(ControlChannel* channel);

    // Stored on success and handed to the engine again by Init.
    bool SetLocalRenderer(VideoRenderer* renderer);
    bool SetLocalMonitor(bool enable);
    void SetVoiceLogging(int level, const char* filter);
    void SetVideoLogging(int level, const char* filter);
    // The engine's output volume (0 to MediaEngine::kMaxOutputVolume), set on the worker
    // thread. False out of range (nothing is sent), before Init, or when the engine refuses.
    bool SetOutputVolume(int level);
    int GetCapabilities();

    MediaEngine* media_engine() const { return media_engine_; }
    talk_base::Thread* worker_thread() const { return worker_thread_; }
    talk_base::Thread* main_thread() const { return main_thread_; }
    size_t sound_channels();
    size_t video_channels();
    size_t control_channels();

    void OnMessage(talk_base::Message* msg) override;

private:
    struct LocalMonitor : talk_base::MessageData {
        explicit LocalMonitor(bool e) : enable(e) {}
        bool enable;
        bool result = false;
    };
    struct LocalRenderer : talk_base::MessageData {
        explicit LocalRenderer(VideoRenderer* r) : renderer(r) {}
        VideoRenderer* renderer;
        bool result = false;
    };
    struct OutputVolume : talk_base::MessageData {
        explicit OutputVolume(int l) : level(l) {}
        int level;
        bool result = false;
    };
    struct LoggingOptions : talk_base::MessageData {
        LoggingOptions(int l, const char* f) : level(l), filter(f ? f : "") {}
        int level;
        std::string filter;
    };

    // A synchronous send to the worker thread; false (nothing sent) before Init or without one.
    bool Send(uint32_t id, talk_base::MessageData* data);

    void Terminate_w();
    SoundChannel* CreateSoundChannel_w(CreationParams* params);
    VideoChannel* CreateVideoChannel_w(CreationParams* params);
    ControlChannel* CreateControlChannel_w(CreationParams* params);
    void DestroySoundChannel_w(SoundChannel* channel);
    void DestroyVideoChannel_w(VideoChannel* channel);
    void DestroyControlChannel_w(ControlChannel* channel);

    std::recursive_mutex lock_;
    MediaEngine* media_engine_;
    bool initialized_ = false;
    talk_base::Thread* main_thread_;
    talk_base::Thread* worker_thread_;
    std::vector<SoundChannel*> sound_channels_;
    std::vector<VideoChannel*> video_channels_;
    std::vector<ControlChannel*> control_channels_;
    VideoRenderer* local_renderer_ = nullptr;
    bool monitoring_ = false;
};

}  // namespace cricket
