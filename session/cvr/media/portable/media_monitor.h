// Periodic statistics of a media channel: polls run on the channel's worker thread, each poll
// reads the channel's statistics record and sends a report to the monitoring thread (the thread
// that started the monitor), which emits it. The lock guards the record between the two and is
// released while the update signal is emitted.
//
// Messages: 1 poll, 2 start, 3 stop (worker thread), 4 report (monitoring thread). Once the
// stop has run no further report is emitted, even one already queued.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"

namespace cricket {

class MediaEngine;
class SoundMediaChannel;

// Nine statistics values of a media channel; the last is -1 when the channel had none.
struct MediaInfo {
    int32_t values[9];
};

class MediaMonitor : public talk_base::MessageHandler, public sigslot::has_slots<> {
public:
    enum {
        MSG_MONITOR_POLL = 1,
        MSG_MONITOR_START = 2,
        MSG_MONITOR_STOP = 3,
        MSG_MONITOR_SIGNAL = 4
    };
    static constexpr uint32_t kMinInterval = 100;

    MediaMonitor(talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread);
    ~MediaMonitor() override;

    // Polls at once and then every `milliseconds` (at least kMinInterval).
    void Start(uint32_t milliseconds);
    void Stop();
    uint32_t interval();
    // Ends the monitor on its worker thread without waiting for the monitoring thread: no poll
    // runs or follows and no queued report is emitted; deleting it afterwards waits for nothing.
    // For a channel destroyed on the worker while its creator, the monitoring thread, waits in
    // the channel manager's synchronous send (so it runs no report meanwhile, and a wait for it
    // could never end).
    void Halt();

    void OnMessage(talk_base::Message* msg) override;

protected:
    // Both run with the lock held.
    virtual void GetStats() = 0;
    virtual void Update() = 0;
    // Each kind's destructor calls it first: no message of the monitor runs or waits after it.
    void Detach();

    talk_base::CriticalSection crit_;
    talk_base::Thread* worker_thread_;
    talk_base::Thread* monitor_thread_;
    bool monitoring_ = false;
    uint32_t rate_ = 0;
    bool halted_ = false;

private:
    void PollMediaChannel();
};

// A monitor of one media channel kind: `MC::GetStats(MI*)` fills the record, false on failure.
template <class MC, class MI>
class MediaMonitorT : public MediaMonitor {
public:
    MediaMonitorT(MC* media_channel, talk_base::Thread* worker_thread,
                  talk_base::Thread* monitor_thread)
        : MediaMonitor(worker_thread, monitor_thread), media_channel_(media_channel) {}
    ~MediaMonitorT() override { Detach(); }

    sigslot::signal2<MC*, const MI&, sigslot::multi_threaded_local> SignalUpdate;

protected:
    void GetStats() override {
        media_info_.values[8] = -1;
        if (!media_channel_->GetStats(&media_info_)) {
            media_info_.values[8] = -1;
        }
    }
    void Update() override {
        MI copy = media_info_;
        crit_.Leave();
        SignalUpdate(media_channel_, copy);
        crit_.Enter();
    }

private:
    MC* media_channel_;
    MI media_info_{};
};

// The sound levels and active streams of a sound channel.
struct AudioInfo {
    // (source id, level) of each active stream.
    typedef std::vector<std::pair<uint32_t, int>> StreamList;
    int input_level = 0;
    int output_level = 0;
    StreamList active_streams;
};

// A monitor of a sound channel: input level from the engine, output level and active streams
// from the sound media channel. Polls (and start and stop) run on the worker thread, reports on
// the monitoring thread; a message on the wrong thread is a programming error.
class AudioMonitor : public MediaMonitor {
public:
    AudioMonitor(SoundMediaChannel* sound_channel, MediaEngine* engine,
                 talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread);
    ~AudioMonitor() override;

    sigslot::signal2<AudioMonitor*, const AudioInfo&, sigslot::multi_threaded_local> SignalUpdate;

    SoundMediaChannel* sound_channel() const { return sound_channel_; }
    talk_base::Thread* monitor_thread() const { return monitor_thread_; }
    void OnMessage(talk_base::Message* msg) override;

protected:
    void GetStats() override;
    void Update() override;

private:
    SoundMediaChannel* sound_channel_;
    MediaEngine* engine_;
    AudioInfo audio_info_;
};

}  // namespace cricket
