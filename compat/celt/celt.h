// The CELT audio codec calls the client and the test streamer use, carried by libopus's
// custom-mode coder. Streams are stereo or mono frames of a fixed size per mode.
//
// libopus's custom-mode coder copes safely only with a few modes: others abort the process
// (48000/256, 48000/512 ...), or, although their frames last 2.5 to 20 ms, corrupt memory, crash
// or hang on packets (16000/160, 24000/480 ...) or free invalid pointers while refusing the mode.
// celt_mode_create accepts only the modes of celt_supported_modes, which a test proves safe, and
// refuses every other one with CELT_INVALID_MODE before libopus is called.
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

// Largest compressed frame the coder reads or writes.
#define CELT_MAX_FRAME_BYTES 1275

struct CELTMode;
struct CELTEncoder;
struct CELTDecoder;

struct CeltSupportedMode {
    celt_int32 sample_rate;
    int frame_size;
};
// The modes celt_mode_create accepts (mono and stereo each).
const CeltSupportedMode* celt_supported_modes(int* count);

// A mode: sample rate and samples per channel in one frame. error (optional) gets CELT_OK or
// the reason for a null result.
CELTMode* celt_mode_create(celt_int32 sample_rate, int frame_size, int* error);
void celt_mode_destroy(CELTMode* mode);
// Frame size of a mode (samples per channel).
int celt_mode_frame_size(const CELTMode* mode);

// One or two channels; the mode must outlive the coder.
CELTEncoder* celt_encoder_create(const CELTMode* mode, int channels, int* error);
void celt_encoder_destroy(CELTEncoder* encoder);
// Encodes one frame (frame size samples per channel, interleaved) into at most max_bytes
// (<= CELT_MAX_FRAME_BYTES) bytes; returns the byte count or a negative error. synthesis is not
// supported and must be null.
int celt_encode(CELTEncoder* encoder, const celt_int16* pcm, celt_int16* synthesis,
                unsigned char* compressed, int max_bytes);
int celt_encode_float(CELTEncoder* encoder, const float* pcm, float* synthesis,
                      unsigned char* compressed, int max_bytes);

CELTDecoder* celt_decoder_create(const CELTMode* mode, int channels, int* error);
void celt_decoder_destroy(CELTDecoder* decoder);
// Decodes one compressed frame into frame size samples per channel, interleaved; null data
// conceals a lost frame. Returns CELT_OK or a negative error.
int celt_decode(CELTDecoder* decoder, const unsigned char* data, int length, celt_int16* pcm);
int celt_decode_float(CELTDecoder* decoder, const unsigned char* data, int length, float* pcm);
