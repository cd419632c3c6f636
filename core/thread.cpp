#include "core/thread.h"

#include <cstdio>

thread::~thread() {
    // Asked to stop or not, a worker still running must not outlive the object it runs on.
    m_stopRequested.store(true);
    stop();
}

DWORD WINAPI thread::entry(void* self) {
    thread* worker = static_cast<thread*>(self);
    worker->run();
    worker->m_stopRequested.store(true);
    worker->m_running.store(false);  // the last touch of the object
    return 0;
}

bool thread::start() {
    if (m_running.load()) {
        return true;
    }
    close_handle();  // a worker that ended before
    m_stopRequested.store(false);
    m_running.store(true);
    m_handle = CreateThread(nullptr, 0, &thread::entry, this, 0, nullptr);
    if (!m_handle) {
        m_running.store(false);
        m_stopRequested.store(true);
    }
    return m_handle != nullptr;
}

bool thread::request_stop() {
    if (m_stopRequested.exchange(true) && !m_handle) {
        return true;
    }
    return stop();
}

bool thread::stop() {
    if (!m_handle) {
        m_running.store(false);
        return true;
    }
    if (!m_running.load()) {
        // Ended on its own: past its last touch of the object, the wait is immediate.
        WaitForSingleObject(m_handle, kJoinTimeoutMs);
        close_handle();
        return true;
    }
    DWORD result = WaitForSingleObject(m_handle, kJoinTimeoutMs);
    if (result == WAIT_OBJECT_0) {
        printf("The child thread state was signaled!\n");
        m_running.store(false);
        close_handle();
        return true;
    }
    DWORD code;
    if (result == WAIT_TIMEOUT) {
        printf("Time-out interval elapsed, and the child thread's state is nonsignaled.\n");
        code = kExitTimedOut;
    } else if (result == WAIT_FAILED) {
        printf("WaitForSingleObject() failed, error %u\n", unsigned(GetLastError()));
        code = kExitWaitFailed;
    } else {
        code = kExitWaitOther;
    }
    TerminateThread(m_handle, code);
    WaitForSingleObject(m_handle, kJoinTimeoutMs);
    m_running.store(false);
    close_handle();
    return false;
}

void thread::kill() {
    if (m_handle) {
        TerminateThread(m_handle, kExitTimedOut);
        WaitForSingleObject(m_handle, kJoinTimeoutMs);
        m_running.store(false);
    }
}

void thread::close_handle() {
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}
