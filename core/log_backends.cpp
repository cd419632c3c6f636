/*
 * Sends log lines to a named pipe or to standard output, keeps a rotating log on disk, and runs a
 * scope under the session user's token. The two line sinks format into the m_line buffer they
 * inherit, and the pipe sink holds its lock from the formatting to the write so that lines do not
 * mix. The rotating log is no such sink: it takes finished text, and both its modes share one line
 * counter that triggers rotation. It must be opened before it is written to, and in memory mode
 * the file is only as fresh as the last Flush.
 */
#include "core/log_backends.h"

#include <wtsapi32.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/portable/log_pack.h"
#include "core/str_ext.h"

namespace {

const WCHAR kServerKey[] = L"Software\\Corvane Inc.\\Corvane Remote Server";

// Succeeds only for a REG_DWORD of exactly four bytes. A value of another type can still have been
// copied into *value, so callers must test the result before they use it.
bool ReadServerDword(const WCHAR* name, DWORD* value) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = sizeof(*value);
    LONG result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(*value);
}

// Reads at most `limit` bytes of a file; false when it cannot be opened or is larger.
bool ReadWholeFile(const std::u16string& path, size_t limit, std::vector<uint8_t>* out) {
    out->clear();
    HANDLE file =
        CreateFileW(StrExt::AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    // The size is checked before anything is allocated. Ruling out negative sizes first keeps the
    // cast to unsigned meaningful.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && uint64_t(size.QuadPart) <= limit;
    if (ok) {
        out->resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file succeeds without a read, and a short read counts as a failure.
        ok = out->empty() ||
             (ReadFile(file, out->data(), DWORD(out->size()), &got, nullptr) && got == out->size());
    }
    CloseHandle(file);
    return ok;
}

// CREATE_ALWAYS cuts an existing file to nothing first, so the bytes passed in become the whole
// content. An empty vector leaves an empty file.
bool WriteWholeFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(StrExt::AsWide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool ok =
        bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                          written == bytes.size());
    CloseHandle(file);
    return ok;
}

// The 32 hexadecimal digits of a new GUID.
std::u16string GuidDigits() {
    std::u16string digits;
    for (char16_t c : StrExt::GuidString()) {
        // A braced GUID has 38 characters; without its two braces and four hyphens 32 remain.
        if (c != u'{' && c != u'}' && c != u'-') {
            digits += c;
        }
    }
    return digits;
}

// The most a compressed log file may hold before it is not read: two buffers of text
// compress far below this.
constexpr size_t kPackedLimit = 16u << 20;

}  // namespace

// --- CServerLogger -------------------------------------------------------------------------

CServerLogger::CServerLogger(const char* name) : CLogger(name) {}

// The lock is not taken here, so no other thread may still be in Write.
CServerLogger::~CServerLogger() {
    if (m_pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_pipe);
    }
}

// Connects first and takes the lock only to swap the handles, so writers carry on with the old
// pipe during the attempts. A busy pipe can cost 20 seconds per attempt, while an absent one costs
// 10 ms each, about 120 ms over the twelve. A null path leaves level-3 lines off.
int CServerLogger::Open(const WCHAR* path) {
    if (!m_lock.Init()) {
        return -1;
    }
    const WCHAR kPipe[] = L"\\\\.\\pipe\\ORVALogPipe";
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 12; ++attempt) {
        pipe =
            CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        DWORD error = GetLastError();
        // A successful wait only means that an instance was free a moment ago; another client may
        // take it first, so the loop tries to open it again.
        if (error == ERROR_PIPE_BUSY) {
            if (!WaitNamedPipeW(kPipe, 20000)) {
                std::printf("Could not open pipe: 20 second wait timed out.\n");
            }
        } else {
            std::printf("Could not open pipe. GLE=%lu\n", (unsigned long)error);
            Sleep(10);
        }
    }
    std::fflush(stdout);
    if (pipe == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        std::printf("SetNamedPipeHandleState failed. GLE=%lu\n", (unsigned long)GetLastError());
        std::fflush(stdout);
        CloseHandle(pipe);
        return -1;
    }
    // Both switches are read once per Open, so changing them has no effect on a connection that is
    // already running.
    const bool debug = path && DebugSwitchPresent(path);
    const bool timing = IsSitLogEnabled();
    m_lock.Enter();
    if (m_pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_pipe);
    }
    m_pipe = pipe;
    m_debug = debug;
    m_timing = timing;
    m_ready = true;
    m_lock.Leave();
    return 0;
}

