// The RTP channels' pure logic: the sound loss count from sequence numbers, video frames rebuilt
// from trailed fragments, the receive report and the slot hand-off between writer and reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "session/cvr/media/portable/rtp_reassembly.h"

namespace cricket {
namespace {

TEST(SequenceLoss, CountsForwardGapsAcrossTheWrap) {
    struct Case {
        const char* name;
        std::vector<uint16_t> seqs;
        int lost;
        uint16_t last;
    };
    // Loss is the count of numbers skipped, taken modulo 65536: 65533 to 1 is a step of 4, so 3
    // are lost. In 65535, 0, 3, 4, 9 the gaps add 2 and 4, giving 6. A step of 1001 (100 to 1101)
    // is refused and leaves the last number at 100, so 101 then follows without loss.
    const Case cases[] = {
        {"in order", {10, 11, 12}, 0, 12},
        {"two missing", {10, 11, 14}, 2, 14},
        {"a step back counts nothing and keeps the last", {10, 11, 14, 12}, 2, 14},
        {"wrap without loss", {65534, 65535, 0, 1}, 0, 1},
        {"loss across the wrap", {65533, 1}, 3, 1},
        {"counting goes on after the wrap", {65535, 0, 3, 4, 9}, 6, 9},
        {"a gap of 999 is counted", {100, 1100}, 999, 1100},
        {"a jump of 1000 is not, and the last stays", {100, 1101, 101}, 0, 101},
        {"a step back across the wrap", {2, 65535, 3}, 0, 3},
    };
    for (const Case& c : cases) {
        SequenceLossCounter counter;
        int lost = 0;
        for (uint16_t seq : c.seqs) {
            lost += counter.Count(seq);
        }
        EXPECT_EQ(lost, c.lost) << c.name;
        EXPECT_EQ(counter.last(), c.last) << c.name;
        // The first number stays what the counter saw first, whatever wraps, steps back or refused
        // jumps come after it.
        EXPECT_EQ(counter.first(), c.seqs.front()) << c.name;
    }
}

// One fragment as a test describes it: frame_size is the size of the whole frame, and offset is
// where data belongs inside it, so a frame may be spread over several of these.
struct Fragment {
    uint32_t frame_no;
    int32_t frame_size;
    int32_t offset;
    std::string data;
    int32_t seq = 0;  // 0: the next in order
};

// Lays a payload out as the reassembler expects it, the data first and the trailer as the last
// kVideoTrailerSize bytes. Empty data gives a payload that is just a trailer.
std::vector<uint8_t> Payload(const Fragment& f, int32_t seq) {
    std::vector<uint8_t> out(f.data.begin(), f.data.end());
    // The frame info is ten times the frame number so that Feed can check it comes back with the
    // right frame. The product wraps in 32 bits: frame 0xFFFFFFFF gives -10 here and in Feed
    // alike.
    VideoFragmentTrailer t{seq, f.frame_no, f.frame_size, int32_t(f.frame_no * 10), f.offset};
    uint8_t trailer[kVideoTrailerSize];
    WriteVideoTrailer(t, trailer);
    out.insert(out.end(), trailer, trailer + kVideoTrailerSize);
    return out;
}

struct ReadFrame {
    uint32_t frame_no;
    std::string bytes;
    bool operator==(const ReadFrame& o) const { return frame_no == o.frame_no && bytes == o.bytes; }
};

// Lets gtest print a failed comparison readably; zero bytes appear as dots, so a frame with its
// second half lost shows as "abcd....".
void PrintTo(const ReadFrame& f, std::ostream* os) {
    *os << "{" << f.frame_no << ", \"";
    for (char c : f.bytes) {
        *os << (c ? c : '.');
    }
    *os << "\"}";
}

// Feeds the fragments (at 10 ms steps) and reads every frame handed over.
std::vector<ReadFrame> Feed(VideoReassembler* r, const std::vector<Fragment>& fragments) {
    std::vector<ReadFrame> read;
    int32_t seq = 0;
    int64_t now = 0;
    for (const Fragment& f : fragments) {
        // A number given by the fragment also becomes the base for those after it: 7 followed by 0
        // gives 7 and 8. Sequence number 0 itself therefore cannot be requested.
        seq = f.seq ? f.seq : seq + 1;
        std::vector<uint8_t> p = Payload(f, seq);
        r->OnPayload(p.data(), int(p.size()), now += 10, nullptr, nullptr);
        VideoFrameSlot slot;
        // Drained after each payload until TakeFrame returns false, so finished frames do not pile
        // up in the slots while the single thread goes on writing.
        while (r->TakeFrame(&slot)) {
            EXPECT_EQ(slot.frame_info, int32_t(uint32_t(slot.frame_no) * 10));
            // The bytes are copied because slot.data points into the reassembler's own slot, which
            // later frames use again.
            read.push_back(
                {uint32_t(slot.frame_no),
                 std::string(reinterpret_cast<const char*>(slot.data), size_t(slot.size))});
        }
    }
    return read;
}

// The explicit length is needed: built from the literal alone, the string would end at the first
// zero byte and be empty.
const std::string kZero4("\0\0\0\0", 4);

TEST(VideoReassembly, FramesFromFragments) {
    struct Case {
        const char* name;
        std::vector<Fragment> fragments;
        // The frame opened last in each case is missing here, since no later frame starts and
        // completes it.
        std::vector<ReadFrame> frames;
        uint64_t dropped;
    };
    const uint32_t kTop = 0xFFFFFFFFu;
    // With 64-byte slots a frame of 65 is one byte too large. In the case of fragments past their
    // frame, 6 + 4 and 8 + 1 exceed the size 8 and -1 lies before it, which makes three drops; 4 +
    // 4 just fits, and the first four bytes stay zero.
    const std::vector<Case> cases = {
        {"in order; a frame is whole when the next one starts",
         {{1, 8, 0, "abcd"}, {1, 8, 4, "efgh"}, {2, 4, 0, "ijkl"}},
         {{1, "abcdefgh"}},
         0},
        {"reordered fragments of a frame",
         {{1, 8, 4, "efgh"}, {1, 8, 0, "abcd"}, {2, 4, 0, "ijkl"}},
         {{1, "abcdefgh"}},
         0},
        {"a lost fragment stays zero",
         {{1, 8, 0, "abcd"}, {2, 4, 0, "ijkl"}},
         {{1, "abcd" + kZero4}},
         0},
        {"fragments of an older frame are dropped",
         {{6, 4, 0, "six!"}, {5, 4, 0, "five"}, {7, 4, 0, "7777"}},
         {{6, "six!"}},
         1},
        {"a frame larger than the slot is dropped, the stream goes on",
         {{1, 4, 0, "abcd"}, {2, 65, 0, "big!"}, {3, 4, 0, "good"}, {4, 4, 0, "next"}},
         {{1, "abcd"}, {3, "good"}},
         1},
        {"fragments past their frame, or before it, are dropped",
         {{1, 8, 6, "wxyz"},
          {1, 8, -1, "wxyz"},
          {1, 8, 8, "w"},
          {1, 8, 4, "efgh"},
          {2, 4, 0, "ijkl"}},
         {{1, kZero4 + "efgh"}},
         3},
        {"a size of 0 or less opens no frame",
         {{1, 0, 0, ""}, {2, -5, 0, "x"}, {3, 4, 0, "abcd"}, {4, 4, 0, "efgh"}},
         {{3, "abcd"}},
         2},
        {"one forged frame number far ahead blocks nothing",
         {{1, 4, 0, "one!"}, {100001, 4, 0, "evil"}, {2, 4, 0, "two!"}, {3, 4, 0, "3333"}},
         {{1, "one!"}, {2, "two!"}},
         1},
        {"frame numbers wrap",
         {{kTop - 1, 4, 0, "aaaa"}, {kTop, 4, 0, "bbbb"}, {0, 4, 0, "cccc"}, {1, 4, 0, "dddd"}},
         {{kTop - 1, "aaaa"}, {kTop, "bbbb"}, {0, "cccc"}},
         0},
        {"frame 0 names no frame before one was opened",
         {{0, 4, 0, "zero"}, {1, 4, 0, "abcd"}, {2, 4, 0, "efgh"}},
         {{1, "abcd"}},
         1},
        {"a trailer alone is an empty fragment that opens its frame",
         {{1, 4, 0, ""}, {1, 4, 0, "abcd"}, {2, 4, 0, ""}},
         {{1, "abcd"}},
         0},
    };
    for (const Case& c : cases) {
        VideoReassembler r(64);
        EXPECT_EQ(Feed(&r, c.fragments), c.frames) << c.name;
        EXPECT_EQ(r.fragments_dropped(), c.dropped) << c.name;
    }
}

TEST(VideoReassembly, PayloadsShorterThanTheTrailerAreDropped) {
    VideoReassembler r(64);
    uint8_t bytes[kVideoTrailerSize] = {};
    // The longest length tried is one byte short of a trailer. A payload of exactly the trailer
    // size is accepted, as the case with a trailer alone shows.
    for (int len : {0, 1, kVideoTrailerSize - 1}) {
        EXPECT_FALSE(r.OnPayload(bytes, len, 0, nullptr, nullptr)) << len;
    }
    EXPECT_EQ(r.fragments_dropped(), 3u);
    EXPECT_EQ(r.fragments_stored(), 0u);
}

TEST(VideoReassembly, AStreamThatReallyJumpedIsFollowedAgain) {
    VideoReassembler r(64);
    std::vector<Fragment> fragments = {{1, 4, 0, "one!"}};
    // The streamer started over far away: after a run of such fragments they are taken.
    for (int i = 0; i < VideoReassembler::kResyncAfter; ++i) {
        // These all carry the same frame number, offset and bytes, so it does not matter which of
        // them is the first to be stored. By the last one the jump must have been accepted, or
        // frame 50000 would not come out.
        fragments.push_back({50000, 4, 0, "back"});
    }
    // Starting frame 50001 is what completes 50000; it stays open itself and is not read.
    fragments.push_back({50001, 4, 0, "next"});
    std::vector<ReadFrame> frames = Feed(&r, fragments);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (ReadFrame{1, "one!"}));
    EXPECT_EQ(frames[1], (ReadFrame{50000, "back"}));
}

TEST(VideoReassembly, TheRealSlotTakesOneMegabyteAndNoMore) {
    VideoReassembler r;
    std::vector<uint8_t> tail(100, 7);
    for (int32_t size : {VideoReassembler::kSlotBytes + 1, VideoReassembler::kSlotBytes}) {
        // The data ends at kSlotBytes in both rounds, inside either frame, so only the frame size
        // can cause the drop. The too large frame goes first as number 1, and the fitting one
        // follows as number 2.
        Fragment f{uint32_t(size == VideoReassembler::kSlotBytes ? 2 : 1), size,
                   VideoReassembler::kSlotBytes - 100, std::string(tail.begin(), tail.end())};
        std::vector<uint8_t> p = Payload(f, 1);
        r.OnPayload(p.data(), int(p.size()), 0, nullptr, nullptr);
    }
    EXPECT_EQ(r.fragments_dropped(), 1u);
    EXPECT_EQ(r.fragments_stored(), 1u);
}

// Reports cover the time since the previous one, and the clock is passed in, so the timing is
// exact. Nothing reads the frames here: numbers 1 to 10 just fill the ten slots, and an eleventh
// would need a slot nobody has freed.
TEST(VideoReassembly, ReportsEvery200MsAtMost) {
    VideoReassembler r(64);
    std::vector<VideoReceiveReport> reports;
    std::vector<int64_t> when;
    auto feed = [&](int32_t seq, uint32_t frame, int64_t now) {
        Fragment f{frame, 4, 0, "abcd"};
        std::vector<uint8_t> p = Payload(f, seq);
        r.OnPayload(
            p.data(), int(p.size()), now,
            [&](const VideoReceiveReport& rep) {
                reports.push_back(rep);
                when.push_back(now);
            },
            nullptr);
    };
    // A fragment every 50 ms: sequence 1..5 in frames 1..5, then a jump from 100 to 104.
    for (int32_t seq = 1; seq <= 5; ++seq) {
        feed(seq, uint32_t(seq), 1000 + 50 * (seq - 1));
    }
    ASSERT_EQ(reports.size(), 1u);  // none before 200 ms since the first fragment
    EXPECT_EQ(when[0], 1200);
    EXPECT_EQ(reports[0].lost_fragments, 0);
    EXPECT_EQ(reports[0].received_fragments, 5);
    EXPECT_EQ(reports[0].completed_frames, 3);  // the report runs before frame 5 completes 4
    feed(100, 6, 1250);
    feed(104, 7, 1300);
    feed(105, 8, 1350);
    feed(106, 9, 1450);
    ASSERT_EQ(reports.size(), 2u);
    // 5 to 100 skips 94 numbers and 100 to 104 skips 3. The payload at 1350 brings no report,
    // being only 150 ms after the one at 1200; the one at 1450 does.
    EXPECT_EQ(reports[1].lost_fragments, 94 + 3);
    // This is the advance of the sequence number since the last report, 106 - 5, and not the four
    // payloads that really arrived.
    EXPECT_EQ(reports[1].received_fragments, 101);
    // Frames 4 to 7 count. Frame 4 was completed just after the first report was made, and frame 8
    // is completed just after this one.
    EXPECT_EQ(reports[1].completed_frames, 4);
    // A step back: received counts nothing.
    feed(50, 10, 1700);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].received_fragments, 0);

    uint8_t wire[kVideoReportSize];
    WriteVideoReport({3, 101, 4}, wire);
    // The three values stand behind the first four bytes with the low byte first: 3, then 101,
    // then 4.
    const uint8_t expected[kVideoReportSize] = {0x02, 0x05, 0, 0, 3, 0, 101, 0, 4, 0, 0, 0};
    EXPECT_EQ(0, memcmp(wire, expected, sizeof wire));
}

