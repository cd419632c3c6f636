/*
 * Runs a queue of messages on one thread and lets other threads hand it work. Post and PostDelayed
 * store messages, Get waits for the next one that is due, and ProcessMessages passes it to its
 * handler. Send instead lends the loop a record from the sender's stack and waits until it is
 * marked done. One mutex guards the queues and flags; handlers run with it released, so they may
 * post, send or clear messages themselves.
 */
#include "compat/jingle/portable/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include "compat/jingle/portable/socketserver.h"
#include "compat/jingle/portable/timeutils.h"

namespace talk_base {

namespace {
std::atomic<ClockFunction> g_clock{nullptr};
// How long a waiting thread sleeps between looks at a replaced clock.
constexpr int64_t kReplacedClockPollMs = 5;
}  // namespace

int64_t TimeMs() {
    if (ClockFunction clock = g_clock.load()) {
        return clock();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetClockForTesting(ClockFunction clock) {
    g_clock.store(clock);
}

bool ClockReplaced() {
    return g_clock.load() != nullptr;
}

MessageHandler::~MessageHandler() = default;

namespace {
thread_local Thread* t_current = nullptr;
ThreadStarter g_starter = nullptr;
}  // namespace

void SetThreadStarter(ThreadStarter starter) {
    g_starter = starter;
}
ThreadStarter GetThreadStarter() {
    return g_starter;
}

Thread::Thread() = default;

// The order matters: the loop has to end before its messages go, and Clear deletes their data,
// including objects handed to Dispose, while the socket server they may depend on still exists.
Thread::~Thread() {
    Stop();
    if (t_current == this) {
        UnwrapCurrent();
    }
    Clear(nullptr);
    socketserver_.reset();
}

SocketServer* Thread::socketserver() {
    std::lock_guard<std::mutex> lock(mutex_);
    return socketserver_.get();
}

bool Thread::set_socketserver(SocketServer* server) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socketserver_ || !server) {
        return false;
    }
    socketserver_.reset(server);
    return true;
}

void Thread::WakeLocked() {
    // Senders wait on the same condition variable as the loop, so notify_one could wake the wrong
    // thread.
    wake_.notify_all();
    if (socketserver_) {
        socketserver_->WakeUp();
    }
}

Thread* Thread::Current() {
    return t_current;
}

bool Thread::WrapCurrent() {
    if (t_current && t_current != this) {
        return false;
    }
    t_current = this;
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    return true;
}

void Thread::UnwrapCurrent() {
    if (t_current == this) {
        t_current = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    for (SendRecord* s : sends_) {
        s->done = true;  // dropped: nobody will run it now
    }
    sends_.clear();
    wake_.notify_all();
}

bool Thread::IsRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && !quitting_;
}

bool Thread::Start() {
    ThreadStarter starter = g_starter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_ || !starter) {
            return false;
        }
        // Set before the starter runs, because Entry may finish first and its running_ = false
        // must stand. quitting_ is left as it is, so a Thread that was stopped needs Restart
        // before its loop will run again.
        started_ = true;
        finished_ = false;
        running_ = true;
    }
    if (!starter(&Thread::Entry, this)) {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = false;
        running_ = false;
        return false;
    }
    return true;
}

void Thread::Entry(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    t_current = thread;
    thread->Run();
    t_current = nullptr;
    // The lock is kept over the notifications: once Stop sees finished_, the Thread may be
    // destroyed, so its condition variables must not be touched after the release.
    std::lock_guard<std::mutex> lock(thread->mutex_);
    thread->running_ = false;
    for (SendRecord* s : thread->sends_) {
        s->done = true;
    }
    thread->sends_.clear();
    thread->finished_ = true;
    thread->wake_.notify_all();
    thread->finished_cv_.notify_all();
}

void Thread::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
        return;
    }
    quitting_ = true;
    WakeLocked();
    // The thread cannot wait for its own end, so a Stop called from one of its handlers only asks
    // the loop to quit.
    if (Current() != this) {
        finished_cv_.wait(lock, [this] { return finished_; });
    }
    started_ = false;
}

void Thread::Run() {
    ProcessMessages(kForever);
}

bool Thread::ProcessMessages(int cms) {
    const int64_t end = cms == kForever ? 0 : TimeMs() + cms;
    for (;;) {
        int wait = kForever;
        if (cms != kForever) {
            // With cms 100 and 30 ms spent in a handler, the next Get may wait 70. At 0 it still
            // returns a message that is ready, so running out of time ends the loop only when none
            // is due.
            wait = static_cast<int>(std::max<int64_t>(0, end - TimeMs()));
        }
        Message msg;
        if (!Get(&msg, wait)) {
            return !IsQuitting();
        }
        Dispatch(&msg);
    }
}

void Thread::Quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    quitting_ = true;
    WakeLocked();
}

bool Thread::IsQuitting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quitting_;
}

void Thread::Restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    quitting_ = false;
}

void Thread::Dispatch(Message* msg) {
    // The data is not deleted after the call; that is left to the handler, as DisposeHandler does.
    msg->phandler->OnMessage(msg);
}

