/*
 * Makes and destroys the sound, video and control channels on the worker thread, whichever thread
 * asks. A public call packs its arguments into a message record and sends it to the worker;
 * OnMessage there runs the matching _w method or engine call and writes the outcome back into the
 * record, which the caller then reads. The channel lists own the channels and are guarded by a
 * lock, because the counts can be read from other threads. Channel requests work only between a
 * successful Init and Terminate.
 */
#include "session/cvr/media/portable/channel_manager.h"

#include <algorithm>

#include "session/cvr/media/portable/control_channel.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/rtp_channel.h"

namespace cricket {

namespace {

// Compares pointers without dereferencing the item, so a channel that is no longer listed gives
// false. The destroy methods delete only on true, which makes a pointer not in the list a no-op.
template <class T>
bool RemoveFrom(std::vector<T*>* list, T* item) {
    auto it = std::find(list->begin(), list->end(), item);
    if (it == list->end()) {
        return false;
    }
    list->erase(it);
    return true;
}

}  // namespace

// Takes ownership of the engine, which the destructor deletes. The constructing thread is
// remembered as the main thread.
ChannelManager::ChannelManager(MediaEngine* engine, talk_base::Thread* worker_thread)
    : media_engine_(engine),
      main_thread_(talk_base::Thread::Current()),
      worker_thread_(worker_thread) {}

ChannelManager::ChannelManager(talk_base::Thread* worker_thread)
    : ChannelManager(MediaEngine::Create(), worker_thread) {}

// The order matters: channels were built with a pointer to the engine, so they are torn down
// before it is deleted. Clearing both threads drops messages still queued for this object, which
// would otherwise reach a destroyed handler.
ChannelManager::~ChannelManager() {
    if (initialized_) {
        Terminate();
    }
    if (main_thread_ != nullptr) {
        main_thread_->Clear(this);
    }
    if (worker_thread_ != nullptr) {
        worker_thread_->Clear(this);
    }
    delete media_engine_;
}

// Succeeds once: a second call while initialised returns false and changes nothing. The worker
// must already be running. After a failure the manager stays uninitialised, so Init can be called
// again.
bool ChannelManager::Init() {
    if (initialized_) {
        return false;
    }
    if (worker_thread_ != nullptr && worker_thread_->IsRunning() && media_engine_ != nullptr &&
        media_engine_->Init()) {
        // Set before the renderer is handed over, since both SetLocalRenderer and Send test this
        // flag; with it still false the renderer would only be stored again and not reach the
        // engine.
        initialized_ = true;
        if (local_renderer_ != nullptr) {
            SetLocalRenderer(local_renderer_);
        }
        return true;
    }
    return initialized_;
}

void ChannelManager::Terminate() {
    if (!initialized_) {
        return;
    }
    // The channels are torn down where they were made: their transports and media channels
    // belong to the worker thread. Without a running worker the caller does it.
    talk_base::TypedMessageData<bool> done(false);
    // Uses the thread's Send directly and learns from the flag whether the handler ran. If the
    // message was not handled, done stays false and the teardown runs on the calling thread below.
    if (worker_thread_ != nullptr) {
        worker_thread_->Send(this, MSG_TERMINATE, &done);
    }
    if (!done.data()) {
        Terminate_w();
    }
    // Cleared only after the teardown; from here on Send refuses, so a late Destroy call for a
    // channel already deleted here does nothing.
    initialized_ = false;
}

// Each destroy call removes the last list entry, which is what ends the loops. Video channels go
// first because they may have been built with a pointer to a sound channel; the engine stops last,
// when no channel is left to use it. The lock is taken again inside the destroy methods, hence a
// recursive mutex.
void ChannelManager::Terminate_w() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    while (!video_channels_.empty()) {
        DestroyVideoChannel_w(video_channels_.back());
    }
    while (!sound_channels_.empty()) {
        DestroySoundChannel_w(sound_channels_.back());
    }
    while (!control_channels_.empty()) {
        DestroyControlChannel_w(control_channels_.back());
    }
    media_engine_->Terminate();
}

// Blocks until the worker has handled the message, which is why callers can pass records that live
// on their stack. False means nothing was sent, so the caller must not rely on a result in the
// record.
bool ChannelManager::Send(uint32_t id, talk_base::MessageData* data) {
    if (worker_thread_ == nullptr || !initialized_) {
        return false;
    }
    worker_thread_->Send(this, id, data);
    return true;
}

// Null either when the manager is not initialised or when the engine made no media channel; the
// caller cannot tell the two apart.
SoundChannel* ChannelManager::CreateSoundChannel(Session* session, const std::string& content_name,
                                                 bool rtcp) {
    CreationParams params(session, content_name, rtcp, nullptr);
    return Send(MSG_CREATESOUNDCHANNEL, &params) ? params.sound_result : nullptr;
}

