// Reassembly of the data channel's frames over every way a stream can be cut into chunks; bad
// headers break the stream; sub-stream buffers hand out exact reads and hold writers back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/byte_order.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/multichannel.h"

using namespace cricket;

namespace {

// Builds framed byte streams, feeds them to a DataChannelRemap in chosen pieces and checks what
// comes out the other side. Output is taken in two ways: sub-streams with a registered callback
// deliver whole frames to a recorder, while those without one fill a buffer that ReadSubstream
// empties. The buffer tests put the blocking call on a second thread and judge it by timed waits
// on its future. CloseAll ends such waits, and whether a sub-stream has ever been read decides if
// a full buffer blocks Feed or loses bytes.
struct Frame {
    int sub_id;
    std::vector<uint8_t> payload;
    bool operator==(const Frame& o) const { return sub_id == o.sub_id && payload == o.payload; }
};

// Each byte is the seed plus seven times its index, modulo 256, so Bytes(3, 1) is 1, 8, 15. Seven
// is odd, so the values repeat only after 256 bytes, and a lost, doubled or shifted byte shows up
// in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(seed + i * 7);
    }
    return v;
}

// Joins the frames without any gap, so a chunk boundary can fall inside a header, inside a payload
// or exactly between two frames.
std::vector<uint8_t> Encode(const std::vector<Frame>& frames) {
    std::vector<uint8_t> out;
    for (const Frame& f : frames) {
        int len = 0;
        uint8_t* block =
            MakeMultiChannelFrame(f.sub_id, f.payload.data(), int(f.payload.size()), &len);
        out.insert(out.end(), block, block + len);
        // The frame is a malloc'd block that the caller owns; its bytes are already copied into
        // out.
        std::free(block);
    }
    return out;
}

// Records what a sub-stream callback receives.
struct Recorder : CVR_CallBackAdapt {
    Recorder(int id, std::vector<Frame>* out) : id(id), out(out) {}
    void OnData() override {
        const uint8_t* p = static_cast<const uint8_t*>(data_);
        // The payload is copied during the callback, so the record does not depend on data_
        // staying valid. An empty frame is recorded as well, with an empty vector.
        out->push_back(Frame{id, std::vector<uint8_t>(p, p + len_)});
    }
    int id;
    std::vector<Frame>* out;
};

// A remap with recorders on sub-streams 3 and 4.
struct Receiver {
    // Both recorders append to this one list, which is what lets a test check the order across
    // sub-streams. The recorders and the remap hold pointers into this object, so a Receiver must
    // stay where it was built and not be copied.
    std::vector<Frame> got;
    int broken_calls = 0;
    Recorder r3{3, &got}, r4{4, &got};
    DataChannelRemap remap{[this] { ++broken_calls; }};
    Receiver() {
        remap.RegisterCallback(3, &r3);
        remap.RegisterCallback(4, &r4);
    }
    // Cuts are ascending offsets into the stream, none past its end. Equal cuts, or a cut at
    // either end, make a call with length 0, which Feed has to accept as nothing new.
    void FeedChunks(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
        size_t from = 0;
        for (size_t cut : cuts) {
            remap.Feed(stream.data() + from, int(cut - from));
            from = cut;
        }
        remap.Feed(stream.data() + from, int(stream.size() - from));
    }
};

// With 8 header bytes each, the five frames make 469 bytes. The empty frame is a header alone, and
// 300 is 0x012C, so its length needs the second length byte too.
const std::vector<Frame> kFrames = {
    {3, Bytes(64, 1)}, {4, {}}, {3, Bytes(1, 2)}, {4, Bytes(300, 3)}, {3, Bytes(64, 4)},
};

TEST(MultiChannel, HeaderIsMarkerIdVersionAndLittleEndianLength) {
    int len = 0;
    uint8_t payload[3] = {7, 8, 9};
    uint8_t* frame = MakeMultiChannelFrame(0x103, payload, 3, &len);
    ASSERT_NE(nullptr, frame);
    // The id passed is wider than a byte: the third byte holds its low part, 0x03. The length 3 is
    // spread over four bytes, lowest first, giving 11 bytes in all.
    const uint8_t expected[] = {0xAA, 0x55, 0x03, 0x01, 0x03, 0x00, 0x00, 0x00, 7, 8, 9};
    ASSERT_EQ(int(sizeof(expected)), len);
    EXPECT_EQ(0, std::memcmp(expected, frame, sizeof(expected)));
    std::free(frame);
    EXPECT_EQ(nullptr, MakeMultiChannelFrame(3, payload, -1, &len));
}

