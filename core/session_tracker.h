// The usage tracker as the session records each session into it. The session code calls it
// through this interface and the usage-tracking subsystem implements it, so neither reaches the
// other: the program entry hands the one to the other at start-up.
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