int CServerLogger::Write(int level, const char* format, va_list args) {
    // This test without the lock turns unwanted lines away cheaply. m_ready is tested again under
    // the lock, because another thread may have lost the pipe in the meantime.
    if (!m_ready || (level == 3 && !m_debug) || (level == 4 && !m_timing)) {
        return 0;
    }
    m_lock.Enter();
    if (m_ready) {
        int length = FormatLine(level, format, args);
        // Two extra bytes hold the newline and the zero. A line of 5 characters gets them at
        // indexes 5 and 6 and goes out as 7 bytes.
        char message[cvr::kLogLineCapacity + 2];
        std::memcpy(message, m_line, size_t(length));
        message[length] = '\n';
        message[length + 1] = '\0';
        DWORD written = 0;
        if (!WriteFile(m_pipe, message, DWORD(length + 2), &written, nullptr)) {
            DWORD error = GetLastError();
            std::printf("WriteFile to pipe failed. GLE=%lu\n", (unsigned long)error);
            // These errors mean that the other end is gone, so later calls return early until Open
            // connects again. Any other error loses just this line.
            if (error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
                error == ERROR_BROKEN_PIPE) {
                std::printf("LogServer is not existed!\n");
                m_ready = false;
            }
            std::fflush(stdout);
        }
    }
    m_lock.Leave();
    return 0;
}

// Only the exact value 1 counts; a missing value, 0 or 2 gives false.
bool IsSitLogEnabled() {
    DWORD value = 0;
    return ReadServerDword(L"SITEnable", &value) && value == 1;
}

// --- CStdoutLogger -------------------------------------------------------------------------

int CStdoutLogger::Open(const WCHAR*) {
    return 0;
}

