// The RTP sound and video channels end to end in one process: host-mode channels of one engine
// send real RTP (through oRTP over the loopback ports the streamer uses) into a stand-in transport
// that hands each packet, on a worker thread, to the client-mode channels of another engine,
// which the application reads through ReceiveData. Runs inside the test's private network
// namespace (scripts/test.sh), where the fixed loopback ports are free.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/thread.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/rtp_channels.h"
#include "session/cvr/media/rtp/portable/ortp_adapter.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

namespace cricket {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `seconds` for the condition, looking every millisecond.
bool WaitFor(const std::function<bool()>& condition, int seconds = 10) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The transport between the two sides: a packet sent by the host side reaches the client
// channel's OnPacketReceived on the client session's worker thread.
class Link : public MediaChannel::NetworkInterface, public talk_base::MessageHandler {
public:
    explicit Link(talk_base::Thread* worker) : worker_(worker) {}
    void Connect(MediaChannel* to) { to_ = to; }

    int SendPacket(const void* data, size_t len) override {
        sent_ += 1;
        worker_->Post(this, 0,
                      new talk_base::TypedMessageData<std::string>(
                          std::string(static_cast<const char*>(data), len)));
        return int(len);
    }
    int SendRtcp(const void*, size_t) override { return 0; }
    int SetOption(talk_base::Socket::Option, int) override { return 0; }
    void OnMessage(talk_base::Message* msg) override {
        std::unique_ptr<talk_base::TypedMessageData<std::string>> packet(
            static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata));
        if (to_) {
            to_->OnPacketReceived(packet->data().data(), int(packet->data().size()));
        }
    }

    std::atomic<int> sent_{0};

private:
    talk_base::Thread* worker_;
    MediaChannel* to_ = nullptr;
};

// The client engine, with the control messages it is asked to send recorded.
class RecordingEngine : public CVR_MediaEngine {
public:
    RecordingEngine() : CVR_MediaEngine(false) {}
    int SendData(int type, void* buf, int len) override {
        if (type == CHANNEL_CONTROL) {
            std::lock_guard<std::mutex> lock(mutex_);
            control_.emplace_back(static_cast<char*>(buf), size_t(len));
        }
        return CVR_MediaEngine::SendData(type, buf, len);
    }
    std::vector<std::string> control() {
        std::lock_guard<std::mutex> lock(mutex_);
        return control_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> control_;
};

std::vector<std::string> g_log;
std::mutex g_log_mutex;
void RecordLog(talk_base::LoggingSeverity, const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back("(" + tag + ") " + text);
}

class RtpChannels : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlainThreadStarter();
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override { worker_.Stop(); }

    // Runs `work` on the worker thread and returns when it ran. The client's channels end there,
    // as the session's channel manager ends them: never while that thread hands one a packet.
    void OnWorker(const std::function<void()>& work) { RunOn(&worker_, work); }

    talk_base::Thread worker_;  // the client session's worker thread
};

