/*
 * Carries out the CELT calls with libopus's custom-mode coder. Each handle wraps one libopus
 * object, which it owns and frees, together with the frame size that the coding calls pass on. A
 * mode comes first and serves both coders; they work on its libopus object directly, so it must be
 * destroyed after them. Modes outside a fixed table, channel counts other than 1 and 2 and bad
 * packet lengths are refused before libopus sees them, and its error codes are translated on the
 * way out.
 */
#include "compat/celt/celt.h"

#include <new>

#include <opus/opus_custom.h>

struct CELTMode {
    OpusCustomMode* mode;
    int sample_rate;
    int frame_size;
};

// The frame size is a copy taken from the mode at creation, so a coding call cannot be given a
// size that differs from the coder's.
struct CELTEncoder {
    OpusCustomEncoder* encoder;
    int frame_size;
};

struct CELTDecoder {
    OpusCustomDecoder* decoder;
    int frame_size;
};

namespace {

void SetError(int* error, int value) {
    if (error)
        *error = value;
}

// A buffer that is too small counts as a bad argument here. Codes without a case of their own
// become CELT_INTERNAL_ERROR.
int FromOpus(int opus_error) {
    switch (opus_error) {
        case OPUS_OK:
            return CELT_OK;
        case OPUS_BAD_ARG:
        case OPUS_BUFFER_TOO_SMALL:
            return CELT_BAD_ARG;
        case OPUS_INVALID_PACKET:
            return CELT_CORRUPTED_DATA;
        case OPUS_UNIMPLEMENTED:
            return CELT_UNIMPLEMENTED;
        case OPUS_INVALID_STATE:
            return CELT_INVALID_STATE;
        case OPUS_ALLOC_FAIL:
            return CELT_ALLOC_FAIL;
        default:
            return CELT_INTERNAL_ERROR;
    }
}

// The modes whose decoder survives any packet with Debian's custom-mode coder (the CELT test
// decodes random packets in each). Many other modes of 2.5 to 20 ms frames are accepted by the
// arithmetic of the coder but corrupt memory, crash or hang on packets from the network, or
// free invalid pointers while refusing the mode; they never reach libopus.
constexpr CeltSupportedMode kSupportedModes[] = {
    {48000, 120}, {48000, 240}, {48000, 480}, {48000, 960},
    {32000, 80},  {32000, 160}, {32000, 320}, {32000, 640},
};

// Rate and size must match as a pair: 48000/640 is refused although both numbers occur in the
// table.
bool SupportedMode(celt_int32 sample_rate, int frame_size) {
    for (const CeltSupportedMode& mode : kSupportedModes)
        if (mode.sample_rate == sample_rate && mode.frame_size == frame_size)
            return true;
    return false;
}

bool ValidChannels(int channels) {
    return channels == 1 || channels == 2;
}

}  // namespace

// The table is static, so the caller must not free it; count must not be null.
const CeltSupportedMode* celt_supported_modes(int* count) {
    *count = static_cast<int>(sizeof(kSupportedModes) / sizeof(kSupportedModes[0]));
    return kSupportedModes;
}

CELTMode* celt_mode_create(celt_int32 sample_rate, int frame_size, int* error) {
    if (!SupportedMode(sample_rate, frame_size)) {
        SetError(error, CELT_INVALID_MODE);
        return nullptr;
    }
    int rc = OPUS_OK;
    OpusCustomMode* mode = opus_custom_mode_create(sample_rate, frame_size, &rc);
    if (!mode || rc != OPUS_OK) {
        // A null mode without an error code must still report a failure, so it becomes
        // CELT_INVALID_MODE.
        SetError(error, rc != OPUS_OK ? FromOpus(rc) : CELT_INVALID_MODE);
        return nullptr;
    }
    // With nothrow a failed allocation becomes CELT_ALLOC_FAIL; a plain new would throw through
    // the C interface.
    auto* result = new (std::nothrow) CELTMode{mode, sample_rate, frame_size};
    if (!result) {
        // No wrapper owns the libopus mode yet, so it would leak without this call.
        opus_custom_mode_destroy(mode);
        SetError(error, CELT_ALLOC_FAIL);
        return nullptr;
    }
    SetError(error, CELT_OK);
    return result;
}

void celt_mode_destroy(CELTMode* mode) {
    if (!mode)
        return;
    // The libopus object goes first, because its only pointer is stored in the wrapper.
    opus_custom_mode_destroy(mode->mode);
    delete mode;
}

int celt_mode_frame_size(const CELTMode* mode) {
    return mode ? mode->frame_size : 0;
}

