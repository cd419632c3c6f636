// Checks that keep modes and packets from the network away from the CELT 0.7 library where it
// would write or read outside its buffers (see compat/celt/celt.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct CELTMode;

namespace cvr::celt {

// False for the modes whose creation writes past the end of one of the library's tables (it
// corrupts the heap; 64000/92, 96000/138, 88200/104 and about one mode in 400, all of frames
// under 2.5 ms). The library lays the mode's bands over the critical bands and then walks the
// critical bands once, band by band; when the highest band ends short of the last critical
// band's edge, the walk runs past the last band and stores one value behind the table.
bool ModeCanBeCreated(int sampleRate, int frameSize);

// The shortest frame the decoder is given. The library's own encoder aborts when asked for a
// one-byte frame, so no stream carries one; the decoder aborts on some one-byte frames in modes
// of eight short blocks whose frame and overlap pass 1024 samples (64000/928, 96000/1024 ...),
// where it reads more raw bits from the frame's end than the byte holds.
constexpr size_t kMinFrameBytes = 2;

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