void* Copy(const std::string& bytes) {
    void* block = std::malloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

std::string Fragment(const std::string& data, int32_t seq, uint32_t frame, int32_t size,
                     int32_t offset) {
    uint8_t trailer[kVideoTrailerSize];
    WriteVideoTrailer({seq, frame, size, int32_t(frame) + 1000, offset}, trailer);
    return data + std::string(reinterpret_cast<char*>(trailer), sizeof trailer);
}

TEST_F(RtpChannels, SoundAndAVideoFrameCrossFromHostToClient) {
    CVR_MediaEngine host(true);
    RecordingEngine client;
    Link sound_link(&worker_), video_link(&worker_);

    auto* host_sound = static_cast<CVR_SoundChannel*>(host.CreateSoundChannel());
    auto* host_video = static_cast<CVR_VideoChannel*>(host.CreateVideoChannel(nullptr));
    auto* client_sound = static_cast<CVR_SoundChannel*>(client.CreateSoundChannel());
    auto* client_video = static_cast<CVR_VideoChannel*>(client.CreateVideoChannel(nullptr));
    ASSERT_TRUE(host_sound->ready() && host_video->ready());
    ASSERT_TRUE(client_sound->ready() && client_video->ready());
    sound_link.Connect(client_sound);
    video_link.Connect(client_video);
    host_sound->SetInterface(&sound_link);
    host_video->SetInterface(&video_link);
    host_sound->SetSend(2);
    host_video->SetSend(true);

    // Sound: 20 payloads through the host engine's SendData, read back in order by type 2.
    const int kSound = 20;
    for (int i = 0; i < kSound; ++i) {
        std::string payload = "sound payload " + std::to_string(100 + i);
        EXPECT_EQ(host.SendData(CHANNEL_SOUND, Copy(payload), int(payload.size())),
                  int(payload.size()));
    }
    std::vector<std::string> heard;
    ASSERT_TRUE(WaitFor([&] {
        char buf[kRtpMaxPacket];
        int got = client.ReceiveData(CHANNEL_SOUND, buf, sizeof buf);
        if (got > 0) {
            heard.emplace_back(buf, size_t(got));
        }
        return int(heard.size()) == kSound;
    })) << "only "
        << heard.size() << " of " << kSound << " sound payloads arrived";
    for (int i = 0; i < kSound; ++i) {
        EXPECT_EQ(heard[size_t(i)], "sound payload " + std::to_string(100 + i));
    }
    ChannelInfo sound_info;
    ASSERT_TRUE(client.GetChannelInfo(CHANNEL_SOUND, &sound_info));
    EXPECT_EQ(sound_info.packets_received, kSound);
    EXPECT_EQ(sound_info.lost_or_retransmitted, 0);
    EXPECT_EQ(sound_info.bytes_received, kSound * 17);
    ASSERT_TRUE(host.GetChannelInfo(CHANNEL_SOUND, &sound_info));
    EXPECT_EQ(sound_info.packets_sent, kSound);
    EXPECT_EQ(client_sound->packets_forwarded(), kSound);

    // Video: frame 1 of 5000 bytes in three fragments (the last first), then frame 2.
    std::string frame(5000, '\0');
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = char('a' + i % 26);
    }
    host_video->SendFrameData(Fragment(frame.substr(4000), 3, 1, 5000, 4000).data(),
                              1000 + kVideoTrailerSize, true);
    std::string first = Fragment(frame.substr(0, 2000), 1, 1, 5000, 0);
    host_video->SendFrameData(first.data(), int(first.size()), false);
    std::string second = Fragment(frame.substr(2000, 2000), 2, 1, 5000, 2000);
    host_video->SendFrameData(second.data(), int(second.size()), false);
    const VideoReassembler* reassembly = client_video->reassembler();
    ASSERT_TRUE(WaitFor([&] { return reassembly->fragments_stored() == 3; }))
        << reassembly->fragments_stored() << " fragments stored, "
        << reassembly->fragments_dropped() << " dropped";
    // The receiver's report period began when it handled the first fragment, before this.
    auto first_three_stored = Clock::now();
    std::string next = Fragment("frame two", 4, 2, 9, 0);
    host_video->SendFrameData(next.data(), int(next.size()), true);

    VideoFrameSlot record;
    ASSERT_EQ(client.ReceiveData(CHANNEL_VIDEO, &record, sizeof record), 5000);
    EXPECT_EQ(record.frame_no, 1);
    EXPECT_EQ(record.frame_info, 1001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), 5000), frame);
    // A short buffer cannot take the record: nothing is handed over.
    char small[8];
    EXPECT_EQ(client.ReceiveData(CHANNEL_VIDEO, small, sizeof small), 0);

    // A receive report goes out on the control channel with the first fragment handled 200 ms
    // or more after the period began: fragment 5, sent 250 ms after the first three were seen
    // stored, or fragment 4 when a busy machine got to that one as late.
    ASSERT_TRUE(WaitFor([&] { return reassembly->fragments_stored() == 4; }));
    while (Clock::now() - first_three_stored < std::chrono::milliseconds(250)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string third = Fragment("frame three", 5, 3, 11, 0);
    host_video->SendFrameData(third.data(), int(third.size()), true);
    ASSERT_TRUE(WaitFor([&] { return !client.control().empty(); })) << "no receive report";
    std::string report = client.control().front();
    ASSERT_EQ(report.size(), size_t(kVideoReportSize));
    // Sequence 3, 1, 2, 4 then 5: no loss in sum, five received, frame 1 completed (frame 2
    // completes only after the report, when frame 3 is stored). Sent with fragment 4: four
    // received, nothing completed yet (frame 1 completes when fragment 4 is stored).
    const uint8_t at_fifth[kVideoReportSize] = {0x02, 0x05, 0, 0, 0, 0, 5, 0, 1, 0, 0, 0};
    const uint8_t at_fourth[kVideoReportSize] = {0x02, 0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    const uint8_t* expected = report[6] == 4 ? at_fourth : at_fifth;
    EXPECT_EQ(0, std::memcmp(report.data(), expected, kVideoReportSize))
        << "lost " << int(report[4]) << ", received " << int(report[6]) << ", completed "
        << int(report[8]);
    ASSERT_EQ(client.ReceiveData(CHANNEL_VIDEO, &record, sizeof record), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), 9), "frame two");

    // Shutdown: every channel goes through the engine, every thread joined within a bound.
    auto stop_start = Clock::now();
    for (CVR_BaseChannel* c : std::vector<CVR_BaseChannel*>{host_sound, host_video}) {
        host.DestroyChannel(c);
    }
    OnWorker([&] {
        sound_link.Connect(nullptr);
        video_link.Connect(nullptr);
        client.DestroyChannel(client_sound);
        client.DestroyChannel(client_video);
    });
    EXPECT_EQ(host.live_channels(), 0u);
    EXPECT_EQ(client.live_channels(), 0u);
    EXPECT_LT(Clock::now() - stop_start, std::chrono::seconds(5));
    worker_.Clear(&sound_link);
    worker_.Clear(&video_link);
}

