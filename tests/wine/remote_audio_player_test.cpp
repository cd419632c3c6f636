// The audio player under Wine: CELT 0.7 packages from the test streamer over TCP decoded and
// played on the null sound device (what the player decodes is compared with the tones the
// streamer encoded), late packages dropped by an injected clock, rates Core Audio cannot play
// going to waveOut with a line in the log, frames of random bytes played within full scale, a
// mode the library refuses failing the set-up with its error in the log, the drain without an
// audio format, and peer-to-peer packages whose inner lengths lie.
#include "wine_gtest.h"

#include "decoded_sound.h"
#include "log_capture.h"
#include "streamer_session.h"

#include <winsock2.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_helpers.h"
#include "core/portable/byte_order.h"
#include "remote/integrate_audio_player.h"
#include "remote/session.h"

namespace {

enum Peer {
    kSound = StreamerSlot(0),
    kLateSound = StreamerSlot(1),
    kWaveSound = StreamerSlot(2),
    kNoSound = StreamerSlot(3),
    kRefusedMode = StreamerSlot(4),   // 16000 Hz: below the library's rates
    kLongSound = StreamerSlot(5),     // 300 packages
    kSound32k = StreamerSlot(6),      // 32000 Hz, 256 samples a frame
    kRandomFrames = StreamerSlot(7),  // frames of random bytes
    kSound44k = StreamerSlot(8),      // 44100 Hz, 512 samples a frame
};
// The tones the wrapper's streamers encode (amplitude 8000 in all).
const std::vector<double> kSine = {1000.0};
const std::vector<double> kChord = {440.0, 554.37, 659.26};
constexpr long kPackages = 50;
constexpr long kFrameSize = 480;

// Waits up to `ms` for the condition.
template <typename F>
bool WaitFor(F condition, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > ms) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

// The player's account of a session's sound, the line it logs when its thread ends.
struct SoundSummary {
    long frames = -1;
    int frameSize = 0;
    int rate = 0;
    double level = 0.0;
    long late = -1, rejected = -1, undecodable = -1;
};
SoundSummary LoggedSound(const std::vector<std::string>& log) {
    SoundSummary s;
    for (const std::string& line : log) {
        const size_t at = line.find("(integrate_audio_player::run) sound: ");
        if (at != std::string::npos) {
            sscanf(line.c_str() + at,
                   "(integrate_audio_player::run) sound: %ld frames of %d samples at %d Hz played, "
                   "level %lf dBFS; %ld packages late, %ld rejected, %ld frames undecodable",
                   &s.frames, &s.frameSize, &s.rate, &s.level, &s.late, &s.rejected,
                   &s.undecodable);
            printf("[ LOGGED   ] %s\n", line.c_str() + at);
        }
    }
    return s;
}
// The level of the streamer's tones (amplitude 8000 in all, shared equally), dBFS.
double ToneLevel(size_t tones) {
    const double each = 8000.0 / double(tones);
    return 20.0 * std::log10(each * std::sqrt(double(tones) / 2.0) / 32768.0);
}

class AudioPlayerTest : public StreamerTest {
protected:
    void SetUp() override {
        StreamerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        GetOSVersion();  // as at start-up: the output follows the system's version
    }
    // Hello and connections with the streamer at `peer`; the audio format comes with them.
    void Connect(Peer peer) {
        AimSessionAtStreamer(Port(peer), "abc");
        int status = 0;
        ASSERT_TRUE(AuthAccess(&status)) << status;
        ASSERT_TRUE(EstablishTCPConnection());
    }
    // The session's end as StopAudioPlayer sees it: the request, then the sockets closed. True
    // when the thread ended on its own within the join's bound.
    static bool EndSession(integrate_audio_player* player) {
        player->set_stop_request();
        CloseSessionSockets();
        return player->stop_player();
    }

