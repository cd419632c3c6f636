/*
 * Runs a private GLib context on a started thread until told to quit. While that thread runs, Stop
 * waits until Entry has left its loop and set finished_ under the shared mutex.
 */
#include "session/cvr/p2p/portable/nice_network.h"

#include <glib.h>

#include "compat/jingle/portable/thread.h"

namespace cricket {

NiceNetwork::NiceNetwork() : context_(g_main_context_new()) {}

NiceNetwork::~NiceNetwork() {
    Stop();
    g_main_context_unref(context_);
}

bool NiceNetwork::Start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_)
        return true;
    talk_base::ThreadStarter starter = talk_base::GetThreadStarter();
    if (!starter)
        return false;
    finished_ = false;
    quit_ = false;
    running_ = true;
    if (!starter(&NiceNetwork::Entry, this)) {
        running_ = false;
        return false;
    }
    return true;
}

void NiceNetwork::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
        return;
    quit_ = true;
    // A blocking iteration would not notice quit_ without this wakeup; the wait then releases the
    // mutex, which Entry needs to report its end.
    g_main_context_wakeup(context_);
    changed_.wait(lock, [this] { return finished_; });
    running_ = false;
}

void NiceNetwork::Entry(void* self) {
    NiceNetwork* network = static_cast<NiceNetwork*>(self);
    g_main_context_push_thread_default(network->context_);
    while (!network->quit_)
        g_main_context_iteration(network->context_, TRUE);
    g_main_context_pop_thread_default(network->context_);
    std::lock_guard<std::mutex> lock(network->mutex_);
    network->finished_ = true;
    // Notified under the lock, so Stop cannot return before this call is done.
    network->changed_.notify_all();
}

}  // namespace cricket
