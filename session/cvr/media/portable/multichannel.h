// Framing of the "data" channel: several sub-streams share one reliable byte stream, each frame
// led by an 8-byte header (0xAA, 0x55, sub-stream id, version 1, 32-bit little-endian payload
// length). DataChannelRemap cuts the received stream back into frames and hands each payload to
// the callback of its sub-stream or, without one, to that sub-stream's buffer, from which a
// blocking read takes exactly the bytes asked for.
//
// Framing on a reliable stream cannot recover from a bad header: a frame without the marker, or
// longer than the reassembly buffer, breaks the stream, which the owner then closes. A sub-stream
// buffer holds at most 32768 unread bytes. Once someone reads a sub-stream, a writer waits for
// room (and with it the stream stops being read, so the peer's window closes) instead of
// dropping bytes; a sub-stream nobody has read yet drops what does not fit, so that it never
// stalls the sub-streams that are read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/jingle/portable/criticalsection.h"
#include "session/cvr/base/portable/callback_adapt.h"

namespace cricket {

constexpr int kMultiChannelHeaderSize = 8;
constexpr uint8_t kMultiChannelMarker1 = 0xAA;
constexpr uint8_t kMultiChannelMarker2 = 0x55;
constexpr uint8_t kMultiChannelVersion = 1;
// Sub-stream ids: enciphered control messages, the session's commands, the second data stream.
constexpr int kSubstreamControl = 0;
constexpr int kSubstreamData = 3;
constexpr int kSubstreamDataAux = 4;

void WriteMultiChannelHeader(uint8_t* out, int sub_id, uint32_t payload_len);
// A new C-heap block (malloc) holding the header and the payload; *frame_len its size. Null
// when len is negative or the block cannot be had.
uint8_t* MakeMultiChannelFrame(int sub_id, const void* payload, int len, int* frame_len);

// Unread bytes of one sub-stream.
class SubstreamBuffer {
public:
    static constexpr int kCapacity = 32768;

    // Once the sub-stream has a reader: appends all of the bytes, waiting for room while the
    // reader catches up. Before: appends what fits, drops (and logs) the rest. False when the
    // buffer was closed before everything went in.
    bool Write(const void* data, int len);
    // Waits until exactly len bytes can be taken and takes them; returns len, or 0 once closed
    // (also when part of the request had been copied). The first read makes the sub-stream one
    // with a reader.
    int Read(void* buf, int len);
    void Close();
    int size();
    // Marks the sub-stream as one with a reader before its first read (the session reads the
    // commands' sub-stream throughout, also when bytes arrive before its first read).
    void ExpectReader();

private:
    std::mutex mutex_;
    std::condition_variable readable_, writable_;
    std::vector<char> bytes_;
    bool closed_ = false;
    bool has_reader_ = false;
};

class DataChannelRemap : public CVR_CallBackAdapt {
public:
    static constexpr int kBufferSize = 32768;
    static constexpr int kMaxPayload = kBufferSize - kMultiChannelHeaderSize;

    // `on_broken` runs once, on the delivering thread, when the stream's framing breaks.
    explicit DataChannelRemap(std::function<void()> on_broken = {});
    ~DataChannelRemap() override;

    // One received chunk, as stored in data_ and len_ by the data channel.
    void OnData() override;
    void Feed(const void* data, int len);

    // The callback of a sub-stream (replacing an earlier one; null removes it). Only before the
    // stream delivers.
    void RegisterCallback(int sub_id, CVR_CallBackAdapt* callback);
    // The buffer of a sub-stream the channel carries (3 and 4), created on first use; null for
    // any other id.
    SubstreamBuffer* GetSubstream(int sub_id);
    int ReadSubstream(int sub_id, void* buf, int len);
    void CloseAll();
    bool broken() const { return broken_; }

private:
    void Route(int sub_id, const uint8_t* data, int len);
    void Break(const char* message);

    uint8_t buffer_[kBufferSize];
    int held_ = 0;
    bool broken_ = false;
    std::function<void()> on_broken_;
    std::map<int, CVR_CallBackAdapt*> callbacks_;
    talk_base::CriticalSection lock_;
    std::map<int, std::unique_ptr<SubstreamBuffer>> substreams_;
    bool closed_ = false;  // after CloseAll, a sub-stream made for a late reader starts closed
};

}  // namespace cricket