void ChannelManager::DestroySoundChannel(SoundChannel* channel) {
    if (channel != nullptr) {
        talk_base::TypedMessageData<SoundChannel*> data(channel);
        Send(MSG_DESTROYSOUNDCHANNEL, &data);
    }
}

// The sound channel may be null, which makes a video channel without a paired sound channel.
VideoChannel* ChannelManager::CreateVideoChannel(Session* session, const std::string& content_name,
                                                 bool rtcp, SoundChannel* sound_channel) {
    CreationParams params(session, content_name, rtcp, sound_channel);
    return Send(MSG_CREATEVIDEOCHANNEL, &params) ? params.video_result : nullptr;
}

void ChannelManager::DestroyVideoChannel(VideoChannel* channel) {
    if (channel != nullptr) {
        talk_base::TypedMessageData<VideoChannel*> data(channel);
        Send(MSG_DESTROYVIDEOCHANNEL, &data);
    }
}

ControlChannel* ChannelManager::CreateControlChannel(Session* session,
                                                     const std::string& channel_name) {
    // The channel name travels in the content name field; the rtcp flag is not read for control
    // channels.
    CreationParams params(session, channel_name, false, nullptr);
    return Send(MSG_CREATECONTROLCHANNEL, &params) ? params.control_result : nullptr;
}

void ChannelManager::DestroyControlChannel(ControlChannel* channel) {
    if (channel != nullptr) {
        talk_base::TypedMessageData<ControlChannel*> data(channel);
        Send(MSG_DESTROYCONTROLCHANNEL, &data);
    }
}

// Before Init the renderer is just remembered and the result is true; Init passes it on later.
// Once initialised, it is remembered only if the engine accepts it, so a refused renderer leaves
// the previous one stored.
bool ChannelManager::SetLocalRenderer(VideoRenderer* renderer) {
    bool result = true;
    if (initialized_) {
        LocalRenderer data(renderer);
        result = Send(MSG_SETLOCALRENDERER, &data) && data.result;
    }
    if (result) {
        local_renderer_ = renderer;
    }
    return result;
}

// Unlike the renderer, this is not kept for later: before Init it returns false and monitoring_
// stays as it was.
bool ChannelManager::SetLocalMonitor(bool enable) {
    LocalMonitor data(enable);
    const bool result = Send(MSG_SETLOCALMONITOR, &data) && data.result;
    if (result) {
        monitoring_ = enable;
    }
    return result;
}

bool ChannelManager::SetOutputVolume(int level) {
    // Both ends are allowed: 0 and kMaxOutputVolume pass, while -1 is refused here without
    // troubling the worker.
    if (level < 0 || level > MediaEngine::kMaxOutputVolume) {
        return false;
    }
    OutputVolume data(level);
    return Send(MSG_SETOUTPUTVOLUME, &data) && data.result;
}

// Works before Init too: with no initialised worker path, the engine is called directly on the
// calling thread. Afterwards the change goes through the worker.
void ChannelManager::SetVoiceLogging(int level, const char* filter) {
    if (initialized_) {
        LoggingOptions data(level, filter);
        Send(MSG_SETVOICELOGGING, &data);
    } else if (media_engine_ != nullptr) {
        media_engine_->SetVoiceLogging(level, filter);
    }
}

void ChannelManager::SetVideoLogging(int level, const char* filter) {
    if (initialized_) {
        LoggingOptions data(level, filter);
        Send(MSG_SETVIDEOLOGGING, &data);
    } else if (media_engine_ != nullptr) {
        media_engine_->SetVideoLogging(level, filter);
    }
}

// Asks the engine on the calling thread, without a message; 0 until Init has succeeded.
int ChannelManager::GetCapabilities() {
    return media_engine_ != nullptr && initialized_ ? media_engine_->GetCapabilities() : 0;
}

// The lock is held for the whole of a channel's creation or destruction, so a count may wait for
// the worker but does not see a list in mid-change.
size_t ChannelManager::sound_channels() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return sound_channels_.size();
}

size_t ChannelManager::video_channels() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return video_channels_.size();
}

size_t ChannelManager::control_channels() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return control_channels_.size();
}

// Runs on the worker. If the engine gives no media channel, the list is left untouched and null
// goes back to the caller.
SoundChannel* ChannelManager::CreateSoundChannel_w(CreationParams* params) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SoundMediaChannel* media = media_engine_->CreateSoundChannel();
    if (media == nullptr) {
        return nullptr;
    }
    auto* channel = new SoundChannel(worker_thread_, media_engine_, media, params->session,
                                     params->content_name, params->rtcp);
    sound_channels_.push_back(channel);
    return channel;
}

