// A small fork/join for splitting one picture's rows over a few threads: workers started once
// sleep between calls; Run hands out bands of work one at a time to whoever is free (the calling
// thread included) and returns when every band is done.
//
// The threads are started by the caller's starter (CreateThread in the programs, so that
// nothing here decides how a thread comes to be). Without workers, or once stopped, Run does
// every band on the calling thread.
#pragma once

#include <chrono>
#include <memory>

namespace cvr::ipp {

class BandPool {
public:
    // Starts `entry(arg)` on a new thread; true when it runs (false: entry will never run).
    typedef bool (*Starter)(void (*entry)(void* arg), void* arg);
    // How long Stop waits for the workers to leave.
    static constexpr std::chrono::milliseconds kStopTimeout{800};

    BandPool();
    // Stops the workers (bounded).
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Starts `workers` threads through `start`. All or none: when one does not start, those
    // started are stopped again and the pool works on the calling thread alone (false).
    bool Start(int workers, Starter start);
    // Asks the workers to leave and waits up to `timeout` for them; true when all left. A worker
    // that does not leave in time keeps only its share of the pool's state alive, never the
    // pool. Safe to call from another thread while Run is under way (Run finishes its bands).
    bool Stop(std::chrono::milliseconds timeout = kStopTimeout);
    // Worker threads in their loop: those started, until they leave after a stop.
    int workers() const;

    // Calls task(arg, band) once for every band in [0, bands) and returns when all returned;
    // bands run on the workers and the calling thread at once. One Run at a time.
    void Run(int bands, void (*task)(void* arg, int band), void* arg);

    // The worker count for a machine of `cores` processors: up to three workers, leaving two
    // processors to the decoder and the window that draws.
    static int WorkersFor(int cores);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Band `band` of `bands` of a picture `height` rows high is rows [BandRow(band),
// BandRow(band + 1)): every band starts on an even row (rows of 4:2:0 chroma come in pairs),
// the bands are as even as that allows, and some are empty when the picture has fewer row pairs
// than bands. BandRow(bands) is height.
int BandRow(int height, int bands, int band);

}  // namespace cvr::ipp