    // Plays the connected streamer's packages of `frameSize` samples to their end through the
    // expected output, with the tap and a clock that stands still (below); exit code 0.
    void PlayAllPackages(DecodedSound* sound, int frameSize, bool coreAudio);
    // A stream at a rate other than the device's, played to its end (below).
    void PlaysThroughWaveOutInstead(int rate, int frameSize);
};

TEST_F(AudioPlayerTest, StreamerPackagesArePlayedOnCoreAudio) {
    Connect(kSound);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 48000u);
    EXPECT_EQ(g_facts.audioFormat.frameSize, kFrameSize);
    std::vector<std::string> log;
    g_logManager.AddLogger(new CaptureLogger(&log));
    auto* player = new integrate_audio_player;
    DecodedSound sound;
    player->set_decoded_tap(DecodedSound::Tap, &sound);
    ASSERT_TRUE(
        player->init(g_facts.framesPerAudioPackage, g_facts.videoTimestamps, &g_sockets.audio));
    EXPECT_TRUE(player->core_audio());
    EXPECT_FALSE(player->peer_to_peer());
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return player->frames_played() >= kPackages * kFrameSize; }, 10000));
    Sleep(100);  // nothing beyond the streamer's packages
    EXPECT_EQ(player->frames_played(), kPackages * kFrameSize);
    EXPECT_EQ(player->packages_dropped(), 0);
    EXPECT_EQ(player->decode_failures(), 0);
    EndSession(player);
    EXPECT_FALSE(player->is_running());
    EXPECT_EQ(GetExitCode(), 0);
    delete player;
    g_logManager.RemoveAll();
    sound.ExpectTones(48000, kFrameSize, kSine);
    // The log says what was played, at the level of the sine.
    const SoundSummary logged = LoggedSound(log);
    EXPECT_EQ(logged.frames, kPackages);
    EXPECT_EQ(logged.frameSize, kFrameSize);
    EXPECT_EQ(logged.rate, 48000);
    EXPECT_NEAR(logged.level, ToneLevel(1), 1.5);
    EXPECT_EQ(logged.late + logged.rejected + logged.undecodable, 0);
}

// A clock that stands still: every package is in time by the late-package rule (each arrives
// earlier, by this clock, than the one before). For tests about what is played, not when, on a
// machine so busy that the player may fall 200 ms behind the streamer.
DWORD StandingClock() {
    return 0;
}

// A clock that runs with the real one for the first ten packages, then a second ahead.
volatile LONG g_clockCalls = 0;
DWORD JumpingClock() {
    const LONG call = InterlockedIncrement(&g_clockCalls);
    return timeGetTime() + (call > 10 ? 1000 : 0);
}

TEST_F(AudioPlayerTest, LatePackagesAreDropped) {
    Connect(kLateSound);
    auto* player = new integrate_audio_player;
    g_clockCalls = 0;
    player->set_clock(JumpingClock);
    ASSERT_TRUE(player->init(g_facts.framesPerAudioPackage, false, &g_sockets.audio));
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return player->packages_dropped() >= kPackages - 10; }, 10000));
    EXPECT_EQ(player->packages_dropped(), kPackages - 10);
    EXPECT_EQ(player->frames_played(), 10 * kFrameSize);
    EndSession(player);
    delete player;
}

TEST_F(AudioPlayerTest, WaveOutPlaysSixteenBitFrames) {
    Connect(kWaveSound);
    std::vector<std::string> log;
    g_logManager.AddLogger(new CaptureLogger(&log));
    auto* player = new integrate_audio_player;
    DecodedSound sound;
    player->set_decoded_tap(DecodedSound::Tap, &sound);
    player->set_output(integrate_audio_player::Output::kWaveOut);
    ASSERT_TRUE(player->init(g_facts.framesPerAudioPackage, false, &g_sockets.audio));
    EXPECT_FALSE(player->core_audio());
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return player->frames_played() >= kPackages * kFrameSize; }, 10000));
    EXPECT_EQ(player->frames_played(), kPackages * kFrameSize);
    EndSession(player);
    EXPECT_FALSE(player->is_running());
    delete player;
    g_logManager.RemoveAll();
    sound.ExpectTones(48000, kFrameSize, kChord);
    const SoundSummary logged = LoggedSound(log);
    EXPECT_EQ(logged.frames, kPackages);
    EXPECT_NEAR(logged.level, ToneLevel(kChord.size()), 1.5);
    EXPECT_EQ(logged.late + logged.rejected + logged.undecodable, 0);
}

// A full queue of 100 buffers (a second of sound) is dropped at the session's end: the thread
// ends by itself instead of being killed when its join times out.
TEST_F(AudioPlayerTest, WaveOutWithADeepQueueStopsPromptly) {
    Connect(kLongSound);
    auto* player = new integrate_audio_player;
    player->set_output(integrate_audio_player::Output::kWaveOut);
    ASSERT_TRUE(player->init(g_facts.framesPerAudioPackage, false, &g_sockets.audio));
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return player->frames_played() >= 100 * kFrameSize; }, 20000));
    EXPECT_TRUE(EndSession(player)) << "the wave thread had to be ended forcibly";
    EXPECT_FALSE(player->is_running());
    delete player;
}

