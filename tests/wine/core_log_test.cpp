// The session log's file sink: heads, levels, the debug switch, the wrap, concurrency.
#include "wine_gtest.h"

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "core/log.h"
#include "test_files.h"
#include "test_text.h"

namespace {

// Gives each test a folder, a log path in it and a manager without sinks; a test calls Open() when
// its switch file, if any, is in place.
class LogFile : public testing::Test {
protected:
    void SetUp() override {
        WCHAR suffix[32];
        wsprintfW(suffix, L"cvrlog%u_%u", GetCurrentProcessId(), counter_++);
        folder_ = TempFolder() + U(suffix);
        ASSERT_TRUE(CreateDirectoryW(W(folder_), nullptr));
        path_ = folder_ + u"\\20240101000000_win_client.txt";
    }
    void TearDown() override {
        // The sink holds the file open, so it has to go before the file and its folder can be
        // deleted.
        manager_.RemoveAll();
        DeleteFileW(W(path_));
        DeleteFileW(W(folder_ + u"\\debug.mvx"));
        RemoveDirectoryW(W(folder_));
    }
    // Creates an empty file: for the debug switch only its presence matters, not its content.
    void Touch(const std::u16string& path) {
        HANDLE file = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    // Reads the file while the sink still has it open.
    std::string Contents() { return ReadWholeFile(path_); }
    // Splits at CR LF and demands that nothing is left over, so a line without its end fails the
    // test. For "a\r\nb\r\n" `start` goes 0, 3, 6 and stops at the size, 6. An empty file gives no
    // lines.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::string text = Contents();
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end - start));
        }
        EXPECT_EQ(start, text.size()) << "the file ends inside a line";
        return lines;
    }
    void Open() {
        // The name goes into the head of the lines, where the patterns below expect it as
        // [win_clie].
        manager_.SetName();
        ASSERT_EQ(manager_.AddFileLogger(W(path_)), 0);
    }

    static unsigned counter_;
    std::u16string folder_;
    std::u16string path_;
    CLogManager manager_;
};
unsigned LogFile::counter_ = 0;

TEST_F(LogFile, WritesHeadedLinesAndSkipsDebugWithoutTheSwitch) {
    Open();
    EXPECT_EQ(manager_.Print(1, "(%s) g_exitCode: [%d]", "Session::Loop", 21), 0);
    manager_.Print(3, "(%s) hidden", "Session::Loop");
    manager_.Print(4, "(%s) timing", "Session::Loop");
    std::vector<std::string> lines = Lines();
    // Level 3 is dropped without the switch, while level 4 is written. Their heads differ: level 1
    // carries a date and time, level 4 a number of ten digits, a dot and three digits.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("<1>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                             "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[win_clie\\]:"
                             "\\(Session::Loop\\) g_exitCode: \\[21\\]")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("<4> [0-9]{10}\\.[0-9]{3} \\[win_clie\\]:\\(Session::Loop\\) timing")))
        << lines[1];
}

TEST_F(LogFile, DebugLinesOnlyWhenTheSwitchLayBesideTheLogAtOpen) {
    Open();
    Touch(folder_ + u"\\debug.mvx");  // too late for this run
    manager_.Print(3, "(%s) late", "T");
    EXPECT_TRUE(Lines().empty());
    manager_.RemoveAll();

    ASSERT_EQ(manager_.AddFileLogger(W(path_)), 0);  // truncates and finds the switch
    manager_.Print(3, "(%s) debug", "T");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 3), "<3>");
}

TEST_F(LogFile, DebugSwitchIsFoundInAFolderWhoseNameIsNotAnsi) {
    // A euro sign, an accented letter and a Chinese character do not fit together in a Western
    // ANSI code page, so a path converted to one would miss the switch file.
    std::u16string folder = folder_ + u"\\\u20ac\u00e9\u4e2d";
    ASSERT_TRUE(CreateDirectoryW(W(folder), nullptr));
    Touch(folder + u"\\debug.mvx");
    std::u16string path = folder + u"\\log.txt";
    CLogManager manager;
    manager.SetName();
    ASSERT_EQ(manager.AddFileLogger(W(path)), 0);
    manager.Print(3, "(%s) debug", "T");
    manager.RemoveAll();
    HANDLE file =
        CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The only line printed is a level 3 one, so any content proves that the switch was found.
    EXPECT_GT(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);
    DeleteFileW(W(path));
    DeleteFileW(W(folder + u"\\debug.mvx"));
    RemoveDirectoryW(W(folder));
}

