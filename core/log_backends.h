// More back ends of the log library: lines to a log server through a named pipe, lines to
// standard output, the compressed log file, and running a scope as the user of the process's
// terminal-services session.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "core/log.h"

// Lines to the log server through "\\.\pipe\ORVALogPipe", one message per line (with its
// newline and terminating zero). Once the server is gone, later lines are dropped.
class CServerLogger : public CLogger {
public:
    explicit CServerLogger(const char* name);
    ~CServerLogger() override;

    // `path` names the folder in which "debug.mvx" switches level-3 lines on. 0 or -1. Opened
    // again, the new connection replaces the old one, which is closed.
    int Open(const WCHAR* path) override;
    int Write(int level, const char* format, va_list args) override;  // 0

    bool IsReady() const { return m_ready; }

private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    CLogLock m_lock;
    bool m_ready = false;
    bool m_debug = false;
    bool m_timing = false;
};

// HKLM "Software\Corvane Inc.\Corvane Remote Server" "SITEnable" == 1: timing lines wanted.
bool IsSitLogEnabled();

// Lines to standard output, flushed one by one.
class CStdoutLogger : public CLogger {
public:
    explicit CStdoutLogger(const char* name) : CLogger(name) {}
    int Open(const WCHAR* path = nullptr) override;  // 0
    int Write(int level, const char* format, va_list args) override;
};

class CLogBackend {
public:
    virtual ~CLogBackend() = default;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Write(const char* text) = 0;
};

// The log kept either as a plain file ("GenLogEnable" non-zero under the server's HKLM key) or
// in two 1 MiB memory buffers written out compressed (core/portable/log_pack.h). Not locked:
// the caller serialises its calls. From 5000 lines on the file is moved to "<path>.bak" and a
// new one begins.
class CLogBackendFile : public CLogBackend {
public:
    static constexpr size_t kBufferSize = 1 << 20;
    static constexpr int kRotateLines = 5000;

    enum class Mode { kMemory, kFile };

    CLogBackendFile();                    // mode from the registry, path "CvLog.txt"
    explicit CLogBackendFile(Mode mode);  // for a caller that has decided
    ~CLogBackendFile() override;

    int Open() override;
    int Close() override;
    int Write(const char* text) override;
    // Path and backup path ("%s", "%s.bak"), then Open.
    int SetPath(const WCHAR* path);

    Mode GetMode() const { return m_mode; }
    int LineCount() const { return m_lines; }
    const std::u16string& Path() const { return m_path; }
    const std::u16string& BackupPath() const { return m_backupPath; }
    // Memory mode: writes the buffers to the file now.
    void Flush();

private:
    void CountLines();
    int Rotate();
    void Load();
    void Empty(int index);

    HANDLE m_file = INVALID_HANDLE_VALUE;
    int m_lines = 0;
    Mode m_mode = Mode::kMemory;
    size_t m_used[2] = {0, 0};
    int m_current = 0;
    std::unique_ptr<char[]> m_buffer[2];
    std::u16string m_path;
    std::u16string m_backupPath;
};

// The terminal-services session of a process, from its token; 0xFFFFFFFF when unreadable.
DWORD GetProcessSessionId(DWORD processId);

// Impersonates the user of the process's own session for the object's lifetime.
class CImpersonateUser {
public:
    CImpersonateUser();
    virtual ~CImpersonateUser();
    CImpersonateUser(const CImpersonateUser&) = delete;
    CImpersonateUser& operator=(const CImpersonateUser&) = delete;

    bool IsImpersonating() const { return m_impersonating; }
    DWORD GetSessionId() const { return m_sessionId; }
    void Revert();
    void Impersonate();

private:
    bool m_impersonating = false;
    DWORD m_sessionId = 0xFFFFFFFF;
    HANDLE m_token = nullptr;
};
