// The session side of a control channel: ties one session of a call to a data media channel,
// which opens its own pseudo-TCP stream on the session when connected. It does not watch the
// session's states or transports; the call connects it, the channel manager disconnects and
// deletes it.
//
// Threads: made on the worker thread for the signalling thread; Connect on the signalling
// thread; Disconnect and the destructor on the thread that destroys it (the worker thread).
#pragma once

#include <mutex>
#include <string>

#include "compat/jingle/portable/thread.h"

namespace cricket {

class ControlMediaChannel;
class MediaEngine;
class Session;

class ControlChannel {
public:
    ControlChannel(talk_base::Thread* signaling_thread, ControlMediaChannel* media_channel,
                   Session* session, const std::string& channel_name, MediaEngine* engine);
    // Hands the media channel back to the engine, which deletes it with its last reference.
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // The media channel opens its stream on the session under the channel name.
    void Connect();
    void Disconnect();
    // Only stored: data flows whether the channel is enabled or not.
    void Enable(bool enable);
    bool IsEnabled();

    ControlMediaChannel* media_channel() const { return media_channel_; }
    const std::string& channel_name() const { return channel_name_; }
    Session* session() const { return session_; }

private:
    talk_base::Thread* signaling_thread_;
    ControlMediaChannel* media_channel_;
    Session* session_;
    std::string channel_name_;
    MediaEngine* engine_;
    std::mutex lock_;
    bool enabled_ = false;
};

}  // namespace cricket
