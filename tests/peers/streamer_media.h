// What the test streamer sends as picture and sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CELTMode;
struct CELTEncoder;

// Frames are real H.264 pictures of the moving test pattern (tests/peers/test_pattern.h) once
// this is called with a usable size; otherwise small fixture bodies. `grain`: the pattern with
// moving grain. `cycle` > 0: that many frames are encoded now and sent over and over (frame n is
// frame n % cycle; the first of each round is a key picture), so that encoding costs nothing
// while a session runs. False when the encoder cannot be opened or a frame not encoded.
bool UseH264Frames(int width, int height, bool grain = false, int cycle = 0);

// The body of video frame `number`. Fixture bodies: The number can be read back from the body's
// first bytes: "CVRF" and the number, little-endian. H.264 bodies: one access unit whose picture
// carries the number in its bit grid.
std::vector<uint8_t> MakeTestFrame(uint32_t number);

// With frames encoded in advance: the stored body of frame `number` itself (no copy), the same
// for the life of the process. Otherwise nullptr, and MakeTestFrame makes the body.
const std::vector<uint8_t>* StoredTestFrame(uint32_t number);

// The sound the test streamer encodes: tones of the given frequencies, each of amplitude
// `amplitude / count`, the same on both channels, starting at sample 0 with phase 0.
struct AudioTestSignal {
    std::vector<double> hertz{440.0};
    double amplitude = 8000.0;  // of 32767
    int frameBytes = 160;       // CELT bytes a frame: the bit rate
};

// Sample `index` (per channel) of the signal at `sampleRate`, in 16-bit units.
double AudioTestSample(const AudioTestSignal& signal, int sampleRate, long long index);

// Real CELT 0.7 frames of a signal, encoded by the codec's own library with an encoder of its
// own (the coder predicts each frame from the last, so each stream needs its own encoder).
class TestAudioEncoder {
public:
    TestAudioEncoder() = default;
    ~TestAudioEncoder();
    TestAudioEncoder(const TestAudioEncoder&) = delete;
    TestAudioEncoder& operator=(const TestAudioEncoder&) = delete;

    // False, with the library's reason on standard error, when the library refuses the mode.
    bool Open(int sampleRate, int frameSize, const AudioTestSignal& signal);
    bool IsOpen() const { return encoder_ != nullptr; }
    // Frame `number` of the signal. Frames are encoded in order: a number other than the next
    // one starts the encoder over at that frame. Not open: a 60-byte fixture frame.
    std::vector<uint8_t> Frame(uint32_t number);

private:
    void Close();

    CELTMode* mode_ = nullptr;
    CELTEncoder* encoder_ = nullptr;
    int sampleRate_ = 0;
    int frameSize_ = 0;
    AudioTestSignal signal_;
    uint32_t next_ = 0;
};

// The process's own sound: real CELT 0.7 frames of the signal once this is called with a mode
// the library takes; otherwise fixture frames. False when the library refuses the mode.
bool UseCeltAudio(int sampleRate, int frameSize, const AudioTestSignal& signal = {});

// Sound frame `number` of the process's own sound (TestAudioEncoder::Frame).
std::vector<uint8_t> MakeTestAudioFrame(uint32_t number);
