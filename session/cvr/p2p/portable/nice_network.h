// The network thread of the peer-to-peer transports: one GLib main loop that runs the libnice
// agents of every transport channel of the process. The thread comes from talk_base's thread
// starter (CreateThread in the programs), so that nothing the loop calls back runs on a thread
// the Windows API did not make.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

typedef struct _GMainContext GMainContext;

namespace cricket {

class NiceNetwork {
public:
    NiceNetwork();
    ~NiceNetwork();
    NiceNetwork(const NiceNetwork&) = delete;
    NiceNetwork& operator=(const NiceNetwork&) = delete;

    // Starts the loop's thread; false when no thread could be started.
    bool Start();
    // Quits the loop and waits for its thread to end.
    void Stop();
    GMainContext* context() const { return context_; }

private:
    static void Entry(void* self);

    GMainContext* context_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool finished_ = false;
};

}  // namespace cricket
