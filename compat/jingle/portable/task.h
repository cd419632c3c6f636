// Cooperative tasks in the libjingle manner. A Task is a small state machine stepped by its
// TaskRunner on the runner's thread: Process(state) returns the next state, STATE_BLOCKED
// waits for Wake(). Tasks form a tree; a parent that ends aborts its children, and the runner
// deletes tasks once they are done. The runner's clock is 64-bit milliseconds.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "compat/jingle/portable/sigslot.h"

namespace talk_base {

class Task;
class TaskRunner;

class TaskParent {
public:
    TaskParent(Task* derived, TaskParent* parent);
    explicit TaskParent(TaskRunner* derived);
    virtual ~TaskParent();

    TaskParent* GetParent() { return parent_; }
    TaskRunner* GetRunner() { return runner_; }
    bool AllChildrenDone();
    bool AnyChildError();
    void AddChild(Task* child);
    bool IsChildTask(Task* task);

protected:
    void OnStopped(Task* task);
    void AbortAllChildren();
    TaskParent* parent() { return parent_; }

private:
    void Initialize();
    TaskParent* parent_ = nullptr;
    TaskRunner* runner_ = nullptr;
    bool child_error_ = false;
    std::set<Task*> children_;
};

class Task : public TaskParent {
public:
    enum {
        STATE_BLOCKED = -1,
        STATE_INIT = 0,
        STATE_START = 1,
        STATE_DONE = 2,
        STATE_ERROR = 3,
        STATE_RESPONSE = 4,
        STATE_NEXT = 5,
    };

    explicit Task(TaskParent* parent);
    ~Task() override;

    int32_t unique_id() const { return unique_id_; }
    void Start();
    void Step();
    int GetState() const { return state_; }
    bool HasError() const { return state_ == STATE_ERROR; }
    bool Blocked() const { return blocked_; }
    bool IsDone() const { return done_; }
    int64_t ElapsedTime();
    void Abort(bool nowake = false);
    void Stop();
    // 0 for none; a task that is not done within the time ends through OnTimeout.
    void set_timeout_seconds(int timeout_seconds);
    bool TimedOut() const { return timed_out_; }
    int64_t timeout_time() const { return timeout_time_; }
    void CheckTimeout();

    sigslot::signal0<> SignalTimeout;

    void Wake();

protected:
    virtual int Process(int state);
    virtual int ProcessStart() = 0;
    virtual int ProcessResponse() { return STATE_DONE; }
    virtual void Stop_();
    virtual int OnTimeout() { return STATE_ERROR; }
    void ResetTimeout();
    void ClearTimeout();
    int64_t CurrentTime();

private:
    void Done();
    int state_ = STATE_INIT;
    bool blocked_ = false;
    bool done_ = false;
    bool aborted_ = false;
    bool busy_ = false;
    bool error_ = false;
    int64_t start_time_ = 0;
    int64_t timeout_time_ = 0;
    int timeout_seconds_ = 0;
    bool timed_out_ = false;
    int32_t unique_id_;
    static int32_t unique_id_seed_;
};

class TaskRunner : public TaskParent, public sigslot::has_slots<> {
public:
    TaskRunner();
    ~TaskRunner() override;

    // Called when a task became ready; the runner must then call RunTasks soon, on its thread.
    virtual void WakeTasks() = 0;
    // Milliseconds of a monotonic clock.
    virtual int64_t CurrentTime() = 0;

    void StartTask(Task* task);
    // Takes a task that never started but ended, so that it is deleted like the others.
    void AdoptTask(Task* task) { tasks_.push_back(task); }
    void RunTasks();
    void PollTasks();
    void UpdateTaskTimeout(Task* task, int64_t previous);
    int64_t next_timeout_time() const { return next_timeout_; }

protected:
    // Aborts every task; called by the destructor of the derived runner.
    void AbortAll();

private:
    void InternalRunTasks(bool inDestructor);
    void CheckForTimeoutChange(int64_t previous);
    void RecalcNextTimeout();

    std::vector<Task*> tasks_;
    bool tasks_running_ = false;
    bool in_destructor_ = false;
    int64_t next_timeout_ = 0;
};

}  // namespace talk_base
