// The worker-thread base and the critical-section lock.
#include "wine_gtest.h"

#include <windows.h>

#include "core/base_mutex.h"
#include "core/thread.h"

namespace {

// Polls its stop request like every well-behaved worker.
class PollingWorker : public thread {
public:
    // The stop belongs in the most derived destructor: once the base destructor runs, the members
    // that run() uses are already gone.
    ~PollingWorker() override { request_stop(); }
    LONG runs = 0;

protected:
    void run() override {
        InterlockedIncrement(&runs);
        while (!is_stopping()) {
            Sleep(5);
        }
    }
};

// Never looks at its stop request.
class StubbornWorker : public thread {
public:
    ~StubbornWorker() override { request_stop(); }

protected:
    void run() override {
        // This loop has no exit, so the thread can only end by force.
        for (;;) {
            Sleep(10);
        }
    }
};

// Ends by itself at once, which gives the tests a worker that finished without any stop request.
class QuickWorker : public thread {
public:
    ~QuickWorker() override { request_stop(); }

protected:
    void run() override {}
};

// Gives the test its own handle to the thread, so it can still wait on it and read its exit code
// after the worker has let go of its handle or been deleted. The caller closes the copy; a failed
// duplication gives null.
HANDLE Duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

TEST(Thread, StopRequestEndsAPollingWorker) {
    PollingWorker worker;
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.is_running());
    EXPECT_TRUE(worker.start());  // already running: nothing new
    // A loaded machine may start the worker late: wait for it, bounded.
    for (int i = 0; i < 5000 && worker.runs == 0; ++i) {
        Sleep(2);
    }
    // A second thread from the repeated start() could have raised this to 2.
    EXPECT_EQ(worker.runs, 1);
    EXPECT_TRUE(worker.request_stop());
    EXPECT_FALSE(worker.is_running());
    EXPECT_TRUE(worker.is_stopping());
    EXPECT_TRUE(worker.request_stop());  // asked before: true at once
}

