/*
 * Checks how a log line is laid out, cut and cleaned, and the small rules around the log and
 * receive time-outs. The line tests go through Format, which hands its arguments to
 * cvr::FormatLogLine with a buffer of kLogLineCapacity bytes; the fixed time from Moment lets an
 * expected line be spelled out whole. The rule tests call their functions directly, with a fresh
 * RecvTimeoutRule per scenario because that object keeps a count.
 */
#include "core/portable/log_line.h"
#include "core/portable/recv_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The returned length excludes the terminator, and comparing it with strlen also catches a NUL
// inside the line. EXPECT is used because gtest's ASSERT macros need a function returning void.
std::string Format(int level, const char* name, const cvr::LogTime& time, const char* format, ...) {
    char buffer[cvr::kLogLineCapacity];
    va_list args;
    va_start(args, format);
    int length = cvr::FormatLogLine(buffer, sizeof(buffer), level, name, time, format, args);
    va_end(args);
    EXPECT_EQ(size_t(length), strlen(buffer));
    return std::string(buffer, size_t(length));
}

// The calendar fields and unix_seconds are unrelated moments, so a line shows which of the two its
// head was built from.
cvr::LogTime Moment() {
    cvr::LogTime time;
    time.month = 3;
    time.day = 7;
    time.hour = 9;
    time.minute = 5;
    time.second = 2;
    time.unix_seconds = 123456789;
    time.milliseconds = 42;
    return time;
}

TEST(LogLine, HeadsOfTheLevels) {
    // Levels 1 and 3 take the calendar head with a space-padded day; level 4 takes seconds padded
    // to ten digits and milliseconds to three, so 42 gives .042.
    const struct {
        int level;
        const char* line;
    } cases[] = {
        {1, "<1>Mar  7 09:05:02 [win_clie]:(Main::Run) code: [21]"},
        {3, "<3>Mar  7 09:05:02 [win_clie]:(Main::Run) code: [21]"},
        {4, "<4> 0123456789.042 [win_clie]:(Main::Run) code: [21]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.level, "win_client", Moment(), "(%s) code: [%d]", "Main::Run", 21),
                  c.line);
    }
}

TEST(LogLine, MonthsAreEnglishAndShortNamesAreRightAligned) {
    cvr::LogTime time = Moment();
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        time.month = m;
        time.day = 28;
        EXPECT_EQ(Format(1, "abc", time, "x"),
                  std::string("<1>") + months[m - 1] + " 28 09:05:02 [     abc]:x");
    }
}

TEST(LogLine, LongMessageIsCutToTheBuffer) {
    std::string long_text(3000, 'x');
    std::string line = Format(1, "win_client", Moment(), "%s", long_text.c_str());
    EXPECT_EQ(line.size(), size_t(cvr::kLogLineCapacity - 1));
    EXPECT_EQ(line.back(), 'x');
}

TEST(LogLine, BytesThatAreNotUtf8BecomeQuestionMarks) {
    // The literal is split because a hex escape would swallow a following letter such as b. The
    // cut sequence e2 82 gives two question marks and the encoded surrogate ed a0 80 three, one
    // per byte.
    EXPECT_EQ(Format(1, "n", Moment(),
                     "a\xff"
                     "b\xc3\xa9"
                     "c\xe2\x82"
                     "d\xed\xa0\x80"),
              "<1>Mar  7 09:05:02 [       n]:a?b\xc3\xa9"
              "c??d???");
    // A multi-byte character cut at the end of the buffer is not left half-written.
    std::string text(cvr::kLogLineCapacity, 'y');
    text.replace(cvr::kLogLineCapacity - 40, 3, "\xe2\x82\xac");
    for (int shift = 0; shift < 3; ++shift) {
        std::string line = Format(1, "n", Moment(), "%s", text.c_str() + shift);
        std::string copy = line;
        cvr::ReplaceInvalidUtf8(&copy[0], int(copy.size()));
        EXPECT_EQ(copy, line);
    }
}

TEST(LogLine, NameIsCutToEightCharacters) {
    char name[cvr::kLogNameLength + 1];
    cvr::CopyLogName(name, "win_client");
    EXPECT_STREQ(name, "win_clie");
    cvr::CopyLogName(name, nullptr);
    EXPECT_STREQ(name, "");
}

TEST(LogRules, LevelsWrapAndDebugSwitch) {
    EXPECT_TRUE(cvr::LogLevelIsWritten(1, false));
    EXPECT_TRUE(cvr::LogLevelIsWritten(4, false));
    EXPECT_FALSE(cvr::LogLevelIsWritten(3, false));
    EXPECT_TRUE(cvr::LogLevelIsWritten(3, true));

    // The limit itself, 0x100000 or 1048576, does not wrap yet; one more does.
    EXPECT_FALSE(cvr::LogShouldWrap(0x100000));
    EXPECT_TRUE(cvr::LogShouldWrap(0x100001));

    EXPECT_EQ(cvr::DebugSwitchPath(u"C:\\Users\\u\\AppData\\x.txt"),
              u"C:\\Users\\u\\AppData\\debug.mvx");
    EXPECT_EQ(cvr::DebugSwitchPath(u"\\x.txt"), u"\\debug.mvx");
    EXPECT_EQ(cvr::DebugSwitchPath(u"log.txt"), u"");
}

TEST(RecvTimeoutRule, FailsAtTheFifteenthTimeoutInARowWhenTolerant) {
    cvr::RecvTimeoutRule tolerant(true);
    int allowed = 0;
    while (tolerant.OnTimeout()) {
        ++allowed;
    }
    EXPECT_EQ(allowed + 1, 15);  // fourteen retries, the fifteenth time-out fails

    // Data resets the count to 0: sixteen time-outs in a row are then needed.
    cvr::RecvTimeoutRule refreshed(true);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(refreshed.OnTimeout());
    }
    // Without the reset the fifth further time-out would fail, since ten of fifteen are used up.
    refreshed.OnData();
    int after_data = 0;
    while (refreshed.OnTimeout()) {
        ++after_data;
    }
    EXPECT_EQ(after_data + 1, 16);

    cvr::RecvTimeoutRule strict(false);
    EXPECT_FALSE(strict.OnTimeout());
}

}  // namespace
