// The statistics record of a media channel and the root class of every channel the media engine
// makes. The record is copied whole to the application: fixed 32-bit fields, little-endian on
// every platform this runs on, 156 bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace cricket {

struct ChannelInfo {
    int32_t packets_sent;
    int32_t packets_received;
    int32_t lost_or_retransmitted;
    int32_t bytes_sent;
    int32_t bytes_received;
    int32_t rtt_ms;
    int32_t last_interval_ms;
    char connection_text[128];
};
static_assert(sizeof(ChannelInfo) == 156, "ChannelInfo is a 156-byte record");

class CVR_BaseChannel {
public:
    CVR_BaseChannel();
    virtual ~CVR_BaseChannel() = default;
    virtual int Write(const void* data, int len) = 0;
    virtual int Read(void* buf, int len) = 0;

    // Copies the text, cut to 127 characters.
    void SetConnectionText(const std::string& text);

    ChannelInfo& info() { return info_; }
    const ChannelInfo& info() const { return info_; }
    // The media engine's reference count (changed under the engine's lock; read anywhere).
    int refcount() const { return refcount_; }

private:
    friend class CVR_MediaEngine;
    ChannelInfo info_;
    std::atomic<int> refcount_{0};
};

}  // namespace cricket
