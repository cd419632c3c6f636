// Hands the running session log to the log sender: a copy named after the moment,
// "[cvrc-winlog] YYYY-MM-DD_hh-mm-ss.log" in the client's application-data folder, then
// CvrSendLog (beside the running program) started hidden with "-u <identity> -t <stamp>",
// as the user of the client's terminal session when that user's token can be had.
//
//   SendLogByMail(sessionLogPath, appDataFolder, GetLocalServerUUID());
#pragma once

#include <windows.h>

#include <string>

class CLogByMail {
public:
    // Takes the local time and copies `sessionLog` into `folder` (replacing an earlier copy).
    CLogByMail(const std::u16string& sessionLog, const std::u16string& folder);
    // With a given moment (the copy's name and the stamp come from it).
    CLogByMail(const std::u16string& sessionLog, const std::u16string& folder,
               const SYSTEMTIME& now);
    virtual ~CLogByMail() = default;

    // Starts the log sender and does not wait for it. 0 when it started, -1 otherwise.
    int Send(const std::u16string& identity);

    const std::u16string& TimeStamp() const { return m_timeStamp; }
    const std::u16string& CopyPath() const { return m_copyPath; }
    bool Copied() const { return m_copied; }

    // "<folder of the running program>\CvrSendLog.exe"; empty when the program's path cannot be
    // read.
    static std::u16string SenderPath();
    // The command line: the sender's path, "-u", identity, "-t", stamp, each quoted.
    static std::u16string CommandLine(const std::u16string& sender, const std::u16string& identity,
                                      const std::u16string& stamp);

private:
    std::u16string m_timeStamp;
    std::u16string m_copyPath;
    bool m_copied = false;
    char m_userId[33] = {};
};

// The one call of the client's "send log" action: copy and start. 0 when the sender started.
int SendLogByMail(const std::u16string& sessionLog, const std::u16string& folder,
                  const std::u16string& identity);

// The running program's full path (any length); empty on failure.
std::u16string GetProgramPath();

// The client's per-user application-data folder ("<roaming app data>\Corvane Remote Client"),
// created when missing; it holds the log copies and the crash dumps. Empty on failure.
std::u16string GetClientAppDataFolder();
