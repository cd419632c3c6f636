// Checks that keep packets from the network away from the CELT 0.7 decoder where the library
// would read outside its buffers (see compat/celt/celt.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct CELTMode;

namespace cvr::celt {

// The decoder's pitch history: the pitch predictor may look this many samples back.
constexpr int kPitchHistory = 1024;

// True when the mode leaves the pitch predictor room: frame size + overlap < kPitchHistory. In
// the other modes (48000/960, 48000/1024, 44100/900, 32000/686 ...) the library's encoder never
// uses the predictor, and a frame that asks for it crashes the decoder.
bool PitchFitsMode(const CELTMode* mode);

// True when the frame's leading flags ask for the pitch predictor. The flags are the first
// symbols of the frame's range code; an empty frame reads as zeros (no pitch).
bool FrameUsesPitch(const uint8_t* data, size_t length);

}  // namespace cvr::celt
