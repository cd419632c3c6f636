// Shared pieces of the native tests of the internet layer: a thread starter made of plain
// threads, installed once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/jingle/portable/thread.h"

inline bool PlainThreadStarter(void (*entry)(void*), void* arg) {
    std::thread(entry, arg).detach();
    return true;
}

inline void InstallPlainThreadStarter() {
    talk_base::SetThreadStarter(&PlainThreadStarter);
}

// Polls `done` every 20 ms for up to `seconds`; false when it never held.
inline bool Eventually(const std::function<bool()>& done, int seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// For a test program's main: threads the program can wait for before it returns, so that no
// thread of the internet layer is still ending (its thread-local state not yet freed) when the
// process exits.
class JoinableThreads {
public:
    static void Install() { talk_base::SetThreadStarter(&Start); }
    // Waits up to `seconds` until every started thread has left its entry, then joins them.
    // False (nothing joined) when some are still running.
    static bool JoinAll(int seconds) {
        std::unique_lock<std::mutex> lock(Mutex());
        if (!Changed().wait_for(lock, std::chrono::seconds(seconds),
                                [] { return Running() == 0; })) {
            return false;
        }
        std::vector<std::thread> threads = std::move(Threads());
        Threads().clear();
        lock.unlock();
        for (std::thread& t : threads) {
            t.join();
        }
        return true;
    }
    static int running() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Running();
    }

private:
    static bool Start(void (*entry)(void*), void* arg) {
        std::lock_guard<std::mutex> lock(Mutex());
        ++Running();
        Threads().emplace_back([entry, arg] {
            entry(arg);
            std::lock_guard<std::mutex> done(Mutex());
            --Running();
            Changed().notify_all();
        });
        return true;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Changed() {
        static std::condition_variable c;
        return c;
    }
    static int& Running() {
        static int n = 0;
        return n;
    }
    static std::vector<std::thread>& Threads() {
        static std::vector<std::thread> t;
        return t;
    }
};
