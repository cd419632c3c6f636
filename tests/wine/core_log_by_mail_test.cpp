// The log hand-off: the stamped copy of the session log, and the log sender started from beside
// this program (a recording stand-in, see core_log_by_mail_test.sh) with "-u" and "-t", whatever
// the current directory.
#include "wine_gtest.h"
#include "test_text.h"

#include <windows.h>

#include <string>

#include "core/log_by_mail.h"
#include "core/str_ext.h"
#include "test_files.h"

namespace {

// Waits (bounded) for the stand-in's record to hold `lines` lines.
std::string WaitForRecord(const std::u16string& path, size_t lines) {
    std::string text;
    for (int i = 0; i < 1200; ++i) {
        // The sender is another process and may be halfway through its record, so the file is read
        // afresh each time and line ends are counted: a last line without its line feed does not
        // count yet.
        text = ReadFileText(path);
        size_t count = 0;
        for (char c : text) {
            count += c == '\n';
        }
        if (count >= lines) {
            return text;
        }
        Sleep(50);
    }
    // Marks the test as failed but does not end it; the caller goes on with the partial text.
    ADD_FAILURE() << "the log sender recorded nothing within 60 s: " << text;
    return text;
}

class LogByMail : public testing::Test {
protected:
    void SetUp() override {
        program_ = GetProgramPath();
        size_t slash = program_.find_last_of(u'\\');
        ASSERT_NE(slash, std::u16string::npos);
        programFolder_ = program_.substr(0, slash);
        record_ = programFolder_ + u"\\recorded.txt";
        // A record left by an earlier run would satisfy WaitForRecord at once.
        DeleteFileW(W(record_));
        WCHAR temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        WCHAR name[64];
        wsprintfW(name, L"cvr handoff %u", GetCurrentProcessId());
        base_ = StrExt::FromWide(temp) + StrExt::FromWide(name);
        ASSERT_TRUE(CreateDirectoryW(W(base_), nullptr));
        appData_ = base_ + u"\\Corvane Remote Client";
        elsewhere_ = base_ + u"\\elsewhere";
        ASSERT_TRUE(CreateDirectoryW(W(appData_), nullptr));
        ASSERT_TRUE(CreateDirectoryW(W(elsewhere_), nullptr));
        sessionLog_ = base_ + u"\\session.txt";
    }
    void TearDown() override {
        // Windows does not remove a folder that is a process's current directory, so the test
        // steps out of `elsewhere_` first.
        SetCurrentDirectoryW(W(programFolder_));
        DeleteFileW(W(sessionLog_));
        // This name follows from kMoment. If the moment changes, the name must change too, or the
        // copy stays and keeps its folders from being removed.
        DeleteFileW(W(appData_ + u"\\[cvrc-winlog] 2010-09-15_14-30-00.log"));
        RemoveDirectoryW(W(appData_));
        RemoveDirectoryW(W(elsewhere_));
        RemoveDirectoryW(W(base_));
        DeleteFileW(W(record_));
    }
    // The session log, held open for writing as the running log is.
    HANDLE OpenSessionLog(const char* text) {
        // The caller keeps the handle open while the log is copied; the share flags are what let
        // another handle read the file meanwhile. The caller also closes it.
        HANDLE file = CreateFileW(W(sessionLog_), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, text, lstrlenA(text), &written, nullptr);
        return file;
    }

    std::u16string program_, programFolder_, record_, base_, appData_, elsewhere_, sessionLog_;
};

// The third field is the day of the week: 3 is Wednesday and 15 is the day. The 250 milliseconds
// do not appear in the stamp.
const SYSTEMTIME kMoment = {2010, 9, 3, 15, 14, 30, 0, 250};

TEST_F(LogByMail, CopiesTheLogAndStartsTheSenderBesideTheProgram) {
    HANDLE log = OpenSessionLog("<1> first\r\n");
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    // No sender lies in this folder, so a start relative to the current directory would fail.
    ASSERT_TRUE(SetCurrentDirectoryW(W(elsewhere_)));

    CLogByMail mail(sessionLog_, appData_, kMoment);
    EXPECT_TRUE(mail.Copied());
    EXPECT_EQ(StrExt::ToUtf8(mail.TimeStamp()), "2010-09-15_14-30-00");
    EXPECT_EQ(StrExt::ToUtf8(mail.CopyPath()),
              StrExt::ToUtf8(appData_ + u"\\[cvrc-winlog] 2010-09-15_14-30-00.log"));
    EXPECT_EQ(ReadFileText(mail.CopyPath()), "<1> first\r\n");

    ASSERT_EQ(mail.Send(u"0123456789abcdef0123456789abcdef"), 0);
    std::string record = WaitForRecord(record_, 2);
    std::string sender = StrExt::ToUtf8(programFolder_ + u"\\CvrSendLog.exe");
    EXPECT_EQ(record.substr(0, record.find('\n')),
              "cmd=\"" + sender +
                  "\" -u \"0123456789abcdef0123456789abcdef\" -t \"2010-09-15_14-30-00\"");

    // A second press within the same second replaces the copy; an empty identity stays one
    // argument.
    DWORD written = 0;
    // The handle is still open and its position is behind the first line, so these 12 bytes are
    // appended.
    WriteFile(log, "<1> second\r\n", 12, &written, nullptr);
    // Without this the wait below would return the first sender's record.
    DeleteFileW(W(record_));
    CLogByMail again(sessionLog_, appData_, kMoment);
    EXPECT_EQ(ReadFileText(again.CopyPath()), "<1> first\r\n<1> second\r\n");
    // If the empty value were left out, the sender would see "-t" where the identity belongs.
    ASSERT_EQ(again.Send(u""), 0);
    record = WaitForRecord(record_, 2);
    EXPECT_EQ(record.substr(0, record.find('\n')),
              "cmd=\"" + sender + "\" -u \"\" -t \"2010-09-15_14-30-00\"");
    CloseHandle(log);
}

TEST_F(LogByMail, MissingSessionLogStillStartsTheSender) {
    // The copy fails, yet Send must still return 0 and pass on the stamp.
    CLogByMail mail(base_ + u"\\no such log.txt", appData_, kMoment);
    EXPECT_FALSE(mail.Copied());
    ASSERT_EQ(mail.Send(u"ab"), 0);
    std::string record = WaitForRecord(record_, 2);
    EXPECT_NE(record.find("-u \"ab\" -t \"2010-09-15_14-30-00\""), std::string::npos) << record;
}

TEST(LogByMailCommandLine, QuotesEveryArgument) {
    // The program path holds a space, so without quotes it would split into two arguments.
    EXPECT_EQ(StrExt::ToUtf8(CLogByMail::CommandLine(u"C:\\Program Files\\C\\CvrSendLog.exe", u"",
                                                     u"2010-09-15_14-30-00")),
              "\"C:\\Program Files\\C\\CvrSendLog.exe\" -u \"\" -t \"2010-09-15_14-30-00\"");
}

}  // namespace
