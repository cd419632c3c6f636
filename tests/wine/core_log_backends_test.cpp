// The log library's other back ends: the compressed log file (with a folder in its path and
// across a buffer switch), the plain file mode's rotation, the log-server pipe (opened twice),
// a sink's lock after its holder was ended, sessions.
#include "wine_gtest.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/log_backends.h"
#include "core/portable/log_pack.h"
#include "core/str_ext.h"
#include "core/thread.h"

namespace {

// The callers here use the pointer within the same full expression, so a string built in the
// argument lives long enough. Do not store the result of a call on a temporary.
const WCHAR* W(const std::u16string& text) {
    return StrExt::AsWide(text);
}

// Gives each test its own folder, named from the process id and a counter, so that parallel runs
// and successive tests do not meet each other's logs.
class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        WCHAR temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        WCHAR name[64];
        wsprintfW(name, L"cvr backends %u_%u", GetCurrentProcessId(), counter_++);
        // GetTempPathW returns a path that ends in a backslash, so the name is appended without
        // one.
        folder_ = StrExt::FromWide(temp) + StrExt::FromWide(name);
        ASSERT_TRUE(CreateDirectoryW(W(folder_), nullptr));
    }
    void TearDown() override {
        // Deleting a name that does not exist just fails, so one list serves all tests.
        // RemoveDirectoryW only removes an empty folder: a test that writes another file name must
        // add it here.
        for (const char16_t* name :
             {u"CvLog.txt", u"CvLog.txt.bak", u"plain.txt", u"plain.txt.bak", u"debug.mvx"}) {
            DeleteFileW(W(folder_ + u"\\" + name));
        }
        RemoveDirectoryW(W(folder_));
    }
    // Shares reading and writing, so a file that a log still holds open for writing can be read. A
    // file that cannot be opened gives the same empty result as an empty one.
    std::vector<uint8_t> Read(const std::u16string& path) {
        std::vector<uint8_t> bytes;
        HANDLE file = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return bytes;
        }
        char chunk[65536];
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with zero bytes, which is why the count is
        // tested as well.
        while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        CloseHandle(file);
        return bytes;
    }
    // Pads with dots so that the line is exactly `width` bytes with its CR LF, which lets the
    // tests compute file sizes. Line(7, 20) is 11 characters of text, 7 dots and the 2 end bytes.
    // A width below the text's length would cut the number.
    static std::string Line(int number, size_t width) {
        std::string line = "<1> line " + std::to_string(number) + " ";
        line.resize(width - 2, '.');
        return line + "\r\n";
    }
    static unsigned counter_;
    std::u16string folder_;
};
unsigned TempFolder::counter_ = 0;

TEST_F(TempFolder, CompressedLogKeepsTheOlderBufferAndReadsBack) {
    const std::u16string path = folder_ + u"\\CvLog.txt";
    const int kLines = 1200;  // 1000-byte lines: the 1 MiB buffer switches after 1048 of them
    // Collects the same bytes the log is given. 1200 lines make 1,200,000 bytes, so 152 lines fall
    // after the switch and the comparison needs both buffers in the right order.
    std::string expected;
    {
        CLogBackendFile log(CLogBackendFile::Mode::kMemory);
        ASSERT_EQ(log.SetPath(W(path)), 0);
        EXPECT_EQ(StrExt::ToUtf8(log.BackupPath()), StrExt::ToUtf8(path + u".bak"));
        for (int i = 0; i < kLines; ++i) {
            std::string line = Line(i, 1000);
            ASSERT_EQ(log.Write(line.c_str()), 0);
            expected += line;
        }
        EXPECT_EQ(log.LineCount(), kLines);
    }  // closing writes the buffers out

    std::vector<uint8_t> file = Read(path);
    ASSERT_GT(file.size(), cvr::kLogPackHead);
    // Every line starts with this text, so finding it in the raw bytes would mean that lines were
    // stored as they are.
    EXPECT_EQ(std::string(file.begin(), file.end()).find("<1> line"), std::string::npos)
        << "the file is compressed";
    std::string text;
    ASSERT_TRUE(cvr::UnpackLog(path, file, 4 << 20, &text));
    EXPECT_EQ(text, expected) << "lines from before the buffer switch are kept";

    // A new back end on the same file takes the lines up again and goes on counting.
    CLogBackendFile again(CLogBackendFile::Mode::kMemory);
    ASSERT_EQ(again.SetPath(W(path)), 0);
    EXPECT_EQ(again.LineCount(), kLines);
    ASSERT_EQ(again.Write(Line(kLines, 40).c_str()), 0);
    again.Close();
    ASSERT_TRUE(cvr::UnpackLog(path, Read(path), 4 << 20, &text));
    // The new line is 40 bytes wide, so the last 40 bytes of the unpacked text must be exactly
    // that line, placed after the old ones.
    EXPECT_EQ(text.substr(text.size() - 40), Line(kLines, 40));
    EXPECT_EQ(cvr::CountLogMarks(text.data(), text.size()), kLines + 1);
}

