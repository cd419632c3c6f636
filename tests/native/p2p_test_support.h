// Two-sided peer-to-peer transport fixtures for native tests: running code on the worker, a
// recorder of what a channel signals, the library log's lines, and a test clock for the
// transport's timers. (Wine tests include it too: no system socket headers here.)
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "compat/jingle/portable/socketaddress.h"
#include "compat/jingle/portable/socketserver.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/timeutils.h"
#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/base/portable/library_log.h"

// Runs `fn` on the thread and waits for it.
inline void RunOn(talk_base::Thread* thread, std::function<void()> fn) {
    struct Runner : talk_base::MessageHandler {
        void OnMessage(talk_base::Message* msg) override {
            static_cast<talk_base::TypedMessageData<std::function<void()>>*>(msg->pdata)->data()();
            delete msg->pdata;
        }
    } runner;
    thread->Send(&runner, 0, new talk_base::TypedMessageData<std::function<void()>>(fn));
}

// Waits up to `seconds` for `done` under the mutex of `cv`.
template <class Pred>
bool WaitFor(std::mutex& mutex, std::condition_variable& cv, int seconds, Pred done) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(seconds), done);
}

// Records one channel's signals; every member is read under `mutex`.
struct ChannelRecorder : sigslot::has_slots<> {
    std::mutex mutex;
    std::condition_variable changed;
    bool writable = false;
    std::vector<std::string> texts;
    std::string received;
    size_t packets = 0;

    // Forgets what earlier channels signalled.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        writable = false;
        texts.clear();
        received.clear();
        packets = 0;
    }
    void Attach(cricket::TransportChannel* channel) {
        channel->SignalWritableState.connect(this, &ChannelRecorder::OnWritable);
        channel->SignalReadPacket.connect(this, &ChannelRecorder::OnPacket);
        channel->SignalConnectionText.connect(this, &ChannelRecorder::OnText);
    }
    void OnWritable(cricket::TransportChannel* channel) {
        std::lock_guard<std::mutex> lock(mutex);
        writable = channel->writable();
        changed.notify_all();
    }
    void OnPacket(cricket::TransportChannel*, const char* data, size_t len) {
        std::lock_guard<std::mutex> lock(mutex);
        received.append(data, len);
        ++packets;
        changed.notify_all();
    }
    void OnText(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        changed.notify_all();
    }
};

// Keeps the library log's lines of one test.
class LogCapture {
public:
    LogCapture() {
        Clear();
        previous_ = talk_base::SetLibraryLogSink(&Sink);
    }
    ~LogCapture() { talk_base::SetLibraryLogSink(previous_); }
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }
    static size_t CountContaining(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Store() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Sink(talk_base::LoggingSeverity, const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().push_back(text);
    }
    talk_base::LibraryLogSink previous_;
};

// Runs on a running thread what is due at the clock's time now: its sockets' events, then every
// message due (a message posted with no delay comes after every one due before it), three times
// over for what those post in turn. False when the thread did not get there within 30 s.
inline bool Settle(talk_base::Thread* thread) {
    struct Marker : talk_base::MessageHandler {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        void OnMessage(talk_base::Message*) override {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            cv.notify_all();
        }
    };
    for (int i = 0; i < 3; ++i) {
        RunOn(thread, [thread] {
            if (talk_base::SocketServer* server = thread->socketserver())
                server->Wait(0, true);
        });
        Marker marker;
        thread->PostDelayed(0, &marker);
        if (!WaitFor(marker.mutex, marker.cv, 30, [&marker] { return marker.done; })) {
            thread->Clear(&marker);
            return false;
        }
    }
    return true;
}

// The clock of messages and timers (talk_base::TimeMs) while the scope lives: it stands still
// until the test moves it. One scope at a time.
class TestClockScope {
public:
    explicit TestClockScope(int64_t start) {
        Value() = start;
        talk_base::SetClockForTesting(&Read);
    }
    ~TestClockScope() { talk_base::SetClockForTesting(nullptr); }
    TestClockScope(const TestClockScope&) = delete;
    TestClockScope& operator=(const TestClockScope&) = delete;
    static int64_t now() { return Value().load(); }
    static void Set(int64_t ms) { Value() = ms; }
    static void Advance(int64_t ms) { Value() += ms; }

private:
    static std::atomic<int64_t>& Value() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static int64_t Read() { return Value().load(); }
};
