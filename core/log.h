// The program log: one process-wide manager (g_logManager) that hands every line to its sinks.
// The client gives it one sink, a CFileLogger on the session log.
//
//   g_logManager.Print(cvr::kLogNormal, "(%s) g_exitCode: [%d]", __FUNCTION__, code);
//
// Levels: 1 normal, 3 debug (only when "debug.mvx" lies beside the log when it is opened),
// 4 timing: cvr::kLogNormal, kLogDebug, kLogTiming (core/portable/log_line.h). Formats are printf
// formats over UTF-8 text. Lines start with a tag in parentheses, the function or operation
// that writes them:
//
//   CVR_LOG("create socket fail: err[0X%x]", error);                 // "(Function) create ..."
//   CVR_LOG_AT(cvr::kLogDebug, "socket_stream::recv", "...", ...);   // any level and tag
#pragma once

#include <windows.h>

#include <cstdarg>
#include <vector>

#include "core/portable/log_line.h"

// A sink's lock. A thread ended while it holds the lock (a worker ended forcibly after its join
// time-out) gives it up: the next caller gets it instead of waiting for ever.
class CLogLock {
public:
    CLogLock() = default;
    ~CLogLock();
    CLogLock(const CLogLock&) = delete;
    CLogLock& operator=(const CLogLock&) = delete;

    bool Init();  // true when ready (also when made already)
    bool Ready() const { return m_mutex != nullptr; }
    void Enter();
    void Leave();

private:
    HANDLE m_mutex = nullptr;
};

class CLogger {
public:
    CLogger();
    explicit CLogger(const char* name);
    virtual ~CLogger() = default;
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    virtual int Open(const WCHAR* path) = 0;
    virtual int Write(int level, const char* format, va_list args) = 0;

    const char* Name() const { return m_name; }

protected:
    // Writes the line head and the message into m_line; returns the line's length.
    int FormatLine(int level, const char* format, va_list args);

    char m_line[cvr::kLogLineCapacity];
    char m_name[cvr::kLogNameLength + 1];
};

// A sink on a text file: truncated on open, shared for reading and writing with other processes,
// every line flushed to the file at once, wrapping to the start after 1 MiB.
class CFileLogger : public CLogger {
public:
    explicit CFileLogger(const char* name);
    ~CFileLogger() override;

    int Open(const WCHAR* path) override;  // 0, or -1 on failure
    int Write(int level, const char* format, va_list args) override;

    bool DebugEnabled() const { return m_debug; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    CLogLock m_lock;
    bool m_debug = false;
};

class CLogManager {
public:
    CLogManager();
    ~CLogManager();
    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;

    // Hands the line to every sink in the order they were added. Always 0.
    int Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int PrintV(int level, const char* format, va_list args);

    // The client's logger name, "win_client" (kept as its first eight characters).
    void SetName();
    void SetName(const char* name);
    const char* Name() const { return m_name; }

    // Opens a file sink on the path; on failure the sink is dropped and its result returned.
    int AddFileLogger(const WCHAR* path);
    // Takes ownership of an opened sink (for the other back ends).
    void AddLogger(CLogger* logger);
    // Deletes every sink: later lines are lost. Only when no other thread logs any more.
    void RemoveAll();

private:
    std::vector<CLogger*> m_loggers;
    char m_name[cvr::kLogNameLength + 1];
};

extern CLogManager g_logManager;

// Hands a hash that libcrypto refused (core/portable/hash_failure.h) to the program log; the
// client installs it as the hash failure hook once its log is open.
void LogHashFailure(const char* text);

// Whether "debug.mvx" lies in the folder of the log path (the switch for level-3 lines).
bool DebugSwitchPresent(const WCHAR* log_path);

// One line "(tag) message" at a level. The format must be a string literal.
#define CVR_LOG_AT(level, tag, format, ...) \
    g_logManager.Print((level), "(%s) " format, (tag), ##__VA_ARGS__)
// The same at the normal level, tagged with the calling function's name.
#define CVR_LOG(format, ...) CVR_LOG_AT(cvr::kLogNormal, __FUNCTION__, format, ##__VA_ARGS__)
