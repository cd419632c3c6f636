// The usage tracker: one session INI per run of the client in the application-data folder, fed
// by the session loop; a worker that turns the session INIs of earlier runs into the usage CSV
// and uploads them, at most three attempts a day each.
//
// The user's choice (AllowUsageTracking) is honoured: with 0 no session is recorded, nothing is
// uploaded and the pending usage files are removed; the run's own open and close sections are
// written all the same. The upload address is the setting UsageUploadUrl; empty (the default)
// turns the upload off.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/session_tracker.h"
#include "core/thread.h"
#include "tracking/http_upload.h"
#include "tracking/portable/usage_records.h"

// The processor clock in Hz, measured over one second against the performance counter. Only the
// measuring thread's priority is raised.
int64_t MeasureCpuClock();
// Every fact of the CSV's header, gathered now (about one second for the clock).
tracking::MachineFacts GatherMachineFacts();

// The usage CSV's rows, each one line written to `file`: the header with the machine facts
// (false when there is no machine id or the write fails), the program-start row and the
// program-end row of a session INI (false when the write fails).
bool GetUserPingLogHead(HANDLE file, const tracking::MachineFacts& facts);
bool GetUserPingLogHead(HANDLE file);  // the facts gathered now
bool GetUserPingLogEntry_AppHead(HANDLE file, const std::u16string& iniPath);
bool GetUserPingLogEntry_AppTail(HANDLE file, const std::u16string& iniPath);

class tracker : public thread, public session_tracker {
public:
    static constexpr char16_t kDefaultKey[] = u"Software\\Corvane Inc.\\Corvane Remote Client";

    tracker();
    ~tracker() override;

    // The session loop's calls.
    void set_start_time() override;
    void set_server_resolution(int width, int height) override;
    void set_conn_code(int code) override;
    void set_exit_code(int code) override;
    void set_stop_time() override;
    void write_session() override;
    // Start-up of the first instance and the end of the program.
    void open_run() override;
    void close_run() override;

    void set_session_file();
    void set_open_time();
    void set_local_resolution();
    void set_close_time();
    void write_open_close();
    // Ends the worker's network work, then waits for it to end (every call it may be in is
    // bounded by the WinINet time-outs).
    void stop_worker();

    // Reads the upload address; false when there is none (the upload is off) or it is not an
    // http(s) address.
    bool configure_upload();
    // The worker's steps, public for tests.
    void scan_track_folder();
    bool send_user_track_data(const std::u16string& sessionIniName);
    bool collect_user_track_info(const std::u16string& csvPath, const std::u16string& iniPath);
    // Every session's start and stop rows of the session INI; false at the first line that
    // cannot be written, true also when there are no sessions.
    bool WriteUserPingLogEntry_Session(HANDLE file, const std::u16string& iniPath);
    // True when a status code came back (then in *status, the reply in *reply).
    bool SendFile(const std::u16string& csvPath, int* status, std::string* reply);

    // Where the files go (default: the application-data folder), which registry key holds the
    // settings (default kDefaultKey under HKEY_CURRENT_USER) and where the header's facts come
    // from (default GatherMachineFacts). Set before open_run.
    void set_folder(const std::u16string& folder) { m_folder = folder; }
    void set_settings_key(const std::u16string& key) { m_settingsKey = key; }
    void set_facts_source(std::function<tracking::MachineFacts()> source) {
        m_factsSource = std::move(source);
    }
    const std::u16string& session_file() const { return m_sessionIni; }
    std::u16string folder() const;
    // The settings as read now.
    bool usage_allowed() const;
    std::u16string upload_url() const;

protected:
    void run() override;

    // With the user's no or without an upload address: the earlier runs' session INIs, the CSV
    // and "SendControl.ini" go.
    void remove_pending_files();
    // The earlier runs' session INIs beyond the newest kMaxPendingSessionInis go, with their
    // sections of "SendControl.ini".
    void prune_pending_files();

private:
    std::vector<std::u16string> pending_session_inis() const;
    bool wait_or_stop(DWORD ms);

    std::u16string m_sessionIni;
    tracking::SessionValues m_session;
    std::u16string m_localResv;
    std::u16string m_openTime;
    std::u16string m_closeTime;
    const std::u16string m_sectionPrefix = tracking::kSessionPrefix;
    int m_sessionCount = 0;  // the next session's number

    std::u16string m_folder;
    std::u16string m_settingsKey = kDefaultKey;
    std::function<tracking::MachineFacts()> m_factsSource;
    tracking::UploadTarget m_target;
    InternetCancel m_cancel;
    HANDLE m_wake = nullptr;  // set by stop_worker: ends the pause between passes
};

// The one tracker of the program.
extern tracker g_tracker;
