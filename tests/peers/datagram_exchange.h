// The datagram test of the transport test peers (tests/peers/p2p_peer.cpp in its "datagrams"
// mode, tests/peers/nice_peer.cpp): on a bare channel each side sends COUNT numbered datagrams
// of known bytes and the other side checks each and acknowledges it; a datagram not
// acknowledged is sent again, so that a lossy link delays the test but does not fail it.
//   data:            'D', the sender's side (0 offering, 1 answering), number (16 bits, big
//                    end first), length (16 bits), then `length` bytes of the sender's pattern
//   acknowledgement: 'A', the side whose datagram it acknowledges, number
// The pattern of a datagram depends on the channel name, the side and the number, and its
// length on the number (76 to 1176 bytes), so that a datagram delivered to another channel,
// from the wrong side, cut short, lengthened or altered shows up as bad. A side made with
// `whole_words` rounds each of its datagrams up to a multiple of 4 bytes (a sender whose relay
// client pads what it wraps, tests/peers/nice_peer.cpp); a receiver takes either length. A side
// made with `pace_ms` sends datagram N first no sooner than N * pace_ms after its first round,
// so that the exchange lasts (a test that breaks the route meanwhile sees whether it comes
// back); the summary gives the longest time a datagram of this side waited for its
// acknowledgement from its first send (one never acknowledged: until the summary).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cvr::peers {

class DatagramExchange {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kResendMs = 250;

    DatagramExchange(const std::string& channel, bool offer, int count, bool whole_words = false,
                     int pace_ms = 0)
        : channel_(channel),
          side_(offer ? 0 : 1),
          count_(count),
          whole_words_(whole_words),
          pace_ms_(pace_ms),
          acked_(size_t(count), false),
          received_(size_t(count), false),
          last_sent_(size_t(count)),
          first_sent_(size_t(count)) {}

    // The datagrams due now: each not yet acknowledged one, first at once, then again every
    // kResendMs. The caller sends them and calls Sent for each that went out.
    std::vector<int> Due(Clock::time_point now) const {
        if (start_ == Clock::time_point())
            start_ = now;
        std::vector<int> due;
        for (int i = 0; i < count_; ++i) {
            if (now < start_ + std::chrono::milliseconds(int64_t(i) * pace_ms_))
                break;
            if (acked_[size_t(i)])
                continue;
            const Clock::time_point last = last_sent_[size_t(i)];
            if (last == Clock::time_point() || now - last >= std::chrono::milliseconds(kResendMs))
                due.push_back(i);
        }
        return due;
    }
    void Sent(int number, Clock::time_point now) {
        if (first_sent_[size_t(number)] == Clock::time_point())
            first_sent_[size_t(number)] = now;
        last_sent_[size_t(number)] = now;
        ++sent_;
    }

    std::string Data(int number) const {
        const int length = whole_words_ ? WholeWords(number) : Length(number);
        std::string d;
        d.push_back('D');
        d.push_back(char(side_));
        d.push_back(char(number >> 8));
        d.push_back(char(number & 0xff));
        d.push_back(char(length >> 8));
        d.push_back(char(length & 0xff));
        for (int i = 0; i < length; ++i)
            d.push_back(PatternByte(side_, number, i));
        return d;
    }

    // A datagram from the peer: returns the acknowledgement to send back (empty when none is
    // due). A datagram that is not what the peer's side sends counts as bad.
    std::string OnDatagram(const char* bytes, size_t size) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes);
        if (size == 4 && p[0] == 'A' && p[1] == side_) {
            const int number = p[2] << 8 | p[3];
            if (number < count_) {
                if (!acked_[size_t(number)] && first_sent_[size_t(number)] != Clock::time_point()) {
                    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Clock::now() - first_sent_[size_t(number)]);
                    longest_wait_ms_ = std::max<int64_t>(longest_wait_ms_, waited.count());
                }
                acked_[size_t(number)] = true;
                return std::string();
            }
        }
        const int peer = 1 - side_;
        if (size >= 6 && p[0] == 'D' && p[1] == peer) {
            const int number = p[2] << 8 | p[3];
            const int length = p[4] << 8 | p[5];
            if (number < count_ && (length == Length(number) || length == WholeWords(number)) &&
                size == size_t(6 + length)) {
                bool intact = true;
                for (int i = 0; i < length && intact; ++i)
                    intact = bytes[6 + i] == PatternByte(peer, number, i);
                if (intact) {
                    if (received_[size_t(number)])
                        ++duplicates_;
                    received_[size_t(number)] = true;
                    std::string ack = {'A', char(peer), char(number >> 8), char(number & 0xff)};
                    return ack;
                }
            }
        }
        ++bad_;
        return std::string();
    }

    int acked() const { return Count(acked_); }
    int received() const { return Count(received_); }
    int bad() const { return bad_; }
    int sent() const { return sent_; }
    int duplicates() const { return duplicates_; }
    // The longest time a datagram of this side waited for its acknowledgement, counting the
    // ones still waiting now.
    int64_t longest_wait_ms() const {
        int64_t longest = longest_wait_ms_;
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < acked_.size(); ++i) {
            if (!acked_[i] && first_sent_[i] != Clock::time_point())
                longest = std::max<int64_t>(
                    longest,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - first_sent_[i])
                        .count());
        }
        return longest;
    }
    bool done() const { return acked() == count_ && received() == count_; }

    // "datagrams <name> sent N acknowledged N received N intact, bad N, resent N, duplicates N,
    // longest wait N ms"
    std::string Summary() const {
        return "datagrams " + channel_ + " sent " + std::to_string(count_) + " acknowledged " +
               std::to_string(acked()) + " received " + std::to_string(received()) +
               " intact, bad " + std::to_string(bad_) + ", resent " +
               std::to_string(sent_ - count_ > 0 ? sent_ - count_ : 0) + ", duplicates " +
               std::to_string(duplicates_) + ", longest wait " + std::to_string(longest_wait_ms()) +
               " ms";
    }

private:
    static int Length(int number) { return 76 + (number * 397) % 1101; }
    // The length that makes the whole datagram (6 header bytes and the pattern) a multiple of 4.
    static int WholeWords(int number) { return (Length(number) + 6 + 3) / 4 * 4 - 6; }
    char PatternByte(int side, int number, int i) const {
        uint32_t h = 2166136261u;
        for (char c : channel_)
            h = (h ^ uint8_t(c)) * 16777619u;
        h = (h ^ uint32_t(side)) * 16777619u;
        h = (h ^ uint32_t(number)) * 16777619u;
        return char((h + uint32_t(i) * 2654435761u) >> 13);
    }
    static int Count(const std::vector<bool>& v) {
        int n = 0;
        for (bool b : v)
            n += b ? 1 : 0;
        return n;
    }

    std::string channel_;
    int side_;
    int count_;
    bool whole_words_;
    int pace_ms_;
    std::vector<bool> acked_;
    std::vector<bool> received_;
    std::vector<Clock::time_point> last_sent_;
    std::vector<Clock::time_point> first_sent_;
    mutable Clock::time_point start_;
    int64_t longest_wait_ms_ = 0;
    int sent_ = 0;
    int bad_ = 0;
    int duplicates_ = 0;
};

}  // namespace cvr::peers
