// The call streamer (call_streamer.h) on a media engine's channels: the host end of a call. One
// reader thread takes the client's hello and control messages from the control channel (each
// 12-byte message enciphered and framed once the reply switched the cipher on), another the
// command messages from the data channel; what the streamer answers goes out through the
// engine's sends, and sound packages in real time (the frames' play time apart) once the
// hello was accepted, when the engine has a sound channel. Native test peers only (plain
// threads).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/media_engine.h"
#include "tests/peers/call_streamer.h"

namespace cvr::peers {

class EngineStreamer {
public:
    using SoundSource = std::function<std::vector<uint8_t>(uint32_t number)>;

    // `cipher` is the host engine's (its flags are switched by the hello reply's bit 0);
    // `log` gets one line per record and a "FAILED: ..." line on a broken record.
    EngineStreamer(cricket::CVR_MediaEngine* engine, ControlCipher* cipher,
                   const CallStreamerScript& script, CallStreamer::FrameSource frames,
                   CallStreamer::Log log, SoundSource sound = nullptr);
    // Stops and joins the threads (the engine's channels must have been closed, or the readers
    // wait for their next record).
    ~EngineStreamer();

    void Start();
    // Asks the threads to end; they leave at their next record or when their channel closes.
    void Stop();
    void Join();
    // Whether both readers have left. It does not wait: the close that wakes them runs through
    // the signalling thread's messages, so that thread polls this between its message runs
    // and joins once it is true.
    bool ReadersEnded() const { return readers_left_.load() >= 2; }

    uint32_t sound_packages_sent() const { return sound_sent_.load(); }

    // Frame bodies: H.264 pictures of the test pattern at that size, frame n carrying n (the
    // first a key picture); empty when the encoder cannot be opened.
    static CallStreamer::FrameSource TestPatternFrames(int width, int height);

private:
    void Output(int channel, const uint8_t* bytes, size_t size);
    void ControlReader();
    void CommandReader();
    void SoundSender();
    void Say(const std::string& line);

    cricket::CVR_MediaEngine* engine_;
    ControlCipher* cipher_;
    CallStreamerScript script_;
    CallStreamer::Log log_;
    SoundSource sound_;
    std::mutex streamer_lock_;  // the streamer is called from both readers
    CallStreamer streamer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<uint32_t> sound_sent_{0};
    std::atomic<int> readers_left_{0};
    std::thread control_, commands_, sound_thread_;
};

}  // namespace cvr::peers