TEST(MultiChannel, EveryTwoAndThreeWaySplitDeliversEachFrameOnceInOrder) {
    std::vector<uint8_t> stream = Encode(kFrames);
    for (size_t i = 0; i <= stream.size(); ++i) {
        // Starting j at i includes the pairs with an empty middle chunk. A fresh Receiver for each
        // pair keeps a half-read frame from leaking into the next case.
        for (size_t j = i; j <= stream.size(); ++j) {
            Receiver r;
            r.FeedChunks(stream, {i, j});
            ASSERT_TRUE(r.got == kFrames) << "cut at " << i << " and " << j;
            ASSERT_EQ(0, r.broken_calls);
        }
    }
}

TEST(MultiChannel, ByteByByteAndLargestFrame) {
    std::vector<Frame> frames = {{3, Bytes(DataChannelRemap::kMaxPayload, 5)}, {4, Bytes(10, 6)}};
    std::vector<uint8_t> stream = Encode(frames);
    Receiver r;
    for (uint8_t b : stream) {
        // The address passed is that of the loop variable, which changes on the next pass, so the
        // remap must keep its own copy of an unfinished frame.
        r.remap.Feed(&b, 1);
    }
    EXPECT_TRUE(r.got == frames);
    Receiver whole;
    // One call holding two complete frames: Feed has to go on after the first instead of waiting
    // for another call.
    whole.remap.Feed(stream.data(), int(stream.size()));
    EXPECT_TRUE(whole.got == frames);
}

TEST(MultiChannel, BadHeaderBreaksTheStreamAtEverySplit) {
    std::vector<std::string> log;
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        const char* line;
    };
    // The first two cases spoil one marker byte each. The third has length 0x7FF9, or 32761. In
    // the last, a length taken as a signed 32-bit number would be -1 and slip under a plain upper
    // limit.
    const Case cases[] = {
        {"no marker",
         {0xAB, 0x55, 3, 1, 4, 0, 0, 0},
         "0xa2000400: MultiChannel resolve header err, 0xaa55 flag not found."},
        {"second marker byte",
         {0xAA, 0x56, 3, 1, 4, 0, 0, 0},
         "0xa2000400: MultiChannel resolve header err, 0xaa55 flag not found."},
        {"longer than the buffer",
         {0xAA, 0x55, 3, 1, 0xF9, 0x7F, 0, 0},
         "0xa2000401:MultiChannel err: too much data , buffer overflow!"},
        {"4 GB",
         {0xAA, 0x55, 3, 1, 0xFF, 0xFF, 0xFF, 0xFF},
         "0xa2000401:MultiChannel err: too much data , buffer overflow!"},
    };
    // The sink lambda captures nothing, so it reaches the local log through a static pointer, set
    // anew on each run.
    static std::vector<std::string>* lines;
    lines = &log;
    talk_base::SetLibraryLogSink([](talk_base::LoggingSeverity, const std::string&,
                                    const std::string& text) { lines->push_back(text); });
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = Encode({kFrames[0]});
        size_t good = stream.size();
        stream.insert(stream.end(), c.header.begin(), c.header.end());
        std::vector<uint8_t> after = Encode({kFrames[3]});
        // Four filler bytes match the length 4 of the bad-marker headers. A parser that overlooked
        // the marker would therefore land exactly on the valid frame behind them and deliver it,
        // failing the count of one.
        stream.insert(stream.end(), 4, 0x11);
        stream.insert(stream.end(), after.begin(), after.end());
        for (size_t i = 0; i <= stream.size(); ++i) {
            log.clear();
            Receiver r;
            r.FeedChunks(stream, {i});
            ASSERT_EQ(1u, r.got.size()) << c.name << ", cut at " << i;
            EXPECT_TRUE(r.got[0] == kFrames[0]);
            // When the cut lies behind the bad header, the second Feed meets a stream already
            // broken; it must neither call back nor log again.
            EXPECT_EQ(1, r.broken_calls) << c.name << ", cut at " << i;
            EXPECT_TRUE(r.remap.broken());
            ASSERT_EQ(1u, log.size()) << c.name;
            EXPECT_EQ(c.line, log[0]) << c.name;
            // Nothing more is taken from a broken stream.
            r.remap.Feed(after.data(), int(after.size()));
            EXPECT_EQ(1u, r.got.size());
        }
        (void)good;
    }
    talk_base::SetLibraryLogSink(nullptr);
}

