/*
 * Turns video fragments into whole frames and tracks what was lost on the way. OnPayload is the
 * writer's path: it decodes the trailer, advances the report counters, then copies the data into
 * the frame being assembled. Fragments carry no end mark that is checked here; the first accepted
 * fragment of a newer frame publishes the one before it. Writer and reader walk the same ring of
 * slots, each with its own frame count, and meet only in a slot's size.
 */
#include "session/cvr/media/portable/rtp_reassembly.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/portable/byte_order.h"

namespace cricket {

namespace {

constexpr int kMaxCountedGap = 999;

}  // namespace

int SequenceLossCounter::Count(uint16_t seq) {
    if (!started_) {
        started_ = true;
        first_ = seq;
        last_ = seq;
        return 0;
    }
    // Modulo 2^16: 65535 then 0 is a gap of 0; a step back is a huge gap.
    uint16_t gap = uint16_t(seq - last_ - 1);
    // A duplicate ends here too: last 7, seq 7 gives 65535. After last 65534, seq 2 gives 3, for
    // the missing 65535, 0 and 1.
    if (gap > kMaxCountedGap) {
        return 0;
    }
    last_ = seq;
    return gap;
}

bool ParseVideoTrailer(const uint8_t* payload, int len, VideoFragmentTrailer* out) {
    if (len < kVideoTrailerSize) {
        return false;
    }
    const uint8_t* t = payload + len - kVideoTrailerSize;
    // The fields are passed on as sent; Store checks the size and offset before either is used to
    // reach memory.
    out->fragment_seq = int32_t(cvr::LoadLE32(t));
    out->frame_no = cvr::LoadLE32(t + 4);
    out->frame_size = int32_t(cvr::LoadLE32(t + 8));
    out->frame_info = int32_t(cvr::LoadLE32(t + 12));
    out->fragment_offset = int32_t(cvr::LoadLE32(t + 16));
    return true;
}

void WriteVideoTrailer(const VideoFragmentTrailer& trailer, uint8_t out[kVideoTrailerSize]) {
    cvr::StoreLE32(out, uint32_t(trailer.fragment_seq));
    cvr::StoreLE32(out + 4, trailer.frame_no);
    cvr::StoreLE32(out + 8, uint32_t(trailer.frame_size));
    cvr::StoreLE32(out + 12, uint32_t(trailer.frame_info));
    cvr::StoreLE32(out + 16, uint32_t(trailer.fragment_offset));
}

void WriteVideoReport(const VideoReceiveReport& report, uint8_t out[kVideoReportSize]) {
    cvr::StoreLE32(out, kVideoReportId);
    cvr::StoreLE16(out + 4, uint16_t(report.lost_fragments));
    cvr::StoreLE16(out + 6, uint16_t(report.received_fragments));
    cvr::StoreLE16(out + 8, uint16_t(report.completed_frames));
    cvr::StoreLE16(out + 10, 0);
}

VideoReassembler::VideoReassembler(int slot_bytes) : slot_bytes_(slot_bytes) {
    for (Slot& slot : slots_) {
        slot.data.reset(new uint8_t[size_t(slot_bytes_)]());
    }
}

VideoReassembler::~VideoReassembler() = default;

bool VideoReassembler::OnPayload(const uint8_t* data, int len, int64_t now_ms,
                                 const ReportSink& report, const std::atomic<bool>* stop) {
    VideoFragmentTrailer trailer;
    if (!ParseVideoTrailer(data, len, &trailer)) {
        fragments_dropped_.fetch_add(1);
        return false;
    }
    // Until a first frame opens, each fragment restarts the period, so no report falls due. With
    // last_seq_ at 0, a first fragment numbered 1 adds no loss and one numbered 4 adds 3.
    if (!have_frame_) {
        period_start_ = now_ms;
        lost_ = 0;
        completed_ = 0;
        last_seq_ = 0;
        seq_at_report_ = 0;
    }
    // Report goes first since Store may wait for the reader. A fragment therefore counts here even
    // if Store drops it, and a frame it completes counts in a later report.
    Report(trailer, now_ms, report);
    Store(data, len - kVideoTrailerSize, trailer, stop);
    return true;
}

void VideoReassembler::Report(const VideoFragmentTrailer& trailer, int64_t now_ms,
                              const ReportSink& sink) {
    uint32_t seq = uint32_t(trailer.fragment_seq);
    // A late fragment takes its loss back: after 5, the order 7, 6, 8 adds 1, -2 and 1, which is
    // 0.
    lost_ = int32_t(uint32_t(lost_) + (seq - last_seq_ - 1));
    last_seq_ = seq;
    int64_t elapsed = now_ms - period_start_;
    if (elapsed < kReportPeriodMs) {
        return;
    }
    // This is how far the sequence moved, lost numbers included: from 10 to 30 gives 20. A net
    // step back gives 0.
    int32_t advance = int32_t(last_seq_ - seq_at_report_);
    VideoReceiveReport report;
    report.lost_fragments = int16_t(lost_);
    report.received_fragments = int16_t(advance > 0 ? advance : 0);
    report.completed_frames = int16_t(completed_);
    if (sink) {
        sink(report);
    }
    lost_ = 0;
    completed_ = 0;
    period_start_ += elapsed;
    seq_at_report_ = last_seq_;
}

void VideoReassembler::Store(const uint8_t* data, int len, const VideoFragmentTrailer& trailer,
                             const std::atomic<bool>* stop) {
    bool newer;
    if (!have_frame_) {
        // Frames are numbered from 1: a fragment of frame 0 names no frame.
        newer = trailer.frame_no != 0;
    } else {
        // Serial-number comparison, so the numbers may wrap and one forged number far ahead
        // cannot shut out every later frame.
        int32_t ahead = int32_t(trailer.frame_no - current_frame_);
        // With frame 5 open, frame 1029 is 1024 ahead and counts as newer, while 1030 joins the
        // run. The 64th fragment of a run gets past the check.
        if (ahead > int32_t(kFarAhead) || ahead < -int32_t(kFarAhead)) {
            // Far ahead, or so far behind that it is no late frame of this stream either.
            if (++far_ahead_run_ < kResyncAfter) {
                fragments_dropped_.fetch_add(1);
                return;
            }
            newer = true;  // the stream really moved on
        } else {
            newer = ahead > 0;
            if (ahead < 0) {
                fragments_dropped_.fetch_add(1);  // a fragment of an older frame
                return;
            }
        }
    }
    if (newer) {
        // Checked before OpenFrame, which clears frame_size bytes of the slot; a bad size also
        // leaves the open frame unpublished and still filling.
        if (trailer.frame_size <= 0 || trailer.frame_size > slot_bytes_) {
            fragments_dropped_.fetch_add(1);
            return;
        }
        far_ahead_run_ = 0;
        if (!OpenFrame(trailer, stop)) {
            fragments_dropped_.fetch_add(1);
            return;
        }
    } else {
        far_ahead_run_ = 0;
    }
    // The fragment must lie inside the open frame (whose size is at most one slot).
    int64_t offset = trailer.fragment_offset;
    // The 64-bit offset keeps the sum from overflowing. open_ is null after a stop cut short the
    // wait for a slot, so the rest of that frame is dropped here.
    if (!open_ || offset < 0 || offset + len > current_size_) {
        fragments_dropped_.fetch_add(1);
        return;
    }
    if (len > 0) {
        std::memcpy(open_->data.get() + offset, data, size_t(len));
    }
    fragments_stored_.fetch_add(1);
}

bool VideoReassembler::OpenFrame(const VideoFragmentTrailer& trailer,
                                 const std::atomic<bool>* stop) {
    // Complete means only that a newer frame has begun: bytes of a lost fragment stay zero from
    // the memset below.
    if (have_frame_ && open_) {
        // The open frame is complete: hand it to the reader.
        completed_ += 1;
        open_->size.store(current_size_, std::memory_order_release);
        frames_written_.fetch_add(1);
    }
    have_frame_ = true;
    current_frame_ = trailer.frame_no;
    current_size_ = trailer.frame_size;
    open_ = nullptr;
    // The count moves only when a frame is published, so frame 11 returns to slot 0, which the
    // reader must have cleared by then.
    Slot* slot = &slots_[frames_written_.load() % kSlots];
    // Every slot waits for the reader: wait for this one, unless the channel is stopping.
    while (slot->size.load(std::memory_order_acquire) > 0) {
        if (stop && stop->load()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    slot->frame_no = int32_t(trailer.frame_no);
    slot->frame_info = trailer.frame_info;
    std::memset(slot->data.get(), 0, size_t(trailer.frame_size));
    open_ = slot;
    return true;
}

bool VideoReassembler::TakeFrame(VideoFrameSlot* out) {
    ReleaseFrame();
    // frames_read_ advances only on success, so the reader visits slots in the order the writer
    // published them.
    Slot* slot = &slots_[frames_read_ % kSlots];
    int32_t size = slot->size.load(std::memory_order_acquire);
    if (size <= 0) {
        return false;
    }
    frames_read_ += 1;
    out->frame_no = slot->frame_no;
    out->size = size;
    out->frame_info = slot->frame_info;
    out->reserved = 0;
    out->data = slot->data.get();
    held_ = slot;
    return true;
}

void VideoReassembler::ReleaseFrame() {
    if (held_) {
        // From here the writer may clear and refill the buffer, so the data pointer from TakeFrame
        // must no longer be used.
        held_->size.store(0, std::memory_order_release);
        held_ = nullptr;
    }
}

}  // namespace cricket
