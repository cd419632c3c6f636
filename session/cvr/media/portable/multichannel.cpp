/*
 * Carries several sub-streams over one byte stream by putting a header with marker, sub-stream id
 * and length before each payload. On the receiving side Feed rebuilds frames from chunks cut at
 * any point, and Route gives each payload to the callback registered for its id or else queues it
 * in a SubstreamBuffer, where a reader on another thread waits for it. A bad header ends the
 * stream for good, because the next frame's start can no longer be found.
 */
#include "session/cvr/media/portable/multichannel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/portable/byte_order.h"
#include "session/cvr/base/portable/library_log.h"

namespace cricket {

namespace {
const char kLogTag[] = "MultiChannel";
const char kNoMarker[] = "0xa2000400: MultiChannel resolve header err, 0xaa55 flag not found.";
const char kTooLong[] = "0xa2000401:MultiChannel err: too much data , buffer overflow!";
const char kSubstreamFull[] = "0xa2000401: MultiChannel err: DataBuff buffer overflow!";
}  // namespace

// Writes eight bytes, so `out` must have room for them. Only the low byte of the id is kept. A
// length of 300 (0x12C) is stored as 2C 01 00 00.
void WriteMultiChannelHeader(uint8_t* out, int sub_id, uint32_t payload_len) {
    out[0] = kMultiChannelMarker1;
    out[1] = kMultiChannelMarker2;
    out[2] = uint8_t(sub_id);
    out[3] = kMultiChannelVersion;
    cvr::StoreLE32(out + 4, payload_len);
}

uint8_t* MakeMultiChannelFrame(int sub_id, const void* payload, int len, int* frame_len) {
    // The upper bound keeps the sum of length and header size within an int. On failure *frame_len
    // is left untouched.
    if (len < 0 || len > 0x7FFFFFFF - kMultiChannelHeaderSize) {
        return nullptr;
    }
    // A C-heap block, which must be released with free.
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(size_t(len) + kMultiChannelHeaderSize));
    if (!frame) {
        return nullptr;
    }
    WriteMultiChannelHeader(frame, sub_id, uint32_t(len));
    if (len > 0) {
        std::memcpy(frame + kMultiChannelHeaderSize, payload, size_t(len));
    }
    *frame_len = len + kMultiChannelHeaderSize;
    return frame;
}

bool SubstreamBuffer::Write(const void* data, int len) {
    const char* p = static_cast<const char*>(data);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!has_reader_) {
        // Nobody reads this sub-stream: waiting for room would stall the whole stream, so what
        // does not fit is dropped.
        if (closed_) {
            return false;
        }
        // With room for 10 bytes and 25 given, 10 are kept and 15 dropped, and the result is still
        // true: false means only that the buffer is closed.
        const int n = std::max(0, std::min(len, kCapacity - int(bytes_.size())));
        if (n < len) {
            talk_base::TaggedLogMessage(talk_base::LS_ERROR, kLogTag, kSubstreamFull);
        }
        bytes_.insert(bytes_.end(), p, p + n);
        readable_.notify_all();
        return true;
    }
    // With a reader, data larger than the free room goes in piece by piece as the reader drains
    // the queue. A close in between returns false although earlier pieces were queued.
    while (len > 0) {
        writable_.wait(lock, [&] { return closed_ || int(bytes_.size()) < kCapacity; });
        if (closed_) {
            return false;
        }
        int n = std::min(len, kCapacity - int(bytes_.size()));
        bytes_.insert(bytes_.end(), p, p + n);
        p += n;
        len -= n;
        readable_.notify_all();
    }
    return true;
}

// Blocks until exactly len bytes are copied. A close gives 0 even if some bytes were already
// copied or are still queued, so the result is never a partial count.
int SubstreamBuffer::Read(void* buf, int len) {
    char* out = static_cast<char*>(buf);
    int total = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // Stays set from the first read on: writers now wait for room instead of dropping data.
    has_reader_ = true;
    while (total < len) {
        readable_.wait(lock, [&] { return closed_ || !bytes_.empty(); });
        if (closed_) {
            return 0;
        }
        int n = std::min(int(bytes_.size()), len - total);
        std::memcpy(out + total, bytes_.data(), size_t(n));
        bytes_.erase(bytes_.begin(), bytes_.begin() + n);
        total += n;
        // Wakes the writer inside the loop, so that a read longer than the capacity can complete.
        writable_.notify_all();
    }
    return total;
}

void SubstreamBuffer::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    readable_.notify_all();
    writable_.notify_all();
}

void SubstreamBuffer::ExpectReader() {
    std::lock_guard<std::mutex> lock(mutex_);
    has_reader_ = true;
}

int SubstreamBuffer::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(bytes_.size());
}

DataChannelRemap::DataChannelRemap(std::function<void()> on_broken)
    : on_broken_(std::move(on_broken)) {}

DataChannelRemap::~DataChannelRemap() {
    CloseAll();
}

