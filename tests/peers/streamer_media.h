// What the test streamer sends as picture and sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Sound frames are real CELT frames of a 440 Hz stereo tone once this is called with a mode the
// coder takes (48000/480, 48000/960 ...); otherwise small fixture frames. False when the coder
// cannot be made for the mode.
bool UseCeltAudio(int sampleRate, int frameSize);

// Sound frame `number` of an audio package.
std::vector<uint8_t> MakeTestAudioFrame(uint32_t number);