TEST_F(TempFolder, CompressedLogRefusesAnOversizedLineAndIgnoresABrokenFile) {
    const std::u16string path = folder_ + u"\\CvLog.txt";
    HANDLE junk = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(junk, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 38 is the length of the text without its terminator.
    WriteFile(junk, "not a log file at all, just some bytes", 38, &written, nullptr);
    CloseHandle(junk);

    CLogBackendFile log(CLogBackendFile::Mode::kMemory);
    // Unreadable content is no error for SetPath: the log starts with a count of 0, and the check
    // at the end shows that none of the junk is kept.
    ASSERT_EQ(log.SetPath(W(path)), 0);
    EXPECT_EQ(log.LineCount(), 0);
    // One byte more than a whole buffer can never fit. The write is refused with -1, and the
    // following line shows that the refusal leaves the log usable.
    std::string huge(CLogBackendFile::kBufferSize + 1, 'x');
    EXPECT_EQ(log.Write(huge.c_str()), -1);
    EXPECT_EQ(log.Write("<1> fine\r\n"), 0);
    log.Close();
    std::string text;
    ASSERT_TRUE(cvr::UnpackLog(path, Read(path), 1 << 20, &text));
    EXPECT_EQ(text, "<1> fine\r\n");
}

TEST_F(TempFolder, RotationMovesTheFileToItsBackup) {
    const std::u16string path = folder_ + u"\\plain.txt";
    {
        CLogBackendFile log(CLogBackendFile::Mode::kFile);
        ASSERT_EQ(log.SetPath(W(path)), 0);
        for (int i = 0; i < 4990; ++i) {
            ASSERT_EQ(log.Write(Line(i, 20).c_str()), 0);
        }
        ASSERT_EQ(log.Write("no head\r\n"), 0);  // counted as written, not when read back
    }
    CLogBackendFile log(CLogBackendFile::Mode::kFile);
    ASSERT_EQ(log.SetPath(W(path)), 0);
    // Opening an existing file counts its lines anew from their heads. The file holds 4991 lines,
    // but the one without a head is left out, so 9 more writes reach 4999 and the tenth reaches
    // 5000.
    EXPECT_EQ(log.LineCount(), 4990);
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(log.Write(Line(i, 20).c_str()), 0);
    }
    EXPECT_EQ(log.LineCount(), 4999);
    EXPECT_EQ(GetFileAttributesW(W(path + u".bak")), INVALID_FILE_ATTRIBUTES);
    // The write that reaches 5000 also does the move: the count is 0 straight afterwards and the
    // line itself is in the backup.
    ASSERT_EQ(log.Write(Line(9, 20).c_str()), 0);  // the 5000th line
    EXPECT_EQ(log.LineCount(), 0);
    // 4990 + 10 lines of 20 bytes and the 9 bytes of the headless line, 100,009 in all: the
    // uncounted line moves along with the rest.
    EXPECT_EQ(Read(path + u".bak").size(), 5000u * 20 + 9);
    ASSERT_EQ(log.Write(Line(10, 20).c_str()), 0);
    log.Close();
    // Only the line written after the move is here, so a fresh file was begun.
    EXPECT_EQ(Read(path).size(), 20u);
}