// A sound stream of four seconds, sent and read as the audio thread reads it: the client's
// receive session outlives the time of its first receiver report (about 3 s) and every payload
// arrives in order.
TEST_F(RtpChannels, ASoundStreamLastsPastTheFirstReportTime) {
    CVR_MediaEngine host(true);
    RecordingEngine client;
    Link link(&worker_);
    auto* host_sound = static_cast<CVR_SoundChannel*>(host.CreateSoundChannel());
    auto* client_sound = static_cast<CVR_SoundChannel*>(client.CreateSoundChannel());
    ASSERT_TRUE(host_sound->ready() && client_sound->ready());
    link.Connect(client_sound);
    host_sound->SetInterface(&link);
    host_sound->SetSend(2);

    int sent = 0;
    std::vector<int> heard;
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(4)) {
        std::string payload = std::to_string(sent++);
        host.SendData(CHANNEL_SOUND, Copy(payload), int(payload.size()));
        char buf[kRtpMaxPacket];
        int got = client.ReceiveData(CHANNEL_SOUND, buf, sizeof buf);
        if (got > 0) {
            heard.push_back(std::stoi(std::string(buf, size_t(got))));
        }
    }
    ASSERT_TRUE(WaitFor([&] {
        char buf[kRtpMaxPacket];
        int got = client.ReceiveData(CHANNEL_SOUND, buf, sizeof buf);
        if (got > 0) {
            heard.push_back(std::stoi(std::string(buf, size_t(got))));
        }
        return int(heard.size()) == sent;
    })) << heard.size()
        << " of " << sent << " payloads heard";
    for (int i = 0; i < sent; ++i) {
        EXPECT_EQ(heard[size_t(i)], i);
    }
    host.DestroyChannel(host_sound);
    OnWorker([&] {
        link.Connect(nullptr);
        client.DestroyChannel(client_sound);
    });
    worker_.Clear(&link);
}

