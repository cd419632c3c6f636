// The usage records: session INI writes and text, the CSV rows and header, the daily limit, the
// multipart body and the reply verdict, as golden bytes and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/portable/string_helpers.h"
#include "tests/native/refused_digests.h"
#include "tracking/portable/usage_records.h"

using namespace tracking;

namespace {

std::string U8(const std::u16string& text) {
    return StrExt::Utf16ToUtf8(text);
}

std::u16string U16(const std::string& text) {
    return StrExt::Utf8ToUtf16(text);
}

// The length goes along with the pointer, so the parser gets the exact bytes of the text and needs
// no terminating zero.
IniDocument Parse(const std::string& text) {
    return ParseIni(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Joins the pieces in file order: the open row, the session rows, then the close row. In the INI
// text the open and close sections both come after the sessions, so the order of the rows comes
// from these calls and not from the order of the sections.
std::string Csv(const IniDocument& ini) {
    std::u16string text = CsvOpenRow(ini);
    for (const auto& row : CsvSessionRows(ini)) {
        text += row;
    }
    return U8(text + CsvCloseRow(ini));
}

// The arguments stand in the order in which a session section lists its keys: start time,
// connection code, server resolution, stop time, exit code. All five have the same type, so a
// swapped pair would still compile.
SessionValues Session(const char* start, const char* conn, const char* serv, const char* stop,
                      const char* exit) {
    SessionValues values;
    values.startTime = U16(start);
    values.connCode = U16(conn);
    values.servResv = U16(serv);
    values.stopTime = U16(stop);
    values.exitCode = U16(exit);
    return values;
}

// Replays a run in the order of its writes: session sections first, the open and close sections
// together at the end. That is why [CVR_OPEN] follows [Session-1] in the expected text, and why an
// aborted run has neither of the two closing sections but keeps the sessions written before.
TEST(UsageRecords, SessionIniGoldenBytes) {
    struct Case {
        const char* name;
        std::vector<SessionValues> sessions;  // written one after the other, numbered 0, 1 ...
        bool closed;                          // the run reached its end
        // Read together with the value below. A missing choice still records sessions even with
        // value 0, an unreadable one records none even with value 1, and a value that was read
        // decides by itself: 1 records, 0 does not.
        ConsentRead consent;
        uint32_t value;
        const char* ini;
    };
    const Case cases[] = {
        {"a run without sessions",
         {},
         true,
         ConsentRead::kValue,
         1,
         "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
         "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n"},
        {"two sessions, the first could not connect",
         {Session("2010-09-15 14:31:00", "3", "", "2010-09-15 14:31:05", "0"),
          Session("2010-09-15 14:32:00", "0", "1280*1024", "2010-09-15 14:40:00", "9")},
         true,
         ConsentRead::kMissing,
         0,
         "[Session-0]\r\nStartTime=2010-09-15 14:31:00\r\nConnCode=3\r\nServResv=\r\n"
         "StopTime=2010-09-15 14:31:05\r\nExitCdoe=0\r\n"
         "[Session-1]\r\nStartTime=2010-09-15 14:32:00\r\nConnCode=0\r\n"
         "ServResv=1280*1024\r\nStopTime=2010-09-15 14:40:00\r\nExitCdoe=9\r\n"
         "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
         "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n"},
        {"an aborted run keeps its sessions",
         {Session("2010-09-15 14:31:00", "0", "800*600", "2010-09-15 14:35:00", "0")},
         false,
         ConsentRead::kValue,
         1,
         "[Session-0]\r\nStartTime=2010-09-15 14:31:00\r\nConnCode=0\r\nServResv=800*600\r\n"
         "StopTime=2010-09-15 14:35:00\r\nExitCdoe=0\r\n"},
        {"usage tracking 0: only the run's own sections",
         {Session("2010-09-15 14:31:00", "0", "800*600", "2010-09-15 14:35:00", "0")},
         true,
         ConsentRead::kValue,
         0,
         "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
         "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n"},
        {"an unreadable choice counts as 0",
         {Session("2010-09-15 14:31:00", "0", "800*600", "2010-09-15 14:35:00", "0")},
         true,
         ConsentRead::kUnreadable,
         1,
         "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
         "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument ini;
        int number = 0;
        for (const SessionValues& values : c.sessions) {
            // Consent is asked for before each session and guards the session sections alone. With
            // consent refused, a closed run still gets its open and close sections.
            if (UsageAllowed(c.consent, c.value)) {
                // The number goes up only when a section is written, so numbering starts at 0 and
                // has no gaps.
                ApplyWrites(ini, SessionSectionWrites(number++, values));
            }
        }
        // Both sections come from one call at the end of the run, with the opening time handed in
        // then. A run that does not get here leaves neither of them.
        if (c.closed) {
            ApplyWrites(
                ini, OpenCloseWrites(u"2010-09-15 14:30:00", u"1920*1080", u"2010-09-15 15:00:00"));
        }
        EXPECT_EQ(IniText(ini), c.ini);
    }
}

// Every session gets the same values here, so only its number can keep the sections apart. If two
// shared a name, the count would fall below 30.
TEST(UsageRecords, ManySessionsKeepTheirOwnSections) {
    // Numbered by a counter: the 30th session does not overwrite an earlier one.
    IniDocument ini;
    for (int n = 0; n < 30; ++n) {
        ApplyWrites(ini, SessionSectionWrites(n, Session("s", "0", "", "t", "0")));
    }
    EXPECT_EQ(CountSessionSections(ini), 30);
    // Sections stay in the order of their first write, so the last one carries the highest number,
    // 29 when counting from 0.
    EXPECT_EQ(ini.sections.back().name, u"Session-29");
    // Each session yields two rows, Start and Stop: 30 * 2 = 60.
    EXPECT_EQ(CsvSessionRows(ini).size(), 60u);
}

// Feeds INI text through the parser and compares the finished rows. In a session the connection
// code decides the Start row and the exit code the Stop row, and the code itself is the last
// field: ConnCode 3 gives "Error" and "3", ExitCdoe 0 gives "Success" and "0". The local
// resolution is taken from [CVR_OPEN] and repeated in all rows, so without that section it is
// empty everywhere. A missing time of the run becomes "0", while a missing ConnCode counts as an
// error with an empty code.
TEST(UsageRecords, CsvRowsGoldenBytes) {
    struct Case {
        const char* name;
        const char* ini;
        const char* csv;
    };
    const Case cases[] = {
        {"a run without sessions",
         "[CVR_OPEN]\r\nOpenTime=2010-09-15 14:30:00\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
         "[CVR_CLOSE]\r\nCloseTime=2010-09-15 15:00:00\r\nCloseCode=\r\n",
         "\"CVR\",\"Open\",\"2010-09-15 14:30:00\",\"Success\",\"1920*1080\",\"\",\"\"\n"
         "\"CVR\",\"Close\",\"2010-09-15 15:00:00\",\"Success\",\"1920*1080\",\"\",\"\"\n"},
        {"one session that could not connect, one that failed",
         "[Session-0]\r\nStartTime=A\r\nConnCode=3\r\nServResv=\r\nStopTime=B\r\nExitCdoe=0\r\n"
         "[Session-1]\r\nStartTime=C\r\nConnCode=0\r\nServResv=1280*1024\r\nStopTime=D\r\n"
         "ExitCdoe=9\r\n"
         "[CVR_OPEN]\r\nOpenTime=O\r\nOpenCode=\r\nLocalResv=1920*1080\r\n"
         "[CVR_CLOSE]\r\nCloseTime=Z\r\nCloseCode=\r\n",
         "\"CVR\",\"Open\",\"O\",\"Success\",\"1920*1080\",\"\",\"\"\n"
         "\"Session\",\"Start\",\"A\",\"Error\",\"1920*1080\",\"\",\"3\"\n"
         "\"Session\",\"Stop\",\"B\",\"Success\",\"1920*1080\",\"\",\"0\"\n"
         "\"Session\",\"Start\",\"C\",\"Success\",\"1920*1080\",\"1280*1024\",\"0\"\n"
         "\"Session\",\"Stop\",\"D\",\"Error\",\"1920*1080\",\"1280*1024\",\"9\"\n"
         "\"CVR\",\"Close\",\"Z\",\"Success\",\"1920*1080\",\"\",\"\"\n"},
        {"an aborted run: defaults, and its last sessions are not lost",
         "[Session-0]\r\nStartTime=A\r\nConnCode=0\r\nStopTime=B\r\nExitCdoe=0\r\n"
         "[Session-1]\r\nStartTime=C\r\nStopTime=D\r\nExitCdoe=0\r\n",
         "\"CVR\",\"Open\",\"0\",\"Success\",\"\",\"\",\"\"\n"
         "\"Session\",\"Start\",\"A\",\"Success\",\"\",\"\",\"0\"\n"
         "\"Session\",\"Stop\",\"B\",\"Success\",\"\",\"\",\"0\"\n"
         "\"Session\",\"Start\",\"C\",\"Error\",\"\",\"\",\"\"\n"
         "\"Session\",\"Stop\",\"D\",\"Success\",\"\",\"\",\"0\"\n"
         "\"CVR\",\"Close\",\"0\",\"Success\",\"\",\"\",\"\"\n"},
        {"a value is cut at 31 characters",
         "[Session-0]\r\nStartTime=0123456789012345678901234567890123456789\r\nConnCode=0\r\n"
         "StopTime=B\r\nExitCdoe=0\r\n",
         "\"CVR\",\"Open\",\"0\",\"Success\",\"\",\"\",\"\"\n"
         "\"Session\",\"Start\",\"0123456789012345678901234567890\",\"Success\",\"\",\"\",\"0\"\n"
         "\"Session\",\"Stop\",\"B\",\"Success\",\"\",\"\",\"0\"\n"
         "\"CVR\",\"Close\",\"0\",\"Success\",\"\",\"\",\"\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Csv(Parse(c.ini)), c.csv);
    }
}

TEST(UsageRecords, CsvHeaderGoldenBytes) {
    MachineFacts facts;
    facts.version = u"1.0.0.0";
    facts.macs = u"0011223344AA";
    facts.vendor = u"GenuineIntel";
    facts.family = 6;
    // Expected in the header as whole megahertz: 2993456789 / 1000000 is about 2993.46, written as
    // 2993.
    facts.clockHz = 2993456789LL;
    facts.gpu = u"Adapter \"Pro\" 3D";
    facts.board = u"Board";
    facts.windowsVersion = u"6.1w";
    facts.systemWidth = u"64";
    facts.locale = u"409";
    facts.time = u"2010-09-15 14:30:00";
    std::optional<std::u16string> line = CsvHeaderLine(facts);
    // Stops the test when there is no line, because the comparison below dereferences the
    // optional.
    ASSERT_TRUE(line);
    // The header carries the MD5 digest of the adapter string, not the string itself. The expected
    // digest is worked out with the same helper, so this test checks where it stands in the line,
    // not the hash algorithm.
    const std::string digest = U8(StrExt::Md5HexOfString(u"0011223344AA"));
    // The first three fields and "Win" are not in the facts: the function supplies them. The other
    // fields follow the facts in the order they are set above, and the line ends in a bare \n,
    // unlike the \r\n of the INI text.
    EXPECT_EQ(U8(*line), "\"RMUSE\",\"0001\",\"CVRD00\",\"1.0.0.0\",\"" + digest +
                             "\",\"GenuineIntel\",\"6\",\"2993\",\"Adapter \"Pro\" 3D\",\"Board\","
                             "\"Win\",\"6.1w\",\"64\",\"409\",\"2010-09-15 14:30:00\"\n");
    // An MD5 digest is 16 bytes, so 32 hex digits. This makes sure the expected line was not built
    // around an empty or shortened digest.
    EXPECT_EQ(digest.size(), 32u);

    {
        // No digest of the adapters, no machine id: no header (rather than an empty id).
        RefusedDigests refused;
        // The facts are still the complete ones that gave a line above, so the refused digest
        // alone makes the difference. The refusing object lives to the closing brace, and its one
        // report is counted while it exists.
        EXPECT_FALSE(CsvHeaderLine(facts));
        EXPECT_EQ(RefusedDigests::Reports().size(), 1u);
    }
    facts.macs.clear();  // no machine id: no header
    EXPECT_FALSE(CsvHeaderLine(facts));
}

// A session INI name is exactly 14 digits followed by ".ini" in lower case. Thirteen or fifteen
// digits, a letter among the digits, or anything after the extension rules it out, which keeps
// files such as config.ini apart from the records.
TEST(UsageRecords, SessionIniNames) {
    const std::pair<const char*, bool> cases[] = {
        {"20100915143000.ini", true},
        {"20100915143000.INI", false},
        {"SendControl.ini", false},
        {"config.ini", false},
        {"notes-ini", false},
        {"2010091514300.ini", false},
        {"201009151430000.ini", false},
        {"2010091514300a.ini", false},
        {"20100915143000.ini.bak", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSessionIniName(U16(c.first)), c.second) << c.first;
    }
}

// Returns the session INIs that exceed the number to keep, oldest first. The digits have a fixed
// width and run from year to second, so sorting the names sorts them by time. With four session
// names and keep 2, the names ending in 3000 and 3001 are returned, and 3002 and 3003 stay.
TEST(UsageRecords, OnlyTheNewestPendingSessionInisAreKept) {
    // The names are out of order and mixed with other files on purpose: those neither count
    // towards the limit nor appear in the result, not even with keep 0.
    const std::vector<std::u16string> names = {
        U16("20100915143002.ini"), U16("SendControl.ini"),    U16("20100915143000.ini"),
        U16("notes-ini"),          U16("20100915143003.ini"), U16("20100915143001.ini")};
    struct Case {
        size_t keep;
        std::vector<const char*> beyond;
    };
    const Case cases[] = {
        {0,
         {"20100915143000.ini", "20100915143001.ini", "20100915143002.ini", "20100915143003.ini"}},
        {2, {"20100915143000.ini", "20100915143001.ini"}},
        {4, {}},
        {kMaxPendingSessionInis, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> expected;
        for (const char* name : c.beyond) {
            expected.push_back(U16(name));
        }
        EXPECT_EQ(SessionInisBeyond(names, c.keep), expected) << c.keep;
    }
}

// Up to three attempts fit in a window of 86400 seconds. A window that has run out, or a date
// later than now, resets the count to 0 and allows the attempt. Inside the window a count of 2
// still passes and 3 does not.
TEST(UsageRecords, DailyLimit) {
    const int64_t now = 1300000000;
    // Lies above 2147483647, the largest signed 32-bit value, so a date narrowed to 32 bits would
    // fail these cases.
    const int64_t after2038 = 4102444800LL;  // 2100-01-01
    struct Case {
        const char* name;
        int64_t sentDate;
        int count;
        int64_t now;
        bool attempt;
        bool reset;
        // The count after the decision but before this attempt is added: a stored 2 with the
        // attempt allowed stays 2, a reset gives 0, and a negative count is raised to 0.
        int counted;
    };
    const Case cases[] = {
        {"no section yet", 0, 0, now, true, true, 0},
        {"86399 s after the last attempt, count 2", now - 86399, 2, now, true, false, 2},
        {"86399 s after the last attempt, count 3", now - 86399, 3, now, false, false, 3},
        {"86400 s after the last attempt, count 3", now - 86400, 3, now, true, true, 0},
        {"just now, count 0", now, 0, now, true, false, 0},
        {"a date in the future counts as a reset", now + 10, 3, now, true, true, 0},
        {"after 2038, count 3, same day", after2038 - 5, 3, after2038, false, false, 3},
        {"after 2038, a day later", after2038 - 86400, 3, after2038, true, true, 0},
        {"a negative count reads as 0", now - 5, -4, now, true, false, 0},
        {"a far-past date", INT64_MIN, 3, now, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With INT64_MIN as the stored date, a plain now - sentDate would overflow a signed 64-bit
        // integer, which is undefined behaviour in C++. The far-past case expects an ordinary
        // reset.
        LimitDecision d = DecideAttempt(c.sentDate, c.count, c.now);
        EXPECT_EQ(d.attempt, c.attempt);
        EXPECT_EQ(d.reset, c.reset);
        EXPECT_EQ(d.count, c.counted);
    }
}

// The whole text must be a number that fits in 64 bits; otherwise the result is 0, as for "12x",
// the empty text and the twenty nines. In the daily limit a date of 0 is long past, so an unusable
// entry acts like a missing one and allows an attempt.
TEST(UsageRecords, SentDateIsReadAs64Bits) {
    const std::pair<const char*, int64_t> cases[] = {
        {"1300000000", 1300000000},
        {"4102444800", 4102444800LL},
        {"-5", -5},
        {"", 0},
        {"12x", 0},
        {"99999999999999999999", 0},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSentDate(U16(c.first)), c.second) << c.first;
    }
}

TEST(UsageRecords, MultipartBodyGoldenBytes) {
    const uint8_t data4[8] = {0x8a, 0xbc, 0x01, 0x02, 0x03, 0x04, 0x05, 0xff};
    // The GUID parts are joined as lower-case hex without dashes, each padded to its full width: 8
    // + 4 + 4 + 16 = 32 characters. The padding keeps the leading 0 of 0x0123ABCD and writes 0x01
    // as 01.
    const std::string boundary = BoundaryFromGuid(0x0123ABCD, 0x4567, 0x89EF, data4);
    EXPECT_EQ(boundary, "0123abcd456789ef8abc0102030405ff");

    // Form fields come first, then files. The file content goes in unchanged: its own \n stays,
    // and the \r\n after it belongs to the delimiter that follows.
    std::string body = MultipartBody(boundary, {{"Action", "FileUL"}},
                                     {{"myfile", "UserPinData.csv", "\"a\",\"b\"\n"}});
    EXPECT_EQ(body,
              "--0123abcd456789ef8abc0102030405ff\r\n"
              "Content-Disposition: form-data; name=\"Action\"\r\n"
              "\r\n"
              "FileUL\r\n"
              "--0123abcd456789ef8abc0102030405ff\r\n"
              "Content-Disposition: form-data; name=\"myfile\"; filename=\"UserPinData.csv\"\r\n"
              "\r\n"
              "\"a\",\"b\"\n\r\n"
              "--0123abcd456789ef8abc0102030405ff--\r\n");

    // A boundary that could break the framing, and names that could break a part header.
    EXPECT_EQ(MultipartBody("ab\r\n--x", {{"Action", "FileUL"}}, {}), "");
    EXPECT_EQ(MultipartBody("", {{"Action", "FileUL"}}, {}), "");
    // The multipart standard allows a boundary of at most 70 characters, so 71 is the first length
    // to be refused.
    EXPECT_EQ(MultipartBody(std::string(71, 'a'), {}, {}), "");
    // A quote would end the quoted name early, and a line break as in the next case would start a
    // new header line. Both are refused, not escaped.
    EXPECT_EQ(MultipartBody(boundary, {{"A\"ction", "x"}}, {}), "");
    EXPECT_EQ(MultipartBody(boundary, {}, {{"myfile", "a\r\nb.csv", ""}}), "");
    // Without parts the body is just the closing delimiter, so an empty result stands for a
    // refusal and not for an empty form.
    EXPECT_EQ(MultipartBody(boundary, {}, {}), "--" + boundary + "--\r\n");
}

// A reply counts as sent only with status 200 and a body that, apart from surrounding white space,
// is wholly a number other than zero. An entirely empty body has its own verdict whatever the
// status, but one of white space alone is a retry.
TEST(UsageRecords, ReplyVerdicts) {
    const struct {
        int status;
        const char* body;
        ReplyVerdict verdict;
    } cases[] = {
        {200, "1", ReplyVerdict::kSent},
        {200, " 1\r\n", ReplyVerdict::kSent},
        {200, "42", ReplyVerdict::kSent},
        {200, "0", ReplyVerdict::kRetry},
        {200, " 00 ", ReplyVerdict::kRetry},
        {200, "OK", ReplyVerdict::kRetry},
        {200, "1abc", ReplyVerdict::kRetry},
        {200, " \r\n", ReplyVerdict::kRetry},
        {200, "", ReplyVerdict::kEmpty},
        {404, "", ReplyVerdict::kEmpty},
        {404, "<html><body>1</body></html>", ReplyVerdict::kRetry},
        {404, "1", ReplyVerdict::kRetry},
        {500, "1", ReplyVerdict::kRetry},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JudgeReply(c.status, c.body), c.verdict) << c.status << " '" << c.body << "'";
    }
    // All digits and not zero, so the length alone turns this reply into a retry.
    EXPECT_EQ(JudgeReply(200, std::string(kMaxReplyBytes + 1, '1')), ReplyVerdict::kRetry);
}

// Accepts http and https with a host, an optional port from 1 to 65535 and an optional path. For
// http the port defaults to 80, and a missing path becomes "/". The query stays part of the
// object. A colon without a port, or a space in the host or path, makes the address invalid.
TEST(UsageRecords, UploadAddresses) {
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* object;
        bool secure;
    } cases[] = {
        {"http://127.0.0.1:8080/", true, "127.0.0.1", 8080, "/", false},
        {"http://usage.example", true, "usage.example", 80, "/", false},
        {"http://usage.example/up?x=1", true, "usage.example", 80, "/up?x=1", false},
        {"https://usage.example:8443/u", true, "usage.example", 8443, "/u", true},
        {"", false, "", 0, "", false},
        {"ftp://usage.example/", false, "", 0, "", false},
        {"http://", false, "", 0, "", false},
        {"http://a:0/", false, "", 0, "", false},
        {"http://a:65536/", false, "", 0, "", false},
        {"http://a:/", false, "", 0, "", false},
        {"http://us er@host/", false, "", 0, "", false},
        {"http://host/a b", false, "", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UploadTarget target;
        ASSERT_EQ(ParseUploadUrl(U16(c.url), &target), c.ok);
        // The target is checked only after a successful parse; what it holds after a refusal is
        // left open here.
        if (c.ok) {
            EXPECT_EQ(U8(target.host), c.host);
            EXPECT_EQ(target.port, c.port);
            EXPECT_EQ(U8(target.object), c.object);
            EXPECT_EQ(target.secure, c.secure);
        }
    }
}

}  // namespace
