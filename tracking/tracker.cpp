/*
 * Records one run's sessions in an INI file and, on a worker thread, uploads the files that
 * earlier runs left. open_run names the run's file and starts the worker; the setters fill values
 * that write_session stores per session, and close_run completes the file and stops the worker.
 * The worker checks consent and address, then for each older file builds the CSV, posts it and
 * deletes the file once the server confirms. SendControl.ini holds the attempt counters.
 * m_sessionIni tells the worker which file to leave alone, and the wake event and m_cancel cut its
 * waits short.
 */
#include "tracking/tracker.h"

#include <x86intrin.h>

#include <vector>

#include "core/log.h"
#include "core/log_by_mail.h"
#include "core/os_helpers.h"
#include "core/scoped_win.h"
#include "core/str_ext.h"
#include "core/system_info.h"
#include "tracking/portable/cpu_id.h"

tracker g_tracker;

namespace {

const char kSendName[] = "tracker::send_user_track_data";
const char kCollectName[] = "tracker::collect_user_track_info";
const char kSendFileName[] = "tracker::SendFile";
constexpr DWORD kPassPauseMs = 500;

const WCHAR* W(const std::u16string& text) {
    return StrExt::AsWide(text);
}

std::u16string Decimal(long long value) {
    return StrExt::Utf8ToUtf16(std::to_string(value));
}

std::u16string Resolution(int width, int height) {
    WCHAR text[32];
    wsprintfW(text, L"%d*%d", width, height);
    return StrExt::FromWide(text);
}

// Seconds since 1970-01-01 UTC.
int64_t Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns ticks from 1601. Dividing by 10,000,000 gives seconds, and
    // 11,644,473,600 of them lie between 1601 and 1970, so 116,444,736,010,000,000 ticks come out
    // as 1.
    return static_cast<int64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

void WriteIni(const std::u16string& path, const std::vector<tracking::IniWrite>& writes) {
    for (const tracking::IniWrite& write : writes) {
        WritePrivateProfileStringW(W(write.section), W(write.key), W(write.value), W(path));
    }
}

// Every NUL-separated name of a double-NUL-terminated list.
std::vector<std::u16string> SplitList(const std::vector<WCHAR>& buffer, DWORD length) {
    std::vector<std::u16string> names;
    std::u16string current;
    for (DWORD i = 0; i < length; ++i) {
        if (buffer[i] == 0) {
            if (current.empty()) {
                break;
            }
            names.push_back(current);
            current.clear();
        } else {
            current += static_cast<char16_t>(buffer[i]);
        }
    }
    // The length may stop short of the last name's NUL, so that name can still be in current here.
    if (!current.empty()) {
        names.push_back(current);
    }
    return names;
}

// A private-profile list call with a buffer that grows until the list fits.
template <typename Call>
std::vector<std::u16string> ReadList(Call call) {
    std::vector<WCHAR> buffer(4096);
    for (;;) {
        DWORD length = call(buffer.data(), DWORD(buffer.size()));
        // A call that runs out of room returns the size less 2, so 4094 of 4096 means the list was
        // cut and the buffer grows fourfold. Growth ends at 4,194,304 characters, where the list
        // is taken as it is, so the loop always finishes.
        if (length + 2 < buffer.size() || buffer.size() >= (1u << 22)) {
            return SplitList(buffer, length);
        }
        buffer.assign(buffer.size() * 4, 0);
    }
}

// The session INI as the private-profile functions read it.
IniDocument ReadSessionIni(const std::u16string& path) {
    IniDocument document;
    std::vector<std::u16string> sections = ReadList([&](WCHAR* buffer, DWORD size) {
        return GetPrivateProfileSectionNamesW(buffer, size, W(path));
    });
    for (const std::u16string& name : sections) {
        IniSection section{name, {}};
        std::vector<std::u16string> lines = ReadList([&](WCHAR* buffer, DWORD size) {
            return GetPrivateProfileSectionW(W(name), buffer, size, W(path));
        });
        for (const std::u16string& line : lines) {
            // Split at the first equals sign only: a=b=c gives key a and value b=c. A line without
            // one keeps its text in value and is skipped by IniValue.
            const size_t equals = line.find(u'=');
            if (equals == std::u16string::npos) {
                section.lines.push_back(IniLine{u"", line, false});
            } else {
                section.lines.push_back(
                    IniLine{line.substr(0, equals), line.substr(equals + 1), true});
            }
        }
        document.sections.push_back(std::move(section));
    }
    return document;
}

bool WriteLine(HANDLE file, const std::u16string& line) {
    const std::string bytes = StrExt::ToAnsi(line);
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool FileExists(const std::u16string& path) {
    return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Estimates the time stamp counter's rate in ticks per second. The call blocks for a little over a
// second, and through GatherMachineFacts it runs again for every CSV that is built.
int64_t MeasureCpuClock() {
    // Only this thread's priority: the whole process at real-time priority would
    // starve the user interface for the second this takes.
    HANDLE self = GetCurrentThread();
    const int oldPriority = GetThreadPriority(self);
    // Higher priority makes it less likely that the thread is switched out between reading the
    // performance counter and the time stamp, which would skew the result.
    const bool raised = SetThreadPriority(self, THREAD_PRIORITY_HIGHEST) != FALSE;
    Sleep(10);
    LARGE_INTEGER frequency = {}, counter0 = {}, counter1 = {};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter0);
    const int64_t tsc0 = static_cast<int64_t>(__rdtsc());
    Sleep(1000);
    QueryPerformanceCounter(&counter1);
    const int64_t tsc1 = static_cast<int64_t>(__rdtsc());
    if (raised) {
        SetThreadPriority(self, oldPriority);
    }
    const int64_t elapsed = counter1.QuadPart - counter0.QuadPart;
    if (elapsed <= 0) {
        return 0;
    }
    // The performance counter tells how long the sleep really took. For 3,030,000,000 ticks over
    // 10,100,000 counts, at 10,000,000 counts a second, the result is 3,000,000,000.
    return (tsc1 - tsc0) * frequency.QuadPart / elapsed;
}

tracking::MachineFacts GatherMachineFacts() {
    tracking::MachineFacts facts;
    facts.version = GetProgramVersion();
    facts.macs = GetPhysicalAdapterMacs(u"");
    {
        CPUID cpu;
        facts.vendor = cpu.GetVendor();
        facts.family = cpu.GetFamily();
    }
    facts.clockHz = MeasureCpuClock();
    facts.gpu = GetGpuName();
    facts.board = GetBaseBoardProduct();
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (GetVersionExW(&version)) {
        WCHAR text[32];
        wsprintfW(text, L"%d.%d%s", int(version.dwMajorVersion), int(version.dwMinorVersion),
                  g_isWorkstationOS ? L"w" : L"s");
        facts.windowsVersion = StrExt::FromWide(text);
    } else {
        facts.windowsVersion = u"1.0";
    }
    WCHAR wow64[MAX_PATH];
    // On 32-bit Windows the call fails with ERROR_CALL_NOT_IMPLEMENTED; anything else counts as
    // 64-bit. This describes the system, not the process, and GetLastError has to be read before
    // another call can change it.
    facts.systemWidth = GetSystemWow64DirectoryW(wow64, MAX_PATH) == 0 &&
                                GetLastError() == ERROR_CALL_NOT_IMPLEMENTED
                            ? u"32"
                            : u"64";
    facts.locale = GetLocaleIdString();
    facts.time = GetLocalTimeString();
    return facts;
}

tracker::tracker() : m_factsSource(GatherMachineFacts) {}

tracker::~tracker() {
    // The worker uses this object's members: it ends before they go.
    stop_worker();
    if (m_wake) {
        CloseHandle(m_wake);
    }
}

std::u16string tracker::folder() const {
    return m_folder.empty() ? GetClientAppDataFolder() : m_folder;
}

// Only ERROR_FILE_NOT_FOUND, for the key or the value, counts as missing and so as yes. Any other
// error, a type other than REG_DWORD or a wrong size is unreadable, so a damaged setting counts as
// a refusal.
bool tracker::usage_allowed() const {
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, W(m_settingsKey), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        return tracking::UsageAllowed(opened == ERROR_FILE_NOT_FOUND
                                          ? tracking::ConsentRead::kMissing
                                          : tracking::ConsentRead::kUnreadable,
                                      0);
    }
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    LONG read = RegQueryValueExW(key, L"AllowUsageTracking", nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (read == ERROR_FILE_NOT_FOUND) {
        return tracking::UsageAllowed(tracking::ConsentRead::kMissing, 0);
    }
    if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        return tracking::UsageAllowed(tracking::ConsentRead::kUnreadable, 0);
    }
    return tracking::UsageAllowed(tracking::ConsentRead::kValue, value);
}

std::u16string tracker::upload_url() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, W(m_settingsKey), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::u16string();
    }
    WCHAR text[1024] = {};
    DWORD type = 0;
    // One character is held back, since a registry string may come without its terminator. At most
    // 2046 bytes are read, so the terminator set below lands at index 1023 at the furthest; a
    // longer value fails and gives the empty text.
    DWORD size = sizeof(text) - sizeof(WCHAR);
    LONG read = RegQueryValueExW(key, L"UsageUploadUrl", nullptr, &type,
                                 reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) {
        return std::u16string();
    }
    text[size / sizeof(WCHAR)] = 0;
    return StrExt::FromWide(text);
}

