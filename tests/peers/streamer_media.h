// What the test streamer sends as picture and sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The body of video frame `number`. The number can be read back from the body's first bytes:
// "CVRF" and the number, little-endian.
std::vector<uint8_t> MakeTestFrame(uint32_t number);

// One sound frame of an audio package.
std::vector<uint8_t> MakeTestAudioFrame();