VideoChannel* ChannelManager::CreateVideoChannel_w(CreationParams* params) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The engine pairs media channels, not the wrapping channels, so the sound channel is
    // unwrapped here; the wrapper itself goes to the VideoChannel constructor.
    SoundMediaChannel* paired =
        params->sound_channel ? params->sound_channel->media_channel() : nullptr;
    VideoMediaChannel* media = media_engine_->CreateVideoChannel(paired);
    if (media == nullptr) {
        return nullptr;
    }
    auto* channel = new VideoChannel(worker_thread_, media_engine_, media, params->session,
                                     params->content_name, params->rtcp, params->sound_channel);
    video_channels_.push_back(channel);
    return channel;
}

ControlChannel* ChannelManager::CreateControlChannel_w(CreationParams* params) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ControlMediaChannel* media = media_engine_->CreateDataChannel(params->content_name);
    if (media == nullptr) {
        return nullptr;
    }
    // Built with the session's signalling thread, where sound and video channels get the worker
    // thread. The session is dereferenced here, so it must not be null.
    auto* channel = new ControlChannel(params->session->signaling_thread(), media, params->session,
                                       params->content_name, media_engine_);
    control_channels_.push_back(channel);
    return channel;
}

void ChannelManager::DestroySoundChannel_w(SoundChannel* channel) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (RemoveFrom(&sound_channels_, channel)) {
        delete channel;
    }
}

void ChannelManager::DestroyVideoChannel_w(VideoChannel* channel) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (RemoveFrom(&video_channels_, channel)) {
        delete channel;
    }
}

void ChannelManager::DestroyControlChannel_w(ControlChannel* channel) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (RemoveFrom(&control_channels_, channel)) {
        // Control channels are disconnected before deletion, a step the sound and video channels
        // do not have here.
        channel->Disconnect();
        delete channel;
    }
}

// Records sent through Send still belong to the waiting sender, so these cases fill in results but
// do not delete the data.
void ChannelManager::OnMessage(talk_base::Message* msg) {
    talk_base::MessageData* data = msg->pdata;
    switch (msg->message_id) {
        case MSG_CREATESOUNDCHANNEL: {
            auto* params = static_cast<CreationParams*>(data);
            params->sound_result = CreateSoundChannel_w(params);
            break;
        }
        case MSG_DESTROYSOUNDCHANNEL:
            DestroySoundChannel_w(
                static_cast<talk_base::TypedMessageData<SoundChannel*>*>(data)->data());
            break;
        case MSG_CREATEVIDEOCHANNEL: {
            auto* params = static_cast<CreationParams*>(data);
            params->video_result = CreateVideoChannel_w(params);
            break;
        }
        case MSG_DESTROYVIDEOCHANNEL:
            DestroyVideoChannel_w(
                static_cast<talk_base::TypedMessageData<VideoChannel*>*>(data)->data());
            break;
        case MSG_CREATECONTROLCHANNEL: {
            auto* params = static_cast<CreationParams*>(data);
            params->control_result = CreateControlChannel_w(params);
            break;
        }
        case MSG_DESTROYCONTROLCHANNEL:
            DestroyControlChannel_w(
                static_cast<talk_base::TypedMessageData<ControlChannel*>*>(data)->data());
            break;
        case MSG_SETLOCALMONITOR: {
            auto* monitor = static_cast<LocalMonitor*>(data);
            monitor->result = media_engine_->SetLocalMonitor(monitor->enable);
            break;
        }
        case MSG_SETLOCALRENDERER: {
            auto* renderer = static_cast<LocalRenderer*>(data);
            renderer->result = media_engine_->SetLocalRenderer(renderer->renderer);
            break;
        }
        case MSG_SETOUTPUTVOLUME: {
            auto* volume = static_cast<OutputVolume*>(data);
            volume->result = media_engine_->SetOutputVolume(volume->level);
            break;
        }
        case MSG_SETVOICELOGGING: {
            auto* options = static_cast<LoggingOptions*>(data);
            media_engine_->SetVoiceLogging(options->level, options->filter.c_str());
            break;
        }
        case MSG_SETVIDEOLOGGING: {
            auto* options = static_cast<LoggingOptions*>(data);
            media_engine_->SetVideoLogging(options->level, options->filter.c_str());
            break;
        }
        // Setting the flag tells the waiting Terminate that the teardown has run, so it is not
        // repeated on the calling thread.
        case MSG_TERMINATE:
            Terminate_w();
            static_cast<talk_base::TypedMessageData<bool>*>(data)->data() = true;
            break;
        // The exception on ownership: both the thread and the message data are deleted here, so
        // the data must be heap-allocated and not used by the sender afterwards.
        case MSG_DELETETHREAD:
            delete static_cast<talk_base::TypedMessageData<talk_base::Thread*>*>(data)->data();
            delete data;
            break;
        default:
            break;
    }
}

}  // namespace cricket