// The name has to pass IsSessionIniName, or later runs would not find the file and upload it.
void tracker::set_session_file() {
    m_sessionIni = MakeSessionFileName();
}

void tracker::set_open_time() {
    m_openTime = GetLocalTimeString();
}

void tracker::set_local_resolution() {
    m_localResv = Resolution(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

void tracker::set_start_time() {
    m_session.startTime = GetLocalTimeString();
}

void tracker::set_server_resolution(int width, int height) {
    m_session.servResv = Resolution(width, height);
}

// CsvSessionRows compares this text with 0 to tell Success from Error; a session that never sets
// it keeps the default 0 and shows as Success.
void tracker::set_conn_code(int code) {
    m_session.connCode = Decimal(code);
}

void tracker::set_exit_code(int code) {
    m_session.exitCode = Decimal(code);
}

void tracker::set_stop_time() {
    m_session.stopTime = GetLocalTimeString();
}

void tracker::set_close_time() {
    m_closeTime = GetLocalTimeString();
}

void tracker::write_session() {
    if (!m_sessionIni.empty() && usage_allowed()) {
        const std::u16string path = StrExt::JoinPath(folder(), m_sessionIni);
        // The number goes up only when a session is recorded, so one skipped for lack of consent
        // leaves no gap in the numbers that CsvSessionRows counts through.
        WriteIni(path, tracking::SessionSectionWrites(m_sessionCount++, m_session));
    }
    // Recorded or not, the next session starts from clean values.
    m_session = tracking::SessionValues();
}

void tracker::write_open_close() {
    if (m_sessionIni.empty()) {
        return;
    }
    const std::u16string path = StrExt::JoinPath(folder(), m_sessionIni);
    WriteIni(path, tracking::OpenCloseWrites(m_openTime, m_localResv, m_closeTime));
}

// The file name is set before the worker starts, because the worker compares it with each name it
// finds and would otherwise take this run's file for an old one. The event is reset first too, or
// a stop from an earlier run would end the new worker's waits at once.
void tracker::open_run() {
    set_session_file();
    m_cancel.Reset();
    if (!m_wake) {
        // Manual reset: once set it stays set, so each later wait in the worker returns at once
        // until open_run resets it.
        m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(m_wake);
    start();
    set_open_time();
    set_local_resolution();
}

// The records are written before the worker is stopped, since that stop can wait for a network
// call to end.
void tracker::close_run() {
    set_close_time();
    write_open_close();
    stop_worker();
}

// The request is set before the event, so a worker woken by the event already finds it in
// is_stopping. close_run and the destructor both come here, so it has to cope with having no
// worker and no event.
void tracker::stop_worker() {
    set_stop_request();
    m_cancel.Cancel();
    if (m_wake) {
        SetEvent(m_wake);
    }
    if (HANDLE worker = handle()) {
        // Every call the worker can be in ends within the WinINet time-outs once
        // its handles are closed; the bound only guards against a stuck system
        // call.
        WaitForSingleObject(worker, 4 * WinInetSession::kTimeoutMs);
    }
    stop();
}

// True means stop. Without an event the pause cannot be cut short and lasts its full time.
bool tracker::wait_or_stop(DWORD ms) {
    if (m_wake) {
        WaitForSingleObject(m_wake, ms);
    } else {
        Sleep(ms);
    }
    return is_stopping();
}

// Fills m_target, which SendFile uses, so it has to succeed before the scan; on false m_target is
// unchanged.
bool tracker::configure_upload() {
    return tracking::ParseUploadUrl(upload_url(), &m_target);
}

void tracker::run() {
    // Without the user's yes, or without an address to send them to, the earlier
    // runs' records can go nowhere: they are removed, so the folder never holds
    // more than this run's and the last run's session INI.
    if (!usage_allowed() || !configure_upload()) {
        remove_pending_files();
        return;
    }
    // A server that never takes them must not let them pile up either.
    prune_pending_files();
    scan_track_folder();
}

// The current run's file is left out because it is still to be written to. The names come in the
// order the search gives them, which callers must not take for oldest first.
std::vector<std::u16string> tracker::pending_session_inis() const {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(W(StrExt::JoinPath(folder(), u"*")), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name = StrExt::FromWide(found.cFileName);
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                tracking::IsSessionIniName(name) && name != m_sessionIni) {
                names.push_back(name);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

void tracker::remove_pending_files() {
    const std::u16string dir = folder();
    for (const std::u16string& name : pending_session_inis()) {
        DeleteFileW(W(StrExt::JoinPath(dir, name)));
    }
    DeleteFileW(W(StrExt::JoinPath(dir, tracking::kCsvName)));
    DeleteFileW(W(StrExt::JoinPath(dir, tracking::kSendControlName)));
}

void tracker::prune_pending_files() {
    const std::u16string dir = folder();
    const std::u16string controlPath = StrExt::JoinPath(dir, tracking::kSendControlName);
    for (const std::u16string& name :
         tracking::SessionInisBeyond(pending_session_inis(), tracking::kMaxPendingSessionInis)) {
        g_logManager.Print(1, "(tracker::run) Too many usage files waiting: %s removed.",
                           StrExt::ToUtf8(name).c_str());
        DeleteFileW(W(StrExt::JoinPath(dir, name)));
        // A null key removes the file's whole section, so its counters go along with it.
        WritePrivateProfileStringW(W(name), nullptr, nullptr, W(controlPath));
    }
}

void tracker::scan_track_folder() {
    const std::u16string dir = folder();
    bool allSent = true;
    if (is_stopping()) {
        return;
    }
    // Two passes give a failed file one more try after the pause; files sent in the first pass are
    // gone by the second. One run can so use up two of a file's three daily attempts.
    for (int pass = 0; pass < 2; ++pass) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(W(StrExt::JoinPath(dir, u"*")), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::u16string name = StrExt::FromWide(found.cFileName);
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    !tracking::IsSessionIniName(name) || name == m_sessionIni) {
                    continue;
                }
                if (is_stopping()) {
                    break;
                }
                // The call stands on the left so that it is made for each file; with allSent
                // first, one failure would skip the rest.
                allSent = send_user_track_data(name) && allSent;
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        if (allSent || wait_or_stop(kPassPauseMs)) {
            return;
        }
    }
}

// Returns true only when the server confirmed the upload. On a false return the session file stays
// for a later try. Its counters sit in SendControl.ini under a section named after the file.
bool tracker::send_user_track_data(const std::u16string& sessionIniName) {
    const std::u16string dir = folder();
    const std::u16string iniPath = StrExt::JoinPath(dir, sessionIniName);
    const std::u16string controlPath = StrExt::JoinPath(dir, tracking::kSendControlName);
    const std::u16string csvPath = StrExt::JoinPath(dir, tracking::kCsvName);
    const WCHAR* section = W(sessionIniName);

    WCHAR dateText[32] = {};
    GetPrivateProfileStringW(section, L"SentDate", L"", dateText, 32, W(controlPath));
    const int64_t sentDate = tracking::ParseSentDate(StrExt::FromWide(dateText));
    const int sentCount = int(GetPrivateProfileIntW(section, L"SentCount", 0, W(controlPath)));
    const int64_t now = Now();
    tracking::LimitDecision decision = tracking::DecideAttempt(sentDate, sentCount, now);
    if (decision.reset) {
        WritePrivateProfileStringW(section, L"SentDate", W(Decimal(now)), W(controlPath));
        WritePrivateProfileStringW(section, L"SentCount", L"0", W(controlPath));
    }
    if (!decision.attempt) {
        return false;
    }
    if (!collect_user_track_info(csvPath, iniPath)) {
        g_logManager.Print(1, "(%s) Cannot collect UP information. Skip.", kSendName);
        return false;
    }
    // Counted before sending, so an attempt cut off half-way still counts. A stored count of 2
    // becomes 3 here and blocks the file until 86,400 seconds after the new SentDate. The time is
    // read again because building the CSV can take over a second.
    WritePrivateProfileStringW(section, L"SentCount", W(Decimal(decision.count + 1)),
                               W(controlPath));
    WritePrivateProfileStringW(section, L"SentDate", W(Decimal(Now())), W(controlPath));

    int status = 0;
    std::string reply;
    if (!SendFile(csvPath, &status, &reply)) {
        g_logManager.Print(1, "(%s) Failed to send UP file to server. Skip.", kSendName);
        return false;
    }
    switch (tracking::JudgeReply(status, reply)) {
        case tracking::ReplyVerdict::kEmpty:
            return false;
        case tracking::ReplyVerdict::kRetry:
            DeleteFileW(W(csvPath));
            g_logManager.Print(1, "(%s) retry send user ping.", kSendName);
            return false;
        case tracking::ReplyVerdict::kSent:
            break;
    }
    // A null value deletes the key and a null key the section. The session file is deleted only
    // after the server's confirmation, because until then the CSV may have to be built from it
    // again.
    WritePrivateProfileStringW(section, L"SentCount", nullptr, W(controlPath));
    WritePrivateProfileStringW(section, L"SentDate", nullptr, W(controlPath));
    WritePrivateProfileStringW(section, nullptr, nullptr, W(controlPath));
    DeleteFileW(W(iniPath));
    DeleteFileW(W(csvPath));
    g_logManager.Print(1, "(%s) send user ping Succeeded.", kSendName);
    return true;
}

bool tracker::collect_user_track_info(const std::u16string& csvPath,
                                      const std::u16string& iniPath) {
    // Tested here because the private-profile calls read a missing file like an empty one, and the
    // CSV would then be filled with fallback values.
    if (!FileExists(iniPath)) {
        return false;
    }
    // CREATE_ALWAYS empties whatever CSV an earlier attempt left behind.
    ScopedHandle file(CreateFileW(W(csvPath), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        g_logManager.Print(1, "(%s) Failed to create csv file", kCollectName);
        return false;
    }
    // The order of the calls is the order of the rows: header, open, sessions, close. A failure
    // can leave a partial CSV, which is not sent because the caller stops on false.
    if (!GetUserPingLogHead(file.get(), m_factsSource())) {
        g_logManager.Print(1, "(%s) GetUserPingLogHead() failed", kCollectName);
        return false;
    }
    if (!GetUserPingLogEntry_AppHead(file.get(), iniPath)) {
        g_logManager.Print(1, "(%s) GetUserPingLogEntry_AppHead() failed", kCollectName);
        return false;
    }
    if (!WriteUserPingLogEntry_Session(file.get(), iniPath)) {
        g_logManager.Print(1, "(%s) WriteUserPingLogEntry_Session() failed", kCollectName);
        return false;
    }
    return GetUserPingLogEntry_AppTail(file.get(), iniPath);
}

bool tracker::WriteUserPingLogEntry_Session(HANDLE file, const std::u16string& iniPath) {
    for (const std::u16string& row : tracking::CsvSessionRows(ReadSessionIni(iniPath))) {
        if (!WriteLine(file, row)) {
            return false;
        }
    }
    return true;
}

bool GetUserPingLogHead(HANDLE file, const tracking::MachineFacts& facts) {
    std::optional<std::u16string> header = tracking::CsvHeaderLine(facts);
    // Without an adapter address or its digest there is no header, so the whole CSV is given up;
    // this does not use up one of the file's attempts.
    return header && WriteLine(file, *header);
}

bool GetUserPingLogHead(HANDLE file) {
    return GetUserPingLogHead(file, GatherMachineFacts());
}

bool GetUserPingLogEntry_AppHead(HANDLE file, const std::u16string& iniPath) {
    return WriteLine(file, tracking::CsvOpenRow(ReadSessionIni(iniPath)));
}

bool GetUserPingLogEntry_AppTail(HANDLE file, const std::u16string& iniPath) {
    return WriteLine(file, tracking::CsvCloseRow(ReadSessionIni(iniPath)));
}

bool tracker::SendFile(const std::u16string& csvPath, int* status, std::string* reply) {
    // Given m_cancel so that stop_worker can end a blocked call from the other thread.
    WinInetSession session(m_target, &m_cancel);
    if (!session.Connect(m_target.port)) {
        g_logManager.Print(1, "(%s) Failed to connect server for FP.", kSendFileName);
        return false;
    }
    HttpFormData form;
    form.AddField(u"Action", u"FileUL");
    form.AddFile(u"myfile", csvPath);
    const std::string object = StrExt::ToAnsi(m_target.object);
    g_logManager.Print(1, "(%s) Sending request to %s...", kSendFileName, object.c_str());
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
    if (m_target.secure) {
        flags |= INTERNET_FLAG_SECURE;
    }
    *status = session.Send(reply, &form, flags);
    // Status 0 means that no answer came. An HTTP error such as 500 is an answer and returns true,
    // leaving the verdict to JudgeReply.
    if (*status == 0) {
        g_logManager.Print(1, "(%s) Failed to get response", kSendFileName);
        return false;
    }
    return true;
}
