// The session's stream measurements: frames and bytes per second, the round trip of a marked
// video frame and the PING time of command messages, and the once-a-second statistics line.
// Counters are written by several threads (frame reader, reply reader, presentation) and read by
// the tick; each is an atomic value, so a tick sees every value whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace cvr {

enum class ConnectMode { kLan = 0, kMapped = 1, kPeerToPeer = 2 };

class StreamStatistics {
public:
    // Start-up: every counter, minimum and maximum 0; `show` from AllowShowDebugInfo.
    void Init(bool show);
    // Per session: counters cleared, minima of round trip, PING and frames at 0xFFFFFFFF, byte
    // minimum 0; `enabled` = the command connections are in use.
    void Reset(bool enabled);

    bool show() const { return show_.load(); }
    bool enabled() const { return enabled_.load(); }
    void set_show(bool show) { show_.store(show); }
    void set_enabled(bool enabled) { enabled_.store(enabled); }

    // Recorders.
    void AddFrame() { framesThisSecond_.fetch_add(1); }
    void AddBytes(uint32_t bytes) { bytesThisSecond_.fetch_add(bytes); }
    void SetRoundTripStart(uint32_t nowMs) { rttStart_.store(nowMs); }
    void SetRoundTripEnd(uint32_t nowMs) { rttEnd_.store(nowMs); }
    // A PING answer: elapsed = now - echoed send time.
    void AddPingAnswer(uint32_t nowMs, uint32_t echoedSendMs);
    uint32_t lastPing() const { return lastPing_.load(); }
    // 0 when none was recorded since the last tick.
    uint32_t roundTripStart() const { return rttStart_.load(); }
    uint32_t roundTripEnd() const { return rttEnd_.load(); }

    // One tick with `show` set: updates the minima, maxima and totals, formats the line and clears
    // the per-second counters. `connection` is "LAN", "UPNP" or the channel-candidate text.
    std::string Tick(const std::string& connection);

    // Read-outs for tests and the line.
    uint32_t seconds() const { return seconds_; }
    uint32_t pingMin() const { return pingMin_.load(); }
    uint32_t pingMax() const { return pingMax_.load(); }
    uint32_t pingCount() const { return pingCount_.load(); }
    uint32_t pingTotal() const { return pingTotal_.load(); }
    uint32_t rttMin() const { return rttMin_; }
    uint32_t rttMax() const { return rttMax_; }
    uint32_t rttCount() const { return rttCount_; }
    float byteMin() const { return byteMin_; }
    float byteMax() const { return byteMax_; }

private:
    std::atomic<bool> show_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<uint32_t> framesThisSecond_{0};
    std::atomic<uint32_t> bytesThisSecond_{0};
    std::atomic<uint32_t> rttStart_{0};
    std::atomic<uint32_t> rttEnd_{0};
    std::atomic<uint32_t> lastPing_{0};
    std::atomic<uint32_t> pingMin_{0};
    std::atomic<uint32_t> pingMax_{0};
    std::atomic<uint32_t> pingCount_{0};
    std::atomic<uint32_t> pingTotal_{0};
    // Written by the tick only.
    uint32_t seconds_ = 0;
    uint32_t rttMin_ = 0;
    uint32_t rttMax_ = 0;
    uint32_t rttCount_ = 0;
    uint32_t rttTotal_ = 0;
    uint32_t frameMin_ = 0;
    uint32_t frameMax_ = 0;
    uint32_t frameTotal_ = 0;
    float byteMin_ = 0;
    float byteMax_ = 0;
    float byteTotal_ = 0;
};

}  // namespace cvr
