/*
 * Runs a call's host side on up to three threads. The control reader takes a hello, then
 * fixed-size messages; the command reader takes records from the data channel; both enter
 * streamer_ under streamer_lock_, and what it emits returns through Output to the engine. An
 * accepted hello sets accepted_, which releases the sound thread. stop_ ends the loops, and
 * readers_left_ lets another thread see that both readers are gone before it joins them.
 */
#include "tests/peers/engine_streamer.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "session/cvr/media/portable/multichannel.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

namespace cvr::peers {

namespace {

constexpr int kEncipheredSize = 28;  // a 12-byte control message, enciphered
constexpr int kSendTries = 2000;     // 1 ms apart: a full send list is waited for up to 2 s

}  // namespace

// The engine and cipher are borrowed and must outlive the threads. The output callback captures
// this, so the object has to stay where it was built.
EngineStreamer::EngineStreamer(cricket::CVR_MediaEngine* engine, ControlCipher* cipher,
                               const CallStreamerScript& script, CallStreamer::FrameSource frames,
                               CallStreamer::Log log, SoundSource sound)
    : engine_(engine),
      cipher_(cipher),
      script_(script),
      log_(log),
      sound_(std::move(sound)),
      streamer_(
          script,
          [this](int channel, const uint8_t* bytes, size_t size) { Output(channel, bytes, size); },
          std::move(frames), log) {}

EngineStreamer::~EngineStreamer() {
    Stop();
    Join();
}

void EngineStreamer::Start() {
    control_ = std::thread(&EngineStreamer::ControlReader, this);
    commands_ = std::thread(&EngineStreamer::CommandReader, this);
    if (sound_) {
        sound_thread_ = std::thread(&EngineStreamer::SoundSender, this);
    }
}

// Sets a flag and wakes nobody: a reader blocked in ReceiveData sees it once that call returns.
// Output reads it too, to give up its retries without a failure line.
void EngineStreamer::Stop() {
    stop_ = true;
}

void EngineStreamer::Join() {
    for (std::thread* t : {&control_, &commands_, &sound_thread_}) {
        if (t->joinable()) {
            t->join();
        }
    }
}

void EngineStreamer::Output(int channel, const uint8_t* bytes, size_t size) {
    // The engine takes a heap block and frees it, sent or not; a full send list is tried again.
    for (int attempt = 0; attempt < kSendTries && !stop_; ++attempt) {
        // A fresh copy per attempt, because the block of a refused send is already gone.
        void* block = std::malloc(size);
        if (!block) {
            break;
        }
        std::memcpy(block, bytes, size);
        if (engine_->SendData(channel, block, int(size)) > 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!stop_) {
        Say("FAILED: channel " + std::to_string(channel) + " refused " + std::to_string(size) +
            " bytes");
    }
}

void EngineStreamer::ControlReader() {
    uint8_t hello[kCallHelloSize];
    // The hello is read in plain, and a short read ends the reader. Every way out of this function
    // adds one to readers_left_; without that ReadersEnded would never see 2.
    if (engine_->ReceiveData(cricket::CHANNEL_CONTROL, hello, int(sizeof(hello))) !=
        int(sizeof(hello))) {
        Say("closed control before a hello");
        ++readers_left_;
        return;
    }
    int status;
    {
        std::lock_guard<std::mutex> lock(streamer_lock_);
        // The client switches its cipher after reading the reply; so does this end.
        if (script_.channel_flags & 1) {
            cipher_->SetFlags(true, false, false);
        }
        status = streamer_.OnHello(hello, sizeof(hello));
    }
    // A refused hello leaves accepted_ false, so the sound thread sends nothing and waits for
    // Stop.
    if (status != 0) {
        ++readers_left_;
        return;
    }
    accepted_ = true;
    const bool enciphered = (script_.channel_flags & 1) != 0;
    while (!stop_) {
        uint8_t message[kCallControlSize];
        if (enciphered) {
            uint8_t framed[cricket::kMultiChannelHeaderSize + kEncipheredSize];
            if (engine_->ReceiveData(cricket::CHANNEL_CONTROL, framed, int(sizeof(framed))) !=
                int(sizeof(framed))) {
                break;
            }
            uint8_t header[cricket::kMultiChannelHeaderSize];
            // Rebuilds the header a good record must carry and compares it whole, so a wrong
            // substream or length is rejected before deciphering. plain_len goes in as the room in
            // plain and must come back as exactly one control message.
            cricket::WriteMultiChannelHeader(header, cricket::kSubstreamControl, kEncipheredSize);
            uint8_t plain[64];
            int plain_len = sizeof(plain);
            if (std::memcmp(framed, header, sizeof(header)) != 0 ||
                cipher_->Decrypt(framed + cricket::kMultiChannelHeaderSize, kEncipheredSize,
                                 cipher_->channel_key(), ControlCipher::kKeyLength, plain,
                                 &plain_len) != 1 ||
                plain_len != int(kCallControlSize)) {
                Say("FAILED: a control message does not decipher");
                break;
            }
            std::memcpy(message, plain, sizeof(message));
        } else if (engine_->ReceiveData(cricket::CHANNEL_CONTROL, message, int(sizeof(message))) !=
                   int(sizeof(message))) {
            break;
        }
        // Taken after the receive, not around it: a reader waiting for its next record must not
        // keep the other out of the streamer.
        std::lock_guard<std::mutex> lock(streamer_lock_);
        streamer_.OnControl(message);
    }
    Say("closed control");
    ++readers_left_;
}

void EngineStreamer::CommandReader() {
    uint8_t message[kCallCommandSize];
    while (!stop_ && engine_->ReceiveData(cricket::CHANNEL_DATA, message, int(sizeof(message))) ==
                         int(sizeof(message))) {
        std::lock_guard<std::mutex> lock(streamer_lock_);
        streamer_.OnCommand(message);
    }
    Say("closed data");
    ++readers_left_;
}

void EngineStreamer::SoundSender() {
    // In real time, as a streamer sends what it records: package n is due at n times the
    // package's play time after the hello was accepted (20 ms without a format).
    const int per_package = streamer_.frames_per_sound_package();
    // The leading int64_t keeps the product from overflowing int. Two frames of 480 samples at
    // 48000 Hz give 2 * 480 * 1000000 / 48000 = 20000 microseconds.
    const auto period = std::chrono::microseconds(script_.audio_rate > 0
                                                      ? int64_t(per_package) * script_.audio_frame *
                                                            1000000 / script_.audio_rate
                                                      : 20000);
    while (!stop_ && !accepted_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto due = std::chrono::steady_clock::now();
    uint32_t frame = 0;
    while (!stop_) {
        // Steps from the previous due time, not from now, so delays do not add up; after a stall
        // the overdue packages go out back to back until the schedule is met again.
        due += period;
        std::this_thread::sleep_until(due);
        const std::vector<uint8_t> first = sound_(frame);
        // The source is asked for consecutive frames, each once: with two per package 0 and 1,
        // then 2 and 3.
        const std::vector<uint8_t> second = per_package == 2 ? sound_(frame + 1) : first;
        const std::vector<uint8_t> package = CallStreamer::SoundPackage(first, second, per_package);
        void* block = std::malloc(package.size());
        if (!block) {
            break;
        }
        std::memcpy(block, package.data(), package.size());
        // A package the channel did not take is lost, as on the network: the next one goes on
        // with the next frames (the encoder's prediction stays in step).
        if (engine_->SendData(cricket::CHANNEL_SOUND, block, int(package.size())) > 0) {
            ++sound_sent_;
        }
        frame += uint32_t(per_package);
    }
}

CallStreamer::FrameSource EngineStreamer::TestPatternFrames(int width, int height) {
    // Held by shared pointers because std::function needs a copyable callable and the encoder
    // cannot be copied; copies of the source share one encoder. Ask for frames in order, since
    // pictures are predicted from earlier ones.
    auto encoder = std::make_shared<H264Encoder>();
    std::string error;
    if (!encoder->Open({width, height, 30, 60, 23, 1}, &error)) {
        fprintf(stderr, "H.264 encoder: %s\n", error.c_str());
        return nullptr;
    }
    auto pattern = std::make_shared<TestPattern>(width, height);
    return [encoder, pattern](uint32_t n) {
        I420Picture picture;
        pattern->Render(n, &picture);
        std::vector<uint8_t> body;
        std::string e;
        if (!encoder->Encode(picture, n == 0, &body, &e)) {
            fprintf(stderr, "H.264 frame %u: %s\n", n, e.c_str());
        }
        return body;
    };
}

// Both readers can get here at once, outside streamer_lock_, so the log must bear concurrent
// calls.
void EngineStreamer::Say(const std::string& line) {
    if (log_) {
        log_(line);
    }
}

}  // namespace cvr::peers