// The remap is itself a callback: whoever delivers the raw stream sets data_ and len_ first, as
// Route does for its own callbacks.
void DataChannelRemap::OnData() {
    Feed(data_, len_);
}

void DataChannelRemap::Break(const char* message) {
    talk_base::TaggedLogMessage(talk_base::LS_ERROR, kLogTag, message);
    // The state is settled before on_broken_ runs, and Feed ignores all further input.
    broken_ = true;
    held_ = 0;
    if (on_broken_) {
        on_broken_();
    }
}

// Take an 8-byte header with a 4-byte payload. In chunks of 5 and 7, the second call completes the
// header with 3 bytes and routes the other 4 in place. In chunks of 10 and 2, the first call
// buffers 2 payload bytes behind the header, and the second adds the rest and routes from the
// buffer.
void DataChannelRemap::Feed(const void* data, int len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int left = len > 0 ? len : 0;
    while (left > 0 && !broken_) {
        // The header always collects in the buffer first, and is checked before anything else.
        if (held_ < kMultiChannelHeaderSize) {
            int n = std::min(left, kMultiChannelHeaderSize - held_);
            std::memcpy(buffer_ + held_, p, size_t(n));
            held_ += n;
            p += n;
            left -= n;
            if (held_ < kMultiChannelHeaderSize) {
                return;
            }
            if (buffer_[0] != kMultiChannelMarker1 || buffer_[1] != kMultiChannelMarker2) {
                Break(kNoMarker);
                return;
            }
            // Compared unsigned: 0xFFFFFFFF would become -1 as an int and pass a signed check.
            if (cvr::LoadLE32(buffer_ + 4) > uint32_t(kMaxPayload)) {
                Break(kTooLong);
                return;
            }
        }
        int payload_len = int(cvr::LoadLE32(buffer_ + 4));
        int have = held_ - kMultiChannelHeaderSize;
        int sub_id = buffer_[2];
        // An empty payload also takes this path, even when the chunk ends right after the header.
        if (have == 0 && left >= payload_len) {
            // The whole payload is in this chunk: hand it on in place.
            held_ = 0;
            Route(sub_id, p, payload_len);
            p += payload_len;
            left -= payload_len;
            continue;
        }
        // Takes no more than this frame still lacks, so the next frame's bytes stay for the next
        // pass.
        int n = std::min(left, payload_len - have);
        std::memcpy(buffer_ + held_, p, size_t(n));
        held_ += n;
        p += n;
        left -= n;
        if (held_ == kMultiChannelHeaderSize + payload_len) {
            held_ = 0;
            Route(sub_id, buffer_ + kMultiChannelHeaderSize, payload_len);
        }
    }
}

void DataChannelRemap::Route(int sub_id, const uint8_t* data, int len) {
    auto it = callbacks_.find(sub_id);
    if (it != callbacks_.end() && it->second) {
        // The pointer leads into the caller's chunk or into buffer_, both reused later, so a
        // callback must copy what it wants to keep.
        it->second->data_ = const_cast<uint8_t*>(data);
        it->second->len_ = len;
        it->second->OnData();
        return;
    }
    SubstreamBuffer* buffer = GetSubstream(sub_id);
    if (!buffer) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kLogTag,
                                    "MultiChannel: frame of sub-stream " + std::to_string(sub_id) +
                                        " dropped, nobody reads it");
        return;
    }
    // Can block the feeding thread while a sub-stream that has a reader is full, which holds back
    // the other sub-streams too.
    buffer->Write(data, len);
}

void DataChannelRemap::RegisterCallback(int sub_id, CVR_CallBackAdapt* callback) {
    if (callback) {
        callbacks_[sub_id] = callback;
    } else {
        callbacks_.erase(sub_id);
    }
}

SubstreamBuffer* DataChannelRemap::GetSubstream(int sub_id) {
    if (sub_id != kSubstreamData && sub_id != kSubstreamDataAux) {
        return nullptr;
    }
    talk_base::CritScope cs(&lock_);
    // Reader and writer may come in either order; the first one makes the buffer. The data
    // sub-stream expects a reader at once, so early frames wait for it, while the other drops its
    // overflow until its first read.
    auto& slot = substreams_[sub_id];
    if (!slot) {
        slot = std::make_unique<SubstreamBuffer>();
        if (sub_id == kSubstreamData) {
            slot->ExpectReader();
        }
        // A buffer made after CloseAll starts closed, or a late reader would wait forever.
        if (closed_) {
            slot->Close();
        }
    }
    return slot.get();
}

int DataChannelRemap::ReadSubstream(int sub_id, void* buf, int len) {
    SubstreamBuffer* buffer = GetSubstream(sub_id);
    if (!buffer || len <= 0) {
        return 0;
    }
    // The engine-side lock_ is already released here; holding it through a blocking read would
    // keep CloseAll from waking the reader.
    return buffer->Read(buf, len);
}

void DataChannelRemap::CloseAll() {
    talk_base::CritScope cs(&lock_);
    closed_ = true;
    for (auto& entry : substreams_) {
        entry.second->Close();
    }
}

}  // namespace cricket