TEST_F(RtpChannels, AReceiverWaitingForAFreeSlotStopsWithItsChannel) {
    CVR_MediaEngine host(true);
    RecordingEngine client;
    Link link(&worker_);
    auto* host_video = static_cast<CVR_VideoChannel*>(host.CreateVideoChannel(nullptr));
    auto* client_video = static_cast<CVR_VideoChannel*>(client.CreateVideoChannel(nullptr));
    ASSERT_TRUE(host_video->ready() && client_video->ready());
    link.Connect(client_video);
    host_video->SetInterface(&link);
    host_video->SetSend(true);
    // Twelve frames nobody reads: after ten the receiver waits for the reader.
    const VideoReassembler* reassembly = client_video->reassembler();
    for (uint32_t frame = 1; frame <= 12; ++frame) {
        std::string fragment = Fragment("data", int32_t(frame), frame, 4, 0);
        host_video->SendFrameData(fragment.data(), int(fragment.size()), true);
        if (frame <= 10) {
            ASSERT_TRUE(WaitFor([&] { return reassembly->fragments_stored() == frame; }))
                << "frame " << frame;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return link.sent_ == 12; }));
    auto stop_start = Clock::now();
    OnWorker([&] {
        link.Connect(nullptr);
        client.DestroyChannel(client_video);
    });
    host.DestroyChannel(host_video);
    EXPECT_LT(Clock::now() - stop_start, std::chrono::seconds(5));
    worker_.Clear(&link);
}

TEST_F(RtpChannels, LoopbackPortsAreBoundOnLoopbackAloneAndNeverShared) {
    talk_base::LibraryLogSink previous = talk_base::SetLibraryLogSink(&RecordLog);
    {
        CVR_SoundChannel first(false);
        ASSERT_TRUE(first.ready());
        // Only 127.0.0.1 is taken: another loopback address's port 2000 is free.
        int other = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kSoundClientPort);
        addr.sin_addr.s_addr = htonl(0x7F000002);
        EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
            << std::strerror(errno);
        close(other);

        // A second receive session on the same port fails, and says so.
        CVR_SoundChannel second(false);
        EXPECT_FALSE(second.ready());
        // Likewise a second host-mode sender.
        CVR_VideoChannel host_first(true, nullptr);
        ASSERT_TRUE(host_first.ready());
        CVR_VideoChannel host_second(true, nullptr);
        EXPECT_FALSE(host_second.ready());
    }
    talk_base::SetLibraryLogSink(previous);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::string all;
    for (const std::string& line : g_log) {
        all += line + "\n";
    }
    EXPECT_NE(all.find("(RtpLoopback) RTP receive session cannot bind 127.0.0.1 port 2000"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("(RtpLoopback) RTP loopback socket cannot bind 127.0.0.1 port 3500"),
              std::string::npos)
        << all;
    // Once the channels are gone the ports are free again.
    CVR_SoundChannel again(false);
    EXPECT_TRUE(again.ready());
}

// An RTP packet as the streamer sends it: version 2, payload type 0.
std::string RtpPacket(uint16_t seq, uint32_t ts, const std::string& payload) {
    std::string p(12, '\0');
    p[0] = char(0x80);
    p[2] = char(seq >> 8);
    p[3] = char(seq & 0xFF);
    for (int i = 0; i < 4; ++i) {
        p[size_t(4 + i)] = char(ts >> (24 - 8 * i));
        p[size_t(8 + i)] = char(0x12 + i);  // source id
    }
    return p + payload;
}

