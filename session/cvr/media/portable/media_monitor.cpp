/*
 * Runs a poll loop that starts on the worker thread and reports on the monitoring thread. Start
 * posts a message to the worker; its handler reads the statistics, queues a report for the
 * monitoring thread and schedules the next poll, so each poll keeps the loop alive. OnMessage
 * holds the lock for every step, and monitoring_ decides whether a message that was already queued
 * still counts.
 */
#include "session/cvr/media/portable/media_monitor.h"

#include <algorithm>
#include <cassert>

#include "session/cvr/media/portable/media_channel.h"
#include "session/cvr/media/portable/media_engine.h"

namespace cricket {

MediaMonitor::MediaMonitor(talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread)
    : worker_thread_(worker_thread), monitor_thread_(monitor_thread) {}

MediaMonitor::~MediaMonitor() {
    Detach();
}

void MediaMonitor::Halt() {
    {
        talk_base::CritScope cs(&crit_);
        monitoring_ = false;
        halted_ = true;
    }
    for (talk_base::Thread* thread : {worker_thread_, monitor_thread_}) {
        if (thread) {
            thread->Clear(this);
        }
    }
}

void MediaMonitor::Detach() {
    {
        talk_base::CritScope cs(&crit_);
        monitoring_ = false;
        // Halt has already cleared both queues, and waiting here could block on a thread that is
        // itself waiting.
        if (halted_) {
            return;
        }
    }
    struct Barrier : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {}
    } barrier;
    // The worker goes first because its polls post to the monitoring thread: once it is drained,
    // no new report can arrive there. The second Clear removes what a message still running during
    // the first one posted.
    for (talk_base::Thread* thread : {worker_thread_, monitor_thread_}) {
        if (!thread) {
            continue;
        }
        thread->Clear(this);
        if (!thread->IsCurrent()) {
            thread->Send(&barrier);  // a message of this monitor running there ends first
        }
        thread->Clear(this);
    }
}

void MediaMonitor::Start(uint32_t milliseconds) {
    {
        talk_base::CritScope cs(&crit_);
        // Start(20) gives 100. While the monitor already runs, only the rate changes, and it
        // applies from the next poll on.
        rate_ = std::max(milliseconds, kMinInterval);
    }
    worker_thread_->Post(this, MSG_MONITOR_START);
}

void MediaMonitor::Stop() {
    worker_thread_->Post(this, MSG_MONITOR_STOP);
    talk_base::CritScope cs(&crit_);
    rate_ = 0;
}

uint32_t MediaMonitor::interval() {
    talk_base::CritScope cs(&crit_);
    return rate_;
}

void MediaMonitor::OnMessage(talk_base::Message* msg) {
    talk_base::CritScope cs(&crit_);
    switch (msg->message_id) {
        case MSG_MONITOR_START:
            // A second start must not begin a second chain of delayed polls.
            if (!monitoring_) {
                monitoring_ = true;
                PollMediaChannel();
            }
            break;
        case MSG_MONITOR_POLL:
            if (monitoring_) {
                PollMediaChannel();
            }
            break;
        case MSG_MONITOR_STOP:
            if (monitoring_) {
                monitoring_ = false;
                worker_thread_->Clear(this);
            }
            break;
        case MSG_MONITOR_SIGNAL:
            if (monitoring_) {
                Update();
            }
            break;
        default:
            break;
    }
}

void MediaMonitor::PollMediaChannel() {
    GetStats();
    monitor_thread_->Post(this, MSG_MONITOR_SIGNAL);
    // The rate is 0 between Stop and the handling of its message, so a poll in that gap falls back
    // to the minimum instead of repeating without delay.
    worker_thread_->PostDelayed(int(rate_ ? rate_ : kMinInterval), this, MSG_MONITOR_POLL);
}

AudioMonitor::AudioMonitor(SoundMediaChannel* sound_channel, MediaEngine* engine,
                           talk_base::Thread* worker_thread, talk_base::Thread* monitor_thread)
    : MediaMonitor(worker_thread, monitor_thread), sound_channel_(sound_channel), engine_(engine) {}

AudioMonitor::~AudioMonitor() {
    // Must run here, while GetStats, Update and the record still exist for a message in progress.
    Detach();
}

void AudioMonitor::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == MSG_MONITOR_SIGNAL) {
        assert(monitor_thread_->IsCurrent());
    } else {
        assert(worker_thread_->IsCurrent());
    }
    MediaMonitor::OnMessage(msg);
}

void AudioMonitor::GetStats() {
    audio_info_.input_level = engine_ ? engine_->GetInputLevel() : 0;
    audio_info_.output_level = sound_channel_->GetOutputLevel();
    audio_info_.active_streams.clear();
    sound_channel_->GetActiveStreams(&audio_info_.active_streams);
}

void AudioMonitor::Update() {
    AudioInfo copy = audio_info_;
    // Slots get the copy with the lock released, so they may call back into the monitor while the
    // worker polls. It is taken again because OnMessage's scope releases it on return.
    crit_.Leave();
    SignalUpdate(this, copy);
    crit_.Enter();
}

}  // namespace cricket
