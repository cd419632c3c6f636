// Message queues and threads in the libjingle manner. A Thread owns a queue of messages, each
// naming the MessageHandler that runs it on that thread; messages can be posted now or after a
// delay, sent (run on the target thread while the sender waits) and cleared per handler.
//
// A Thread either wraps the calling operating-system thread (WrapCurrent, then Run or
// ProcessMessages there) or starts a new one through the process-wide starter: the programs
// install one that uses CreateThread (the started code may call the Windows API), tests a plain
// one. Without a starter Start fails.
//
// A Thread may own a SocketServer: it then waits for its messages inside the server's Wait,
// which serves the server's sockets on this thread (see socketserver.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace talk_base {

class SocketServer;

class MessageData {
public:
    MessageData() = default;
    virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
public:
    explicit TypedMessageData(const T& data) : data_(data) {}
    const T& data() const { return data_; }
    T& data() { return data_; }

private:
    T data_;
};

class MessageHandler;

struct Message {
    MessageHandler* phandler = nullptr;
    uint32_t message_id = 0;
    MessageData* pdata = nullptr;
    int64_t ts_sensitive = 0;
};

class MessageHandler {
public:
    virtual ~MessageHandler();
    virtual void OnMessage(Message* msg) = 0;
};

class Thread;

// Starts `entry(arg)` on a new operating-system thread; true when it runs.
typedef bool (*ThreadStarter)(void (*entry)(void* arg), void* arg);
void SetThreadStarter(ThreadStarter starter);
ThreadStarter GetThreadStarter();

class Thread {
public:
    static constexpr int kForever = -1;

    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The Thread of the calling operating-system thread, or null.
    static Thread* Current();

    // Makes this object the current Thread of the calling thread (which then runs its messages).
    bool WrapCurrent();
    void UnwrapCurrent();

    // Starts a new thread that runs Run(); false without a starter or when it cannot start.
    bool Start();
    // Quits the loop and waits for a started thread to end.
    void Stop();
    // Runs messages until Quit.
    void Run();
    // Runs messages for up to cms milliseconds (kForever: until Quit). False once quit.
    bool ProcessMessages(int cms);

    void Quit();
    bool IsQuitting();
    void Restart();

    void Post(MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);
    void PostDelayed(int cmsDelay, MessageHandler* handler, uint32_t id = 0,
                     MessageData* data = nullptr);
    // Runs the message on this thread and returns when it has run. Called on this thread it
    // runs at once. A thread that is not running (or quits first) drops the message.
    void Send(MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);
    // Removes the posted and delayed messages of the handler (any handler when null) with the
    // id (any id when kAnyId); their data is deleted unless `removed` takes the messages.
    static constexpr uint32_t kAnyId = 0xFFFFFFFF;
    void Clear(MessageHandler* handler, uint32_t id = kAnyId,
               std::vector<Message>* removed = nullptr);

    size_t size();

    // Deletes the object from a message of this thread, out of the caller's stack (its own
    // event, say); deleted at once with the thread's messages when the thread goes first.
    template <class T>
    void Dispose(T* doomed) {
        if (doomed)
            Post(&dispose_handler_, 0, new DisposeData<T>(doomed));
    }

    // The socket server this thread waits in, or null.
    SocketServer* socketserver();
    // Takes `server` as the thread's socket server when it has none (false otherwise, and the
    // server is not taken). Called on the thread itself, or before it runs.
    bool set_socketserver(SocketServer* server);
    // Whether a loop serves this queue (a started thread that has not ended, or a wrapped one).
    bool IsRunning();
    bool IsCurrent() const { return Current() == this; }

private:
    template <class T>
    struct DisposeData : MessageData {
        explicit DisposeData(T* doomed) : doomed(doomed) {}
        std::unique_ptr<T> doomed;
    };
    struct DisposeHandler : MessageHandler {
        void OnMessage(Message* msg) override { delete msg->pdata; }
    };

    struct Delayed {
        int64_t when;
        uint64_t serial;
        Message msg;
        bool operator>(const Delayed& o) const {
            return when != o.when ? when > o.when : serial > o.serial;
        }
    };
    struct SendRecord {
        Message msg;
        bool done = false;
    };

    static void Entry(void* self);
    // Waits up to cms for the next message; false when quitting or the time ran out.
    bool Get(Message* msg, int cms);
    void Dispatch(Message* msg);
    void RunSends();
    // Wakes a waiting loop; called with the lock held.
    void WakeLocked();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    std::vector<Delayed> delayed_;  // a min-heap by (when, serial)
    std::deque<SendRecord*> sends_;
    uint64_t serial_ = 0;
    bool quitting_ = false;
    bool running_ = false;  // a loop serves this queue (a started or wrapped thread)
    bool started_ = false;
    bool finished_ = false;
    std::condition_variable finished_cv_;
    DisposeHandler dispose_handler_;
    // Deleted with the thread, after its loop has ended.
    std::unique_ptr<SocketServer> socketserver_;
};

}  // namespace talk_base
