// CvrSendLog as a whole: its command line and exit codes, the mail handed to Simple MAPI (a
// recording MAPI32.DLL beside the program) and the mailto: fallback (a recording handler for
// the scheme). Run by sendlog_program_test.sh, which prepares both.
#include "wine_gtest.h"
#include "test_text.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/str_ext.h"
#include "sendlog/mail_send.h"
#include "test_files.h"

namespace {

const char kStamp[] = "2010-09-15_14-30-00";
const char kRecipient[] = "cvrc-log@corvane.com";

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // standard output
    std::string mapi;    // what MAPI32.DLL was handed ("" when it was not called)
    std::string mailto;  // what the mailto: handler was started with ("" when it was not)
};

class SendLog : public testing::Test {
protected:
    void SetUp() override {
        withMapi_ = Env(L"CVR_SENDLOG_WITH_MAPI");
        plain_ = Env(L"CVR_SENDLOG_PLAIN");
        work_ = Env(L"CVR_SENDLOG_WORK");
        ASSERT_FALSE(withMapi_.empty() || plain_.empty() || work_.empty())
            << "run through sendlog_program_test.sh";
    }

    // Runs the program with `args` (already quoted as needed); MAPISendMail returns `mapiResult`.
    RunResult Start(const std::u16string& program, const std::u16string& args, int mapiResult) {
        RunResult run;
        // A file of its own per run: the mail handler a run starts may still hold the previous
        // run's output open (it inherits the program's standard handles).
        static int runs = 0;
        WCHAR name[32];
        wsprintfW(name, L"\\out%d.txt", ++runs);
        const std::u16string out = work_ + U(name);
        const std::u16string mapi = work_ + u"\\mapi.txt";
        const std::u16string mailto = work_ + u"\\mailto.txt";
        for (const auto* path : {&out, &mapi, &mailto}) {
            DeleteFileW(W(*path));
        }
        SetEnvironmentVariableW(L"CVR_MAPI_RECORD", W(mapi));
        SetEnvironmentVariableW(L"CVR_RECORD_FILE", W(mailto));
        WCHAR number[16];
        wsprintfW(number, L"%d", mapiResult);
        SetEnvironmentVariableW(L"CVR_MAPI_RESULT", number);

        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE output = CreateFileW(W(out), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                    0, nullptr);
        EXPECT_NE(output, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::u16string command = u"\"" + program + u"\" " + args;
        std::vector<WCHAR> line(command.begin(), command.end());
        line.push_back(0);
        PROCESS_INFORMATION process = {};
        BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
        CloseHandle(output);
        EXPECT_TRUE(started) << GetLastError();
        if (!started) {
            return run;
        }
        if (WaitForSingleObject(process.hProcess, 180000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &run.exitCode);
        } else {
            TerminateProcess(process.hProcess, 1);
            ADD_FAILURE() << "CvrSendLog did not end within 180 s";
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        run.output = ReadFileText(out);
        run.mapi = ReadFileText(mapi);
        // ShellExecute starts the handler and returns: wait (bounded) for its record.
        if (run.output.find("opened the mailto: link") != std::string::npos) {
            for (int i = 0; i < 1200 && run.mailto.empty(); ++i) {
                run.mailto = ReadFileText(mailto);
                if (run.mailto.empty()) {
                    Sleep(50);
                }
            }
        }
        return run;
    }

    static std::string Field(const std::string& record, const std::string& key) {
        size_t at = record.find("\n" + key + "=");
        if (record.compare(0, key.size() + 1, key + "=") == 0) {
            at = 0;
        } else if (at == std::string::npos) {
            return "<missing " + key + ">";
        } else {
            at += 1;
        }
        size_t end = record.find('\n', at);
        return record.substr(at + key.size() + 1, end - at - key.size() - 1);
    }

    std::u16string withMapi_, plain_, work_;
};

TEST_F(SendLog, BadCommandLinesPrintTheUsageAndEndWithOne) {
    const char16_t* cases[] = {
        u"-x -u id -t 2010-09-15_14-30-00",
        u"-u -x -t 2010-09-15_14-30-00",  // a value is examined as an option of its own too
        u"-U id -t 2010-09-15_14-30-00",
    };
    for (const char16_t* args : cases) {
        SCOPED_TRACE(StrExt::ToUtf8(args));
        RunResult run = Start(withMapi_, args, 0);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_NE(run.output.find("Usage: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(" [-u UUID] [-t timestamp string]\n"), std::string::npos);
        EXPECT_EQ(run.output.find("Email:"), std::string::npos);
        EXPECT_EQ(run.mapi, "");
    }
}

// The time stamp names the log copy's file: one that is not a real date and time is refused
// with a line that says why, and no report is made.
TEST_F(SendLog, TimeStampsThatAreNoDateAndTimeAreRefused) {
    const struct {
        const char16_t* args;
        const char* line;
    } cases[] = {
        {u"-u id -t 2026-13-45_99-99-99",
         "Time stamp \"2026-13-45_99-99-99\" refused: there is no month 13.\n"},
        {u"-u id -t ..\\..\\x",
         "Time stamp \"..\\..\\x\" refused: it is not of the form YYYY-MM-DD_hh-mm-ss.\n"},
        {u"-t 2023-02-29_10-00-00",
         "Time stamp \"2023-02-29_10-00-00\" refused: month 2 of 2023 has no day 29.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StrExt::ToUtf8(c.args));
        RunResult run = Start(withMapi_, c.args, 0);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Usage: "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Email:"), std::string::npos) << run.output;
        EXPECT_EQ(run.mapi, "");
    }
}

// Without a time stamp (none given, or an empty one) there is no log copy to attach: the report
// goes all the same, without an attachment, and says so.
TEST_F(SendLog, WithoutATimeStampTheReportGoesWithoutALog) {
    for (const char16_t* args : {u"-u 0123456789abcdef0123456789abcdef",
                                 u"-u 0123456789abcdef0123456789abcdef -t \"\"", u"-t"}) {
        SCOPED_TRACE(StrExt::ToUtf8(args));
        RunResult run = Start(withMapi_, args, 0);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(run.output.find("Usage: "), std::string::npos) << run.output;
        ASSERT_FALSE(run.mapi.empty()) << run.output;
        EXPECT_EQ(Field(run.mapi, "files"), "0");
        EXPECT_EQ(Field(run.mapi, "file"), "<missing file>");
        const std::string note = Field(run.mapi, "note");
        const std::string last =
            "\\n[Log]: none attached (the report was started without a log time stamp)\\n";
        ASSERT_GE(note.size(), last.size()) << note;
        EXPECT_EQ(note.substr(note.size() - last.size()), last) << note;
        EXPECT_NE(run.output.find("Log:     none: no time stamp was given\n"), std::string::npos)
            << run.output;
    }
}

TEST_F(SendLog, MailForSimpleMapi) {
    for (int result : {0, 1, 3}) {
        SCOPED_TRACE(result);
        RunResult run =
            Start(withMapi_, u"-t 2010-09-15_14-30-00 -u 0123456789abcdef0123456789abcdef", result);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.output.find("MAPI fail"), std::string::npos) << run.output;
        EXPECT_EQ(run.mailto, "");
        ASSERT_FALSE(run.mapi.empty()) << run.output;
        // The run says which mail program it asked and what that answered.
        const char* answer = result == 0   ? "it took the report\n"
                             : result == 1 ? "the report was cancelled there\n"
                                           : "it could not log on\n";
        EXPECT_NE(run.output.find(std::string("MAPI32.DLL: ") + answer), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("Mail:    asked the mail program behind "), std::string::npos)
            << run.output;

        EXPECT_EQ(Field(run.mapi, "flags"), "9");
        EXPECT_EQ(Field(run.mapi, "subject"), "[cvrc-winlog] 2010/09/15 14:30:00");
        EXPECT_EQ(Field(run.mapi, "recipients"), "1");
        EXPECT_EQ(Field(run.mapi, "recip"), std::string("1|") + kRecipient + "|" + kRecipient);
        EXPECT_EQ(Field(run.mapi, "files"), "1");
        std::string file = Field(run.mapi, "file");
        std::string name = std::string("[cvrc-winlog] ") + kStamp + ".log";
        EXPECT_EQ(file.substr(0, 11), "4294967295|");
        EXPECT_NE(file.find("\\Corvane Remote Client\\" + name + "|" + name), std::string::npos)
            << file;

        std::string note = Field(run.mapi, "note");
        const std::string head =
            "[Problem description]:\\nPlease describe the problem you encountered here...\\n";
        EXPECT_EQ(note.substr(0, head.size()), head);
        EXPECT_NE(note.find("\\nNote that this log system is only to help Corvane gather log "
                            "information for experimental features.\\nFor regular function "
                            "problems, please visit "),
                  std::string::npos);
        EXPECT_NE(note.find("\\n[Bug SN]: 0123456789abcdef0123456789abcdef\\n"
                            "[Software Version]: 1.0.0.0\\n[CPU]: "),
                  std::string::npos)
            << note;
        EXPECT_NE(note.find("\\n[RAM]: "), std::string::npos);
        EXPECT_NE(note.find("\\n[OS]: "), std::string::npos);
        EXPECT_NE(note.find("\\n[Location]: "), std::string::npos);
        EXPECT_EQ(note.substr(note.size() - 2), "\\n");

        EXPECT_NE(run.output.find(std::string("Email:   ") + kRecipient + "\n"), std::string::npos);
        EXPECT_NE(run.output.find("Subject: [cvrc-winlog] 2010/09/15 14:30:00\n"),
                  std::string::npos);
        EXPECT_NE(run.output.find("Log:     "), std::string::npos);
        EXPECT_NE(run.output.find("Body:    [Problem description]:\n"), std::string::npos);
    }
}

TEST_F(SendLog, IdentityOptionsAsTheClientPassesThem) {
    // An empty identity, and "-u" as the last argument: an empty bug serial number.
    for (const char16_t* args : {u"-u \"\" -t 2010-09-15_14-30-00", u"-t 2010-09-15_14-30-00 -u"}) {
        RunResult run = Start(withMapi_, args, 0);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_NE(Field(run.mapi, "note").find("\\n[Bug SN]: \\n"), std::string::npos) << run.mapi;
    }
    // The client's own start with an empty identity: "-u" directly followed by "-t". "-t" is
    // the identity and, examined as an option too, sets the stamp.
    RunResult run = Start(withMapi_, u"-u -t 2010-09-15_14-30-00", 0);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Field(run.mapi, "subject"), "[cvrc-winlog] 2010/09/15 14:30:00");
    EXPECT_NE(Field(run.mapi, "note").find("\\n[Bug SN]: -t\\n"), std::string::npos) << run.mapi;
}

void ExpectMailtoLink(const RunResult& run) {
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(run.output.find("MAPI fail, use mailto\n"), std::string::npos) << run.output;
    // The handler the run names is the one registered for mailto: links.
    const size_t named = run.output.find("Mail:    opened the mailto: link with \"");
    EXPECT_NE(named, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("recorder.exe\" \"%1\" (a link carries no attachment)\n", named),
              std::string::npos)
        << run.output;
    ASSERT_FALSE(run.mailto.empty()) << "the mailto: handler was not started";
    std::string cmd = run.mailto.substr(0, run.mailto.find('\n'));
    size_t at = cmd.find("mailto:");
    ASSERT_NE(at, std::string::npos) << cmd;
    std::string url = cmd.substr(at);
    if (!url.empty() && url.back() == '"') {
        url.pop_back();
    }
    const std::string head = std::string("mailto:") + kRecipient +
                             "?subject=%5Bcvrc-winlog%5D%202010%2F09%2F15%2014%3A30%3A00"
                             "&body=%5BProblem%20description%5D%3A%0D%0A";
    EXPECT_EQ(url.substr(0, head.size()), head);
    EXPECT_NE(url.find("%0D%0A%5BBug%20SN%5D%3A%20a%26b%3Dc%0D%0A"), std::string::npos) << url;
    EXPECT_EQ(url.substr(url.size() - 6), "%0D%0A");
    EXPECT_EQ(url.find_first_of(" \"#"), std::string::npos) << url;
    EXPECT_EQ(url.find('&', url.find("&body=") + 1), std::string::npos) << url;
}

TEST_F(SendLog, MailtoWhenTheMailClientFails) {
    for (int result : {2, 26}) {
        SCOPED_TRACE(result);
        RunResult run = Start(withMapi_, u"-u a&b=c -t 2010-09-15_14-30-00", result);
        EXPECT_FALSE(run.mapi.empty());
        EXPECT_NE(
            run.output.find("MAPI32.DLL: it failed (MAPI error " + std::to_string(result) + ")\n"),
            std::string::npos)
            << run.output;
        ExpectMailtoLink(run);
    }
}

TEST_F(SendLog, MailtoWithoutMapi) {
    // No MAPI32.DLL beside the program, and Wine's own one switched off for it
    // (sendlog_program_test.sh).
    RunResult run = Start(plain_, u"-u a&b=c -t 2010-09-15_14-30-00", 0);
    EXPECT_EQ(run.mapi, "");
    EXPECT_NE(run.output.find("Mail:    no MAPI mail program (MAPI32.DLL was not found)\n"),
              std::string::npos)
        << run.output;
    ExpectMailtoLink(run);
}

// A registry text value set for the life of the object, the old one put back after.
class ScopedRegistryText {
public:
    ScopedRegistryText(HKEY root, const WCHAR* key, const WCHAR* value, const std::u16string& text)
        : root_(root), key_(key), value_(value) {
        HKEY k = nullptr;
        if (RegCreateKeyExW(root_, key_, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS) {
            return;
        }
        DWORD size = sizeof(old_) - sizeof(WCHAR);
        had_ = RegQueryValueExW(k, value_, nullptr, nullptr, reinterpret_cast<BYTE*>(old_),
                                &size) == ERROR_SUCCESS;
        set_ = RegSetValueExW(k, value_, 0, REG_SZ, reinterpret_cast<const BYTE*>(W(text)),
                              DWORD((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
        RegCloseKey(k);
    }
    ~ScopedRegistryText() {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root_, key_, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) {
            return;
        }
        if (had_) {
            RegSetValueExW(k, value_, 0, REG_SZ, reinterpret_cast<const BYTE*>(old_),
                           DWORD((lstrlenW(old_) + 1) * sizeof(WCHAR)));
        } else {
            RegDeleteValueW(k, value_);
        }
        RegCloseKey(k);
    }
    bool set() const { return set_; }

private:
    HKEY root_;
    const WCHAR* key_;
    const WCHAR* value_;
    WCHAR old_[1024] = {};
    bool had_ = false;
    bool set_ = false;
};

// The log copy the client leaves for the report: the program's log path for the stamp.
std::u16string ClientLogPath() {
    WCHAR folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return U(folder) + u"\\Corvane Remote Client\\[cvrc-winlog] " + StrExt::Utf8ToUtf16(kStamp) +
           u".log";
}

// Wine's own MAPI32.DLL and mail client hand the report to the desktop's mail program (the
// first one winebrowser's list names that the system has), and Wine's handler of mailto: links
// hands links there too. With none on the desktop, the run says so and does not claim the
// report was taken; the attachment line says whether the log copy is there.
TEST_F(SendLog, WithoutAMailProgramOnTheDesktopTheRunSaysSo) {
    ScopedRegistryText mailers(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Mailers",
                               u"cvr-no-such-mailer,/nonexistent/cvr-mailer");
    ScopedRegistryText handler(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr,
                               u"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"");
    ASSERT_TRUE(mailers.set() && handler.set());
    DeleteFileW(W(ClientLogPath()));
    RunResult run = Start(Env(L"CVR_SENDLOG_WINE"), u"-u a -t 2010-09-15_14-30-00", 0);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(run.output.find("Attach:  nothing: there is no file at the log path above\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("it took the report"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Mail:    no mail program: the mail program \""), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("winemapi.dll) behind "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the desktop has none (cvr-no-such-mailer, /nonexistent/cvr-mailer: "
                              "not found); nothing was sent\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("MAPI fail, use mailto\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("winebrowser.exe\" \"%1\", the handler of mailto: links, hands them "
                              "to the desktop's mail program, and the desktop has none"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.mapi, "");
}

TEST_F(SendLog, WinesOwnMailClientHandsTheReportToTheDesktopsMailProgram) {
    const std::string mailer = getenv("CVR_DESKTOP_MAILER") ? getenv("CVR_DESKTOP_MAILER") : "";
    ASSERT_FALSE(mailer.empty()) << "run through sendlog_program_test.sh";
    ScopedRegistryText mailers(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Mailers",
                               u"cvr-no-such-mailer," + StrExt::Utf8ToUtf16(mailer));
    ASSERT_TRUE(mailers.set());
    // The client's log copy is there this time.
    const std::u16string log = ClientLogPath();
    const std::u16string folder = log.substr(0, log.find_last_of(u'\\'));
    CreateDirectoryW(W(folder), nullptr);
    HANDLE file = CreateFileW(W(log), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "twelve bytes", 12, &written, nullptr);
    CloseHandle(file);
    const std::string record = mailer.substr(0, mailer.rfind('/')) + "/mailer.txt";
    std::u16string recordPath = u"Z:" + StrExt::Utf8ToUtf16(record);
    for (char16_t& c : recordPath) {
        c = c == u'/' ? u'\\' : c;
    }
    DeleteFileW(W(recordPath));

    RunResult run = Start(Env(L"CVR_SENDLOG_WINE"), u"-u a -t 2010-09-15_14-30-00", 0);
    DeleteFileW(W(log));
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(run.output.find("Attach:  the log file above (12 bytes)\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("winemapi.dll) behind "), std::string::npos) << run.output;
    EXPECT_NE(
        run.output.find(", which hands mail to the desktop's " + mailer + ": it took the report\n"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("MAPI fail"), std::string::npos) << run.output;
    // The desktop's mail program was started with the report as a mailto: link (bounded:
    // winebrowser starts it after the program has ended).
    std::string got;
    for (int i = 0; i < 1200 && got.find("mailto:") == std::string::npos; ++i) {
        got = ReadFileText(recordPath);
        if (got.find("mailto:") == std::string::npos) {
            Sleep(50);
        }
    }
    EXPECT_NE(got.find("mailto:"), std::string::npos)
        << "the desktop's mail program was not started";
    EXPECT_NE(got.find(kRecipient), std::string::npos) << got;
}

TEST(SendLogPaths, AttachmentPathsOutsideTheAnsiCodePageUseTheShortPath) {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A user name the ANSI code page cannot carry (Cyrillic and CJK).
    const std::u16string folder = StrExt::FromWide(temp) + u"\u042e\u0437\u0435\u0440 \u65e5\u672c";
    const std::u16string path = folder + u"\\[cvrc-winlog] 2010-09-15_14-30-00.log";
    CreateDirectoryW(W(folder), nullptr);
    HANDLE file = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    const std::string ansi = AnsiPath(path);
    EXPECT_EQ(ansi.find('?'), std::string::npos) << ansi;
    // The short form names the same file, and the ANSI functions open it.
    HANDLE opened = CreateFileA(ansi.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    EXPECT_NE(opened, INVALID_HANDLE_VALUE) << ansi;
    if (opened != INVALID_HANDLE_VALUE) {
        CloseHandle(opened);
    }
    // A path the code page carries stays as it is.
    const std::u16string plain = StrExt::FromWide(temp) + u"plain [log].log";
    EXPECT_EQ(AnsiPath(plain), StrExt::ToAnsi(plain));

    DeleteFileW(W(path));
    RemoveDirectoryW(W(folder));
}

}  // namespace