void Thread::RunSends() {
    // Called with the lock released; takes each send in turn.
    for (;;) {
        SendRecord* record = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sends_.empty()) {
                return;
            }
            record = sends_.front();
            sends_.pop_front();
        }
        record->msg.phandler->OnMessage(&record->msg);
        std::lock_guard<std::mutex> lock(mutex_);
        // This is the last use of the record: it lies on the sender's stack, and the sender may
        // return as soon as the lock is free.
        record->done = true;
        wake_.notify_all();
    }
}

bool Thread::Get(Message* msg, int cms) {
    const int64_t end = cms == kForever ? 0 : TimeMs() + cms;
    for (;;) {
        RunSends();
        std::unique_lock<std::mutex> lock(mutex_);
        if (quitting_) {
            return false;
        }
        // A send arrived after RunSends returned. Its wake-up has already passed, so waiting now
        // could leave the sender stuck.
        if (!sends_.empty()) {
            continue;
        }
        const int64_t now = TimeMs();
        // Delayed messages that are due join the end of the queue, behind earlier posts.
        while (!delayed_.empty() && delayed_.front().when <= now) {
            std::pop_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
            queue_.push_back(delayed_.back().msg);
            delayed_.pop_back();
        }
        if (!queue_.empty()) {
            *msg = queue_.front();
            queue_.pop_front();
            return true;
        }
        int64_t deadline = cms == kForever ? INT64_MAX : end;
        if (!delayed_.empty()) {
            deadline = std::min(deadline, delayed_.front().when);
        }
        if (cms != kForever && now >= end) {
            return false;
        }
        int64_t wait = deadline == INT64_MAX ? -1 : std::max<int64_t>(0, deadline - now);
        // The waits below run in real time, so a replaced clock could jump past the deadline
        // unnoticed; with a message 1000 ms away the loop still looks again after 5 ms.
        if (ClockReplaced() && (wait < 0 || wait > kReplacedClockPollMs)) {
            wait = kReplacedClockPollMs;
        }
        if (SocketServer* server = socketserver_.get()) {
            // The server serves its sockets meanwhile; posts and sends wake it.
            lock.unlock();
            // The lock must be free here, as posting threads and socket event handlers that post
            // take it. A WakeUp that comes before Wait begins ends that Wait at once, so a post in
            // the gap is not missed.
            server->Wait(wait < 0 ? SocketServer::kForever : static_cast<int>(wait), true);
        } else if (wait < 0) {
            wake_.wait(lock);
        } else {
            wake_.wait_for(lock, std::chrono::milliseconds(wait));
        }
    }
}

void Thread::Post(MessageHandler* handler, uint32_t id, MessageData* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Message msg;
    msg.phandler = handler;
    msg.message_id = id;
    msg.pdata = data;
    queue_.push_back(msg);
    WakeLocked();
}

void Thread::PostDelayed(int cmsDelay, MessageHandler* handler, uint32_t id, MessageData* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Delayed d;
    // A negative delay counts as 0. The serial breaks ties, since a heap does not keep insertion
    // order: of two messages due at 5000, serial 7 runs before serial 8.
    d.when = TimeMs() + std::max(0, cmsDelay);
    d.serial = ++serial_;
    d.msg.phandler = handler;
    d.msg.message_id = id;
    d.msg.pdata = data;
    d.msg.ts_sensitive = d.when;
    delayed_.push_back(d);
    std::push_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
    WakeLocked();
}

void Thread::Send(MessageHandler* handler, uint32_t id, MessageData* data) {
    Message msg;
    msg.phandler = handler;
    msg.message_id = id;
    msg.pdata = data;
    if (Current() == this) {
        handler->OnMessage(&msg);
        return;
    }
    SendRecord record;
    record.msg = msg;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || quitting_) {
        return;
    }
    sends_.push_back(&record);
    WakeLocked();
    // The record may live on the stack because this wait ends only once RunSends, Entry or
    // UnwrapCurrent has marked it done. The sender's own loop is not served meanwhile, so two
    // threads sending to each other would both wait forever.
    wake_.wait(lock, [&record] { return record.done; });
}

void Thread::Clear(MessageHandler* handler, uint32_t id, std::vector<Message>* removed) {
    std::vector<Message> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto matches = [handler, id](const Message& m) {
            return (!handler || m.phandler == handler) && (id == kAnyId || m.message_id == id);
        };
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (matches(*it)) {
                taken.push_back(*it);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        auto kept = std::partition(delayed_.begin(), delayed_.end(),
                                   [&](const Delayed& d) { return !matches(d.msg); });
        for (auto it = kept; it != delayed_.end(); ++it) {
            taken.push_back(it->msg);
        }
        delayed_.erase(kept, delayed_.end());
        // Partitioning broke the heap order that Get and PostDelayed rely on.
        std::make_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
    }
    if (removed) {
        removed->insert(removed->end(), taken.begin(), taken.end());
    } else {
        // Deleted outside the lock, because a destructor may call back into this Thread and the
        // mutex is not recursive.
        for (Message& m : taken) {
            delete m.pdata;
        }
    }
}

size_t Thread::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + delayed_.size();
}

}  // namespace talk_base