TEST_F(LogFile, WrapsToTheStartAfterOneMebibyteKeepingTheOldTail) {
    Open();
    // The filler's length and the rounds of 64 belong together. The size is checked only after a
    // whole round, and the test needs that round to end on the very line that passes 1 MiB.
    // Further lines in the round would already land at the start, and WRAPPED would come after
    // them. Check this before changing either number.
    std::string filler(990, 'f');
    int lines_written = 0;
    while (Contents().size() <= 0x100000) {
        for (int i = 0; i < 64; ++i, ++lines_written) {
            manager_.Print(1, "%06d %s", lines_written, filler.c_str());
        }
        // Ends the test if the file never grows past the limit.
        ASSERT_LT(lines_written, 5000);
    }
    // The file grew just beyond 1 MiB and then the position went back to the start.
    std::string before = Contents();
    manager_.Print(1, "WRAPPED");
    std::string after = Contents();
    // An equal size shows that the line replaced old bytes and was not appended.
    ASSERT_EQ(after.size(), before.size());
    size_t first_end = after.find("\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_NE(after.substr(0, first_end).find(":WRAPPED"), std::string::npos);
    // The new line is shorter than the one it overwrites, so the rest of that old line follows it
    // directly. From there on every byte must be as before.
    EXPECT_EQ(after.substr(first_end + 2), before.substr(first_end + 2));
}

TEST_F(LogFile, AMessageThatIsNotUtf8DoesNotSilenceLaterLines) {
    Open();
    // Neither 0xFF nor 0xFE can occur in UTF-8; each one becomes a question mark and the text
    // around them stays.
    manager_.Print(1, "bad \xff\xfe byte");
    manager_.Print(1, "next");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(":bad ?? byte"), std::string::npos);
    EXPECT_NE(lines[1].find(":next"), std::string::npos);
}

TEST_F(LogFile, LongMessageIsCutAndStillEndsItsLine) {
    Open();
    std::string text(5000, 'L');
    manager_.Print(1, "%s", text.c_str());
    manager_.Print(1, "after");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Lines() has removed the CR LF, so this is the length of the head and the cut message without
    // the line end.
    EXPECT_EQ(lines[0].size(), size_t(cvr::kLogLineCapacity - 1));
}

struct PrintJob {
    CLogManager* manager;
    int id;
};

// Each thread prints 300 numbered lines; the closing dashes let the pattern below notice a line
// that was cut or mixed with another.
DWORD WINAPI PrintMany(void* param) {
    auto* job = static_cast<PrintJob*>(param);
    for (int i = 0; i < 300; ++i) {
        job->manager->Print(1, "(%s) worker %d line %03d %s", "Worker::Run", job->id, i,
                            "-----------------------------------------------");
    }
    return 0;
}

TEST_F(LogFile, ConcurrentPrintsGiveWholeLines) {
    Open();
    PrintJob jobs[4];
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        jobs[i] = {&manager_, i};
        threads[i] = CreateThread(nullptr, 0, PrintMany, &jobs[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    // Waits for all four threads, which use `jobs` and the manager until they end. Their 1200
    // lines of roughly 110 bytes stay far below 1 MiB, so no line is lost to the wrap.
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, 30000), WAIT_OBJECT_0);
    for (HANDLE h : threads) {
        CloseHandle(h);
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1200u);
    std::regex whole(".* \\[win_clie\\]:\\(Worker::Run\\) worker [0-3] line [0-9]{3} -{47}");
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

TEST_F(LogFile, ASinkThatCannotOpenIsNotAdded) {
    manager_.SetName();
    std::u16string bad = folder_ + u"\\no such folder\\log.txt";
    // The sink cannot create a file in a missing folder and the manager stays without sinks;
    // printing to no sink still returns 0.
    EXPECT_EQ(manager_.AddFileLogger(W(bad)), -1);
    EXPECT_EQ(manager_.Print(1, "nowhere"), 0);
}

TEST(LogManager, NameKeepsEightCharacters) {
    CLogManager manager;
    manager.SetName();
    EXPECT_STREQ(manager.Name(), "win_clie");
}

}  // namespace
