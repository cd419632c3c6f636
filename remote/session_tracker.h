// The usage tracker as the session records each session into it. The usage-tracking subsystem
// registers its tracker at start-up; without one the calls go nowhere.
#pragma once

class session_tracker {
public:
    virtual ~session_tracker() = default;
    virtual void set_start_time() = 0;
    virtual void set_server_resolution(int width, int height) = 0;
    virtual void set_conn_code(int code) = 0;
    virtual void set_exit_code(int code) = 0;
    virtual void set_stop_time() = 0;
    virtual void write_session() = 0;
    // The run's start in the first instance (after the UI thread has started) and its end.
    virtual void open_run() {}
    virtual void close_run() {}
};

// The registered tracker (null: none).
session_tracker* SessionTracker();
void RegisterSessionTracker(session_tracker* tracker);