// Unlike the pipe sink, this one filters no levels.
int CStdoutLogger::Write(int level, const char* format, va_list args) {
    int length = FormatLine(level, format, args);
    std::fwrite(m_line, 1, size_t(length), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

// --- CLogBackendFile -----------------------------------------------------------------------

CLogBackendFile::CLogBackendFile() {
    DWORD value = 0;
    // A value that is missing, unreadable or zero selects memory mode.
    m_mode = ReadServerDword(L"GenLogEnable", &value) && value != 0 ? Mode::kFile : Mode::kMemory;
    // The name is relative, so until SetPath is called the log belongs to the current directory.
    m_path = u"CvLog.txt";
    m_backupPath = m_path + u".bak";
}

CLogBackendFile::CLogBackendFile(Mode mode) : m_mode(mode) {
    m_path = u"CvLog.txt";
    m_backupPath = m_path + u".bak";
}

CLogBackendFile::~CLogBackendFile() {
    Close();
}

int CLogBackendFile::SetPath(const WCHAR* path) {
    if (!path) {
        return -1;
    }
    // Closing comes before the path changes, so that text still in memory is flushed to the old
    // file.
    Close();
    m_path = StrExt::FromWide(path);
    m_backupPath = m_path + u".bak";
    return Open();
}

int CLogBackendFile::Open() {
    if (m_mode == Mode::kMemory) {
        for (auto& buffer : m_buffer) {
            if (!buffer) {
                buffer.reset(new (std::nothrow) char[kBufferSize]);
                if (!buffer) {
                    return -1;
                }
            }
        }
        // Load replaces whatever the buffers hold, so a Close or Flush has to come before a second
        // Open if their text is to be kept.
        Load();
    } else {
        if (m_file == INVALID_HANDLE_VALUE) {
            // Append access without general write access makes each write land at the end of the
            // file, and OPEN_ALWAYS keeps the lines of earlier runs.
            m_file = CreateFileW(StrExt::AsWide(m_path), GENERIC_READ | FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_FLAG_WRITE_THROUGH, nullptr);
            if (m_file == INVALID_HANDLE_VALUE) {
                return -1;
            }
        }
    }
    // Lines from earlier runs count towards the limit, so a file that already holds 5000 is
    // rotated here.
    CountLines();
    if (m_lines >= kRotateLines) {
        return Rotate();
    }
    return 0;
}

int CLogBackendFile::Close() {
    if (m_mode == Mode::kMemory) {
        // The flush must come before the buffers are freed. A second Close finds no buffer and so
        // does not overwrite the file with an empty log.
        Flush();
        m_buffer[0].reset();
        m_buffer[1].reset();
        m_used[0] = m_used[1] = 0;
    } else if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    return 0;
}

// Stores the text as it is, without adding a newline. Each successful call counts as one line,
// whatever the text contains.
int CLogBackendFile::Write(const char* text) {
    if (!text) {
        return -1;
    }
    size_t length = std::strlen(text);
    if (m_mode == Mode::kMemory) {
        if (length > kBufferSize || !m_buffer[m_current]) {
            return -1;
        }
        // Runs before the new text is added, at counts 0, 50, 100 and so on, so the file lags by
        // at most 50 lines.
        if (m_lines % 50 == 0) {
            Flush();
        }
        if (m_used[m_current] + length > kBufferSize) {
            // The full buffer becomes the older one and stays in the file; the buffer before it
            // makes room.
            Flush();
            m_current ^= 1;
            Empty(m_current);
        }
        std::memcpy(m_buffer[m_current].get() + m_used[m_current], text, length);
        m_used[m_current] += length;
    } else {
        if (m_file == INVALID_HANDLE_VALUE) {
            return -1;
        }
        DWORD written = 0;
        if (length > 0 && !WriteFile(m_file, text, DWORD(length), &written, nullptr)) {
            return -1;
        }
        FlushFileBuffers(m_file);
    }
    ++m_lines;
    // The 5000th line is written first and then triggers the rotation, so it ends up in the
    // backup.
    if (m_lines > kRotateLines - 1) {
        return Rotate();
    }
    return 0;
}

// Rewrites the whole file from both buffers, older text first. If packing yields nothing, the
// previous file stays.
void CLogBackendFile::Flush() {
    if (m_mode != Mode::kMemory || !m_buffer[m_current]) {
        return;
    }
    int older = m_current ^ 1;
    std::string older_text(m_buffer[older] ? m_buffer[older].get() : "",
                           m_buffer[older] ? m_used[older] : 0);
    std::string current_text(m_buffer[m_current].get(), m_used[m_current]);
    std::vector<uint8_t> file = cvr::PackLog(m_path, GuidDigits(), older_text, current_text);
    if (!file.empty()) {
        WriteWholeFile(m_path, file);
    }
}

// Resets only the length; the old bytes stay until they are overwritten.
void CLogBackendFile::Empty(int index) {
    m_used[index] = 0;
}

// Needs both buffers allocated. A file that is missing, empty or over the limit leaves the log
// empty.
void CLogBackendFile::Load() {
    m_used[0] = m_used[1] = 0;
    m_current = 0;
    std::vector<uint8_t> file;
    if (!ReadWholeFile(m_path, kPackedLimit, &file) || file.empty()) {
        return;
    }
    std::string text;
    cvr::UnpackLog(m_path, std::move(file), 2 * kBufferSize, &text);  // a broken tail is dropped
    // The older part first, the rest in the current buffer.
    if (text.size() > kBufferSize) {
        // With 1,500,000 bytes of text, buffer 0 takes 1,048,576 and buffer 1 the other 451,424,
        // where writing goes on. The copies rely on the text being no longer than both buffers
        // together.
        std::memcpy(m_buffer[0].get(), text.data(), kBufferSize);
        m_used[0] = kBufferSize;
        std::memcpy(m_buffer[1].get(), text.data() + kBufferSize, text.size() - kBufferSize);
        m_used[1] = text.size() - kBufferSize;
        m_current = 1;
    } else {
        std::memcpy(m_buffer[0].get(), text.data(), text.size());
        m_used[0] = text.size();
    }
}

void CLogBackendFile::CountLines() {
    m_lines = 0;
    if (m_mode == Mode::kMemory) {
        for (int index : {m_current ^ 1, m_current}) {
            if (m_buffer[index]) {
                m_lines += cvr::CountLogMarks(m_buffer[index].get(), m_used[index]);
            }
        }
        return;
    }
    // From the start, in lines of up to 1024 characters, those that begin with '<', digit, '>'.
    HANDLE file =
        CreateFileW(StrExt::AsWide(m_path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<char> chunk(65536);
    char line[1024];
    size_t line_length = 0;
    DWORD got = 0;
    while (ReadFile(file, chunk.data(), DWORD(chunk.size()), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            line[line_length++] = chunk[i];
            // Pieces end at 1023 characters, so a line of 2500 is tested as 1023, 1023 and 454.
            // The piece is kept across reads, so a chunk boundary does not split it.
            if (chunk[i] == '\n' || line_length == sizeof(line) - 1) {
                m_lines += cvr::IsLogLine(line, line_length) ? 1 : 0;
                line_length = 0;
            }
        }
    }
    // Covers a last line without a newline.
    m_lines += cvr::IsLogLine(line, line_length) ? 1 : 0;
    CloseHandle(file);
}

// In file mode the handle must be closed before the move, because it was opened without delete
// sharing. In memory mode the flush puts the latest lines into the backup.
int CLogBackendFile::Rotate() {
    if (m_mode == Mode::kMemory) {
        Flush();
    } else if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    // MoveFileW does not replace an existing file, so the old backup goes first and one generation
    // is kept.
    DeleteFileW(StrExt::AsWide(m_backupPath));
    MoveFileW(StrExt::AsWide(m_path), StrExt::AsWide(m_backupPath));
    m_lines = 0;
    if (m_mode == Mode::kMemory) {
        Empty(0);
        Empty(1);
        return 0;
    }
    m_file = CreateFileW(StrExt::AsWide(m_path), GENERIC_READ | FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_FLAG_WRITE_THROUGH, nullptr);
    return m_file == INVALID_HANDLE_VALUE ? -1 : 0;
}

// --- Sessions and impersonation ------------------------------------------------------------

DWORD GetProcessSessionId(DWORD processId) {
    DWORD session = 0xFFFFFFFF;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (!process) {
        return session;
    }
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD value = 0;
        DWORD size = 0;
        // The query fills a separate variable, so a failure leaves the 0xFFFFFFFF marker intact.
        if (GetTokenInformation(token, TokenSessionId, &value, sizeof(value), &size)) {
            session = value;
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return session;
}

// WTSQueryUserToken needs the privileges of a system service. In an ordinary process it fails, and
// the scope simply runs as the process's own user.
CImpersonateUser::CImpersonateUser() {
    m_sessionId = GetProcessSessionId(GetCurrentProcessId());
    if (m_sessionId != 0xFFFFFFFF && WTSQueryUserToken(m_sessionId, &m_token) && m_token) {
        Impersonate();
    } else {
        m_token = nullptr;
    }
}

// Impersonation belongs to the calling thread, so the object must be destroyed on the thread that
// created it.
CImpersonateUser::~CImpersonateUser() {
    Revert();
    if (m_token) {
        CloseHandle(m_token);
    }
}

// Keeps the token, so Impersonate can take effect again later.
void CImpersonateUser::Revert() {
    if (m_impersonating) {
        RevertToSelf();
        m_impersonating = false;
    }
}

void CImpersonateUser::Impersonate() {
    if (m_token && !m_impersonating && ImpersonateLoggedOnUser(m_token)) {
        m_impersonating = true;
    }
}
