// A worker started with the Windows API signals the main thread through an event.
#include "wine_gtest.h"

#include <windows.h>

namespace {

// Carries data between a test and the thread it starts: the test fills in the event, and the
// worker stores its results before signalling it. The test reads them only after the wait
// succeeds, so the event orders the accesses. A second test checks that waiting on an unsignalled
// event times out.
struct WorkerState {
    HANDLE done;
    LONG value;
    DWORD worker_thread_id;
};

DWORD WINAPI Worker(void* param) {
    auto* state = static_cast<WorkerState*>(param);
    state->worker_thread_id = GetCurrentThreadId();
    InterlockedExchange(&state->value, 42);
    SetEvent(state->done);
    return 7;
}

TEST(SmokeThread, WorkerSetsEventTheMainThreadWaitsFor) {
    // The event is manual-reset and starts unsignalled, so it stays set once the worker signals
    // it.
    WorkerState state = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, 0};
    ASSERT_NE(state.done, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, Worker, &state, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(state.done, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(state.value, 42);
    EXPECT_NE(state.worker_thread_id, GetCurrentThreadId());
    // The event is set before Worker returns, so the thread may still be running here. Its exit
    // code is final only once the thread handle is signalled.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
    CloseHandle(state.done);
}

TEST(SmokeThread, WaitTimesOutOnAnEventNobodySets) {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(never, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(never);
}

}  // namespace
