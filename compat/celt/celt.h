// The CELT 0.7 audio codec: the calls of its library (libcelt0.so.0, built from CELT 0.7.0) that
// the client and the test streamer make. The library ships without a header; these are its
// public 0.7 calls. Frames are mono or stereo, interleaved, of a fixed size per mode.
//
// What the library does not check, and the callers must (compat/celt/celt_guard.h):
// - In about one mode in 400 (64000/92, 96000/138 ...), celt_mode_create writes one value past
//   the end of a table it allocated.
// - A frame of one byte can make the decoder read raw bits from before the frame's start, on
//   which it aborts the process (its encoder aborts when asked for one byte, too).
// - In a mode whose frame and overlap together reach the decoder's 1024-sample pitch history,
//   a frame that asks for the pitch predictor makes the decoder read far outside its buffers.
//   The library's own encoder never writes such frames there, but a packet from the network can.
// - celt_decode and celt_decode_float report no damaged frame: any byte string decodes to some
//   sound (CELT_OK); only a null decoder or output, or a negative length, is an error.
#pragma once

#include <cstdint>

typedef int16_t celt_int16;
typedef int32_t celt_int32;

#define CELT_OK 0
#define CELT_BAD_ARG -1
#define CELT_INVALID_MODE -2
#define CELT_INTERNAL_ERROR -3
#define CELT_CORRUPTED_DATA -4
#define CELT_UNIMPLEMENTED -5
#define CELT_INVALID_STATE -6
#define CELT_ALLOC_FAIL -7

// Requests of celt_mode_info.
#define CELT_GET_FRAME_SIZE 1000
#define CELT_GET_LOOKAHEAD 1001
#define CELT_GET_SAMPLE_RATE 1003
#define CELT_GET_BITSTREAM_VERSION 2000

struct CELTMode;
struct CELTEncoder;
struct CELTDecoder;

extern "C" {

// A mode: sample rate (32000 to 96000 Hz) and samples per channel in a frame (even, 64 to 1024).
// error (optional) gets CELT_OK or the reason for a null result (CELT_BAD_ARG for a rate or
// frame size out of range). The library also prints its reason on standard error.
CELTMode* celt_mode_create(celt_int32 sample_rate, int frame_size, int* error);
void celt_mode_destroy(CELTMode* mode);
// One fact of a mode (CELT_GET_...) into *value; CELT_OK or CELT_UNIMPLEMENTED.
int celt_mode_info(const CELTMode* mode, int request, celt_int32* value);

// One or two channels; the mode must outlive the coder.
CELTEncoder* celt_encoder_create(const CELTMode* mode, int channels, int* error);
void celt_encoder_destroy(CELTEncoder* encoder);
// Encodes one frame (frame size samples per channel, interleaved) into exactly max_bytes bytes
// (the bit rate is fixed by the byte budget); returns the byte count or a negative error.
// synthesis, when not null, gets what the decoder will make of the frame.
int celt_encode(CELTEncoder* encoder, const celt_int16* pcm, celt_int16* synthesis,
                unsigned char* compressed, int max_bytes);
int celt_encode_float(CELTEncoder* encoder, const float* pcm, float* synthesis,
                      unsigned char* compressed, int max_bytes);
int celt_encoder_ctl(CELTEncoder* encoder, int request, ...);

CELTDecoder* celt_decoder_create(const CELTMode* mode, int channels, int* error);
void celt_decoder_destroy(CELTDecoder* decoder);
// Decodes one compressed frame into frame size samples per channel, interleaved (float samples
// in [-1, 1] at full scale); null data conceals a lost frame. CELT_OK or a negative error.
int celt_decode(CELTDecoder* decoder, const unsigned char* data, int length, celt_int16* pcm);
int celt_decode_float(CELTDecoder* decoder, const unsigned char* data, int length, float* pcm);
int celt_decoder_ctl(CELTDecoder* decoder, int request, ...);

// The library's words for an error code.
const char* celt_strerror(int error);

}  // extern "C"