// Writer and reader on two threads: the writer waits while every slot is the reader's, goes on
// when the reader gives one back, and gives up when told to stop.
TEST(VideoReassembly, SlotHandOffWaitsForTheReaderAndStops) {
    VideoReassembler r(64);
    std::atomic<bool> stop{false};
    // Gives each frame one fragment of four bytes that covers it whole, with the last digit of its
    // number in the data: frame 2 holds "f2xx", frame 10 "f0xx".
    auto fragment = [](uint32_t frame) {
        return Payload(Fragment{frame, 4, 0, "f" + std::to_string(frame % 10) + "xx"},
                       int32_t(frame));
    };
    // Frames 1..10 fill the ten slots (frames 1..9 wait for the reader, frame 10 is open).
    for (uint32_t frame = 1; frame <= 10; ++frame) {
        std::vector<uint8_t> p = fragment(frame);
        r.OnPayload(p.data(), int(p.size()), 0, nullptr, &stop);
    }
    EXPECT_EQ(r.frames_written(), 9u);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint8_t> p = fragment(11);  // completes 10, then needs slot 0 for 11
        r.OnPayload(p.data(), int(p.size()), 0, nullptr, &stop);
        done = true;
    });
    VideoFrameSlot slot;
    ASSERT_TRUE(r.TakeFrame(&slot));
    EXPECT_EQ(slot.frame_no, 1);
    // Gives the writer time to reach its wait. Taking frame 1 does not free its slot, so the
    // writer must still be held until ReleaseFrame.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << "the slot the reader holds was taken";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.data), 4), "f1xx");
    r.ReleaseFrame();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done.load()) << "the writer did not take the freed slot within 10 s";
    // Joined before done is used again, so that there is one writer thread at a time.
    writer.join();

    // Every slot taken again (frames 2..10 wait, 11 is open): a writer waiting for a slot for
    // frame 12 leaves when the stop flag is set.
    done = false;
    std::thread stopped([&] {
        std::vector<uint8_t> p = fragment(12);
        r.OnPayload(p.data(), int(p.size()), 0, nullptr, &stop);
        done = true;
    });
    stop = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done.load()) << "the writer kept waiting after the stop";
    stopped.join();

    // The reader gets frames 2..11 in order, whole.
    for (uint32_t frame = 2; frame <= 11; ++frame) {
        // Frame 11 is whole because the payload of frame 12 completed it before waiting for a slot
        // of its own.
        ASSERT_TRUE(r.TakeFrame(&slot)) << frame;
        EXPECT_EQ(uint32_t(slot.frame_no), frame);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.data), 4),
                  "f" + std::to_string(frame % 10) + "xx");
    }
    // Frame 12 got no slot before the stop, so nothing is left to read.
    EXPECT_FALSE(r.TakeFrame(&slot));
}

}  // namespace
}  // namespace cricket