// Packets handed to the client channel as the transport would: the loss count goes on across
// the sequence wrap, and a packet longer than 2048 bytes is cut to 2048.
TEST_F(RtpChannels, ClientSoundCountsLossAcrossTheWrapAndCutsLongPackets) {
    CVR_SoundChannel sound(false);
    ASSERT_TRUE(sound.ready());
    char buf[kRtpMaxPacket];
    EXPECT_EQ(sound.ReadAudio(buf, sizeof buf), 0) << "nothing arrived yet";
    struct Sent {
        uint16_t seq;
        size_t payload;
    };
    // Sequence 0 is lost across the wrap; the streamer's time stamps do not matter.
    const Sent sent[] = {{65534, 100}, {65535, 101}, {1, 102}, {2, 2100 - 12}};
    for (const Sent& p : sent) {
        std::string packet = RtpPacket(p.seq, 160000u * p.seq, std::string(p.payload, char(p.seq)));
        sound.OnPacketReceived(packet.data(), int(packet.size()));
    }
    std::vector<std::string> heard;
    ASSERT_TRUE(WaitFor([&] {
        int got = sound.ReadAudio(buf, sizeof buf);
        if (got > 0) {
            heard.emplace_back(buf, size_t(got));
        }
        return heard.size() == 4;
    })) << heard.size()
        << " of 4 packets read";
    const size_t expected_sizes[] = {100, 101, 102, kRtpMaxPacket - 12};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(heard[i].size(), expected_sizes[i]) << i;
        EXPECT_EQ(heard[i].front(), char(sent[i].seq)) << i;
    }
    EXPECT_EQ(sound.info().packets_received, 4);
    EXPECT_EQ(sound.info().lost_or_retransmitted, 1);
    EXPECT_EQ(sound.info().bytes_received, 100 + 101 + 102 + kRtpMaxPacket - 12);
}

// The audio state goes to 0 when a sound channel that was given a state callback goes.
TEST_F(RtpChannels, ASoundChannelGoingSetsItsAudioStateToZero) {
    struct State : CVR_CallBackAdapt {
        void OnData() override {
            calls += 1;
            len = len_;
            value = len_ == 4 ? *static_cast<int32_t*>(data_) : -1;
        }
        int calls = 0, len = 0, value = -1;
    };
    for (bool host : {true, false}) {
        State state;
        CVR_MediaEngine engine(host);
        if (host) {
            engine.SetAudioStateCallback(&state);  // only host mode sets one
        }
        CVR_BaseChannel* channel = engine.CreateSoundChannel();
        ASSERT_TRUE(static_cast<CVR_SoundChannel*>(channel)->ready()) << host;
        engine.DestroyChannel(channel);
        EXPECT_EQ(state.calls, host ? 1 : 0) << host;
        if (host) {
            EXPECT_EQ(state.len, 4);
            EXPECT_EQ(state.value, 0);
        }
    }
}

// Runs wait on a thread of its own: true when it ends within `seconds`. When it does not, rescue
// (which must end it) runs before the thread is joined, so that the test fails instead of hanging.
bool EndsWithin(int seconds, const std::function<void()>& wait,
                const std::function<void()>& rescue) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread waiter([&] {
        wait();
        done.set_value();
    });
    bool in_time = ended.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    if (!in_time) {
        rescue();
    }
    waiter.join();
    return in_time;
}

// A due receive session is due again, however often its reader asks, without another receive
// and without help from another thread: the wait must not hang on a ready report that never
// comes (what a lost report of oRTP's scheduler did to the sound and video readers).
TEST(RtpReceiveSession, ADueSessionIsDueAgainWithoutAnotherReceive) {
    cvr_rtp::ReceiveSession session;
    ASSERT_TRUE(session.Open(kVideoClientPort, kRtpPayloadType, kRtpMaxPacket));
    uint8_t buf[kRtpMaxPacket];
    uint16_t seq = 0;
    ASSERT_TRUE(session.WaitDue());
    EXPECT_EQ(session.Receive(0, buf, sizeof buf, &seq), -1) << "nothing was sent";
    for (int i = 0; i < 3; ++i) {
        bool due = false;
        EXPECT_TRUE(EndsWithin(
            5, [&] { due = session.WaitDue(); },
            [&] { session.Receive(0, buf, sizeof buf, &seq); }))
            << "wait " << i << " did not end within 5 s";
        EXPECT_TRUE(due) << i;
    }
}

