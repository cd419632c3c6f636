// The log sender's command line, subject, body, memory line and mailto: link, and how it finds
// the desktop's mail program under Wine.
#include "sendlog/portable/report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sendlog/portable/desktop_mail.h"

#include "core/portable/string_helpers.h"

namespace {

using namespace sendlog;

// Turns UTF-16 results into UTF-8, so that they compare with plain string literals and print
// readably when a check fails.
std::string N(const std::u16string& text) {
    return StrExt::Utf16ToUtf8(text);
}
// The reverse of N. It decodes real UTF-8, which matters for the full-width digit below: its three
// bytes become one UTF-16 unit, so that stamp still has 19 units and cannot be turned away for its
// length alone.
std::u16string W(const std::string& text) {
    return StrExt::Utf8ToUtf16(text);
}

// Puts the program name in the first place, as in a process's argument vector, so a row lists just
// what follows it.
std::vector<std::u16string> Args(std::initializer_list<const char*> list) {
    std::vector<std::u16string> args{u"CvrSendLog.exe"};
    for (const char* arg : list) {
        args.push_back(W(arg));
    }
    return args;
}

// An argument taken as a value is still examined as an option in its turn, and a later option
// overrides an earlier one. Take "-u", "-t", "-t", ts: "-u" takes "-t" as the identity, the first
// "-t" takes "-t" as its stamp, and the second "-t" replaces that with ts. Only the character
// after '-' or '/' selects the option, in lower case, so "-tXYZ" works like "-t".
TEST(SendLogOptions, Table) {
    const char* ts = "2010-09-15_14-30-00";
    const struct {
        std::vector<std::u16string> args;
        // When true, the remaining columns are fillers and are not compared.
        bool usage;
        const char* identity;
        const char* timestamp;
        bool refused;  // the time stamp is refused (exit code 1 without the usage line)
    } cases[] = {
        {Args({"-u", "0123abcd", "-t", ts}), false, "0123abcd", ts, false},
        {Args({"/u", "ab", "/t", ts}), false, "ab", ts, false},
        {Args({"-tXYZ", ts, "-uQ", "id"}), false, "id", ts, false},
        {Args({"-t", ts, "-u"}), false, "", ts, false},              // -u last: empty identity
        {Args({"-u", "", "-t", ts}), false, "", ts, false},          // the client's empty identity
        {Args({"report", "-t", ts, "2010"}), false, "", ts, false},  // plain words are ignored
        {Args({"-u", "-t", "-t", ts}), false, "-t", ts, false},
        // The client's start with an empty identity: "-t" is the identity and, examined as an
        // option of its own, sets the stamp.
        {Args({"-u", "-t", ts}), false, "-t", ts, false},
        {Args({"/u", "/t", ts}), false, "/t", ts, false},
        // No stamp, or an empty one: a report without a log.
        {Args({"-u", "id"}), false, "id", "", false},
        {Args({"-t"}), false, "", "", false},
        {Args({"-t", "", "-u", "id"}), false, "id", "", false},
        {Args({"-t", ts, "-u", "-t"}), false, "-t", "", false},  // the last "-t" has no stamp
        {Args({}), false, "", "", false},
        // Bad options: the usage line.
        {Args({"-u", "-x", "-t", ts}), true, "", "",
         false},  // a value is examined as an option too
        {Args({"-x", "-u", "id", "-t", ts}), true, "", "", false},
        {Args({"-u", "id", "-t", ts, "-x"}), true, "", "", false},
        {Args({"-T", ts}), true, "", "", false},
        {Args({"-U", "id", "-t", ts}), true, "", "", false},
        {Args({"-", "-t", ts}), true, "", "", false},
        {Args({"/", "-t", ts}), true, "", "", false},
        // A stamp that is not a date and time (it becomes part of a file name) is refused.
        {Args({"-t", "2010-09-15_14-30"}), false, "", "2010-09-15_14-30", true},
        {Args({"-t", "..\\..\\x-09-15_14-30-00"}), false, "", "..\\..\\x-09-15_14-30-00", true},
        {Args({"-t", "2010-09-15_14-30-0a"}), false, "", "2010-09-15_14-30-0a", true},
        {Args({"-t", "2010/09/15_14-30-00"}), false, "", "2010/09/15_14-30-00", true},
        {Args({"-t", "2010-09-15_14-30-000"}), false, "", "2010-09-15_14-30-000", true},
        {Args({"-t", "2026-13-45_99-99-99"}), false, "", "2026-13-45_99-99-99", true},
        {Args({"-t", "-u", "id"}), false, "id", "-u", true},  // "-t" takes "-u" as its stamp
    };
    for (const auto& c : cases) {
        // The brackets make an empty argument visible in a failure message, as "[]".
        std::string shown;
        for (const auto& arg : c.args) {
            shown += "[" + N(arg) + "] ";
        }
        SCOPED_TRACE(shown);
        Options options = ParseOptions(c.args);
        EXPECT_EQ(options.usage, c.usage);
        if (!c.usage) {
            EXPECT_EQ(N(options.identity), c.identity);
            EXPECT_EQ(N(options.timestamp), c.timestamp);
            // A refused stamp stays in options.timestamp, as the line above checks; only a
            // non-empty refusal text tells it from an accepted one.
            EXPECT_EQ(!options.refusal.empty(), c.refused) << N(options.refusal);
        }
    }
}

// Only a date and time that exists is taken; the reason names what is wrong.
TEST(SendLogOptions, TimestampsThatAreNoDateAndTime) {
    // Fields are checked from the left and the first wrong one is named: "2026-13-45_99-99-99" has
    // a bad month, day, hour, minute and second, but the reason speaks of month 13 alone. The day
    // limit depends on month and year, so 1900 has no February 29 while 2000 has one.
    const struct {
        const char* stamp;
        const char* problem;  // "" when the stamp is taken
    } cases[] = {
        {"2010-09-15_14-30-00", ""},
        {"2024-02-29_00-00-00", ""},  // a leap year
        {"2000-02-29_23-59-59", ""},  // every 400 years
        {"0001-01-01_00-00-00", ""},
        {"9999-12-31_23-59-59", ""},
        {"2026-13-45_99-99-99", "there is no month 13"},
        {"2026-00-10_10-00-00", "there is no month 0"},
        {"2023-02-29_10-00-00", "month 2 of 2023 has no day 29"},
        {"1900-02-29_10-00-00", "month 2 of 1900 has no day 29"},
        {"2010-04-31_10-00-00", "month 4 of 2010 has no day 31"},
        {"2010-04-00_10-00-00", "month 4 of 2010 has no day 0"},
        {"2010-04-30_24-00-00", "there is no hour 24"},
        {"2010-04-30_23-60-00", "there is no minute 60"},
        {"2010-04-30_23-59-60", "there is no second 60"},
        {"0000-01-01_00-00-00", "there is no year 0"},
        {"2010-09-15 14-30-00", "it is not of the form YYYY-MM-DD_hh-mm-ss"},
        // A full-width digit is no digit.
        {"\xef\xbc\x92"
         "010-09-15_14-30-00",
         "it is not of the form YYYY-MM-DD_hh-mm-ss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(N(TimestampProblem(W(c.stamp))), c.problem);
        // An empty expected text means the stamp is valid, so both functions have to agree on
        // every row.
        EXPECT_EQ(IsValidTimestamp(W(c.stamp)), *c.problem == 0);
    }
    // RefusalLine just joins the stamp and the reason it is given; the full stop and the line end
    // are its own.
    EXPECT_EQ(N(RefusalLine(u"2026-13-45_99-99-99", u"there is no month 13")),
              "Time stamp \"2026-13-45_99-99-99\" refused: there is no month 13.\n");
}

TEST(SendLogOptions, ProgramNameIsNotAnOption) {
    // Under Wine the program's name may be a Unix path beginning with '/'.
    Options options = ParseOptions({u"/usr/bin/CvrSendLog.exe", u"-t", u"2010-09-15_14-30-00"});
    EXPECT_FALSE(options.usage);
}

TEST(SendLogOptions, UsageLine) {
    EXPECT_EQ(N(UsageLine(u"CvrSendLog.exe")),
              "Usage: CvrSendLog.exe [-u UUID] [-t timestamp string]\n");
}

TEST(SendLogMail, SubjectAndLogPath) {
    // The separators are replaced in order: two '-' by '/', '_' by a blank, then two '-' by ':'.
    // In the next case the second '-' is missing, so the replacing ends after "2010/" and the '_'
    // stays.
    EXPECT_EQ(N(MakeMailSubject(u"2010-09-15_14-30-00")), "[cvrc-winlog] 2010/09/15 14:30:00");
    EXPECT_EQ(N(MakeMailSubject(u"2010-09_15")), "[cvrc-winlog] 2010/09_15");  // stops at a gap
    // The folder is passed with its closing backslash. The stamp keeps its dashes here, unlike in
    // the subject, because '/' and ':' cannot stand in a Windows file name.
    EXPECT_EQ(
        N(LogFilePath(u"C:\\Users\\J\\AppData\\Corvane Remote Client\\", u"2010-09-15_14-30-00")),
        "C:\\Users\\J\\AppData\\Corvane Remote Client\\[cvrc-winlog] 2010-09-15_14-30-00.log");
}

// The capacities are added up, and the sum is divided by 1024, dropping the remainder, only while
// it is greater than 1024, and at most twice. So 1024 stays in bytes, 1025 becomes 1 KB, and
// 1048577 becomes 1024 KB and stops there. Each text counts up to its first non-digit after
// leading blanks: 512 + 512 + 0 gives 1024. A sum past the 64-bit range stays at the largest value
// instead of wrapping to a negative one.
TEST(SendLogMail, RamLine) {
    const struct {
        std::vector<std::u16string> capacities;
        const char* line;
    } cases[] = {
        {{}, "[RAM]: 0 bytes"},
        {{u"1024"}, "[RAM]: 1024 bytes"},
        {{u"1025"}, "[RAM]: 1 KB"},
        {{u"1048576"}, "[RAM]: 1024 KB"},
        {{u"1048577"}, "[RAM]: 1024 KB"},
        {{u"1073741824"}, "[RAM]: 1024 MB"},
        {{u"2147483648", u"2147483648"}, "[RAM]: 4096 MB"},
        {{u"17179869184"}, "[RAM]: 16384 MB"},  // no GB step
        {{u"  512", u"512abc", u"x"}, "[RAM]: 1024 bytes"},
        {{u"9223372036854775807", u"9223372036854775807"}, "[RAM]: 8796093022207 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(N(RamLine(c.capacities)), c.line);
    }
    EXPECT_EQ(ParseInt64(u"-42"), -42);
    // A number too large for 64 bits gives the largest signed value, not an error.
    EXPECT_EQ(ParseInt64(u"99999999999999999999"), 9223372036854775807ll);
}

ReportTexts Texts() {
    ReportTexts texts;
    texts.describe = u"Please describe the problem you encountered here...";
    texts.note = u"Note.";
    texts.support = u"For regular function problems, please visit http://x";
    return texts;
}

// The two capacities of 2147483648 bytes are what gives "[RAM]: 4096 MB" in the tests below. The
// processors are a parameter because their number changes how many lines the report has.
SystemFacts Facts(std::vector<std::u16string> cpus) {
    SystemFacts facts;
    facts.processors = std::move(cpus);
    facts.capacities = {u"2147483648", u"2147483648"};
    facts.os = u"Microsoft Windows 7 Professional 64-bit";
    facts.location = u"(UTC+01:00) Amsterdam";
    return facts;
}

TEST(SendLogMail, BodyWithOneProcessorHasTenLines) {
    // The blanks after the processor name survive into the body: building it trims nothing.
    std::u16string body = MakeMailBody(Facts({u"Intel(R) Core(TM) i7  "}), Texts(), u"abc",
                                       u"1.2.3.4", BodyForm::kText);
    EXPECT_EQ(N(body),
              "[Problem description]:\n"
              "Please describe the problem you encountered here...\n"
              "Note.\n"
              "For regular function problems, please visit http://x\n"
              "[Bug SN]: abc\n"
              "[Software Version]: 1.2.3.4\n"
              "[CPU]: Intel(R) Core(TM) i7  \n"
              "[RAM]: 4096 MB\n"
              "[OS]: Microsoft Windows 7 Professional 64-bit\n"
              "[Location]: (UTC+01:00) Amsterdam\n");
}

// A report started without a time stamp has no log: its last line says so, in both forms.
TEST(SendLogMail, BodyWithoutALogSaysSo) {
    // The last argument says whether a log goes with the report. The test above leaves it out and
    // gets no "[Log]" line.
    const std::u16string text =
        MakeMailBody(Facts({u"A"}), Texts(), u"abc", u"1.2.3.4", BodyForm::kText, false);
    EXPECT_EQ(N(text.substr(text.find(u"[Location]"))),
              "[Location]: (UTC+01:00) Amsterdam\n"
              "[Log]: none attached (the report was started without a log time stamp)\n");
    const std::u16string mailto =
        MakeMailBody(Facts({u"A"}), Texts(), u"abc", u"1.2.3.4", BodyForm::kMailto, false);
    // Each line is encoded by itself and the encoded line end is added afterwards, so the '%'
    // signs of the line end are not encoded a second time.
    EXPECT_NE(mailto.find(PercentEncode(kNoLogLine) + u"%0D%0A"), std::u16string::npos);
    // The line end is six characters long, so a distance of 6 from its last occurrence to the end
    // of the text means that nothing follows it.
    EXPECT_EQ(mailto.size() - mailto.rfind(u"%0D%0A"), 6u) << "the last line ends like the others";
}

// One processor, or none, shares the line with its label. With two or more, the label stands alone
// and each name gets its own line.
TEST(SendLogMail, ProcessorLines) {
    const struct {
        std::vector<std::u16string> cpus;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {"[CPU]: "}},
        {{u"A"}, {"[CPU]: A"}},
        {{u"A", u"B"}, {"[CPU]: ", "A", "B"}},
    };
    for (const auto& c : cases) {
        auto lines = MakeMailLines(Facts(c.cpus), Texts(), u"", u"");
        // Nine lines do not depend on the processors: six before them and three after. This has to
        // be an ASSERT, because the loop below indexes into the vector.
        ASSERT_EQ(lines.size(), 9 + c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(N(lines[6 + i]), c.lines[i]);
        }
        // The memory line follows the last processor line directly, at index 7 for one line and at
        // index 9 for three.
        EXPECT_EQ(N(lines[6 + c.lines.size()]), "[RAM]: 4096 MB");
    }
}

TEST(SendLogMail, MissingStringRepeatsTheOneBefore) {
    ReportTexts texts = Texts();
    texts.note.reset();
    auto lines = MakeMailLines(Facts({u"A"}), texts, u"", u"");
    // A text that is not there does not remove its line, so the positions of all later lines stay
    // the same.
    EXPECT_EQ(lines[2], lines[1]);
    texts = ReportTexts();  // none loaded: the first is empty, the others repeat it
    lines = MakeMailLines(Facts({u"A"}), texts, u"", u"");
    // The joined text is empty only if all three lines are.
    EXPECT_EQ(N(lines[1] + lines[2] + lines[3]), "");
    EXPECT_EQ(N(lines[4]), "[Bug SN]: ");
}

TEST(SendLogMail, MailtoLinkIsPercentEncoded) {
    SystemFacts facts = Facts({u"A&B=C?"});
    // The value has a letter outside ASCII, a '#' that would start a URL fragment, and a '%' that
    // must itself become %25. The 'ü' is encoded as its two UTF-8 bytes, C3 BC.
    facts.location = u"Zürich #1 50%";
    std::u16string body = MakeMailBody(facts, Texts(), u"", u"1.0", BodyForm::kMailto);
    std::string text = N(body);
    EXPECT_EQ(text.substr(0, 33), "%5BProblem%20description%5D%3A%0D");
    EXPECT_NE(text.find("%5BCPU%5D%3A%20A%26B%3DC%3F%0D%0A"), std::string::npos);
    EXPECT_NE(text.find("Z%C3%BCrich%20%231%2050%25%0D%0A"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "%0D%0A");
    // A raw '&', '?' or '#' would cut the body short or start another field of the link, and a raw
    // blank or line end is not allowed in a URL.
    EXPECT_EQ(text.find_first_of(" &?#\n"), std::string::npos);

    // The subject is encoded here, but the body is inserted as it stands, since MakeMailBody has
    // already encoded it; encoding it again would turn %0D into %250D.
    std::string url = N(
        MakeMailtoUrl(u"log+cv@corvane.example", u"[cvrc-winlog] 2010/09/15 14:30:00", u"x%0D%0A"));
    EXPECT_EQ(
        url,
        "mailto:log+cv@corvane.example?subject=%5Bcvrc-winlog%5D%202010%2F09%2F15%2014%3A30%3A00"
        "&body=x%0D%0A");
    // In the address '@' stays readable, while '?' and '&' are encoded, because a raw '?' would
    // end the address and begin the fields.
    EXPECT_EQ(N(MakeMailtoUrl(u"a?b&c@d", u"", u"")), "mailto:a%3Fb%26c@d?subject=&body=");
}

TEST(SendLogMail, TrimAndVersion) {
    EXPECT_EQ(N(TrimTrailingBlanks(u"Microsoft Windows 7 Professional \r\n ")),
              "Microsoft Windows 7 Professional");
    EXPECT_EQ(N(TrimTrailingBlanks(u" \r\n")), "");
    // Only blanks, carriage returns and line feeds are cut from the end; a tab stays, even as the
    // last character.
    EXPECT_EQ(N(TrimTrailingBlanks(u"a\tb\t")), "a\tb\t");
    // Each 32-bit value holds two numbers, the high 16 bits first: 0x00010002 gives 1.2. The
    // halves are unsigned, so 0xFFFF reads 65535 and not -1.
    EXPECT_EQ(N(VersionText(0x00010002, 0x00030004)), "1.2.3.4");
    EXPECT_EQ(N(VersionText(0xFFFFFFFF, 0)), "65535.65535.0.0");
}

// Results 0, 1 and 3 count as status 0; the other results in the table give -1.
TEST(SendLogMail, MapiResults) {
    const struct {
        unsigned long result;
        int status;
    } cases[] = {{0, 0}, {1, 0}, {2, -1}, {3, 0}, {4, -1}, {11, -1}, {26, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(MapiResultToStatus(c.result), c.status) << c.result;
    }
}

// The programs Wine's hand-off to the desktop tries, from its setting or its own list.
TEST(SendLogDesktopMail, MailersFromTheSetting) {
    const struct {
        const char* name;
        std::vector<std::u16string> setting;
        // False: a string is a list separated by commas. True: each string names one program.
        // Either way only the word before the first blank is kept, so arguments drop out, and
        // entries with nothing but blanks are skipped.
        bool multiString;
        std::vector<std::string> want;
    } cases[] = {
        {"no setting: Wine's list", {}, false, DefaultDesktopMailers()},
        {"comma-separated, with arguments and blanks",
         {u"mutt -s,  thunderbird , ,/opt/mail/bin/claws"},
         false,
         {"mutt", "thunderbird", "/opt/mail/bin/claws"}},
        {"one program a string",
         {u"xdg-email --utf8", u"evolution"},
         true,
         {"xdg-email", "evolution"}},
        {"an empty setting names none", {u""}, false, {}},
    };
    for (const auto& c : cases) {
        // No strings at all and one empty string differ: the first falls back to the built-in
        // list, the second leaves nothing to try.
        EXPECT_EQ(DesktopMailers(c.setting, c.multiString), c.want) << c.name;
    }
    EXPECT_EQ(DefaultDesktopMailers().front(), "xdg-email");
}

TEST(SendLogDesktopMail, FindsTheFirstProgramOnThePath) {
    // The set plays the file system for the search, so the table does not depend on the programs
    // installed on the machine.
    const std::set<std::string> files = {"/usr/bin/thunderbird", "/usr/local/bin/evolution",
                                         "/opt/claws", "./mutt"};
    auto executable = [&files](const std::string& path) { return files.count(path) != 0; };
    const struct {
        const char* name;
        std::vector<std::string> programs;
        std::string path;
        std::string want;
    } cases[] = {
        {"the first of the list that exists",
         {"xdg-email", "thunderbird", "evolution"},
         "/usr/local/bin:/usr/bin",
         "/usr/bin/thunderbird"},
        {"folders in their order",
         {"evolution"},
         "/usr/bin:/usr/local/bin",
         "/usr/local/bin/evolution"},
        {"a path is taken as it stands", {"/opt/claws"}, "", "/opt/claws"},
        {"an empty PATH entry is the current folder", {"mutt"}, "/usr/bin::/bin", "./mutt"},
        {"none there", {"xdg-email", "mozilla-thunderbird"}, "/usr/bin:/bin", ""},
        {"nothing to try", {}, "/usr/bin", ""},
    };
    for (const auto& c : cases) {
        // The order of the programs outranks the order of the folders: in the first row evolution
        // lies in the first folder of the path, yet thunderbird is found because it comes earlier
        // in the list. A name containing a slash is not looked up in the path, and an empty result
        // means nothing was found.
        EXPECT_EQ(FindProgram(c.programs, c.path, executable), c.want) << c.name;
    }
    // The real file system: a shell is executable, a folder and a missing file are not.
    EXPECT_TRUE(IsExecutableFile("/bin/sh"));
    // A folder usually carries the execute permission too, where it means the right to enter, so
    // testing the permission alone would accept "/bin".
    EXPECT_FALSE(IsExecutableFile("/bin"));
    EXPECT_FALSE(IsExecutableFile("/nonexistent/cvr-no-mailer"));
}

TEST(SendLogDesktopMail, ProgramOfACommand) {
    const struct {
        std::u16string command;
        std::u16string want;
    } cases[] = {
        {u"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"", u"winebrowser.exe"},
        {u"C:\\Windows\\System32\\WineBrowser.EXE %1", u"winebrowser.exe"},
        {u"  \"C:\\Program Files\\Mail\\mail.exe\" /m \"%1\"", u"mail.exe"},
        {u"mail.exe", u"mail.exe"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        // The program ends at the closing quote if the command starts with one, otherwise at the
        // first blank; that is how "Program Files" stays in one piece. The folders are then
        // dropped and the name is put in lower case, so names can be compared whatever their
        // spelling.
        EXPECT_EQ(N(CommandProgramName(c.command)), N(c.want)) << N(c.command);
    }
    // Takes a bare path rather than a command line, so there are no quotes or arguments to remove.
    EXPECT_EQ(N(LowerFileName(u"C:\\windows\\system32\\WINEMAPI.dll")), "winemapi.dll");
}

}  // namespace
