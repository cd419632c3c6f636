#include "compat/ipp/portable/band_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cvr::ipp {

struct BandPool::State {
    // What a starting worker gets: its share of the state.
    struct WorkerStart {
        std::shared_ptr<State> state;
        uint64_t generation;
    };

    std::mutex mutex;
    std::condition_variable wake;  // workers: a new Run, or the stop request
    std::condition_variable done;  // Run: the last band finished; Stop: a worker left
    bool stop = false;
    int running = 0;  // workers inside their loop
    // The Run under way.
    uint64_t generation = 0;
    void (*task)(void*, int) = nullptr;
    void* arg = nullptr;
    int bands = 0, next = 0, finished = 0;

    // With the mutex held: runs the bands nobody took yet, one at a time.
    void TakeBands(std::unique_lock<std::mutex>& lock) {
        while (next < bands) {
            const int band = next++;
            void (*const run)(void*, int) = task;
            void* const run_arg = arg;
            lock.unlock();
            run(run_arg, band);
            lock.lock();
            if (++finished == bands)
                done.notify_all();
        }
    }
};

BandPool::BandPool() : state_(std::make_shared<State>()) {}

BandPool::~BandPool() {
    Stop();
}

bool BandPool::Start(int workers, Starter start) {
    Stop();
    state_ = std::make_shared<State>();
    if (workers <= 0 || !start)
        return workers <= 0;
    for (int i = 0; i < workers; ++i) {
        State::WorkerStart* record;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            record = new State::WorkerStart{state_, state_->generation};
            ++state_->running;  // counted before it runs, so that Stop waits for it
        }
        auto entry = [](void* arg) {
            auto* started = static_cast<State::WorkerStart*>(arg);
            std::shared_ptr<State> state = std::move(started->state);
            uint64_t seen = started->generation;
            delete started;
            std::unique_lock<std::mutex> lock(state->mutex);
            for (;;) {
                state->wake.wait(lock, [&] { return state->stop || state->generation != seen; });
                if (state->stop)
                    break;
                seen = state->generation;
                state->TakeBands(lock);
            }
            --state->running;
            state->done.notify_all();
        };
        if (!start(entry, record)) {
            delete record;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                --state_->running;
            }
            Stop();
            return false;
        }
    }
    return true;
}

bool BandPool::Stop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_all();
    return state_->done.wait_for(lock, timeout, [&] { return state_->running == 0; });
}

int BandPool::workers() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->running;
}

void BandPool::Run(int bands, void (*task)(void* arg, int band), void* arg) {
    if (bands <= 0)
        return;
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.task = task;
    state.arg = arg;
    state.bands = bands;
    state.next = 0;
    state.finished = 0;
    ++state.generation;
    if (!state.stop && state.running > 0 && bands > 1)
        state.wake.notify_all();
    state.TakeBands(lock);
    // Bands a worker took are done when it comes back; waiting needs no time-out.
    state.done.wait(lock, [&] { return state.finished == state.bands; });
    state.task = nullptr;
    state.arg = nullptr;
}

int BandPool::WorkersFor(int cores) {
    return std::clamp(cores - 2, 0, 3);
}

int BandRow(int height, int bands, int band) {
    if (height <= 0 || bands <= 0 || band <= 0)
        return 0;
    if (band >= bands)
        return height;
    const int64_t pairs = (int64_t(height) + 1) / 2;
    return static_cast<int>(std::min<int64_t>(2 * (pairs * band / bands), height));
}

}  // namespace cvr::ipp
