/*
 * Passes session-side calls on to a media channel that goes back to the engine at destruction.
 * Connect and Disconnect go straight through and need a media channel that is not null; the lock
 * guards the enabled flag and the hand-back. The destructor does not disconnect, so whoever
 * deletes the channel calls Disconnect first.
 */
#include "session/cvr/media/portable/control_channel.h"

#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"

namespace cricket {

ControlChannel::ControlChannel(talk_base::Thread* signaling_thread,
                               ControlMediaChannel* media_channel, Session* session,
                               const std::string& channel_name, MediaEngine* engine)
    : signaling_thread_(signaling_thread),
      media_channel_(media_channel),
      session_(session),
      channel_name_(channel_name),
      engine_(engine) {}

ControlChannel::~ControlChannel() {
    std::lock_guard<std::mutex> hold(lock_);
    if (engine_ != nullptr && media_channel_ != nullptr) {
        engine_->DestroyChannel(media_channel_);
    }
    media_channel_ = nullptr;
}

void ControlChannel::Connect() {
    media_channel_->Connect(session_, signaling_thread_, channel_name_);
}

void ControlChannel::Disconnect() {
    media_channel_->Disconnect();
}

void ControlChannel::Enable(bool enable) {
    std::lock_guard<std::mutex> hold(lock_);
    enabled_ = enable;
}

bool ControlChannel::IsEnabled() {
    std::lock_guard<std::mutex> hold(lock_);
    return enabled_;
}

}  // namespace cricket