TEST(Thread, WorkerThatIgnoresTheRequestIsEndedWithMinusOne) {
    StubbornWorker worker;
    ASSERT_TRUE(worker.start());
    HANDLE watch = Duplicate(worker.handle());
    ASSERT_NE(watch, nullptr);
    DWORD start = GetTickCount();
    EXPECT_FALSE(worker.request_stop());
    DWORD took = GetTickCount() - start;
    // The join waits 800 ms before it gives up; the bound is a little lower because GetTickCount
    // advances in coarse steps.
    EXPECT_GE(took, 700u);
    EXPECT_LT(took, 5000u);
    ASSERT_EQ(WaitForSingleObject(watch, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(watch, &code));
    EXPECT_EQ(code, DWORD(-1));
    CloseHandle(watch);
    EXPECT_FALSE(worker.is_running());
}

TEST(Thread, StopOnAWorkerThatEndedReturnsAtOnce) {
    QuickWorker worker;
    ASSERT_TRUE(worker.start());
    for (int i = 0; i < 500 && worker.is_running(); ++i) {
        Sleep(2);
    }
    EXPECT_FALSE(worker.is_running());
    EXPECT_TRUE(worker.is_stopping());  // the entry sets it when run() returns
    DWORD start = GetTickCount();
    EXPECT_TRUE(worker.stop());
    // Well below the 800 ms join limit, so a stop that waited out the limit would fail here.
    EXPECT_LT(GetTickCount() - start, 500u);
    // It can be started again afterwards, runs to its end again and joins at once.
    EXPECT_TRUE(worker.start());
    for (int i = 0; i < 5000 && worker.is_running(); ++i) {
        Sleep(2);
    }
    EXPECT_FALSE(worker.is_running()) << "the restarted worker never ran to its end";
    start = GetTickCount();
    EXPECT_TRUE(worker.request_stop());
    EXPECT_LT(GetTickCount() - start, 500u);
}

// Keeps working on its own buffer for a while after it sees the stop request.
class SlowToStopWorker : public thread {
public:
    // The join must come before the delete, because run() writes to the buffer until its very end.
    ~SlowToStopWorker() override {
        request_stop();
        delete[] m_buffer;
    }
    // Static, so that the test can read it after the worker object has been deleted.
    static LONG finished;

protected:
    void run() override {
        while (!is_stopping()) {
            Sleep(5);
        }
        // Short enough to end well inside the join's 800 ms on a loaded machine.
        for (int i = 0; i < 20; ++i) {
            // Sleeps 5 ms at i = 0, 5, 10 and 15, about 20 ms in all, and otherwise just yields,
            // so a destructor that did not join would free the buffer between writes.
            Sleep(i % 5 == 0 ? 5 : 0);
            m_buffer[i] = i;
        }
        // The last step of run(): a count of 1 shows that the worker finished its work and was not
        // cut off.
        InterlockedIncrement(&finished);
    }

private:
    int* m_buffer = new int[20];
};
LONG SlowToStopWorker::finished = 0;

TEST(Thread, DestroyingAWorkerAskedToStopButNotJoinedJoinsItFirst) {
    SlowToStopWorker* worker = new SlowToStopWorker;
    ASSERT_TRUE(worker->start());
    HANDLE watch = Duplicate(worker->handle());
    worker->set_stop_request();  // asked, never joined by the caller
    delete worker;
    // A zero time-out only looks and does not wait, so this passes only if the thread had already
    // ended when delete returned.
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
    EXPECT_EQ(SlowToStopWorker::finished, 1);
    CloseHandle(watch);

    PollingWorker* second = new PollingWorker;
    ASSERT_TRUE(second->start());
    watch = Duplicate(second->handle());
    delete second;  // no stop requested at all: the destructor requests it and joins
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
    CloseHandle(watch);
}

TEST(Thread, CallerSetsTheRequestAndJoinsLater) {
    PollingWorker worker;
    ASSERT_TRUE(worker.start());
    worker.set_stop_request();
    // The request is already set here, yet stop() must still wait for the thread.
    EXPECT_TRUE(worker.stop());
    EXPECT_FALSE(worker.is_running());
}

// Calls stop() on its own thread, where a join would be waiting for itself.
class SelfStoppingWorker : public thread {
public:
    ~SelfStoppingWorker() override { request_stop(); }
    // Stays -1 if run() never got as far as storing an answer; 0 means stop() returned false, 1
    // true.
    int result = -1;

protected:
    void run() override { result = stop() ? 1 : 0; }
};

TEST(Thread, AWorkerStoppingItselfOnlySetsTheRequest) {
    SelfStoppingWorker worker;
    ASSERT_TRUE(worker.start());
    for (int i = 0; i < 500 && worker.is_running(); ++i) {
        Sleep(2);
    }
    EXPECT_FALSE(worker.is_running());
    EXPECT_EQ(worker.result, 0);
    EXPECT_TRUE(worker.is_stopping());
}

// Without Init each call answers 1, whereas success is 0; entering a critical section that was
// never initialised is undefined.
TEST(BaseMutex, NeverInitialisedTouchesNothing) {
    CBaseMutex mutex;
    EXPECT_EQ(mutex.Lock(), 1);
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_EQ(mutex.TryLock(), 1);
    EXPECT_EQ(mutex.Delete(), 1);
    EXPECT_FALSE(mutex.IsInitialised());
}

struct Probe {
    CBaseMutex* mutex;
    int result;
};

// Runs on a second thread because a critical section lets its owner enter again, so TryLock by the
// holder would succeed. A lock taken here is released here, since only the owning thread may leave
// it.
DWORD WINAPI try_lock(void* p) {
    auto* probe = static_cast<Probe*>(p);
    probe->result = probe->mutex->TryLock();
    if (probe->result == 0) {
        probe->mutex->Unlock();
    }
    return 0;
}

TEST(BaseMutex, TryLockFromAnotherThreadSeesTheHolder) {
    CBaseMutex mutex;
    ASSERT_EQ(mutex.Init(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    Probe probe = {&mutex, -1};
    HANDLE h = CreateThread(nullptr, 0, try_lock, &probe, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
    // 5 is the answer while another thread holds the lock, distinct from 1 for an uninitialised
    // mutex.
    EXPECT_EQ(probe.result, 5);
    EXPECT_EQ(mutex.Unlock(), 0);

    h = CreateThread(nullptr, 0, try_lock, &probe, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_EQ(probe.result, 0);
    EXPECT_EQ(mutex.Delete(), 0);
    // After Delete the mutex answers as if Init had never been called.
    EXPECT_EQ(mutex.Lock(), 1);
}

TEST(BaseMutex, LoginMutexIsAProcessWideInstance) {
    EXPECT_EQ(g_loginMutex.Init(), 0);
    EXPECT_EQ(g_loginMutex.Lock(), 0);
    EXPECT_EQ(g_loginMutex.Unlock(), 0);
    EXPECT_EQ(g_loginMutex.Delete(), 0);
}

}  // namespace