void AudioPlayerTest::PlayAllPackages(DecodedSound* sound, int frameSize, bool coreAudio) {
    auto* player = new integrate_audio_player;
    player->set_decoded_tap(DecodedSound::Tap, sound);
    player->set_clock(StandingClock);
    ASSERT_TRUE(player->init(g_facts.framesPerAudioPackage, false, &g_sockets.audio));
    EXPECT_EQ(player->core_audio(), coreAudio);
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return player->frames_played() >= kPackages * frameSize; }, 10000));
    EXPECT_EQ(player->frames_played(), kPackages * frameSize);
    EndSession(player);
    EXPECT_EQ(GetExitCode(), 0);
    delete player;
}

// Under Wine the mix rate is 48000 Hz and Core Audio has no clock adjustment: a stream at another
// rate plays through waveOut instead of failing the session, and the log says so in one line.
void AudioPlayerTest::PlaysThroughWaveOutInstead(int rate, int frameSize) {
    std::vector<std::string> log;
    g_logManager.AddLogger(new CaptureLogger(&log));
    DecodedSound sound;
    PlayAllPackages(&sound, frameSize, false);
    g_logManager.RemoveAll();
    sound.ExpectTones(rate, frameSize, kSine);
    // The rate, what Core Audio failed at, and what plays instead.
    const std::string head = "(integrate_audio_player::real_audio_init) Core Audio cannot play " +
                             std::to_string(rate) + " Hz (the device mixes at 48000 Hz): ";
    const std::string tail = "; waveOut plays the sound instead";
    int lines = 0;
    for (const std::string& line : log) {
        const size_t at = line.find(head);
        if (at != std::string::npos) {
            ++lines;
            printf("[ LOGGED   ] %s\n", line.c_str() + at);
            const std::string reason = line.substr(at + head.size());
            EXPECT_EQ(reason.find("GetService for clock adjustment fail, err[0x80004002]"), 0u)
                << reason;
            EXPECT_EQ(reason.size() - std::min(reason.size(), tail.size()), reason.rfind(tail))
                << reason;
        }
    }
    EXPECT_EQ(lines, 1);
}

TEST_F(AudioPlayerTest, RateOtherThanTheMixRateFallsBackToWaveOut) {
    Connect(kSound32k);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 32000u);
    PlaysThroughWaveOutInstead(32000, 256);
}

TEST_F(AudioPlayerTest, SoundAt44100HzPlaysThroughWaveOut) {
    Connect(kSound44k);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 44100u);
    EXPECT_EQ(g_facts.audioFormat.frameSize, 512);
    PlaysThroughWaveOutInstead(44100, 512);
}

// Frames of random bytes decode to noise that the CELT library leaves far beyond full scale:
// what reaches the device, and what the level line measures, stays within it.
TEST_F(AudioPlayerTest, RandomFramesPlayNoLouderThanFullScale) {
    Connect(kRandomFrames);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 48000u);
    std::vector<std::string> log;
    g_logManager.AddLogger(new CaptureLogger(&log));
    DecodedSound sound;
    PlayAllPackages(&sound, kFrameSize, true);
    g_logManager.RemoveAll();
    sound.ExpectWithinFullScale();
    const SoundSummary logged = LoggedSound(log);
    EXPECT_EQ(logged.frames, kPackages);
    EXPECT_LE(logged.level, 0.0);
    EXPECT_EQ(logged.undecodable, 0);
}

TEST_F(AudioPlayerTest, NoAudioFormatOnlyDrains) {
    Connect(kNoSound);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 0u);
    auto* player = new integrate_audio_player;
    ASSERT_TRUE(player->init(g_facts.framesPerAudioPackage, false, &g_sockets.audio));
    ASSERT_TRUE(player->start());
    Sleep(200);
    EXPECT_TRUE(player->is_running());
    EXPECT_EQ(player->frames_played(), 0);
    // A broken connection neither ends the drain nor the session.
    g_sockets.audio.close();
    Sleep(300);
    EXPECT_TRUE(player->is_running());
    EXPECT_EQ(GetExitCode(), 0);
    player->set_stop_request();
    EXPECT_TRUE(player->stop());
    delete player;
}