CELTEncoder* celt_encoder_create(const CELTMode* mode, int channels, int* error) {
    if (!mode || !ValidChannels(channels)) {
        SetError(error, CELT_BAD_ARG);
        return nullptr;
    }
    int rc = OPUS_OK;
    OpusCustomEncoder* encoder = opus_custom_encoder_create(mode->mode, channels, &rc);
    if (!encoder || rc != OPUS_OK) {
        // A coder handed back together with an error is freed here, since the caller gets only
        // null.
        if (encoder)
            opus_custom_encoder_destroy(encoder);
        SetError(error, rc != OPUS_OK ? FromOpus(rc) : CELT_INTERNAL_ERROR);
        return nullptr;
    }
    auto* result = new (std::nothrow) CELTEncoder{encoder, mode->frame_size};
    if (!result) {
        opus_custom_encoder_destroy(encoder);
        SetError(error, CELT_ALLOC_FAIL);
        return nullptr;
    }
    SetError(error, CELT_OK);
    return result;
}

void celt_encoder_destroy(CELTEncoder* encoder) {
    if (!encoder)
        return;
    opus_custom_encoder_destroy(encoder->encoder);
    delete encoder;
}

int celt_encode(CELTEncoder* encoder, const celt_int16* pcm, celt_int16* synthesis,
                unsigned char* compressed, int max_bytes) {
    // libopus's encode call has no synthesis output, so a request for one is refused instead of
    // leaving that buffer unfilled.
    if (!encoder || !pcm || !compressed || synthesis || max_bytes < 2 ||
        max_bytes > CELT_MAX_FRAME_BYTES)
        return CELT_BAD_ARG;
    int rc = opus_custom_encode(encoder->encoder, pcm, encoder->frame_size, compressed, max_bytes);
    // A non-negative result is the byte count and passes through unchanged.
    return rc < 0 ? FromOpus(rc) : rc;
}

int celt_encode_float(CELTEncoder* encoder, const float* pcm, float* synthesis,
                      unsigned char* compressed, int max_bytes) {
    if (!encoder || !pcm || !compressed || synthesis || max_bytes < 2 ||
        max_bytes > CELT_MAX_FRAME_BYTES)
        return CELT_BAD_ARG;
    int rc =
        opus_custom_encode_float(encoder->encoder, pcm, encoder->frame_size, compressed, max_bytes);
    return rc < 0 ? FromOpus(rc) : rc;
}

CELTDecoder* celt_decoder_create(const CELTMode* mode, int channels, int* error) {
    if (!mode || !ValidChannels(channels)) {
        SetError(error, CELT_BAD_ARG);
        return nullptr;
    }
    int rc = OPUS_OK;
    OpusCustomDecoder* decoder = opus_custom_decoder_create(mode->mode, channels, &rc);
    if (!decoder || rc != OPUS_OK) {
        if (decoder)
            opus_custom_decoder_destroy(decoder);
        SetError(error, rc != OPUS_OK ? FromOpus(rc) : CELT_INTERNAL_ERROR);
        return nullptr;
    }
    auto* result = new (std::nothrow) CELTDecoder{decoder, mode->frame_size};
    if (!result) {
        opus_custom_decoder_destroy(decoder);
        SetError(error, CELT_ALLOC_FAIL);
        return nullptr;
    }
    SetError(error, CELT_OK);
    return result;
}

void celt_decoder_destroy(CELTDecoder* decoder) {
    if (!decoder)
        return;
    opus_custom_decoder_destroy(decoder->decoder);
    delete decoder;
}

namespace {
// Data needs 1 to CELT_MAX_FRAME_BYTES bytes, and null needs length 0. Null with length 10 is
// refused, and so is a non-null pointer with length 0.
bool ValidPacket(const unsigned char* data, int length) {
    // Null data asks for concealment of a lost frame.
    return data ? (length > 0 && length <= CELT_MAX_FRAME_BYTES) : length == 0;
}
}  // namespace

int celt_decode(CELTDecoder* decoder, const unsigned char* data, int length, celt_int16* pcm) {
    if (!decoder || !pcm)
        return CELT_BAD_ARG;
    // A refused packet never reaches the decoder, so its state stays as the previous frame left
    // it.
    if (!ValidPacket(data, length))
        return CELT_CORRUPTED_DATA;
    // The caller's pcm must hold frame size times channels samples: 1920 for a stereo frame of
    // 960.
    int rc = opus_custom_decode(decoder->decoder, data, length, pcm, decoder->frame_size);
    // Unlike in the encoder, a non-negative result is not passed on: success is reported as
    // CELT_OK.
    return rc < 0 ? FromOpus(rc) : CELT_OK;
}

int celt_decode_float(CELTDecoder* decoder, const unsigned char* data, int length, float* pcm) {
    if (!decoder || !pcm)
        return CELT_BAD_ARG;
    if (!ValidPacket(data, length))
        return CELT_CORRUPTED_DATA;
    int rc = opus_custom_decode_float(decoder->decoder, data, length, pcm, decoder->frame_size);
    return rc < 0 ? FromOpus(rc) : CELT_OK;
}