// The reader is paced by the stream: time stamps 80 apart (10 ms at 8000 Hz) are due 10 ms
// apart; a time stamp far ahead is waited for at most kMaxDueWaitMs.
TEST(RtpReceiveSession, WaitsFollowTheStreamClockWithinABound) {
    cvr_rtp::ReceiveSession session;
    ASSERT_TRUE(session.Open(kVideoClientPort, kRtpPayloadType, kRtpMaxPacket));
    uint8_t buf[kRtpMaxPacket];
    uint16_t seq = 0;
    auto start = Clock::now();
    for (uint32_t i = 0; i <= 20; ++i) {
        ASSERT_TRUE(session.WaitDue());
        session.Receive(80 * i, buf, sizeof buf, &seq);
    }
    // The last wait was for time stamp 1520: 190 ms of stream time.
    auto paced = Clock::now() - start;
    EXPECT_GE(paced, std::chrono::milliseconds(190));
    EXPECT_LT(paced, std::chrono::seconds(3)) << "waits of the bound instead of the tick";

    session.Receive(80 * 20 + 8000 * 60, buf, sizeof buf, &seq);  // a minute ahead
    auto far_start = Clock::now();
    ASSERT_TRUE(session.WaitDue());
    auto far = Clock::now() - far_start;
    EXPECT_GE(far, std::chrono::milliseconds(cvr_rtp::ReceiveSession::kMaxDueWaitMs - 10));
    EXPECT_LT(far, std::chrono::seconds(5));

    cvr_rtp::ReceiveSession closed;
    EXPECT_FALSE(closed.WaitDue());
}

// The session's clock for the test below: the real one, moved on by the test.
std::atomic<int64_t> g_clock_ahead_ms{0};
Clock::time_point MovedClock() {
    return Clock::now() + std::chrono::milliseconds(g_clock_ahead_ms.load());
}

// The reader's pacing holds however long the stream has run: 1,000 steps of 1 ms (8 time stamps
// at 8000 Hz) take a second of stream time, before the 32-bit time stamps have come round
// (536,000 s) and after (537,120 s: 2^32 time stamps are 536,870.9 s). The stream gets there in
// steps of 2^30 time stamps, the session's clock moved on with it.
TEST(RtpReceiveSession, PacingHoldsAfterTheTimeStampsComeRound) {
    for (int64_t seconds : {int64_t(536000), int64_t(537120)}) {
        SCOPED_TRACE(seconds);
        cvr_rtp::ReceiveSession session;
        ASSERT_TRUE(session.Open(kVideoClientPort, kRtpPayloadType, kRtpMaxPacket));
        g_clock_ahead_ms = 0;
        session.set_clock(&MovedClock);
        uint8_t buf[kRtpMaxPacket];
        uint16_t seq = 0;
        const uint32_t first = 0x9E3779B9u;  // any
        ASSERT_TRUE(session.WaitDue());
        session.Receive(first, buf, sizeof buf, &seq);
        const int64_t total = seconds * 8000;
        for (int64_t done = 0; done < total;) {
            done += std::min<int64_t>(total - done, int64_t(1) << 30);
            g_clock_ahead_ms = done / 8;
            session.Receive(first + uint32_t(done), buf, sizeof buf, &seq);
        }
        auto start = Clock::now();
        for (uint32_t i = 1; i <= 1000; ++i) {
            ASSERT_TRUE(session.WaitDue());
            session.Receive(first + uint32_t(total) + 8 * i, buf, sizeof buf, &seq);
        }
        ASSERT_TRUE(session.WaitDue());
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        printf("[ PACED    ] 1,000 steps of 1 ms at %lld s took %.3f s\n", (long long)seconds,
               took);
        EXPECT_GE(took, 0.9) << "the reader was not paced";
        EXPECT_LT(took, 3.0);
    }
}

TEST_F(RtpChannels, ClientModeCountsWritesButSendsNothing) {
    CVR_SoundChannel sound(false);
    ASSERT_TRUE(sound.ready());
    Link link(&worker_);
    sound.SetInterface(&link);
    sound.SetSend(2);
    std::string bytes = "abc";
    EXPECT_EQ(sound.Write(Copy(bytes), 3), 0);
    EXPECT_EQ(sound.info().packets_sent, 1);
    EXPECT_EQ(sound.info().bytes_sent, 3);
    EXPECT_EQ(link.sent_, 0);
}

}  // namespace
}  // namespace cricket