// A log server: one pipe instance in message mode; a thread reads messages until the client
// goes away or `stop` is set.
struct PipeServer {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE connected = nullptr;
    std::vector<std::string> messages;
    CRITICAL_SECTION lock;

    static DWORD WINAPI Run(void* arg) {
        auto* self = static_cast<PipeServer*>(arg);
        // A client may connect between the creation of the pipe and this call. ConnectNamedPipe
        // then returns FALSE with ERROR_PIPE_CONNECTED, which is a good connection.
        BOOL ok = ConnectNamedPipe(self->pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        // Set after a failed connect too, so that the waiting test goes on at once.
        SetEvent(self->connected);
        if (!ok) {
            return 1;
        }
        char buffer[4096];
        DWORD got = 0;
        // In message read mode one ReadFile returns one message, so each entry in `messages` is
        // one write by the client. A message over 4096 bytes makes ReadFile return FALSE and ends
        // the loop, as does a broken or disconnected pipe.
        while (ReadFile(self->pipe, buffer, sizeof(buffer), &got, nullptr)) {
            EnterCriticalSection(&self->lock);
            self->messages.emplace_back(buffer, got);
            LeaveCriticalSection(&self->lock);
        }
        return 0;
    }
};

TEST_F(TempFolder, ServerLoggerSendsOneMessagePerLineUntilTheServerGoes) {
    // Has to run before the pipe below is created, since Open would find a server otherwise.
    CServerLogger absent("pipetest");
    EXPECT_EQ(absent.Open(W(folder_ + u"\\x.txt")), -1);  // twelve attempts, no server
    EXPECT_FALSE(absent.IsReady());

    PipeServer server;
    InitializeCriticalSection(&server.lock);
    server.pipe = CreateNamedPipeW(L"\\\\.\\pipe\\ORVALogPipe", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
    server.connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, PipeServer::Run, &server, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    // The switch file must lie beside the path given to Open before Open is called; the level 3
    // line below is expected to arrive.
    HANDLE debug = CreateFileW(W(folder_ + u"\\debug.mvx"), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
    CloseHandle(debug);
    // Handed to the manager and not deleted here. The pointer is not used after RemoveAll.
    auto* logger = new CServerLogger("pipetest");
    ASSERT_EQ(logger->Open(W(folder_ + u"\\x.txt")), 0);
    ASSERT_EQ(WaitForSingleObject(server.connected, 30000), WAIT_OBJECT_0);
    CLogManager manager;
    manager.AddLogger(logger);
    manager.Print(1, "first %d", 1);
    manager.Print(3, "debug line");
    manager.Print(4, "timing line");  // SITEnable is not set

    // The server goes away: the next line reports it and later lines are dropped.
    for (int i = 0; i < 6000 && server.messages.size() < 2; ++i) {
        Sleep(5);
    }
    // Disconnecting discards data the server has not read, so both messages have to be in before
    // this. It also makes the thread's pending ReadFile fail, which ends the thread.
    DisconnectNamedPipe(server.pipe);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    manager.Print(1, "after the server");
    EXPECT_FALSE(logger->IsReady());
    manager.Print(1, "dropped");
    manager.RemoveAll();

    // Exactly two: the level 4 line and both lines printed after the disconnect must be absent.
    ASSERT_EQ(server.messages.size(), 2u);
    const std::string& first = server.messages[0];
    ASSERT_GE(first.size(), 3u);
    // The length 9 is given because the literal holds a zero byte: 7 characters, the line feed and
    // the terminator, which is sent as part of the message.
    EXPECT_EQ(first.substr(first.size() - 9), std::string("first 1\n\0", 9));
    EXPECT_NE(server.messages[1].find("debug line\n"), std::string::npos);
    CloseHandle(thread);
    CloseHandle(server.pipe);
    CloseHandle(server.connected);
    DeleteCriticalSection(&server.lock);
}

TEST_F(TempFolder, ServerLoggerOpenedAgainClosesItsFirstConnection) {
    // Allows two instances, but only this one exists at the first Open. The second is created
    // afterwards, so each Open has one free instance to connect to. A client can connect without a
    // ConnectNamedPipe call, so no server thread is needed.
    HANDLE first = CreateNamedPipeW(L"\\\\.\\pipe\\ORVALogPipe", PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 2, 4096,
                                    4096, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    CServerLogger logger("pipetest");
    ASSERT_EQ(logger.Open(nullptr), 0);
    HANDLE second = CreateNamedPipeW(L"\\\\.\\pipe\\ORVALogPipe", PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 2, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_EQ(logger.Open(nullptr), 0);

    // The first instance sees its client gone; the second one is the logger's.
    DWORD available = 0;
    // Peeking tests the connection without waiting for data. On the server's end it fails with
    // ERROR_BROKEN_PIPE once the client has closed its handle.
    EXPECT_FALSE(PeekNamedPipe(first, nullptr, 0, nullptr, &available, nullptr))
        << "the first connection is still open";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(PeekNamedPipe(second, nullptr, 0, nullptr, &available, nullptr));
    CloseHandle(first);
    CloseHandle(second);
}

// A worker that logs without a pause until it is ended forcibly.
class LoggingWorker : public thread {
public:
    explicit LoggingWorker(CLogManager* manager) : manager_(manager) {}
    ~LoggingWorker() override { request_stop(); }
    // Raised after Print has returned, so a value of 50 means 50 finished calls.
    volatile LONG lines = 0;

protected:
    void run() override {
        while (!is_stopping()) {
            manager_->Print(1, "(worker) line %d of a worker that is ended any moment", int(lines));
            InterlockedIncrement(&lines);
        }
    }

private:
    CLogManager* manager_;
};

// Carries the manager to a second thread that prints one line. A lock that is never released then
// shows up as a timed-out wait instead of hanging the test itself.
struct PrintCall {
    CLogManager* manager;
    static DWORD WINAPI Run(void* arg) {
        static_cast<PrintCall*>(arg)->manager->Print(1, "(shutdown) after the worker");
        return 0;
    }
};

TEST_F(TempFolder, AWorkerEndedInsideTheLogDoesNotBlockIt) {
    CLogManager manager;
    ASSERT_EQ(manager.AddFileLogger(W(folder_ + u"\\plain.txt")), 0);
    // Where the kill lands is a matter of chance, so one round could miss the lock. All rounds
    // share one manager, so the log has to recover each time.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        LoggingWorker worker(&manager);
        ASSERT_TRUE(worker.start());
        // Waits until the worker is well into its loop; a kill before its first line would prove
        // nothing about the lock.
        for (int i = 0; i < 2000 && worker.lines < 50; ++i) {
            Sleep(1);
        }
        ASSERT_GE(worker.lines, 50) << "the worker does not log";
        worker.kill();  // most of its time is spent inside the sink's lock
        PrintCall call{&manager};
        HANDLE printer = CreateThread(nullptr, 0, PrintCall::Run, &call, 0, nullptr);
        ASSERT_NE(printer, nullptr);
        const DWORD waited = WaitForSingleObject(printer, 30000);
        CloseHandle(printer);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the log is still locked by the ended worker";
    }
    manager.RemoveAll();
}

TEST(Sessions, OwnSessionAndImpersonation) {
    DWORD expected = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &expected));
    EXPECT_EQ(GetProcessSessionId(GetCurrentProcessId()), expected);
    // Stands for an id without a process; the answer for a failed lookup is 0xFFFFFFFF, not
    // session 0, which is a real session.
    EXPECT_EQ(GetProcessSessionId(0xFFFFFFF0), 0xFFFFFFFFu);
    {
        CImpersonateUser user;
        EXPECT_EQ(user.GetSessionId(), expected);
        // Reverts by hand, so the destructor then runs on an object that no longer impersonates.
        user.Revert();
        EXPECT_FALSE(user.IsImpersonating());
    }
    // Afterwards this thread runs as itself again.
    HANDLE token = nullptr;
    // A thread has a token of its own only while it impersonates, so the failure to open one is
    // the wanted result.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
}

}  // namespace