// A format the library refuses fails the set-up (the session ends with exit code 6, "Failed to
// initialize audio device"), and the log says what the library said.
TEST_F(AudioPlayerTest, ModeTheLibraryRefusesFailsTheSetUp) {
    std::vector<std::string> log;
    g_logManager.AddLogger(new CaptureLogger(&log));
    Connect(kRefusedMode);
    EXPECT_EQ(g_facts.audioFormat.sampleRate, 16000u);
    EXPECT_EQ(g_facts.audioFormat.frameSize, 320);
    auto* player = new integrate_audio_player;
    EXPECT_FALSE(
        player->init(g_facts.framesPerAudioPackage, g_facts.videoTimestamps, &g_sockets.audio));
    delete player;
    g_logManager.RemoveAll();
    EXPECT_EQ(LogCount(log,
                       "(integrate_audio_player::real_audio_init) Audio_decoder init +: "
                       "celt_mode_create fail: err[0xFFFFFFFF]"),
              1);
    EXPECT_EQ(LogCount(log, "CELT: invalid argument (16000 Hz, 320 samples a frame)"), 1);
}

// ---- peer-to-peer --------------------------------------------------------------------------

// A call whose sound channel hands out scripted packages, then reports a broken channel.
class ScriptedEngine : public cricket::SessionMediaEngine {
public:
    int ReceiveData(int type, void* buffer, int length) override {
        if (type != CHANNEL_SOUND || packages.empty()) {
            Sleep(20);
            return -1;
        }
        const std::vector<uint8_t> package = packages.front();
        packages.pop_front();
        const int n = static_cast<int>(package.size()) < length ? int(package.size()) : length;
        memcpy(buffer, package.data(), size_t(n));
        return n;
    }
    int SendData(int, void* block, int length) override {
        free(block);
        return length;
    }
    std::deque<std::vector<uint8_t>> packages;
};

class ScriptedCall : public CVR_CallClient {
public:
    int IsCallUp() const override { return 1; }
    cricket::SessionMediaEngine* MediaEngine() const override { return engine; }
    ScriptedEngine* engine = nullptr;
};

std::vector<uint8_t> TwoFrames(const std::vector<uint8_t>& a, uint32_t lengthA,
                               const std::vector<uint8_t>& b, uint32_t lengthB) {
    std::vector<uint8_t> out(4);
    cvr::StoreLE32(out.data(), lengthA);
    out.insert(out.end(), a.begin(), a.end());
    out.resize(out.size() + 4);
    cvr::StoreLE32(out.data() + out.size() - 4, lengthB);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(AudioPlayerTest, PeerToPeerPackagesWithLyingLengthsAreRejected) {
    // Real frames come from a TCP session of the streamer; the packages are then made of them.
    Connect(kSound);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 6; ++i) {
        uint8_t header[8];
        ASSERT_EQ(g_sockets.audio.recv(header, 8), 8);
        std::vector<uint8_t> frame(cvr::LoadLE32(header));
        ASSERT_EQ(g_sockets.audio.recv(frame.data(), int(frame.size())), int(frame.size()));
        frames.push_back(frame);
    }
    CloseSessionSockets();

    ScriptedEngine engine;
    ScriptedCall call;
    call.engine = &engine;
    nt_call_binding binding = {&call, nullptr};
    nt_binding_pointer() = &binding;
    g_facts.transport = SessionTransport::kPeerToPeer;
    const auto& f = frames;
    engine.packages = {
        TwoFrames(f[0], uint32_t(f[0].size()), f[1], uint32_t(f[1].size())),
        TwoFrames(f[2], uint32_t(f[2].size()) + 1, f[3], uint32_t(f[3].size())),  // lies
        TwoFrames(f[2], uint32_t(f[2].size()), f[3], 2000),                       // lies
        {},                                                                       // nothing
        TwoFrames(f[4], uint32_t(f[4].size()), f[5], uint32_t(f[5].size())),
    };
    auto* player = new integrate_audio_player;
    ASSERT_TRUE(player->init(2, false, nullptr));
    EXPECT_TRUE(player->peer_to_peer());
    ASSERT_TRUE(player->start());
    EXPECT_TRUE(WaitFor([&] { return !player->is_running(); }, 10000));
    // Four frames played; the broken channel then ends the session as a lost connection.
    EXPECT_EQ(player->frames_played(), 4 * kFrameSize);
    EXPECT_EQ(player->packages_rejected(), 2);
    EXPECT_EQ(GetExitCode(), cvr::kExitConnectionLost);
    player->stop_player();
    delete player;
    nt_binding_pointer() = nullptr;
    g_facts.transport = SessionTransport::kTcp;
}

}  // namespace
