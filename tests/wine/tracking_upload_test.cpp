// The usage tracker under Wine: the session INI as the session loop's calls write it, and the
// upload of an earlier run's INI to a recording HTTP server on 127.0.0.1 (started by
// tracking_upload_test.sh), with the effect of each kind of reply on the files and the count.
#include "wine_gtest.h"
#include "test_text.h"

#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/str_ext.h"
#include "core/system_info.h"
#include "test_files.h"
#include "tracking/folder_tools.h"
#include "tracking/tracker.h"

namespace {

// The reader opens the file with full sharing, so this also works on a file another process still
// holds open for writing. A file that cannot be opened gives the same empty string as an empty
// file.
std::string ReadBytes(const std::u16string& path) {
    return ReadWholeFile(path);
}

// A failed write is a fatal failure here, but ASSERT_TRUE returns only from this helper: the
// calling test runs on with its next line. An existing file of that name is replaced.
void WriteBytes(const std::u16string& path, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size())) << StrExt::ToUtf8(path);
}

bool Exists(const std::u16string& path) {
    return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES;
}

// Names of the plain files directly in the folder, in UTF-8. Subfolders, with "." and "..", are
// left out and not entered. The set sorts the names, which gives Requests its order and lets tests
// compare a folder's whole content with one EXPECT_EQ. A folder that cannot be searched gives an
// empty set.
std::set<std::string> Files(const std::u16string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(W(folder + u"\\*"), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.insert(StrExt::ToUtf8(StrExt::FromWide(found.cFileName)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The file name doubles as the section name in SendControl.ini under which the attempts for this
// run are counted. SentCount spells it out again, so the two must change together.
const char kEarlierRun[] = "20100915143000.ini";
// One session between the program's open and close. ExpectedCsv holds the rows this text must
// give, so a change here needs the same change there: ConnCode=3 turns up as "Error" with "3" in
// the Start row, and ExitCdoe=0 as "Success" with "0" in the Stop row.
const char kEarlierRunText[] =
    "[Session-0]\r\nStartTime=2010-09-15 14:31:00\r\nConnCode=3\r\nServResv=\r\n"
    "StopTime=2010-09-15 14:31:05\r\nExitCdoe=0\r\n"
    "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
    "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n";

// Fixed facts in place of those of the real machine, so that the CSV header can be predicted. The
// quotes in the gpu value put a character into the header that has a meaning of its own in CSV.
// The macs value must not be empty: without it GetUserPingLogHead writes no header and returns
// false.
tracking::MachineFacts TestFacts() {
    tracking::MachineFacts facts;
    facts.version = u"1.0.0.0";
    facts.macs = u"0011223344AA";
    facts.vendor = u"GenuineIntel";
    facts.family = 6;
    facts.clockHz = 2993000000LL;
    facts.gpu = u"Test \"GPU\"";
    facts.board = u"Board";
    facts.windowsVersion = u"6.1w";
    facts.systemWidth = u"64";
    facts.locale = u"409";
    facts.time = u"2010-09-16 09:00:00";
    return facts;
}

// The CSV that TestFacts and kEarlierRunText make.
std::string ExpectedCsv() {
    // The header comes from the tracker's own CsvHeaderLine, so comparisons with this text check
    // that the header is sent or written, not how it is worded. The four rows are literal. They
    // run in order of time, Open, Start, Stop, Close, although the INI lists its session before
    // CVR_OPEN, and the session rows carry the screen size from LocalResv.
    return StrExt::ToUtf8(*tracking::CsvHeaderLine(TestFacts())) +
           "\"CVR\",\"Open\",\"2010-09-15 14:30:00\",\"Success\",\"1920*1080\",\"\",\"\"\n"
           "\"Session\",\"Start\",\"2010-09-15 14:31:00\",\"Error\",\"1920*1080\",\"\",\"3\"\n"
           "\"Session\",\"Stop\",\"2010-09-15 14:31:05\",\"Success\",\"1920*1080\",\"\",\"0\"\n"
           "\"CVR\",\"Close\",\"2010-09-15 15:00:00\",\"Success\",\"1920*1080\",\"\",\"\"\n";
}

struct Request {
    std::string line;                  // "POST / HTTP/1.1"
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    // The first header of that name, compared without regard to case and with the colon required
    // right after it, so that "Content" does not match "Content-Type". Leading blanks of the value
    // are dropped. The text "<missing>" makes a failed comparison show that the header was not
    // there.
    std::string Header(const std::string& name) const {
        for (const auto& header : headers) {
            if (header.size() > name.size() + 1 &&
                lstrcmpiA(header.substr(0, name.size()).c_str(), name.c_str()) == 0 &&
                header[name.size()] == ':') {
                std::string value = header.substr(name.size() + 1);
                return value.substr(value.find_first_not_of(' '));
            }
        }
        return "<missing>";
    }
};

// Splits a raw request at its first empty line. The body is kept byte for byte, so its size can be
// compared with Content-Length. Without an empty line the whole text counts as the head and the
// body is empty.
Request ParseRequest(const std::string& raw) {
    Request request;
    const size_t headEnd = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, headEnd);
    request.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    size_t at = 0;
    bool first = true;
    // Each round takes the text up to the next CR LF, and the round that finds no further one
    // takes the rest and leaves the loop. With "POST / HTTP/1.1\r\nA: b" the first line ends at
    // 15, the next starts at 17, and "A: b" is the last.
    while (at <= head.size()) {
        size_t end = head.find("\r\n", at);
        std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (first) {
            request.line = line;
            first = false;
        } else {
            request.headers.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 2;
    }
    return request;
}

// Gives each test a tracker with its own temporary folder and its own registry key, so counts,
// settings and files do not carry over from one test to the next. The recording server and its
// folder are shared by the whole run, so tests look at the requests added since their SetUp.
class Usage : public testing::Test {
protected:
    void SetUp() override {
        url_ = Env(L"CVR_USAGE_URL");
        refusedUrl_ = Env(L"CVR_USAGE_REFUSED_URL");
        serverDir_ = Env(L"CVR_USAGE_DIR");
        // Without the script's three variables the test fails rather than being skipped, so a run
        // outside the script cannot pass for a good one.
        ASSERT_FALSE(url_.empty() || refusedUrl_.empty() || serverDir_.empty())
            << "run through tracking_upload_test.sh";
        WCHAR temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        WCHAR name[64];
        // The process id and the raised serial number keep folders of parallel runs and of
        // successive tests apart. The key below uses the same number without raising it again: the
        // second test of process 40 gets the folder "cvr usage 40_2" and a key ending in "Usage
        // 40_2".
        wsprintfW(name, L"cvr usage %u_%u", GetCurrentProcessId(), ++serial_);
        folder_ = StrExt::FromWide(temp) + StrExt::FromWide(name);
        CreateDirectoryW(W(folder_), nullptr);
        wsprintfW(name, L"Software\\Corvane Test\\Usage %u_%u", GetCurrentProcessId(), serial_);
        key_ = StrExt::FromWide(name);
        // The folder, the key and the source of facts have to be in place before a test calls
        // configure_upload or open_run, or the tracker would not work on this test's own files and
        // settings. TestFacts is what makes the uploaded CSV equal ExpectedCsv.
        tracker_.set_folder(folder_);
        tracker_.set_settings_key(key_);
        tracker_.set_facts_source(TestFacts);
        // Requests recorded before this test began; NewRequests leaves out this many from the
        // front.
        firstRequest_ = Requests().size();
    }

    void TearDown() override {
        // The worker uses the same folder, so it is stopped before the files are deleted;
        // otherwise it could still write one, and RemoveDirectoryW removes only an empty folder.
        tracker_.stop_worker();
        for (const auto& file : Files(folder_)) {
            DeleteFileW(W(folder_ + u"\\" + StrExt::FromUtf8(file)));
        }
        RemoveDirectoryW(W(folder_));
        RegDeleteTreeW(HKEY_CURRENT_USER, W(key_));
    }

    // Stores the upload address where the tracker looks for its settings. The tracker has to take
    // it up afterwards, through configure_upload or open_run. The key is created or, if it is
    // there, opened, so SetUrl and SetConsent can be called in either order and repeatedly.
    void SetUrl(const std::u16string& url) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(key_), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ value is in bytes and includes the closing zero: an address of 20
        // characters is stored as 21 * 2 = 42 bytes.
        RegSetValueExW(key, L"UsageUploadUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(W(url)),
                       DWORD((url.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }

    // Tests that do not call this leave the value absent, and
    // TheWorkerUploadsOnlyEarlierSessionInis shows that uploads happen then; it takes a stored 0
    // to refuse them.
    void SetConsent(DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(key_), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"AllowUsageTracking", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(key);
    }

    // The server's next answers: "200\n1", "404\n<html>...", "silent".
    void SetReply(const std::string& script) { WriteBytes(serverDir_ + u"\\reply.txt", script); }

    // Every request the server recorded so far (of the whole run), in order.
    std::vector<std::string> Requests() {
        std::vector<std::string> requests;
        for (const auto& name : Files(serverDir_)) {
            // The folder also holds reply.txt, so only names of the form request-*.bin count. The
            // length check comes before the last compare so that name.size() - 4 cannot wrap below
            // zero.
            if (name.compare(0, 8, "request-") == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".bin") == 0) {
                requests.push_back(ReadBytes(serverDir_ + u"\\" + StrExt::FromUtf8(name)));
            }
        }
        return requests;
    }
    // The requests of this test.
    std::vector<std::string> NewRequests() {
        std::vector<std::string> all = Requests();
        // The std::min keeps the start within the vector if the folder now holds fewer requests
        // than at SetUp; the result is then empty.
        return std::vector<std::string>(all.begin() + std::min(firstRequest_, all.size()),
                                        all.end());
    }

    std::u16string Path(const char* name) { return folder_ + u"\\" + StrExt::FromUtf8(name); }

    // The attempts counted for kEarlierRun. The default of -1 tells "no file, section or key" from
    // a stored 0; the API returns it as an unsigned number and the cast to int brings -1 back. The
    // full path matters, as the profile functions look for a bare file name in the Windows folder.
    int SentCount() {
        return int(GetPrivateProfileIntW(L"20100915143000.ini", L"SentCount", -1,
                                         W(Path("SendControl.ini"))));
    }

    // The worker ends on its own after its scan; bounded.
    void WaitForWorker() {
        // At most 1200 waits of 50 ms, which is 60 s; a worker that ends sooner ends the loop at
        // its next look.
        for (int i = 0; i < 1200 && tracker_.is_running(); ++i) {
            Sleep(50);
        }
        ASSERT_FALSE(tracker_.is_running()) << "the tracker's worker did not end within 60 s";
    }

    // Static because gtest builds a new fixture object for every test: a plain member would start
    // at 0 each time and give every test of the process the same folder and key.
    static unsigned serial_;
    std::u16string url_, refusedUrl_, serverDir_, folder_, key_;
    size_t firstRequest_ = 0;
    tracker tracker_;
};
unsigned Usage::serial_ = 0;

// Calls the upload directly on the test's thread, without a worker, and compares what arrived at
// the server byte for byte. The reply is set before the call, since the server answers while
// send_user_track_data is still running.
TEST_F(Usage, AnEarlierRunIsUploadedAsTheServerReceivesIt) {
    SetUrl(url_);
    ASSERT_TRUE(tracker_.configure_upload());
    WriteBytes(Path(kEarlierRun), kEarlierRunText);
    SetReply("200\n1");
    EXPECT_TRUE(tracker_.send_user_track_data(StrExt::FromUtf8(kEarlierRun)));

    std::vector<std::string> requests = NewRequests();
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(requests.size(), 1u);
    Request request = ParseRequest(requests[0]);
    EXPECT_EQ(request.line, "POST / HTTP/1.1");
    EXPECT_EQ(request.Header("User-Agent"), "Corvane Remote Client");
    EXPECT_EQ(request.Header("Accept"), "*/*");
    // The boundary cannot be known beforehand, so it is cut out of the header, checked to be 32
    // lower-case hexadecimal digits, and then used to build the expected body.
    const std::string type = request.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix) << type;
    const std::string boundary = type.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9a-f]{32}"))) << boundary;
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
    // Two form parts: the field Action with the value FileUL, then the CSV as the file myfile.
    // Each part opens with "--" and the boundary, and the end is marked by two more dashes after
    // it. The CR LF after the CSV belongs to the multipart format and comes on top of the CSV's
    // own last line feed.
    EXPECT_EQ(request.body,
              "--" + boundary + "\r\n" +
                  "Content-Disposition: form-data; name=\"Action\"\r\n\r\nFileUL\r\n" + "--" +
                  boundary + "\r\n" +
                  "Content-Disposition: form-data; name=\"myfile\"; "
                  "filename=\"UserPinData.csv\"\r\n\r\n" +
                  ExpectedCsv() + "\r\n--" + boundary + "--\r\n");

    // A successful upload clears up everything that belongs to the run: its INI, the CSV made from
    // it, and its section in SendControl.ini, which is why the count reads -1 and not 0 or 1.
    EXPECT_FALSE(Exists(Path(kEarlierRun)));
    EXPECT_FALSE(Exists(Path("UserPinData.csv")));
    EXPECT_EQ(SentCount(), -1) << "the section is gone";
}

// Only a body of "1", with blanks and line ends around it ignored, counts as sent. Every other
// outcome keeps the INI for a later attempt and counts one attempt.
TEST_F(Usage, EachReplyHasItsEffect) {
    struct Case {
        const char* name;
        const char* script;  // the server's answer; nullptr: nobody listens
        bool sent;
        bool csvStays;
    };
    // The CSV's fate depends on whether the server said anything: the replies "0" and "OK" and the
    // 404 page all remove it, while an empty reply, a refused connection and a time-out leave it
    // in the folder.
    const Case cases[] = {
        {"1", "200\n1", true, false},
        {"1 with blanks and a line end", "200\n 1\r\n", true, false},
        {"0", "200\n0", false, false},
        {"OK", "200\nOK", false, false},
        {"an empty reply", "200\n", false, true},
        {"a 404 page", "404\n<html><body><h1>Not Found</h1></body></html>", false, false},
        {"a refused connection", nullptr, false, true},
        {"a server silent past the time-out", "silent", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address changes between cases, so configure_upload runs again in every round to make
        // the tracker take up the new one.
        SetUrl(c.script ? url_ : refusedUrl_);
        ASSERT_TRUE(tracker_.configure_upload());
        WriteBytes(Path(kEarlierRun), kEarlierRunText);
        // Each case must start with no attempts counted. Otherwise "0" would leave a count of 1,
        // "OK" would make it 2 where 1 is expected, the empty reply 3, and the 404 case would be
        // held back by the limit of three attempts.
        DeleteFileW(W(Path("SendControl.ini")));
        const size_t before = Requests().size();
        if (c.script) {
            SetReply(c.script);
        }
        const DWORD started = GetTickCount();
        EXPECT_EQ(tracker_.send_user_track_data(StrExt::FromUtf8(kEarlierRun)), c.sent);
        // Bounds the wait for the silent server. The difference of two DWORD ticks stays right
        // even if the tick count wraps to 0 in between.
        EXPECT_LT(GetTickCount() - started, 60000u);
        // The silent server still records the request, so it counts as one; only the refused
        // connection adds none.
        EXPECT_EQ(Requests().size(), before + (c.script ? 1 : 0));
        EXPECT_EQ(Exists(Path(kEarlierRun)), !c.sent);
        EXPECT_EQ(Exists(Path("UserPinData.csv")), c.csvStays);
        EXPECT_EQ(SentCount(), c.sent ? -1 : 1);
        // Three of the cases leave the CSV behind, and a leftover would spoil the csvStays check
        // of the next case.
        DeleteFileW(W(Path("UserPinData.csv")));
    }
}

// A reply of "0" keeps the file, so the same run can be tried again and again. Both the server's
// requests and the stored count go 1, 2, 3 and then stay at 3: the fourth call returns false
// before it connects and does not count itself. The INI is kept even so.
TEST_F(Usage, TheFourthAttemptWithinADayMakesNoConnection) {
    SetUrl(url_);
    ASSERT_TRUE(tracker_.configure_upload());
    WriteBytes(Path(kEarlierRun), kEarlierRunText);
    SetReply("200\n0");
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(tracker_.send_user_track_data(StrExt::FromUtf8(kEarlierRun)));
        EXPECT_EQ(NewRequests().size(), size_t(std::min(attempt, 3)));
        EXPECT_EQ(SentCount(), std::min(attempt, 3));
    }
    EXPECT_TRUE(Exists(Path(kEarlierRun)));
}

TEST_F(Usage, TheWorkerUploadsOnlyEarlierSessionInis) {
    SetUrl(url_);
    SetReply("200\n1");
    WriteBytes(Path(kEarlierRun), kEarlierRunText);
    // Near misses of a session INI's name: no dot before "ini", an upper-case extension, a name
    // that is not a time, and the tracker's own control file. None of them may be sent or deleted
    // as an earlier run.
    for (const char* other : {"notes-ini", "20100915143001.INI", "config.ini", "SendControl.ini"}) {
        WriteBytes(Path(other), "[x]\r\ny=1\r\n");
    }
    // The test does not call configure_upload, so open_run itself has to take up the address from
    // the registry before its worker scans the folder.
    tracker_.open_run();
    WaitForWorker();
    EXPECT_EQ(NewRequests().size(), 1u);
    EXPECT_FALSE(Exists(Path(kEarlierRun)));
    // SendControl.ini is not checked here, because the tracker itself writes to it and may remove
    // it.
    for (const char* other : {"notes-ini", "20100915143001.INI", "config.ini"}) {
        EXPECT_TRUE(Exists(Path(other))) << other;
    }
    // This run's own INI must still be there after the close: it belongs to the current run, not
    // to an earlier one, so the worker leaves it for the next start.
    tracker_.close_run();
    EXPECT_TRUE(Exists(folder_ + u"\\" + tracker_.session_file()));
}

// The address is set and the server would accept, so the stored 0 is the only thing that stops the
// upload. The folder starts with one of each file an upload can leave behind, plus notes.txt,
// which is not the tracker's and has to survive the clearing.
TEST_F(Usage, WithoutConsentNothingIsSentAndPendingFilesGo) {
    SetUrl(url_);
    SetConsent(0);
    SetReply("200\n1");
    WriteBytes(Path(kEarlierRun), kEarlierRunText);
    WriteBytes(Path("UserPinData.csv"), "\"RMUSE\"\n");
    WriteBytes(Path("SendControl.ini"), "[20100915143000.ini]\r\nSentDate=1\r\nSentCount=1\r\n");
    WriteBytes(Path("notes.txt"), "kept");
    tracker_.open_run();
    WaitForWorker();
    // A session of this run is not recorded; the run's own sections are.
    tracker_.set_start_time();
    tracker_.set_conn_code(3);
    tracker_.set_stop_time();
    tracker_.write_session();
    tracker_.close_run();

    EXPECT_EQ(NewRequests().size(), 0u);
    // The whole folder is compared, so this also catches a leftover CSV or control file and not
    // just the earlier INI.
    std::set<std::string> expected = {"notes.txt", StrExt::ToUtf8(tracker_.session_file())};
    EXPECT_EQ(Files(folder_), expected);
    std::string ini = ReadBytes(folder_ + u"\\" + tracker_.session_file());
    EXPECT_EQ(ini.find("Session-"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[CVR_OPEN]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[CVR_CLOSE]"), std::string::npos) << ini;
}

TEST_F(Usage, TheFourRowWritersEachWriteTheirLines) {
    WriteBytes(Path(kEarlierRun), kEarlierRunText);
    WriteBytes(Path("only open and close.ini"),
               "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=800*600\r\n"
               "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n");
    const std::string csv = ExpectedCsv();
    const std::string header = csv.substr(0, csv.find('\n') + 1);
    std::vector<std::string> rows;
    // Cuts the CSV after the header into lines that keep their line feed, so that they can be
    // compared with file contents directly. This relies on the last row also ending in a line
    // feed. The rows are then 0 Open, 1 Start, 2 Stop and 3 Close.
    for (size_t at = header.size(); at < csv.size();) {
        const size_t end = csv.find('\n', at) + 1;
        rows.push_back(csv.substr(at, end - at));
        at = end;
    }
    ASSERT_EQ(rows.size(), 4u);
    tracking::MachineFacts noMachineId = TestFacts();
    noMachineId.macs.clear();
    const std::u16string ini = Path(kEarlierRun);
    const std::u16string empty = Path("only open and close.ini");
    // The std::function puts the free functions and the tracker's own method behind one signature.
    // The lambdas hold ini, empty and noMachineId by reference, so those have to outlive the
    // table.
    const struct {
        const char* name;
        std::function<bool(HANDLE)> write;
        bool ok;
        std::string lines;
    } cases[] = {
        {"GetUserPingLogHead", [](HANDLE f) { return GetUserPingLogHead(f, TestFacts()); }, true,
         header},
        {"GetUserPingLogHead without a machine id",
         [&](HANDLE f) { return GetUserPingLogHead(f, noMachineId); }, false, ""},
        {"GetUserPingLogEntry_AppHead",
         [&](HANDLE f) { return GetUserPingLogEntry_AppHead(f, ini); }, true, rows[0]},
        {"WriteUserPingLogEntry_Session",
         [&](HANDLE f) { return tracker_.WriteUserPingLogEntry_Session(f, ini); }, true,
         rows[1] + rows[2]},
        {"WriteUserPingLogEntry_Session without sessions",
         [&](HANDLE f) { return tracker_.WriteUserPingLogEntry_Session(f, empty); }, true, ""},
        {"GetUserPingLogEntry_AppTail",
         [&](HANDLE f) { return GetUserPingLogEntry_AppTail(f, ini); }, true, rows[3]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string out = Path("rows.csv");
        // CREATE_ALWAYS empties rows.csv for every case, so the text read back is what this one
        // writer produced. For the writers expected to add nothing, that has to be an empty file.
        HANDLE file = CreateFileW(W(out), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(c.write(file), c.ok);
        CloseHandle(file);
        EXPECT_EQ(ReadBytes(out), c.lines);
    }
    // A handle that cannot be written: each row writer says so.
    HANDLE readOnly = CreateFileW(W(ini), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    // The facts and the INI are the ones that succeeded above, so a false result can only come
    // from the failed write.
    EXPECT_FALSE(GetUserPingLogHead(readOnly, TestFacts()));
    EXPECT_FALSE(GetUserPingLogEntry_AppHead(readOnly, ini));
    EXPECT_FALSE(tracker_.WriteUserPingLogEntry_Session(readOnly, ini));
    EXPECT_FALSE(GetUserPingLogEntry_AppTail(readOnly, ini));
    CloseHandle(readOnly);
}

TEST_F(Usage, WithoutAnUploadAddressEarlierRunsDoNotPileUp) {
    // The default: no upload address. Each run finds the last run's records and removes them.
    WriteBytes(Path(kEarlierRun), kEarlierRunText);
    WriteBytes(Path("UserPinData.csv"), "\"RMUSE\"\n");
    WriteBytes(Path("SendControl.ini"), "[20100915143000.ini]\r\nSentDate=1\r\nSentCount=1\r\n");
    WriteBytes(Path("notes.txt"), "kept");
    std::u16string lastRun;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        tracker_.open_run();
        WaitForWorker();
        tracker_.close_run();
        // From the second round on, the INI of the round before has to be gone as well: the folder
        // holds the unrelated file and the current run's INI, however many runs there were.
        std::set<std::string> expected = {"notes.txt", StrExt::ToUtf8(tracker_.session_file())};
        EXPECT_EQ(Files(folder_), expected);
        EXPECT_EQ(NewRequests().size(), 0u);
        // The next run starts a second later: a session INI of its own.
        lastRun = tracker_.session_file();
        // The name is made from the time in whole seconds, so two quick rounds would share one INI
        // and there would be no earlier run to remove. The loop waits until a new name comes up.
        while (MakeSessionFileName() == lastRun) {
            Sleep(100);
        }
    }
}

// Nobody listens at the address, so no upload succeeds and the INIs would gather. The folder gets
// three more than kMaxPendingSessionInis allows and the oldest three must go: with a limit of 5,
// for example, seconds 00 to 07 are written and 03 to 07 stay.
TEST_F(Usage, ASilentServerLeavesOnlyTheNewestEarlierRuns) {
    SetUrl(refusedUrl_);
    std::set<std::string> expected;
    for (int second = 0; second < int(tracking::kMaxPendingSessionInis) + 3; ++second) {
        char name[32];
        // The two-digit second keeps the order of the names the same as the order of the times.
        wsprintfA(name, "201009151430%02d.ini", second);
        WriteBytes(Path(name), kEarlierRunText);
        if (second >= 3) {
            expected.insert(name);
        }
    }
    // Gives the oldest run, one of the three to be dropped, a used-up count, to see that its
    // section is removed along with its INI.
    WriteBytes(Path("SendControl.ini"), "[20100915143000.ini]\r\nSentDate=1\r\nSentCount=3\r\n");
    tracker_.open_run();
    WaitForWorker();
    // Read before close_run, after which this run's own INI would be in the folder too, and that
    // is not in the expected set. The control file and the CSV may be left by the failed attempts,
    // so they are taken out of the comparison.
    std::set<std::string> files = Files(folder_);
    files.erase("SendControl.ini");
    files.erase("UserPinData.csv");
    EXPECT_EQ(files, expected);
    EXPECT_EQ(int(GetPrivateProfileIntW(L"20100915143000.ini", L"SentCount", -1,
                                        W(Path("SendControl.ini")))),
              -1)
        << "a removed run's limit goes with it";
    tracker_.close_run();
}

// Records three sessions: one with only a connection code, one with a resolution and an exit code,
// and one with neither. It then checks the file byte for byte against one rebuilt through the
// tracking functions.
TEST_F(Usage, TheSessionIniAsTheSessionLoopWritesIt) {
    // No upload address: the upload is off, this run's records are kept.
    tracker_.open_run();
    WaitForWorker();
    tracker_.set_start_time();
    tracker_.set_conn_code(3);
    tracker_.set_stop_time();
    tracker_.write_session();
    tracker_.set_start_time();
    tracker_.set_server_resolution(1280, 1024);
    tracker_.set_exit_code(9);
    tracker_.set_stop_time();
    tracker_.write_session();
    tracker_.set_start_time();  // no code: both stay "0" (the last session's do not leak)
    tracker_.set_stop_time();
    tracker_.write_session();
    tracker_.close_run();

    const std::u16string name = tracker_.session_file();
    EXPECT_TRUE(tracking::IsSessionIniName(name)) << StrExt::ToUtf8(name);
    const std::string bytes = ReadBytes(folder_ + u"\\" + name);
    IniDocument read = ParseIni(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Three sessions plus CVR_OPEN and CVR_CLOSE. It is an ASSERT because the checks below make
    // sense only with all five.
    ASSERT_EQ(read.sections.size(), 5u) << bytes;
    const std::regex time("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    // An absent key gives "<missing>", which does not match the time pattern, so it fails a check
    // instead of passing unseen.
    auto value = [&](const char16_t* section, const char16_t* key) {
        return StrExt::ToUtf8(tracking::IniValue(read, section, key).value_or(u"<missing>"));
    };
    for (const char16_t* section : {u"Session-0", u"Session-1", u"Session-2"}) {
        EXPECT_TRUE(std::regex_match(value(section, u"StartTime"), time)) << bytes;
        EXPECT_TRUE(std::regex_match(value(section, u"StopTime"), time)) << bytes;
    }
    EXPECT_TRUE(std::regex_match(value(u"CVR_OPEN", u"OpenTime"), time)) << bytes;
    EXPECT_TRUE(std::regex_match(value(u"CVR_CLOSE", u"CloseTime"), time)) << bytes;

    // Rebuilt from the times read back, the file is the writes in their order.
    IniDocument expected;
    // The pairs are connection code and exit code, one for each session. They show that
    // write_session starts the next session afresh: the 3 of the first is back to 0 in the second,
    // and the 9 of the second in the third.
    const std::pair<const char*, const char*> codes[] = {{"3", "0"}, {"0", "9"}, {"0", "0"}};
    const char* servResv[] = {"", "1280*1024", ""};
    for (int n = 0; n < 3; ++n) {
        const std::u16string section = u"Session-" + StrExt::FromUtf8(std::to_string(n));
        tracking::SessionValues values;
        values.startTime = StrExt::FromUtf8(value(section.c_str(), u"StartTime"));
        values.connCode = StrExt::FromUtf8(codes[n].first);
        values.servResv = StrExt::FromUtf8(servResv[n]);
        values.stopTime = StrExt::FromUtf8(value(section.c_str(), u"StopTime"));
        values.exitCode = StrExt::FromUtf8(codes[n].second);
        tracking::ApplyWrites(expected, tracking::SessionSectionWrites(n, values));
    }
    // The open record holds the size of the primary screen as width*height, so the expected text
    // has to ask the system for it.
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    tracking::ApplyWrites(
        expected, tracking::OpenCloseWrites(
                      StrExt::FromUtf8(value(u"CVR_OPEN", u"OpenTime")),
                      StrExt::FromUtf8(std::to_string(width) + "*" + std::to_string(height)),
                      StrExt::FromUtf8(value(u"CVR_CLOSE", u"CloseTime"))));
    // The times were copied from the file itself, so a difference here lies in the other values,
    // in the order of sections and keys, or in the line ends.
    EXPECT_EQ(bytes, tracking::IniText(expected));
}

TEST(UsageFacts, TheMachineFactsAreSensible) {
    tracking::MachineFacts facts = GatherMachineFacts();
    // The processor's vendor string from CPUID is 12 characters long, as "GenuineIntel" is.
    EXPECT_EQ(facts.vendor.size(), 12u);
    EXPECT_GT(facts.clockHz, 100000000LL);
    EXPECT_TRUE(
        std::regex_match(StrExt::ToUtf8(facts.windowsVersion), std::regex("\\d+\\.\\d+[ws]")))
        << StrExt::ToUtf8(facts.windowsVersion);
    EXPECT_EQ(StrExt::ToUtf8(facts.systemWidth), "64");
    EXPECT_TRUE(std::regex_match(StrExt::ToUtf8(facts.locale), std::regex("[0-9a-f]+")));
    EXPECT_TRUE(std::regex_match(StrExt::ToUtf8(facts.time),
                                 std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")));
}

TEST(UsageFolders, TreesLocalesAndTheUser) {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    WCHAR name[64];
    wsprintfW(name, L"cvr tree %u", GetCurrentProcessId());
    const std::u16string source = StrExt::FromWide(temp) + StrExt::FromWide(name);
    const std::u16string copy = source + u" copy";
    CreateDirectoryW(W(source), nullptr);
    CreateDirectoryW(W(source + u"\\inner"), nullptr);
    WriteBytes(source + u"\\a.txt", "a");
    WriteBytes(source + u"\\inner\\b.txt", "b");
    WriteBytes(source + u"\\.hidden", "h");
    // Windows refuses to delete a read-only file, so the delete of the source below passes only if
    // DeleteFolderTree deals with that attribute.
    SetFileAttributesW(W(source + u"\\a.txt"), FILE_ATTRIBUTE_READONLY);

    CopyFolderTree(source, copy);
    EXPECT_EQ(ReadBytes(copy + u"\\a.txt"), "a");
    EXPECT_EQ(ReadBytes(copy + u"\\inner\\b.txt"), "b");
    EXPECT_FALSE(Exists(copy + u"\\.hidden"));
    // The copy vanishes completely because ".hidden" was not copied into it; the source keeps that
    // file and so its folder.
    DeleteFolderTree(copy);
    EXPECT_FALSE(Exists(copy));
    DeleteFolderTree(source);  // ".hidden" is left, so the folder stays with it
    EXPECT_FALSE(Exists(source + u"\\a.txt"));
    EXPECT_FALSE(Exists(source + u"\\inner"));
    EXPECT_TRUE(Exists(source + u"\\.hidden"));
    DeleteFileW(W(source + u"\\.hidden"));
    RemoveDirectoryW(W(source));
    DeleteFolderTree(source);  // a missing folder: nothing

    // Language identifiers: 0x0409 is English in the United States and 0x0407 is German in
    // Germany, which splits into the language "de" and the country "DE".
    EXPECT_EQ(StrExt::ToUtf8(GetLocaleName(0x0409)), "en-US");
    EXPECT_EQ(StrExt::ToUtf8(GetLocaleLanguageCode(0x0407)), "de");
    EXPECT_EQ(StrExt::ToUtf8(GetLocaleCountryCode(0x0407)), "DE");
    std::u16string sid;
    ASSERT_TRUE(GetProcessUserSid(&sid));
    EXPECT_EQ(StrExt::ToUtf8(sid).substr(0, 6), "S-1-5-");
    const std::u16string common = GetCommonAppDataFolder();
    EXPECT_TRUE(Exists(common)) << StrExt::ToUtf8(common);
    EXPECT_EQ(StrExt::ToUtf8(common.substr(common.find_last_of(u'\\') + 1)),
              "Corvane Remote Client");
}

// A link at `path` to `target` (outside the tree). Wine makes neither junctions nor symbolic
// links (CreateSymbolicLinkW succeeds and makes nothing); a Unix symbolic link to a folder in the
// drive's folder is what it lists as a reparse point (and a folder). False when the entry is not
// listed as a reparse point.
bool MakeLink(const std::u16string& path, const std::u16string& target, bool folder) {
    // The result of the API call is not enough, so the entry is looked up too, and the Unix link
    // is made if it is not there. The last check asks how the system lists the entry. A false
    // return can therefore leave a link on disk, which the caller has to remove.
    const DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (!CreateSymbolicLinkW(W(path), W(target), flags) ||
        GetFileAttributesW(W(path)) == INVALID_FILE_ATTRIBUTES) {
        char* unixPath = wine_get_unix_file_name(W(path));
        char* unixTarget = wine_get_unix_file_name(W(target));
        // symlink takes the target first and the new link second, the reverse of
        // CreateSymbolicLinkW. Both names come from the process heap and are freed there, whether
        // or not the link was made.
        const bool made = unixPath && unixTarget && symlink(unixTarget, unixPath) == 0;
        HeapFree(GetProcessHeap(), 0, unixPath);
        HeapFree(GetProcessHeap(), 0, unixTarget);
        if (!made) {
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(W(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a link made by MakeLink, not what it leads to.
void RemoveLink(const std::u16string& path) {
    // unlink works on the Unix name and takes away the link itself, for a link to a folder as well
    // as to a file.
    char* unixPath = wine_get_unix_file_name(W(path));
    ASSERT_NE(unixPath, nullptr);
    ASSERT_EQ(unlink(unixPath), 0) << unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
}

// Neither the copy nor the delete may pass through a link. Each row builds a tree beside a folder
// called outside, puts one link between them, and checks that nothing from outside is copied and
// nothing in it is deleted.
TEST(UsageFolders, TheWalkStaysInsideItsTree) {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    WCHAR name[64];
    wsprintfW(name, L"cvr links %u", GetCurrentProcessId());
    const std::u16string base = StrExt::FromWide(temp) + StrExt::FromWide(name);
    const std::u16string outside = base + u"\\outside";
    const std::u16string tree = base + u"\\tree";
    const std::u16string copy = base + u"\\copy";
    struct Row {
        const char* name;
        const char16_t* link;    // below the tree
        const char16_t* target;  // outside it
        bool folder;
    };
    // A junction and a folder's symbolic link both lead to a folder; Wine makes both the same
    // way.
    const Row rows[] = {
        {"a junction", u"\\junction", u"\\outside", true},
        {"a symbolic link to a folder", u"\\inner\\folder link", u"\\outside", true},
        {"a symbolic link to a file", u"\\file link", u"\\outside\\kept.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row ends with the base folder deleted, so the whole layout is built anew each
        // time.
        CreateDirectoryW(W(base), nullptr);
        CreateDirectoryW(W(outside), nullptr);
        CreateDirectoryW(W(outside + u"\\deeper"), nullptr);
        WriteBytes(outside + u"\\kept.txt", "kept");
        WriteBytes(outside + u"\\deeper\\kept too.txt", "kept");
        CreateDirectoryW(W(tree), nullptr);
        CreateDirectoryW(W(tree + u"\\inner"), nullptr);
        WriteBytes(tree + u"\\inner\\b.txt", "b");
        const bool made = MakeLink(tree + row.link, base + row.target, row.folder);
        if (!made && !row.folder) {
            // Wine lists a Unix link to a file as the file itself (no reparse point): a link
            // to a file that a walk could recognise cannot be made there.
            RemoveLink(tree + row.link);
            DeleteFolderTree(base);
            // Printed by hand because GTEST_SKIP would leave the whole test, while continue gives
            // up only this row.
            std::printf("[  SKIPPED ] %s: the system lists no file link as a link\n", row.name);
            continue;
        }
        ASSERT_TRUE(made) << "no link could be made";

        CopyFolderTree(tree, copy);
        EXPECT_EQ(ReadBytes(copy + u"\\inner\\b.txt"), "b");
        EXPECT_FALSE(Exists(copy + row.link)) << "the copy followed the link";
        DeleteFolderTree(copy);
        EXPECT_FALSE(Exists(copy));

        // The link is still in place during this delete: b.txt has to go, and both files outside,
        // one of them a folder deeper, have to stay.
        DeleteFolderTree(tree);
        EXPECT_EQ(ReadBytes(outside + u"\\kept.txt"), "kept") << "the delete followed the link";
        EXPECT_EQ(ReadBytes(outside + u"\\deeper\\kept too.txt"), "kept");
        EXPECT_FALSE(Exists(tree + u"\\inner\\b.txt"));
        // The link stays, and with it the folders that hold it.
        EXPECT_TRUE(GetFileAttributesW(W(tree + row.link)) & FILE_ATTRIBUTE_REPARSE_POINT);

        // With the link gone nothing holds the folders back, so a second delete must remove the
        // tree entirely.
        RemoveLink(tree + row.link);
        DeleteFolderTree(tree);
        EXPECT_FALSE(Exists(tree));
        DeleteFolderTree(base);
        // An ASSERT, since a base folder left over would carry this row's files into the next one.
        ASSERT_FALSE(Exists(base));
    }
}

}  // namespace
