/*
 * Implements the event with one mutex, one condition variable and a count of blocked threads. Set
 * leaves one signal that a single Wait consumes; Close drops it and decides from the count whether
 * one blocked waiter may still succeed.
 */
#include "session/cvr/base/portable/closable_event.h"

#include <chrono>

void ClosableEvent::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Signals do not add up: two calls of Set before a Wait release one waiter.
    if (!closed_) {
        signalled_ = true;
        cv_.notify_one();
    }
}

bool ClosableEvent::Wait(unsigned milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
        return false;
    }
    ++waiters_;
    // The predicate covers spurious wake-ups and a signal set before the wait began.
    const bool got = cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return signalled_ || closed_; });
    --waiters_;
    if (!got) {
        return false;
    }
    if (closed_) {
        // One waiter takes the close's signal; the others fail.
        const bool woken = close_wakes_;
        close_wakes_ = false;
        return woken;
    }
    signalled_ = false;
    return true;
}

void ClosableEvent::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    signalled_ = false;
    // A waiter that is blocked now wakes with success; nobody later does.
    close_wakes_ = waiters_ > 0;
    cv_.notify_all();
}

bool ClosableEvent::IsClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

int ClosableEvent::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
}
