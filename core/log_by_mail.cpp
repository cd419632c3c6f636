/*
 * Copies the session log under a time-stamped name and starts a hidden helper program to send it.
 * The constructor fixes the stamp and makes the copy; Send then passes the same stamp on the
 * command line, which ties the helper to that copy. The helper is found beside the running program
 * and started with the session user's token if there is one, otherwise as the current user.
 */
#include "core/log_by_mail.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <vector>

#include "core/log_backends.h"
#include "core/portable/system_facts_text.h"
#include "core/str_ext.h"
#include "core/system_info.h"

namespace {

SYSTEMTIME Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// Tests for the "MZ" signature that opens Windows executables. A script, a file shorter than two
// bytes or one that cannot be opened gives false.
bool IsWindowsProgram(const std::u16string& path) {
    HANDLE file = CreateFileW(StrExt::AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char magic[2] = {};
    DWORD got = 0;
    bool pe =
        ReadFile(file, magic, 2, &got, nullptr) && got == 2 && magic[0] == 'M' && magic[1] == 'Z';
    CloseHandle(file);
    return pe;
}

}  // namespace

std::u16string GetProgramPath() {
    std::vector<WCHAR> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) {
            return std::u16string();
        }
        // A length equal to the buffer size means the path was cut, so the buffer grows from 260
        // to 1040, 4160 and so on, for at most eight attempts.
        if (length < buffer.size()) {
            return StrExt::FromWide(buffer.data());
        }
        buffer.resize(buffer.size() * 4);
    }
    return std::u16string();
}

std::u16string GetClientAppDataFolder() {
    WCHAR* roaming = nullptr;
    std::u16string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)) && roaming) {
        folder = StrExt::JoinPath(StrExt::FromWide(roaming), u"Corvane Remote Client");
    }
    // The shell's string must be freed whether or not the call succeeded; freeing null does
    // nothing.
    CoTaskMemFree(roaming);
    if (!folder.empty() && GetFileAttributesW(StrExt::AsWide(folder)) == INVALID_FILE_ATTRIBUTES) {
        SHCreateDirectoryExW(nullptr, StrExt::AsWide(folder), nullptr);
    }
    return folder;
}

CLogByMail::CLogByMail(const std::u16string& sessionLog, const std::u16string& folder)
    : CLogByMail(sessionLog, folder, Now()) {}

CLogByMail::CLogByMail(const std::u16string& sessionLog, const std::u16string& folder,
                       const SYSTEMTIME& now) {
    // The stamp is made once and used for both the copy's name and the command line, so the two
    // cannot differ by a second.
    m_timeStamp = cvr::LogTimeStamp(ToLocalTime(now));
    m_copyPath = StrExt::JoinPath(folder, cvr::LogCopyName(m_timeStamp));
    m_copied = CopyFileW(StrExt::AsWide(sessionLog), StrExt::AsWide(m_copyPath), FALSE) != FALSE;
}

std::u16string CLogByMail::SenderPath() {
    std::u16string program = GetProgramPath();
    size_t slash = program.find_last_of(u'\\');
    if (slash == std::u16string::npos) {
        return std::u16string();
    }
    // The cut keeps the backslash: "C:\App\client.exe" gives "C:\App\" plus the sender's name.
    std::u16string sender = program.substr(0, slash + 1) + u"CvrSendLog.exe";
    // A Winelib build has a launcher script by that name and the program itself in
    // "CvrSendLog.exe.so", which Wine starts directly.
    if (!IsWindowsProgram(sender) &&
        GetFileAttributesW(StrExt::AsWide(sender + u".so")) != INVALID_FILE_ATTRIBUTES) {
        sender += u".so";
    }
    return sender;
}

std::u16string CLogByMail::CommandLine(const std::u16string& sender, const std::u16string& identity,
                                       const std::u16string& stamp) {
    return cvr::QuoteArgument(sender) + u" -u " + cvr::QuoteArgument(identity) + u" -t " +
           cvr::QuoteArgument(stamp);
}

int CLogByMail::Send(const std::u16string& identity) {
    // The identity is 32 hexadecimal digits (or empty); anything longer is cut.
    std::string narrow = StrExt::ToAnsi(identity);
    // The 33 bytes include the terminating zero, so 32 characters are kept.
    lstrcpynA(m_userId, narrow.c_str(), sizeof(m_userId));
    std::u16string sender = SenderPath();
    if (sender.empty()) {
        return -1;
    }
    std::u16string command = CommandLine(sender, StrExt::ToWide(m_userId), m_timeStamp);
    // CreateProcessW may write into its command line, so it needs a modifiable buffer with its own
    // terminating zero.
    std::vector<WCHAR> commandBuffer(command.begin(), command.end());
    commandBuffer.push_back(0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    BOOL started = FALSE;

    HANDLE token = nullptr;
    DWORD session = GetProcessSessionId(GetCurrentProcessId());
    if (session != 0xFFFFFFFF && WTSQueryUserToken(session, &token) && token) {
        void* environment = nullptr;
        // Without a block of the user's own, the sender inherits this process's environment.
        if (!CreateEnvironmentBlock(&environment, token, FALSE)) {
            environment = nullptr;
        }
        // The block is Unicode, which the flag must say. If this call fails, there is no second
        // try as the current user; that branch is only for when no token was obtained.
        started = CreateProcessAsUserW(
            token, StrExt::AsWide(sender), commandBuffer.data(), nullptr, nullptr, FALSE,
            CREATE_DEFAULT_ERROR_MODE | (environment ? CREATE_UNICODE_ENVIRONMENT : 0), environment,
            nullptr, &startup, &process);
        if (environment) {
            DestroyEnvironmentBlock(environment);
        }
        CloseHandle(token);
    } else {
        started =
            CreateProcessW(StrExt::AsWide(sender), commandBuffer.data(), nullptr, nullptr, FALSE,
                           CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &process);
    }
    if (!started) {
        return -1;
    }
    // Closing the handles does not end the sender; it runs on by itself.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

// The result tells only whether the sender started. The copy stays in the folder after the object
// is gone.
int SendLogByMail(const std::u16string& sessionLog, const std::u16string& folder,
                  const std::u16string& identity) {
    CLogByMail mail(sessionLog, folder);
    return mail.Send(identity);
}
