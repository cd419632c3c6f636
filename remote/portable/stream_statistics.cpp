/*
 * Collects frame, byte, round-trip and PING figures and formats them as one line of text. The
 * recorders work on atomics; Tick folds these into running minima, maxima and totals and empties
 * the per-second counters. Reset must come before a session's ticks, since its 0xFFFFFFFF minima
 * let the first sample win, and must not overlap a Tick, as the running figures are plain fields.
 */
#include "remote/portable/stream_statistics.h"

#include <cstdio>

namespace cvr {

namespace {
// The line prints the counters as the signed values the title has always shown.
int I(uint32_t v) {
    // After Reset, a round-trip or PING minimum without a sample is still 0xFFFFFFFF and prints as
    // -1.
    return static_cast<int>(v);
}
}  // namespace

void StreamStatistics::Init(bool show) {
    Reset(false);
    show_.store(show);
    // The three minima must be zeroed after Reset, which raises them to 0xFFFFFFFF.
    rttMin_ = 0;
    pingMin_.store(0);
    frameMin_ = 0;
}

void StreamStatistics::Reset(bool enabled) {
    framesThisSecond_.store(0);
    bytesThisSecond_.store(0);
    rttStart_.store(0);
    rttEnd_.store(0);
    lastPing_.store(0);
    pingMin_.store(0xFFFFFFFFu);
    pingMax_.store(0);
    pingCount_.store(0);
    pingTotal_.store(0);
    seconds_ = 0;
    rttMin_ = 0xFFFFFFFFu;
    rttMax_ = 0;
    rttCount_ = 0;
    rttTotal_ = 0;
    frameMin_ = 0xFFFFFFFFu;
    frameMax_ = 0;
    frameTotal_ = 0;
    byteMin_ = 0;
    byteMax_ = 0;
    byteTotal_ = 0;
    enabled_.store(enabled);
}

void StreamStatistics::AddPingAnswer(uint32_t nowMs, uint32_t echoedSendMs) {
    // Unsigned subtraction stays right when the millisecond clock wraps: sent at 0xFFFFFFFB and
    // answered at 5 gives 10.
    const uint32_t ping = nowMs - echoedSendMs;
    lastPing_.store(ping);
    if (ping < pingMin_.load()) {
        pingMin_.store(ping);
    }
    if (ping != 0 && ping > pingMax_.load()) {
        pingMax_.store(ping);
    }
    // The total grows before the count, and Tick loads the count first, so the average never
    // counts an answer whose time is still missing.
    pingTotal_.fetch_add(ping);
    pingCount_.fetch_add(1);
}

std::string StreamStatistics::Tick(const std::string& connection) {
    seconds_ += 1;
    uint32_t roundTrip = 0;
    const uint32_t end = rttEnd_.load();
    if (end != 0) {
        roundTrip = end - rttStart_.load();
        if (roundTrip != 0) {
            if (roundTrip < rttMin_) {
                rttMin_ = roundTrip;
            }
            if (roundTrip > rttMax_) {
                rttMax_ = roundTrip;
            }
            rttTotal_ += roundTrip;
            rttCount_ += 1;
        }
        // Clearing both marks makes a round trip count once; a start without an end is left for a
        // later tick.
        rttStart_.store(0);
        rttEnd_.store(0);
    }
    const uint32_t rttAverage = rttCount_ != 0 ? rttTotal_ / rttCount_ : 0;
    const uint32_t pingCount = pingCount_.load();
    const uint32_t pingAverage = pingCount != 0 ? pingTotal_.load() / pingCount : 0;

    // The exchange reads and clears in one step, so a frame added meanwhile falls into the next
    // second instead of being lost.
    const uint32_t frames = framesThisSecond_.exchange(0);
    if (frames < frameMin_) {
        frameMin_ = frames;
    }
    if (frames > frameMax_) {
        frameMax_ = frames;
    }
    frameTotal_ += frames;
    const float bytes = static_cast<float>(bytesThisSecond_.exchange(0));
    // The minimum is the smallest second that received anything.
    if (bytes != 0 && (byteMin_ == 0 || bytes < byteMin_)) {
        byteMin_ = bytes;
    }
    if (bytes > byteMax_) {
        byteMax_ = bytes;
    }
    byteTotal_ += bytes;

    char line[1024];
    const unsigned frameAverage = frameTotal_ / seconds_;
    const double kb = 1024.0;
    if (enabled_.load()) {
        snprintf(line, sizeof(line),
                 "CVRW FPS:%d(%d<%d<%d), BPS:%0.2fKB(%0.2fKB<%0.2fKB<%0.2fKB), "
                 "RTT:%d(%d<%d<%d), PING:%d(%d<%d<%d), FFMPEG, %s",
                 I(frames), I(frameMin_), I(frameAverage), I(frameMax_), bytes / kb, byteMin_ / kb,
                 byteTotal_ / kb / seconds_, byteMax_ / kb, I(roundTrip), I(rttMin_), I(rttAverage),
                 I(rttMax_), I(lastPing_.load()), I(pingMin_.load()), I(pingAverage),
                 I(pingMax_.load()), connection.c_str());
    } else {
        snprintf(line, sizeof(line),
                 "CVRW FPS:%d(%d<%d<%d), BPS:%0.2fKB(%0.2fKB<%0.2fKB<%0.2fKB), FFMPEG, %s",
                 I(frames), I(frameMin_), I(frameAverage), I(frameMax_), bytes / kb, byteMin_ / kb,
                 byteTotal_ / kb / seconds_, byteMax_ / kb, connection.c_str());
    }
    return line;
}

}  // namespace cvr
