/*
 * Runs cooperative tasks on one thread, with no locking. Start hands a task to the runner and asks
 * for a turn; RunTasks steps each task until it blocks or is done, and Wake makes a blocked one
 * ready again. Ending has two parts: Stop unlinks the task from the tree at once, while the delete
 * waits for the end of a run, so a task can end inside its own step. An expired time-out marks and
 * wakes the task, and its next step ends it.
 */
#include "compat/jingle/portable/task.h"

#include <algorithm>

namespace talk_base {

// ---- TaskParent ----

TaskParent::TaskParent(Task* derived, TaskParent* parent) : parent_(parent) {
    (void)derived;
    runner_ = parent->GetRunner();
}

TaskParent::TaskParent(TaskRunner* derived) : parent_(nullptr), runner_(derived) {}

TaskParent::~TaskParent() = default;

bool TaskParent::AllChildrenDone() {
    for (Task* t : children_) {
        if (!t->IsDone()) {
            return false;
        }
    }
    return true;
}

bool TaskParent::AnyChildError() {
    return child_error_;
}

void TaskParent::AddChild(Task* child) {
    children_.insert(child);
}

bool TaskParent::IsChildTask(Task* task) {
    return children_.count(task) != 0;
}

void TaskParent::OnStopped(Task* task) {
    AbortAllChildren();
    if (parent_) {
        parent_->children_.erase(task);
    }
}

void TaskParent::AbortAllChildren() {
    if (children_.empty()) {
        return;
    }
    // Aborting a child removes it from this set.
    std::vector<Task*> copy(children_.begin(), children_.end());
    for (Task* t : copy) {
        t->Abort(true);
    }
}

// ---- Task ----

int32_t Task::unique_id_seed_ = 0;

// The parent knows the task from here on, so it can abort one that was never started. Only
// OnStopped removes the entry, so a task must stop before it is deleted.
Task::Task(TaskParent* parent) : TaskParent(this, parent), unique_id_(unique_id_seed_++) {
    parent->AddChild(this);
}

Task::~Task() = default;

int64_t Task::CurrentTime() {
    return GetRunner()->CurrentTime();
}

int64_t Task::ElapsedTime() {
    return CurrentTime() - start_time_;
}

void Task::Start() {
    if (state_ != STATE_INIT) {
        return;
    }
    // A task under a parent that already ended never runs.
    if (GetParent() && GetParent() != static_cast<TaskParent*>(GetRunner())) {
        Task* p = static_cast<Task*>(GetParent());
        if (p->IsDone()) {
            Abort(true);
            return;
        }
    }
    state_ = STATE_START;
    start_time_ = CurrentTime();
    // The state has to be STATE_START by now, as ResetTimeout sets no deadline in STATE_INIT.
    // StartTask lists the task only afterwards, so the runner's next time-out includes it once
    // RunTasks recalculates.
    ResetTimeout();
    GetRunner()->StartTask(this);
}

void Task::Step() {
    if (done_) {
        return;
    }
    if (error_) {
        done_ = true;
        state_ = STATE_ERROR;
        blocked_ = false;
        Stop();
        return;
    }
    // While busy_ is set, Abort only records the request and does not run Stop underneath Process.
    // The Abort below then does the real ending, and the returned state is dropped.
    busy_ = true;
    int new_state = Process(state_);
    busy_ = false;
    if (aborted_) {
        Abort(true);
        return;
    }
    // STATE_BLOCKED is not stored: state_ stays, so after Wake Process gets the same state again.
    // The deadline keeps running meanwhile.
    if (new_state == STATE_BLOCKED) {
        blocked_ = true;
        return;
    }
    state_ = new_state;
    blocked_ = false;
    // A state change starts the time-out afresh: with 30 seconds set, a task that moves on after
    // 20 may run until 50.
    ResetTimeout();
    if (new_state == STATE_DONE || new_state == STATE_ERROR) {
        done_ = true;
        Stop();
    }
}

void Task::Abort(bool nowake) {
    if (done_) {
        return;
    }
    aborted_ = true;
    if (!busy_) {
        if (state_ == STATE_INIT) {
            GetRunner()->AdoptTask(this);
        }
        done_ = true;
        blocked_ = false;
        aborted_ = true;
        ClearTimeout();
        Stop();
        if (!nowake) {
            GetRunner()->WakeTasks();
        }
    }
}

void Task::Wake() {
    if (done_) {
        return;
    }
    if (blocked_) {
        blocked_ = false;
        GetRunner()->WakeTasks();
    }
}

void Task::Stop() {
    // No more work; the runner deletes the task at its next turn.
    Stop_();
    TaskParent::OnStopped(this);
}

void Task::Stop_() {}

int Task::Process(int state) {
    switch (state) {
        case STATE_START:
            return ProcessStart();
        case STATE_RESPONSE:
            return ProcessResponse();
        case STATE_DONE:
        case STATE_ERROR:
            return STATE_BLOCKED;
        default:
            return STATE_ERROR;
    }
}

void Task::set_timeout_seconds(int timeout_seconds) {
    timeout_seconds_ = timeout_seconds;
    ResetTimeout();
}

void Task::ResetTimeout() {
    const int64_t previous = timeout_time_;
    const bool timeout_allowed =
        state_ != STATE_INIT && state_ != STATE_DONE && state_ != STATE_ERROR;
    if (timeout_seconds_ && timeout_allowed) {
        timeout_time_ = CurrentTime() + int64_t(timeout_seconds_) * 1000;
    } else {
        timeout_time_ = 0;
    }
    GetRunner()->UpdateTaskTimeout(this, previous);
}

void Task::ClearTimeout() {
    const int64_t previous = timeout_time_;
    timeout_time_ = 0;
    GetRunner()->UpdateTaskTimeout(this, previous);
}

// If OnTimeout returns something other than STATE_ERROR, the value is not used as a state: the
// task is just woken, with no deadline until the next reset.
void Task::CheckTimeout() {
    if (timeout_time_ && timeout_time_ <= CurrentTime()) {
        timed_out_ = true;
        const int next = OnTimeout();
        SignalTimeout();
        if (next == STATE_ERROR) {
            error_ = true;
        }
        timeout_time_ = 0;
        Wake();
        // A task that was not blocked still needs a step to see the error.
        GetRunner()->WakeTasks();
    }
}

// ---- TaskRunner ----

TaskRunner::TaskRunner() : TaskParent(this) {}

TaskRunner::~TaskRunner() {
    // The derived runner should have aborted everything already.
    AbortAll();
}

void TaskRunner::AbortAll() {
    in_destructor_ = true;
    // The aborts pass nowake, so they do not call WakeTasks, which has no implementation left once
    // the derived runner is destroyed.
    AbortAllChildren();
    InternalRunTasks(true);
}

void TaskRunner::StartTask(Task* task) {
    tasks_.push_back(task);
    WakeTasks();
}

void TaskRunner::RunTasks() {
    InternalRunTasks(false);
}

void TaskRunner::InternalRunTasks(bool inDestructor) {
    if (tasks_running_) {
        return;  // re-entered from a task's step; the outer loop picks up the work
    }
    tasks_running_ = true;
    bool progress = true;
    while (progress) {
        progress = false;
        // An index, because a step may start tasks and so grow the vector. The outer loop repeats
        // because a later task can wake one already passed; it ends after a pass in which nothing
        // stepped.
        for (size_t i = 0; i < tasks_.size(); ++i) {
            Task* t = tasks_[i];
            while (!t->IsDone() && !t->Blocked()) {
                t->Step();
                progress = true;
            }
        }
        if (inDestructor) {
            break;
        }
    }
    // Delete what is done; a task's children are aborted when it stops, so they are done too.
    std::vector<Task*> done;
    std::vector<Task*> alive;
    for (Task* t : tasks_) {
        (t->IsDone() ? done : alive).push_back(t);
    }
    tasks_.swap(alive);
    for (Task* t : done) {
        delete t;
    }
    tasks_running_ = false;
    RecalcNextTimeout();
    (void)in_destructor_;
}

// The loop walks a copy because time-out callbacks may add tasks. The copied pointers do not own
// their tasks, so WakeTasks must not call RunTasks, which deletes tasks, before the loop is over.
void TaskRunner::PollTasks() {
    // Give every task with an expired time-out its chance.
    std::vector<Task*> copy(tasks_);
    for (Task* t : copy) {
        if (!t->IsDone()) {
            t->CheckTimeout();
        }
    }
}

void TaskRunner::UpdateTaskTimeout(Task*, int64_t) {
    RecalcNextTimeout();
}

// Zero means no deadline: values of 0, 7000 and 5000 give 5000.
void TaskRunner::RecalcNextTimeout() {
    int64_t next = 0;
    for (Task* t : tasks_) {
        if (!t->IsDone() && t->timeout_time() && (next == 0 || t->timeout_time() < next)) {
            next = t->timeout_time();
        }
    }
    next_timeout_ = next;
}

}  // namespace talk_base
