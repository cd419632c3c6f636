// Small synchronisation types of the session facade. ClosableEvent: an auto-reset event that
// can be closed; closing wakes one waiter with success and makes every later wait fail at once.
// LockedFlag: an int behind its own lock.
#pragma once

#include <condition_variable>
#include <mutex>

class ClosableEvent {
public:
    ClosableEvent() = default;
    ~ClosableEvent() { Close(); }
    ClosableEvent(const ClosableEvent&) = delete;
    ClosableEvent& operator=(const ClosableEvent&) = delete;

    bool Create() { return true; }
    void Set();
    // True when signalled within the time (consuming the signal); false at once when closed.
    bool Wait(unsigned milliseconds);
    void Close();
    bool IsClosed();
    // How many threads wait now.
    int Waiting();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    bool closed_ = false;
    bool close_wakes_ = false;  // the signal that Close leaves for one waiter
    int waiters_ = 0;
};

class LockedFlag {
public:
    int Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void Set(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
    }

private:
    std::mutex mutex_;
    int value_ = 0;
};
