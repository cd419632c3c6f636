// What the RTP channels compute from the packets they take: the sound channel's loss count from
// RTP sequence numbers, and the video channel's frames, rebuilt from fragments that each end in a
// 20-byte trailer, with the receive report the streamer is sent every 200 ms at most.
//
// The video reassembler has one writer (the receiver thread: OnPayload) and one reader
// (TakeFrame/ReleaseFrame). A slot passes between them through its size alone: the writer fills
// the slot and then publishes the size (release); the reader sees the size (acquire), uses the
// data and clears the size when it is done with it, which gives the slot back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace cricket {

// Loss from 16-bit RTP sequence numbers: a forward gap of 0 to 999 is counted; a step back or a
// jump of 1000 or more counts nothing and keeps the last number. The arithmetic is modulo 2^16,
// so the count goes on across the wrap from 65535 to 0.
class SequenceLossCounter {
public:
    // The loss this sequence number adds (0 for the first packet).
    int Count(uint16_t seq);
    bool started() const { return started_; }
    uint16_t first() const { return first_; }
    uint16_t last() const { return last_; }

private:
    bool started_ = false;
    uint16_t first_ = 0;
    uint16_t last_ = 0;
};

// The last 20 bytes of every video payload (little-endian int32 each).
struct VideoFragmentTrailer {
    int32_t fragment_seq;
    uint32_t frame_no;
    int32_t frame_size;
    int32_t frame_info;
    int32_t fragment_offset;
};
constexpr int kVideoTrailerSize = 20;
// False when the payload is shorter than the trailer.
bool ParseVideoTrailer(const uint8_t* payload, int len, VideoFragmentTrailer* out);
// The payload of a fragment: data followed by its trailer.
void WriteVideoTrailer(const VideoFragmentTrailer& trailer, uint8_t out[kVideoTrailerSize]);

// The 12-byte report sent to the streamer on the control channel (little-endian).
struct VideoReceiveReport {
    int16_t lost_fragments;
    int16_t received_fragments;
    int16_t completed_frames;
};
constexpr int kVideoReportSize = 12;
constexpr uint32_t kVideoReportId = 0x502;
void WriteVideoReport(const VideoReceiveReport& report, uint8_t out[kVideoReportSize]);

// What the reader is handed of one whole frame. On this 64-bit system the record is 24 bytes: the
// four int32 fields and then the pointer into the channel's slot buffer.
struct VideoFrameSlot {
    int32_t frame_no;
    int32_t size;
    int32_t frame_info;
    int32_t reserved;
    const uint8_t* data;
};
static_assert(sizeof(VideoFrameSlot) == 24, "the frame record is 24 bytes on 64-bit");

class VideoReassembler {
public:
    static constexpr int kSlots = 10;
    static constexpr int kSlotBytes = 1048576;
    static constexpr int kReportPeriodMs = 200;
    // A frame number more than this far ahead of (or behind) the open frame is dropped ...
    static constexpr uint32_t kFarAhead = 1024;
    // ... unless this many fragments in a row are so far ahead: the stream then moved on.
    static constexpr int kResyncAfter = 64;

    // Called with each report due; the report is already counted.
    typedef std::function<void(const VideoReceiveReport&)> ReportSink;

    explicit VideoReassembler(int slot_bytes = kSlotBytes);
    ~VideoReassembler();
    VideoReassembler(const VideoReassembler&) = delete;
    VideoReassembler& operator=(const VideoReassembler&) = delete;

    // One payload (fragment data and trailer) at `now_ms`. When every slot waits for the reader,
    // this waits (1 ms at a time) until one is free or `stop` is set; a fragment that finds the
    // stop set is dropped. False when the payload was dropped whole (shorter than the trailer).
    bool OnPayload(const uint8_t* data, int len, int64_t now_ms, const ReportSink& report,
                   const std::atomic<bool>* stop);

    // Reader side: the next whole frame, or false when none is ready. The slot stays the reader's
    // until ReleaseFrame (or the next TakeFrame, which releases the one before).
    bool TakeFrame(VideoFrameSlot* out);
    void ReleaseFrame();

    // Statistics for tests and logs (writer side).
    uint64_t fragments_stored() const { return fragments_stored_.load(); }
    uint64_t fragments_dropped() const { return fragments_dropped_.load(); }
    uint64_t frames_written() const { return frames_written_.load(); }

private:
    struct Slot {
        int32_t frame_no = 0;
        int32_t frame_info = 0;
        std::atomic<int32_t> size{0};
        std::unique_ptr<uint8_t[]> data;
    };

    void Report(const VideoFragmentTrailer& trailer, int64_t now_ms, const ReportSink& sink);
    void Store(const uint8_t* data, int len, const VideoFragmentTrailer& trailer,
               const std::atomic<bool>* stop);
    bool OpenFrame(const VideoFragmentTrailer& trailer, const std::atomic<bool>* stop);

    const int slot_bytes_;
    Slot slots_[kSlots];

    // Writer state.
    bool started_ = false;  // the first fragment has set the report period
    bool have_frame_ = false;
    Slot* open_ = nullptr;  // null when the open frame could not get a slot
    uint32_t current_frame_ = 0;
    int32_t current_size_ = 0;
    uint32_t last_seq_ = 0;
    uint32_t seq_at_report_ = 0;
    int32_t lost_ = 0;
    int32_t completed_ = 0;
    int64_t period_start_ = 0;
    int far_ahead_run_ = 0;
    std::atomic<uint64_t> frames_written_{0};
    std::atomic<uint64_t> fragments_stored_{0};
    std::atomic<uint64_t> fragments_dropped_{0};

    // Reader state.
    uint64_t frames_read_ = 0;
    Slot* held_ = nullptr;
};

}  // namespace cricket
