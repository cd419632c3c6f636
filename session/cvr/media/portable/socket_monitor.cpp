/*
 * Polls a transport channel's connection infos in GetStats and signals a snapshot of them from
 * Update.
 */
#include "session/cvr/media/portable/socket_monitor.h"

namespace cricket {

SocketMonitor::SocketMonitor(TransportChannel* channel, talk_base::Thread* worker_thread,
                             talk_base::Thread* monitor_thread)
    : MediaMonitor(worker_thread, monitor_thread), channel_(channel) {}

SocketMonitor::~SocketMonitor() {
    Detach();
}

void SocketMonitor::GetStats() {
    channel_->GetConnectionInfos(&connection_infos_);
}

void SocketMonitor::Update() {
    // Entered with crit_ held; the copy lets slots run unlocked while another poll may refill
    // connection_infos_.
    std::vector<ConnectionInfo> copy = connection_infos_;
    crit_.Leave();
    SignalUpdate(this, copy);
    crit_.Enter();
}

}  // namespace cricket