TEST(MultiChannel, OtherSubstreamIdsAreDroppedAndTheStreamGoesOn) {
    Receiver r;
    std::vector<Frame> frames = {{5, Bytes(20, 1)}, {0, Bytes(28, 2)}, {3, Bytes(64, 3)}};
    std::vector<uint8_t> stream = Encode(frames);
    // The unwanted payloads, 20 and 28 bytes, still have to be skipped by their lengths, or the
    // header of the third frame would be looked for in the wrong place.
    r.remap.Feed(stream.data(), int(stream.size()));
    ASSERT_EQ(1u, r.got.size());
    EXPECT_TRUE(r.got[0] == frames[2]);
    EXPECT_EQ(nullptr, r.remap.GetSubstream(5));
    EXPECT_EQ(nullptr, r.remap.GetSubstream(0));
    EXPECT_EQ(0, r.broken_calls);
}

template <class F>
auto RunAsync(F f) {
    // Without launch::async the call could be deferred until get(), and wait_for would never
    // report a timeout or ready. The returned future's destructor waits for the task, so a call
    // left blocked also holds up the end of the test.
    return std::async(std::launch::async, std::move(f));
}
// Upper bound for things that should happen; a passing test does not use it up. The 100 ms waits
// are for things that should not happen, and those are spent in full.
constexpr auto kWait = std::chrono::seconds(20);

TEST(MultiChannel, ExactReadWaitsForTheNextFrame) {
    DataChannelRemap remap;
    std::vector<uint8_t> first = Bytes(40, 1), second = Bytes(40, 2);
    std::vector<uint8_t> s1 = Encode({{3, first}});
    remap.Feed(s1.data(), int(s1.size()));
    std::vector<uint8_t> got(64);
    auto reader = RunAsync([&] { return remap.ReadSubstream(3, got.data(), 64); });
    EXPECT_EQ(std::future_status::timeout, reader.wait_for(std::chrono::milliseconds(100)))
        << "64 bytes asked, 40 buffered: the read waits";
    std::vector<uint8_t> s2 = Encode({{3, second}});
    remap.Feed(s2.data(), int(s2.size()));
    ASSERT_EQ(std::future_status::ready, reader.wait_for(kWait)) << "the read did not end";
    EXPECT_EQ(64, reader.get());
    std::vector<uint8_t> expected = first;
    // The read takes all 40 bytes of the first frame and 24 of the second, so frame borders do not
    // matter to a reader; 80 - 64 leaves 16 buffered.
    expected.insert(expected.end(), second.begin(), second.begin() + 24);
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(16, remap.GetSubstream(3)->size());
}

// A sub-stream its reader has started to read: the frame's first byte is read, which makes
// the sub-stream one with a reader.
void StartReading(DataChannelRemap* remap, int sub_id) {
    std::vector<uint8_t> first = Encode({{sub_id, {0x42}}});
    remap->Feed(first.data(), int(first.size()));
    uint8_t byte = 0;
    // Taking the only byte also leaves the buffer empty, so the callers' fill levels count from
    // zero.
    ASSERT_EQ(1, remap->ReadSubstream(sub_id, &byte, 1));
    ASSERT_EQ(0x42, byte);
}

