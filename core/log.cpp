/*
 * Turns printf-style calls into timed log lines and hands them to the registered loggers. A
 * message goes from Print through PrintV to each logger's Write; the file logger formats it into
 * its own line buffer and writes that to its file. A per-logger lock guards the buffer and the
 * file position. The manager's logger list has no lock, so add loggers before other threads print
 * and remove them after those have stopped.
 */
#include "core/log.h"

#include <cstring>
#include <new>
#include <string>

CLogManager g_logManager;

namespace {

cvr::LogTime Now() {
    cvr::LogTime time;
    SYSTEMTIME local;
    GetLocalTime(&local);
    time.month = local.wMonth;
    time.day = local.wDay;
    time.hour = local.wHour;
    time.minute = local.wMinute;
    time.second = local.wSecond;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;  // 100 ns since 1601
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    const uint64_t kEpoch1970 = 116444736000000000ull;
    // A clock set before 1970 gives 0 instead of wrapping round. For example, 15000000 ticks past
    // the epoch make 1 second and 500 milliseconds.
    uint64_t since1970 = ticks.QuadPart > kEpoch1970 ? ticks.QuadPart - kEpoch1970 : 0;
    time.unix_seconds = int64_t(since1970 / 10000000);
    time.milliseconds = int(since1970 / 10000 % 1000);
    return time;
}

}  // namespace

void LogHashFailure(const char* text) {
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    CVR_LOG_AT(cvr::kLogNormal, "hash", "%s", text);
}

bool DebugSwitchPresent(const WCHAR* path) {
    std::u16string log_path(reinterpret_cast<const char16_t*>(path));
    std::u16string switch_path = cvr::DebugSwitchPath(log_path);
    if (switch_path.empty()) {
        return false;
    }
    // Only existence matters; the full sharing flags let the open succeed while others hold the
    // file open with ordinary access.
    HANDLE file = CreateFileW(reinterpret_cast<const WCHAR*>(switch_path.c_str()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

CLogger::CLogger() {
    m_line[0] = '\0';
    m_name[0] = '\0';
}

CLogger::CLogger(const char* name) : CLogger() {
    cvr::CopyLogName(m_name, name);
}

int CLogger::FormatLine(int level, const char* format, va_list args) {
    return cvr::FormatLogLine(m_line, sizeof(m_line), level, m_name, Now(), format, args);
}

CLogLock::~CLogLock() {
    if (m_mutex) {
        CloseHandle(m_mutex);
    }
}

bool CLogLock::Init() {
    if (!m_mutex) {
        m_mutex = CreateMutexW(nullptr, FALSE, nullptr);
    }
    return m_mutex != nullptr;
}

void CLogLock::Enter() {
    // WAIT_ABANDONED: the owner ended inside; the lock is ours now, and a line it left half
    // formatted is formatted anew by each writer.
    WaitForSingleObject(m_mutex, INFINITE);
}

void CLogLock::Leave() {
    ReleaseMutex(m_mutex);
}

CFileLogger::CFileLogger(const char* name) : CLogger(name) {}

CFileLogger::~CFileLogger() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
    }
}

int CFileLogger::Open(const WCHAR* path) {
    if (!path || m_file != INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The lock is made before the file, so Write can take an open file as proof that the lock
    // exists.
    if (!m_lock.Init()) {
        return -1;
    }
    m_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // Looked up once per open: a switch file created later does not change this logger.
    m_debug = DebugSwitchPresent(path);
    return 0;
}

int CFileLogger::Write(int level, const char* format, va_list args) {
    if (!cvr::LogLevelIsWritten(level, m_debug) || m_file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    m_lock.Enter();
    // Formatting fills the shared m_line, so it has to happen inside the lock, as does the copy
    // below.
    int length = FormatLine(level, format, args);
    // Head, message and line end go out in one write, so that a reader never sees half a line.
    char out[cvr::kLogLineCapacity + 2];
    memcpy(out, m_line, size_t(length));
    out[length] = '\r';
    out[length + 1] = '\n';
    DWORD written = 0;
    // A failed write loses this line only; the next one is tried again.
    WriteFile(m_file, out, DWORD(length + 2), &written, nullptr);
    // Moving by zero reads the current position. After a wrap the file is not truncated: new lines
    // overwrite the oldest ones, and older text remains behind the newest line.
    LARGE_INTEGER zero = {}, position = {};
    if (SetFilePointerEx(m_file, zero, &position, FILE_CURRENT) &&
        cvr::LogShouldWrap(uint64_t(position.QuadPart))) {
        SetFilePointerEx(m_file, zero, nullptr, FILE_BEGIN);
    }
    m_lock.Leave();
    return 0;
}

CLogManager::CLogManager() {
    m_name[0] = '\0';
}

CLogManager::~CLogManager() {
    RemoveAll();
}

int CLogManager::Print(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintV(level, format, args);
    va_end(args);
    return 0;
}

int CLogManager::PrintV(int level, const char* format, va_list args) {
    for (CLogger* logger : m_loggers) {
        // Write uses up the argument list it is given, so each logger gets a fresh copy.
        va_list copy;
        va_copy(copy, args);
        logger->Write(level, format, copy);
        va_end(copy);
    }
    return 0;
}

void CLogManager::SetName() {
    SetName("win_client");
}

void CLogManager::SetName(const char* name) {
    cvr::CopyLogName(m_name, name);
}

int CLogManager::AddFileLogger(const WCHAR* path) {
    // The logger takes the manager's name at this moment, so SetName has to come first.
    CFileLogger* logger = new (std::nothrow) CFileLogger(m_name);
    if (!logger) {
        return -1;
    }
    int result = logger->Open(path);
    if (result != 0) {
        delete logger;
        return result;
    }
    m_loggers.push_back(logger);
    return 0;
}

// The manager takes ownership and deletes the logger in RemoveAll: it must come from new and be
// added only once.
void CLogManager::AddLogger(CLogger* logger) {
    if (logger) {
        m_loggers.push_back(logger);
    }
}

void CLogManager::RemoveAll() {
    for (CLogger* logger : m_loggers) {
        delete logger;
    }
    // Emptied so that the destructor's call after an explicit RemoveAll deletes nothing twice.
    m_loggers.clear();
}
