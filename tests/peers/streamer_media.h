// What the test streamer sends as picture and sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames are real H.264 pictures of the moving test pattern (tests/peers/test_pattern.h) once
// this is called with a usable size; otherwise small fixture bodies. False when the encoder
// cannot be opened.
bool UseH264Frames(int width, int height);

// The body of video frame `number`. Fixture bodies: The number can be read back from the body's
// first bytes: "CVRF" and the number, little-endian. H.264 bodies: one access unit whose picture
// carries the number in its bit grid.
std::vector<uint8_t> MakeTestFrame(uint32_t number);

// One sound frame of an audio package.
std::vector<uint8_t> MakeTestAudioFrame();