TEST(MultiChannel, FullSubstreamHoldsTheWriterBackInsteadOfDropping) {
    DataChannelRemap remap;
    StartReading(&remap, 4);
    std::vector<uint8_t> data = Bytes(40000, 9);
    // Split in two because a single frame of 40000 would be refused: 32761 already is in the
    // bad-header cases.
    std::vector<uint8_t> stream =
        Encode({{4, std::vector<uint8_t>(data.begin(), data.begin() + 30000)},
                {4, std::vector<uint8_t>(data.begin() + 30000, data.end())}});
    auto writer = RunAsync([&] { remap.Feed(stream.data(), int(stream.size())); });
    SubstreamBuffer* buffer = remap.GetSubstream(4);
    auto deadline = std::chrono::steady_clock::now() + kWait;
    // Polls until the writer has filled the buffer; the deadline turns a writer that never gets
    // there into a failed assertion instead of a hang.
    while (buffer->size() < SubstreamBuffer::kCapacity &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(SubstreamBuffer::kCapacity, buffer->size()) << "the buffer did not fill";
    EXPECT_EQ(std::future_status::timeout, writer.wait_for(std::chrono::milliseconds(100)))
        << "the writer waits for room";
    std::vector<uint8_t> got(40000);
    // The request is larger than the buffer, so this one read can finish only by emptying it
    // repeatedly while the blocked writer refills it.
    EXPECT_EQ(40000, remap.ReadSubstream(4, got.data(), 40000));
    EXPECT_TRUE(got == data) << "every byte arrives, in order";
    ASSERT_EQ(std::future_status::ready, writer.wait_for(kWait));
}

TEST(MultiChannel, CloseWakesBlockedReaderAndWriter) {
    DataChannelRemap remap;
    // Makes Feed wait on a full sub-stream 4; unread, it would drop the excess and there would be
    // no blocked writer to wake.
    StartReading(&remap, 4);
    std::vector<uint8_t> got(10);
    auto reader = RunAsync([&] { return remap.ReadSubstream(3, got.data(), 10); });
    std::vector<uint8_t> stream = Encode({{4, Bytes(32760, 1)}, {4, Bytes(100, 2)}});
    auto writer = RunAsync([&] { remap.Feed(stream.data(), int(stream.size())); });
    SubstreamBuffer* aux = remap.GetSubstream(4);
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (aux->size() < SubstreamBuffer::kCapacity &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    remap.CloseAll();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(kWait)) << "the reader was not woken";
    EXPECT_EQ(0, reader.get());
    ASSERT_EQ(std::future_status::ready, writer.wait_for(kWait)) << "the writer was not woken";
    // The buffer had been filled before the close, yet its bytes are no longer handed out.
    EXPECT_EQ(0, remap.ReadSubstream(4, got.data(), 1)) << "a closed sub-stream reads 0";
}

// Nobody reads sub-stream 4 on the client: its bytes beyond the buffer's room are dropped (and
// logged), and the frames behind them, sub-stream 3's command replies, still arrive.
TEST(MultiChannel, AnUnreadSubstreamDropsInsteadOfStallingTheStream) {
    std::vector<std::string> log;
    static std::vector<std::string>* lines;
    lines = &log;
    talk_base::SetLibraryLogSink([](talk_base::LoggingSeverity, const std::string&,
                                    const std::string& text) { lines->push_back(text); });
    DataChannelRemap remap;
    std::vector<uint8_t> aux = Bytes(40000, 9);
    std::vector<uint8_t> reply = Bytes(64, 5);
    std::vector<uint8_t> stream =
        Encode({{4, std::vector<uint8_t>(aux.begin(), aux.begin() + 30000)},
                {4, std::vector<uint8_t>(aux.begin() + 30000, aux.end())},
                {3, reply}});
    auto writer = RunAsync([&] { remap.Feed(stream.data(), int(stream.size())); });
    const bool fed = writer.wait_for(kWait) == std::future_status::ready;
    if (!fed) {
        remap.CloseAll();  // lets the stalled writer go before the test ends
        writer.wait();
    }
    talk_base::SetLibraryLogSink(nullptr);
    ASSERT_TRUE(fed) << "the unread sub-stream stalled the stream";
    // What fits of the overflowing payload is kept, so the buffer ends exactly full.
    EXPECT_EQ(SubstreamBuffer::kCapacity, remap.GetSubstream(4)->size());
    EXPECT_EQ(
        log, (std::vector<std::string>{"0xa2000401: MultiChannel err: DataBuff buffer overflow!"}));
    std::vector<uint8_t> got(64);
    EXPECT_EQ(64, remap.ReadSubstream(3, got.data(), 64));
    EXPECT_TRUE(got == reply);
    // The bytes kept are the first ones, in order.
    std::vector<uint8_t> kept(SubstreamBuffer::kCapacity);
    // Asks for exactly what is buffered, so the read does not wait although no more data will
    // come.
    EXPECT_EQ(SubstreamBuffer::kCapacity,
              remap.ReadSubstream(4, kept.data(), SubstreamBuffer::kCapacity));
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), aux.begin()));
}

TEST(MultiChannel, ReaderArrivingAfterTheCloseIsNotLeftWaiting) {
    // A read that starts as the channel closes asks for its sub-stream only after CloseAll.
    DataChannelRemap remap;
    remap.CloseAll();
    std::vector<uint8_t> got(10);
    // Runs on its own thread so that a read which misses the earlier close shows as a timed-out
    // wait.
    auto reader = RunAsync([&] { return remap.ReadSubstream(3, got.data(), 10); });
    ASSERT_EQ(std::future_status::ready, reader.wait_for(kWait)) << "the late reader waits forever";
    EXPECT_EQ(0, reader.get());
}

}  // namespace
