// The compressed log file: round trips, the mask key, bounded reads, line marks.
#include "core/portable/log_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/refused_digests.h"

namespace {

using namespace cvr;

const std::u16string kGuid = u"0123456789abcdef0123456789abcdef";

std::string Lines(int count, int width, char fill) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = "<1> " + std::to_string(i) + " ";
        line.resize(width - 2, fill);
        text += line + "\r\n";
    }
    return text;
}

TEST(LogPack, RoundTripsWithAFolderInThePath) {
    const std::u16string path = u"C:\\Users\\Jörg\\AppData\\Corvane Remote Client\\CvLog.txt";
    std::string older = Lines(30, 80, 'o');
    std::string current = Lines(20, 60, 'c');
    std::vector<uint8_t> file = PackLog(path, kGuid, older, current);
    ASSERT_GT(file.size(), kLogPackHead + 2 * LogMaskKey(path).size());
    std::string out;
    ASSERT_TRUE(UnpackLog(path, file, 1 << 20, &out));
    EXPECT_EQ(out, older + current);
    // The same file read under another folder: only the file's name is the key.
    ASSERT_TRUE(UnpackLog(u"D:\\elsewhere\\CvLog.txt", file, 1 << 20, &out));
    EXPECT_EQ(out, older + current);
    EXPECT_FALSE(UnpackLog(u"D:\\elsewhere\\Other.txt", file, 1 << 20, &out));
}

TEST(LogPack, EndsAreMaskedAndTheHeadIsADigest) {
    const std::u16string path = u"CvLog.txt";
    std::vector<uint8_t> file = PackLog(path, kGuid, "", "<1> hello\r\n");
    ASSERT_GT(file.size(), kLogPackHead + 2);
    // A gzip stream starts with 1F 8B: masked with "Cv".
    EXPECT_EQ(file[kLogPackHead], 0x1F ^ 'C');
    EXPECT_EQ(file[kLogPackHead + 1], 0x8B ^ 'v');
    EXPECT_NE(PackLog(path, u"ffffffffffffffffffffffffffffffff", "", "<1> hello\r\n")[0], file[0]);
    // Without its digest there is no head, so no file: the one on disk is left as it was.
    RefusedDigests refused;
    EXPECT_TRUE(PackLog(path, kGuid, "", "<1> hello\r\n").empty());
    EXPECT_EQ(RefusedDigests::Reports().size(), 1u);
}

TEST(LogPack, ShortStreamsWhereTheMasksOverlap) {
    // A key longer than the stream: the masks cover the whole stream from both ends.
    std::u16string path(200, u'k');
    std::vector<uint8_t> file = PackLog(path, kGuid, "", "");
    std::string out = "junk";
    ASSERT_TRUE(UnpackLog(path, file, 16, &out));
    EXPECT_EQ(out, "");
}

TEST(LogPack, ReadsAreBounded) {
    const std::u16string path = u"CvLog.txt";
    std::string big(3 << 20, 'z');  // compresses to a few KB
    std::vector<uint8_t> file = PackLog(path, kGuid, "", big);
    std::string out;
    EXPECT_FALSE(UnpackLog(path, file, 2 << 20, &out));
    EXPECT_EQ(out.size(), size_t(2 << 20));

    std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
    EXPECT_FALSE(UnpackLog(path, cut, 4 << 20, &out));
    EXPECT_FALSE(UnpackLog(path, std::vector<uint8_t>(kLogPackHead, 0), 100, &out));
    EXPECT_FALSE(UnpackLog(path, std::vector<uint8_t>(100, 0x55), 100, &out));
    EXPECT_FALSE(UnpackLog(path, {}, 100, &out));
}

TEST(LogPack, LineMarks) {
    const std::string text = "<1> a\r\n<3> b <4>\r\n<x> c\r\n<12> d\r\n<";
    EXPECT_EQ(CountLogMarks(text.data(), text.size()), 3);
    EXPECT_EQ(CountLogMarks("<1", 2), 0);
    EXPECT_TRUE(IsLogLine("<1> a", 5));
    EXPECT_FALSE(IsLogLine("x<1>", 4));
    EXPECT_FALSE(IsLogLine("<1", 2));
}

}  // namespace
