// The connection monitor of a channel: polls its transport channel's connection infos on the
// worker thread (where the transport lives) and reports them on the monitoring thread, the
// thread that made it. It runs as the media monitors do (media_monitor.h): a first poll at its
// start, then one every interval of at least 100 ms, nothing after its stop.
#pragma once

#include <vector>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/media/portable/media_monitor.h"

namespace cricket {

class SocketMonitor : public MediaMonitor {
public:
    // The channel is not owned and must outlive the monitor's polls.
    SocketMonitor(TransportChannel* channel, talk_base::Thread* worker_thread,
                  talk_base::Thread* monitor_thread);
    ~SocketMonitor() override;

    sigslot::signal2<SocketMonitor*, const std::vector<ConnectionInfo>&,
                     sigslot::multi_threaded_local>
        SignalUpdate;

    TransportChannel* channel() const { return channel_; }
    talk_base::Thread* monitor_thread() const { return monitor_thread_; }

protected:
    void GetStats() override;
    void Update() override;

private:
    TransportChannel* channel_;
    std::vector<ConnectionInfo> connection_infos_;
};

}  // namespace cricket
