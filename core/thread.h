// The base of every worker object: start, a stop request that the worker's run() polls, and a
// bounded join that ends the thread forcibly when it does not stop in time.
//
// A derived class whose run() uses its own members must call request_stop() (or stop()) in its
// own destructor: by the time this base's destructor runs, the derived part is gone.
#pragma once

#include <windows.h>

#include <atomic>

class thread {
public:
    static constexpr DWORD kJoinTimeoutMs = 800;
    // Exit codes of a thread ended forcibly.
    static constexpr DWORD kExitTimedOut = DWORD(-1);
    static constexpr DWORD kExitWaitFailed = DWORD(-2);
    static constexpr DWORD kExitWaitOther = DWORD(-3);

    thread() = default;
    // Joins the worker (bounded, then forced) whether or not a stop was requested before.
    virtual ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts the worker; true at once when it runs already.
    bool start();
    // Sets the stop request and joins. True when the worker ended on its own (or had ended
    // before); a worker asked earlier but not joined yet is joined now.
    bool request_stop();
    // Only sets the request, for callers that join later with stop().
    void set_stop_request() { m_stopRequested.store(true); }
    // Waits up to 800 ms for the worker; ends it with an exit code of -1 (time-out), -2 (failed
    // wait) or -3 (other wait result) when it has not ended. True when it ended on its own.
    bool stop();
    // Ends the worker forcibly with exit code -1.
    void kill();
    bool is_stopping() const { return m_stopRequested.load(); }
    bool is_running() const { return m_running.load(); }
    HANDLE handle() const { return m_handle; }

protected:
    virtual void run() = 0;

private:
    static DWORD WINAPI entry(void* self);
    void close_handle();

    HANDLE m_handle = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
};
